#pragma once
// Reminders as iCalendar (RFC 5545) and back, through libical.
//
// Export: one VEVENT per reminder with a floating local DTSTART, SUMMARY (the first line of the
// text), DESCRIPTION (the whole text), an RRULE of the repetition and a VALARM at the start.
// Import: VEVENTs and VTODOs with a DTSTART (or DUE); zoned and UTC times become local time,
// an all-day item becomes 00:00 of its day; an RRULE that is a plain DAILY, WEEKLY, MONTHLY or
// YEARLY becomes our repetition, any other rule leaves the first occurrence without one.
#include "store/tq30_data.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <vector>

namespace ical {

// The iCalendar text (UTF-8, CR LF lines) of the reminders, each with its Text read.
// stamp: the DTSTAMP of every event (the moment of the export).
QByteArray ExportCalendar(const std::vector<TLembrete>& lembretes, const QDateTime& stamp);

struct TImportedItem {
    TDateTime DateTime = 0;
    uint8_t Repeat = RepeatNone;
    QByteArray Text;            // Windows-1252, line breaks as CR LF, at most MaxTextLength
    bool RepeatDropped = false; // it had a rule we can't repeat by: only its first occurrence
};

struct TImportedCalendar {
    bool Ok = false;
    QString Error; // in Portuguese, when not Ok
    std::vector<TImportedItem> Items;
    int Ignored = 0; // events and to-dos without a start (or due) date, or without any text
};

// Reads a whole iCalendar file. A file that is not iCalendar, or is damaged anywhere, gives
// Ok == false and no items.
TImportedCalendar ReadCalendar(const QByteArray& bytes);

} // namespace ical
