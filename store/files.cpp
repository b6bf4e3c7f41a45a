// The two reminder files, the index held in memory and the store's operations.
//
// Every change is one recoverable step. The index file is never rewritten in place: the new
// index goes to tq2003.idx.tmp and is renamed over the old one (the commit). Where the data
// file changes in a way the old index can't describe, a journal (tq2003.jnl, itself written
// by rename) says how to finish or undo the step, and OpenStore completes it:
//   in-place text   journal + tmp index: not committed, drop both; journal alone: write the
//                   text again (it is in the journal) and drop the journal.
//   rebuild         journal + tmp index: not committed, put tq2003.bkp back as the data file;
//                   journal alone: committed, delete tq2003.bkp.
//   replace         (restore) journal: move tq2003.dat.new and the tmp index into place.
// A tq2003.bkp without our journal was not left by us and is never touched.
//
// Only the process that holds the store's lock (tq2003.lock beside the index, found from the
// store itself, so every process that opens these files meets it whatever its environment)
// finishes or undoes such a step, creates missing files or changes anything: another one (a
// second copy about to end, or one that could not take the lock at all) only reads the index
// as it is.
//
// A text is written over or cut out only where it is the entry's own: wholly inside the data
// file and sharing no byte with another text. A damaged index can break that; such an entry
// reads as an empty text (or the bytes it shares) and its next text goes to the end of the
// file, so its changes never touch another reminder's text.
#include "store/tq30_data.h"

#include "platform/events.h"
#include "platform/fatal.h"
#include "platform/instance_lock.h"
#include "platform/msgbox.h"
#include "platform/paths.h"
#include "platform/syserror.h"
#include "store/fileops.h"

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QSysInfo>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

TIndexArray LembreteIndex;
int32_t LastId = 0;
bool StoreBusy = false;
bool IndexInUse = false;
QString ProgramPath;
QString IdxPath;
QString DatPath;
TConfig Config;

namespace {
std::function<void()> storeChanged;
// Taken by OpenStore, held until CloseStore.
std::unique_ptr<platform::FileLock> storeLock;

const char* const ErrOpen = "Erro ao abrir arquivos de dados";
const char* const ErrCreate = "Erro ao criar arquivos de dados";
const char* const ErrRead = "Erro ao ler arquivos de dados";
const char* const ErrUpdate = "Erro ao atualizar arquivos de dados";
const char* const ErrAlter = "Erro ao alterar arquivos de dados.";
const char* const ErrDelete = "Erro ao excluir registro.";

QString tmpIdxPath() {
    return IdxPath + QStringLiteral(".tmp");
}
QString newDatPath() {
    return DatPath + QStringLiteral(".new");
}
QString bkpPath() {
    return DatPath.left(DatPath.lastIndexOf(QLatin1Char('.'))) + QStringLiteral(".bkp");
}
QString journalPath() {
    return DatPath.left(DatPath.lastIndexOf(QLatin1Char('.'))) + QStringLiteral(".jnl");
}

// The store stays busy until the program ends: the check must not run against an index that
// no longer matches the files while the message is up.
[[noreturn]] void fail(const char* message, unsigned modality = platform::MB_TASKMODAL) {
    StoreBusy = true;
    platform::MessageBox(nullptr, QString::fromUtf8(message), platform::ApplicationTitle(),
                         platform::MB_OK | platform::MB_ICONERROR | modality);
    platform::EndProgram(1);
}

// A change that failed on its way: the message its operation shows, and the file and reason.
struct StoreFailure {
    const char* message;
    unsigned modality;
    storefs::Failure cause;
};
// Every failure of a change's files comes here; the public operations decide what it ends.
[[noreturn]] void raise(const char* message, unsigned modality = platform::MB_TASKMODAL) {
    throw StoreFailure{message, modality, storefs::LastFailure()};
}
// A failure that is no step's: the file it concerns and the reason.
[[noreturn]] void raiseAt(const QString& path, int error, const char* message,
                          unsigned modality = platform::MB_TASKMODAL) {
    throw StoreFailure{message, modality, storefs::Failure{path, error}};
}

// The user's own changes: a failure shows its message and ends the program, as always.
template <typename Body> void endOnFailure(Body&& body) {
    try {
        body();
    } catch (const StoreFailure& f) {
        fail(f.message, f.modality);
    }
}

// ---- The journal ---------------------------------------------------------------------------
enum JournalKind : char { InPlace = 'W', RebuildKind = 'R', Replace = 'S' };
const QByteArray JournalMagic = "TQ30JNL1";

struct Journal {
    char kind = 0;
    qint64 offset = 0; // InPlace: where the text goes; Rebuild: size of the old data file
    QByteArray text;   // InPlace: the text
};

QByteArray encodeJournal(const Journal& j) {
    QByteArray out = JournalMagic;
    out.append(j.kind);
    char num[8];
    qToLittleEndian<qint64>(j.offset, num);
    out.append(num, 8);
    out.append(j.text);
    return out;
}

bool decodeJournal(const QByteArray& b, Journal& j) {
    if (b.size() < JournalMagic.size() + 9 || !b.startsWith(JournalMagic)) return false;
    j.kind = b[JournalMagic.size()];
    j.offset = qFromLittleEndian<qint64>(b.constData() + JournalMagic.size() + 1);
    j.text = b.mid(JournalMagic.size() + 9);
    return j.kind == InPlace || j.kind == RebuildKind || j.kind == Replace;
}

// Written whole or not at all: to a temporary name, then renamed.
bool writeJournal(const Journal& j) {
    const QString tmp = journalPath() + QStringLiteral(".tmp");
    return storefs::WriteNew(tmp, encodeJournal(j)) && storefs::Rename(tmp, journalPath());
}

bool removeIfExists(const QString& path) {
    return !storefs::Exists(path) || storefs::Remove(path);
}

// Finishes or undoes a step that an earlier run did not complete (see the top of the file).
bool recover() {
    if (!removeIfExists(journalPath() + QStringLiteral(".tmp"))) return false;
    QByteArray raw;
    Journal j;
    const bool haveJournal = storefs::Exists(journalPath());
    if (haveJournal && (!storefs::ReadAll(journalPath(), raw) || !decodeJournal(raw, j))) {
        // Unreadable: it can only be a journal that never came to count. Undo everything of ours.
        j.kind = 0;
    }
    if (!haveJournal || j.kind == 0) {
        return removeIfExists(journalPath()) && removeIfExists(tmpIdxPath()) &&
               removeIfExists(newDatPath());
    }
    const bool committed = !storefs::Exists(tmpIdxPath());
    switch (j.kind) {
    case InPlace:
        if (committed) {
            // A write that can't lie inside the data file is not ours to make: the entry's
            // text then reads as not its own (see loadIndex), and the store stays consistent.
            const qint64 size = storefs::Size(DatPath);
            if (j.offset < 0 || size < 0 || j.offset + j.text.size() > size)
                return storefs::Remove(journalPath());
            if (!storefs::WriteAt(DatPath, j.offset, j.text)) return false;
            return storefs::Remove(journalPath());
        }
        return storefs::Remove(journalPath()) && removeIfExists(tmpIdxPath());
    case RebuildKind: {
        const bool ourBackup = storefs::Size(bkpPath()) == j.offset;
        if (committed) {
            if (ourBackup && !storefs::Remove(bkpPath())) return true; // journal kept: next time
            return storefs::Remove(journalPath());
        }
        if (ourBackup && !storefs::Rename(bkpPath(), DatPath)) return false;
        return storefs::Remove(journalPath()) && removeIfExists(tmpIdxPath());
    }
    case Replace:
        if (storefs::Exists(newDatPath()) && !storefs::Rename(newDatPath(), DatPath)) return false;
        if (!committed && !storefs::Rename(tmpIdxPath(), IdxPath)) return false;
        return storefs::SyncFolder(IdxPath) && storefs::Remove(journalPath());
    }
    return false;
}

// The index file is little-endian. On a little-endian host an entry in memory has the file's
// bytes; on another one every field is turned round on the way in and out.
constexpr bool HostIsLittleEndian = QSysInfo::ByteOrder == QSysInfo::LittleEndian;

void swapEntryBytes(TIndexEntry& e) {
    quint64 d;
    std::memcpy(&d, &e.DateTime, sizeof d);
    d = qbswap(d);
    std::memcpy(&e.DateTime, &d, sizeof d);
    e.Id = qbswap(int32_t(e.Id));
    e.TextOffset = qbswap(int32_t(e.TextOffset));
    e.TextLength = qbswap(uint16_t(e.TextLength));
}

QByteArray indexBytes() {
    const auto& items = LembreteIndex.Items;
    const auto bytes = static_cast<qsizetype>(items.size() * sizeof(TIndexEntry));
    if constexpr (HostIsLittleEndian) // no copy: written straight from the array
        return QByteArray::fromRawData(reinterpret_cast<const char*>(items.data()), bytes);
    QByteArray out(bytes, Qt::Uninitialized);
    auto* entries = reinterpret_cast<TIndexEntry*>(out.data());
    for (size_t k = 0; k < items.size(); ++k) {
        entries[k] = items[k];
        swapEntryBytes(entries[k]);
    }
    return out;
}

// The commit of every change: the new index replaces the old one in one rename. A failure to
// write it is reported with the message of the operation it belongs to.
void writeTmpIndex(const char* message = ErrUpdate, unsigned modality = platform::MB_TASKMODAL) {
    if (!storefs::WriteNew(tmpIdxPath(), indexBytes())) {
        removeIfExists(tmpIdxPath()); // not made at all: no failure of its own to report
        raise(message, modality);
    }
}
void commitIndex() {
    if (!storefs::Rename(tmpIdxPath(), IdxPath)) raise(ErrUpdate);
    storefs::SyncFolder(IdxPath);
}

// Loads the index file. One pass numbers the entries and clears the shown mark; a damaged file
// is mended on the way: a date that is not a number would never come due and would break the
// order, so it becomes day 0 (it pops up at once, where the user can fix it), and an index out
// of order is sorted, keeping the order of equal dates.
bool loadIndex() {
    const qint64 size = storefs::Size(IdxPath);
    if (size < 0) return false;
    const int count =
        static_cast<int>(std::min<qint64>(size / qint64(sizeof(TIndexEntry)), INT_MAX));
    auto& items = LembreteIndex.Items;
    items.clear();
    if (items.capacity() < size_t(count) || count == 0) {
        TIndexArray::Storage().swap(items);
        items.reserve(static_cast<size_t>(count)); // exactly: a million entries take 20 MB
    }
    items.resize(static_cast<size_t>(count)); // read over at once: no need to zero it
    qint64 got = 0;
    if (count > 0 && !storefs::ReadAtInto(IdxPath, 0, reinterpret_cast<char*>(items.data()),
                                          qint64(count) * qint64(sizeof(TIndexEntry)), got))
        return false;
    items.resize(static_cast<size_t>(got / qint64(sizeof(TIndexEntry)))); // shrank meanwhile
    if constexpr (!HostIsLittleEndian)
        for (TIndexEntry& e : items)
            swapEntryBytes(e);
    // A text must lie wholly inside the data file, or a later append would change what it
    // reads. One cut short by a shorter data file keeps the bytes that exist; one that starts
    // outside it has none: it reads as empty, placed at the end.
    const qint64 datSize = std::max<qint64>(0, storefs::Size(DatPath));
    // Branch-free, so the compiler keeps it tight: it runs over every entry at every start.
    bool sorted = true, finite = true, inside = true;
    double previous = -HUGE_VAL;
    int32_t id = 0;
    for (TIndexEntry& e : items) {
        e.Repeat &= 0x7F;
        e.Id = id++;
        const double d = e.DateTime;
        finite &= std::isfinite(d);
        sorted &= !(d < previous);
        previous = d;
        inside &= e.TextOffset >= 0 && qint64(e.TextOffset) + e.TextLength <= datSize;
    }
    if (!inside) {
        const auto end = static_cast<int32_t>(std::min<qint64>(datSize, INT32_MAX));
        for (TIndexEntry& e : items) {
            if (e.TextOffset < 0 || e.TextOffset > datSize) {
                e.TextOffset = end;
                e.TextLength = 0;
            } else if (qint64(e.TextOffset) + e.TextLength > datSize) {
                e.TextLength = static_cast<uint16_t>(datSize - e.TextOffset);
            }
        }
    }
    if (!finite) {
        sorted = true;
        previous = -HUGE_VAL;
        for (TIndexEntry& e : items) {
            if (!std::isfinite(e.DateTime)) e.DateTime = 0;
            sorted &= !(e.DateTime < previous);
            previous = e.DateTime;
        }
    }
    if (!sorted) {
        std::stable_sort(
            items.begin(), items.end(),
            [](const TIndexEntry& a, const TIndexEntry& b) { return a.DateTime < b.DateTime; });
        for (int k = 0; k < LembreteIndex.Count(); ++k)
            LembreteIndex[k].Id = k;
    }
    LastId = LembreteIndex.Count() - 1;
    return true;
}

void removeAt(int i) {
    auto& items = LembreteIndex.Items;
    items.erase(items.begin() + i); // one block move: the same result as swapping it to the end
}

void insertEntry(const TIndexEntry& e) {
    auto& items = LembreteIndex.Items;
    // Small steps: the index of a million reminders stays within 2% of its 20 MB.
    if (items.size() == items.capacity()) items.reserve(items.size() + items.size() / 64 + 16);
    const int p = SearchIndex(e.DateTime);
    items.insert(items.begin() + p, e);
}

TIndexEntry entryOf(const TLembrete& r) {
    return TIndexEntry{r.DateTime, r.Id, r.TextOffset, r.TextLength, r.Repeat, r.Reserved};
}

void cutText(TLembrete& r) {
    if (r.Text.size() > MaxTextLength) r.Text.truncate(MaxTextLength);
}

void changed() {
    StoreBusy = false;
    if (storeChanged) storeChanged();
}

// Whether the text of entry i may be written over or cut out: it lies wholly inside the data
// file and shares no byte with another text (an empty one lies at no other text's inside).
bool ownsText(int i, qint64 datSize) {
    const TIndexEntry& t = LembreteIndex[i];
    const qint64 begin = t.TextOffset, end = begin + t.TextLength;
    if (begin < 0 || end > datSize) return false;
    for (int k = 0; k < LembreteIndex.Count(); ++k) {
        const TIndexEntry& x = LembreteIndex[k];
        if (k == i || x.TextLength == 0) continue;
        const qint64 xBegin = x.TextOffset, xEnd = xBegin + x.TextLength;
        if (t.TextLength == 0 ? xBegin < begin && begin < xEnd : xBegin < end && begin < xEnd)
            return false;
    }
    return true;
}

// A text changed at offset off moves every text that lies after it. An empty text shares its
// offset with the text stored right after it, which moves too.
void shiftTextsAfter(qint64 off, qint64 oldLength, qint64 delta) {
    for (auto& x : LembreteIndex.Items)
        if (x.TextOffset > off || (oldLength == 0 && x.TextOffset == off))
            x.TextOffset = static_cast<int32_t>(x.TextOffset + delta);
}

// The highest offset a text can end at: TextOffset is a signed 32-bit number.
constexpr qint64 MaxDataSize = INT32_MAX;

// Appends a text to the data file of the given size and gives its offset. Refused before
// anything is written where the text would end past what an offset can hold.
int32_t appendText(const QByteArray& text, qint64 size) {
    if (size < 0) raiseAt(DatPath, errno, ErrUpdate);
    if (size + text.size() > MaxDataSize) raiseAt(DatPath, EFBIG, ErrUpdate);
    qint64 off = 0;
    if (!storefs::Append(DatPath, text, off)) raise(ErrUpdate);
    if (off + text.size() > MaxDataSize) raiseAt(DatPath, EFBIG, ErrUpdate);
    return static_cast<int32_t>(off);
}

// Changes need the store's lock: a process without it must not write another's files.
void requireOwner(const char* message) {
    if (!HoldsStoreLock())
        raiseAt(StoreLockFile(QFileInfo(IdxPath).path() + u'/'), EWOULDBLOCK, message);
}

// The data file (of oldSize bytes) made again from its pieces, then the new index committed.
void rebuildAndCommit(qint64 oldSize, const std::vector<storefs::Piece>& pieces,
                      const char* message) {
    const unsigned modal = platform::MB_SYSTEMMODAL;
    if (storefs::Exists(bkpPath())) // a copy that is not ours: hands off
        raiseAt(bkpPath(), EEXIST, message, modal);
    writeTmpIndex(message, modal);
    if (!writeJournal(Journal{RebuildKind, oldSize, {}})) {
        removeIfExists(journalPath());
        removeIfExists(tmpIdxPath());
        raise(message, modal);
    }
    if (!storefs::RenameNoReplace(DatPath, bkpPath())) {
        removeIfExists(journalPath());
        removeIfExists(tmpIdxPath());
        raise(message, modal);
    }
    // From here a failure leaves journal, tmp index and backup copy: the next start puts the
    // old data file back.
    if (!storefs::Compose(bkpPath(), DatPath, pieces)) raise(message, modal);
    commitIndex();
    // The journal goes only with the copy: a copy left without it would block every rebuild.
    if (storefs::Remove(bkpPath())) storefs::Remove(journalPath());
}

// The pieces of a data file whose bytes [off, off + oldLen) become text.
std::vector<storefs::Piece> around(qint64 off, qint64 oldLen, const QByteArray& text) {
    return {storefs::Piece{0, off, {}}, storefs::Piece{-1, 0, text},
            storefs::Piece{off + oldLen, MaxDataSize, {}}};
}
} // namespace

TLembrete LembreteOf(const TIndexEntry& e) {
    TLembrete r;
    r.DateTime = e.DateTime;
    r.Id = e.Id;
    r.TextOffset = e.TextOffset;
    r.TextLength = e.TextLength;
    r.Repeat = e.Repeat;
    r.Reserved = e.Reserved;
    return r;
}

void SetStoreChangedHandler(std::function<void()> handler) {
    storeChanged = std::move(handler);
}

void WaitForStoreBusy() {
    while (StoreBusy)
        platform::ProcessPendingEvents();
}

void WaitForBothFlags() {
    while (StoreBusy || IndexInUse)
        platform::ProcessPendingEvents();
}

void ResizeIndex(TIndexArray& index, int newCount) {
    if (newCount <= 0) {
        TIndexArray::Storage().swap(index.Items);
        return;
    }
    if (static_cast<size_t>(newCount) > index.Items.capacity()) index.Items.reserve(newCount);
    index.Items.resize(static_cast<size_t>(newCount), TIndexEntry{0, 0, 0, 0, 0, 0});
}

void SwapIndexEntries(int a, int b) {
    std::swap(LembreteIndex[a], LembreteIndex[b]);
}

void OpenStore() {
    const platform::DataFolders folders = platform::FindDataFolders();
    ProgramPath = folders.shippedRoot;
    IdxPath = folders.storeDir + QStringLiteral("tq2003.idx");
    DatPath = folders.storeDir + QStringLiteral("tq2003.dat");
    Config = LoadConfig();
    StoreBusy = false;
    IndexInUse = false;

    // A folder another user could change is not ours to trust: nothing in it is read or made.
    if (!folders.problem.isEmpty()) {
        StoreBusy = true;
        platform::MessageBox(nullptr, folders.problem, platform::ApplicationTitle(),
                             platform::MB_OK | platform::MB_ICONERROR | platform::MB_TASKMODAL);
        platform::EndProgram(1);
    }
    // Taken before anything is repaired: a copy that runs may be half-way through a change.
    storeLock.reset();
    storeLock = std::make_unique<platform::FileLock>(StoreLockFile(folders.storeDir));
    const bool owner = HoldsStoreLock();
    // No folder for the lock is no folder for the files either.
    if (storeLock->Failed() && !storefs::Exists(IdxPath) && !QFileInfo(folders.storeDir).isDir())
        fail(ErrCreate);

    if (owner && !recover()) fail(ErrOpen);
    if (storefs::Exists(IdxPath)) {
        if (!loadIndex()) fail(ErrOpen);
    } else {
        if (owner && !storefs::CreateEmpty(IdxPath)) fail(ErrCreate);
        ResizeIndex(LembreteIndex, 0);
        LastId = 0;
    }
    if (owner && !storefs::Exists(DatPath) && !storefs::CreateEmpty(DatPath)) fail(ErrCreate);
    StoreBusy = false;
    IndexInUse = false;
}

QString StoreLockFile(const QString& storeDir) {
    return storeDir + QStringLiteral("tq2003.lock");
}

bool HoldsStoreLock() {
    return storeLock && storeLock->Held();
}

QString StoreLockProblem() {
    if (!storeLock || !storeLock->Failed()) return {};
    return QStringLiteral("Não foi possível obter o acesso exclusivo aos lembretes: o arquivo de "
                          "trava %1 não pôde ser usado (%2). Outro programa pode estar usando os "
                          "lembretes.")
        .arg(storeLock->Path(), storeLock->Reason());
}

void CloseStore() {
    storeLock.reset();
    ResizeIndex(LembreteIndex, 0);
    LastId = 0;
    StoreBusy = false;
    IndexInUse = false;
}

int FindLembrete(const TLembrete& r) {
    for (int i = SearchIndex(r.DateTime); i < LembreteIndex.Count(); ++i)
        if (LembreteIndex[i].Id == r.Id) return i;
    return -1;
}

namespace {
// The text of entry e into text; false when the data file can't be read. An empty text needs
// no read. A text that lies past the end of the data file reads as the bytes that exist.
bool readTextOf(const TIndexEntry& e, QByteArray& text) {
    return e.TextLength <= 0 || e.TextOffset < 0 ||
           storefs::ReadAt(DatPath, e.TextOffset, e.TextLength, text);
}
} // namespace

void ReadLembrete(int position, TLembrete& r) {
    WaitForStoreBusy();
    if (position < 0 || position >= LembreteIndex.Count()) return;
    StoreBusy = true;
    const TIndexEntry e = LembreteIndex[position];
    r = LembreteOf(e);
    if (!readTextOf(e, r.Text)) fail(ErrRead);
    StoreBusy = false;
}

std::vector<TLembrete> ReadLembretes() {
    WaitForStoreBusy();
    StoreBusy = true;
    // One read of the data file instead of an open, a read and a close per reminder.
    QByteArray dat;
    if (!storefs::ReadAll(DatPath, dat)) fail(ErrRead);
    std::vector<TLembrete> out;
    out.reserve(size_t(LembreteIndex.Count()));
    for (const TIndexEntry& e : LembreteIndex.Items) {
        TLembrete r = LembreteOf(e);
        // As ReadLembrete: a text past the end of the data file is the bytes that exist.
        if (e.TextLength > 0 && e.TextOffset >= 0 && e.TextOffset < dat.size())
            r.Text = dat.mid(e.TextOffset, e.TextLength);
        out.push_back(std::move(r));
    }
    StoreBusy = false;
    return out;
}

TStoredTexts ReadTextsAt(std::vector<TDateTime> moments) {
    WaitForStoreBusy();
    StoreBusy = true;
    // (A moment that is no number is no reminder's, and would not sort.)
    moments.erase(
        std::remove_if(moments.begin(), moments.end(), [](TDateTime m) { return std::isnan(m); }),
        moments.end());
    std::sort(moments.begin(), moments.end());
    moments.erase(std::unique(moments.begin(), moments.end()), moments.end());
    // The moments are walked in order: each one's entries are found from the last one's on,
    // a few steps away rather than a search of the whole index each.
    const auto& items = LembreteIndex.Items;
    const auto before = [](const TIndexEntry& e, TDateTime m) { return e.DateTime < m; };
    std::vector<std::pair<size_t, size_t>> ranges; // of the index, one a moment
    ranges.reserve(moments.size());
    size_t p = 0, count = 0;
    for (const TDateTime m : moments) {
        size_t reach = 1;
        while (p + reach < items.size() && items[p + reach - 1].DateTime < m)
            reach *= 2;
        p = size_t(std::lower_bound(items.begin() + qsizetype(p),
                                    items.begin() + qsizetype(std::min(items.size(), p + reach)), m,
                                    before) -
                   items.begin());
        const size_t first = p;
        while (p < items.size() && items[p].DateTime == m)
            ++p;
        if (p > first) ranges.emplace_back(first, p);
        count += p - first;
    }
    TStoredTexts out;
    out.Positions.reserve(count);
    qint64 from = std::numeric_limits<qint64>::max(), to = 0;
    for (const auto& [first, end] : ranges)
        for (size_t q = first; q < end; ++q) {
            out.Positions.push_back(int32_t(q));
            const TIndexEntry& e = items[q];
            if (e.TextLength == 0 || e.TextOffset < 0) continue;
            from = std::min<qint64>(from, e.TextOffset);
            to = std::max<qint64>(to, qint64(e.TextOffset) + e.TextLength);
        }
    if (to > from) {
        if (!storefs::ReadAt(DatPath, from, to - from, out.Bytes)) fail(ErrRead);
        out.Offset = from;
    }
    StoreBusy = false;
    return out;
}

namespace {
void addLembrete(TLembrete r) {
    WaitForBothFlags();
    StoreBusy = true;
    requireOwner(ErrUpdate);
    cutText(r);
    const int32_t off = appendText(r.Text, storefs::Size(DatPath));
    TIndexEntry e = entryOf(r);
    e.Id = ++LastId;
    e.TextOffset = off;
    e.TextLength = static_cast<uint16_t>(r.Text.size());
    e.Reserved = 0;
    insertEntry(e);
    writeTmpIndex();
    commitIndex();
    changed();
}
} // namespace

void AddLembrete(TLembrete r) {
    endOnFailure([&] { addLembrete(std::move(r)); });
}

QString AlterationNotesPath() {
    return IdxPath.left(IdxPath.size() - 3) + QStringLiteral("alt");
}

bool StartAlterationNotes() {
    if (IdxPath.isEmpty()) return false;
    // Already empty: a sync with nothing to do writes nothing.
    return storefs::Size(AlterationNotesPath()) == 0 ||
           storefs::WriteNew(AlterationNotesPath(), {});
}

void StopAlterationNotes() {
    if (!IdxPath.isEmpty()) storefs::Remove(AlterationNotesPath());
}

namespace {
constexpr quint32 NoteMark = 0x54514131;       // "TQA1"
constexpr quint32 DismissalMark = 0x54514431;  // "TQD1"
constexpr quint32 PostponedMark = 0x54514531;  // "TQE1"
constexpr quint32 HereOnlyMark = 0x54514631;   // "TQF1"
constexpr quint32 EverywhereMark = 0x54514731; // "TQG1"
constexpr qint64 MaxNotesSize = 64 << 20;

bool notingAlterations() {
    return !IdxPath.isEmpty() && storefs::Exists(AlterationNotesPath());
}

// What the reminder of entry e was and what it becomes; false when its text can't be read.
bool alterationOf(const TIndexEntry& e, const TLembrete& now, TAlteration& note) {
    note.Before = LembreteOf(e);
    if (!readTextOf(e, note.Before.Text)) return false;
    note.After = now;
    note.After.Text.truncate(MaxTextLength);
    return true;
}

// Appended after the change is in: a note lost to a crash only leaves the sync to guess.
void noteAlterations(const std::vector<TAlteration>& notes) {
    if (notes.empty()) return;
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    for (const TAlteration& n : notes)
        out << (n.SeriesDeletion == TAlteration::Series::HereOnly     ? HereOnlyMark
                : n.SeriesDeletion == TAlteration::Series::Everywhere ? EverywhereMark
                : !n.Dismissal                                        ? NoteMark
                : n.Postponed                                         ? PostponedMark
                                                                      : DismissalMark)
            << n.Before.DateTime << n.Before.Repeat << n.Before.Text << n.After.DateTime
            << n.After.Repeat << n.After.Text;
    qint64 off = 0;
    storefs::Append(AlterationNotesPath(), bytes, off);
}
} // namespace

std::vector<TAlteration> ReadAlterationNotes() {
    std::vector<TAlteration> notes;
    QByteArray bytes;
    const qint64 size = IdxPath.isEmpty() ? -1 : storefs::Size(AlterationNotesPath());
    if (size <= 0 || size > MaxNotesSize || !storefs::ReadAll(AlterationNotesPath(), bytes))
        return notes;
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_6_0);
    while (!in.atEnd()) {
        quint32 mark = 0;
        TAlteration n;
        in >> mark >> n.Before.DateTime >> n.Before.Repeat >> n.Before.Text >> n.After.DateTime >>
            n.After.Repeat >> n.After.Text;
        if (in.status() != QDataStream::Ok ||
            (mark != NoteMark && mark != DismissalMark && mark != PostponedMark &&
             mark != HereOnlyMark && mark != EverywhereMark))
            break;
        n.Dismissal = mark == DismissalMark || mark == PostponedMark;
        n.Postponed = mark == PostponedMark;
        n.SeriesDeletion = mark == HereOnlyMark     ? TAlteration::Series::HereOnly
                           : mark == EverywhereMark ? TAlteration::Series::Everywhere
                                                    : TAlteration::Series::Unsaid;
        notes.push_back(std::move(n));
    }
    return notes;
}

void NoteDismissal(const TLembrete& was, const TLembrete* now, bool postponed) {
    if (!notingAlterations()) return;
    TAlteration n;
    n.Before = was;
    n.Before.Text.truncate(MaxTextLength);
    if (now) {
        n.After = *now;
        n.After.Text.truncate(MaxTextLength);
    }
    n.Dismissal = true;
    n.Postponed = postponed;
    noteAlterations({n});
}

void NoteSeriesDeletion(const TLembrete& was, bool everywhere) {
    if (!notingAlterations()) return;
    TAlteration n;
    n.Before = was;
    n.Before.Text.truncate(MaxTextLength);
    n.SeriesDeletion = everywhere ? TAlteration::Series::Everywhere : TAlteration::Series::HereOnly;
    noteAlterations({n});
}

namespace {
void alterLembrete(TLembrete oldRecord, TLembrete newRecord) {
    WaitForBothFlags();
    StoreBusy = true;
    requireOwner(ErrUpdate);
    cutText(newRecord);
    const int i = FindLembrete(oldRecord);
    if (i < 0) {
        StoreBusy = false;
        addLembrete(newRecord);
        changed();
        return;
    }
    const TIndexEntry old = LembreteIndex[i];
    std::vector<TAlteration> notes(1);
    if (!notingAlterations() || !alterationOf(old, newRecord, notes[0])) notes.clear();
    TIndexEntry e = old;
    e.DateTime = newRecord.DateTime;
    e.Repeat = newRecord.Repeat;
    e.Reserved = newRecord.Reserved;
    e.TextLength = static_cast<uint16_t>(newRecord.Text.size());
    const bool sameSize = e.TextLength == old.TextLength;
    const qint64 size = storefs::Size(DatPath);
    if (size < 0) raiseAt(DatPath, errno, sameSize ? ErrUpdate : ErrAlter);

    if (!ownsText(i, size)) {
        // The old bytes are not this reminder's to change: the new text goes to the end, as a
        // new reminder's does, and every other text stays where it is.
        e.TextOffset = appendText(newRecord.Text, size);
        removeAt(i);
        insertEntry(e);
        writeTmpIndex();
        commitIndex();
    } else if (sameSize) {
        removeAt(i);
        insertEntry(e);
        writeTmpIndex();
        if (!writeJournal(Journal{InPlace, old.TextOffset, newRecord.Text})) {
            removeIfExists(journalPath());
            removeIfExists(tmpIdxPath());
            raise(ErrUpdate);
        }
        commitIndex();
        if (!storefs::WriteAt(DatPath, old.TextOffset, newRecord.Text)) raise(ErrUpdate);
        storefs::Remove(journalPath());
    } else {
        const qint64 delta = qint64(e.TextLength) - qint64(old.TextLength);
        if (size + delta > MaxDataSize) raiseAt(DatPath, EFBIG, ErrAlter, platform::MB_SYSTEMMODAL);
        removeAt(i);
        shiftTextsAfter(old.TextOffset, old.TextLength, delta);
        insertEntry(e);
        rebuildAndCommit(size, around(old.TextOffset, old.TextLength, newRecord.Text), ErrAlter);
    }
    noteAlterations(notes);
    changed();
}

void deleteLembrete(TLembrete r) {
    WaitForBothFlags();
    StoreBusy = true;
    requireOwner(ErrUpdate);
    const int i = FindLembrete(r);
    if (i >= 0) {
        const TIndexEntry old = LembreteIndex[i];
        const qint64 size = storefs::Size(DatPath);
        if (size < 0) raiseAt(DatPath, errno, ErrDelete, platform::MB_SYSTEMMODAL);
        const bool cut = old.TextLength > 0 && ownsText(i, size);
        removeAt(i);
        if (cut) {
            shiftTextsAfter(old.TextOffset, old.TextLength, -qint64(old.TextLength));
            rebuildAndCommit(size, around(old.TextOffset, old.TextLength, {}), ErrDelete);
        } else {
            // Nothing of the data file is this reminder's own: only the index changes.
            writeTmpIndex(ErrDelete, platform::MB_SYSTEMMODAL);
            commitIndex();
        }
    }
    changed();
}
} // namespace

void AlterLembrete(TLembrete oldRecord, TLembrete newRecord) {
    endOnFailure([&] { alterLembrete(std::move(oldRecord), std::move(newRecord)); });
}

void DeleteLembrete(TLembrete r) {
    endOnFailure([&] { deleteLembrete(std::move(r)); });
}

namespace {
// The byte ranges of the data file a batch takes out, in order and apart, with the bytes taken
// out before each one.
struct Cuts {
    std::vector<std::pair<qint64, qint64>> ranges; // [begin, end)
    std::vector<qint64> before;
    qint64 total = 0;

    // Where a text at offset o lies once the ranges are out. An empty text inside a range (it
    // shares its offset with nothing that stays) goes to where the range was.
    int32_t moved(int32_t o) const {
        const auto c = std::lower_bound(ranges.begin(), ranges.end(), qint64(o),
                                        [](const auto& r, qint64 v) { return r.first < v; }) -
                       ranges.begin();
        if (c == 0) return o;
        const auto& last = ranges[size_t(c - 1)];
        if (o < last.second) return static_cast<int32_t>(last.first - before[size_t(c - 1)]);
        return static_cast<int32_t>(o - before[size_t(c - 1)] - (last.second - last.first));
    }
};

// The texts of the reminders a batch deletes or alters, where they lie inside the data file
// and share no byte with a text that stays: those bytes are no one's once the batch is in.
Cuts cutsOf(const std::vector<char>& named, qint64 datSize) {
    Cuts c;
    const auto& items = LembreteIndex.Items;
    std::vector<std::pair<qint64, qint64>> wanted;
    for (size_t k = 0; k < items.size(); ++k) {
        const TIndexEntry& e = items[k];
        const qint64 begin = e.TextOffset, end = begin + e.TextLength;
        if (named[k] && e.TextLength > 0 && begin >= 0 && end <= datSize)
            wanted.emplace_back(begin, end);
    }
    if (wanted.empty()) return c;
    std::sort(wanted.begin(), wanted.end());
    std::vector<std::pair<qint64, qint64>> merged;
    for (const auto& r : wanted) {
        if (!merged.empty() && r.first < merged.back().second)
            merged.back().second = std::max(merged.back().second, r.second);
        else
            merged.push_back(r);
    }
    std::vector<char> shared(merged.size(), 0);
    for (size_t k = 0; k < items.size(); ++k) {
        const TIndexEntry& x = items[k];
        if (named[k] || x.TextLength == 0) continue;
        const qint64 begin = x.TextOffset, end = begin + x.TextLength;
        auto r = std::upper_bound(merged.begin(), merged.end(), begin,
                                  [](qint64 v, const auto& m) { return v < m.second; });
        for (; r != merged.end() && r->first < end; ++r)
            shared[size_t(r - merged.begin())] = 1;
    }
    for (size_t k = 0; k < merged.size(); ++k) {
        if (shared[k]) continue;
        c.ranges.push_back(merged[k]);
        c.before.push_back(c.total);
        c.total += merged[k].second - merged[k].first;
    }
    return c;
}

// The index after a batch: the entries that stay, in their order, with the altered and added
// ones (in the order they were made) each put where insertEntry puts it, in front of its
// moment's entries. On a sorted index that is one merge, made in place from the back; a date
// that is not a number (which breaks the order) takes the entries one at a time, as one-by-one
// changes would.
void mergeIndex(const std::vector<char>& named, const std::vector<TIndexEntry>& made) {
    auto& items = LembreteIndex.Items;
    size_t stay = 0;
    for (size_t k = 0; k < items.size(); ++k)
        if (!named[k]) items[stay++] = items[k];
    items.resize(stay);
    const auto nan = [](const TIndexEntry& e) { return std::isnan(e.DateTime); };
    if (std::any_of(items.begin(), items.end(), nan) ||
        std::any_of(made.begin(), made.end(), nan)) {
        for (const TIndexEntry& e : made)
            insertEntry(e);
        return;
    }
    // Earliest first; of one moment, the one made last first.
    std::vector<int> order(made.size());
    for (size_t k = 0; k < made.size(); ++k)
        order[k] = int(made.size() - 1 - k);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return made[size_t(a)].DateTime < made[size_t(b)].DateTime;
    });
    const size_t total = stay + made.size();
    if (total > items.capacity()) items.reserve(total + total / 64 + 16); // as insertEntry grows
    items.resize(total);
    // From the back: an entry that stays goes after those made for its moment.
    size_t i = stay, j = order.size(), out = total;
    while (j > 0) {
        const TIndexEntry& e = made[size_t(order[j - 1])];
        if (i > 0 && items[i - 1].DateTime >= e.DateTime) {
            items[--out] = items[--i];
        } else {
            items[--out] = e;
            --j;
        }
    }
}
bool applyBatch(const TStoreBatch& batch) {
    WaitForBothFlags();
    StoreBusy = true;
    requireOwner(ErrUpdate);
    if (batch.Deletes.empty() && batch.Alters.empty() && batch.Adds.empty()) {
        StoreBusy = false;
        return true;
    }
    // Every reminder named is there, once: otherwise nothing changes.
    std::vector<char> named(size_t(LembreteIndex.Count()), 0);
    const auto name = [&](const TLembrete& r) {
        const int i = FindLembrete(r);
        if (i < 0 || named[size_t(i)]) return -1;
        named[size_t(i)] = 1;
        return i;
    };
    for (const TLembrete& r : batch.Deletes) {
        if (name(r) < 0) {
            StoreBusy = false;
            return false;
        }
    }
    std::vector<int> altered;
    altered.reserve(batch.Alters.size());
    for (const auto& a : batch.Alters) {
        altered.push_back(name(a.first));
        if (altered.back() < 0) {
            StoreBusy = false;
            return false;
        }
    }
    std::vector<TAlteration> notes;
    if (!batch.Alters.empty() && notingAlterations()) {
        notes.resize(batch.Alters.size());
        for (size_t k = 0; k < batch.Alters.size(); ++k)
            if (!alterationOf(LembreteIndex[altered[k]], batch.Alters[k].second, notes[k])) {
                notes.clear();
                break;
            }
    }

    // The new texts, back to back, in the order the changes are made.
    std::vector<TIndexEntry> made;
    made.reserve(batch.Alters.size() + batch.Adds.size());
    qint64 tailSize = 0;
    for (const auto& a : batch.Alters)
        tailSize += std::min<qint64>(a.second.Text.size(), MaxTextLength);
    for (const TLembrete& r : batch.Adds)
        tailSize += std::min<qint64>(r.Text.size(), MaxTextLength);
    QByteArray tail;
    tail.reserve(qsizetype(std::min<qint64>(tailSize, MaxDataSize)));
    const auto addText = [&](TIndexEntry& e, const QByteArray& text) {
        const qsizetype length = std::min<qsizetype>(text.size(), MaxTextLength);
        if (tail.size() + length > MaxDataSize) raiseAt(DatPath, EFBIG, ErrUpdate);
        e.TextOffset = static_cast<int32_t>(tail.size()); // from the tail's start, for now
        e.TextLength = static_cast<uint16_t>(length);
        tail.append(text.constData(), length);
    };
    for (size_t k = 0; k < batch.Alters.size(); ++k) {
        const TLembrete& now = batch.Alters[k].second;
        TIndexEntry e = LembreteIndex[altered[k]];
        e.DateTime = now.DateTime;
        e.Repeat = now.Repeat;
        e.Reserved = now.Reserved;
        addText(e, now.Text);
        made.push_back(e);
    }
    for (const TLembrete& r : batch.Adds) {
        TIndexEntry e = entryOf(r);
        e.Reserved = 0;
        addText(e, r.Text);
        made.push_back(e);
    }

    const qint64 size = storefs::Size(DatPath);
    if (size < 0) raiseAt(DatPath, errno, ErrUpdate);
    const Cuts cuts = cutsOf(named, size);
    if (size - cuts.total + tail.size() > MaxDataSize) raiseAt(DatPath, EFBIG, ErrUpdate);
    for (size_t k = batch.Alters.size(); k < made.size(); ++k)
        made[k].Id = ++LastId;

    if (cuts.ranges.empty()) {
        // Only new bytes: they go to the end, and the new index makes them count.
        qint64 base = size;
        if (!tail.isEmpty() &&
            (!storefs::Append(DatPath, tail, base) || base + tail.size() > MaxDataSize))
            raiseAt(DatPath,
                    base + tail.size() > MaxDataSize ? EFBIG : storefs::LastFailure().error,
                    ErrUpdate);
        for (TIndexEntry& e : made)
            e.TextOffset = static_cast<int32_t>(e.TextOffset + base);
        mergeIndex(named, made);
        writeTmpIndex();
        commitIndex();
    } else {
        // The data file made again once, without the texts that go and with the new ones at its
        // end, under the rebuild journal (see the top of the file).
        for (auto& e : LembreteIndex.Items)
            e.TextOffset = cuts.moved(e.TextOffset);
        const qint64 base = size - cuts.total;
        for (TIndexEntry& e : made)
            e.TextOffset = static_cast<int32_t>(e.TextOffset + base);
        mergeIndex(named, made);
        std::vector<storefs::Piece> pieces;
        pieces.reserve(cuts.ranges.size() + 2);
        qint64 from = 0;
        for (const auto& r : cuts.ranges) {
            if (r.first > from) pieces.push_back(storefs::Piece{from, r.first - from, {}});
            from = r.second;
        }
        if (from < size) pieces.push_back(storefs::Piece{from, size - from, {}});
        pieces.push_back(storefs::Piece{-1, 0, tail});
        rebuildAndCommit(size, pieces, ErrUpdate);
    }
    noteAlterations(notes);
    changed();
    return true;
}
} // namespace

bool ApplyBatch(const TStoreBatch& batch) {
    bool applied = false;
    endOnFailure([&] { applied = applyBatch(batch); });
    return applied;
}

TBatchResult TryApplyBatch(const TStoreBatch& batch, QString* error) {
    WaitForBothFlags();
    // What the batch may change in memory and on disk, to be put back when its files fail.
    const TIndexArray::Storage items = LembreteIndex.Items;
    const int32_t lastId = LastId;
    const qint64 datSize = storefs::Size(DatPath);
    try {
        return applyBatch(batch) ? TBatchResult::Applied : TBatchResult::NotFound;
    } catch (const StoreFailure& f) {
        // Nothing was committed (every failure comes before the new index counts): the files
        // are put back at once, as the next start would, and this process goes on with them.
        // Files that can't be put back would leave this process reading a data file half-made:
        // that one still ends, and the next start puts them back.
        if (HoldsStoreLock() && !recover()) fail(f.message, f.modality);
        // Texts appended for the batch are no one's: cut off (they would do no harm if it fails).
        if (datSize >= 0 && storefs::Size(DatPath) > datSize) storefs::Truncate(DatPath, datSize);
        LembreteIndex.Items = items;
        LastId = lastId;
        StoreBusy = false;
        if (error) *error = StoreFailureText(f.cause.path, f.cause.error);
        return TBatchResult::Failed;
    }
}

QString StoreFailureText(const QString& path, int error) {
    return QStringLiteral("Não foi possível gravar o arquivo %1 (%2).")
        .arg(QDir::toNativeSeparators(path), platform::SystemReason(error));
}

void AddLembretes(const std::vector<TLembrete>& records) {
    TStoreBatch batch;
    batch.Adds = records;
    ApplyBatch(batch);
}

bool ReplaceStoreFiles(const QByteArray& idxBytes, const QByteArray& datBytes, QString* error) {
    // Before the commit a failure undoes every helper file, so the folder is as it was; the
    // cause is taken first, as the clean-up's own steps note theirs.
    auto failed = [error](const storefs::Failure& cause) {
        removeIfExists(journalPath() + QStringLiteral(".tmp"));
        removeIfExists(journalPath());
        removeIfExists(newDatPath());
        removeIfExists(tmpIdxPath());
        if (error) *error = StoreFailureText(cause.path, cause.error);
        return false;
    };
    // Another process has the store: its files are not ours to replace, nor to clean up.
    if (!HoldsStoreLock()) {
        if (error)
            *error = StoreFailureText(StoreLockFile(QFileInfo(IdxPath).path() + u'/'), EWOULDBLOCK);
        return false;
    }
    // Both new files complete on disk before the journal makes them count.
    if (!storefs::WriteNew(newDatPath(), datBytes) || !storefs::WriteNew(tmpIdxPath(), idxBytes) ||
        !writeJournal(Journal{Replace, 0, {}}))
        return failed(storefs::LastFailure());
    // Committed: whatever happens now, the next start finishes the replacement.
    if (!storefs::Rename(newDatPath(), DatPath) || !storefs::Rename(tmpIdxPath(), IdxPath)) {
        fail(ErrUpdate);
    }
    storefs::SyncFolder(IdxPath);
    storefs::Remove(journalPath());
    return true;
}

void ReloadIndex(int exitCode) {
    if (!loadIndex()) {
        StoreBusy = true; // until the end, as for every failure of the files
        platform::MessageBox(nullptr, QString::fromUtf8(ErrOpen), platform::ApplicationTitle(),
                             platform::MB_OK | platform::MB_ICONERROR | platform::MB_TASKMODAL);
        platform::EndProgram(exitCode);
    }
}
