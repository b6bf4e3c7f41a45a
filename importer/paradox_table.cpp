#include "importer/paradox_table.h"

#include "platform/codepage.h"

#include "platform/safefile.h"
#include <QDir>

#include <QDir>
#include <QFileInfo>

#include <cstring>
#include <iconv.h>

namespace paradox {
namespace {

constexpr int kBlockHeader = 6;     // next block, previous block, offset of the last record
constexpr int kMemoDescriptor = 10; // offset+index, length, modification number
constexpr qint64 kMbChunk = 4096;   // the memo file grows in 4 KiB chunks
constexpr int kSubAllocSlots = 64;  // pointer table of a suballocated memo block
// The table starts 12 bytes into the block with 5 bytes a slot, so it ends at 12 + 64 * 5 = 332;
// no text may begin before that.
constexpr int kSubAllocTableEnd = 12 + kSubAllocSlots * 5;

// The casts to unsigned char keep bytes from 0x80 up from being sign-extended into the high bits.
uint16_t le16(const char* p) {
    return static_cast<uint16_t>(static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[1])
                                                                        << 8);
}
uint32_t le32(const char* p) {
    return static_cast<uint32_t>(le16(p)) | static_cast<uint32_t>(le16(p + 2)) << 16;
}

bool allZero(const char* p, int n) {
    for (int i = 0; i < n; ++i)
        if (p[i]) return false;
    return true;
}

// Paradox stores numbers big-endian with the sign bit inverted, so that the bytes sort as the
// values do.
int64_t signedBigEndian(const char* p, int n) {
    // For two bytes, 80 05 gives 0x8005 - 0x8000 = 5 and 7F FF gives 0x7FFF - 0x8000 = -1.
    uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v = v << 8 | static_cast<unsigned char>(p[i]);
    const uint64_t sign = uint64_t(1) << (8 * n - 1);
    v ^= sign;
    return static_cast<int64_t>(v ^ sign) - static_cast<int64_t>(sign);
}

// Positive doubles have the sign bit set; negative ones are stored with every bit inverted.
double paradoxDouble(const char* p) {
    // The bytes are put in order through an integer, so the result doesn't depend on the machine's
    // own byte order.
    unsigned char b[8];
    std::memcpy(b, p, 8);
    if (b[0] & 0x80)
        b[0] ^= 0x80;
    else
        for (unsigned char& c : b)
            c = static_cast<unsigned char>(~c);
    uint64_t bits = 0;
    for (unsigned char c : b)
        bits = bits << 8 | c;
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

// Returns 0 for types whose width depends on the header's size byte; fieldWidth handles those.
int fixedSize(uint8_t type) {
    switch (type) {
    case ftDate:
    case ftLong:
    case ftTime:
    case ftAutoInc:
        return 4;
    case ftShort:
        return 2;
    case ftCurrency:
    case ftNumber:
    case ftTimestamp:
        return 8;
    case ftLogical:
        return 1;
    default:
        return 0;
    }
}

bool isBlob(uint8_t type) {
    return type == ftMemo || type == ftBlob || type == ftFmtMemo || type == ftOle ||
           type == ftGraphic;
}

constexpr int kBcdSize = 17; // whatever the precision: the header byte holds the decimals
constexpr int kBcdMaxDecimals = 32;

// The bytes a field takes in the record, from its type and the size byte of the header; 0 when
// the engine writes no such field. A blob whose value lives wholly in the memo file is just its
// descriptor wide.
int fieldWidth(uint8_t type, int sizeByte) {
    // A fixed-width type with any other size byte is refused, because the offsets of the fields
    // after it could not be relied on.
    if (const int fixed = fixedSize(type)) return sizeByte == fixed ? fixed : 0;
    if (type == ftBcd) return sizeByte <= kBcdMaxDecimals ? kBcdSize : 0;
    if (type == ftAlpha || type == ftBytes) return sizeByte >= 1 ? sizeByte : 0;
    if (isBlob(type)) return sizeByte >= kMemoDescriptor ? sizeByte : 0;
    return 0;
}

// The byte table from a single-byte code page to Windows-1252 ('?' where 1252 has no such
// character). Unknown code pages are taken as Windows-1252 already.
std::array<char, 256> ansiTable(int codePage) {
    // Starts as the identity, which is also the result for Windows-1252 and for a page iconv
    // doesn't know. Bytes below 0x80 keep it for any code page. In code page 850, byte 0x82 is
    // U+00E9, so its entry becomes 0xE9.
    std::array<char, 256> table;
    for (int i = 0; i < 256; ++i)
        table[i] = static_cast<char>(i);
    if (codePage == 1252) return table;
    const QByteArray name = "CP" + QByteArray::number(codePage);
    iconv_t cd = iconv_open("UTF-32LE", name.constData());
    if (cd == reinterpret_cast<iconv_t>(-1)) return table;
    for (int i = 0x80; i < 256; ++i) {
        char in = static_cast<char>(i);
        char out[8];
        char* inp = &in;
        char* outp = out;
        size_t inLeft = 1, outLeft = sizeof out;
        // Resets the converter, so that a byte that failed leaves no state behind for the next
        // one.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        // Exactly 4 bytes left means one UTF-32 character was written, half of the 8-byte buffer;
        // anything else has no single-byte counterpart.
        if (iconv(cd, &inp, &inLeft, &outp, &outLeft) == static_cast<size_t>(-1) || outLeft != 4) {
            table[i] = '?';
            continue;
        }
        const char32_t cp = le32(out);
        const QByteArray ansi = platform::ToAnsi(QString::fromUcs4(&cp, 1));
        table[i] = ansi.size() == 1 ? ansi[0] : '?';
    }
    iconv_close(cd);
    return table;
}

} // namespace

// Asks iconv for the same name as ansiTable does, so a caller can find out beforehand whether the
// table would fall back to leaving bytes unchanged.
bool CodePageKnown(int codePage) {
    if (codePage == 1252) return true;
    if (codePage < 1 || codePage > 65535) return false;
    const QByteArray name = "CP" + QByteArray::number(codePage);
    iconv_t cd = iconv_open("UTF-32LE", name.constData());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    iconv_close(cd);
    return true;
}

bool TParadoxTable::openChosen(const QString& path, QFile& file) {
    const QString why = platform::OpenChosenFile(path, file);
    if (why.isEmpty()) return true;
    // A file that is missing or unreadable keeps its usual message (a damaged table).
    if (why == platform::NotARegularFile)
        openProblem_ = QStringLiteral("Não foi possível ler o arquivo %1: %2.")
                           .arg(QDir::toNativeSeparators(path), why);
    return false;
}

bool TParadoxTable::readAt(QFile& file, qint64 offset, qint64 length, QByteArray& out) const {
    // Sizes are those noted when each file was opened, so dbSize_ and mbSize_ must be set before
    // the first read of their file.
    const qint64 size = &file == &db_ ? dbSize_ : mbSize_;
    // Comparing length with size - offset, after offset is known to be within the file, can't
    // overflow as offset + length could.
    if (offset < 0 || length < 0 || offset > size || length > size - offset) return false;
    if (!file.seek(offset)) return false;
    out = file.read(length);
    return out.size() == length;
}

bool TParadoxTable::Open(const QString& dbPath, int defaultCodePage) {
    Close();
    dbPath_ = dbPath;
    openProblem_.clear();
    if (!openChosen(dbPath, db_)) return false;
    dbSize_ = db_.size();
    if (!readHeader(defaultCodePage)) {
        Close();
        return false;
    }
    visited_.assign(0x10000, false);
    eof_ = false;
    failed_ = false;
    delivered_ = 0;
    if (firstBlock_ == 0) {
        // No data block: an empty table, unless the header counts records.
        if (recordCount_ == 0)
            eof_ = true;
        else
            fail();
    } else if (enterBlock(firstBlock_)) {
        Next();
    }
    return true;
}

void TParadoxTable::Close() {
    db_.close();
    mb_.close();
    mbTried_ = false;
    fields_.clear();
    block_.clear();
    visited_.clear();
    recordsInBlock_ = recordInBlock_ = nextBlock_ = blockNumber_ = 0;
    recordCount_ = delivered_ = 0;
    // A closed table is at its end, so Next and Value do nothing until Open succeeds.
    eof_ = true;
    failed_ = false;
}

bool TParadoxTable::readHeader(int defaultCodePage) {
    QByteArray head;
    if (!readAt(db_, 0, 0x58, head)) return false;
    const char* h = head.constData();
    recordSize_ = le16(h + 0x00);
    headerSize_ = le16(h + 0x02);
    const int fileType = static_cast<unsigned char>(h[0x04]);
    const int blockKb = static_cast<unsigned char>(h[0x05]);
    recordCount_ = le32(h + 0x06);
    firstBlock_ = le16(h + 0x0E);
    const int fieldCount = le16(h + 0x21);
    const uint32_t encryption1 = le32(h + 0x25);
    const int version = static_cast<unsigned char>(h[0x39]);

    if (fileType != 0 && fileType != 2) return false; // an index, not a table
    if (version < 3 || version > 12) return false;
    if (!(blockKb >= 1 && blockKb <= 4) && blockKb != 8 && blockKb != 16 && blockKb != 32)
        return false;
    blockSize_ = blockKb * 1024;
    if (recordSize_ < 1 || kBlockHeader + recordSize_ > blockSize_) return false;
    if (fieldCount < 1 || fieldCount > 255) return false;
    if (headerSize_ < 0x58 || headerSize_ > dbSize_) return false;
    // The first read covered the fixed part; now that the header's size is known and within the
    // file, it is read whole. The buffer is replaced, so h has to be taken again.
    if (!readAt(db_, 0, headerSize_, head)) return false;
    h = head.constData();

    // Tables of version 4.0 and later carry an extension with the code page.
    const bool extended = version >= 5;
    int pos = extended ? 0x78 : 0x58;
    codePage_ = defaultCodePage;
    if (extended) {
        if (headerSize_ < 0x78) return false;
        if (le32(h + 0x5C) != 0) return false; // encrypted
        if (encryption1 != 0 && encryption1 != 0xFF00FF00u) return false;
        // A code page named in the table wins over the caller's default; zero leaves the default
        // in place.
        if (const int cp = le16(h + 0x6A)) codePage_ = cp;
    } else if (encryption1 != 0) {
        return false;
    }

    // Field types and sizes, then the table name pointer, the field name pointers, the table
    // name and the field names.
    if (pos + fieldCount * 2 > headerSize_) return false;
    fields_.resize(static_cast<size_t>(fieldCount));
    int offset = 0;
    for (TField& f : fields_) {
        f.Type = static_cast<uint8_t>(h[pos]);
        const int sizeByte = static_cast<unsigned char>(h[pos + 1]);
        // A width of 0 marks a field that can't be laid out, and the table is refused below.
        f.Size = fieldWidth(f.Type, sizeByte);
        f.Decimals = f.Type == ftBcd ? sizeByte : 0;
        f.Offset = offset;
        if (f.Size == 0) return false;
        offset += f.Size;
        pos += 2;
    }
    // The widths must fill the record exactly, since Value reads at f.Offset without checking it
    // again. Fields of 20, 4 and 10 bytes need a record size of 34.
    if (offset != recordSize_) return false;
    pos += 4 + fieldCount * 4 + (version >= 12 ? 261 : 79);
    for (TField& f : fields_) {
        if (pos >= headerSize_) return false;
        // The search stops at the header's end, so a name without its closing zero refuses the
        // table instead of running on into the data.
        const void* end = std::memchr(h + pos, 0, static_cast<size_t>(headerSize_ - pos));
        if (!end) return false;
        const int len = static_cast<int>(static_cast<const char*>(end) - (h + pos));
        f.Name = QByteArray(h + pos, len);
        pos += len + 1;
    }
    ansi_ = ansiTable(codePage_);
    return true;
}

void TParadoxTable::fail() {
    failed_ = true;
    eof_ = true;
}

bool TParadoxTable::enterBlock(int block) {
    recordsInBlock_ = recordInBlock_ = 0;
    if (block < 1 || block >= static_cast<int>(visited_.size()) || visited_[block]) {
        fail(); // outside the file's numbering, or a cycle
        return false;
    }
    visited_[block] = true;
    // Blocks are numbered from 1 and follow the header: with a 2048-byte header and 4096-byte
    // blocks, block 3 starts at 2048 + 2 * 4096 = 10240.
    const qint64 start = headerSize_ + qint64(block - 1) * blockSize_;
    QByteArray head;
    if (!readAt(db_, start, kBlockHeader, head)) {
        fail();
        return false;
    }
    nextBlock_ = le16(head.constData());
    // Read as signed, because a negative offset marks a block without records; count then stays 0
    // and Next passes on to the following block.
    const int lastRecord = static_cast<int16_t>(le16(head.constData() + 4));
    int count = 0;
    if (lastRecord >= 0) {
        if (lastRecord % recordSize_ != 0) {
            fail();
            return false;
        }
        // The offset is that of the last record's start, hence the + 1: with 100-byte records, an
        // offset of 200 means 3 records.
        count = lastRecord / recordSize_ + 1;
        if (kBlockHeader + qint64(count) * recordSize_ > blockSize_ ||
            !readAt(db_, start, kBlockHeader + qint64(count) * recordSize_, block_)) {
            fail();
            return false;
        }
    }
    blockNumber_ = block;
    recordsInBlock_ = count;
    recordInBlock_ = -1; // Next() steps onto the first record
    return true;
}

void TParadoxTable::Next() {
    if (eof_) return;
    ++recordInBlock_;
    // A loop rather than a single step, since blocks in the chain may be empty.
    while (recordInBlock_ >= recordsInBlock_) {
        if (nextBlock_ == 0) {
            // The chain's end: short of the header's count, blocks were lost on the way.
            if (delivered_ == recordCount_)
                eof_ = true;
            else
                fail();
            return;
        }
        if (!enterBlock(nextBlock_)) return;
        // enterBlock leaves the position at -1 for the increment above, which has already happened
        // here.
        recordInBlock_ = 0;
    }
    // More records than the header counts: the chain runs through blocks not of this table.
    if (++delivered_ > recordCount_) fail();
}

// The -1 for an unknown name can go straight to Value, which then returns false.
int TParadoxTable::FieldIndex(const QByteArray& name) const {
    for (size_t i = 0; i < fields_.size(); ++i)
        if (fields_[i].Name.compare(name, Qt::CaseInsensitive) == 0) return static_cast<int>(i);
    return -1;
}

QByteArray TParadoxTable::toAnsi(QByteArray bytes) const {
    for (char& c : bytes)
        c = ansi_[static_cast<unsigned char>(c)];
    return bytes;
}

// False means there is no current record, no such field, or a memo that can't be read. True with
// out left at its defaults means the field is empty.
bool TParadoxTable::Value(int field, TValue& out) {
    out = TValue();
    if (eof_ || field < 0 || field >= static_cast<int>(fields_.size())) return false;
    const TField& f = fields_[static_cast<size_t>(field)];
    const char* p = block_.constData() + kBlockHeader + recordInBlock_ * recordSize_ + f.Offset;
    // A stored zero is not mistaken for an empty field: with the sign bit inverted, a short 0 is
    // written as 80 00.
    if (allZero(p, f.Size)) return true; // empty
    switch (f.Type) {
    case ftAlpha: {
        // Shorter texts are padded with zeros, while one that fills the field has no terminator.
        const void* end = std::memchr(p, 0, static_cast<size_t>(f.Size));
        const int len = end ? static_cast<int>(static_cast<const char*>(end) - p) : f.Size;
        out.Kind = TValue::vkText;
        out.Text = toAnsi(QByteArray(p, len));
        return true;
    }
    case ftShort:
    case ftLong:
    case ftAutoInc:
        out.Kind = TValue::vkInteger;
        out.Int = signedBigEndian(p, f.Size);
        return true;
    case ftDate:
        out.Kind = TValue::vkDate;
        out.Int = signedBigEndian(p, 4);
        return true;
    case ftTime:
        out.Kind = TValue::vkTime;
        out.Int = signedBigEndian(p, 4);
        return true;
    case ftNumber:
    case ftCurrency:
        out.Kind = TValue::vkFloat;
        out.Float = paradoxDouble(p);
        return true;
    case ftTimestamp:
        out.Kind = TValue::vkTimestamp;
        out.Float = paradoxDouble(p);
        return true;
    case ftLogical:
        out.Kind = TValue::vkLogical;
        // An all-zero byte was already taken as empty, so 0x80 is false and any other value true.
        out.Int = static_cast<unsigned char>(*p) != 0x80;
        return true;
    case ftMemo:
    case ftFmtMemo:
        if (readMemo(f, p, out)) return true;
        // Also ends the reading, so a lost text can't pass for an empty one.
        fail();
        return false;
    default:
        out.Kind = TValue::vkOther;
        return true;
    }
}

bool TParadoxTable::openMemoFile() {
    if (mb_.isOpen()) return true;
    if (mbTried_) return false;
    mbTried_ = true;
    // Files copied from other systems keep any letter case: LEMBRETES.MB beside lembretes.db.
    const QFileInfo db(dbPath_);
    const QString wanted = db.completeBaseName() + QStringLiteral(".mb");
    const QDir dir = db.absoluteDir();
    QString found;
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
    if (names.contains(wanted))
        found = wanted;
    else
        for (const QString& n : names)
            if (n.compare(wanted, Qt::CaseInsensitive) == 0) {
                found = n;
                break;
            }
    if (found.isEmpty()) return false;
    if (!openChosen(dir.filePath(found), mb_)) return false;
    mbSize_ = mb_.size();
    return true;
}

bool TParadoxTable::readMemo(const TField& f, const char* p, TValue& out) {
    // The field begins with leader bytes of text and ends with the descriptor. A width of 30
    // leaves 20: a text of 15 bytes is read from the record, one of 50 from the memo file. With
    // width 10 any text that isn't empty comes from the memo file.
    const int leader = f.Size - kMemoDescriptor;
    const uint32_t pointer = le32(p + leader);
    const uint32_t length = le32(p + leader + 4);
    out.Kind = TValue::vkText;
    if (length == 0) return true;
    if (length <= static_cast<uint32_t>(leader)) { // short texts live in the record only
        out.Text = toAnsi(QByteArray(p, static_cast<int>(length)));
        return true;
    }
    if (!openMemoFile()) return false;
    // The pointer's low byte is the slot and the rest the block's offset: 0x1005 is slot 5 of the
    // block at 0x1000.
    const qint64 blockStart = pointer & 0xFFFFFF00u;
    const int slot = static_cast<int>(pointer & 0xFF);
    if (blockStart == 0) return false; // the file's own header block
    QByteArray head;
    if (!readAt(mb_, blockStart, 12, head)) return false;
    const char* h = head.constData();
    QByteArray text;
    if (h[0] == 2) { // a block holding one text
        const qint64 chunks = le16(h + 1);
        // The length is held in both files and must agree. The text follows 9 bytes of block
        // header, so 5000 bytes need 5009 and at least 2 chunks.
        if (slot != 0xFF || le32(h + 3) != length || 9 + qint64(length) > chunks * kMbChunk)
            return false;
        if (!readAt(mb_, blockStart + 9, length, text)) return false;
    } else if (h[0] == 3) { // a 4 KiB block shared by up to 64 short texts
        QByteArray entry;
        if (slot >= kSubAllocSlots || !readAt(mb_, blockStart + 12 + 5 * slot, 5, entry))
            return false;
        const qint64 dataStart = qint64(static_cast<unsigned char>(entry[0])) * 16;
        const qint64 units = static_cast<unsigned char>(entry[1]);
        // Offset and size count in units of 16 bytes, and the units must be just enough: 40 bytes
        // take 3, as 40 is above 32 and at most 48. The text must also end within its 4 KiB block.
        if (dataStart < kSubAllocTableEnd || units < 1 || length > units * 16 ||
            length <= (units - 1) * 16 || dataStart + length > kMbChunk)
            return false;
        if (!readAt(mb_, blockStart + dataStart, length, text)) return false;
    } else {
        return false; // header or free block
    }
    out.Text = toAnsi(text);
    return true;
}

} // namespace paradox
