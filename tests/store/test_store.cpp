/*
 * Drives the reminder store through its public operations and compares the index file, the data
 * file and the index in memory after each scenario. The index holds 20-byte entries sorted by date
 * that point into the data file, where the texts lie end to end, so a change to one text can move
 * the offsets of others. `StoreFixture` gives a test its own folder, records message boxes and can
 * reopen the store, which shows whether the files alone carry the state. A fatal error arrives as
 * a `ProgramEnded` exception, after which a test reopens the store before using it again. Other
 * scenarios start from damaged files, a lock held elsewhere or a walker using the index.
 */
#include "storefixture.h"

#include "platform/instance_lock.h"

#include <QMap>
#include <QTimer>
#include <QtEndian>

#include <cstring>
#include <optional>
#include <sys/stat.h>

using testsupport::ProgramEnded;

namespace {
const TDateTime Day = 45000; // 14 March 2023
// Builds one index entry as it lies on disk, so tests can write damaged files or compare raw
// bytes. The Id is a fixed 99, which differs from what loading assigns and so shows whether
// entries are renumbered.
QByteArray entryBytes(double when, int32_t off, uint16_t len, uint8_t repeat) {
    TIndexEntry e{when, 99, off, len, repeat, 0};
    return QByteArray(reinterpret_cast<const char*>(&e), sizeof e);
}

// All reminders read at once (the data file read once) are what reading each gives.
void sameAsOneByOne() {
    const std::vector<TLembrete> all = ReadLembretes();
    // The counts are compared first so that `all[i]` stays in range. A failed comparison returns
    // only from this helper; the calling test goes on, though it is already marked as failed.
    QCOMPARE(int(all.size()), LembreteIndex.Count());
    for (int i = 0; i < LembreteIndex.Count(); ++i) {
        const TLembrete one = ReadAt(i);
        QCOMPARE(all[size_t(i)].Text, one.Text);
        QCOMPARE(all[size_t(i)].Id, one.Id);
        QCOMPARE(all[size_t(i)].DateTime, one.DateTime);
        QCOMPARE(all[size_t(i)].Repeat, one.Repeat);
        QCOMPARE(all[size_t(i)].TextOffset, one.TextOffset);
    }
}

} // namespace

// Each test makes its own fixture, so none depends on the files or the order of another. `Day` is
// a whole number, and added fractions are times of that day.
class TestStore : public QObject {
    Q_OBJECT
private slots:
    void firstAddToEmptyStore() {
        StoreFixture f;
        QCOMPARE(f.size("tq2003.idx"), 0);
        QCOMPARE(f.size("tq2003.dat"), 0);
        AddLembrete(Rec(Day + 0.5, "Dentista"));
        QCOMPARE(f.size("tq2003.idx"), 20);
        QCOMPARE(f.bytes("tq2003.dat"), QByteArray("Dentista"));
        QCOMPARE(LembreteIndex[0].TextOffset, 0);
        QCOMPARE(LembreteIndex[0].TextLength, 8);
        QCOMPARE(LembreteIndex[0].Id, 1); // LastId was 0 after creating the files
        // The Id takes bytes 8 to 11 of an entry, after the eight-byte date. The filler 99 is
        // replaced there by 1 in little-endian order; the length is given because the bytes
        // contain zeros.
        QCOMPARE(f.bytes("tq2003.idx"),
                 entryBytes(Day + 0.5, 0, 8, 0).replace(8, 4, QByteArray("\x01\0\0\0", 4)));
        QVERIFY(f.boxes.seen.isEmpty());
    }

    // A new entry goes in at the first position whose date is not smaller, so of equal dates the
    // newest comes first. Reopening must keep this order, which means it has to be in the file
    // itself.
    void equalDateGoesInFront() {
        StoreFixture f;
        AddLembrete(Rec(Day, "a"));
        AddLembrete(Rec(Day, "b"));
        AddLembrete(Rec(Day, "c"));
        QCOMPARE(Dump().join(','),
                 QStringLiteral("45000.000000|0|c,45000.000000|0|b,45000.000000|0|a"));
        f.reopen();
        QCOMPARE(ReadAt(0).Text, QByteArray("c"));
        QCOMPARE(ReadAt(2).Text, QByteArray("a"));
    }

    void alterOnlyTimeMovesEntry() {
        StoreFixture f;
        AddLembrete(Rec(Day + 0.1, "one"));
        AddLembrete(Rec(Day + 0.2, "two"));
        AddLembrete(Rec(Day + 0.3, "three"));
        const TLembrete old = ReadAt(0);
        TLembrete moved = old;
        // 0.25 lies between "two" at 0.2 and "three" at 0.3, so the entry moves from position 0 to
        // 1. The text is the same, so its offset, its Id and the data file must not change.
        moved.DateTime = Day + 0.25;
        const qint64 datSize = f.size("tq2003.dat");
        AlterLembrete(old, moved);
        QCOMPARE(ReadAt(1).Text, QByteArray("one"));
        QCOMPARE(ReadAt(1).Id, old.Id);
        QCOMPARE(ReadAt(1).TextOffset, old.TextOffset);
        QCOMPARE(f.size("tq2003.dat"), datSize);
        QVERIFY(f.leftovers().isEmpty());
    }

    void alterLongerTextShiftsLaterTexts() {
        StoreFixture f;
        // The order of adding differs from the order of dates on purpose. The data file holds
        // "firstsecondthird", while the index runs second, third, first, so offsets have to be
        // corrected by place in the data file and not by place in the index.
        AddLembrete(Rec(Day + 0.3, "first"));
        AddLembrete(Rec(Day + 0.1, "second"));
        AddLembrete(Rec(Day + 0.2, "third"));
        const TLembrete first = ReadAt(2);
        const int32_t secondOff = ReadAt(0).TextOffset, thirdOff = ReadAt(1).TextOffset;
        TLembrete longer = first;
        longer.Text = "first+five";
        AlterLembrete(first, longer);
        QCOMPARE(f.bytes("tq2003.dat"), QByteArray("first+fivesecondthird"));
        // The new text is 10 bytes instead of 5, so what lies behind it moves by 5: "second" from
        // 5 to 10 and "third" from 11 to 16.
        QCOMPARE(ReadAt(0).TextOffset, secondOff + 5);
        QCOMPARE(ReadAt(1).TextOffset, thirdOff + 5);
        QCOMPARE(ReadAt(2).Text, QByteArray("first+five"));
        QVERIFY(f.leftovers().isEmpty());
        // The backup copy serves only during the rebuild. One left behind would block the next
        // rebuild, as `foreignBackupCopyStopsRebuilds` shows.
        QVERIFY(!QFile::exists(f.file("tq2003.bkp")));
        f.reopen();
        QCOMPARE(Dump().size(), 3);
        QCOMPARE(ReadAt(2).Text, QByteArray("first+five"));
    }

    void alterOfMissingRecordAdds_data() {
        QTest::addColumn<bool>("laterDate");
        QTest::newRow("deleted meanwhile") << false;
        QTest::newRow("later date than stored") << true;
    }
    // Altering a record that can't be found must not lose what the user typed, so the new version
    // is added. In the first case the old record is gone and one entry remains; in the second only
    // the date passed in is wrong, so "kept" stays and there are two.
    void alterOfMissingRecordAdds() {
        QFETCH(bool, laterDate);
        StoreFixture f;
        int refreshes = 0;
        SetStoreChangedHandler([&] { ++refreshes; });
        AddLembrete(Rec(Day, "kept"));
        TLembrete old = ReadAt(0);
        if (laterDate)
            old.DateTime += 1;
        else
            DeleteLembrete(old);
        // Reset after the setup, so that the two notifications counted below come from the alter
        // alone.
        refreshes = 0;
        AlterLembrete(old, Rec(Day + 2, "new"));
        QCOMPARE(LembreteIndex.Count(), laterDate ? 2 : 1);
        QCOMPARE(ReadAt(LembreteIndex.Count() - 1).Text, QByteArray("new"));
        QCOMPARE(refreshes, 2);
    }

    void deleteOnlyAndMissing() {
        StoreFixture f;
        AddLembrete(Rec(Day, "only"));
        const TLembrete r = ReadAt(0);
        DeleteLembrete(r);
        QCOMPARE(f.size("tq2003.idx"), 0);
        QCOMPARE(f.size("tq2003.dat"), 0);
        QVERIFY(f.leftovers().isEmpty());

        AddLembrete(Rec(Day, "again"));
        const QByteArray idx = f.bytes("tq2003.idx"), dat = f.bytes("tq2003.dat");
        // Both reminders have the date `Day`, so a match by date alone would delete the new one.
        // Files that stay the same byte for byte show that the Id counts too.
        DeleteLembrete(r); // Id no longer stored
        QCOMPARE(f.bytes("tq2003.idx"), idx);
        QCOMPARE(f.bytes("tq2003.dat"), dat);
    }

    void deleteMiddleMovesLaterTextsBack() {
        StoreFixture f;
        AddLembrete(Rec(Day + 1, "aaa"));
        AddLembrete(Rec(Day + 2, "bbbb"));
        AddLembrete(Rec(Day + 3, "cc"));
        // "aaa", "bbbb" and "cc" start at 0, 3 and 7. Removing the four bytes in the middle must
        // take the offset of "cc" back to 3, or it would read past the end of the file.
        DeleteLembrete(ReadAt(1));
        QCOMPARE(f.bytes("tq2003.dat"), QByteArray("aaacc"));
        QCOMPARE(Dump(), QStringList({"45001.000000|0|aaa", "45003.000000|0|cc"}));
    }

    void loadingPartialEntriesRenumbersAndClearsMark() {
        StoreFixture f;
        // Two whole entries and five stray bytes, 45 in total. Loading keeps the whole entries,
        // renumbers them from 0 and clears the top bit of the repeat code, so 0x83 becomes 3. The
        // next add brings the file to 60 bytes, exactly three entries, so the stray bytes are
        // gone.
        f.write("tq2003.idx",
                entryBytes(Day, 0, 2, 0x83) + entryBytes(Day + 1, 2, 3, 0x01) + "12345");
        f.write("tq2003.dat", "abcde");
        f.reopen();
        QCOMPARE(LembreteIndex.Count(), 2);
        QCOMPARE(LembreteIndex[0].Id, 0);
        QCOMPARE(LembreteIndex[1].Id, 1);
        QCOMPARE(LembreteIndex[0].Repeat, 3);
        QCOMPARE(LastId, 1);
        AddLembrete(Rec(Day + 2, "x"));
        QCOMPARE(LembreteIndex[2].Id, 2);
        QCOMPARE(f.size("tq2003.idx"), 60);
    }

    void readOutsideLeavesRecord() {
        StoreFixture f;
        AddLembrete(Rec(Day, "x"));
        TLembrete r = Rec(7, "untouched");
        // With one entry only position 0 is valid. Reading just below or above it must leave the
        // caller's record as it was, without an error.
        ReadLembrete(-1, r);
        ReadLembrete(1, r);
        QCOMPARE(r.Text, QByteArray("untouched"));
        QCOMPARE(r.DateTime, 7.0);
    }

    void missingDadosFolder() {
        StoreFixture f;
        // The store has to be closed before its folder goes, so that `OpenStore` starts from
        // nothing instead of from files still open.
        CloseStore();
        QVERIFY(QDir(f.dir.dados()).removeRecursively());
        const testsupport::UncreatableDataHome nowhere; // and no user folder either
        bool ended = false;
        try {
            OpenStore();
        } catch (const ProgramEnded& e) {
            ended = e.exitCode != 0;
        }
        QVERIFY(ended);
        QCOMPARE(f.boxes.texts(), QStringList{"Erro ao criar arquivos de dados"});
        // Failure to open shows a task-modal box, while a failed rebuild, tested below, shows a
        // system-modal one.
        QCOMPARE(f.boxes.seen[0].flags,
                 unsigned(platform::MB_OK | platform::MB_ICONERROR | platform::MB_TASKMODAL));
    }

    void foreignBackupCopyStopsRebuilds_data() {
        QTest::addColumn<bool>("isDelete");
        QTest::newRow("delete") << true;
        QTest::newRow("alter other size") << false;
    }
    // Deleting, or altering to another size, rebuilds the data file by way of a backup copy. If a
    // file of that name already exists and no journal claims it, the store must end the program
    // before it changes anything: all three files stay as they were, and after a restart both
    // reminders are there.
    void foreignBackupCopyStopsRebuilds() {
        QFETCH(bool, isDelete);
        StoreFixture f;
        AddLembrete(Rec(Day, "one"));
        AddLembrete(Rec(Day + 1, "two"));
        f.write("tq2003.bkp", "not ours");
        f.reopen(); // a copy without our journal survives the start
        QVERIFY(QFile::exists(f.file("tq2003.bkp")));
        const QByteArray idx = f.bytes("tq2003.idx"), dat = f.bytes("tq2003.dat");
        bool ended = false;
        try {
            if (isDelete)
                DeleteLembrete(ReadAt(0));
            else
                AlterLembrete(ReadAt(0), Rec(Day, "longer text"));
        } catch (const ProgramEnded&) {
            ended = true;
        }
        QVERIFY(ended);
        QCOMPARE(f.boxes.texts(), QStringList{isDelete ? "Erro ao excluir registro."
                                                       : "Erro ao alterar arquivos de dados."});
        // The mask leaves only the bits for the kind of modality, so the icon and buttons don't
        // matter here.
        QCOMPARE(f.boxes.seen[0].flags & platform::MB_MODEMASK, unsigned(platform::MB_SYSTEMMODAL));
        QCOMPARE(f.bytes("tq2003.idx"), idx);
        QCOMPARE(f.bytes("tq2003.dat"), dat);
        QCOMPARE(f.bytes("tq2003.bkp"), QByteArray("not ours"));
        f.reopen();
        QCOMPARE(Dump(), QStringList({"45000.000000|0|one", "45001.000000|0|two"}));
    }

    // The length field of an entry has 16 bits, so texts are cut at 65535 bytes. Without the cut
    // the length would wrap: 70000 would be stored as 4464 and 65536 as 0. The altered text is cut
    // to the same size as the old one, so the data file keeps its size.
    void longTextIsCut() {
        StoreFixture f;
        AddLembrete(Rec(Day, QByteArray(70000, 'x')));
        QCOMPARE(ReadAt(0).Text.size(), 65535);
        TLembrete r = ReadAt(0);
        AlterLembrete(r, Rec(Day, QByteArray(65536, 'y')));
        QCOMPARE(ReadAt(0).Text, QByteArray(65535, 'y'));
        QCOMPARE(f.size("tq2003.dat"), 65535);
    }

    void damagedFilesKeepGoodReminders() {
        StoreFixture f;
        const double nan = std::nan("");
        // Out of order, a date that is not a number, a text past the end of the data file.
        f.write("tq2003.idx", entryBytes(Day + 5, 0, 4, 0) + entryBytes(nan, 4, 4, 0) +
                                  entryBytes(Day + 1, 8, 4, 0) + entryBytes(Day + 3, 12, 10, 0) +
                                  entryBytes(Day + 9, -50, 4, 0));
        // These are 15 bytes. The entry at offset 12 claims 10 but only 3 are left, so it reads
        // "thr".
        f.write("tq2003.dat", "fivenan!one!thr");
        f.reopen();
        QVERIFY(f.boxes.seen.isEmpty());
        const QStringList all = Dump();
        QCOMPARE(all.size(), 5);
        for (const auto& [when, text] :
             {std::pair{Day + 5, QByteArray("five")}, {Day + 1, "one!"}, {Day + 3, "thr"}}) {
            // Finding the entries by date also proves that loading sorted them: the file has them
            // out of order, and the search only works on ascending dates.
            const int p = SearchIndex(when);
            QVERIFY(p < LembreteIndex.Count());
            QCOMPARE(TDateTime(LembreteIndex[p].DateTime), when); // a copy: the entry is packed
            QCOMPARE(ReadAt(p).Text, text);
        }
        QCOMPARE(ReadAt(0).Text, QByteArray("nan!")); // day 0: due at once, visible to the user
        QCOMPARE(ReadAt(4).Text, QByteArray());       // negative offset reads nothing
        // The store goes on working on top of it.
        DeleteLembrete(ReadAt(SearchIndex(Day + 3)));
        AddLembrete(Rec(Day + 2, "two"));
        f.reopen();
        QCOMPARE(ReadAt(SearchIndex(Day + 2)).Text, QByteArray("two"));
        QCOMPARE(ReadAt(SearchIndex(Day + 5)).Text, QByteArray("five"));
    }

    // Scripts of changes around empty texts: "+A:text" adds A, "=A:text" alters A's text,
    // "-A" deletes A. A, B, C are reminders of three days; after every step each one reads
    // exactly what the user wrote, whatever the others did.
    void emptyTextsNeverTouchTheirNeighbours_data() {
        // An empty text takes no room, so the text added after it starts at the same offset, and
        // the offset alone can't tell which comes first. In the first script A and B both start at
        // 0; when A grows to "xy", B must still read "BBBB".
        QTest::addColumn<QString>("script");
        QTest::newRow("empty grows in front of the next") << "+A:;+B:BBBB;=A:xy;-B;=A:";
        QTest::newRow("shrunk to empty, then grown") << "+A:aaa;+B:BBBB;=A:;=A:xyz;-A;=B:";
        QTest::newRow("same size around an empty") << "+A:;+B:BB;=A:;+C:CC;=B:bb;=C:cc;-A";
        QTest::newRow("two empties share an offset") << "+A:;+C:;+B:BBBB;=C:zz;=A:xy;-C;=B:b";
        QTest::newRow("empty after a delete") << "+A:a;+B:;+C:CCC;-A;=B:bbbbb;=C:;=B:;-B";
        QTest::newRow("empty deleted") << "+A:;+B:BB;-A;+C:;=B:bbbb;=C:c";
    }
    void emptyTextsNeverTouchTheirNeighbours() {
        QFETCH(QString, script);
        StoreFixture f;
        // What the user expects to read, by name. It is updated next to each store operation and
        // never filled from the store, so a mistake there can't hide itself.
        QMap<QChar, QByteArray> meant;
        // A, B and C get the days 45000, 45001 and 45002. No two share a date, so a search by date
        // finds exactly the one that is meant.
        auto day = [](QChar name) { return Day + (name.unicode() - 'A'); };
        auto check = [&](const QString& step) {
            QCOMPARE(LembreteIndex.Count(), int(meant.size()));
            for (auto it = meant.cbegin(); it != meant.cend(); ++it) {
                const int p = SearchIndex(day(it.key()));
                QVERIFY2(ReadAt(p).Text == it.value(),
                         qPrintable(step + ": " + it.key() + " reads " + ReadAt(p).Text));
            }
        };
        for (const QString& step : script.split(';')) {
            const QChar name = step[1];
            // Skips the sign, the name and the colon. A delete step has only two characters, so
            // this gives an empty text, which that branch doesn't use.
            const QByteArray text = step.mid(3).toLatin1();
            if (step[0] == '+') {
                AddLembrete(Rec(day(name), text));
                meant[name] = text;
            } else if (step[0] == '=') {
                AlterLembrete(ReadAt(SearchIndex(day(name))), Rec(day(name), text));
                meant[name] = text;
            } else {
                DeleteLembrete(ReadAt(SearchIndex(day(name))));
                meant.remove(name);
            }
            check(step);
            // Checking again after a reopen separates mistakes in the files from mistakes in
            // memory, and lets the next step begin from freshly loaded entries.
            f.reopen();
            check(step + " (reopened)");
        }
        QVERIFY(f.boxes.seen.isEmpty());
        QVERIFY(f.leftovers().isEmpty());
    }

    // An index entry whose text lies outside the data file (a damaged index): it reads as an
    // empty text, and altering or deleting it never touches another reminder's text.
    void damagedOffsetLeavesOthersAlone_data() {
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("length");
        QTest::addColumn<QByteArray>("reads");
        QTest::newRow("offset -1") << -1 << 4 << QByteArray();
        QTest::newRow("offset -100") << -100 << 4 << QByteArray();
        QTest::newRow("past the end") << 20 << 4 << QByteArray();
        // The data file has 8 bytes, so from offset 6 only two of the four claimed can be read. In
        // the next row the entry shares its four bytes with the reminder of `Day + 2`, which must
        // keep them whatever happens to this one.
        QTest::newRow("cut short by the file's end") << 6 << 4 << QByteArray("yy");
        QTest::newRow("another text's bytes") << 4 << 4 << QByteArray("yyyy");
        QTest::newRow("inside another text, empty") << 1 << 0 << QByteArray();
    }
    void damagedOffsetLeavesOthersAlone() {
        QFETCH(int, offset);
        QFETCH(int, length);
        QFETCH(QByteArray, reads);
        for (const QByteArray& change : {QByteArray("alter same size"), QByteArray("alter longer"),
                                         QByteArray("alter shorter"), QByteArray("delete")}) {
            // A new store for each kind of change, because the first change may already repair or
            // move the damaged entry.
            StoreFixture f;
            f.write("tq2003.idx", entryBytes(Day, 0, 4, 0) +
                                      entryBytes(Day + 1, offset, length, 2) +
                                      entryBytes(Day + 2, 4, 4, 0));
            f.write("tq2003.dat", "xxxxyyyy");
            f.reopen();
            QCOMPARE(ReadAt(1).Text, reads);
            sameAsOneByOne();
            // The same size means the size of what can be read, not the length in the entry: for
            // the text cut short that is 2, not 4. Where nothing can be read, this alters an empty
            // text to an empty one.
            const QByteArray meant = change == "alter same size" ? QByteArray(reads.size(), 'd')
                                     : change == "alter longer"  ? QByteArray("dddddd")
                                                                 : QByteArray();
            if (change == "delete")
                DeleteLembrete(ReadAt(1));
            else
                AlterLembrete(ReadAt(1), Rec(Day + 1, meant, 2));
            // The first round looks at the store right after the change, the second at what was
            // loaded again from the files.
            for (int round = 0; round < 2; ++round) {
                QCOMPARE(ReadAt(0).Text, QByteArray("xxxx"));
                QCOMPARE(ReadAt(SearchIndex(Day + 2)).Text, QByteArray("yyyy"));
                if (change != "delete") QCOMPARE(ReadAt(1).Text, meant);
                QCOMPARE(LembreteIndex.Count(), change == "delete" ? 2 : 3);
                sameAsOneByOne();
                f.reopen();
            }
            // The store goes on working around it.
            AlterLembrete(ReadAt(SearchIndex(Day + 2)), Rec(Day + 2, "YYYYYYY"));
            QCOMPARE(ReadAt(0).Text, QByteArray("xxxx"));
            if (change != "delete") QCOMPARE(ReadAt(1).Text, meant);
            QVERIFY2(f.boxes.seen.isEmpty(), qPrintable(f.boxes.texts().join(',')));
        }
    }

    // A journal whose in-place write can't lie inside the data file is dropped at the start,
    // instead of failing every start after it.
    void impossibleJournalIsDropped() {
        StoreFixture f;
        AddLembrete(Rec(Day, "one"));
        AddLembrete(Rec(Day + 1, "two"));
        // The data file is "onetwo", 6 bytes. The negative positions lie before its start, and
        // four bytes at 5 would end at 9, past its end.
        for (const qint64 at : {qint64(-100), qint64(-1), qint64(5)}) {
            QByteArray journal = "TQ30JNL1W";
            char num[8];
            qToLittleEndian<qint64>(at, num);
            // The length 8 must be given: position 5 is stored as one byte 5 and seven zeros, and
            // appending it as a plain string would stop at the first zero.
            journal.append(num, 8).append("zzzz");
            f.write("tq2003.jnl", journal);
            f.reopen();
            QVERIFY2(f.boxes.seen.isEmpty(), qPrintable(f.boxes.texts().join(',')));
            QVERIFY(f.leftovers().isEmpty());
            QCOMPARE(Dump(), QStringList({"45000.000000|0|one", "45001.000000|0|two"}));
        }
    }

    // The data file can't grow past the largest offset an entry can hold.
    void textsNeverEndPastTwoGiB() {
        StoreFixture f;
        AddLembrete(Rec(Day, "ab"));
        {
            QFile dat(f.file("tq2003.dat"));
            // The largest 32-bit offset is 2,147,483,647, and the file ends 3 bytes before it.
            // Adding "abcd" would end one byte past the limit, and growing "ab" by six bytes would
            // end further still. The inner block closes the file before the store uses it.
            QVERIFY(dat.resize(qint64(INT32_MAX) - 3)); // sparse: takes no room
        }
        const QByteArray idx = f.bytes("tq2003.idx");
        for (const bool add : {true, false}) {
            bool ended = false;
            try {
                if (add)
                    AddLembrete(Rec(Day + 1, "abcd"));
                else
                    AlterLembrete(ReadAt(0), Rec(Day, "abcdefgh"));
            } catch (const ProgramEnded&) {
                ended = true;
            }
            QVERIFY(ended);
            QCOMPARE(f.boxes.texts().last(),
                     add ? QStringLiteral("Erro ao atualizar arquivos de dados")
                         : QStringLiteral("Erro ao alterar arquivos de dados."));
            QCOMPARE(f.size("tq2003.dat"), qint64(INT32_MAX) - 3);
            QCOMPARE(f.bytes("tq2003.idx"), idx);
            // A failed operation leaves the store busy; reopening clears that, so the alter can
            // run after the add.
            f.reopen();
        }
        QFile::remove(f.file("tq2003.dat"));
    }

    // From a failure of the files until the program ends the store stays busy, so that the
    // check can't run against an index that no longer matches the files while the box is up.
    // A full disk at the new index of a delete or a resizing alter names the operation.
    void failureKeepsTheStoreBusy_data() {
        QTest::addColumn<int>("operation");
        QTest::addColumn<QString>("message");
        QTest::newRow("add") << 0 << "Erro ao atualizar arquivos de dados";
        QTest::newRow("alter same size") << 1 << "Erro ao atualizar arquivos de dados";
        QTest::newRow("alter longer") << 2 << "Erro ao alterar arquivos de dados.";
        QTest::newRow("delete") << 3 << "Erro ao excluir registro.";
    }
    void failureKeepsTheStoreBusy() {
        QFETCH(int, operation);
        QFETCH(QString, message);
        StoreFixture f;
        AddLembrete(Rec(Day, "one"));
        bool busyWhileShown = false;
        // Runs while the box is up, which is the moment that matters: the index in memory may
        // already differ from the files then. The flag is checked again after the exception.
        f.boxes.onShow = [&](const platform::MessageBoxRequest&) { busyWhileShown = StoreBusy; };
        const TLembrete one = ReadAt(0);
        // The setup's own add has already used file steps, so counting has to start again for the
        // step numbers in the hook to fit.
        storefs::ResetSteps();
        storefs::SetStepHook([operation](long step) {
            return step == (operation == 0 ? 2 : 1); // the new index (an add appends first)
        });
        bool ended = false;
        try {
            switch (operation) {
            case 0:
                AddLembrete(Rec(Day + 1, "two"));
                break;
            case 1:
                AlterLembrete(one, Rec(Day, "ONE"));
                break;
            case 2:
                AlterLembrete(one, Rec(Day, "longer"));
                break;
            default:
                DeleteLembrete(one);
            }
        } catch (const ProgramEnded&) {
            ended = true;
        }
        // The hook must go before the reopen, or it would also make the repair at the start fail.
        storefs::SetStepHook({});
        QVERIFY(ended);
        QCOMPARE(f.boxes.texts(), QStringList{message});
        QVERIFY(busyWhileShown);
        QVERIFY(StoreBusy);
        // Stands for the next start of the program. The old text must be readable whichever
        // operation failed, with no temporary files left and the store free again.
        f.reopen();
        QVERIFY(!StoreBusy);
        QCOMPARE(ReadAt(0).Text, QByteArray("one"));
        QVERIFY(f.leftovers().isEmpty());
    }

    // A process that finds the store's lock held elsewhere, or can't take it at all (a folder
    // at its path), only reads: it repairs, creates and changes nothing of the files.
    void withoutTheLockNothingIsTouched_data() {
        QTest::addColumn<bool>("folderAtPath");
        QTest::newRow("held by another process") << false;
        QTest::newRow("a folder at its path") << true;
    }
    void withoutTheLockNothingIsTouched() {
        QFETCH(bool, folderAtPath);
        StoreFixture f;
        AddLembrete(Rec(Day, "one"));
        // A temporary index, a journal and a missing data file are three things a start would
        // normally repair. That each stays as it is shows that the process without the lock only
        // reads.
        f.write("tq2003.idx.tmp", "half-way");
        f.write("tq2003.jnl", "TQ30JNL1S");
        QFile::remove(f.file("tq2003.dat"));
        // Gives the lock back, so that the block below can take it or put a folder in its place.
        CloseStore();
        const QString lockPath = StoreLockFile(f.dir.dados());
        {
            std::optional<platform::FileLock> running;
            if (folderAtPath) {
                QVERIFY(QFile::remove(lockPath) && QDir().mkdir(lockPath));
            } else {
                QVERIFY(running.emplace(lockPath).Held());
            }
            OpenStore();
            QVERIFY(!HoldsStoreLock());
            // A lock held by another process is a normal state and gives no problem text; a path
            // that can't be locked does.
            QCOMPARE(StoreLockProblem().isEmpty(), !folderAtPath);
            QCOMPARE(LembreteIndex.Count(), 1);
            QVERIFY(QFile::exists(f.file("tq2003.idx.tmp")));
            QVERIFY(QFile::exists(f.file("tq2003.jnl")));
            QVERIFY(!QFile::exists(f.file("tq2003.dat")));
            const QByteArray idx = f.bytes("tq2003.idx");
            // An add without the lock ends the program before the files or the index in memory
            // change.
            bool ended = false;
            try {
                AddLembrete(Rec(Day + 1, "two"));
            } catch (const ProgramEnded&) {
                ended = true;
            }
            QVERIFY(ended);
            QCOMPARE(LembreteIndex.Count(), 1);
            QCOMPARE(f.bytes("tq2003.idx"), idx);
            QVERIFY(!QFile::exists(f.file("tq2003.dat")));
            CloseStore();
        }
        // Only removes something in the folder case; with an ordinary lock file the call fails and
        // changes nothing. The lock taken above was released at the end of the block, so the next
        // open can get it.
        QDir().rmdir(lockPath);
        QFile::remove(f.file("tq2003.jnl"));
        QFile::remove(f.file("tq2003.idx.tmp"));
        OpenStore();
        QVERIFY(HoldsStoreLock());
        QVERIFY(QFile::exists(f.file("tq2003.dat")));
    }

    // New store files are their user's alone, also in a folder others can read.
    void newFilesArePrivate() {
        StoreFixture f;
        // Gives the folder read and enter rights for everyone (rwxr-xr-x), so the files can't rely
        // on the folder to keep others out.
        QFile::setPermissions(f.dir.dados(), QFileDevice::Permissions(0x7755));
        // The files made by the fixture are removed so that `OpenStore` has to create the index,
        // the data file and the lock file anew inside the opened folder.
        CloseStore();
        QFile::remove(f.file("tq2003.idx"));
        QFile::remove(f.file("tq2003.dat"));
        QFile::remove(StoreLockFile(f.dir.dados()));
        OpenStore();
        AddLembrete(Rec(Day, "one"));
        AlterLembrete(ReadAt(0), Rec(Day, "a longer text than before")); // rebuilds the data file
        for (const char* name : {"tq2003.idx", "tq2003.dat", "tq2003.lock"}) {
            struct stat st;
            QVERIFY(::stat(QFile::encodeName(f.file(name)).constData(), &st) == 0);
            // The mask drops the bits for the file type and leaves the access rights: read and
            // write for the owner, nothing for group or others.
            QCOMPARE(st.st_mode & 0777, mode_t(0600));
        }
    }

    void operationsWaitForWalkers() {
        StoreFixture f;
        int refreshes = 0;
        // The handler may read or change the store itself, so it must be called only after the
        // operation has finished and the busy flag is down.
        SetStoreChangedHandler([&] {
            QVERIFY(!StoreBusy);
            ++refreshes;
        });
        IndexInUse = true;
        bool sawBusyWait = false;
        // The timer can only fire if `AddLembrete` keeps handling events while it waits; a
        // blocking wait would hang here. An index still empty at that moment shows that the add
        // had not gone ahead.
        QTimer::singleShot(30, [&] {
            sawBusyWait = LembreteIndex.Count() == 0;
            IndexInUse = false;
        });
        AddLembrete(Rec(Day, "waited"));
        QVERIFY(sawBusyWait);
        QCOMPARE(refreshes, 1);
        // A read runs while a walker holds the index.
        IndexInUse = true;
        QCOMPARE(ReadAt(0).Text, QByteArray("waited"));
        IndexInUse = false;
    }

    // A walker that calls another (each with its guard): the flag stays up until the outer one
    // ends, however the inner one ends, so a change still waits for the outer walker.
    void nestedGuardsHoldUntilTheOuterEnds() {
        StoreFixture f;
        // Held by a pointer so that the timer below can end this guard at a chosen moment, while
        // the add is waiting, instead of at the end of the scope.
        std::unique_ptr<IndexInUseGuard> outer = std::make_unique<IndexInUseGuard>();
        { IndexInUseGuard inner; }
        QVERIFY(IndexInUse);
        // Here the inner guard ends through an exception. It must give back only its own share, so
        // the flag stays up for the outer one.
        try {
            IndexInUseGuard inner;
            throw 1;
        } catch (int) {
        }
        QVERIFY(IndexInUse);
        bool addedWhileHeld = false;
        QTimer::singleShot(30, [&] {
            // Read before the outer guard is released: if the add had slipped in under the walker,
            // the count would already be 1.
            addedWhileHeld = LembreteIndex.Count() > 0;
            outer.reset();
        });
        AddLembrete(Rec(Day, "after the walk"));
        QVERIFY(!addedWhileHeld);
        QVERIFY(!IndexInUse);
        QCOMPARE(ReadAt(0).Text, QByteArray("after the walk"));
    }
};

// The macro creates an application object without a window system, which the timers in the waiting
// tests need.
QTEST_GUILESS_MAIN(TestStore)
#include "test_store.moc"
