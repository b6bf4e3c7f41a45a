#pragma once
// A run's decisions, apart from its I/O: from the state's entries, what the pull got from the
// server and the store's reminders (with their notes of alterations) to the store batch, the
// pushes and the entries after them. No requests, no files, no clock: all of it comes in.
#include "sync/state.h"

#include <QByteArray>
#include <QSet>

#include <functional>
#include <map>
#include <vector>

namespace davsync {

struct TListed {
    QByteArray ETag; // strong, or empty: unknown
};

struct TFetched {
    QByteArray ETag;
    QByteArray Ics;
};

// What the pull learnt of the server's items, by decoded path.
struct TServerView {
    bool Full = false; // the listing names every item (else only changes)
    std::map<QByteArray, TListed> Listed;
    QSet<QByteArray> Removed; // reported gone
    // Of those, the deletions a listing of changes reported: the server's own log, so it had
    // them (a fetch answered 404, or a whole listing without it, says no such thing).
    QSet<QByteArray> Deleted;
    std::map<QByteArray, TFetched> Fetched;
    // Items the listing named at hrefs outside the calendar (a reverse proxy rewriting some of
    // them): a whole listing that names any says nothing of which of ours are gone.
    int Outside = 0;
};

struct TPush {
    enum Kind { New, Alter, Delete } What;
    QByteArray Href;
    QByteArray Body;
    QByteArray IfMatch;
    TLook Look;
    bool Silent = false;      // an acknowledgement after which nothing is left to remind of
    bool KeepsServer = false; // an acknowledgement: the server's item, not ours, kept as Raw
    // Of a body made from a reduced copy (TItemCopy::reduced): the server's item is fetched
    // right before (as a check, see NeedsCheck) and the body sent is this made from it, which
    // keeps what the copy left out.
    std::function<QByteArray(const QByteArray& server)> Remake = nullptr;
};

struct TPlanOptions {
    QByteArray CollectionPath; // decoded, ends with '/': where new items go
    bool ConfirmDeletions = false;
    bool RestoreDeletions = false;
    qint64 Now = 0;                     // seconds since the epoch
    std::function<QByteArray()> NewUid; // empty: a random UUID
};

struct TPlanCounts {
    int Received = 0;
    int Altered = 0;
    int Deleted = 0; // here, by the batch
    int Conflicts = 0;
    // Missing from a whole listing that named items outside the calendar: kept as they are.
    int Unlisted = 0;
    // Items fetched that could not be read (damaged, no start, no text), by path: kept as they
    // were, and named to the user once.
    std::vector<QByteArray> Unreadable;
};

struct TPlan {
    TStoreBatch Batch;
    std::vector<TPush> Pushes;
    std::vector<TEntry> Next; // the entries after the batch, the pushes marked under way
    std::vector<TConflictRecord> Conflicts;
    TPlanCounts Counts;
    int Synced = 0;        // entries agreed before the run
    int LocalDeletes = 0;  // reminders the batch deletes (gone from the server)
    int ServerDeletes = 0; // DELETEs (gone here)
    // Most of one side would be deleted and ConfirmDeletions is not given: nothing of the plan
    // may be carried out.
    bool Held = false;
};

TPlan PlanRun(const std::vector<TEntry>& entries, const TServerView& server,
              const std::vector<TLembrete>& store, const std::vector<TAlteration>& notes,
              const TPlanOptions& options);

// After a store batch: where each entry's reminder text now lies in the data file (its Offset,
// the order the next run matches by), from the store as written.
void TakeTextOffsets(std::vector<TEntry>& entries, const std::vector<TLembrete>& store);

// A store batch under way takes the entry's reminder to look, or (PendingRemoval) away.
void PendingRemoval(TEntry& e);
void PendingOutcome(TEntry& e, const TLook& look);

// Settles the store batch of a run that ended between its two state writes, by the store as it
// is now: the batch's outcome there for any entry (or, for its own entry, in the notes of
// alterations since, as what a reminder was) means it was written; otherwise the entry goes
// back to what it was (its item fetched and compared again; one new with the batch is
// forgotten, and fetched as new). True when any went back: the token must go with it.
bool SettlePending(std::vector<TEntry>& entries, const std::vector<TLembrete>& store,
                   const std::vector<TAlteration>& notes = {});

// What the pull fetches after its listing: what is listed new, changed or without an ETag and
// came without its data; after a listing of changes also every entry whose ETag is unknown (a
// push refused, an answer without one, a first push of unknown outcome: the token may postdate
// it), which goes into server.Listed. QueryAll: one calendar-query for every item costs less
// than naming them (a share of the collection, more than one multiget's worth) and none was
// made yet (queried).
struct TFetchChoice {
    std::vector<QByteArray> Fetch;
    bool QueryAll = false;
};
TFetchChoice ChooseFetches(const std::vector<TEntry>& entries, TServerView& server, bool queried);
constexpr int MultigetBatch = 100;

// The computer's zone moved from `fromZone` (the IANA id the reminders were derived in) to the
// one now: each synced reminder still as agreed takes the wall time here of its item's moment,
// as one store batch, its entry with it (PendingOutcome), without the server. Another client's
// item is read again from its copy (Raw: a floating or all-day time keeps its wall time, and
// its repetition is judged in the new zone); ours, written with the TZID of the zone it was
// written in (or in UTC), keeps its moment. A reminder altered here since, a push under way or
// a silent entry is left to the run's plan. An unknown fromZone moves nothing.
struct TZoneMove {
    TStoreBatch Batch;        // alters only
    std::vector<TEntry> Next; // every entry, the moved ones pending
};
TZoneMove MoveToZone(const std::vector<TEntry>& entries, const std::vector<TLembrete>& store,
                     const std::vector<TAlteration>& notes, const QByteArray& fromZone, qint64 now);

} // namespace davsync
