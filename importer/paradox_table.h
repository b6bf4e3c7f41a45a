#pragma once
// A read-only cursor over a Paradox table (.DB with its memo file .MB), enough for the old
// product's lembretes.db: records in physical order along the block chain, field values
// decoded from Paradox's storage, texts converted from the table's code page to Windows-1252.
//
// Built for damaged files: every read is checked against the file's size, the block chain is
// guarded against cycles and blocks outside the file, and the first damaged part met ends the
// records with Failed() set, never a crash or a read out of bounds. A chain that ends before it
// has delivered the header's record count, or runs past it, is damage too: a table read through
// without Failed() delivered exactly RecordCount() records.
//
// Every field type and width the database engine writes is accepted and skipped; the values of
// BCD, binary, graphic, OLE and bytes fields are not decoded (vkOther).
#include <QByteArray>
#include <QFile>
#include <QString>

#include <array>
#include <cstdint>
#include <vector>

namespace paradox {

enum FieldType : uint8_t {
    ftAlpha = 0x01,
    ftDate = 0x02,
    ftShort = 0x03,
    ftLong = 0x04,
    ftCurrency = 0x05,
    ftNumber = 0x06,
    ftLogical = 0x09,
    ftMemo = 0x0C,
    ftBlob = 0x0D,
    ftFmtMemo = 0x0E,
    ftOle = 0x0F,
    ftGraphic = 0x10,
    ftTime = 0x14,
    ftTimestamp = 0x15,
    ftAutoInc = 0x16,
    ftBcd = 0x17,
    ftBytes = 0x18,
};

struct TField {
    QByteArray Name; // as stored (the table's code page)
    uint8_t Type = 0;
    int Size = 0;     // bytes in the record
    int Decimals = 0; // BCD fields only: their header byte is this, not the size
    int Offset = 0;   // within the record
};

// Paradox's own default language driver, and the code page of tables that name none.
constexpr int DefaultCodePage = 437;

// Whether texts can be converted from this code page (a number such as 850).
bool CodePageKnown(int codePage);

// One decoded value. Integer holds short, long, auto-increment and logical (0/1); Date the days
// with 1 January 0001 = 1; Time the milliseconds since midnight; Float number, currency and
// timestamp (milliseconds, same day count as Date); Text alpha and memo (Windows-1252).
struct TValue {
    enum TKind {
        vkNull,
        vkInteger,
        vkFloat,
        vkDate,
        vkTime,
        vkTimestamp,
        vkLogical,
        vkText,
        vkOther
    };
    TKind Kind = vkNull;
    int64_t Int = 0;
    double Float = 0;
    QByteArray Text;
};

class TParadoxTable {
public:
    TParadoxTable() = default;
    ~TParadoxTable() { Close(); }
    TParadoxTable(const TParadoxTable&) = delete;
    TParadoxTable& operator=(const TParadoxTable&) = delete;

    // Reads the header and moves to the first record. False when the file is missing or is not
    // a readable table; damage found in the records later shows as Failed(). Tables of Paradox
    // 3.x, and later ones whose header leaves it out, name no code page: theirs is
    // defaultCodePage.
    bool Open(const QString& dbPath, int defaultCodePage = DefaultCodePage);
    void Close();
    // Why the table or its memo file was refused ("Não foi possível ler o arquivo ...: não é
    // um arquivo comum."): both are opened without waiting, so a FIFO at their name never stops
    // the import. Empty otherwise (a missing file reads as a damaged table, as always).
    QString OpenProblem() const { return openProblem_; }

    bool Eof() const { return eof_; }
    bool Failed() const { return failed_; }
    void Next();

    const std::vector<TField>& Fields() const { return fields_; }
    int FieldIndex(const QByteArray& name) const; // ASCII case-insensitive; -1 when missing
    // The current record's value of a field. False when it cannot be read (no current record,
    // a memo outside its file); the cursor then counts as failed too.
    bool Value(int field, TValue& out);

    int CodePage() const { return codePage_; }
    int64_t RecordCount() const { return recordCount_; } // as the header says
    int BlockSize() const { return blockSize_; }
    int HeaderSize() const { return headerSize_; }
    int RecordSize() const { return recordSize_; }

private:
    bool openChosen(const QString& path, QFile& file);
    bool readAt(QFile& file, qint64 offset, qint64 length, QByteArray& out) const;
    bool readHeader(int defaultCodePage);
    bool enterBlock(int block);
    void fail();
    bool readMemo(const TField& field, const char* data, TValue& out);
    bool openMemoFile();
    QByteArray toAnsi(QByteArray bytes) const;

    QFile db_;
    QFile mb_;
    bool mbTried_ = false;
    QString openProblem_;
    QString dbPath_;
    qint64 dbSize_ = 0;
    qint64 mbSize_ = 0;

    int recordSize_ = 0;
    int headerSize_ = 0;
    int blockSize_ = 0;
    int firstBlock_ = 0;
    int codePage_ = 0;
    int64_t recordCount_ = 0;
    std::vector<TField> fields_;
    std::array<char, 256> ansi_{}; // table code page byte -> Windows-1252 byte

    QByteArray block_; // the current block, header included
    int blockNumber_ = 0;
    int recordsInBlock_ = 0;
    int recordInBlock_ = 0;
    int nextBlock_ = 0;
    int64_t delivered_ = 0; // records stepped onto so far, the current one included
    std::vector<bool> visited_;
    bool eof_ = true;
    bool failed_ = false;
};

} // namespace paradox
