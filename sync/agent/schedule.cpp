/*
 * Decides when the next sync run starts, keeping at most one due time and one run in progress.
 * Events set due_, arm hands the remaining wait to the Arm hook, and Tick starts the run once the
 * time has come. Each run must end in a call to Finished, since nothing starts while running_ is
 * set.
 */
#include "sync/agent/schedule.h"

#include <algorithm>

TSyncSchedule::TSyncSchedule(Hooks hooks, Timing timing)
    : hooks_(std::move(hooks)), timing_(timing) {}

// With a first pause of 1000 and a maximum of 5000, failures 1 to 4 give 1000, 2000, 4000 and
// 5000. Stopping at the maximum also keeps a long row of failures from overflowing.
qint64 TSyncSchedule::RetryPauseMs(int failures) const {
    qint64 pause = timing_.FirstRetryMs;
    for (int i = 1; i < failures && pause < timing_.MaxRetryMs; ++i)
        pause *= 2;
    return std::min(pause, timing_.MaxRetryMs);
}

void TSyncSchedule::SetEnabled(bool enabled, bool runAtOnce) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    failures_ = 0;
    waitingForUser_ = false;
    againAfterRun_ = false;
    due_.reset();
    setError({});
    // During a run no time is set here: Finished sets it from the outcome.
    if (enabled_ && started_ && !running_)
        dueAt(hooks_.NowMs() + (runAtOnce ? 0 : timing_.PeriodMs));
    arm();
}

void TSyncSchedule::ProgramStarted() {
    if (started_) return;
    started_ = true;
    if (enabled_) dueAt(hooks_.NowMs() + timing_.StartDelayMs);
    arm();
}

void TSyncSchedule::LocalChange() {
    if (!enabled_ || !started_) return;
    if (running_) {
        againAfterRun_ = true;
        return;
    }
    // A failing server is not asked more often because the user goes on writing: the next
    // retry (or the user's fix) carries the change along.
    if (waitingForUser_ || failures_ > 0) return;
    dueAt(hooks_.NowMs() + timing_.ChangeDelayMs);
    arm();
}

void TSyncSchedule::NetworkBack() {
    if (!enabled_ || !started_ || waitingForUser_) return;
    if (running_) {
        againAfterRun_ = true;
        return;
    }
    // This cuts a retry pause short but keeps failures_, so another failure goes on lengthening
    // the pause.
    dueAt(hooks_.NowMs());
    arm();
}

bool TSyncSchedule::RunNow() {
    if (!enabled_) return false;
    waitingForUser_ = false;
    if (running_) {
        againAfterRun_ = true;
        return true;
    }
    due_ = hooks_.NowMs();
    Tick();
    return true;
}

void TSyncSchedule::Finished(Outcome outcome, const QString& error) {
    if (!running_) return;
    running_ = false;
    const qint64 now = hooks_.NowMs();
    due_.reset();
    if (!enabled_) {
        arm();
        return;
    }
    switch (outcome) {
    case Outcome::Ok:
        failures_ = 0;
        setError({});
        dueAt(now + (againAfterRun_ ? timing_.ChangeDelayMs : timing_.PeriodMs));
        break;
    case Outcome::Partial:
        failures_ = 0;
        setError(error);
        dueAt(now + (againAfterRun_ ? timing_.ChangeDelayMs : timing_.PeriodMs));
        break;
    case Outcome::Failed:
        ++failures_;
        setError(error);
        dueAt(now + RetryPauseMs(failures_));
        break;
    case Outcome::NeedsUser:
        failures_ = 0;
        waitingForUser_ = true;
        setError(error);
        break;
    }
    againAfterRun_ = false;
    arm();
}

void TSyncSchedule::Tick() {
    if (!enabled_ || running_ || !due_ || hooks_.NowMs() < *due_) {
        arm();
        return;
    }
    // All state is settled before Run, because a Finished called inside it sets the next due time,
    // which a later reset would erase.
    due_.reset();
    running_ = true;
    arm();
    hooks_.Run(); // may call Finished before it returns
}

void TSyncSchedule::dueAt(qint64 when) {
    // The earlier time wins, so continued changes can't postpone a run: with a delay of 5000,
    // changes at 0 and 3000 leave it due at 5000.
    due_ = due_ ? std::min(*due_, when) : when;
}

void TSyncSchedule::arm() {
    if (!hooks_.Arm) return;
    if (!enabled_ || running_ || !due_)
        hooks_.Arm(-1);
    else
        hooks_.Arm(std::max<qint64>(0, *due_ - hooks_.NowMs()));
}

void TSyncSchedule::setError(const QString& error) {
    if (error == error_) return;
    error_ = error;
    if (hooks_.ErrorChanged) hooks_.ErrorChanged();
}
