// The automatic syncs against a clock and a timer of the test's own, and a runner that only
// counts: the owner's timer is emulated from what the schedule asks for (Arm), so a wrong wake
// shows as a run too early, too late or never.
#include "sync/agent/schedule.h"

#include <QtTest>

namespace {

constexpr qint64 S = 1000;
constexpr qint64 Min = 60 * S;

struct Harness {
    qint64 now = 1000000;
    std::optional<qint64> wake; // when the emulated timer fires
    QList<qint64> runs;         // start times of the runs
    int errorChanges = 0;
    TSyncSchedule schedule;

    Harness()
        : schedule({[this] { return now; }, [this] { runs << now; },
                    [this](qint64 ms) { wake = ms < 0 ? std::nullopt : std::optional(now + ms); },
                    [this] { ++errorChanges; }},
                   TSyncSchedule::Timing{0, 5 * S, 5 * Min, 30 * S, 8 * Min}) {}

    // Lets `ms` pass, firing the timer whenever it is due.
    void advance(qint64 ms) {
        const qint64 end = now + ms;
        while (wake && *wake <= end) {
            now = std::max(now, *wake);
            wake.reset();
            schedule.Tick();
        }
        now = end;
    }
    void finish(TSyncSchedule::Outcome o, const QString& error = {}) {
        QVERIFY(schedule.Running());
        schedule.Finished(o, error);
    }
};

} // namespace

class TestSchedule : public QObject {
    Q_OBJECT

private slots:
    void startsAfterFirstCheckThenEveryPeriod() {
        Harness h;
        h.schedule.SetEnabled(true);
        h.advance(10 * Min);
        QVERIFY(h.runs.isEmpty()); // not before the program has started
        h.schedule.ProgramStarted();
        h.advance(0);
        QCOMPARE(h.runs.size(), 1);
        h.advance(2 * S);
        h.finish(TSyncSchedule::Outcome::Ok);
        const qint64 done = h.now;
        h.advance(5 * Min - 1);
        QCOMPARE(h.runs.size(), 1);
        h.advance(1);
        QCOMPARE(h.runs.size(), 2);
        QCOMPARE(h.runs.last(), done + 5 * Min);
        QCOMPARE(h.errorChanges, 0);
    }

    void changeSyncsAfterItsDelayOnceForABurst() {
        Harness h;
        h.schedule.SetEnabled(true);
        h.schedule.ProgramStarted();
        h.advance(0);
        h.finish(TSyncSchedule::Outcome::Ok);
        h.advance(1 * Min);
        const qint64 first = h.now;
        h.schedule.LocalChange();
        h.advance(2 * S);
        h.schedule.LocalChange(); // a burst: still one run, 5 s after its first change
        h.advance(2 * S);
        h.schedule.LocalChange();
        QCOMPARE(h.runs.size(), 1);
        h.advance(1 * S);
        QCOMPARE(h.runs.size(), 2);
        QCOMPARE(h.runs.last(), first + 5 * S);
        h.advance(10 * S);
        QCOMPARE(h.runs.size(), 2);
    }

    void neverTwoAtOnce() {
        Harness h;
        h.schedule.SetEnabled(true);
        h.schedule.ProgramStarted();
        h.advance(0);
        QCOMPARE(h.runs.size(), 1);
        // Changes, the network and the user's button while the run is under way: no second run.
        h.schedule.LocalChange();
        h.schedule.NetworkBack();
        QVERIFY(h.schedule.RunNow());
        h.advance(20 * Min);
        QCOMPARE(h.runs.size(), 1);
        // What came meanwhile is synced by one run soon after the first ends.
        h.finish(TSyncSchedule::Outcome::Ok);
        const qint64 done = h.now;
        h.advance(1 * Min);
        QCOMPARE(h.runs.size(), 2);
        QCOMPARE(h.runs.last(), done + 5 * S);
    }

    void failuresBackOffAndAreShownOnce() {
        Harness h;
        h.schedule.SetEnabled(true);
        h.schedule.ProgramStarted();
        h.advance(0);
        const QString down = QStringLiteral("O servidor não respondeu.");
        const QList<qint64> pauses = {30 * S, 1 * Min, 2 * Min, 4 * Min, 8 * Min, 8 * Min};
        for (qint64 pause : pauses) {
            h.finish(TSyncSchedule::Outcome::Failed, down);
            const qint64 failedAt = h.now;
            h.schedule.LocalChange(); // writing meanwhile does not hurry the retry
            h.advance(pause - 1);
            QCOMPARE(h.runs.last() < failedAt + 1, true);
            h.advance(1);
            QCOMPARE(h.runs.last(), failedAt + pause);
        }
        QCOMPARE(h.schedule.Failures(), pauses.size());
        QCOMPARE(h.schedule.Error(), down);
        QCOMPARE(h.errorChanges, 1); // shown once, not at every retry
        // Another kind of failure is shown; success clears it.
        h.finish(TSyncSchedule::Outcome::Failed, QStringLiteral("Erro no servidor (500)."));
        QCOMPARE(h.errorChanges, 2);
        h.advance(8 * Min);
        h.finish(TSyncSchedule::Outcome::Ok);
        QCOMPARE(h.errorChanges, 3);
        QCOMPARE(h.schedule.Error(), QString());
        QCOMPARE(h.schedule.Failures(), 0);
    }

    // Items the server would not take: their sentence stays shown, and the runs go on as after
    // a good one (a change syncs after its delay, the period after that), never backing off.
    void refusedItemsKeepTheRunsGoing() {
        Harness h;
        h.schedule.SetEnabled(true);
        h.schedule.ProgramStarted();
        h.advance(0);
        const QString refused = QStringLiteral("O servidor não aceitou o lembrete \"Dentista\".");
        for (int i = 0; i < 4; ++i) {
            h.finish(TSyncSchedule::Outcome::Partial, refused);
            const qint64 doneAt = h.now;
            h.advance(1 * Min);
            h.schedule.LocalChange();
            h.advance(5 * S);
            QCOMPARE(h.runs.last(), doneAt + 1 * Min + 5 * S);
        }
        h.finish(TSyncSchedule::Outcome::Partial, refused);
        const qint64 doneAt = h.now;
        h.advance(5 * Min);
        QCOMPARE(h.runs.last(), doneAt + 5 * Min);
        QCOMPARE(h.schedule.Failures(), 0);
        QVERIFY(!h.schedule.WaitingForUser());
        QCOMPARE(h.schedule.Error(), refused);
        QCOMPARE(h.errorChanges, 1);
        h.finish(TSyncSchedule::Outcome::Ok);
        QCOMPARE(h.schedule.Error(), QString());
    }

    void networkComingBackRetriesAtOnce() {
        Harness h;
        h.schedule.SetEnabled(true);
        h.schedule.ProgramStarted();
        h.advance(0);
        h.finish(TSyncSchedule::Outcome::Failed, QStringLiteral("O servidor não respondeu."));
        h.advance(10 * S);
        h.schedule.NetworkBack();
        h.advance(0);
        QCOMPARE(h.runs.size(), 2);
        QCOMPARE(h.runs.last(), h.now);
        h.finish(TSyncSchedule::Outcome::Ok);
        // After a good run too: the network coming back is a reason to look.
        h.advance(1 * Min);
        h.schedule.NetworkBack();
        h.advance(0);
        QCOMPARE(h.runs.size(), 3);
    }

    void wrongPasswordStopsUntilTheUserActs() {
        Harness h;
        h.schedule.SetEnabled(true);
        h.schedule.ProgramStarted();
        h.advance(0);
        h.finish(TSyncSchedule::Outcome::NeedsUser, QStringLiteral("Usuário ou senha incorretos."));
        QVERIFY(h.schedule.WaitingForUser());
        h.schedule.LocalChange();
        h.schedule.NetworkBack();
        h.advance(2 * 60 * Min);
        QCOMPARE(h.runs.size(), 1);
        QCOMPARE(h.errorChanges, 1);
        // The user gives the right password: one run at once, then the usual rhythm.
        QVERIFY(h.schedule.RunNow());
        QCOMPARE(h.runs.size(), 2);
        h.finish(TSyncSchedule::Outcome::Ok);
        QVERIFY(!h.schedule.WaitingForUser());
        h.advance(5 * Min);
        QCOMPARE(h.runs.size(), 3);
    }

    void offMeansNothingRunsAndForgets() {
        Harness h;
        h.schedule.ProgramStarted();
        h.schedule.LocalChange();
        h.schedule.NetworkBack();
        QVERIFY(!h.schedule.RunNow());
        h.advance(60 * Min);
        QVERIFY(h.runs.isEmpty());
        // Turned on: a first run at once; turned off during a run: its end schedules nothing.
        h.schedule.SetEnabled(true);
        h.advance(0);
        QCOMPARE(h.runs.size(), 1);
        h.schedule.SetEnabled(false);
        h.schedule.Finished(TSyncSchedule::Outcome::Failed, QStringLiteral("x"));
        QCOMPARE(h.schedule.Error(), QString());
        h.advance(60 * Min);
        QCOMPARE(h.runs.size(), 1);
    }

    // Set up from the command line while the program runs: the first run is the schedule's
    // next period (or a change's, or the command's own), not at once.
    void enabledWithoutRunningAtOnce() {
        Harness h;
        h.schedule.ProgramStarted();
        h.schedule.SetEnabled(true, false);
        h.advance(5 * Min - 1);
        QVERIFY(h.runs.isEmpty());
        h.advance(1);
        QCOMPARE(h.runs.size(), 1);
        h.finish(TSyncSchedule::Outcome::Ok);
        h.schedule.SetEnabled(false);
        h.schedule.SetEnabled(true, false);
        h.schedule.LocalChange();
        h.advance(5 * S);
        QCOMPARE(h.runs.size(), 2);
        QCOMPARE(h.runs.last(), h.now);
        h.finish(TSyncSchedule::Outcome::Ok);
        h.schedule.SetEnabled(false);
        h.schedule.SetEnabled(true, false);
        QVERIFY(h.schedule.RunNow());
        QCOMPARE(h.runs.size(), 3);
    }

    // A runner that fails before it returns (no password at hand) is one run, not a loop.
    void runnerFinishingInsideRun() {
        qint64 now = 0;
        int runs = 0;
        std::optional<qint64> wake;
        TSyncSchedule* self = nullptr;
        TSyncSchedule s({[&] { return now; },
                         [&] {
                             ++runs;
                             self->Finished(TSyncSchedule::Outcome::Failed, QStringLiteral("x"));
                         },
                         [&](qint64 ms) { wake = ms < 0 ? std::nullopt : std::optional(now + ms); },
                         {}});
        self = &s;
        s.SetEnabled(true);
        s.ProgramStarted();
        s.Tick();
        QCOMPARE(runs, 1);
        QVERIFY(!s.Running());
        QCOMPARE(wake, std::optional<qint64>(30 * S));
    }
};

QTEST_GUILESS_MAIN(TestSchedule)
#include "test_schedule.moc"
