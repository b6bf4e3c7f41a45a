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

} // namespace pxfixture
