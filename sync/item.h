#pragma once
// One server item (an iCalendar object resource) as a reminder and back.
#include "store/tq30_data.h"

#include <QByteArray>
#include <QHash>

#include <vector>

namespace davsync {

// A moment to the minute: the server keeps minutes, and a time moved by arithmetic on the
// day fraction is not bit for bit the one read back.
inline qint64 Minutes(TDateTime t) {
    return qint64(t * 1440.0 + (t >= 0 ? 0.5 : -0.5));
}

// What of a reminder the sync carries: its moment, repetition and text (Windows-1252, CR LF).
struct TLook {
    TDateTime DateTime = 0;
    uint8_t Repeat = RepeatNone;
    QByteArray Text;
    bool operator==(const TLook& o) const {
        return Minutes(DateTime) == Minutes(o.DateTime) && Repeat == o.Repeat && Text == o.Text;
    }
    bool operator!=(const TLook& o) const { return !(*this == o); }
};
TLook LookOf(const TLembrete& r);
TLembrete LembreteOf(const TLook& look);

struct TServerItem {
    bool Ok = false;     // read as a reminder
    QByteArray Uid;      // of its main component
    TLook Look;          // the reminder: its next pending alarm (see occurrence.h)
    TLook Written;       // its start and rule as written (what we would write for the reminder)
    bool Series = false; // RRULE or RDATE: a dismissal acknowledges, never moves the start
    bool Silent = false; // nothing to remind of: cancelled, completed, every alarm acknowledged
    QByteArray Hash;     // normalised content (see NormalisedHash)
    bool Ours = false;   // written by us: can be written again from its look alone
    int Sequence = 0;    // its main component's SEQUENCE (none: 0)
};

// Reads an item as the calendar import reads a file: its main VEVENT or VTODO (the one without
// RECURRENCE-ID). Ok is false for an item we can't read (damaged, no start, no text).
// now: seconds since the epoch (platform::Now() when not given).
// Ours is NewItem's item for Written, whatever a server wrote into it as it stored it (SEQUENCE,
// CREATED, DTSTAMP, LAST-MODIFIED, defaults such as CLASS:PUBLIC, an hour's length where we wrote
// none, its own time zone definitions, order, folding). Ours but for another client's length or
// acknowledgements, it is not Ours (its copy is kept and changed, not written over), yet its rule
// stays the store's repetition, and never dismissed, its reminder stays the one written.
TServerItem ReadItem(const QByteArray& ics);
TServerItem ReadItem(const QByteArray& ics, qint64 now);
// The same of an item never seen before, which a first sync brings: no occurrence already over
// of a series no one has acknowledged (see NextAlarm's firstSight).
TServerItem ReadNewItem(const QByteArray& ics, qint64 now);

// Many items read at once over up to `threads` threads (0: the cores there are, up to 4), each
// as ReadItem (FirstSight false) or ReadNewItem (true) reads it: a first sync's 10,000 phone
// items take a quarter of a second of one core. Under 64 items, or on one core, one by one.
struct TItemText {
    QByteArray Ics;
    bool FirstSight = false;
};
std::vector<TServerItem> ReadItems(const std::vector<TItemText>& items, qint64 now,
                                   int threads = 0);

struct TEntry;
struct TServerView;
// A pull's fetched items read ahead with ReadItems while it lives (the plan reads an entry's with
// ReadItem, any other with ReadNewItem): meanwhile ReadItem and ReadNewItem on this thread, at
// `now`, of one of those very texts (the same bytes in memory, not a copy) give what was read.
class TReadAhead {
public:
    TReadAhead(const std::vector<TEntry>& entries, const TServerView& server, qint64 now);
    ~TReadAhead();
    TReadAhead(const TReadAhead&) = delete;
    TReadAhead& operator=(const TReadAhead&) = delete;
    const TServerItem* find(const QByteArray& ics, qint64 now, bool firstSight) const;

private:
    std::vector<TItemText> items_;
    std::vector<TServerItem> read_;
    QHash<const char*, size_t> at_;
    qint64 now_ = 0;
    const TReadAhead* outer_ = nullptr;
};

// A hash of the item that ignores what servers and clients rewrite without a change: property
// order, line folding, DTSTAMP, LAST-MODIFIED, PRODID and the time zone definitions. (Not all a
// server adds to an item of ours: it tells that the server's copy changed, and the plan judges
// that by its look.)
QByteArray NormalisedHash(const QByteArray& ics);

// A new item of ours: DTSTART in the local time zone with its TZID and VTIMEZONE (UTC when the
// zone has no definition), a DURATION of 15 minutes (every server takes it; the reminder is the
// start), SUMMARY the first line, DESCRIPTION the rest (none without one; the whole text where
// the rest would read otherwise: one that begins with the first line again or with a blank
// line), RRULE, a DISPLAY alarm at the start. Other clients show and rename it by its SUMMARY;
// renamed there, it reads as the new first line over the same rest. Ours as we wrote them
// before (the whole text as DESCRIPTION) read the same and are ours too. DTSTAMP is now;
// SEQUENCE is `sequence` when above 0: our item written again over the server's copy of it takes
// the server's last, one more for a new time or rule, so that it never goes back where a server
// keeps one (Cyrus writes SEQUENCE:0 into what it stores). `edited`: an edit here of our item
// there, LAST-MODIFIED now as well.
QByteArray NewItem(const QByteArray& uid, const TLook& look, int sequence = 0, bool edited = false);
// The SEQUENCE of an item's main component (none, or an item that can't be read: 0).
int SequenceOf(const QByteArray& ics);

// look as the item we send for it reads back: an item's text holds no control characters, no
// blanks around it and CR LF for every line break, so the texts of the two sides may differ.
TLook ReadBack(const TLook& look);

// The server's item with only what changed from base to look written into its main component
// (DTSTART, SUMMARY and DESCRIPTION, RRULE); every other property stays as the server wrote it,
// byte for byte, but for DTEND (or a to-do's DUE), moved with the start in its own form so that
// the item keeps its length, and DTSTAMP, and the text of our own item's alarm, which says its
// summary. An all-day item moved to another day keeps a date start.
// Another client's texts keep every character the user did not touch (the store holds an
// emoji or another script as '?'); only the span the user changed is written, in the
// property it lies in (a '?' the user deleted or typed over takes the server's character with
// it), and a changed DESCRIPTION drops its rich copy (X-ALT-DESC), which would show the old one.
// LAST-MODIFIED is set to now (UTC); a new start or rule also counts one more SEQUENCE (RFC
// 5545: a revision others must take over), in the moved overrides too; a new text alone does
// not. Empty when the item can't be read.
QByteArray ChangedItem(const QByteArray& serverIcs, const TLook& base, const TLook& look);

} // namespace davsync
