#pragma once
// Old product's tables for the tests, written by pxlib through the px_fixture program, and the
// byte surgery that damages them.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace pxfixture {

struct Field {
    QByteArray name;
    char type; // A D T S I N L M F @ +
    int size;
};

// data (date), hora (time), lembrete (memo; 10 bytes of it in the record with the default
// size), repeticao (short integer).
QList<Field> LembretesFields(int memoSize = 20);

// Paradox values, computed with Qt's calendar.
int Days(int year, int month, int day); // 1 January 0001 = 1
int Ms(int hour, int minute, int second = 0);
// The expected date-time value (days since 30 December 1899 plus the fraction of the day).
double DateTimeOf(int year, int month, int day, int hour, int minute);

// Script values: an empty field, or bytes for alpha and memo fields.
inline QString Null() {
    return QStringLiteral("-");
}
QString Hex(const QByteArray& bytes);

class Table {
public:
    explicit Table(const QString& dbPath, QList<Field> fields = LembretesFields(),
                   int codePage = 1252);
    void add(const QStringList& values);
    // One reminder of the old product: text in Windows-1252 bytes, repeticao as given.
    void addLembrete(int days, int ms, const QByteArray& text, int repeticao);
    bool write(); // the .db and the .mb beside it, padded to 4 KiB
    QString dbPath() const { return dbPath_; }
    QString mbPath() const;

private:
    QString dbPath_;
    QList<Field> fields_;
    int codePage_;
    QStringList records_;
};

QByteArray ReadAll(const QString& path);
void WriteAll(const QString& path, const QByteArray& bytes);
int Le16(const QByteArray& b, int offset);
void SetLe16(QByteArray& b, int offset, int value);
void SetLe32(QByteArray& b, int offset, quint32 value);

// Layout of a written table, read from its header.
struct Layout {
    int recordSize, headerSize, blockSize, fileBlocks;
    int blockStart(int block) const { return headerSize + (block - 1) * blockSize; }
};
Layout LayoutOf(const QByteArray& db);
int RecordsInBlock(const QByteArray& db, int block);

// Tables written byte by byte, for what pxlib cannot write: Paradox 3.x headers without a code
// page, BCD fields, blobs with no part in the record, graphic and OLE fields, memo blocks laid
// out by hand. The layout is the engine's: a header rounded up to 2 KiB, numbered data blocks
// chained in order, a memo file of 4 KiB blocks after its header block.
namespace raw {

// The engine's type codes, written out here again rather than taken from the reader, so that a
// wrong code in the reader cannot agree with itself.
enum Type : char {
    Alpha = 0x01,
    Date = 0x02,
    Short = 0x03,
    Long = 0x04,
    Currency = 0x05,
    Number = 0x06,
    Logical = 0x09,
    Memo = 0x0C,
    Blob = 0x0D,
    FmtMemo = 0x0E,
    Ole = 0x0F,
    Graphic = 0x10,
    Time = 0x14,
    Timestamp = 0x15,
    AutoInc = 0x16,
    Bcd = 0x17,
    Bytes = 0x18,
};

struct Field {
    QByteArray name;
    Type type;
    int sizeByte; // as the header holds it: the decimals of a BCD field, else the width
    int width() const { return type == Bcd ? 17 : sizeByte; }
};

// Field values as stored.
QByteArray DateValue(int days);
QByteArray TimeValue(int ms);
QByteArray ShortValue(int v);
QByteArray Filled(const Field& f, char c); // any bytes of the field's width

enum class MemoIn { Record, OwnBlock, SharedBlock };

class Table {
public:
    // version: the header's file version (3 and 4 are Paradox 3.x, 12 is 7.x).
    explicit Table(QList<Field> fields, int version = 12, int codePage = 1252, int blockKb = 2);
    // One record: a value per field, empty for an empty field (all zero bytes).
    void add(const QList<QByteArray>& values);
    // The value of a memo field of this width holding text, its leader the text's start.
    QByteArray memo(int width, const QByteArray& text, MemoIn where);
    QByteArray db() const;
    QByteArray mb() const { return mb_; }
    bool write(const QString& dbPath) const; // and the .mb beside it
    // The four fields of the old product's table, in its order.
    static QList<Field> Lembretes(int memoWidth = 20);
    // A reminder's values for Lembretes(); the text goes where it fits.
    QList<QByteArray> lembrete(int days, int ms, const QByteArray& text, int repeticao,
                               int memoWidth = 20);

private:
    QList<Field> fields_;
    int version_, codePage_, blockKb_;
    QList<QByteArray> records_;
    QByteArray mb_;
    int sharedBlock_ = 0, sharedSlot_ = 64, sharedEnd_ = 0; // the shared block being filled
};

} // namespace raw

} // namespace pxfixture
