#pragma once
// What libical may expand of a calendar's time zones, decided before it expands anything.
//
// libical works out a VTIMEZONE's clock changes by walking each observance's RRULE from its
// DTSTART to a few years past the latest time it is asked about (at most ZoneLastYear), into an
// array it keeps with the zone, and walks the whole zone again for every later year asked (for
// any time after ZoneLastYear, at every reading). An observance of FREQ=SECONDLY gives billions
// of changes: the reading never ends and its memory grows by megabytes a second. So before any
// time of a calendar is read, each VTIMEZONE is checked (few observances and dates, rules YEARLY
// or MONTHLY with an end whose BY parts name real dates, an estimate of its changes within
// bounds); a zone that fails is taken out of the calendar, and what names it is refused. The
// zones that stay are expanded once, as far as the calendar's times and a walk from now need,
// so that no later reading expands them again; a zoned time after ZoneLastYear is not read.
#include <QByteArray>
#include <QHash>
#include <QString>

#include <vector>

typedef struct icalcomponent_impl icalcomponent;

namespace ical {

// The last year libical's zone changes reach.
constexpr int ZoneLastYear = 2582;
// Per zone: its observances (STANDARD, DAYLIGHT), their RDATEs, and the changes its rules give
// up to ZoneLastYear.
constexpr int MaxObservances = 500;
constexpr int MaxZoneDates = 2000;
constexpr qint64 MaxZoneChanges = 5000;
// The changes of all the zones one file (a calendar to import) or one server item may expand:
// libical takes 5 to 8 us for each here, so a file's at most 0.3 s, an item's 0.08 s (a zone of
// Windows' from 1601 gives about 2,000).
constexpr qint64 FileZoneChanges = 40000;
constexpr qint64 ItemZoneChanges = 10000;

// Why libical may not expand this VTIMEZONE: a Portuguese clause naming it ("o fuso horário
// "X" muda a hora a cada segundo ..."), empty when it may.
QString ZoneRefusal(icalcomponent* vtimezone);

struct TRefusedZone {
    QByteArray Tzid;
    QString Why; // as ZoneRefusal
};

// Checks the zones of a parsed calendar (a VCALENDAR, or an XROOT of them) before any time of it
// is read, and takes out of it every VTIMEZONE refused: by ZoneRefusal, or past `budget` changes
// in all (up to ZoneLastYear) for the zones its items name. Returns them.
std::vector<TRefusedZone> CheckZones(icalcomponent* root, qint64 budget);

// Expands each zone defined in the calendar that its items name, once, as far as their times
// and a walk from year need; no later reading of a time in it expands it again.
void ExpandZones(icalcomponent* root, int year);

// The same two for a calendar read an item at a time, its items not in the tree: named holds,
// for each VCALENDAR of root in order, what its items name (AddNamedYears of each of them).
using TZoneYears = QHash<QByteArray, int>; // zone, the year up to which it is read
void AddNamedYears(icalcomponent* item, int year, TZoneYears& years);
std::vector<TRefusedZone> CheckZones(icalcomponent* root, qint64 budget,
                                     const std::vector<TZoneYears>& named);
void ExpandZones(icalcomponent* root, const std::vector<TZoneYears>& named);

// The refused zone that item (or a component inside it) names; nullptr when none.
const TRefusedZone* ZoneNamedBy(icalcomponent* item, const std::vector<TRefusedZone>& refused);

// Whether item (or a component inside it) names a time in a zone after ZoneLastYear.
bool ZonedPastLastYear(icalcomponent* item);

} // namespace ical
