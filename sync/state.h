#pragma once
// The sync state beside the store: what each synced item and its reminder looked like when
// both sides last agreed, written atomically. Other clients' items lie in a side file beside it
// (sync/copies.h), which the state's JSON names.
#include "sync/copies.h"
#include "sync/item.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace davsync {

// An optional value kept apart from its record, in a pointer's room: for what is seldom there,
// since a run holds a few copies of every entry of tens of thousands. A value: copies copy it.
template <class T> class TBoxed {
public:
    TBoxed() = default;
    TBoxed(const T& v) : p_(std::make_unique<T>(v)) {}
    TBoxed(T&& v) : p_(std::make_unique<T>(std::move(v))) {}
    TBoxed(const TBoxed& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
    TBoxed(TBoxed&&) noexcept = default;
    TBoxed& operator=(const TBoxed& o) {
        if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
        return *this;
    }
    TBoxed& operator=(TBoxed&&) noexcept = default;
    bool has_value() const { return p_ != nullptr; }
    explicit operator bool() const { return p_ != nullptr; }
    void reset() { p_.reset(); }
    T* operator->() { return p_.get(); }
    const T* operator->() const { return p_.get(); }
    T& operator*() { return *p_; }
    const T& operator*() const { return *p_; }

private:
    std::unique_ptr<T> p_;
};

// What an entry is, its push and its store batch under way are each one value; the few
// combinations of them no run makes are refused by LoadState (see Reachable).
struct TEntry {
    enum class Kind : uint8_t {
        // Never agreed: a first push under way (Push), a reminder that goes with the store batch
        // under way (Pending), or a first alteration refused and left for the next run.
        Unagreed,
        Agreed, // Base is our reminder as both sides last agreed
        // The server's item has nothing to remind of (cancelled, completed, acknowledged): no
        // reminder here stands for it, and none is missing.
        Silent,
        // Silent, and another client's series whose reminders the user stopped here (deleted
        // here, kept on the server): never brought back, never deleted there.
        Muted,
        // A conflict's copy of our reminder (Base), kept here until the user chooses
        // (ResolveConflict): never pushed; Href and Uid are where "Manter os dois" would put it.
        Held,
    };
    // A push under way: the look sent (PUT), or a DELETE. A crash leaves it for the next run.
    struct TPut {
        TLook Look;
    };
    struct TDelete {};
    // A store batch under way: Base is its outcome (none without one: the reminder goes), Prev
    // what it replaced (none: the entry is new with the batch).
    struct TPrev {
        TLook Look;
        int32_t Offset = -1;
    };
    struct TPending {
        std::optional<TPrev> Prev;
    };

    QByteArray Href; // path on the server, as it answers it (percent-encoded)
    QByteArray Uid;
    QByteArray ETag; // empty: unknown (fetched and compared at the next run)
    QByteArray Hash; // NormalisedHash of the server's item when both sides last agreed
    // The server's item when it is not ours (its other properties are kept); of more than
    // MaxWholeCopy, kept reduced (see TItemCopy::reduced).
    TItemCopy Raw;
    // The SEQUENCE of the server's item as last seen (or as we last sent it): our item written
    // again counts on from it.
    int Sequence = 0;
    Kind Is = Kind::Unagreed;
    TLook Base;          // of Agreed and Held alone (empty otherwise)
    int32_t Offset = -1; // its reminder's text offset in the data file (order of the texts)
    // Pushed by us and never named by a listing (nor fetched) since: the server acknowledged it
    // and may never have kept it, so its absence there is no deletion (it is pushed again).
    bool Unlisted = false;
    std::variant<std::monostate, TPut, TDelete> Push;
    TBoxed<TPending> Pending;

    bool HasBase() const { return Is == Kind::Agreed || Is == Kind::Held; }
    bool Silent() const { return Is == Kind::Silent || Is == Kind::Muted; }
    bool Muted() const { return Is == Kind::Muted; }
    bool Held() const { return Is == Kind::Held; }
    // The look of the PUT under way, if one is.
    const TLook* Pushed() const {
        const TPut* put = std::get_if<TPut>(&Push);
        return put ? &put->Look : nullptr;
    }
    bool Deleting() const { return std::holds_alternative<TDelete>(Push); }

    // The kinds change through these, which keep Base with the kinds that have one.
    void Agree(const TLook& base) {
        Is = Kind::Agreed;
        Base = base;
    }
    void Hold(const TLook& copy) {
        Is = Kind::Held;
        Base = copy;
    }
    void DropBase() {
        Is = Kind::Unagreed;
        Base = {};
    }
    void Silence() {
        Is = Kind::Silent;
        Base = {};
    }
    void Mute() {
        Is = Kind::Muted;
        Base = {};
    }
};

// Whether the entry is one a run can make (and so LoadState reads): a DELETE only of an agreed
// entry and never with a store batch; a held copy never pushed, never unlisted, only ever new
// with a batch; a muted one with neither; a batch that leaves no reminder (or a silent entry)
// replaces one; a PUT with a batch only of an agreed entry.
bool Reachable(const TEntry& e);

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
    // Read from a file of an older form (the items inline): the next SaveState writes it in
    // the current one, changed or not. No part of the state itself (SameState leaves it out).
    bool OlderForm = false;
};

// Missing file: an empty state, true. A damaged one (or its side file: missing, not ours, a copy
// outside it): false with DamagedStateMessage.
bool LoadState(const QString& path, TState& state, QString* error);
// The state file's text (the JSON), read into state: each entry's copy left out, its place in
// the side file in places (by entry; a default place for an entry without one), the side file's
// name in copies. False for a text no SaveState writes (a damaged file).
bool ReadStateText(QByteArrayView text, TState& state, QString& copies,
                   std::vector<TCopyPlace>& places);
// onDisk, when given, is what the file holds now (as LoadState read it, or the last SaveState
// wrote it): a state the same in every field is not written again, for a sync with nothing to
// do would otherwise serialise, rewrite and sync the whole file twice. Updated after a write.
// The side file gets the new copies first (see SaveCopies), the JSON naming them then; side
// files the JSON no longer names go after it.
// On a failure why (when given) receives the file that could not be written and the system's
// reason ("…/sincronizacao.estado: não há espaço no disco").
bool SaveState(const QString& path, const TState& state, TState* onDisk = nullptr,
               QString* why = nullptr);
// Every field the file keeps compared exactly (moments bit for bit, not to the minute).
bool SameState(const TState& a, const TState& b);
// What a run says of a damaged state file (or side file) at path.
QString DamagedStateMessage(const QString& path);
// The state file and its side files removed (the sync set up again, or turned off).
bool RemoveState(const QString& path);

// The start of the event whose alarm the reminder r is, by the sync state's copy of another
// client's item; nothing when it starts at the reminder's own minute or is not known.
std::optional<QDateTime> EventStartOf(const TLembrete& r);

// Whether the reminder r stands, by the sync state, for a series (RRULE or RDATE) of another
// client's: deleting it here would delete that series from the shared calendar.
bool IsOthersSeries(const TLembrete& r);

} // namespace davsync
