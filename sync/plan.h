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
    std::map<QByteArray, TFetched> Fetched;
};

struct TPush {
    enum Kind { New, Alter, Delete } What;
    QByteArray Href;
    QByteArray Body;
    QByteArray IfMatch;
    TLook Look;
    bool Silent = false;      // an acknowledgement after which nothing is left to remind of
    bool KeepsServer = false; // an acknowledgement: the server's item, not ours, kept as Raw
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

// A store batch under way takes the entry's reminder to look, or (PendingRemoval) away.
void PendingRemoval(TEntry& e);
void PendingOutcome(TEntry& e, const TLook& look);

} // namespace davsync
