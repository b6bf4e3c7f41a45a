// The decisions of one sync run; see plan.h. The run's writes and their order are the
// engine's (engine.cpp).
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

} // namespace

void TakeTextOffsets(std::vector<TEntry>& entries, const std::vector<TLembrete>& store) {
    std::multimap<std::tuple<qint64, int, QByteArray>, int32_t> offsets;
    for (const TLembrete& r : store)
        offsets.insert({{Minutes(r.DateTime), r.Repeat, r.Text}, r.TextOffset});
    for (TEntry& e : entries) {
        const TLook& l = e.Pushing ? e.Pushed : e.Base;
        auto it = offsets.find({Minutes(l.DateTime), l.Repeat, l.Text});
        if (it != offsets.end()) {
            e.Offset = it->second;
            offsets.erase(it);
        }
    }
}

void PendingRemoval(TEntry& e) {
    e.Pending = true;
    e.HadPrev = e.HasBase;
    e.Prev = e.Base;
    e.PrevOffset = e.Offset;
    e.HasBase = false;
}

void PendingOutcome(TEntry& e, const TLook& look) {
    PendingRemoval(e);
    e.HasBase = true;
    e.Base = look;
}

TPlan PlanRun(const std::vector<TEntry>& given, const TServerView& server,
              const std::vector<TLembrete>& store, const std::vector<TAlteration>& notes,
              const TPlanOptions& options) {
    // Which reminder here each entry stands for.
    std::vector<TEntryKey> keys;
    for (const TEntry& e : given)
        keys.push_back({e.HasBase, e.Base, e.Offset, e.Pushing, e.Pushed});
    const TMatch match = MatchStore(keys, store, notes);
    const qint64 now = options.Now;

    // Whether the server still has the entry's item at its href, by what the pull learnt.
    auto onServerAt = [&server](const TEntry& e) {
        // A first push that never landed is on the server only once a listing names it.
        return server.Full || (!e.HasBase && e.Pushing) ? server.Listed.count(e.Href) > 0
                                                        : !server.Removed.contains(e.Href);
    };
    // An item is its UID: one listed at another href than its entry's, whose own href is gone
    // or was never listed (a server that files what we put under a name of its own), is that
    // entry's item moved there, never a deletion and a new item.
    std::vector<TEntry> entries = given;
    {
        QHash<QByteArray, int> byHref, byUid;
        for (int i = 0; i < int(entries.size()); ++i)
            byHref.insert(entries[size_t(i)].Href, i);
        for (int i = 0; i < int(entries.size()); ++i) {
            const TEntry& e = entries[size_t(i)];
            if (!e.Uid.isEmpty() && !e.Held &&
                (!onServerAt(e) || (e.Unlisted && !server.Listed.count(e.Href))))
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
    }

    QHash<QByteArray, int> entryOf;
    for (int i = 0; i < int(entries.size()); ++i)
        entryOf.insert(entries[size_t(i)].Href, i);

    TStoreBatch batch;
    std::vector<TEntry> next; // the entries after this run's batch
    std::vector<TPush> planned;
    std::vector<TConflictRecord> conflicts;
    int localDeletes = 0, serverDeletes = 0, synced = 0;
    TPlanCounts counts;

    auto serverLook = [&](const QByteArray& path, TServerItem& item) {
        auto f = server.Fetched.find(path);
        if (f == server.Fetched.end()) return false;
        item = ReadItem(f->second.Ics, now);
        return true;
    };
    // The server's item as last seen: kept when not ours, else ours written again.
    auto serverText = [](const TEntry& e) {
        return !e.Raw.isEmpty() ? e.Raw : NewItem(e.Uid, e.Base);
    };
    // The acknowledgement of every alarm due up to `until`; false when nothing changes
    // there (already acknowledged so far, or the item can't be read).
    auto seriesOf = [&](const TEntry& e) { return ReadItem(serverText(e), now).Series; };
    auto acknowledge = [&](TEntry& e, qint64 until, TServerItem& after) {
        const QByteArray before = serverText(e);
        const QByteArray body = Acknowledged(before, until);
        if (body.isEmpty() || body == before) return false;
        after = ReadItem(body, now);
        TPush p{TPush::Alter, e.Href, body, e.ETag, after.Look};
        p.Silent = after.Silent;
        p.KeepsServer = true;
        planned.push_back(p);
        e.Pushing = !after.Silent;
        e.Pushed = after.Look;
        return true;
    };
    auto newPush = [&](const TLook& look, const QByteArray& uid, const QByteArray& href = {}) {
        TEntry e;
        e.Uid = !uid.isEmpty()   ? uid
                : options.NewUid ? options.NewUid()
                                 : QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
        e.Href = !href.isEmpty() ? href : options.CollectionPath + e.Uid + ".ics";
        e.Unlisted = true;
        e.Pushing = true;
        e.Pushed = look;
        planned.push_back({TPush::New, e.Href, NewItem(e.Uid, look), {}, look});
        return e;
    };
    // A conflict's copy: added here only, held until the user chooses.
    auto heldCopy = [&](const TLook& look) {
        TEntry e;
        e.Uid = options.NewUid ? options.NewUid()
                               : QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
        e.Href = options.CollectionPath + e.Uid + ".ics";
        e.Held = true;
        PendingOutcome(e, look);
        e.HadPrev = false;
        return e;
    };

    for (int i = 0; i < int(entries.size()); ++i) {
        TEntry e = entries[size_t(i)];
        const int at = match.EntryToStore[size_t(i)];
        const TLembrete* local = at >= 0 ? &store[size_t(at)] : nullptr;
        if (e.Held) {
            // A conflict's copy stays here until the user chooses; deleted, it is forgotten;
            // edited, it is the user's own reminder now (no conflict left to choose), sent new.
            if (local && LookOf(*local) == e.Base) {
                e.Offset = local->TextOffset;
                next.push_back(e);
            } else if (local) {
                TEntry mine = newPush(LookOf(*local), e.Uid, e.Href);
                mine.Offset = local->TextOffset;
                next.push_back(mine);
            }
            continue;
        }
        if (e.HasBase) ++synced;
        const bool onServer = onServerAt(e);
        if (!onServer && server.Full && server.Outside > 0 && !server.Removed.contains(e.Href)) {
            // Missing from a listing that put items outside the calendar: perhaps one of
            // those, so nothing here is taken for gone.
            ++counts.Unlisted;
            next.push_back(e);
            continue;
        }
        const bool unlisted = e.Unlisted;
        if (onServer && (server.Fetched.count(e.Href) ||
                         (server.Listed.count(e.Href) && !server.Listed.at(e.Href).ETag.isEmpty())))
            e.Unlisted = false;
        // Ours, acknowledged and never shown since, now missing (not a deletion the server's
        // log of changes reported): it may never have been kept there, so it is sent again.
        const bool neverKept = !onServer && unlisted && !server.Deleted.contains(e.Href);
        // The agreed look: a push that may have arrived counts as agreed only once seen.
        const bool hasBase = e.HasBase;
        const TLook base = e.Base;

        TServerItem item;
        bool serverChanged = false;
        if (onServer && serverLook(e.Href, item)) {
            const TFetched& f = server.Fetched.at(e.Href);
            if (!item.Ok) {
                // Unreadable now: left as it is, on both sides.
                counts.Unreadable.push_back(e.Href);
                e.ETag = f.ETag;
                next.push_back(e);
                continue;
            }
            if (e.Pushing && item.Written == ReadBack(e.Pushed)) {
                // The push of a run that ended early did arrive.
                e.HasBase = true;
                e.Base = e.Pushed;
                e.Pushing = false;
                e.Hash = item.Hash;
            } else if (item.Hash != e.Hash) {
                serverChanged = !hasBase || item.Look != base || item.Silent;
                e.Hash = item.Hash;
            }
            e.ETag = f.ETag;
            e.Uid = item.Uid.isEmpty() ? e.Uid : item.Uid;
            e.Raw = item.Ours && item.Look == item.Written ? QByteArray() : f.Ics;
        }
        e.Pushing = false;
        e.Deleting = false;

        if (onServer && local && serverChanged && item.Silent && e.HasBase &&
            LookOf(*local) == e.Base) {
            // Nothing left to remind of there: the reminder goes here only.
            ++localDeletes;
            batch.Deletes.push_back(*local);
            PendingRemoval(e);
            e.Silent = true;
            next.push_back(e);
        } else if (onServer && local) {
            const TLook l = LookOf(*local);
            const bool localChanged = !e.HasBase || l != e.Base;
            // (A reminder never agreed has no notes of its own: an edit.)
            const Change change =
                localChanged && e.HasBase ? changeOf(notes, e.Base, &l) : Change::Edit;
            // Another client's item whose reminder here has passed: what it now reminds
            // of, the server's item unchanged (an occurrence over, or a state from before
            // occurrences were read this way).
            TServerItem again;
            // (A single item's reminder moves only with its item: not read again.)
            if (!serverChanged && !localChanged && !e.Raw.isEmpty() &&
                SecondsOf(e.Base.DateTime) < now &&
                (e.Raw.contains("RRULE") || e.Raw.contains("RDATE"))) {
                again = ReadItem(e.Raw, now);
                if (!again.Ok || again.Look == e.Base || again.Silent) again.Ok = false;
            }
            if (again.Ok) {
                TLembrete moved = LembreteOf(again.Look);
                moved.Id = local->Id;
                batch.Alters.emplace_back(*local, moved);
                ++counts.Altered;
                PendingOutcome(e, again.Look);
            } else if (serverChanged && item.Silent) {
                // Nothing left to remind of there (every alarm dismissed elsewhere) while it
                // changed here: an edit stays, as a new item of ours; a dismissal goes.
                if (change == Change::Edit) {
                    TEntry mine = newPush(l, {});
                    mine.Offset = local->TextOffset;
                    next.push_back(mine);
                    e.HasBase = false;
                } else {
                    ++localDeletes;
                    batch.Deletes.push_back(*local);
                    PendingRemoval(e);
                }
                e.Silent = true;
                next.push_back(e);
                continue;
            } else if (serverChanged && localChanged && l != item.Look && change == Change::Edit) {
                // Both changed: the server's stays the item, ours comes as a new reminder,
                // here only until the user chooses (a copy of a series sent at once would
                // be a second series on every device).
                TLembrete now = LembreteOf(item.Look);
                now.Id = local->Id;
                batch.Alters.emplace_back(*local, now);
                TLook copy = l;
                if (!copy.Text.startsWith(ConflictPrefix))
                    copy.Text = (ConflictPrefix + copy.Text).left(MaxTextLength);
                batch.Adds.push_back(LembreteOf(copy));
                conflicts.push_back({e.Uid, item.Look, copy});
                next.push_back(heldCopy(copy));
                ++counts.Conflicts;
                PendingOutcome(e, item.Look);
            } else if (serverChanged) {
                if (l != item.Look) {
                    TLembrete now = LembreteOf(item.Look);
                    now.Id = local->Id;
                    batch.Alters.emplace_back(*local, now);
                    ++counts.Altered;
                }
                PendingOutcome(e, item.Look);
            } else if (localChanged && e.HasBase && (seriesOf(e) || !e.Raw.isEmpty()) &&
                       change != Change::Edit) {
                // Dismissed or postponed in the alarm window: the server's series or
                // another client's item is acknowledged at most, never moved.
                TServerItem after;
                if (change != Change::Dismissed ||
                    !acknowledge(e, dismissedUntil(now, e.Base, SecondsOf(l.DateTime) - 60),
                                 after)) {
                    e.Base = l; // the reminder moved here only
                } else if (after.Silent) {
                    // That was its last occurrence.
                    batch.Deletes.push_back(*local);
                    PendingRemoval(e);
                    e.Silent = true;
                    next.push_back(e);
                    continue;
                } else if (after.Look != l) {
                    // The server's next occurrence, where the store's repetition differs.
                    TLembrete moved = LembreteOf(after.Look);
                    moved.Id = local->Id;
                    batch.Alters.emplace_back(*local, moved);
                    PendingOutcome(e, after.Look);
                } else {
                    // Agreed already: a push lost to a crash leaves the server behind,
                    // never reads as an edit of its item.
                    e.Base = l;
                }
            } else if (localChanged) {
                // Another client's item is only ever changed, never written over; one we
                // can't change is left as it is there.
                const QByteArray body = e.Raw.isEmpty() ? NewItem(e.Uid, l)
                                        : e.HasBase     ? ChangedItem(e.Raw, e.Base, l)
                                                        : QByteArray();
                if (!body.isEmpty()) {
                    planned.push_back({TPush::Alter, e.Href, body, e.ETag, l});
                    e.Pushing = true;
                    e.Pushed = l;
                }
            }
            e.Offset = local->TextOffset;
            next.push_back(e);
        } else if (onServer && e.Silent) {
            // No reminder here for it: one comes when the server's item has one again (not
            // for a series whose reminders the user stopped here).
            if (serverChanged && item.Ok && !item.Silent && !e.Muted) {
                batch.Adds.push_back(LembreteOf(item.Look));
                ++counts.Received;
                PendingOutcome(e, item.Look);
                e.HadPrev = false;
                e.Silent = false;
            }
            next.push_back(e);
        } else if (onServer) {
            // Gone here.
            TServerItem after;
            if (!serverChanged && e.HasBase && (seriesOf(e) || !e.Raw.isEmpty()) &&
                changeOf(notes, e.Base, nullptr) == Change::Dismissed) {
                // "Excluir" in the alarm window: acknowledged there, never deleted; the
                // next pending alarm, if any, comes back as the reminder.
                // Up to the alarm dismissed (within its minute), not to now: alarms that
                // fell due since, while this copy was not syncing, were never shown here.
                const qint64 until = dismissedUntil(now, e.Base, SecondsOf(e.Base.DateTime) + 59);
                if (!acknowledge(e, until, after)) after = ReadItem(serverText(e), now);
                if (after.Ok && !after.Silent) {
                    // (Agreed at once: a push lost to a crash leaves the server behind,
                    // never reads as an edit of its item.)
                    batch.Adds.push_back(LembreteOf(after.Look));
                    PendingOutcome(e, after.Look);
                    e.HadPrev = false;
                } else {
                    e.HasBase = false;
                    e.Silent = true;
                }
                next.push_back(e);
                continue;
            }
            if (serverChanged && item.Ok && item.Silent) {
                e.HasBase = false;
                e.Silent = true;
                next.push_back(e);
                continue;
            }
            if (options.RestoreDeletions && !serverChanged && hasBase) {
                // Brought back as it was last agreed (the server still has it so).
                batch.Adds.push_back(LembreteOf(base));
                ++counts.Received;
                PendingOutcome(e, base);
                e.HadPrev = false;
                next.push_back(e);
                continue;
            }
            if (e.HasBase && !e.Raw.isEmpty() && seriesOf(e)) {
                // Another client's series deleted here: from the server only when the user
                // said the whole series goes (the list and the command line ask); else its
                // reminders stop here only, and it stays there as it is.
                const TAlteration::Series chosen = seriesDeletionOf(notes, e.Base);
                if (chosen == TAlteration::Series::HereOnly ||
                    (chosen == TAlteration::Series::Unsaid && !serverChanged)) {
                    e.HasBase = false;
                    e.Silent = true;
                    e.Muted = true;
                    next.push_back(e);
                    continue;
                }
            }
            if (serverChanged || !e.HasBase) {
                if (item.Ok) {
                    // Changed there: the change wins, the reminder comes back.
                    batch.Adds.push_back(LembreteOf(item.Look));
                    ++counts.Received;
                    PendingOutcome(e, item.Look);
                    e.HadPrev = false;
                    next.push_back(e);
                }
                continue;
            }
            ++serverDeletes;
            planned.push_back({TPush::Delete, e.Href, {}, e.ETag, {}});
            e.Deleting = true;
            next.push_back(e);
        } else if (local) {
            // Gone from the server.
            const TLook l = LookOf(*local);
            if (!e.HasBase || l != e.Base || options.RestoreDeletions || neverKept) {
                // Changed here: the change wins, the item is made again.
                TEntry again = newPush(l, e.Uid, e.Href);
                again.Offset = local->TextOffset;
                next.push_back(again);
                continue;
            }
            ++localDeletes;
            batch.Deletes.push_back(*local);
            PendingRemoval(e);
            next.push_back(e);
        }
        // Gone on both sides: forgotten.
    }

    // Items new on the server.
    std::vector<bool> used(store.size(), false);
    for (int i = 0; i < int(store.size()); ++i)
        used[size_t(i)] = match.StoreToEntry[size_t(i)] >= 0;
    // The reminders no entry stands for, by their look and by how our item of them reads back
    // (a text with blanks around it or control characters): one found there is that item.
    using TKey = std::tuple<qint64, int, QByteArray>;
    auto keyOf = [](const TLook& l) { return TKey{Minutes(l.DateTime), l.Repeat, l.Text}; };
    std::multimap<TKey, int> unmatched, readBack;
    for (int i = 0; i < int(store.size()); ++i)
        if (!used[size_t(i)]) {
            unmatched.insert({keyOf(LookOf(store[size_t(i)])), i});
            readBack.insert({keyOf(ReadBack(LookOf(store[size_t(i)]))), i});
        }
    auto unmatchedAs = [&](const TServerItem& item) {
        auto first = [&](const std::multimap<TKey, int>& in, const TLook& l) {
            for (auto [it, end] = in.equal_range(keyOf(l)); it != end; ++it)
                if (!used[size_t(it->second)]) return it->second;
            return -1;
        };
        const int same = first(unmatched, item.Look);
        return same >= 0 || !item.Ours ? same : first(readBack, item.Written);
    };
    for (const auto& [path, f] : server.Fetched) {
        if (entryOf.contains(path) || !server.Listed.count(path)) continue;
        const TServerItem item = ReadNewItem(f.Ics, now);
        if (!item.Ok) { // not a reminder we can read: left alone
            counts.Unreadable.push_back(path);
            continue;
        }
        TEntry e;
        e.Href = path;
        e.Uid = item.Uid;
        e.ETag = f.ETag;
        e.Hash = item.Hash;
        e.Raw = item.Ours && item.Look == item.Written ? QByteArray() : f.Ics;
        if (item.Silent) {
            e.Silent = true; // nothing to remind of: no reminder here
            next.push_back(e);
            continue;
        }
        if (const int same = unmatchedAs(item); same >= 0) {
            // The same reminder is here already (a first sync of two copies of one store, the
            // sync set up again, or a push whose answer was lost): one item, not two.
            used[size_t(same)] = true;
            e.HasBase = true;
            e.Base = LookOf(store[size_t(same)]);
            e.Offset = store[size_t(same)].TextOffset;
        } else {
            batch.Adds.push_back(LembreteOf(item.Look));
            ++counts.Received;
            PendingOutcome(e, item.Look);
            e.HadPrev = false;
        }
        next.push_back(e);
    }

    // Reminders new here.
    for (int i = 0; i < int(store.size()); ++i) {
        if (used[size_t(i)]) continue;
        TEntry e = newPush(LookOf(store[size_t(i)]), {});
        e.Offset = store[size_t(i)].TextOffset;
        next.push_back(e);
    }
    // A side that lost most of its items is reported, not mirrored.
    TPlan plan;
    plan.Held =
        !options.ConfirmDeletions && (mass(localDeletes, synced) || mass(serverDeletes, synced));
    if (!plan.Held) counts.Deleted += localDeletes;
    plan.Batch = std::move(batch);
    plan.Pushes = std::move(planned);
    plan.Next = std::move(next);
    plan.Conflicts = std::move(conflicts);
    plan.Counts = counts;
    plan.Synced = synced;
    plan.LocalDeletes = localDeletes;
    plan.ServerDeletes = serverDeletes;
    return plan;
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
        return e.Pending && e.HasBase && !(e.HadPrev && e.Prev == e.Base) &&
               have.count({Minutes(e.Base.DateTime), e.Base.Repeat, e.Base.Text}) > 0;
    });
    std::vector<TEntry> kept;
    bool reverted = false;
    for (TEntry& e : entries) {
        if (e.Pending) {
            e.Pending = false;
            const bool written = e.HasBase ? outcome(e.Base) || batchWritten
                                           : !(e.HadPrev && take(e.Prev)) || batchWritten;
            if (written) {
                if (!e.HasBase && !e.Silent) continue; // deleted with the batch
            } else {
                reverted = true;
                if (!e.HadPrev) continue; // new with the batch: fetched again
                e.Silent = false;
                e.HasBase = true;
                e.Base = e.Prev;
                e.Offset = e.PrevOffset;
                e.ETag.clear();
                e.Hash.clear();
            }
            e.HadPrev = false;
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
            if (e.ETag.isEmpty() && (e.HasBase || e.Pushing) && !e.Held &&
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
        keys.push_back({e.HasBase, e.Base, e.Offset, e.Pushing, e.Pushed});
    const TMatch match = MatchStore(keys, store, notes);
    for (size_t i = 0; i < out.Next.size(); ++i) {
        TEntry& e = out.Next[i];
        const int s = match.EntryToStore[i];
        if (s < 0 || !e.HasBase || e.Silent || e.Held || e.Pushing || e.Deleting || e.Pending)
            continue;
        const TLembrete& local = store[size_t(s)];
        if (LookOf(local) != e.Base) continue;
        TLook look = e.Base;
        if (!e.Raw.isEmpty()) {
            const TServerItem item = ReadItem(e.Raw, now);
            if (!item.Ok || item.Silent) continue;
            look = item.Look;
        } else {
            int y = 0, m = 0, d = 0, hh = 0, mm = 0;
            DecodeDate(e.Base.DateTime, y, m, d);
            DecodeTime(e.Base.DateTime, hh, mm);
            const QDateTime at(QDate(y, m, d), QTime(hh, mm), from);
            if (!at.isValid()) continue;
            look.DateTime = LocalDateTime(at.toSecsSinceEpoch());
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
