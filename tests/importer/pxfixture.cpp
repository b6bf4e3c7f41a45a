/*
 * Builds Paradox tables for the tests in two ways. One Table turns its records into script lines
 * and, in write(), pipes them to a helper program that makes the .db and .mb; the one in raw puts
 * together the header, data blocks and memo blocks itself. There a memo value must be made before
 * its record is added, because memo() lays the text into the memo buffer and returns bytes that
 * point at it. The little-endian helpers and LayoutOf() serve to read a finished table back and
 * patch it.
 */
#include "tests/importer/pxfixture.h"

#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <cstdio>

namespace pxfixture {

QList<Field> LembretesFields(int memoSize) {
    return {{"data", 'D', 4}, {"hora", 'T', 4}, {"lembrete", 'M', memoSize}, {"repeticao", 'S', 2}};
}

int Days(int year, int month, int day) {
    return static_cast<int>(QDate(1, 1, 1).daysTo(QDate(year, month, day))) + 1;
}
int Ms(int hour, int minute, int second) {
    return ((hour * 60 + minute) * 60 + second) * 1000;
}
// The fraction is added even to a negative day number: 29 December 1899 at 06:00 is -1 + 0.25 =
// -0.75.
double DateTimeOf(int year, int month, int day, int hour, int minute) {
    return static_cast<double>(QDate(1899, 12, 30).daysTo(QDate(year, month, day))) +
           Ms(hour, minute) / 86400000.0;
}

QString Hex(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toHex());
}

Table::Table(const QString& dbPath, QList<Field> fields, int codePage)
    : dbPath_(dbPath), fields_(std::move(fields)), codePage_(codePage) {}

// The dot stays when the suffix is chopped: "lembretes.db" becomes "lembretes." and then
// "lembretes.mb".
QString Table::mbPath() const {
    QString p = dbPath_;
    p.chop(QFileInfo(p).suffix().size());
    return p + QStringLiteral("mb");
}

// Tabs part the fields and a newline ends the record in the script, so text must come in as Hex().
void Table::add(const QStringList& values) {
    records_ << values.join(QLatin1Char('\t'));
}

void Table::addLembrete(int days, int ms, const QByteArray& text, int repeticao) {
    add({QString::number(days), QString::number(ms), text.isEmpty() ? Null() : Hex(text),
         QString::number(repeticao)});
}

bool Table::write() {
    QString script = QStringLiteral("create %1 %2 %3\n").arg(dbPath_, mbPath()).arg(codePage_);
    for (const Field& f : fields_)
        script += QStringLiteral("field %1 %2 %3\n")
                      .arg(QString::fromLatin1(f.name), QString(QLatin1Char(f.type)))
                      .arg(f.size);
    for (const QString& r : records_)
        script += QStringLiteral("record ") + r + QLatin1Char('\n');
    // Files left from an earlier run would let the isFile() check at the end pass.
    QFile::remove(dbPath_);
    QFile::remove(mbPath());
    QProcess p;
    // A leak report would end the helper with a nonzero exit code, which is taken below as a
    // failed write.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0")); // pxlib's leaks
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(PX_FIXTURE_EXE), {});
    if (!p.waitForStarted()) return false;
    p.write(script.toUtf8());
    p.closeWriteChannel();
    if (!p.waitForFinished(60000)) return false;
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "%s", p.readAllStandardError().constData());
        return false;
    }
    return QFileInfo(dbPath_).isFile();
}

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}
void WriteAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(bytes);
}
// The casts matter where char is signed: a byte 0xFF would widen to -1 and set the higher bits
// too. offset + 1 must lie inside b.
int Le16(const QByteArray& b, int offset) {
    return static_cast<unsigned char>(b[offset]) | static_cast<unsigned char>(b[offset + 1]) << 8;
}
void SetLe16(QByteArray& b, int offset, int value) {
    b[offset] = static_cast<char>(value & 0xFF);
    b[offset + 1] = static_cast<char>((value >> 8) & 0xFF);
}
void SetLe32(QByteArray& b, int offset, quint32 value) {
    SetLe16(b, offset, static_cast<int>(value & 0xFFFF));
    SetLe16(b, offset + 2, static_cast<int>(value >> 16));
}

Layout LayoutOf(const QByteArray& db) {
    return {Le16(db, 0), Le16(db, 2), static_cast<unsigned char>(db[5]) * 1024, Le16(db, 0x0C)};
}
// The block head holds the offset of its last record, not a count: 2860 with 130-byte records
// gives 2860 / 130 + 1 = 23. A negative offset, such as 0xFF7E read as -130, means no records.
int RecordsInBlock(const QByteArray& db, int block) {
    const Layout l = LayoutOf(db);
    const int last = static_cast<int16_t>(Le16(db, l.blockStart(block) + 4));
    return last < 0 ? 0 : last / l.recordSize + 1;
}

namespace raw {

namespace {
constexpr int kMbBlock = 4096;
constexpr int kSharedData = 336; // after the 12-byte head and 64 slots of 5 bytes, in 16s

// Inverting the top bit makes signed values sort as plain bytes: in two bytes -1 becomes 7F FF and
// 1 becomes 80 01.
QByteArray BigEndianFlipped(quint32 v, int bytes) {
    QByteArray out(bytes, 0);
    v ^= 1u << (8 * bytes - 1);
    for (int i = bytes - 1; i >= 0; --i, v >>= 8)
        out[i] = static_cast<char>(v & 0xFF);
    return out;
}
QByteArray Le(quint32 v, int bytes) {
    QByteArray out(bytes, 0);
    for (int i = 0; i < bytes; ++i, v >>= 8)
        out[i] = static_cast<char>(v & 0xFF);
    return out;
}
} // namespace

QByteArray DateValue(int days) {
    return BigEndianFlipped(static_cast<quint32>(days), 4);
}
QByteArray TimeValue(int ms) {
    return BigEndianFlipped(static_cast<quint32>(ms), 4);
}
QByteArray ShortValue(int v) {
    return BigEndianFlipped(static_cast<quint32>(v) & 0xFFFF, 2);
}
QByteArray Filled(const Field& f, char c) {
    return QByteArray(f.width(), c);
}

Table::Table(QList<Field> fields, int version, int codePage, int blockKb)
    : fields_(std::move(fields)), version_(version), codePage_(codePage), blockKb_(blockKb) {}

QList<Field> Table::Lembretes(int memoWidth) {
    return {{"data", Date, 4},
            {"hora", Time, 4},
            {"lembrete", Memo, memoWidth},
            {"repeticao", Short, 2}};
}

// With the default width the leader is 10 bytes, so up to 10 bytes stay in the record, 11 to 1999
// go to a shared block and 2000 or more get their own. Call it once per record, as a text placed
// in a block stays in the memo buffer.
QList<QByteArray> Table::lembrete(int days, int ms, const QByteArray& text, int repeticao,
                                  int memoWidth) {
    const int leader = memoWidth - 10;
    const MemoIn where = text.size() <= leader ? MemoIn::Record
                         : text.size() < 2000  ? MemoIn::SharedBlock
                                               : MemoIn::OwnBlock;
    return {DateValue(days), TimeValue(ms), memo(memoWidth, text, where), ShortValue(repeticao)};
}

void Table::add(const QList<QByteArray>& values) {
    if (values.size() != fields_.size()) qFatal("raw::Table: wrong number of values");
    QByteArray record;
    for (int i = 0; i < values.size(); ++i) {
        const int width = fields_[i].width();
        if (!values[i].isEmpty() && values[i].size() != width)
            qFatal("raw::Table: value of %s not %d bytes", fields_[i].name.constData(), width);
        record += values[i].isEmpty() ? QByteArray(width, 0) : values[i];
    }
    records_ << record;
}

QByteArray Table::memo(int width, const QByteArray& text, MemoIn where) {
    if (text.isEmpty()) return QByteArray(width, 0);
    const int leader = width - 10;
    // Data blocks thus start at 4096 or later, and no pointer to one is 0, the value given to text
    // held in the record.
    if (mb_.isEmpty()) { // the header block
        mb_ = QByteArray(kMbBlock, 0);
        mb_.replace(1, 2, Le(1, 2));
    }
    quint32 pointer = 0;
    const int length = static_cast<int>(text.size());
    if (where == MemoIn::OwnBlock) {
        // The block head takes 9 bytes, so 4087 bytes of text fill one 4 KiB chunk and 4088 need
        // two.
        const int chunks = (9 + length + kMbBlock - 1) / kMbBlock;
        // Blocks start at multiples of 4096, which leaves the low byte free: 0xFF for a block of
        // its own, the slot number 0 to 63 for a shared one.
        pointer = static_cast<quint32>(mb_.size()) | 0xFF;
        QByteArray block = '\x02' + Le(chunks, 2) + Le(length, 4) + Le(1, 2) + text;
        block.resize(chunks * kMbBlock, 0);
        mb_ += block;
    } else if (where == MemoIn::SharedBlock) {
        const int units = (length + 15) / 16;
        if (kSharedData + units * 16 > kMbBlock) qFatal("raw::Table: memo too long to share");
        // sharedSlot_ starts at 64, so the first shared text opens a block here.
        if (sharedSlot_ >= 64 || sharedEnd_ + units * 16 > kMbBlock) {
            sharedBlock_ = static_cast<int>(mb_.size());
            mb_ += '\x03' + Le(1, 2) + QByteArray(kMbBlock - 3, 0);
            sharedSlot_ = 0;
            sharedEnd_ = kSharedData;
        }
        const int slot = sharedSlot_++;
        // Start and size are in units of 16 and the remainder gives the true length: 1000 bytes in
        // a fresh block are written as 21, 63 and 8.
        mb_.replace(sharedBlock_ + 12 + 5 * slot, 5,
                    Le(sharedEnd_ / 16, 1) + Le(units, 1) + Le(1, 2) + Le(length % 16, 1));
        mb_.replace(sharedBlock_ + sharedEnd_, length, text);
        pointer = static_cast<quint32>(sharedBlock_) | static_cast<quint32>(slot);
        sharedEnd_ += units * 16;
    } else if (length > leader) {
        qFatal("raw::Table: memo longer than its leader");
    }
    QByteArray value = text.left(leader);
    value.resize(leader, 0);
    return value + Le(pointer, 4) + Le(static_cast<quint32>(length), 4) + Le(1, 2);
}

QByteArray Table::db() const {
    const int nf = static_cast<int>(fields_.size());
    int recordSize = 0;
    for (const Field& f : fields_)
        recordSize += f.width();
    const bool extended = version_ >= 5;
    QByteArray head(extended ? 0x78 : 0x58, 0);
    for (const Field& f : fields_)
        head += QByteArray(1, f.type) + Le(static_cast<quint32>(f.sizeByte), 1);
    head += QByteArray(4 + 4 * nf, 0); // the engine's pointers to the names, unused on disk
    QByteArray tableName("lembretes");
    tableName.resize(version_ >= 12 ? 261 : 79, 0);
    head += tableName;
    for (const Field& f : fields_)
        head += f.name + '\0';
    for (int i = 1; i <= nf; ++i)
        head += Le(static_cast<quint32>(i), 2);
    // Rounds up to 2 KiB: the 446 bytes of the four default fields in version 12 give 2048.
    const int headerSize = static_cast<int>((head.size() + 2047) / 2048 * 2048);
    head.resize(headerSize, 0);

    const int blockSize = blockKb_ * 1024;
    // Six bytes of a block are its head: 2 KiB blocks take (2048 - 6) / 30 = 68 records of 30
    // bytes. recordSize must not be 0.
    const int perBlock = (blockSize - 6) / recordSize;
    const int records = static_cast<int>(records_.size());
    const int blocks = (records + perBlock - 1) / perBlock;
    head.replace(0x00, 2, Le(recordSize, 2));
    head.replace(0x02, 2, Le(headerSize, 2));
    head[0x04] = 2; // a table without a key
    head[0x05] = static_cast<char>(blockKb_);
    head.replace(0x06, 4, Le(records, 4));
    head.replace(0x0A, 2, Le(blocks, 2));
    head.replace(0x0C, 2, Le(blocks, 2));
    head.replace(0x0E, 2, Le(blocks ? 1 : 0, 2));
    head.replace(0x10, 2, Le(blocks, 2));
    head.replace(0x21, 2, Le(nf, 2));
    head[0x39] = static_cast<char>(version_);
    if (extended) {
        head.replace(0x68, 2, Le(nf, 2));
        head.replace(0x6A, 2, Le(codePage_, 2));
    }
    QByteArray db = head;
    for (int b = 0; b < blocks; ++b) {
        const int first = b * perBlock, count = qMin(perBlock, records - first);
        // The head holds the number of the next block (0 in the last), that of the previous one (0
        // in the first) and the offset of the last record.
        QByteArray block = Le(b + 1 < blocks ? b + 2 : 0, 2) + Le(b, 2) +
                           Le(static_cast<quint32>((count - 1) * recordSize), 2);
        for (int r = first; r < first + count; ++r)
            block += records_[r];
        block.resize(blockSize, 0);
        db += block;
    }
    return db;
}

bool Table::write(const QString& dbPath) const {
    WriteAll(dbPath, db());
    QString mbPath = dbPath;
    mbPath.chop(QFileInfo(dbPath).suffix().size());
    mbPath += QStringLiteral("mb");
    // An older .mb would otherwise stay beside a table that has no memos.
    QFile::remove(mbPath);
    if (!mb_.isEmpty()) WriteAll(mbPath, mb_);
    return QFileInfo(dbPath).size() > 0;
}

} // namespace raw

} // namespace pxfixture
