#pragma once
// Reminders as iCalendar (RFC 5545) and back, through libical.
//
// Export: one VEVENT per reminder with a floating local DTSTART, SUMMARY (the first line of the
// text), DESCRIPTION (the whole text), an RRULE of the repetition and a VALARM at the start.
// Import: VEVENTs and VTODOs with a DTSTART (or DUE); zoned and UTC times become local time,
// an all-day item becomes AllDayHour of its day (past once its day is); an RRULE that is a plain
// DAILY, WEEKLY, MONTHLY or YEARLY becomes our repetition, any other rule leaves the first
// occurrence without one (or, when past items are skipped, its next occurrence from now, walked
// within a bounded budget).
//
// Reading takes what can be read: only the properties and components we use reach libical, so
// an error anywhere else refuses nothing, and an item whose own start or text can't be read is
// skipped and counted. Content lines are unfolded here, and nesting, parameters and value lists
// are bounded before libical sees them, so reading stays linear in the file's size. Time zones
// are checked before libical expands any (zonecheck.h).
#include "ical/zonecheck.h"
#include "store/tq30_data.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <memory>
#include <vector>

typedef struct icalcomponent_impl icalcomponent;
struct icaltimetype;

namespace ical {

// The iCalendar text (UTF-8, CR LF lines) of the reminders, each with its Text read. Control
// characters other than TAB and line breaks are left out (RFC 5545 forbids them).
// stamp: the DTSTAMP of every event (the moment of the export).
QByteArray ExportCalendar(const std::vector<TLembrete>& lembretes, const QDateTime& stamp);

struct TImportedItem {
    TDateTime DateTime = 0;
    uint8_t Repeat = RepeatNone;
    QByteArray Text;             // Windows-1252, line breaks as CR LF, at most MaxTextLength
    bool RepeatDropped = false;  // it had a rule we can't repeat by: only one occurrence
    bool UnknownZone = false;    // its TZID names no zone we know: read as local time
    TDateTime FirstDateTime = 0; // the start as written (DateTime moves a series begun before
                                 // the current minute to its first occurrence still to come)
    // A repeating item of another zone: the store repeats its wall time here, so where that
    // zone's offset from ours comes to differ from its start's (one of the two changes to or
    // from summer time) the reminder rings off the event's time. The date here of the first
    // such occurrence within a year of DateTime (null: none), by how much (minutes after the
    // event; negative: before it), and the zone's name.
    QDate DriftFrom;
    int DriftMinutes = 0;
    QString DriftZone;
};

// What became of one VEVENT or VTODO.
enum class ItemStatus {
    Read,         // item filled in
    Past,         // happens only before the current minute (when past items are skipped)
    NoDateOrText, // no start (or due) date, a date out of range, or no text at all
    Unreadable,   // its own start, due date or text can't be read
    RefusedZone,  // it names a time zone refused before libical expanded it (zonecheck.h)
};

struct TReadOptions {
    bool SkipPast = false; // leave out what lies wholly before Now; move series up to Now
                           // (one we can't repeat by: to its next occurrence, no repetition)
    TDateTime Now = 0;     // the current minute (NowDateTime(), from the injectable clock)
};

struct TImportedCalendar {
    bool Ok = false;
    QString Error; // in Portuguese, one sentence, when not Ok
    std::vector<TImportedItem> Items;
    int Past = 0;             // skipped: wholly in the past
    int Ignored = 0;          // skipped: without a start (or due) date, or without any text
    int Unreadable = 0;       // skipped: their own start, due date or text can't be read
    int UnknownZone = 0;      // of Items: with a zone we don't know, read as local time
    bool Windows1252 = false; // the file was not UTF-8 and was read as Windows-1252
    // One sentence for each item left out for the time zone it names (counted in Unreadable
    // too), naming the item and the zone.
    QStringList RefusedZones;
    // One sentence naming the series that will ring off their events' time and from when
    // (TImportedItem::DriftFrom); empty when none does.
    QString Drifting;
};

struct ComponentFree {
    void operator()(icalcomponent* c) const;
};
using ComponentPtr = std::unique_ptr<icalcomponent, ComponentFree>;

// A calendar file or text parsed the way ReadCalendar parses it: Root holds the VCALENDARs
// (an XROOT when there are several); Items are their VEVENTs and VTODOs, in the file's order,
// each ready for ReadItem. Its time zones are checked (zonecheck.h, within FileZoneChanges):
// the refused ones are out of Root and listed in RefusedZones, the others expanded as far as
// the file and a walk from `year` need. When !Ok, Error says why and nothing else is set.
struct TParsedCalendar {
    bool Ok = false;
    QString Error;
    ComponentPtr Root;
    std::vector<icalcomponent*> Items;
    bool Windows1252 = false;
    std::vector<TRefusedZone> RefusedZones;
};
TParsedCalendar ParseCalendar(const QByteArray& bytes, int year);
TParsedCalendar ParseCalendar(const QByteArray& bytes); // the year of platform::Now()

// Pieces of the items we write, shared with the calendar sync.
// Line breaks as '\n', whatever the stored text used.
QString PlainLines(QString text);
// Without the control characters an item's text may not hold (TAB and line feeds stay).
QString WithoutControls(QString text);
// The first line that is not blank, trimmed (an item's SUMMARY).
QString FirstLine(const QString& text);
// A DTSTAMP of moment, in UTC.
void AddStamp(icalcomponent* item, const QDateTime& moment);
// The RRULE of one of our repetitions; none for RepeatNone.
void AddRepeatRule(icalcomponent* item, uint8_t repeat);
// A VALARM that shows description at the item's start (so that phones ring too).
void AddDisplayAlarm(icalcomponent* item, const QByteArray& description);

// The first occurrence not before the local minute `from` of an item's RRULEs and RDATEs less
// its EXDATEs, in the item's own zones, walked within budget (spent); false when none is left.
// moment: the occurrence's own moment (MomentOf), which its local minute may not tell (the hour
// the local clock falls back).
bool NextOccurrence(icalcomponent* item, TDateTime from, qint64& budget, TDateTime& out,
                    qint64* moment = nullptr);

// The moment a wall time names (RFC 5545, 3.3.5), seconds since the epoch: a time the clock
// passes twice (the hour it falls back) names the first of them; a time the clock skips (the
// hour it springs forward) is read with the offset from before the gap, so that 02:30 in a gap
// of an hour is 03:30 after it. (libical and Qt read both the other way: the second, and the
// offset from after the gap.) MomentOf: a zoned or UTC time in its zone, a floating time on the
// local clock, a date at its local midnight; the time must be a valid one. LocalMoment: a wall
// time on the local clock; ZoneMoment: on the clock of zone.
qint64 MomentOf(const icaltimetype& t);
qint64 LocalMoment(const QDate& date, const QTime& time);
qint64 ZoneMoment(const QDate& date, const QTime& time, const QTimeZone& zone);

// An all-day item (a date without a time) reminds at this hour of its day, imported or synced.
constexpr int AllDayHour = 9;

// Reads one VEVENT or VTODO of a parsed calendar into item (filled in only for Read). An item
// naming a zone of its calendar that ZoneRefusal refuses is RefusedZone; one with a zoned time
// after ZoneLastYear is NoDateOrText.
ItemStatus ReadItem(icalcomponent* component, const TReadOptions& options, TImportedItem& item);

// For tests only: the drift of a series item (as ReadItem read it from component) found by
// walking every occurrence of its year, as ReadCalendar's reckoning by the clocks' offset
// changes must find it.
void DriftByWalk(icalcomponent* component, TImportedItem& item);

// Reads a whole iCalendar file. Refused (Ok false, no items) only when it is not iCalendar,
// is cut short (no closing END:VCALENDAR) or nests components deeper than any calendar does.
// What ParseCalendar and then ReadItem of each item would give, but with one item's components
// in memory at a time besides the calendars' zones (the text is gone over twice).
TImportedCalendar ReadCalendar(const QByteArray& bytes, const TReadOptions& options = {});

// Deeper nesting of BEGIN:/END: than this refuses the file before libical parses it.
constexpr int MaxNesting = 16;

} // namespace ical
