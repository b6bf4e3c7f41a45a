#pragma once
// When a server item next wants to remind, and the acknowledgement of what was dismissed: pure
// functions of the item's text and the moment given (no clock, no files).
//
// An occurrence is pending while its alarm lies after the item's acknowledgement (RFC 9074
// ACKNOWLEDGED on the alarms, X-MOZ-LASTACK on the item or the override): every alarm since
// the last acknowledgement is due until dismissed, as the store's own reminders are, and the
// reminder stands for the latest of them: one dismissal acknowledges them all. A snooze
// (Thunderbird's X-MOZ-SNOOZE-TIME, RFC 9074's snooze alarm) is one more alarm, at its end. A
// series that no one has acknowledged yet (a phone's, seen for the first time) brings no occurrence
// that is over (its end passed, or the end of its start's day for an item without length):
// those were missed long ago, not due now.
#include "ical/tq30_ical.h"
#include "store/tq30_data.h"

#include <QByteArray>

#include <memory>
#include <optional>

struct icalcomponent_impl; // libical's icalcomponent
struct icaltimetype;

namespace davsync {

// An iCalendar text parsed (errors not fatal); null when it is not one VCALENDAR, or when
// libical may not expand one of its time zones (ical/zonecheck.h: a zone refused, even under a
// name libical knows, or a zoned time after ical::ZoneLastYear): such an item is not read.
struct CalendarFree {
    void operator()(icalcomponent_impl* c) const;
};
using Calendar = std::unique_ptr<icalcomponent_impl, CalendarFree>;
Calendar ParseCalendar(const QByteArray& ics);
// The same, to read times by: a zone the item defines under a name libical knows (the IANA name
// phones write) is read as libical's own, from the system's zone data. Its clock changes are then
// worked out once per process instead of at every parse (through ICU: about a millisecond an
// item for a zone with summer time), and they are the current ones where a phone's copy is
// older. Not for writing the item back: its own definitions stay there.
Calendar ParseForReading(const QByteArray& ics);
// ParseForReading in its two steps, ReadingOf(ParsedText(ics), this year), for items read on
// several threads at once (item.h ReadItems): the parse alone looks up none of libical's own
// zones, whose table all threads share; the rest does, by the names the parsed item holds.
Calendar ParsedText(const QByteArray& ics);
Calendar ReadingOf(Calendar parsedText, int year);

// An all-day item without a DISPLAY or AUDIO alarm reminds at this hour of its day (the hour
// the calendar import gives one).
constexpr int AllDayHour = ical::AllDayHour;

struct TNextAlarm {
    bool Has = false;    // false: nothing to remind of (cancelled, completed, all acknowledged)
    qint64 Alarm = 0;    // when to remind, seconds since the epoch
    qint64 Start = 0;    // the occurrence's own start (an all-day one: its local midnight)
    bool Series = false; // RRULE or RDATE
    uint8_t Repeat = RepeatNone; // the store's repetition, when it says the series exactly
    bool Snoozed = false;        // the alarm is the end of another client's snooze
    QByteArray Text; // a moved occurrence's own text (the store's bytes); empty: the series'
};

// The latest alarm due by `now` that is pending, else the earliest pending one still to come:
// after days away a series brings one reminder, for its latest occurrence, as the store's own
// do. Bad input gives Has false.
TNextAlarm NextAlarm(const QByteArray& ics, qint64 now);
// The same of an item already parsed (ParseForReading), left as it is. firstSight: the item
// was never seen here before (a first sync brings it): of a series no one has acknowledged yet,
// an occurrence already over (its end passed, its start for one without length) is not due.
TNextAlarm NextAlarm(icalcomponent_impl* calendar, qint64 now, bool firstSight = false);

// The pending occurrence whose alarm falls in the minute of `alarm` (the one a reminder here
// stands for); Has false when none does.
TNextAlarm AlarmAt(const QByteArray& ics, qint64 alarm);

// The latest acknowledgement the item holds (0: none).
qint64 AcknowledgedUntil(const QByteArray& ics);

// The end of the minute of the latest pending alarm due by `now` (0: none is due): how far a
// dismissal acknowledges, so that none of those comes after it.
qint64 DueUntil(const QByteArray& ics, qint64 now);

// The item with every alarm due up to `until` acknowledged: ACKNOWLEDGED on each VALARM of its
// components, X-MOZ-LASTACK on each of them (never an alarm added), and Thunderbird's snoozes
// that end by then dropped. Only those lines change; every other byte stays. Empty when the item
// can't be read or has no item to acknowledge; unchanged when it already holds as late an
// acknowledgement.
QByteArray Acknowledged(const QByteArray& ics, qint64 until);

// A local minute (the store's) and back; a wall time read as RFC 5545 reads one (ical::MomentOf:
// the first of a time passed twice, one in a gap with the offset from before it).
TDateTime LocalDateTime(qint64 secs);
qint64 SecondsOf(TDateTime local);
// The same on the clock of zone.
qint64 SecondsOf(TDateTime wall, const QTimeZone& zone);

// The moment a time of an item names: a zoned or UTC time in its zone, a floating time on the
// local wall clock, a date at its local midnight; nullopt for a time that can't be (no such
// day, hour or minute).
std::optional<qint64> InstantOf(const icaltimetype& t);

} // namespace davsync
