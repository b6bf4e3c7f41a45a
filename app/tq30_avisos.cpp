#include "app/tq30_avisos.h"

#include "app/tq30_main.h"
#include "avisos/avisos.h"
#include "controls/artwork.h"
#include "platform/notifications.h"
#include "shell/tq30_shell.h"
#include "store/tq30_data.h"
#include "windows/tq30_adiar/tq30_adiar.h"
#include "windows/tq30_lembrete/tq30_lembrete.h"

#include "platform/localsocket.h"
#include "platform/safefile.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

QPointer<TDesktopNotices> instance;

const QString AppId = QStringLiteral("br.com.ostrel.TavolimQuenar3");

bool Snoozed(TformLembrete* w) {
    const auto* snooze = w->findChild<TAdiar*>();
    return snooze && snooze->Snoozed();
}

void BringForward(TformLembrete* w) {
    if (auto* snooze = w->findChild<TAdiar*>(); snooze && snooze->Snoozed()) {
        snooze->Cancel(); // shows it again
        return;
    }
    RestoreApplication();
    w->show();
    BringToFront(w);
    // A box of the program's own stays in front of the windows it blocks.
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal->window() != w)
        BringToFront(modal);
}

} // namespace

void StartDesktopNotices(TformTQ30* main) {
    instance = new TDesktopNotices(main);
}

TDesktopNotices* DesktopNotices() {
    return instance;
}

void WithdrawDesktopNotices() {
    if (instance) instance->WithdrawAll();
}

QString DesktopNoticesNotePath(const QString& storeDir) {
    QString path = platform::CommandSocketPath(storeDir);
    if (!path.endsWith(QLatin1String(".sock"))) return {};
    path.chop(5);
    return path + QStringLiteral(".avisos");
}

QByteArray FormatNoticesNote(const std::map<uint, QString>& shown) {
    QByteArray note;
    for (const auto& [id, server] : shown)
        if (id != 0 && server.count(QLatin1Char(' ')) == 1)
            note += server.toUtf8() + ' ' + QByteArray::number(id) + '\n';
    return note;
}

std::map<uint, QString> ParseNoticesNote(const QByteArray& note) {
    // A bus's id and a unique name (":1.42") are plain ASCII words.
    auto word = [](const QByteArray& w) {
        return !w.isEmpty() &&
               std::all_of(w.begin(), w.end(), [](char c) { return c > ' ' && c < 127; });
    };
    std::map<uint, QString> shown;
    for (const QByteArray& line : note.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() != 3 || !word(fields[0]) || !word(fields[1]) ||
            !fields[1].startsWith(':'))
            continue;
        bool ok = false;
        const uint id = fields[2].toUInt(&ok);
        if (ok && id != 0)
            shown[id] =
                QString::fromUtf8(fields[0]) + QLatin1Char(' ') + QString::fromUtf8(fields[1]);
    }
    return shown;
}

TDesktopNotices::TDesktopNotices(QObject* parent)
    : QObject(parent), bus_(new platform::DesktopNotifications(this)),
      planner_(std::make_unique<avisos::Planner>(MaxAlarmWindows)) {
    setObjectName(QStringLiteral("DesktopNotices"));
    connect(bus_, &platform::DesktopNotifications::actionInvoked, this, &TDesktopNotices::invoked);
    connect(bus_, &platform::DesktopNotifications::closed, this, [this](uint id, uint) {
        planner_->Closed(id);
        remember();
    });
    notePath_ = DesktopNoticesNotePath(QFileInfo(IdxPath).absolutePath());
    closeLeftovers();
}

TDesktopNotices::~TDesktopNotices() {
    // The program ends: what it showed goes with it.
    WithdrawAll();
}

void TDesktopNotices::WithdrawAll() {
    bus_->Settle(); // posts on their way get their ids first
    run(planner_->Clear());
    bus_->Settle();
}

void TDesktopNotices::closeLeftovers() {
    if (notePath_.isEmpty()) return;
    QFile f(notePath_);
    if (!f.open(QIODevice::ReadOnly)) return;
    const std::map<uint, QString> left = ParseNoticesNote(f.read(1 << 20));
    f.close();
    std::map<QString, QList<uint>> byServer;
    for (const auto& [id, server] : left)
        byServer[server] << id;
    // The note stays until this process notes what it shows itself: a crash before that closes
    // them again at the next start (where the same server still serves).
    noted_ = FormatNoticesNote(left);
    for (const auto& [server, ids] : byServer)
        bus_->CloseLeftovers(server, ids);
}

void TDesktopNotices::remember() {
    if (notePath_.isEmpty()) return;
    std::map<uint, QString> shown;
    for (uint id : planner_->Ids())
        if (auto it = from_.find(id); it != from_.end()) shown[id] = it->second;
    from_ = shown;
    const QByteArray note = FormatNoticesNote(shown);
    if (note == noted_) return;
    if (note.isEmpty()) {
        if (QFile::remove(notePath_) || !QFileInfo::exists(notePath_)) noted_.clear();
        return;
    }
    if (platform::WriteFileAtomically(notePath_, note, true)) noted_ = note;
}

void TDesktopNotices::AfterCheck(int waiting) {
    const bool on = LoadDesktopNotifications();
    if (!on) run(planner_->Clear());
    // Windows opened while they were off are known too: turned on, they get none belatedly.
    std::vector<int32_t> opened;
    int alarms = 0;
    for (QWidget* w : WindowInventory()) {
        auto* r = qobject_cast<TformLembrete*>(w);
        if (!r || r->Mode != ModeAlarm) continue;
        ++alarms;
        if (tracked_.contains(r)) continue;
        track(r);
        if (!Snoozed(r)) opened.push_back(r->Lembrete.Id);
    }
    if (on) run(planner_->Checked(opened, alarms, waiting));
}

void TDesktopNotices::track(TformLembrete* window) {
    tracked_.removeAll(nullptr);
    tracked_ << window;
    const int32_t id = window->Lembrete.Id;
    auto* snooze = window->findChild<TAdiar*>();
    // Answered or closed: told once, then the window is let be (a new window for the same
    // reminder, opened before this one is deleted, must keep its notification).
    QObject* w = window;
    QPointer<TAdiar> adiar(snooze); // a child: it may be gone before the window's last signal
    auto ended = [this, id, w, adiar] {
        disconnect(w, nullptr, this, nullptr);
        if (adiar) disconnect(adiar, nullptr, this, nullptr);
        run(planner_->Ended(id));
    };
    connect(window, &TformLembrete::alarmEnded, this, ended);
    connect(window, &QObject::destroyed, this, ended);
    if (snooze) {
        connect(snooze, &TAdiar::snoozed, this, [this, id] { run(planner_->Ended(id)); });
        connect(snooze, &TAdiar::woke, this, [this, id] {
            if (LoadDesktopNotifications()) run(planner_->Reopened(id));
        });
    }
}

void TDesktopNotices::run(const std::vector<avisos::Step>& steps) {
    for (const avisos::Step& s : steps) {
        if (s.kind == avisos::Step::Withdraw)
            bus_->Close(s.id);
        else
            post(s);
    }
    remember();
}

void TDesktopNotices::post(const avisos::Step& step) {
    platform::DesktopNotification n;
    avisos::Texts texts;
    if (step.kind == avisos::Step::PostReminder) {
        TformLembrete* w = alarmWindow(step.reminder);
        if (!w) {
            run(planner_->Posted(step, 0)); // gone before it could be told
            return;
        }
        texts = avisos::ReminderTexts(w->Lembrete);
        n.actions = avisos::ReminderActions();
    } else {
        texts = avisos::SummaryTexts(step.due, step.waiting);
        n.actions = avisos::SummaryActions();
        n.replaces = step.replaces;
    }
    n.summary = texts.summary;
    n.body = texts.body;
    n.icon = AppIcon().pixmap(64).toImage();
    n.iconName = AppId;
    n.desktopEntry = AppId;
    QPointer<TDesktopNotices> self(this);
    bus_->Notify(n, [self, step](uint id) {
        if (!self) return;
        if (id != 0) self->from_[id] = self->bus_->Server();
        self->run(self->planner_->Posted(step, id));
    });
}

void TDesktopNotices::invoked(uint id, const QString& key) {
    const avisos::Target t = planner_->Invoked(id, key);
    switch (t.action) {
    case avisos::Action::None:
        return;
    case avisos::Action::OpenAll:
        // Those put off stay put off: the user asked for them later.
        for (QWidget* w : WindowInventory())
            if (auto* r = qobject_cast<TformLembrete*>(w); r && r->Mode == ModeAlarm && !Snoozed(r))
                BringForward(r);
        return;
    case avisos::Action::Open:
    case avisos::Action::Snooze:
        break;
    }
    TformLembrete* w = alarmWindow(t.reminder);
    if (!w) {
        run(planner_->Ended(t.reminder));
        return;
    }
    auto* snooze = w->findChild<TAdiar*>();
    // While the window (or a box over it) waits for the user, its menu could not be reached
    // either: the window comes forward instead.
    const bool mayPutOff = snooze && !snooze->Snoozed() && w->isEnabled() &&
                           !QApplication::activeModalWidget() && !QApplication::activePopupWidget();
    if (t.action == avisos::Action::Snooze && mayPutOff)
        snooze->Snooze(TAdiar::Minutes.first());
    else
        BringForward(w);
}

TformLembrete* TDesktopNotices::alarmWindow(int32_t reminder) {
    for (QWidget* w : WindowInventory())
        if (auto* r = qobject_cast<TformLembrete*>(w);
            r && r->Mode == ModeAlarm && r->Lembrete.Id == reminder)
            return r;
    return nullptr;
}
