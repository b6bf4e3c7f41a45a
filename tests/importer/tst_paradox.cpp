// The importer's Paradox reader against tables written by pxlib, intact and damaged.
#include "importer/paradox_table.h"
#include "tests/importer/pxfixture.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace pxfixture;
using paradox::TParadoxTable;
using paradox::TValue;

namespace {

// Reads every field of every record, the way the copy does, until the end or the first value
// that cannot be read. Returns the records read whole.
QList<QList<TValue>> ReadRecords(TParadoxTable& t) {
    // A record that fails part way is dropped, so the rows returned are whole ones. An early
    // return looks the same as a normal end here, which is why callers check Failed() as well.
    QList<QList<TValue>> rows;
    while (!t.Eof()) {
        QList<TValue> row;
        for (int i = 0; i < static_cast<int>(t.Fields().size()); ++i) {
            TValue v;
            if (!t.Value(i, v)) return rows;
            row << v;
        }
        rows << row;
        t.Next();
    }
    return rows;
}

QByteArray Repeated(char c, int n) {
    return QByteArray(n, c);
}

// The text of reminder i in the tables of the chain and damage tests: mostly short (in the
// record), every tenth from 5 on in a shared memo block, number 80 in a block of its own.
QByteArray ChainText(int i) {
    // Number 80 would otherwise get a short text, since 80 % 10 is 0, so this test has to come
    // first.
    if (i == 80) return Repeated('x', 3000);
    // The text is 19 + 11 = 30 bytes for every i, three times what the record's own part of a
    // 20-byte memo field holds.
    if (i % 10 == 5)
        return QByteArray("shared memo number ") + QByteArray::number(i).rightJustified(11, '0');
    // At most "r149", 4 bytes, so it stays within the 10 bytes of text kept in the record and can
    // be read without the memo file.
    return "r" + QByteArray::number(i);
}

// The last field, repeticao, gets the record's own number, so a test can tell from the rows which
// records came back and in what order. A record takes 4 + 4 + 20 + 2 = 30 bytes, and a 2048-byte
// block with a 6-byte header holds (2048 - 6) / 30 = 68 of them: 150 records fill blocks 1 and 2
// and put 14 in block 3.
bool WriteChainTable(const QString& db) {
    Table t(db);
    for (int i = 0; i < 150; ++i)
        t.addLembrete(Days(2024, 1, 1) + i, Ms(8, 0), ChainText(i), i);
    return t.write();
}

// Field 3 holds the record number in the chain tables, so this list is the order of the records
// read.
QList<int> RepeticaoOf(const QList<QList<TValue>>& rows) {
    QList<int> out;
    for (const auto& r : rows)
        out << static_cast<int>(r[3].Int);
    return out;
}

QList<int> Range(int from, int to) { // [from, to)
    QList<int> out;
    for (int i = from; i < to; ++i)
        out << i;
    return out;
}

// Offset in the memo file of record i's memo descriptor, and the descriptor's place in the .db.
int MemoDescriptorAt(const QByteArray& db, int record) {
    // Returns a position in the .db bytes. It counts through the blocks by number, not along the
    // chain, and reads their record counts from db, so it must be called before those are damaged
    // and with a record that exists.
    const Layout l = LayoutOf(db);
    int block = 1, index = record;
    while (index >= RecordsInBlock(db, block))
        index -= RecordsInBlock(db, block++);
    // 6 bytes of block header, whole records, 8 bytes of date and time, then the 10 bytes of memo
    // text kept in the record. Record 80 is number 80 - 68 = 12 of block 2, so its descriptor is
    // at 6 + 12 * 30 + 18 = 384 in that block.
    return l.blockStart(block) + 6 + index * l.recordSize + 8 + 10;
}

} // namespace

// Qt Test runs each private slot as a test; one with a twin ending in _data runs once for every
// row that twin adds. Tests that go through path() share dir_ and may reuse a file name, so each
// writes its files before opening them. Tests where a leftover file could change the result make a
// directory of their own.
class TestParadox : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QString path(const QString& name) const { return dir_.filePath(name); }

private slots:
    void decodesEveryFieldType();
    void readsMemosOfBothLayouts_data();
    void readsMemosOfBothLayouts();
    void findsMemoFileInAnyLetterCase_data();
    void findsMemoFileInAnyLetterCase();
    void convertsCodePageToWindows1252_data();
    void convertsCodePageToWindows1252();
    void followsBlockChain_data();
    void followsBlockChain();
    void damagedTableEndsWithoutCrash_data();
    void damagedTableEndsWithoutCrash();
    void randomDamageNeverReadsOutOfBounds();
    void rejectsFilesThatAreNotTables();
    void acceptsEveryFieldTheEngineWrites_data();
    void acceptsEveryFieldTheEngineWrites();
    void refusesFieldsTheEngineNeverWrites_data();
    void refusesFieldsTheEngineNeverWrites();
    void readsEngineMemoLayouts_data();
    void readsEngineMemoLayouts();
    void damagedMemoBlockEndsTheRecords_data();
    void damagedMemoBlockEndsTheRecords();
    void shortOrLongChainIsDamage_data();
    void shortOrLongChainIsDamage();
    void codePageOfTablesThatNameNone_data();
    void codePageOfTablesThatNameNone();
};

void TestParadox::decodesEveryFieldType() {
    // Name, type letter and size in the record. The memo types 'M' and 'F' have 20 bytes: 10 of
    // text and 10 of descriptor.
    const QList<Field> fields = {{"Nome", 'A', 12}, {"dia", 'D', 4},    {"hora", 'T', 4},
                                 {"curto", 'S', 2}, {"longo", 'I', 4},  {"valor", 'N', 8},
                                 {"ok", 'L', 1},    {"quando", '@', 8}, {"texto", 'M', 20},
                                 {"fmt", 'F', 20},  {"seq", '+', 4}};
    Table t(path("tipos.db"), fields);
    // A timestamp is expected in milliseconds, counted from the same origin as the day numbers:
    // the day times 86400 seconds, plus 32700 seconds for 9:05, times 1000.
    const double stamp = (Days(2024, 3, 5) * 86400.0 + 9 * 3600 + 5 * 60) * 1000.0;
    // Values are passed as strings in field order; text goes through Hex() so that a byte such as
    // 0xE1 survives the trip.
    t.add({Hex("Ol\xE1 mundo"), QString::number(Days(2024, 3, 5)), QString::number(Ms(9, 5, 7)),
           "-12", "-100000", "-2.5", "1", QString::number(stamp, 'f', 0), Hex("abc"), Hex("fmt"),
           "7"});
    // Every field but the last is empty, and the autoincrement field still carries a number.
    t.add({Null(), Null(), Null(), Null(), Null(), Null(), Null(), Null(), Null(), Null(), "9"});
    // Zeros next to the largest 32-bit integer and a very large double, to show that a stored zero
    // and the extremes are not taken for empty fields.
    t.add({Hex("x"), "1", "0", "0", "2147483647", "1e300", "0", "1", Hex("y"), Hex("z"), "10"});
    QVERIFY(t.write());

    TParadoxTable table;
    QVERIFY(table.Open(t.dbPath()));
    QCOMPARE(table.CodePage(), 1252);
    // The field was written as "Nome" and "SEQ" as "seq": the lookup ignores letter case and gives
    // -1 for a name the table does not have.
    QCOMPARE(table.FieldIndex("nome"), 0);
    QCOMPARE(table.FieldIndex("SEQ"), 10);
    QCOMPARE(table.FieldIndex("missing"), -1);
    const auto rows = ReadRecords(table);
    QVERIFY(!table.Failed());
    QCOMPARE(rows.size(), 3);

    const auto& a = rows[0];
    QCOMPARE(a[0].Kind, TValue::vkText);
    QCOMPARE(a[0].Text, QByteArray("Ol\xE1 mundo"));
    QCOMPARE(a[1].Kind, TValue::vkDate);
    // Dates, times, integers and logicals all arrive in Int; numbers and timestamps arrive in
    // Float.
    QCOMPARE(a[1].Int, Days(2024, 3, 5));
    QCOMPARE(a[2].Kind, TValue::vkTime);
    QCOMPARE(a[2].Int, Ms(9, 5, 7));
    QCOMPARE(a[3].Int, -12);
    QCOMPARE(a[4].Int, -100000);
    QCOMPARE(a[5].Kind, TValue::vkFloat);
    QCOMPARE(a[5].Float, -2.5);
    QCOMPARE(a[6].Kind, TValue::vkLogical);
    QCOMPARE(a[6].Int, 1);
    QCOMPARE(a[7].Kind, TValue::vkTimestamp);
    QCOMPARE(a[7].Float, stamp);
    QCOMPARE(a[8].Text, QByteArray("abc"));
    QCOMPARE(a[9].Text, QByteArray("fmt"));
    QCOMPARE(a[10].Int, 7);

    // All-zero bytes are an empty field, whatever the type.
    for (int i = 0; i < 10; ++i)
        QCOMPARE(rows[1][i].Kind, TValue::vkNull);

    // Zero is not empty: the inverted sign bit tells them apart.
    const auto& c = rows[2];
    QCOMPARE(c[1].Int, 1); // 1 January 0001
    QCOMPARE(c[2].Kind, TValue::vkTime);
    QCOMPARE(c[2].Int, 0);
    QCOMPARE(c[3].Kind, TValue::vkInteger);
    QCOMPARE(c[3].Int, 0);
    QCOMPARE(c[4].Int, 2147483647);
    QCOMPARE(c[5].Float, 1e300);
    QCOMPARE(c[6].Kind, TValue::vkLogical);
    QCOMPARE(c[6].Int, 0);
}

void TestParadox::readsMemosOfBothLayouts_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("layout"); // 0 in the record, 2 a block of its own, 3 a shared block
    // A 20-byte memo field keeps 10 bytes of text in the record. The rows step over that limit: 0,
    // 3 and 10 bytes stay in the record, 11 bytes go to the memo file.
    QTest::newRow("empty") << QByteArray() << 0;
    QTest::newRow("shorter than the leader") << QByteArray("abc") << 0;
    QTest::newRow("fills the leader") << QByteArray("0123456789") << 0;
    QTest::newRow("one past the leader") << QByteArray("0123456789A") << 3;
    QTest::newRow("shared block") << Repeated('s', 200) << 3;
    QByteArray accents;
    // i % 5 picks one of the five characters of the literal and never its closing zero. The z also
    // ends the last escape, which a hex digit would have made longer.
    for (int i = 0; i < 3000; ++i)
        accents += "\xE7\xE3\xE9\xEAz"[i % 5];
    QTest::newRow("3000 characters with accents") << accents << 2;
    // 70000 bytes need 18 chunks of 4096, so a reader that takes one chunk comes up short.
    QTest::newRow("several 4 KiB chunks") << Repeated('m', 70000) << 2;
}

void TestParadox::readsMemosOfBothLayouts() {
    QFETCH(QByteArray, text);
    QFETCH(int, layout);
    Table t(path("memo.db"));
    t.addLembrete(Days(2024, 1, 1), 0, "first", 1);
    // The text under test sits between two short memos, so the third record shows whether reading
    // it upset what follows.
    t.addLembrete(Days(2024, 1, 2), 0, text, 1);
    t.addLembrete(Days(2024, 1, 3), 0, "after", 1);
    QVERIFY(t.write());
    // The memo file grows in whole 4 KiB steps.
    QCOMPARE(QFileInfo(t.mbPath()).size() % 4096, 0);

    const QByteArray db = ReadAll(t.dbPath());
    const int d = MemoDescriptorAt(db, 1);
    // A descriptor is 4 bytes of pointer followed by 4 bytes of length, little-endian. The shift
    // binds tighter than the or, so the second half-word supplies the upper 16 bits.
    const int length = Le16(db, d + 4) | Le16(db, d + 6) << 16;
    QCOMPARE(length, text.size());
    if (layout) {
        // The pointer's low byte is the slot in a shared block, or 0xFF for a block of its own.
        const int slot = static_cast<unsigned char>(db[d]);
        const QByteArray mb = ReadAll(t.mbPath());
        // Blocks start on multiples of 256, which leaves the low byte free for the slot. A pointer
        // of 0x000010FF means the block at 0x1000 with no slot.
        const int blockStart = (Le16(db, d) | Le16(db, d + 2) << 16) & ~0xFF;
        QCOMPARE(int(mb[blockStart]), layout); // the writer chose the layout this row covers
        QCOMPARE(slot == 0xFF, layout == 2);
    }

    TParadoxTable table;
    QVERIFY(table.Open(t.dbPath()));
    const auto rows = ReadRecords(table);
    QVERIFY(!table.Failed());
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[1][2].Text, text);
    QCOMPARE(rows[2][2].Text, QByteArray("after"));
}

void TestParadox::findsMemoFileInAnyLetterCase_data() {
    QTest::addColumn<QString>("dbName");
    QTest::addColumn<QString>("mbName"); // empty: no memo file
    QTest::addColumn<bool>("longMemoRead");
    QTest::newRow("as written") << "lembretes.db"
                                << "lembretes.mb" << true;
    QTest::newRow("upper-case memo file") << "lembretes.db"
                                          << "LEMBRETES.MB" << true;
    QTest::newRow("upper-case table") << "LEMBRETES.DB"
                                      << "lembretes.mb" << true;
    QTest::newRow("mixed case") << "lembretes.db"
                                << "Lembretes.Mb" << true;
    // The name is one letter short of the table's, so a near match must not be accepted.
    QTest::newRow("other table's memo file") << "lembretes.db"
                                             << "lembrete.mb" << false;
    QTest::newRow("no memo file") << "lembretes.db"
                                  << "" << false;
}

void TestParadox::findsMemoFileInAnyLetterCase() {
    QFETCH(QString, dbName);
    QFETCH(QString, mbName);
    QFETCH(bool, longMemoRead);
    // A fresh directory for every row: a memo file left behind by an earlier row would otherwise
    // be found and hide a failure.
    QTemporaryDir dir;
    Table t(dir.filePath("w.db"));
    t.addLembrete(Days(2024, 1, 1), 0, "short", 1);
    // 500 bytes cannot stay in the record, so this record needs the memo file and the one before
    // it does not.
    t.addLembrete(Days(2024, 1, 2), 0, Repeated('L', 500), 1);
    QVERIFY(t.write());
    // The table is written under a neutral name and renamed, so the two names can differ in ways
    // the writer would not produce.
    QVERIFY(QFile::rename(t.dbPath(), dir.filePath(dbName)));
    if (mbName.isEmpty())
        QVERIFY(QFile::remove(t.mbPath()));
    else
        QVERIFY(QFile::rename(t.mbPath(), dir.filePath(mbName)));

    TParadoxTable table;
    // Opening succeeds even without a memo file; its absence shows at the first memo that has to
    // be fetched from it.
    QVERIFY(table.Open(dir.filePath(dbName)));
    const auto rows = ReadRecords(table);
    QCOMPARE(rows.size(), longMemoRead ? 2 : 1); // a short memo needs no memo file
    QCOMPARE(rows[0][2].Text, QByteArray("short"));
    QCOMPARE(table.Failed(), !longMemoRead);
    if (longMemoRead) QCOMPARE(rows[1][2].Text, Repeated('L', 500));
}

void TestParadox::convertsCodePageToWindows1252_data() {
    QTest::addColumn<int>("codePage");
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QByteArray>("expected");
    // In code page 850 the byte 0x87 is ç, 0xC6 is ã and 0x82 is é; Windows-1252 has them at 0xE7,
    // 0xE3 and 0xE9.
    QTest::newRow("850 Portuguese")
        << 850 << QByteArray("A\x87\xC6o \x82") << QByteArray("A\xE7\xE3o \xE9");
    // A character that Windows-1252 lacks becomes one question mark, so the text keeps its length.
    QTest::newRow("850 box drawing") << 850 << QByteArray("[\xB0]") << QByteArray("[?]");
    QTest::newRow("437 accents") << 437 << QByteArray("\x82\xA0\x87") << QByteArray("\xE9\xE1\xE7");
    QTest::newRow("437 Greek") << 437 << QByteArray("\xE0") << QByteArray("?");
    QTest::newRow("860 tilde") << 860 << QByteArray("\x84\x94") << QByteArray("\xE3\xF5");
    // No conversion takes place, so even 0x81, to which Windows-1252 assigns no character, must
    // come through unchanged.
    QTest::newRow("1252 as is") << 1252 << QByteArray("\xE7\x80\x81") << QByteArray("\xE7\x80\x81");
}

void TestParadox::convertsCodePageToWindows1252() {
    QFETCH(int, codePage);
    QFETCH(QByteArray, stored);
    QFETCH(QByteArray, expected);
    const QList<Field> fields = {{"nome", 'A', 20}, {"texto", 'M', 20}};
    Table t(path("cp.db"), fields, codePage);
    // The 40 dots push the memo out of the record, so the same bytes are converted once from an
    // alpha field and once from the memo file.
    t.add({Hex(stored), Hex(stored + Repeated('.', 40))});
    QVERIFY(t.write());
    TParadoxTable table;
    QVERIFY(table.Open(t.dbPath()));
    QCOMPARE(table.CodePage(), codePage);
    const auto rows = ReadRecords(table);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0][0].Text, expected);
    QCOMPARE(rows[0][1].Text, expected + Repeated('.', 40));
}

void TestParadox::followsBlockChain_data() {
    QTest::addColumn<QList<int>>("chain"); // block numbers in chain order
    QTest::addColumn<QList<int>>("expected");
    // The written table has 68 records in block 1 (0..67), 68 in block 2, 14 in block 3.
    QTest::newRow("as written") << QList<int>{1, 2, 3} << Range(0, 150);
    // Block 3 holds records 136 to 149, so these 14 come first and records 0 to 135 follow. A
    // reader that goes by block number instead of by the links would return 0 to 149.
    QTest::newRow("last block first") << QList<int>{3, 1, 2} << Range(136, 150) + Range(0, 136);
    QTest::newRow("reversed") << QList<int>{3, 2, 1}
                              << Range(136, 150) + Range(68, 136) + Range(0, 68);
}

void TestParadox::followsBlockChain() {
    QFETCH(QList<int>, chain);
    QFETCH(QList<int>, expected);
    QVERIFY(WriteChainTable(path("chain.db")));
    QByteArray db = ReadAll(path("chain.db"));
    const Layout l = LayoutOf(db);
    // The expected ranges rest on this layout; if the writer ever splits the records otherwise,
    // the test fails here and not in a puzzling list comparison.
    QCOMPARE(l.blockSize, 2048);
    QCOMPARE(RecordsInBlock(db, 1), 68);
    QCOMPARE(RecordsInBlock(db, 3), 14);
    // The header's word at 0x0E names the first block of the chain.
    SetLe16(db, 0x0E, chain.first());
    for (int i = 0; i < chain.size(); ++i) {
        // A block begins with the number of the next block, then that of the previous one; 0 ends
        // the chain either way. For {3, 1, 2}, block 3 gets next 1 and previous 0, block 1 gets 2
        // and 3, block 2 gets 0 and 1.
        SetLe16(db, l.blockStart(chain[i]), i + 1 < chain.size() ? chain[i + 1] : 0);
        SetLe16(db, l.blockStart(chain[i]) + 2, i > 0 ? chain[i - 1] : 0);
    }
    WriteAll(path("chain.db"), db);

    TParadoxTable table;
    QVERIFY(table.Open(path("chain.db")));
    const auto rows = ReadRecords(table);
    QVERIFY(!table.Failed());
    QCOMPARE(RepeticaoOf(rows), expected);
    // The rows have moved, so record 80 is looked up by its number; its long memo must still
    // belong to it.
    if (expected.contains(80)) QCOMPARE(rows[expected.indexOf(80)][2].Text, ChainText(80));
}

using Damage = std::function<void(QByteArray& db, QByteArray& mb)>;
// Test data columns keep their values as variants, so the function type has to be known to Qt's
// meta-type system.
Q_DECLARE_METATYPE(Damage)

void TestParadox::damagedTableEndsWithoutCrash_data() {
    // The damage is applied to the two files' bytes in memory before they are written back. Damage
    // to the header's own structure makes Open refuse the table; damage to blocks or memos is met
    // while reading, after a successful Open.
    QTest::addColumn<Damage>("damage");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<int>("recordsRead"); // in order from the first, then the copy stops
    auto block = [](const QByteArray& db, int n) { return LayoutOf(db).blockStart(n); };
    auto memoOf = [](QByteArray& db, int record) { return MemoDescriptorAt(db, record); };

    QTest::newRow("cut inside the header")
        << Damage([](QByteArray& db, QByteArray&) { db.truncate(0x40); }) << false << 0;
    // The field names start at offset 409 in this table, so a cut at 256 loses all of them.
    QTest::newRow("cut before the field names")
        << Damage([](QByteArray& db, QByteArray&) { db.truncate(0x100); }) << false << 0;
    QTest::newRow("empty file") << Damage([](QByteArray& db, QByteArray&) { db.clear(); }) << false
                                << 0;
    QTest::newRow("record size not the sum of the fields")
        << Damage([](QByteArray& db, QByteArray&) { SetLe16(db, 0, Le16(db, 0) + 1); }) << false
        << 0;
    // Field 0 is the date, and its size byte at 0x79 goes from 4 to 5. The record size is raised
    // by 1 as well, so the sum still agrees and the size check for the type has to catch it.
    QTest::newRow("field size wrong for its type") << Damage([](QByteArray& db, QByteArray&) {
        db[0x79] = 5;
        SetLe16(db, 0, Le16(db, 0) + 1);
    }) << false << 0;
    QTest::newRow("field count past the header")
        << Damage([](QByteArray& db, QByteArray&) { SetLe16(db, 0x21, 255); }) << false << 0;
    QTest::newRow("header size past the file")
        << Damage([](QByteArray& db, QByteArray&) { SetLe16(db, 2, 0xF000); }) << false << 0;
    QTest::newRow("unknown block size")
        << Damage([](QByteArray& db, QByteArray&) { db[5] = 5; }) << false << 0;
    QTest::newRow("unknown field type")
        << Damage([](QByteArray& db, QByteArray&) { db[0x78] = 0x30; }) << false << 0;
    // A nonzero value at 0x5C marks the table as encrypted, and such tables are refused.
    QTest::newRow("encrypted") << Damage([](QByteArray& db, QByteArray&) {
        SetLe32(db, 0x5C, 0x12345678);
    }) << false << 0;
    QTest::newRow("field names unterminated") << Damage([](QByteArray& db, QByteArray&) {
        // Where the names begin with 4 fields: 120 + 8 + 4 + 16 + 261 = 409. Filling from there to
        // the end of the header leaves no zero byte to end a name.
        const int names = 0x78 + 4 * 2 + 4 + 4 * 4 + 261;
        for (int i = names; i < LayoutOf(db).headerSize; ++i)
            db[i] = 'n';
    }) << false << 0;

    QTest::newRow("cut at the second block")
        << Damage([=](QByteArray& db, QByteArray&) { db.truncate(block(db, 2)); }) << true << 68;
    // 100 bytes would still cover the block header and 3 whole records, yet none of them is
    // delivered: a block that does not hold all the records it claims is given up entirely.
    QTest::newRow("cut inside the second block")
        << Damage([=](QByteArray& db, QByteArray&) { db.truncate(block(db, 2) + 100); }) << true
        << 68;
    QTest::newRow("cut inside the last block")
        << Damage([=](QByteArray& db, QByteArray&) { db.truncate(block(db, 3) + 50); }) << true
        << 136;
    // Blocks 1 and 2 are read once each, 136 records, and the link back to block 1 is then
    // reported as damage.
    QTest::newRow("cycle back to the first block")
        << Damage([=](QByteArray& db, QByteArray&) { SetLe16(db, block(db, 2), 1); }) << true
        << 136;
    QTest::newRow("block that follows itself")
        << Damage([=](QByteArray& db, QByteArray&) { SetLe16(db, block(db, 1), 1); }) << true << 68;
    QTest::newRow("next block past the end")
        << Damage([=](QByteArray& db, QByteArray&) { SetLe16(db, block(db, 1), 50); }) << true
        << 68;
    QTest::newRow("next block 65535")
        << Damage([=](QByteArray& db, QByteArray&) { SetLe16(db, block(db, 1), 0xFFFF); }) << true
        << 68;
    // The table has 3 blocks. Open does not reject the bad start; the table is simply at its end,
    // and failed, before the first record.
    QTest::newRow("first block past the end")
        << Damage([](QByteArray& db, QByteArray&) { SetLe16(db, 0x0E, 9); }) << true << 0;
    // The word at 4 in a block is the offset of its last record from its first, so it has to be a
    // multiple of the record size, 30.
    QTest::newRow("last record offset not whole records")
        << Damage([=](QByteArray& db, QByteArray&) { SetLe16(db, block(db, 2) + 4, 31); }) << true
        << 68;
    // 3000 is a multiple of 30 but lies outside a 2048-byte block, so the test for whole records
    // alone would let it through.
    QTest::newRow("last record past the block")
        << Damage([=](QByteArray& db, QByteArray&) { SetLe16(db, block(db, 2) + 4, 30 * 100); })
        << true << 68;

    // Setting the low byte to 0xFF keeps this a pointer to a block of its own, so what is wrong is
    // the position. Record 80 is in the middle of block 2: memo damage costs the record it is in,
    // while the records before it in the same block are kept.
    QTest::newRow("memo pointer past the end") << Damage([=](QByteArray& db, QByteArray& mb) {
        SetLe32(db, memoOf(db, 80), quint32(mb.size() + 0x1000) | 0xFF);
    }) << true << 80;
    QTest::newRow("memo length past the end")
        << Damage([=](QByteArray& db, QByteArray&) { SetLe32(db, memoOf(db, 80) + 4, 0x7FFFFFFF); })
        << true << 80;
    // The block stores the length too, 3000, and a difference of one byte is enough to count as
    // damage.
    QTest::newRow("memo length disagrees with its block")
        << Damage([=](QByteArray& db, QByteArray&) { SetLe32(db, memoOf(db, 80) + 4, 2999); })
        << true << 80;
    // The slot byte says a block of its own and the offset is 0, which is where the memo file's
    // header lies.
    QTest::newRow("memo pointing at the file header")
        << Damage([=](QByteArray& db, QByteArray&) { SetLe32(db, memoOf(db, 80), 0xFF); }) << true
        << 80;
    QTest::newRow("shared memo slot out of range")
        << Damage([=](QByteArray& db, QByteArray&) { db[memoOf(db, 5)] = char(0x50); }) << true
        << 5;
    QTest::newRow("shared memo slot with its text past the block")
        << Damage([=](QByteArray& db, QByteArray& mb) {
               // A shared block has a 12-byte header and then 5 bytes per slot, the first of which
               // tells where the text starts. 0xFF puts the start so near the end of the block
               // that 30 bytes no longer fit.
               const int d = memoOf(db, 5);
               const int start = (Le16(db, d) | Le16(db, d + 2) << 16) & ~0xFF;
               mb[start + 12 + 5 * static_cast<unsigned char>(db[d])] = char(0xFF);
           })
        << true << 5;
    // Records 0 to 4 have their text in the record. Record 5 is the first to need the memo file,
    // so reading stops there.
    QTest::newRow("memo file cut")
        << Damage([](QByteArray&, QByteArray& mb) { mb.truncate(4096); }) << true << 5;
    QTest::newRow("memo file emptied")
        << Damage([](QByteArray&, QByteArray& mb) { mb.clear(); }) << true << 5;
}

void TestParadox::damagedTableEndsWithoutCrash() {
    QFETCH(Damage, damage);
    QFETCH(bool, opens);
    QFETCH(int, recordsRead);
    // A new directory for each row, so that no row sees the files another one damaged.
    QTemporaryDir dir;
    const QString dbPath = dir.filePath("lembretes.db"), mbPath = dir.filePath("lembretes.mb");
    QVERIFY(WriteChainTable(dbPath));
    QByteArray db = ReadAll(dbPath), mb = ReadAll(mbPath);
    damage(db, mb);
    WriteAll(dbPath, db);
    WriteAll(mbPath, mb);

    TParadoxTable table;
    QCOMPARE(table.Open(dbPath), opens);
    if (!opens) return;
    const auto rows = ReadRecords(table);
    // Every damage that gets past Open must also set Failed, so a copy that stopped early cannot
    // pass for a complete one.
    QVERIFY(table.Failed());
    QVERIFY(table.Eof());
    QCOMPARE(RepeticaoOf(rows), Range(0, recordsRead));
    table.Next(); // stays at the end
    QVERIFY(table.Eof());
}

// Random bytes changed in a good table, read through: no crash, no endless loop, no read out
// of bounds (run under the sanitizers to see the last one).
void TestParadox::randomDamageNeverReadsOutOfBounds() {
    QTemporaryDir dir;
    const QString dbPath = dir.filePath("lembretes.db"), mbPath = dir.filePath("lembretes.mb");
    QVERIFY(WriteChainTable(dbPath));
    const QByteArray goodDb = ReadAll(dbPath), goodMb = ReadAll(mbPath);
    const Layout l = LayoutOf(goodDb);
    // The seed is fixed, so a round that fails comes up again in the next run.
    QRandomGenerator random(20030);
    for (int round = 0; round < 500; ++round) {
        QByteArray db = goodDb, mb = goodMb;
        const int changes = 1 + random.bounded(6);
        for (int k = 0; k < changes; ++k) {
            // Mostly where damage matters: the header's numbers, block headers, memo pointers.
            QByteArray& target = random.bounded(4) == 0 ? mb : db;
            int at;
            switch (random.bounded(3)) {
            case 0:
                at = random.bounded(0x80);
                break;
            case 1:
                // One of the 6 header bytes of block 1, 2 or 3: the links and the last-record
                // offset.
                at = l.blockStart(1 + random.bounded(3)) + random.bounded(6);
                break;
            default:
                at = random.bounded(target.size());
                break;
            }
            // The position may have been worked out from the table's layout while the target is
            // the memo file, so it can lie past the end.
            if (at < target.size()) target[at] = static_cast<char>(random.bounded(256));
        }
        // One round in eight also cuts the table at a random length, down to nothing.
        if (random.bounded(8) == 0) db.truncate(random.bounded(db.size()));
        WriteAll(dbPath, db);
        WriteAll(mbPath, mb);
        TParadoxTable table;
        // Refusing the table is a good outcome; only tables that open are read through.
        if (!table.Open(dbPath)) continue;
        const auto rows = ReadRecords(table);
        // A file cannot hold more records than its size allows, so a larger count would mean that
        // blocks were read more than once.
        QVERIFY(rows.size() <= db.size() / l.recordSize);
        // Read through without failing: nothing was lost on the way.
        if (!table.Failed()) QCOMPARE(rows.size(), table.RecordCount());
    }
}

void TestParadox::rejectsFilesThatAreNotTables() {
    // Taken as a header, the letters "is" at offset 2 would give a header size of 0x7369 = 29545,
    // in a file of 3600 bytes.
    WriteAll(path("texto.db"), QByteArray("This is not a Paradox table at all.\n").repeated(100));
    TParadoxTable table;
    QVERIFY(!table.Open(path("texto.db")));
    QVERIFY(!table.Open(path("missing.db")));
    // The same object has failed to open twice; it has to be at its end so that a reading loop
    // stops at once.
    QVERIFY(table.Eof());
}

namespace {

// Reminder i of the tables below: its text in the record, in a shared memo block or in a block
// of its own, in turn.
QByteArray RawText(int i) {
    switch (i % 3) {
    case 0:
        return "r" + QByteArray::number(i);
    case 1:
        // 12 characters and ten times the number: 22 bytes for record 1, 42 for record 199, too
        // long for the record in either case.
        return "shared memo " + QByteArray::number(i).repeated(10);
    default:
        // Letter and length both change with i, so a memo fetched for the wrong record shows up:
        // record 2 is 5002 times c, record 5 is 5005 times f.
        return Repeated(char('a' + i % 26), 5000 + i);
    }
}

// Expects a table filled from raw::Table::lembrete with the same formulas, record number for
// record number. A failed check returns from this function and not from the test that called it,
// so the call should come last there.
void CheckLembretes(TParadoxTable& table, int count) {
    // The fields are found by name because other fields stand between them and their positions
    // differ from table to table.
    const int data = table.FieldIndex("data"), hora = table.FieldIndex("hora"),
              lembrete = table.FieldIndex("lembrete"), repeticao = table.FieldIndex("repeticao");
    QVERIFY(data >= 0 && hora >= 0 && lembrete >= 0 && repeticao >= 0);
    int read = 0;
    for (; !table.Eof(); table.Next(), ++read) {
        TValue v;
        QVERIFY(table.Value(data, v));
        QCOMPARE(v.Int, Days(2024, 1, 1) + read);
        QVERIFY(table.Value(hora, v));
        QCOMPARE(v.Int, Ms(8, read % 60));
        QVERIFY(table.Value(lembrete, v));
        QCOMPARE(v.Text, RawText(read));
        QVERIFY(table.Value(repeticao, v));
        QCOMPARE(v.Int, read % 5 + 1);
        for (int i = 0; i < static_cast<int>(table.Fields().size()); ++i)
            QVERIFY(table.Value(i, v)); // the others are skipped, never a failure
    }
    QVERIFY(!table.Failed());
    // Compared after the loop, since the checks inside it would pass just as well for a table that
    // ended early.
    QCOMPARE(read, count);
}

} // namespace

void TestParadox::acceptsEveryFieldTheEngineWrites_data() {
    QTest::addColumn<QList<raw::Field>>("others"); // put around the four the importer reads
    QTest::addColumn<QList<int>>("widths");        // of the others in the record
    using raw::Field;
    using namespace raw;
    // The number after Bcd is the count of decimals and not a width: a BCD field takes 17 bytes in
    // the record whatever it says.
    const Field bcd{"valor", Bcd, 2}, blob{"anexo", Blob, 10}, graphic{"foto", Graphic, 10};
    QTest::newRow("BCD, blob of width 10, graphic")
        << QList<Field>{bcd, blob, graphic} << QList<int>{17, 10, 10};
    QTest::newRow("BCD without decimals") << QList<Field>{{"n", Bcd, 0}} << QList<int>{17};
    // The most decimals accepted; 33 is refused in the test further down.
    QTest::newRow("BCD with 32 decimals") << QList<Field>{{"n", Bcd, 32}} << QList<int>{17};
    QTest::newRow("OLE and formatted memo of width 10")
        << QList<Field>{{"o", Ole, 10}, {"f", FmtMemo, 10}} << QList<int>{10, 10};
    // Widths above 10 leave room for data before the 10-byte descriptor: 15 bytes in the graphic,
    // 230 in the blob.
    QTest::newRow("graphic and blob with a part in the record")
        << QList<Field>{{"g", Graphic, 25}, {"b", Blob, 240}} << QList<int>{25, 240};
    QTest::newRow("bytes, currency, autoincrement, logical, timestamp")
        << QList<Field>{{"y", Bytes, 7},
                        {"c", Currency, 8},
                        {"s", AutoInc, 4},
                        {"l", Logical, 1},
                        {"t", Timestamp, 8}}
        << QList<int>{7, 8, 4, 1, 8};
    // 255 is the largest width that fits the one-byte field size.
    QTest::newRow("alpha of 255 and number")
        << QList<Field>{{"a", Alpha, 255}, {"n", Number, 8}} << QList<int>{255, 8};
}

void TestParadox::acceptsEveryFieldTheEngineWrites() {
    QFETCH(QList<raw::Field>, others);
    QFETCH(QList<int>, widths);
    // The others first, then between the importer's fields in turn, the rest at the end.
    const QList<raw::Field> four = raw::Table::Lembretes();
    QList<raw::Field> fields;
    // Negative entries start at -1, so that entry 0 of others is not mixed up with entry 0 of
    // four. With three others the list is -1, 0, -2, 1, -3, 2, 3.
    QList<int> place; // index in four, or -1 - index in others
    for (int i = 0; i < four.size() || i < others.size(); ++i) {
        // The comma keeps both appends under the one condition, so fields and place stay the same
        // length.
        if (i < others.size()) fields << others[i], place << -1 - i;
        if (i < four.size()) fields << four[i], place << i;
    }
    raw::Table t(fields);
    constexpr int kRecords = 200; // several blocks
    for (int r = 0; r < kRecords; ++r) {
        // One value for each of the four fields, in the order of four, so that place can index
        // them directly.
        const QList<QByteArray> lembrete =
            t.lembrete(Days(2024, 1, 1) + r, Ms(8, r % 60), RawText(r), r % 5 + 1);
        QList<QByteArray> values;
        for (int p : place) {
            if (p >= 0)
                values << lembrete[p];
            else if (others[-1 - p].type == raw::FmtMemo) // decoded as a memo is
                values << t.memo(others[-1 - p].width(), "formatado " + QByteArray::number(r),
                                 raw::MemoIn::SharedBlock);
            else // blobs point nowhere: only their descriptor's place counts
                values << raw::Filled(others[-1 - p], char(0xA5 + r));
        }
        t.add(values);
    }
    QVERIFY(t.write(path("campos.db")));

    TParadoxTable table;
    QVERIFY(table.Open(path("campos.db")));
    QCOMPARE(table.RecordCount(), kRecords);
    int offset = 0;
    for (int i = 0; i < fields.size(); ++i) {
        // The widths of the other fields come from the test row and not from the fixture, so an
        // error in the fixture's own idea of a width is noticed. For BCD, blob and graphic the
        // offsets are 0, 17, 21, 31, 35, 45 and 65, and the record size is 67.
        const int width = place[i] >= 0 ? four[place[i]].width() : widths[-1 - place[i]];
        QCOMPARE(table.Fields()[i].Size, width);
        QCOMPARE(table.Fields()[i].Offset, offset);
        offset += width;
    }
    QCOMPARE(table.RecordSize(), offset);
    CheckLembretes(table, kRecords);
}

void TestParadox::refusesFieldsTheEngineNeverWrites_data() {
    QTest::addColumn<raw::Field>("field");
    using raw::Field;
    using namespace raw;
    // These rows lie just outside what the previous test accepts: 33 decimals against 32, a blob
    // of 9 bytes against the 10 of its descriptor.
    QTest::newRow("BCD with 33 decimals") << Field{"n", Bcd, 33};
    QTest::newRow("blob narrower than its descriptor") << Field{"b", Blob, 9};
    QTest::newRow("memo of width 0") << Field{"m", Memo, 0};
    QTest::newRow("alpha of width 0") << Field{"a", Alpha, 0};
    QTest::newRow("short of 4 bytes") << Field{"s", Short, 4};
    QTest::newRow("unknown type") << Field{"x", Type(0x30), 4};
}

void TestParadox::refusesFieldsTheEngineNeverWrites() {
    QFETCH(raw::Field, field);
    // The bad field comes after four good ones, so a reader that looked no further than the fields
    // it needs would accept the table.
    raw::Table t(raw::Table::Lembretes() << field);
    QList<QByteArray> values = t.lembrete(Days(2024, 1, 1), 0, "x", 1);
    // The filler has the width the field declares, so the record is complete and the field's
    // description is what is left to refuse.
    t.add(values << QByteArray(field.width(), 'z'));
    QVERIFY(t.write(path("ruim.db")));
    TParadoxTable table;
    QVERIFY(!table.Open(path("ruim.db")));
}

void TestParadox::readsEngineMemoLayouts_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("where");
    const int record = int(raw::MemoIn::Record), own = int(raw::MemoIn::OwnBlock),
              shared = int(raw::MemoIn::SharedBlock);
    QTest::newRow("empty") << 20 << QByteArray() << record;
    QTest::newRow("wholly in the record") << 20 << QByteArray("abc") << record;
    QTest::newRow("filling the record's part") << 20 << QByteArray("0123456789") << record;
    QTest::newRow("in a shared 4 KiB block") << 20 << Repeated('s', 300) << shared;
    // With width 10 the descriptor takes up the whole field, so even the first character is in the
    // memo file.
    QTest::newRow("width 10, in a shared block")
        << 10 << QByteArray("sem parte no registro") << shared;
    QTest::newRow("block of its own, one chunk") << 20 << Repeated('o', 4000) << own;
    // 20000 bytes need at least five chunks of 4096.
    QTest::newRow("block of its own over several chunks") << 20 << Repeated('v', 20000) << own;
    // 11 bytes, which the writer in readsMemosOfBothLayouts puts in a shared block. The reader has
    // to go by the descriptor, not by the length of the text.
    QTest::newRow("short text in a block of its own") << 20 << QByteArray("0123456789A") << own;
}

void TestParadox::readsEngineMemoLayouts() {
    QFETCH(int, width);
    QFETCH(QByteArray, text);
    QFETCH(int, where);
    const auto memo = raw::MemoIn(where);
    raw::Table t(raw::Table::Lembretes(width));
    // Adds record i with its text in the kind of place named by w, which leaves the layout to the
    // test and not to the writer.
    auto add = [&](int i, const QByteArray& s, raw::MemoIn w) {
        t.add({raw::DateValue(Days(2024, 1, 1) + i), raw::TimeValue(0), t.memo(width, s, w),
               raw::ShortValue(1)});
    };
    // Neighbours in the same kind of block, before and after.
    add(0, "antes do lembrete", raw::MemoIn::SharedBlock);
    add(1, text, memo);
    add(2, Repeated('d', 5000), raw::MemoIn::OwnBlock);
    add(3, "depois", raw::MemoIn::SharedBlock);
    QVERIFY(t.write(path("memos.db")));

    TParadoxTable table;
    QVERIFY(table.Open(path("memos.db")));
    const auto rows = ReadRecords(table);
    QVERIFY(!table.Failed());
    QCOMPARE(rows.size(), 4);
    // An empty memo is reported as an empty field, not as a text of length 0.
    QCOMPARE(rows[1][2].Kind, text.isEmpty() ? TValue::vkNull : TValue::vkText);
    QCOMPARE(rows[1][2].Text, text);
    QCOMPARE(rows[0][2].Text, QByteArray("antes do lembrete"));
    QCOMPARE(rows[2][2].Text, Repeated('d', 5000));
    QCOMPARE(rows[3][2].Text, QByteArray("depois"));
}

using MemoDamage = std::function<void(QByteArray& mb, int block, int slot)>;
Q_DECLARE_METATYPE(MemoDamage)

void TestParadox::damagedMemoBlockEndsTheRecords_data() {
    // The rows damage the block that holds the memo of record 1. The functions get the block's
    // offset in the memo file and the slot, which the rows for a block of its own leave unused.
    QTest::addColumn<int>("where");
    QTest::addColumn<MemoDamage>("damage");
    const int own = int(raw::MemoIn::OwnBlock), shared = int(raw::MemoIn::SharedBlock);
    // The first byte of a block is its type; 4 marks a free block, which must not be read even
    // when a descriptor still points to it.
    QTest::newRow("own block marked free")
        << own << MemoDamage([](QByteArray& mb, int b, int) { mb[b] = 4; });
    // The word at 1 is the block's size in chunks.
    QTest::newRow("own block of no chunks")
        << own << MemoDamage([](QByteArray& mb, int b, int) { SetLe16(mb, b + 1, 0); });
    // The length at 3 no longer matches the descriptor's: the test's texts have 6000 or 100 bytes.
    QTest::newRow("own block with another length")
        << own << MemoDamage([](QByteArray& mb, int b, int) { SetLe32(mb, b + 3, 9000); });
    QTest::newRow("own block cut off")
        << own << MemoDamage([](QByteArray& mb, int b, int) { mb.truncate(b + 100); });
    QTest::newRow("shared block taken for the header")
        << shared << MemoDamage([](QByteArray& mb, int b, int) { mb[b] = 0; });
    // The second byte of a slot's 5-byte entry is the length of its text in units; with 0 the slot
    // holds nothing.
    QTest::newRow("shared slot of no units")
        << shared << MemoDamage([](QByteArray& mb, int b, int s) { mb[b + 12 + 5 * s + 1] = 0; });
    // Unit 2 still lies within the slot table, so the text would be made up of table entries.
    QTest::newRow("shared slot inside the slot table")
        << shared << MemoDamage([](QByteArray& mb, int b, int s) { mb[b + 12 + 5 * s] = 2; });
}

void TestParadox::damagedMemoBlockEndsTheRecords() {
    QFETCH(int, where);
    QFETCH(MemoDamage, damage);
    raw::Table t(raw::Table::Lembretes());
    // Record 1 alone has its text in the memo file; the others keep "curto" in the record and do
    // not depend on the damaged block.
    for (int i = 0; i < 4; ++i)
        t.add({raw::DateValue(Days(2024, 1, 1) + i), raw::TimeValue(0),
               t.memo(20,
                      i == 1 ? Repeated('m', 6000).left(where == 1 ? 6000 : 100)
                             : QByteArray("curto"),
                      i == 1 ? raw::MemoIn(where) : raw::MemoIn::Record),
               raw::ShortValue(i + 1)});
    // Both files are taken as bytes and damaged before anything is written to disk.
    QByteArray db = t.db(), mb = t.mb();
    // Record 1's memo descriptor: its block and slot.
    const Layout l = LayoutOf(db);
    // Record 1 is the second in block 1, so one whole record is skipped: 6 + 30 + 18 = 54 bytes
    // into the block.
    const int d = l.blockStart(1) + 6 + l.recordSize + 8 + 10;
    const int block = (Le16(db, d) | Le16(db, d + 2) << 16) & ~0xFF;
    damage(mb, block, static_cast<unsigned char>(db[d]));
    WriteAll(path("memo.db"), db);
    WriteAll(path("memo.mb"), mb);

    TParadoxTable table;
    QVERIFY(table.Open(path("memo.db")));
    const auto rows = ReadRecords(table);
    QVERIFY(table.Failed());
    // Records 2 and 3 are sound but come after the damage, and reading ends at the first value
    // that cannot be had.
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0][2].Text, QByteArray("curto"));
}

void TestParadox::shortOrLongChainIsDamage_data() {
    QTest::addColumn<Damage>("damage");
    QTest::addColumn<QList<int>>("expected"); // read before the damage shows
    auto block = [](const QByteArray& db, int n) { return LayoutOf(db).blockStart(n); };
    // The table: 68 records in block 1, 68 in block 2, 14 in block 3, of 2 KiB each.
    QTest::newRow("first block pointer zeroed")
        << Damage([](QByteArray& db, QByteArray&) { SetLe16(db, 0x0E, 0); }) << QList<int>();
    // 0xFFE2 is -30 as a signed word, which stands for a block without records. The chain goes on
    // to block 3, and 68 + 14 = 82 records arrive out of 150.
    QTest::newRow("negative last-record offset")
        << Damage([=](QByteArray& db, QByteArray&) { SetLe16(db, block(db, 2) + 4, 0xFFE2); })
        << Range(0, 68) + Range(136, 150);
    QTest::newRow("next-block link skipping a block") << Damage([=](QByteArray& db, QByteArray&) {
        // Both links are changed, so the chain is consistent in itself and nothing but the record
        // count gives the loss away.
        SetLe16(db, block(db, 1), 3);
        SetLe16(db, block(db, 3) + 2, 1);
    }) << Range(0, 68) + Range(136, 150);
    QTest::newRow("chain ending at the first block")
        << Damage([=](QByteArray& db, QByteArray&) { SetLe16(db, block(db, 1), 0); })
        << Range(0, 68);
    // Every block is now looked for 2048 bytes too far on. Block 1 is found where block 2 lies,
    // with records 68 to 135, and its link to block 3 leads past the end of the file.
    QTest::newRow("header a block longer") << Damage([](QByteArray& db, QByteArray&) {
        SetLe16(db, 2, LayoutOf(db).headerSize + LayoutOf(db).blockSize);
    }) << Range(68, 136);
    // With 4096-byte blocks, block 1 starts where it did, but block 2 is now looked for where
    // block 3 lies, so records 68 to 135 are passed over.
    QTest::newRow("blocks twice as big")
        << Damage([](QByteArray& db, QByteArray&) { db[5] = char(db[5] * 2); })
        << Range(0, 68) + Range(136, 150);
    // Reading stops at the header's count although the chain has more records, and the surplus is
    // reported as damage.
    QTest::newRow("header counting fewer records")
        << Damage([](QByteArray& db, QByteArray&) { SetLe32(db, 6, 100); }) << Range(0, 100);
    // One more than there are: every record is read, and the missing one still makes the table
    // fail.
    QTest::newRow("header counting more records")
        << Damage([](QByteArray& db, QByteArray&) { SetLe32(db, 6, 151); }) << Range(0, 150);
    QTest::newRow("header counting no records")
        << Damage([](QByteArray& db, QByteArray&) { SetLe32(db, 6, 0); }) << QList<int>();
}

// A chain that delivers another number of records than the header counts lost blocks (or
// wandered into others): the records read stay, and the table is reported damaged.
void TestParadox::shortOrLongChainIsDamage() {
    QFETCH(Damage, damage);
    QFETCH(QList<int>, expected);
    QTemporaryDir dir;
    const QString dbPath = dir.filePath("lembretes.db");
    QVERIFY(WriteChainTable(dbPath));
    // These rows leave the memo file alone; mb is there because the function type asks for it.
    QByteArray db = ReadAll(dbPath), mb;
    // Makes sure that offset 6 is the record count, which some of the rows overwrite.
    QCOMPARE(Le16(db, 6), 150);
    damage(db, mb);
    WriteAll(dbPath, db);

    TParadoxTable table;
    QVERIFY(table.Open(dbPath));
    const auto rows = ReadRecords(table);
    QVERIFY(table.Failed());
    QVERIFY(table.Eof());
    QCOMPARE(RepeticaoOf(rows), expected);
    // After a jump in the chain, each memo must still be the one of the record it is read with.
    for (int i = 0; i < rows.size(); ++i)
        QCOMPARE(rows[i][2].Text, ChainText(expected[i]));
}

void TestParadox::codePageOfTablesThatNameNone_data() {
    QTest::addColumn<int>("version");
    QTest::addColumn<int>("inHeader"); // only tables of version 5 and later have the place
    QTest::addColumn<int>("fallback"); // given to Open, as the alias file says
    QTest::addColumn<int>("expected");
    QTest::addColumn<QByteArray>("text"); // what "\x87\xC6o \x82" becomes
    // 0x87 and 0x82 are ç and é in both code pages. 0xC6 is ã in 850 but a box-drawing character
    // in 437, so it tells which of the two was used.
    const QByteArray as850("\xE7\xE3o \xE9"), as437("\xE7?o \xE9");
    QTest::newRow("Paradox 3.0, default 437") << 3 << 0 << 437 << 437 << as437;
    QTest::newRow("Paradox 3.5, alias says 850") << 4 << 0 << 850 << 850 << as850;
    QTest::newRow("Paradox 3.5, alias says 1252")
        << 4 << 0 << 1252 << 1252 << QByteArray("\x87\xC6o \x82");
    // A code page named in the header wins over the fallback.
    QTest::newRow("Paradox 7 naming 850, alias says 437") << 12 << 850 << 437 << 850 << as850;
    // The header has the place but holds 0, so the fallback applies just as it does for the older
    // versions.
    QTest::newRow("Paradox 7 naming none, alias says 850") << 12 << 0 << 850 << 850 << as850;
}

void TestParadox::codePageOfTablesThatNameNone() {
    QFETCH(int, version);
    QFETCH(int, inHeader);
    QFETCH(int, fallback);
    QFETCH(int, expected);
    QFETCH(QByteArray, text);
    raw::Table t(raw::Table::Lembretes(), version, inHeader);
    const QByteArray stored("\x87\xC6o \x82");
    t.add(t.lembrete(Days(2024, 1, 1), 0, stored, 1));
    // 5 bytes stay in the record, while 20 times as many, 100, go to the memo file, so the code
    // page has to reach both ways of reading a memo.
    t.add(t.lembrete(Days(2024, 1, 2), 0, stored.repeated(20), 1));
    QVERIFY(t.write(path("velha.db")));
    TParadoxTable table;
    QVERIFY(table.Open(path("velha.db"), fallback));
    QCOMPARE(table.CodePage(), expected);
    const auto rows = ReadRecords(table);
    QVERIFY(!table.Failed());
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0][2].Text, text);
    QCOMPARE(rows[1][2].Text, text.repeated(20));
}

// The reader needs no windows, so the tests run without a GUI application. The moc file is
// included below because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestParadox)
#include "tst_paradox.moc"
