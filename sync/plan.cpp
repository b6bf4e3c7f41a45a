// The decisions of one sync run; see plan.h. The run's writes and their order are the
// engine's (engine.cpp).
//
// Each entry, each server item without one and each reminder without one is first put in one
// case (Classify, ClassifyItem: which, from what the pull learnt and the store holds), then that
// case's function makes its actions: the store batch, the pushes, the entry after them.
#include "sync/plan.h"

#include "sync/match.h"
#include "sync/occurrence.h"
#include "sync/tq30_sync.h"

#include <QHash>
#include <QTimeZone>
#include <QUuid>

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

namespace davsync {

namespace {

// A dismissal's acknowledgement: up to `limit` (alarms due since were never shown here), yet
// never before the alarm shown, whatever the clock says now (set back since).
qint64 dismissedUntil(qint64 now, const TLook& shown, qint64 limit) {
    return std::max(std::min(now, limit), SecondsOf(shown.DateTime));
}

bool mass(int deletions, int synced) {
    // A handful of reminders all deleted is an ordinary day; most of many is not.
    return deletions >= 3 && 2 * deletions > synced;
}

// How a reminder came to differ from its agreed look, by the store's notes.
enum class Change { Edit, Dismissed, Postponed };

Change changeOf(const std::vector<TAlteration>& notes, const TLook& base, const TLook* now) {
    for (auto it = notes.rbegin(); it != notes.rend(); ++it) {
        if (!it->Dismissal || LookOf(it->Before) != base) continue;
        const bool gone = it->After.DateTime == 0 && it->After.Text.isEmpty();
        if (now ? !gone && LookOf(it->After) == *now : gone)
            return it->Postponed ? Change::Postponed : Change::Dismissed;
    }
    // Without a note (lost to a crash) a repeating reminder moved on by whole repetitions is
    // taken for its dismissal, the safe reading for a series.
    if (now && now->Text == base.Text && now->Repeat == base.Repeat &&
        MovedOn(base.DateTime, now->DateTime, base.Repeat) &&
        std::none_of(notes.begin(), notes.end(),
                     [&](const TAlteration& a) { return LookOf(a.Before) == base; }))
        return Change::Dismissed;
    return Change::Edit;
}

// What the user chose when deleting the reminder `base`, another client's series; Unsaid
// without a note (an older program, or the note lost to a crash).
TAlteration::Series seriesDeletionOf(const std::vector<TAlteration>& notes, const TLook& base) {
    for (auto it = notes.rbegin(); it != notes.rend(); ++it)
        if (it->SeriesDeletion != TAlteration::Series::Unsaid && LookOf(it->Before) == base)
            return it->SeriesDeletion;
    return TAlteration::Series::Unsaid;
}

TEntryKey keyOf(const TEntry& e) {
    const TLook* pushed = e.Pushed();
    return {e.HasBase(), e.Base, e.Offset, pushed != nullptr, pushed ? *pushed : TLook{}};
}

// The server's item as last seen: kept when not ours, else ours written again.
QByteArray serverText(const TEntry& e) {
    return !e.Raw.isEmpty() ? e.Raw.bytes() : NewItem(e.Uid, e.Base, e.Sequence);
}

// The SEQUENCE of our item written again as look over the server's copy: the server's last,
// one more for a new time or rule (as ChangedItem counts for other clients' items).
int sequenceFor(const TEntry& e, const TLook& look) {
    const bool revision =
        Minutes(look.DateTime) != Minutes(e.Base.DateTime) || look.Repeat != e.Base.Repeat;
    return e.Sequence + (revision ? 1 : 0);
}

bool seriesOf(const TEntry& e, qint64 now) {
    return ReadItem(serverText(e), now).Series;
}

// Another client's series (as agreed) whose reminder here has passed: what it reminds of now,
// the server's item unchanged (an occurrence over, or a state from before occurrences were read
// this way); not Ok when it reminds of the same still, or of nothing. (A single item's reminder
// moves only with its item: not read again.) Not to another alarm due already: the one here is
// due, its window maybe open, and its dismissal acknowledges them all.
TServerItem occurrenceNow(const TEntry& e, qint64 now) {
    if (e.Raw.isEmpty() || SecondsOf(e.Base.DateTime) >= now ||
        !(e.Raw.contains("RRULE") || e.Raw.contains("RDATE")))
        return {};
    TServerItem again = ReadItem(e.Raw, now);
    if (!again.Ok || again.Look == e.Base || again.Silent || SecondsOf(again.Look.DateTime) <= now)
        again.Ok = false;
    return again;
}

// Whether the server still has the entry's item at its href, by what the pull learnt.
bool onServerAt(const TEntry& e, const TServerView& server) {
    // A first push that never landed is on the server only once a listing names it.
    return server.Full || (!e.HasBase() && e.Pushed()) ? server.Listed.count(e.Href) > 0
                                                       : !server.Removed.contains(e.Href);
}

// An item is its UID: one listed at another href than its entry's, whose own href is gone or
// was never listed (a server that files what we put under a name of its own), is that entry's
// item moved there, never a deletion and a new item.
std::vector<TEntry> followMoves(std::vector<TEntry> entries, const TServerView& server,
                                qint64 now) {
    QHash<QByteArray, int> byHref, byUid;
    for (int i = 0; i < int(entries.size()); ++i)
        byHref.insert(entries[size_t(i)].Href, i);
    for (int i = 0; i < int(entries.size()); ++i) {
        const TEntry& e = entries[size_t(i)];
        if (!e.Uid.isEmpty() && !e.Held() &&
            (!onServerAt(e, server) || (e.Unlisted && !server.Listed.count(e.Href))))
            byUid.insert(e.Uid, i);
    }
    for (auto f = server.Fetched.begin(); !byUid.isEmpty() && f != server.Fetched.end(); ++f) {
        if (byHref.contains(f->first) || !server.Listed.count(f->first)) continue;
        const TServerItem item = ReadItem(f->second.Ics, now);
        const int i = item.Ok ? byUid.value(item.Uid, -1) : -1;
        if (i < 0) continue;
        byUid.remove(item.Uid);
        entries[size_t(i)].Href = f->first;
    }
    return entries;
}

// What the pull learnt of one entry's item.
struct TSeen {
    bool OnServer = false;
    // Missing from a whole listing that named items outside the calendar: perhaps one of those.
    bool MaybeOutside = false;
    bool Listed = false;               // named with an ETag, or fetched: no longer unlisted
    const TFetched* Fetched = nullptr; // its data, when the pull has it
    TServerItem Item;                  // read from it (not Ok: not fetched, or unreadable)
    bool Arrived = false;              // the entry's PUT under way is what the server has
    bool ServerChanged = false;        // changed there since agreed, or silent now
    // Ours, acknowledged and never shown since, now missing (not a deletion the server's log
    // of changes reported): it may never have been kept there, so it is sent again.
    bool NeverKept = false;
};

TSeen see(const TEntry& e, const TServerView& server, qint64 now) {
    TSeen s;
    if (e.Held()) return s; // a conflict's copy was never sent: nothing there to see
    s.OnServer = onServerAt(e, server);
    s.MaybeOutside =
        !s.OnServer && server.Full && server.Outside > 0 && !server.Removed.contains(e.Href);
    const auto fetched = s.OnServer ? server.Fetched.find(e.Href) : server.Fetched.end();
    const auto listed = server.Listed.find(e.Href);
    s.Listed = s.OnServer && (fetched != server.Fetched.end() ||
                              (listed != server.Listed.end() && !listed->second.ETag.isEmpty()));
    s.NeverKept = !s.OnServer && e.Unlisted && !server.Deleted.contains(e.Href);
    if (fetched == server.Fetched.end()) return s;
    s.Fetched = &fetched->second;
    s.Item = ReadItem(s.Fetched->Ics, now);
    if (!s.Item.Ok) return s;
    const TLook* pushed = e.Pushed();
    // The push of a run that ended early did arrive.
    s.Arrived = pushed && s.Item.Written == ReadBack(*pushed);
    // (A push that may have arrived counts as agreed only once seen.)
    s.ServerChanged = !s.Arrived && s.Item.Hash != e.Hash &&
                      (!e.HasBase() || s.Item.Look != e.Base || s.Item.Silent);
    return s;
}

// The entry as the pull leaves it, before its case's actions: what the server has of its item
// taken in, no push under way.
TEntry taken(TEntry e, const TSeen& seen) {
    if (seen.Listed) e.Unlisted = false;
    if (seen.Fetched && seen.Item.Ok) {
        const TServerItem& item = seen.Item;
        if (seen.Arrived) e.Agree(*e.Pushed());
        e.Hash = item.Hash;
        e.ETag = seen.Fetched->ETag;
        e.Uid = item.Uid.isEmpty() ? e.Uid : item.Uid;
        e.Raw = item.Ours && item.Look == item.Written ? QByteArray() : seen.Fetched->Ics;
        e.Sequence = item.Sequence;
    }
    e.Push = std::monostate{};
    return e;
}

// Which case an entry is in this run; each has its actions in TRun below.
enum class EntryCase {
    // A conflict's copy held here until the user chooses.
    HeldKept,
    HeldEdited,  // edited: the user's own reminder now (no conflict left to choose), sent new
    HeldDeleted, // deleted: forgotten
    Outside,     // missing from a listing that named items outside the calendar: kept
    Unreadable,  // its item unreadable now: left as it is, on both sides
    // On the server and here.
    SilencedThere,       // nothing left to remind of there: the reminder goes here only
    SilencedThereEdited, // the same, edited here: the edit stays, as a new item of ours
    OccurrenceOver,      // another client's series moved on: its reminder here with it
    Conflict,            // both changed
    ChangedThere,
    DismissedHere, // in the alarm window: a series or another client's item acknowledged there
    PostponedHere, // the same, postponed: moved here only
    ChangedHere,
    Unchanged,
    // Silent on the server, no reminder here.
    SilentSpeaks, // something to remind of again: the reminder comes
    SilentKept,
    // On the server, gone here.
    DismissedGoneHere, // "Excluir" in the alarm window: acknowledged there, never deleted
    SilencedGoneHere,  // nothing to remind of there either
    Restored,          // RestoreDeletions: brought back as last agreed
    MutedHere,         // another client's series: its reminders stop here only
    CameBack,          // changed there (or never agreed): the change wins
    UnseenGoneHere,    // never agreed, its item not fetched: forgotten
    DeleteThere,
    // Gone from the server, here.
    MadeAgain, // changed here (or restored, or perhaps never kept there): the item made again
    DeleteHere,
    GoneBoth, // forgotten
};

// was: the entry before the run; e: as the pull leaves it (taken).
EntryCase classify(const TEntry& was, const TEntry& e, const TSeen& seen, const TLembrete* local,
                   const std::vector<TAlteration>& notes, const TPlanOptions& options) {
    using C = EntryCase;
    if (was.Held())
        return !local ? C::HeldDeleted : LookOf(*local) == was.Base ? C::HeldKept : C::HeldEdited;
    if (seen.MaybeOutside) return C::Outside;
    if (seen.Fetched && !seen.Item.Ok) return C::Unreadable;
    const TServerItem& item = seen.Item;
    const bool serverChanged = seen.ServerChanged;
    const qint64 now = options.Now;
    if (seen.OnServer && local) {
        const TLook l = LookOf(*local);
        const bool localChanged = !e.HasBase() || l != e.Base;
        // (A reminder never agreed has no notes of its own: an edit.)
        const Change change =
            localChanged && e.HasBase() ? changeOf(notes, e.Base, &l) : Change::Edit;
        if (serverChanged && item.Silent)
            return localChanged && change == Change::Edit ? C::SilencedThereEdited
                                                          : C::SilencedThere;
        if (!serverChanged && !localChanged && occurrenceNow(e, now).Ok) return C::OccurrenceOver;
        if (serverChanged && localChanged && l != item.Look && change == Change::Edit)
            return C::Conflict;
        if (serverChanged) return C::ChangedThere;
        if (localChanged && e.HasBase() && change != Change::Edit &&
            (seriesOf(e, now) || !e.Raw.isEmpty()))
            return change == Change::Dismissed ? C::DismissedHere : C::PostponedHere;
        return localChanged ? C::ChangedHere : C::Unchanged;
    }
    if (seen.OnServer && e.Silent())
        return serverChanged && item.Ok && !item.Silent && !e.Muted() ? C::SilentSpeaks
                                                                      : C::SilentKept;
    if (seen.OnServer) {
        if (!serverChanged && e.HasBase() && (seriesOf(e, now) || !e.Raw.isEmpty()) &&
            changeOf(notes, e.Base, nullptr) == Change::Dismissed)
            return C::DismissedGoneHere;
        if (serverChanged && item.Ok && item.Silent) return C::SilencedGoneHere;
        if (options.RestoreDeletions && !serverChanged && was.HasBase()) return C::Restored;
        if (e.HasBase() && !e.Raw.isEmpty() && seriesOf(e, now)) {
            // From the server only when the user said the whole series goes (the list and the
            // command line ask).
            const TAlteration::Series chosen = seriesDeletionOf(notes, e.Base);
            if (chosen == TAlteration::Series::HereOnly ||
                (chosen == TAlteration::Series::Unsaid && !serverChanged))
                return C::MutedHere;
        }
        if (serverChanged || !e.HasBase()) return item.Ok ? C::CameBack : C::UnseenGoneHere;
        return C::DeleteThere;
    }
    if (local)
        return !e.HasBase() || LookOf(*local) != e.Base || options.RestoreDeletions ||
                       seen.NeverKept
                   ? C::MadeAgain
                   : C::DeleteHere;
    return C::GoneBoth;
}

// The reminders here no entry stands for, as the items new on the server find them: by their
// look, and by how our item of them reads back (a text with blanks around it or control
// characters). One found is that item's.
struct TUnmatched {
    using TKey = std::tuple<qint64, int, QByteArray>;
    std::vector<bool> Used; // by index in the store: an entry or an item stands for it
    std::multimap<TKey, int> ByLook, ByReadBack;

    static TKey keyOf(const TLook& l) { return {Minutes(l.DateTime), l.Repeat, l.Text}; }

    TUnmatched(const std::vector<TLembrete>& store, const TMatch& match) : Used(store.size()) {
        for (int i = 0; i < int(store.size()); ++i) {
            Used[size_t(i)] = match.StoreToEntry[size_t(i)] >= 0;
            if (Used[size_t(i)]) continue;
            const TLook l = LookOf(store[size_t(i)]);
            ByLook.insert({keyOf(l), i});
            ByReadBack.insert({keyOf(ReadBack(l)), i});
        }
    }
    int first(const std::multimap<TKey, int>& in, const TLook& l) const {
        for (auto [it, end] = in.equal_range(keyOf(l)); it != end; ++it)
            if (!Used[size_t(it->second)]) return it->second;
        return -1;
    }
    // The reminder the item is, now used; -1 for none.
    int take(const TServerItem& item) {
        int same = first(ByLook, item.Look);
        if (same < 0 && item.Ours) same = first(ByReadBack, item.Written);
        if (same >= 0) Used[size_t(same)] = true;
        return same;
    }
};

// Which case a server item no entry stands for is in.
enum class ItemCase {
    Unreadable, // not a reminder we can read: left alone
    Silent,     // nothing to remind of: no reminder here
    // The same reminder is here already (a first sync of two copies of one store, the sync set
    // up again, or a push whose answer was lost): one item, not two.
    AlreadyHere,
    Received,
};

// sameHere: the reminder here no entry stands for that the item is, or -1.
ItemCase classifyItem(const TServerItem& item, int sameHere) {
    if (!item.Ok) return ItemCase::Unreadable;
    if (item.Silent) return ItemCase::Silent;
    return sameHere >= 0 ? ItemCase::AlreadyHere : ItemCase::Received;
}

// A store batch under way takes the entry's reminder to look, the entry new with it.
void pendingAddition(TEntry& e, const TLook& look) {
    e.Pending = TEntry::TPending{};
    e.Agree(look);
}

// One run's plan as it is made: the cases' actions.
struct TRun {
    const TPlanOptions& Options;
    TPlan Out;

    QByteArray newUid() const {
        return Options.NewUid ? Options.NewUid()
                              : QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    }

    // The acknowledgement of every alarm due up to `until`; false when nothing changes there
    // (already acknowledged so far, or the item can't be read).
    bool acknowledge(TEntry& e, qint64 until, TServerItem& after) {
        const QByteArray before = serverText(e);
        const QByteArray body = Acknowledged(before, until);
        if (body.isEmpty() || body == before) return false;
        after = ReadItem(body, Options.Now);
        TPush p{TPush::Alter, e.Href, body, e.ETag, after.Look};
        p.Silent = after.Silent;
        p.KeepsServer = true;
        if (e.Raw.reduced())
            p.Remake = [until](const QByteArray& server) { return Acknowledged(server, until); };
        Out.Pushes.push_back(p);
        if (after.Silent)
            e.Push = std::monostate{};
        else
            e.Push = TEntry::TPut{after.Look};
        return true;
    }

    // sequence: of an item made again where the server had it (see NewItem).
    TEntry newPush(const TLook& look, const QByteArray& uid, const QByteArray& href = {},
                   int sequence = 0) {
        TEntry e;
        e.Uid = !uid.isEmpty() ? uid : newUid();
        e.Href = !href.isEmpty() ? href : Options.CollectionPath + e.Uid + ".ics";
        e.Unlisted = true;
        e.Push = TEntry::TPut{look};
        Out.Pushes.push_back({TPush::New, e.Href, NewItem(e.Uid, look, sequence), {}, look});
        return e;
    }

    // A conflict's copy: added here only, held until the user chooses.
    TEntry heldCopy(const TLook& look) {
        TEntry e;
        e.Uid = newUid();
        e.Href = Options.CollectionPath + e.Uid + ".ics";
        e.Hold(look);
        e.Pending = TEntry::TPending{};
        return e;
    }

    void alterHere(const TLembrete& local, const TLook& to) {
        TLembrete now = LembreteOf(to);
        now.Id = local.Id;
        Out.Batch.Alters.emplace_back(local, now);
    }
    void addHere(const TLook& look) { Out.Batch.Adds.push_back(LembreteOf(look)); }
    void deleteHere(const TLembrete& local) { Out.Batch.Deletes.push_back(local); }
    void keep(TEntry e, const TLembrete* local = nullptr) {
        if (local) e.Offset = local->TextOffset;
        Out.Next.push_back(std::move(e));
    }

    // was: the entry before the run; e: as the pull leaves it; local: its reminder here, if any.
    void entry(EntryCase c, const TEntry& was, TEntry e, const TSeen& seen,
               const TLembrete* local) {
        using C = EntryCase;
        const TServerItem& item = seen.Item;
        switch (c) {
        case C::HeldKept:
            return keep(was, local);
        case C::HeldEdited:
            return keep(newPush(LookOf(*local), was.Uid, was.Href), local);
        case C::HeldDeleted:
            return;
        case C::Outside:
            ++Out.Counts.Unlisted;
            return keep(was);
        case C::Unreadable:
            return unreadable(was, seen);
        case C::SilencedThere:
            ++Out.LocalDeletes;
            deleteHere(*local);
            PendingRemoval(e);
            e.Silence();
            return keep(std::move(e));
        case C::SilencedThereEdited:
            keep(newPush(LookOf(*local), {}), local);
            e.Silence();
            return keep(std::move(e));
        case C::OccurrenceOver: {
            const TLook next = occurrenceNow(e, Options.Now).Look;
            alterHere(*local, next);
            ++Out.Counts.Altered;
            PendingOutcome(e, next);
            return keep(std::move(e), local);
        }
        case C::Conflict:
            return conflict(e, item, *local);
        case C::ChangedThere:
            if (LookOf(*local) != item.Look) {
                alterHere(*local, item.Look);
                ++Out.Counts.Altered;
            }
            PendingOutcome(e, item.Look);
            return keep(std::move(e), local);
        case C::DismissedHere:
            return dismissedHere(e, *local);
        case C::PostponedHere:
            e.Base = LookOf(*local); // moved here only
            return keep(std::move(e), local);
        case C::ChangedHere:
            return changedHere(e, *local);
        case C::Unchanged:
            return keep(std::move(e), local);
        case C::SilentSpeaks:
            addHere(item.Look);
            ++Out.Counts.Received;
            pendingAddition(e, item.Look);
            return keep(std::move(e));
        case C::SilentKept:
            return keep(std::move(e));
        case C::DismissedGoneHere:
            return dismissedGoneHere(e);
        case C::SilencedGoneHere:
            e.Silence();
            return keep(std::move(e));
        case C::Restored:
            // (The server still has it as last agreed.)
            addHere(was.Base);
            ++Out.Counts.Received;
            pendingAddition(e, was.Base);
            return keep(std::move(e));
        case C::MutedHere:
            e.Mute();
            return keep(std::move(e));
        case C::CameBack:
            addHere(item.Look);
            ++Out.Counts.Received;
            pendingAddition(e, item.Look);
            return keep(std::move(e));
        case C::UnseenGoneHere:
            return;
        case C::DeleteThere:
            ++Out.ServerDeletes;
            Out.Pushes.push_back({TPush::Delete, e.Href, {}, e.ETag, {}});
            e.Push = TEntry::TDelete{};
            return keep(std::move(e));
        case C::MadeAgain:
            return keep(newPush(LookOf(*local), e.Uid, e.Href, e.Sequence ? e.Sequence + 1 : 0),
                        local);
        case C::DeleteHere:
            ++Out.LocalDeletes;
            deleteHere(*local);
            PendingRemoval(e);
            return keep(std::move(e));
        case C::GoneBoth:
            return;
        }
    }

    void unreadable(TEntry e, const TSeen& seen) {
        Out.Counts.Unreadable.push_back(e.Href);
        if (seen.Listed) e.Unlisted = false;
        e.ETag = seen.Fetched->ETag;
        keep(std::move(e));
    }

    // The server's stays the item, ours comes as a new reminder, here only until the user
    // chooses (a copy of a series sent at once would be a second series on every device).
    void conflict(TEntry& e, const TServerItem& item, const TLembrete& local) {
        alterHere(local, item.Look);
        TLook copy = LookOf(local);
        if (!copy.Text.startsWith(ConflictPrefix))
            copy.Text = (ConflictPrefix + copy.Text).left(MaxTextLength);
        addHere(copy);
        Out.Conflicts.push_back({e.Uid, item.Look, copy});
        keep(heldCopy(copy));
        ++Out.Counts.Conflicts;
        PendingOutcome(e, item.Look);
        keep(std::move(e), &local);
    }

    // The server's series or another client's item is acknowledged at most, never moved.
    void dismissedHere(TEntry& e, const TLembrete& local) {
        const TLook l = LookOf(local);
        TServerItem after;
        if (!acknowledge(e, dismissedUntil(Options.Now, e.Base, SecondsOf(l.DateTime) - 60),
                         after)) {
            e.Base = l; // the reminder moved here only
        } else if (after.Silent) {
            // That was its last occurrence.
            deleteHere(local);
            PendingRemoval(e);
            e.Silence();
            return keep(std::move(e));
        } else if (after.Look != l) {
            // The server's next occurrence, where the store's repetition differs.
            alterHere(local, after.Look);
            PendingOutcome(e, after.Look);
        } else {
            // Agreed already: a push lost to a crash leaves the server behind, never reads as
            // an edit of its item.
            e.Base = l;
        }
        keep(std::move(e), &local);
    }

    // Another client's item is only ever changed, never written over; one we can't change is
    // left as it is there.
    void changedHere(TEntry& e, const TLembrete& local) {
        const TLook l = LookOf(local);
        const QByteArray body = e.Raw.isEmpty() ? NewItem(e.Uid, l, sequenceFor(e, l), true)
                                : e.HasBase()   ? ChangedItem(e.Raw, e.Base, l)
                                                : QByteArray();
        if (!body.isEmpty()) {
            TPush p{TPush::Alter, e.Href, body, e.ETag, l};
            if (e.Raw.reduced())
                p.Remake = [base = e.Base, l](const QByteArray& server) {
                    return ChangedItem(server, base, l);
                };
            Out.Pushes.push_back(std::move(p));
            e.Push = TEntry::TPut{l};
        }
        keep(std::move(e), &local);
    }

    // The next pending alarm, if any, comes back as the reminder. Up to the latest alarm due
    // (within its minute), as the store's own reminders move past every occurrence due: after
    // days away one window, not one for each occurrence missed.
    void dismissedGoneHere(TEntry& e) {
        const qint64 until = dismissedUntil(
            Options.Now, e.Base,
            std::max(SecondsOf(e.Base.DateTime) + 59, DueUntil(serverText(e), Options.Now)));
        TServerItem after;
        if (!acknowledge(e, until, after)) after = ReadItem(serverText(e), Options.Now);
        if (after.Ok && !after.Silent) {
            // (Agreed at once: a push lost to a crash leaves the server behind, never reads as
            // an edit of its item.)
            addHere(after.Look);
            pendingAddition(e, after.Look);
        } else {
            e.Silence();
        }
        keep(std::move(e));
    }

    void item(ItemCase c, const QByteArray& path, const TFetched& f, const TServerItem& item,
              const TLembrete* same) {
        if (c == ItemCase::Unreadable) {
            Out.Counts.Unreadable.push_back(path);
            return;
        }
        TEntry e;
        e.Href = path;
        e.Uid = item.Uid;
        e.ETag = f.ETag;
        e.Hash = item.Hash;
        e.Raw = item.Ours && item.Look == item.Written ? QByteArray() : f.Ics;
        e.Sequence = item.Sequence;
        switch (c) {
        case ItemCase::Silent:
            e.Silence();
            break;
        case ItemCase::AlreadyHere:
            e.Agree(LookOf(*same));
            e.Offset = same->TextOffset;
            break;
        case ItemCase::Received:
            addHere(item.Look);
            ++Out.Counts.Received;
            pendingAddition(e, item.Look);
            break;
        case ItemCase::Unreadable:
            break;
        }
        keep(std::move(e));
    }
};

} // namespace

void TakeTextOffsets(std::vector<TEntry>& entries, const std::vector<TLembrete>& store) {
    std::multimap<std::tuple<qint64, int, QByteArray>, int32_t> offsets;
    for (const TLembrete& r : store)
        offsets.insert({{Minutes(r.DateTime), r.Repeat, r.Text}, r.TextOffset});
    for (TEntry& e : entries) {
        // (An entry with neither stands for no reminder here.)
        const TLook* l = e.Pushed() ? e.Pushed() : e.HasBase() ? &e.Base : nullptr;
        if (!l) continue;
        auto it = offsets.find({Minutes(l->DateTime), l->Repeat, l->Text});
        if (it != offsets.end()) {
            e.Offset = it->second;
            offsets.erase(it);
        }
    }
}

void PendingRemoval(TEntry& e) {
    std::optional<TEntry::TPrev> prev;
    if (e.HasBase()) prev = TEntry::TPrev{e.Base, e.Offset};
    e.Pending = TEntry::TPending{prev};
    e.DropBase();
}

void PendingOutcome(TEntry& e, const TLook& look) {
    PendingRemoval(e);
    e.Agree(look);
}

TPlan PlanRun(const std::vector<TEntry>& given, const TServerView& server,
              const std::vector<TLembrete>& store, const std::vector<TAlteration>& notes,
              const TPlanOptions& options) {
    // Which reminder here each entry stands for.
    std::vector<TEntryKey> keys;
    for (const TEntry& e : given)
        keys.push_back(keyOf(e));
    const TMatch match = MatchStore(keys, store, notes);
    const qint64 now = options.Now;
    const std::vector<TEntry> entries = followMoves(given, server, now);

    TRun run{options, {}};
    QHash<QByteArray, int> entryOf;
    for (int i = 0; i < int(entries.size()); ++i) {
        const TEntry& e = entries[size_t(i)];
        entryOf.insert(e.Href, i);
        const int at = match.EntryToStore[size_t(i)];
        const TLembrete* local = at >= 0 ? &store[size_t(at)] : nullptr;
        if (!e.Held() && e.HasBase()) ++run.Out.Synced;
        const TSeen seen = see(e, server, now);
        TEntry after = taken(e, seen);
        const EntryCase c = classify(e, after, seen, local, notes, options);
        run.entry(c, e, std::move(after), seen, local);
    }

    // Items new on the server.
    TUnmatched here(store, match);
    for (const auto& [path, f] : server.Fetched) {
        if (entryOf.contains(path) || !server.Listed.count(path)) continue;
        const TServerItem item = ReadNewItem(f.Ics, now);
        const int same = item.Ok && !item.Silent ? here.take(item) : -1;
        run.item(classifyItem(item, same), path, f, item,
                 same >= 0 ? &store[size_t(same)] : nullptr);
    }

    // Reminders new here.
    for (int i = 0; i < int(store.size()); ++i)
        if (!here.Used[size_t(i)])
            run.keep(run.newPush(LookOf(store[size_t(i)]), {}), &store[size_t(i)]);

    // A side that lost most of its items is reported, not mirrored.
    TPlan& plan = run.Out;
    plan.Held = !options.ConfirmDeletions &&
                (mass(plan.LocalDeletes, plan.Synced) || mass(plan.ServerDeletes, plan.Synced));
    if (!plan.Held) plan.Counts.Deleted += plan.LocalDeletes;
    return std::move(run.Out);
}

bool SettlePending(std::vector<TEntry>& entries, const std::vector<TLembrete>& store,
                   const std::vector<TAlteration>& notes) {
    using TKey = std::tuple<qint64, int, QByteArray>;
    std::multiset<TKey> have, altered;
    for (const TLembrete& r : store)
        have.insert({Minutes(r.DateTime), r.Repeat, r.Text});
    // A reminder the user altered or deleted since was there: the batch was written.
    for (const TAlteration& a : notes)
        altered.insert({Minutes(a.Before.DateTime), a.Before.Repeat, a.Before.Text});
    auto takeFrom = [](std::multiset<TKey>& in, const TLook& l) {
        auto it = in.find({Minutes(l.DateTime), int(l.Repeat), l.Text});
        if (it == in.end()) return false;
        in.erase(it);
        return true;
    };
    auto take = [&](const TLook& l) { return takeFrom(have, l); };
    auto outcome = [&](const TLook& l) { return take(l) || takeFrom(altered, l); };
    // The batch is written all or nothing: one outcome there that differs from what it replaced
    // tells for every entry, whose reminder the user may have deleted since (the store notes
    // no deletion).
    const bool batchWritten = std::any_of(entries.begin(), entries.end(), [&have](const TEntry& e) {
        return e.Pending && e.HasBase() && !(e.Pending->Prev && e.Pending->Prev->Look == e.Base) &&
               have.count({Minutes(e.Base.DateTime), e.Base.Repeat, e.Base.Text}) > 0;
    });
    std::vector<TEntry> kept;
    bool reverted = false;
    for (TEntry& e : entries) {
        if (e.Pending) {
            const std::optional<TEntry::TPrev> prev = e.Pending->Prev;
            e.Pending.reset();
            const bool written = e.HasBase() ? outcome(e.Base) || batchWritten
                                             : !(prev && take(prev->Look)) || batchWritten;
            if (written) {
                if (!e.HasBase() && !e.Silent()) continue; // deleted with the batch
            } else {
                reverted = true;
                if (!prev) continue; // new with the batch: fetched again
                e.Agree(prev->Look);
                e.Offset = prev->Offset;
                e.ETag.clear();
                e.Hash.clear();
            }
        }
        kept.push_back(std::move(e));
    }
    entries = std::move(kept);
    return reverted;
}

TFetchChoice ChooseFetches(const std::vector<TEntry>& entries, TServerView& server, bool queried) {
    TFetchChoice c;
    QHash<QByteArray, const TEntry*> byHref;
    for (const TEntry& e : entries)
        byHref.insert(e.Href, &e);
    for (const auto& [path, l] : server.Listed) {
        const TEntry* e = byHref.value(path);
        if ((!e || l.ETag.isEmpty() || e->ETag != l.ETag) && !server.Fetched.count(path))
            c.Fetch.push_back(path);
    }
    if (!server.Full)
        for (const TEntry& e : entries)
            if (e.ETag.isEmpty() && (e.HasBase() || e.Pushed()) && !e.Held() &&
                !server.Listed.count(e.Href) && !server.Removed.contains(e.Href)) {
                server.Listed[e.Href] = {};
                c.Fetch.push_back(e.Href);
            }
    // (Xandikos 0.2.8 at 10,000 items: 9 s a multiget of 100, 3 s a query of all 10,000.)
    constexpr size_t QueryShareDivisor = 4;
    const size_t collection = std::max(server.Listed.size(), entries.size());
    c.QueryAll = !queried && c.Fetch.size() > size_t(MultigetBatch) &&
                 c.Fetch.size() * QueryShareDivisor >= collection;
    return c;
}

TZoneMove MoveToZone(const std::vector<TEntry>& entries, const std::vector<TLembrete>& store,
                     const std::vector<TAlteration>& notes, const QByteArray& fromZone,
                     qint64 now) {
    TZoneMove out;
    out.Next = entries;
    const QTimeZone from(fromZone);
    if (fromZone.isEmpty() || !from.isValid()) return out;
    std::vector<TEntryKey> keys;
    for (const TEntry& e : entries)
        keys.push_back(keyOf(e));
    const TMatch match = MatchStore(keys, store, notes);
    for (size_t i = 0; i < out.Next.size(); ++i) {
        TEntry& e = out.Next[i];
        const int s = match.EntryToStore[i];
        if (s < 0 || e.Is != TEntry::Kind::Agreed ||
            !std::holds_alternative<std::monostate>(e.Push) || e.Pending)
            continue;
        const TLembrete& local = store[size_t(s)];
        if (LookOf(local) != e.Base) continue;
        TLook look = e.Base;
        if (!e.Raw.isEmpty()) {
            const TServerItem item = ReadItem(e.Raw, now);
            if (!item.Ok || item.Silent) continue;
            look = item.Look;
        } else {
            // (As other clients read our item: a time the old clock skipped or passed twice
            // read as RFC 5545 reads it.)
            look.DateTime = LocalDateTime(SecondsOf(e.Base.DateTime, from));
        }
        if (look == e.Base) continue;
        TLembrete moved = local;
        moved.DateTime = look.DateTime;
        moved.Repeat = look.Repeat;
        moved.Text = look.Text;
        moved.TextLength = uint16_t(look.Text.size());
        out.Batch.Alters.push_back({local, moved});
        PendingOutcome(e, look);
    }
    return out;
}

} // namespace davsync
