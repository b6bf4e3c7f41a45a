// Stops every store operation at each of its file steps, as a crash would, and checks what the
// next start makes of the files: the other reminders intact, the one being changed wholly old
// or wholly new, and nothing left behind that blocks later operations.
#include "storefixture.h"

using testsupport::ProgramEnded;

namespace {
struct Crash {};
const TDateTime Day = 45000;

// The before and after lists start empty in operations(); expectedStates() fills them on the
// caller's own copy.
struct Operation {
    const char* name;
    std::function<void()> run;
    QStringList before, after; // Dump() of the whole store either way
};

// The three times rise through the day, so alpha, bravo and charlie sit at positions 0, 1 and 2.
// The operations pick their records by these positions, so a changed time here changes what they
// act on.
void seed() {
    AddLembrete(Rec(Day + 0.25, "alpha", RepeatDaily));
    AddLembrete(Rec(Day + 0.50, "bravo text", RepeatWeekly));
    AddLembrete(Rec(Day + 0.75, "charlie", RepeatNone));
}

// Reads the record afresh from the open store at each call. The operations call it inside their
// lambdas, since the list itself is also built when no store is open, as in
// crashAtEveryStep_data().
TLembrete bravo() {
    return ReadAt(1);
}
} // namespace

class TestStoreRecovery : public QObject {
    Q_OBJECT

    QList<Operation> operations() {
        QList<Operation> ops;
        ops.append({"add", [] { AddLembrete(Rec(Day + 0.6, "delta", RepeatYearly)); }, {}, {}});
        // Both texts have 10 bytes, so the size stays, but the time moves from 0.50 to 0.9, past
        // charlie at 0.75, and the order of the reminders changes too.
        ops.append({"alter same size",
                    [] { AlterLembrete(bravo(), Rec(Day + 0.9, "BRAVO TEXT", RepeatMonthly)); },
                    {},
                    {}});
        // The text grows from 10 to 13 bytes and the time moves ahead of alpha's 0.25.
        ops.append({"alter other size",
                    [] { AlterLembrete(bravo(), Rec(Day + 0.1, "bravo, longer", RepeatNone)); },
                    {},
                    {}});
        ops.append({"alter shorter",
                    [] { AlterLembrete(bravo(), Rec(Day + 0.5, "b", RepeatWeekly)); },
                    {},
                    {}});
        ops.append({"delete", [] { DeleteLembrete(bravo()); }, {}, {}});
        // Covers an empty text, a time equal to bravo's 0.50, and a time earlier than all the
        // seeded ones, in one call.
        ops.append({"batch of adds",
                    [] {
                        AddLembretes({Rec(Day + 0.5, "delta", RepeatYearly), Rec(Day + 0.5, ""),
                                      Rec(Day + 0.1, "echo")});
                    },
                    {},
                    {}});
        ops.append({"batch of deletes, alters and adds",
                    [] {
                        // All three positions are read before ApplyBatch() changes anything, so
                        // they mean the seeded order: alpha is deleted, bravo and charlie are
                        // altered. Bravo and the new foxtrot end at the same time, 0.75. A false
                        // result throws an int, which neither the Crash nor the ProgramEnded
                        // handler catches, so the test fails.
                        TStoreBatch b;
                        b.Deletes = {ReadAt(0)};
                        b.Alters = {{bravo(), Rec(Day + 0.75, "bravo, longer", RepeatDaily)},
                                    {ReadAt(2), Rec(Day + 0.2, "", RepeatNone)}};
                        b.Adds = {Rec(Day + 0.75, "foxtrot")};
                        if (!ApplyBatch(b)) throw 0;
                    },
                    {},
                    {}});
        ops.append({"replace files",
                    [] {
                        // The 4 matches the length of "echo", the text passed along with it. Just
                        // the first 20 bytes of the entry are handed over.
                        TIndexEntry e{Day + 3, 0, 0, 4, RepeatDaily, 0};
                        ReplaceStoreFiles(QByteArray(reinterpret_cast<const char*>(&e), 20),
                                          "echo");
                        ReloadIndex();
                    },
                    {},
                    {}});
        return ops;
    }

private slots:
    void crashAtEveryStep_data() {
        // A row carries the position in operations(), not the operation, so the list must come out
        // in the same order at each call.
        QTest::addColumn<int>("op");
        for (int i = 0; i < operations().size(); ++i)
            QTest::newRow(operations()[i].name) << i;
    }
    // The store before and after the operation when nothing goes wrong.
    static void expectedStates(Operation& o) {
        StoreFixture f;
        seed();
        o.before = Dump();
        o.run();
        o.after = Dump();
        // The dump after a reopen must equal the one taken before it, so that "after" is what the
        // files hold and not just what was in memory.
        f.reopen();
        QCOMPARE(Dump(), o.after);
    }

    // Each round makes a new seeded store and crashes at step k. The first round that runs to its
    // end stops the loop: with 5 steps, k = 1 to 5 crash, k = 6 does not, and crashPoints is 5.
    void crashAtEveryStep() {
        QFETCH(int, op);
        Operation o = operations()[op];
        expectedStates(o);
        int crashPoints = 0;
        for (long k = 1;; ++k) {
            StoreFixture f;
            seed();
            bool crashed = false;
            // The count restarts after seeding, so that step 1 is the first step of the operation
            // and not one of seed()'s.
            storefs::ResetSteps();
            storefs::SetStepHook([k](long step) {
                if (step == k) throw Crash{};
                return false;
            });
            try {
                o.run();
            } catch (const Crash&) {
                crashed = true;
            }
            // The hook goes before the reopen, or the recovery's own steps could set it off.
            storefs::SetStepHook({});
            if (!crashed) break;
            ++crashPoints;
            f.reopen();
            const QStringList now = Dump();
            // The dumps cover the whole store, so this one comparison checks both the changed
            // reminder and its neighbours. A mixture, such as half of a batch, equals neither
            // list.
            if (now != o.before && now != o.after)
                QFAIL(qPrintable(QStringLiteral("step %1: %2").arg(k).arg(now.join(" ; "))));
            QVERIFY2(f.leftovers().isEmpty(), qPrintable(f.leftovers().join(',')));
            QVERIFY(f.boxes.seen.isEmpty());
            // Later operations are not blocked by anything the crash left.
            DeleteLembrete(ReadAt(0));
            // Day + 7 is later than every other time used here, so the altered reminder must come
            // last, which is where it is looked up after the reopen.
            AlterLembrete(ReadAt(0), Rec(Day + 7, "after the crash, longer"));
            f.reopen();
            QCOMPARE(ReadAt(LembreteIndex.Count() - 1).Text, QByteArray("after the crash, longer"));
        }
        // Without this an operation whose steps never reached the hook would pass with nothing
        // checked.
        QVERIFY(crashPoints >= 2);
        qInfo("%s: %d crash points, all recovered", o.name, crashPoints);
    }

    void crashDuringRecoveryIsRecoveredToo() {
        // A crash while the start repairs an interrupted rebuild: the next start finishes it.
        for (long during = 1; during <= 6; ++during) {
            StoreFixture f;
            seed();
            storefs::ResetSteps();
            storefs::SetStepHook([](long step) {
                if (step == 6) throw Crash{}; // inside the rebuild of the data file
                return false;
            });
            try {
                DeleteLembrete(bravo());
            } catch (const Crash&) {
            }
            // Counting restarts, so `during` numbers the steps taken from here on, not those of
            // the interrupted delete.
            storefs::ResetSteps();
            storefs::SetStepHook([during](long step) {
                if (step == during) throw Crash{};
                return false;
            });
            CloseStore();
            try {
                OpenStore();
            } catch (const Crash&) {
            }
            storefs::SetStepHook({});
            // This start has no hook and must succeed whether the one before was cut short or had
            // fewer than `during` steps and finished.
            f.reopen();
            // Here just the old state is accepted: at step 6 the delete has not yet taken effect,
            // so bravo must still be there.
            QCOMPARE(Dump().size(), 3);
            QCOMPARE(ReadAt(1).Text, QByteArray("bravo text"));
            QVERIFY(f.leftovers().isEmpty());
        }
    }

    void failedStepReportsAndLosesNothing_data() { crashAtEveryStep_data(); }
    void failedStepReportsAndLosesNothing() {
        // A step that fails (a full disk, a read-only folder) reports the store's message and
        // ends the program, or is harmless; the next start has the store as before or as after.
        QFETCH(int, op);
        Operation o = operations()[op];
        expectedStates(o);
        const QStringList messages{"Erro ao atualizar arquivos de dados",
                                   "Erro ao alterar arquivos de dados.",
                                   "Erro ao excluir registro.", "Erro ao ler arquivos de dados",
                                   "Erro ao abrir arquivos de dados"};
        int reported = 0;
        for (long k = 1;; ++k) {
            StoreFixture f;
            seed();
            storefs::ResetSteps();
            // Returning true makes step k alone fail; the steps after it go ahead if the operation
            // carries on.
            storefs::SetStepHook([k](long step) { return step == k; });
            bool ended = false;
            try {
                o.run();
            } catch (const ProgramEnded&) {
                ended = true;
            }
            storefs::SetStepHook({});
            // A normal end is not enough to stop, since a failed step may be harmless. The loop
            // ends when the operation took fewer than k steps: with 5 steps, k = 5 is still
            // checked and k = 6 breaks.
            if (!ended && storefs::StepsTaken() < k) break; // every step has failed once
            // The program ends exactly when a message was shown: no silent end, and no message
            // followed by carrying on.
            QCOMPARE(ended, !f.boxes.seen.isEmpty());
            if (ended) {
                ++reported;
                QCOMPARE(f.boxes.seen.size(), 1);
                QVERIFY2(messages.contains(f.boxes.seen[0].text), qPrintable(f.boxes.seen[0].text));
            }
            // Emptied so that the check after the reopen sees only messages from the new start.
            f.boxes.seen.clear();
            f.reopen();
            QVERIFY(f.boxes.seen.isEmpty());
            const QStringList now = Dump();
            QVERIFY2(now == o.before || now == o.after,
                     qPrintable(QString("step %1: %2").arg(k).arg(now.join(" ; "))));
            QVERIFY2(f.leftovers().isEmpty(), qPrintable(f.leftovers().join(',')));
        }
        QVERIFY(reported >= 1);
    }
};

QTEST_GUILESS_MAIN(TestStoreRecovery)
#include "test_store_recovery.moc"
