#pragma once
// Other clients' items as the sync state keeps them (an entry's Raw): each copy lies in a side
// file beside the state, append-only, and the state's JSON names only where (offset, length,
// hash). The side file is mapped, never read whole: a run touches only the pages of the copies
// it uses, and the JSON that every run parses stays small.
//
// The side file is "<state>.itens.<generation>" (the state's ".estado" left out): a header
// line, then the copies back to back, each followed by a NUL. New copies are appended and synced
// before the JSON that names them is written, so a crash leaves garbage behind them, never a name
// of nothing; a file more than half garbage is written again whole under the next generation, and
// the older ones are removed once the JSON names the new one.
#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

namespace davsync {

struct TCopyFile; // one mapped generation of the side file

// Where a copy lies in its side file, as the state's JSON names it.
struct TCopyPlace {
    qint64 Offset = 0;
    qint64 Length = 0;
    QByteArray Hash;      // CopyHash of the bytes stored
    bool Reduced = false; // stored without what ReducedCopy drops
};

// A server item's copy: its bytes, owned (fetched or sent this run) or a view into a mapped side
// file, which every copy of the value keeps mapped. A value: copying shares it, assigning
// replaces it, nothing changes it in place.
//
// A view's bytes are checked against their hash when first read (reading them all at every load
// would read every page): a copy that fails reads as no bytes at all, its isEmpty() stays false
// (the item is still not ours) and damaged() says so; CopiesIntact tells a run before it acts.
// The QByteArray bytes() gives may be a view: valid while a copy of this value lives.
class TItemCopy {
public:
    TItemCopy() = default;
    TItemCopy(const QByteArray& ics);
    TItemCopy(const char* ics) : TItemCopy(QByteArray(ics)) {}

    const QByteArray& bytes() const;
    operator const QByteArray&() const { return bytes(); }
    bool isEmpty() const;
    qsizetype size() const;
    bool contains(QByteArrayView what) const { return bytes().contains(what); }
    void clear() { d_.reset(); }

    // Without the inline attachments and rich texts the server's item has (see ReducedCopy): a
    // change written from it would drop them there, so it is written from a fresh fetch.
    bool reduced() const;
    // Read and found not to be what was stored.
    bool damaged() const;

    // The same bytes; the same value or the same place of one side file are that without a read.
    bool operator==(const TItemCopy& o) const;
    bool operator!=(const TItemCopy& o) const { return !(*this == o); }

    struct Data;

private:
    friend class TCopiesAccess;
    std::shared_ptr<Data> d_;
};

// Whether no copy of these entries' items has been found damaged so far.
template <class Entries> bool CopiesIntact(const Entries& entries) {
    for (const auto& e : entries)
        if (e.Raw.damaged()) return false;
    return true;
}

// A copy larger than this is kept reduced.
constexpr qsizetype MaxWholeCopy = 1024 * 1024;

// The item without what no decision here reads and a change here never writes: the values of
// inline binary attachments (an ATTACH with ENCODING=BASE64 or VALUE=BINARY) and the rich copies
// of descriptions (X-ALT-DESC), each of those content lines dropped whole with its folded
// continuations. The item as it was when it has none.
QByteArray ReducedCopy(const QByteArray& ics);

// The hash a copy is stored with (hex).
QByteArray CopyHash(QByteArrayView bytes);

// The side file's name for a generation, beside the state file at statePath; the generation
// of a name (or -1 for a name that is not one of them).
QString CopiesName(const QString& statePath, int generation);
int CopiesGeneration(const QString& statePath, const QString& name);

// The side file `name` beside the state file, mapped; null when it can't be opened or mapped
// or is not a side file (its header).
std::shared_ptr<TCopyFile> OpenCopies(const QString& statePath, const QString& name);
// The copy at place in file: a view, checked when first read; false when the place does not lie
// inside the file's copies.
bool CopyAt(const std::shared_ptr<TCopyFile>& file, const TCopyPlace& place, TItemCopy& out);

// What SaveCopies did: the side file the JSON must name (empty: no copies, none) and the place
// of each copy given, in order.
struct TCopiesSaved {
    QString Name;
    std::vector<TCopyPlace> Places;
};
// Each copy placed in a side file before the JSON names it: those in the side file in use keep
// their place, the others are appended (reduced when larger than MaxWholeCopy), flushed and
// synced; or every copy is written into a new generation when the one in use is more than half
// garbage, or gone. Empty copies are not placed (their place is a default one). The copies then
// know their place, so that a later save finds them there. False when the side file could not be
// written (nothing the JSON names is touched).
bool SaveCopies(const QString& statePath, const std::vector<const TItemCopy*>& copies,
                TCopiesSaved& out);
// After the JSON naming keep (empty: none) was written: every other generation beside the
// state file goes.
void DropOtherCopies(const QString& statePath, const QString& keep);

// Whether a side file of `size` bytes (its header left out) holding `live` bytes of copies
// still named is written again whole: more than half of it garbage, and that garbage more than
// a few pages (a small file is cheaper to append to than to copy).
bool Compacts(qint64 size, qint64 live);

} // namespace davsync
