#pragma once
// The sync state beside the store: what each synced item and its reminder looked like when
// both sides last agreed, written atomically.
#include "sync/item.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace davsync {

struct TEntry {
    QByteArray Href; // path on the server, as it answers it (percent-encoded)
    QByteArray Uid;
    QByteArray ETag;      // empty: unknown (fetched and compared at the next run)
    QByteArray Hash;      // NormalisedHash of the server's item when both sides last agreed
    QByteArray Raw;       // the server's item when it is not ours (its other properties are kept)
    bool HasBase = false; // false: never agreed (a first push under way)
    TLook Base;           // our reminder when both sides last agreed
    int32_t Offset = -1;  // its text's offset in the data file then (order of the texts)
    // A push under way: the look sent (PUT), or a DELETE. A crash leaves them for the next run.
    bool Pushing = false;
    bool Deleting = false;
    TLook Pushed;
    // A store batch under way: Base is its outcome, Prev what it replaced (HadPrev false: the
    // entry is new with the batch).
    bool Pending = false;
    bool HadPrev = false;
    TLook Prev;
    int32_t PrevOffset = -1;
};

struct TConflictRecord {
    QByteArray Uid;
    TLook Server;
    TLook Ours;
};

struct TState {
    QString Collection; // the calendar these entries belong to
    QByteArray Token;   // the sync-collection token of the last complete pull
    std::vector<TEntry> Entries;
    std::vector<TConflictRecord> Conflicts;
};

// Missing file: an empty state, true. A damaged one: false with a message. onDisk, when given,
// receives the file's bytes (empty when there is none).
bool LoadState(const QString& path, TState& state, QString* error, QByteArray* onDisk = nullptr);
// onDisk, when given, holds what the file holds now (from LoadState or the last SaveState): a
// state that serialises to exactly those bytes is not written again (a sync with nothing to do
// would otherwise rewrite and sync the whole file twice). Updated after a write.
bool SaveState(const QString& path, const TState& state, QByteArray* onDisk = nullptr);

} // namespace davsync
