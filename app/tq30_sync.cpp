// The running program's sync: the agent lives with the main window, runs after the first
// reminder check, after the user's changes and when the network comes back, and its state is
// the tray icon's tooltip.
#include "app/tq30_main.h"
#include "platform/msgbox.h"
#include "windows/tq30_sincronizacao/syncagent.h"

#include <QNetworkInformation>
#include <QTimer>

void SyncAfterChange() {
    if (TSyncAgent* agent = TSyncAgent::Instance()) agent->LocalChange();
}

void StartSync(TformTQ30* main) {
    auto* agent = new TSyncAgent(main);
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
