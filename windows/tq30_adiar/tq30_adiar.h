#pragma once
// Snooze ("Adiar") of a reminder window in ModeAlarm: the alarm goes away for 5, 10, 15 or
// 30 minutes or an hour and comes back, with the alarm sound, when the time is up. The stored
// reminder is not touched: a repeating reminder keeps its own time, and a program that ends
// meanwhile finds the reminder still due at its next start. The hidden window stays open, so
// the reminder check counts it as shown.
//
// The snooze ends on the steady clock alone (platform::SteadyMs): a clock set back or forward,
// or a change of the computer's zone, neither ends it early nor keeps it away longer. Until()
// is its end as the wall clock read when it began, never compared with the clock again.
//
// Reached without moving any of the window's controls: a context menu on the window and on its
// "OK" button, and the key Ctrl+D, which opens the same menu under "OK".
#include <QDateTime>
#include <QObject>
#include <QPoint>

class QKeyEvent;
class QMenu;
class QTimer;
class QWidget;
class TformLembrete;

class TAdiar : public QObject {
    Q_OBJECT
public:
    TAdiar(TformLembrete* window, QWidget* okButton);

    // The menu's lengths, in minutes.
    static const QList<int> Minutes;

    // Opens the menu at pos (global), in ModeAlarm only.
    void ShowMenu(const QPoint& pos);
    // Ctrl+D in ModeAlarm: the menu under the OK button. True when the key was taken.
    bool HandleKey(QKeyEvent* event);

    void Snooze(int minutes);
    // Back now (the window left ModeAlarm, e.g. the list's "Alterar").
    void Cancel();
    bool Snoozed() const { return snoozed_; }
    QDateTime Until() const { return until_; }

    // Compares the steady clock with the end of the snooze (the timer calls it each second).
    void CheckTime();

    QMenu* Menu() const { return menu_; }

signals:
    void snoozed(); // the window went away
    void woke();    // and is shown again

private:
    void wake(bool withSound);

    TformLembrete* window_;
    QWidget* ok_;
    QMenu* menu_ = nullptr;
    QTimer* timer_ = nullptr;
    QDateTime until_;
    qint64 steadyUntil_ = 0; // platform::SteadyMs
    bool snoozed_ = false;
};
