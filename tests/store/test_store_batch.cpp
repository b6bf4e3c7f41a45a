// Many changes as one step (ApplyBatch, AddLembretes): the store after a batch must be the store
// the same changes make one by one (order at equal moments, Ids, texts), made with one rebuild
// or one append at most; a batch that names a reminder not there changes nothing at all.
#include "storefixture.h"

#include <QtEndian>

#include <cmath>
#include <cstring>
#include <limits>

namespace {
// A whole number, so the offsets used below (0.25, 0.5, 1) are exact in a double and moments meant
// to be equal compare equal.
const TDateTime Day = 45000;

// Both the seed and the batch are functions because a batch holds records read from the store by
// position: the batch has to be made after the seed has run, and afresh for each store.
struct Case {
    const char* name;
    std::function<void(StoreFixture&)> seed;
    std::function<TStoreBatch()> batch; // made from the seeded store
    bool compact;                       // every text the store's own: the data file has no gaps
};

// A later add goes in front of those at the same moment, so the positions the cases use are: 0
// delta, 1 the empty text at Day, 2 bravo, 3 alpha, 4 echo, 5 charlie, 6 the empty text at Day +
// 2.
void seedPlain(StoreFixture&) {
    AddLembrete(Rec(Day + 0.5, "alpha", RepeatDaily));
    AddLembrete(Rec(Day, "bravo"));
    AddLembrete(Rec(Day, ""));
    AddLembrete(Rec(Day + 1, "charlie", RepeatYearly));
    AddLembrete(Rec(Day, "delta, a little longer"));
    AddLembrete(Rec(Day + 2, ""));
    AddLembrete(Rec(Day + 1, "echo"));
}

// One 20-byte index entry, little-endian: the moment's bits at 0, the text's offset at 12, its
// length at 16. The bytes in between and at the end stay zero.
QByteArray entryBytes(double when, int32_t off, uint16_t len) {
    char e[20] = {};
    quint64 bits;
    std::memcpy(&bits, &when, 8);
    qToLittleEndian(bits, e);
    qToLittleEndian(off, e + 12);
    qToLittleEndian(len, e + 16);
    return QByteArray(e, 20);
}

// Two reminders that read the same bytes (an index damaged elsewhere), and one of its own.
void seedShared(StoreFixture& f) {
    // The store is closed while its files are replaced, and opening it again loads the entries
    // written here.
    CloseStore();
    // Entries 0 and 1 both read bytes 0 to 5, "shared"; entry 2 reads the five bytes from 6,
    // "owned"; entry 3 is empty, with its offset at the end of the 11-byte file.
    f.write("tq2003.idx", entryBytes(Day, 0, 6) + entryBytes(Day + 1, 0, 6) +
                              entryBytes(Day + 2, 6, 5) + entryBytes(Day + 3, 11, 0));
    f.write("tq2003.dat", "sharedowned");
    OpenStore();
}

QList<Case> cases() {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return {
        {"adds among equal moments", seedPlain,
         [] {
             TStoreBatch b;
             // Expected order at Day afterwards: the empty text, y, x, then the seeded delta,
             // empty and bravo.
             b.Adds = {Rec(Day, "x"),     Rec(Day, "y", RepeatWeekly), Rec(Day + 0.5, ""),
                       Rec(Day + 1, "z"), Rec(Day - 1, "w"),           Rec(Day, "")};
             return b;
         },
         true},
        {"deletes, alters and adds", seedPlain,
         [] {
             TStoreBatch b;
             b.Deletes = {ReadAt(1), ReadAt(5)};
             // Day + 1 ends up holding a stored reminder, two moved there and one added, so the
             // order among equals is put to the test along with texts that grow, shrink to nothing
             // or start from nothing.
             b.Alters = {{ReadAt(0), Rec(Day + 1, "moved to a moment with others, longer")},
                         {ReadAt(6), Rec(Day + 2, "samez", RepeatMonthly)},
                         {ReadAt(3), Rec(Day + 1, "")}};
             b.Adds = {Rec(Day + 1, "new at the same moment"), Rec(Day + 2, "")};
             return b;
         },
         true},
        {"alters only, same sizes", seedPlain,
         [] {
             TStoreBatch b;
             for (int k = 0; k < LembreteIndex.Count(); ++k) {
                 TLembrete now = ReadAt(k);
                 // Reversing keeps the length in bytes, so the texts change while the sizes and
                 // moments do not.
                 std::reverse(now.Text.begin(), now.Text.end());
                 b.Alters.emplace_back(ReadAt(k), now);
             }
             return b;
         },
         true},
        {"every reminder deleted, then adds", seedPlain,
         [] {
             TStoreBatch b;
             // The records are all read before anything is deleted, so the positions stay valid
             // while the loop runs.
             for (int k = LembreteIndex.Count() - 1; k >= 0; --k)
                 b.Deletes.push_back(ReadAt(k));
             b.Adds = {Rec(Day, "after"), Rec(Day, "all")};
             return b;
         },
         true},
        {"a text two reminders read", seedShared,
         [] {
             TStoreBatch b;
             // Entry 1 still reads "shared" after entry 0 is deleted, so those bytes must survive
             // the batch.
             b.Deletes = {ReadAt(0), ReadAt(3)};
             b.Alters = {{ReadAt(2), Rec(Day + 2, "own, longer")}};
             b.Adds = {Rec(Day + 1, "added")};
             return b;
         },
         false},
        {"both readers of a shared text deleted", seedShared,
         [] {
             TStoreBatch b;
             // With both readers gone nothing refers to "shared", and the compact check expects a
             // data file of just the 5 bytes of "owned".
             b.Deletes = {ReadAt(1), ReadAt(0)};
             return b;
         },
         true},
        {"dates that are not numbers", seedPlain,
         [nan] {
             TStoreBatch b;
             // Comparisons with NaN are false, so where such an entry lands depends on how the
             // place is searched for; the batch has to land it where single adds do.
             b.Adds = {Rec(Day, "x"), Rec(nan, "not a number"), Rec(Day + 1, "y"), Rec(nan, "")};
             b.Deletes = {ReadAt(2)};
             return b;
         },
         false},
    };
}

// Every entry with its Id and text, in index order, and the Ids to come.
QStringList snapshot() {
    QStringList out = Dump();
    for (int i = 0; i < LembreteIndex.Count(); ++i)
        out[i] += QStringLiteral("#%1").arg(LembreteIndex[i].Id);
    out << QStringLiteral("last %1").arg(LastId);
    return out;
}

// The reference result. The order of deletes, alters, adds matters: it settles which reminder
// comes first when an altered and an added one share a moment.
void oneByOne(const TStoreBatch& b) {
    for (const TLembrete& r : b.Deletes)
        DeleteLembrete(r);
    for (const auto& a : b.Alters)
        AlterLembrete(a.first, a.second);
    for (const TLembrete& r : b.Adds)
        AddLembrete(r);
}
} // namespace

// The store's state (LembreteIndex, LastId, StoreBusy) is global, so each test builds its own
// StoreFixture and seeds it before looking at anything.
class TestStoreBatch : public QObject {
    Q_OBJECT
private slots:
    void sameAsOneByOne_data() {
        // A row carries just the position in cases(), which is built again wherever it is needed.
        QTest::addColumn<int>("c");
        for (int i = 0; i < cases().size(); ++i)
            QTest::newRow(cases()[i].name) << i;
    }
    void sameAsOneByOne() {
        QFETCH(int, c);
        const Case k = cases()[c];
        QStringList expected, reopened; // the next start mends a date that is not a number
        {
            // This fixture ends with the block, before the second store is made, since both would
            // use the same globals.
            StoreFixture f;
            k.seed(f);
            oneByOne(k.batch());
            expected = snapshot();
            f.reopen();
            reopened = Dump();
        }
        StoreFixture f;
        k.seed(f);
        const TStoreBatch b = k.batch();
        int refreshes = 0;
        // Starts true so that a handler that is not called fails the check too; the handler must
        // find the store no longer busy.
        bool busyInside = true;
        SetStoreChangedHandler([&] {
            ++refreshes;
            busyInside = StoreBusy;
        });
        // Every file step of the batch runs with the store busy.
        bool busyAtEveryStep = true;
        storefs::ResetSteps();
        storefs::SetStepHook([&](long) {
            busyAtEveryStep &= StoreBusy;
            // False lets the step go ahead; true would make it fail.
            return false;
        });
        QVERIFY(ApplyBatch(b));
        // Taken off before snapshot(), so that reads made by the checks are not judged as steps of
        // the batch.
        storefs::SetStepHook({});
        QCOMPARE(snapshot(), expected);
        QCOMPARE(refreshes, 1);
        QVERIFY(!busyInside);
        QVERIFY(busyAtEveryStep);
        QVERIFY(!StoreBusy);
        QVERIFY2(f.leftovers().isEmpty(), qPrintable(f.leftovers().join(',')));
        QVERIFY(f.boxes.seen.isEmpty());
        if (k.compact) {
            // With no gaps and no shared bytes, the lengths in the index add up to the size of the
            // data file.
            qint64 texts = 0;
            for (const TIndexEntry& e : LembreteIndex.Items)
                texts += e.TextLength;
            QCOMPARE(f.size("tq2003.dat"), texts);
        }
        f.reopen();
        // Compares what the files hold, not just the index in memory; Ids are not part of this
        // comparison.
        QCOMPARE(Dump(), reopened);
    }

    void namedNotThereChangesNothing_data() {
        QTest::addColumn<int>("how");
        QTest::newRow("deleted twice") << 0;
        QTest::newRow("altered and deleted") << 1;
        QTest::newRow("an Id no reminder has") << 2;
        QTest::newRow("another moment than stored") << 3;
        QTest::newRow("altered twice") << 4;
    }
    void namedNotThereChangesNothing() {
        QFETCH(int, how);
        StoreFixture f;
        seedPlain(f);
        const QByteArray idx = f.bytes("tq2003.idx"), dat = f.bytes("tq2003.dat");
        const QStringList before = snapshot();
        int refreshes = 0;
        SetStoreChangedHandler([&] { ++refreshes; });
        TStoreBatch b;
        // The add and the first delete are valid by themselves, so a batch applied in part would
        // show in the checks below.
        b.Adds = {Rec(Day, "would be added")};
        b.Deletes = {ReadAt(1)};
        TLembrete bad = ReadAt(3);
        switch (how) {
        case 0:
            // The reminder b.Deletes already names, so the second mention finds it taken.
            bad = ReadAt(1);
            b.Deletes.push_back(bad);
            break;
        case 1:
            bad = ReadAt(1);
            b.Alters.emplace_back(bad, Rec(Day, "x"));
            break;
        case 2:
            // One past the last Id given out, with a moment that does exist.
            bad.Id = LastId + 1;
            b.Deletes.push_back(bad);
            break;
        case 3:
            // The Id is right and the moment is a day off: matching the Id alone must not be
            // enough.
            bad.DateTime += 1;
            b.Alters.emplace_back(bad, Rec(Day, "x"));
            break;
        case 4:
            // Either alter would be accepted alone; the pair is refused.
            b.Alters.emplace_back(bad, Rec(Day, "x"));
            b.Alters.emplace_back(bad, Rec(Day, "y"));
            break;
        }
        storefs::ResetSteps();
        QVERIFY(!ApplyBatch(b));
        // The refusal comes before any file step. Checked first, so nothing read by the
        // comparisons below can add to the count.
        QCOMPARE(storefs::StepsTaken(), 0);
        QCOMPARE(snapshot(), before);
        QCOMPARE(f.bytes("tq2003.idx"), idx);
        QCOMPARE(f.bytes("tq2003.dat"), dat);
        QCOMPARE(refreshes, 0);
        QVERIFY(!StoreBusy);
    }

    void emptyBatchTouchesNothing() {
        StoreFixture f;
        seedPlain(f);
        int refreshes = 0;
        SetStoreChangedHandler([&] { ++refreshes; });
        storefs::ResetSteps();
        // Nothing to do counts as success, unlike a refused batch, yet it causes no file step and
        // no refresh.
        QVERIFY(ApplyBatch({}));
        AddLembretes({});
        QCOMPARE(storefs::StepsTaken(), 0);
        QCOMPARE(refreshes, 0);
        QVERIFY(!StoreBusy);
    }

    void manyAddsTakeOneAppendAndOneIndex() {
        // Ten thousand reminders over a store that has some: one append, one index written and
        // renamed, whatever their number; the texts whole and in the one-by-one order.
        StoreFixture f;
        seedPlain(f);
        std::vector<TLembrete> records;
        // 37 moments a quarter of a day apart, from Day to Day + 9, with 270 or 271 reminders
        // each, so most neighbours in the index are ties.
        for (int k = 0; k < 10000; ++k)
            records.push_back(Rec(Day + (k % 37) * 0.25, QByteArray::number(k) + " lembrete",
                                  uint8_t(k % RepeatCount)));
        const qint64 datBefore = f.size("tq2003.dat");
        storefs::ResetSteps();
        AddLembretes(records);
        QCOMPARE(storefs::StepsTaken(), 4); // append, tmp index, rename, folder sync
        QCOMPARE(LembreteIndex.Count(), 10007);
        for (int i = 1; i < LembreteIndex.Count(); ++i) {
            const TIndexEntry &a = LembreteIndex[i - 1], &b = LembreteIndex[i];
            QVERIFY(a.DateTime < b.DateTime || (a.DateTime == b.DateTime && a.Id > b.Id) ||
                    b.Id <= 7); // later adds in front, those seeded after them
        }
        qint64 added = 0;
        for (const TLembrete& r : records)
            added += r.Text.size();
        // The file grows by exactly the new texts: none is written twice and no gap is left.
        QCOMPARE(f.size("tq2003.dat"), datBefore + added);
        const TLembrete last = ReadAt(0); // the last one at the earliest moment
        // 9990 is 37 * 270, the last k below 10000 that falls on Day itself.
        QCOMPARE(last.Text, QByteArray("9990 lembrete"));
    }

    // Alterations are noted, in order, only while the note file exists; what a damaged tail
    // holds is left out; a change refused notes nothing.
    void alterationNotes() {
        StoreFixture f;
        AddLembrete(Rec(45000.5, "um"));
        AddLembrete(Rec(45001.5, "dois"));
        AddLembrete(Rec(45002.5, "tres"));
        AlterLembrete(ReadAt(0), Rec(45000.5, "um antes das notas"));
        QVERIFY(!QFile::exists(AlterationNotesPath()));
        QVERIFY(ReadAlterationNotes().empty());

        QVERIFY(StartAlterationNotes());
        AlterLembrete(ReadAt(1), Rec(45003.25, "dois, mais longo", RepeatWeekly)); // index 2 now
        TStoreBatch batch;
        // The alter above moved "dois" behind "tres", so position 0 is "um" and position 1 is
        // "tres".
        batch.Deletes.push_back(ReadAt(0));
        batch.Alters.emplace_back(ReadAt(1), Rec(45009.5, "tres em lote"));
        batch.Adds.push_back(Rec(45010.5, "novo"));
        QVERIFY(ApplyBatch(batch));
        TStoreBatch refused;
        refused.Alters.emplace_back(Rec(1, "nao existe"), Rec(2, "x"));
        QVERIFY(!ApplyBatch(refused));

        const auto look = [](const TLembrete& r) {
            return QStringLiteral("%1|%2|%3")
                .arg(r.DateTime, 0, 'f', 4)
                .arg(r.Repeat)
                .arg(QString::fromLatin1(r.Text));
        };
        QStringList notes;
        for (const TAlteration& a : ReadAlterationNotes())
            notes << look(a.Before) + " -> " + look(a.After);
        // The batch's delete and add leave no note, nor does the alter made before the notes were
        // started.
        const QStringList expected{"45001.5000|0|dois -> 45003.2500|2|dois, mais longo",
                                   "45002.5000|0|tres -> 45009.5000|0|tres em lote"};
        QCOMPARE(notes, expected);

        // The alarm window's dismissals, with their kind: gone, or postponed to a later moment.
        NoteDismissal(Rec(45010.5, "novo"), nullptr);
        const TLembrete later = Rec(45011.5, "novo");
        NoteDismissal(Rec(45010.5, "novo"), &later, true);
        const std::vector<TAlteration> all = ReadAlterationNotes();
        QCOMPARE(int(all.size()), 4);
        QVERIFY(!all[0].Dismissal && !all[1].Dismissal);
        QVERIFY(all[2].Dismissal && !all[2].Postponed);
        QCOMPARE(look(all[2].Before), QStringLiteral("45010.5000|0|novo"));
        QVERIFY(all[2].After.DateTime == 0 && all[2].After.Text.isEmpty());
        QVERIFY(all[3].Dismissal && all[3].Postponed);
        QCOMPARE(look(all[3].After), QStringLiteral("45011.5000|0|novo"));

        // A tail cut short or written over is left out; what comes before it stays.
        QFile file(AlterationNotesPath());
        QVERIFY(file.open(QIODevice::Append));
        // The length is given because the bytes include a zero, which would end a plain C string
        // early.
        file.write(QByteArray("\x54\x51\x41\x31\x00\x01", 6));
        file.close();
        QCOMPARE(int(ReadAlterationNotes().size()), 4);

        // Starting again empties the existing file, damaged tail included; stopping removes it,
        // and later changes do not bring it back.
        StartAlterationNotes();
        QVERIFY(ReadAlterationNotes().empty());
        StopAlterationNotes();
        NoteDismissal(ReadAt(0), nullptr);
        AlterLembrete(ReadAt(0), Rec(45020.5, "depois"));
        QVERIFY(!QFile::exists(AlterationNotesPath()));
        // "um" was deleted and "novo" added; dismissals are notes and leave the store's reminders
        // as they are.
        QCOMPARE(Dump().size(), 3);
    }
};

// The class is declared in a .cpp file, so its moc output has to be included after it.
QTEST_GUILESS_MAIN(TestStoreBatch)
#include "test_store_batch.moc"
