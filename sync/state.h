#pragma once
// The sync state beside the store: what each synced item and its reminder looked like when
// both sides last agreed, written atomically.
#include "sync/item.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <map>
#include <optional>

#include <vector>

namespace davsync {

struct TEntry {
    QByteArray Href; // path on the server, as it answers it (percent-encoded)
    QByteArray Uid;
    QByteArray ETag;      // empty: unknown (fetched and compared at the next run)
    QByteArray Hash;      // NormalisedHash of the server's item when both sides last agreed
    QByteArray Raw;       // the server's item when it is not ours (its other properties are kept)
    bool HasBase = false; // false: never agreed (a first push under way), or Silent
    // The server's item has nothing to remind of (cancelled, completed, acknowledged): no
    // reminder here stands for it, and none is missing.
    bool Silent = false;
    // Pushed by us and never named by a listing (nor fetched) since: the server acknowledged it
    // and may never have kept it, so its absence there is no deletion (it is pushed again).
    bool Unlisted = false;
    // Of a Silent entry: another client's series whose reminders the user stopped here (deleted
    // here, kept on the server): never brought back, never deleted there.
    bool Muted = false;
    // A conflict's copy of our reminder (Base), kept here until the user chooses (ResolveConflict):
    // never pushed; Href and Uid are where "Manter os dois" would put it.
    bool Held = false;
    TLook Base;          // our reminder when both sides last agreed
    int32_t Offset = -1; // its text's offset in the data file then (order of the texts)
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

// A field added to these records is compared in SameState too (else a change of only that field
// would not be written).
struct TState {
    QString Collection; // the calendar these entries belong to
    QByteArray Token;   // the sync-collection token of the last complete pull
    // The computer's zone (IANA id) the reminders' wall times are in: when it changes, each
    // synced reminder moves to its item's moment there (MoveToZone). Empty: not known yet.
    QByteArray Zone;
    std::vector<TEntry> Entries;
    std::vector<TConflictRecord> Conflicts;
    // Server items that could not be read, by path, with their strong ETag then: not fetched
    // again (nor named to the user again) while it is the same.
    std::map<QByteArray, QByteArray> Unreadable;
};

// Missing file: an empty state, true. A damaged one: false with a message.
bool LoadState(const QString& path, TState& state, QString* error);
// onDisk, when given, is what the file holds now (as LoadState read it, or the last SaveState
// wrote it): a state the same in every field is not written again, for a sync with nothing to
// do would otherwise serialise, rewrite and sync the whole file twice. Updated after a write.
bool SaveState(const QString& path, const TState& state, TState* onDisk = nullptr);
// Every field the file keeps compared exactly (moments bit for bit, not to the minute).
bool SameState(const TState& a, const TState& b);

// The start of the event whose alarm the reminder r is, by the sync state's copy of another
// client's item; nothing when it starts at the reminder's own minute or is not known.
std::optional<QDateTime> EventStartOf(const TLembrete& r);

// Whether the reminder r stands, by the sync state, for a series (RRULE or RDATE) of another
// client's: deleting it here would delete that series from the shared calendar.
bool IsOthersSeries(const TLembrete& r);

} // namespace davsync
