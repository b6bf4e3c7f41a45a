// The running program's sync: the agent lives with the main window, runs after the first
// reminder check, after the user's changes and when the network comes back, and its state is
// the tray icon's tooltip. tq30-cmd's sync commands sent to this copy go through the agent too.
#include "app/tq30_main.h"
#include "cmd/sync_commands.h"
#include "platform/clock.h"
#include "platform/msgbox.h"
#include "remote/tq30_remote.h"
#include "sync/agent/syncagent.h"
#include "sync/state.h"
#include "windows/tq30_lembrete/tq30_lembrete.h"
#include "windows/tq30_list/tq30_list.h"

#include <QEventLoop>
#include <QNetworkInformation>
#include <QPointer>
#include <QTimeZone>
#include <QTimer>

#include <memory>
#include <optional>

namespace {

// The agent as tq30-cmd's requests meet it: each call returns once the agent has done it,
// letting this copy's events run meanwhile, other requests too (listar, novo: the command
// server serves them inside the wait). A sync asked for while one is under way joins it.
// Not owned by the agent: a request waiting in here when the agent goes must find the host.
class TAgentHost : public QObject, public cmd::TSyncHost {
public:
    explicit TAgentHost(TSyncAgent* agent) : agent_(agent) { cmd::SetSyncHost(this); }
    ~TAgentHost() override { cmd::SetSyncHost(nullptr); }

    bool HasPassword() const override { return agent_ && agent_->HasPassword(); }

    davsync::TResult Sync(const QString& password, davsync::HeldDeletions held,
                          const std::function<void(int, int)>& progress) override {
        // The run under way is this request's too, unless it must confirm or undo deletions the
        // other run would hold back.
        if (!agent_) return ended();
        if (agent_->Running() && held == davsync::HeldDeletions::Hold) return join(progress);
        if (!waitIdle()) return ended();
        std::optional<davsync::TResult> result;
        const quint64 before = agent_->RunsStarted();
        QEventLoop loop;
        connect(agent_, &TSyncAgent::runProgress, &loop, [&](int done, int total) {
            if (progress && agent_->RunsStarted() > before) progress(done, total);
        });
        connect(agent_, &TSyncAgent::runEnded, &loop, [&](const davsync::TResult& r) {
            if (result || agent_->RunsStarted() <= before) return;
            result = r;
            loop.quit();
        });
        connect(agent_, &QObject::destroyed, &loop, &QEventLoop::quit);
        if (!agent_->SyncForCommand(password, held)) return davsync::NotConfigured();
        if (!result) {
            remote::TServeOthers others;
            loop.exec();
        }
        return result ? *result : ended();
    }

    bool Configure(const davsync::TConfig& config, const QString& password,
                   QString* error) override {
        if (!waitIdle()) {
            if (error) *error = ended().Message;
            return false;
        }
        return agent_->UseConfiguration(config, password, error);
    }

    bool Remove(QString* error) override {
        if (agent_) agent_->TurnOff(); // a run under way is stopped first
        if (!waitIdle()) {
            if (error) *error = ended().Message;
            return false;
        }
        if (!agent_->Configured()) return true;
        if (error) *error = agent_->KeyringError();
        return false;
    }

private:
    // Until no run is under way; false when the agent went meanwhile (the program ends).
    bool waitIdle() {
        while (agent_ && agent_->Running()) {
            QEventLoop loop;
            connect(agent_, &TSyncAgent::runEnded, &loop, &QEventLoop::quit);
            connect(agent_, &QObject::destroyed, &loop, &QEventLoop::quit);
            remote::TServeOthers others;
            loop.exec();
        }
        return agent_ != nullptr;
    }
    // The end of the run under way, as its own.
    davsync::TResult join(const std::function<void(int, int)>& progress) {
        std::optional<davsync::TResult> result;
        QEventLoop loop;
        connect(agent_, &TSyncAgent::runProgress, &loop, [&](int done, int total) {
            if (progress) progress(done, total);
        });
        connect(agent_, &TSyncAgent::runEnded, &loop, [&](const davsync::TResult& r) {
            result = r;
            loop.quit();
        });
        connect(agent_, &QObject::destroyed, &loop, &QEventLoop::quit);
        remote::TServeOthers others;
        loop.exec();
        return result ? *result : ended();
    }
    static davsync::TResult ended() {
        davsync::TResult r;
        r.Error = davsync::ErrorKind::Network;
        r.Message = QStringLiteral("O Tavolim Quenar foi encerrado durante a sincronização.");
        return r;
    }

    QPointer<TSyncAgent> agent_;
};

std::unique_ptr<TAgentHost> host;

// The computer's zone as the wall clock shows it: its id and its offset now and over the next
// year (new rules for the zone move one of them). A few local conversions: cheap at each tick.
QByteArray zoneMark() {
    const QDateTime now = platform::Now();
    QByteArray mark = QTimeZone::systemTimeZoneId();
    for (int days = 0; days <= 360; days += 30)
        mark += ' ' + QByteArray::number(now.addDays(days).offsetFromUtc());
    return mark;
}

} // namespace

void SyncAfterChange() {
    if (TSyncAgent* agent = TSyncAgent::Instance()) agent->LocalChange();
}

void SyncZoneCheck() {
    // The zone the reminders were last moved to, as the wall clock shows it.
    static QByteArray mark;
    QByteArray now = zoneMark();
    if (now == mark) return;
    const bool first = mark.isEmpty();
    mark = std::move(now);
    TSyncAgent* agent = TSyncAgent::Instance();
    if (!agent || !agent->Configured()) return;
    // Before the reminder check: none may ring at the old zone's time.
    QString error;
    if (davsync::MoveToLocalZone(&error) < 0) qWarning("%s", qPrintable(error));
    if (!first) agent->SyncNow(); // (new rules for the zone: its other clients' items read again)
}

void StartSync(TformTQ30* main) {
    SetEventStartProvider(davsync::EventStartOf);
    SetOthersSeriesProvider(davsync::IsOthersSeries);
    auto* agent = new TSyncAgent(main);
    host.reset();
    host = std::make_unique<TAgentHost>(agent);
    // Queued behind the first tick's check.
    QObject::connect(main->timerCheca, &QTimer::timeout, agent, &TSyncAgent::ProgramStarted,
                     Qt::QueuedConnection);
    auto tooltip = [main, agent] {
        const QString line = agent->StatusLine();
        main->rxTray->setToolTip(
            line.isEmpty() ? QString() : platform::ApplicationTitle() + QLatin1Char('\n') + line);
    };
    QObject::connect(agent, &TSyncAgent::changed, main, tooltip);
    tooltip();
    // New conflicts are said once, where the user looks, not only in the tooltip.
    QObject::connect(agent, &TSyncAgent::conflictsFound, main, [main](int count) {
        if (!main->rxTray->isVisible()) return;
        main->rxTray->showMessage(
            platform::ApplicationTitle(),
            QStringLiteral("A sincronização encontrou %1 conflito(s): abra \"Sincronização...\" "
                           "e escolha qual versão manter.")
                .arg(count));
    });

    // Where the platform tells when the network comes and goes. NetworkManager first: it
    // knows when a connection reaches the internet, where other monitors only see routes.
    if (QNetworkInformation::loadBackendByName(QStringLiteral("networkmanager")) ||
        QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        QNetworkInformation* info = QNetworkInformation::instance();
        auto online = std::make_shared<bool>(info->reachability() ==
                                             QNetworkInformation::Reachability::Online);
        QObject::connect(info, &QNetworkInformation::reachabilityChanged, agent,
                         [agent, online](QNetworkInformation::Reachability r) {
                             const bool now = r == QNetworkInformation::Reachability::Online;
                             if (now && !*online) agent->NetworkBack();
                             *online = now;
                         });
    }
}
