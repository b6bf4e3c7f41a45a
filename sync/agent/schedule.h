#pragma once
// When the running program syncs on its own: at start (after the first reminder check), a few
// seconds after a change the user made, every few minutes, and when the network comes back;
// never two runs at once. A failed run is retried after growing pauses; a run that needs the
// user (a wrong password, a certificate to trust, deletions to confirm) stops the automatic
// runs until the user has acted. The clock and the timer are the owner's, so tests drive both.
#include <QString>

#include <functional>
#include <optional>

class TSyncSchedule {
public:
    enum class Outcome {
        Ok,
        Failed, // network, server, time-out: retried later
        // The run went, but the server would not take some items: the error stays shown, and
        // the runs go on as after one that went well (those items are tried again with them).
        Partial,
        NeedsUser, // wrong password, untrusted certificate, deletions to confirm
    };

    struct Timing {
        qint64 StartDelayMs = 0;
        qint64 ChangeDelayMs = 5 * 1000;
        qint64 PeriodMs = 5 * 60 * 1000;
        qint64 FirstRetryMs = 30 * 1000;
        qint64 MaxRetryMs = 30 * 60 * 1000;
    };

    struct Hooks {
        std::function<qint64()> NowMs;      // a monotonic clock, in milliseconds
        std::function<void()> Run;          // starts one sync; the owner calls Finished
        std::function<void(qint64)> Arm;    // call Tick after that many ms (-1: no wake)
        std::function<void()> ErrorChanged; // the error to show appeared, changed or went
    };

    TSyncSchedule(Hooks hooks, Timing timing);
    explicit TSyncSchedule(Hooks hooks) : TSyncSchedule(std::move(hooks), Timing()) {}

    void SetTiming(const Timing& timing) { timing_ = timing; }
    // Configured or not: nothing runs while off, and turning off forgets failures. Turned on
    // after the start, the first run is at once, or one period later without runAtOnce.
    void SetEnabled(bool enabled, bool runAtOnce = true);
    void ProgramStarted();
    void LocalChange();
    void NetworkBack();
    // The user's "Sincronizar agora", also after a run that needed the user: runs at once, or
    // right after the run under way. False when sync is off.
    bool RunNow();
    void Finished(Outcome outcome, const QString& error = {});
    // The owner's timer: starts the run that is due, if any.
    void Tick();

    bool Enabled() const { return enabled_; }
    bool Running() const { return running_; }
    bool WaitingForUser() const { return waitingForUser_; }
    int Failures() const { return failures_; }
    // The error of the last run in words, empty after a run that went well.
    QString Error() const { return error_; }
    // When the next automatic run is due (clock of NowMs), if one is.
    std::optional<qint64> NextRunMs() const { return due_; }
    qint64 RetryPauseMs(int failures) const;

private:
    void dueAt(qint64 when);
    void arm();
    void setError(const QString& error);

    Hooks hooks_;
    Timing timing_;
    bool enabled_ = false;
    bool started_ = false;
    bool running_ = false;
    bool waitingForUser_ = false;
    bool againAfterRun_ = false; // a change or a request came while a run was under way
    int failures_ = 0;
    std::optional<qint64> due_;
    QString error_;
};
