/*
 * Puts a reminder's alarm off and brings it back. A choice in the menu runs Snooze, which notes
 * the end, hides the window and starts a one-second timer; each tick runs CheckTime, which hands
 * over to wake once the time is up or the window has left ModeAlarm. Cancel goes back through wake
 * too. They share snoozed_, set only in Snooze and cleared only in wake.
 */
#include "windows/tq30_adiar/tq30_adiar.h"

#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/sound.h"
#include "shell/tq30_shell.h"
#include "store/tq30_data.h"
#include "windows/tq30_lembrete/tq30_lembrete.h"

#include <QAction>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QTimer>

const QList<int> TAdiar::Minutes{5, 10, 15, 30, 60};

TAdiar::TAdiar(TformLembrete* window, QWidget* okButton)
    : QObject(window), window_(window), ok_(okButton) {
    setObjectName(QStringLiteral("Adiar"));
    menu_ = new QMenu(window);
    menu_->setObjectName(QStringLiteral("PopupAdiar"));
    for (int m : Minutes) {
        const QString caption =
            m == 60 ? QStringLiteral("Adiar 1 hora") : QStringLiteral("Adiar %1 minutos").arg(m);
        QAction* a = menu_->addAction(caption);
        a->setObjectName(QStringLiteral("pmAdiar%1").arg(m));
        connect(a, &QAction::triggered, this, [this, m] { Snooze(m); });
    }

    timer_ = new QTimer(this);
    timer_->setInterval(1000);
    timer_->setTimerType(Qt::PreciseTimer);
    connect(timer_, &QTimer::timeout, this, &TAdiar::CheckTime);

    for (QWidget* w : {static_cast<QWidget*>(window), okButton}) {
        w->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(w, &QWidget::customContextMenuRequested, this,
                [this, w](const QPoint& p) { ShowMenu(w->mapToGlobal(p)); });
    }
}

void TAdiar::ShowMenu(const QPoint& pos) {
    if (window_->Mode != ModeAlarm || snoozed_) return;
    menu_->popup(pos);
}

bool TAdiar::HandleKey(QKeyEvent* event) {
    // The keypad bit is dropped before the comparison; Ctrl must then stand alone, so Ctrl+Shift+D
    // is left to the caller.
    const auto mods = event->modifiers() & ~Qt::KeypadModifier;
    if (event->key() != Qt::Key_D || mods != Qt::ControlModifier || window_->Mode != ModeAlarm)
        return false;
    ShowMenu(ok_->mapToGlobal(QPoint(0, ok_->height())));
    if (menu_->isVisible() && !menu_->actions().isEmpty())
        menu_->setActiveAction(menu_->actions().first());
    // Taken even when ShowMenu opened nothing, as during a snooze.
    return true;
}

void TAdiar::Snooze(int minutes) {
    if (window_->Mode != ModeAlarm) return;
    until_ = platform::Now().addSecs(qint64(minutes) * 60);
    // 5 minutes are 5 * 60000 = 300000 ms; the cast comes first, so the product is 64 bits wide.
    steadyUntil_ = platform::SteadyMs() + qint64(minutes) * 60000;
    snoozed_ = true;
    menu_->hide();
    window_->hide();
    timer_->start();
    emit snoozed();
}

void TAdiar::Cancel() {
    if (snoozed_) wake(false);
}

void TAdiar::CheckTime() {
    if (!snoozed_) return;
    // A window that left ModeAlarm while hidden comes back at the next tick, without sound,
    // however much time is left.
    if (window_->Mode != ModeAlarm) {
        wake(false);
        return;
    }
    // Not until_: a local wall time, which a change of zone or of the clock moves.
    if (platform::SteadyMs() >= steadyUntil_) wake(true);
}

void TAdiar::wake(bool withSound) {
    // Cleared before the window shows and woke() goes out, so a Cancel from there does nothing.
    snoozed_ = false;
    timer_->stop();
    if (withSound) {
        // As the reminder check plays it.
        const QString wave = platform::FromAnsi(Config.WaveFile);
        if (!wave.isEmpty() && QFileInfo(wave).isFile()) platform::PlayWave(wave);
    }
    if (withSound) {
        // Back by itself: as the check opens an alarm, never taking another program's keyboard.
        ShowAlarm(window_);
    } else {
        RestoreApplication();
        window_->show();
        window_->raise();
        window_->activateWindow();
    }
    emit woke();
}
