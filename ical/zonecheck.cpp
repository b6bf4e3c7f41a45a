#include "ical/zonecheck.h"

#include <libical/ical.h>

#include <QHash>
#include <QSet>

#include <algorithm>

namespace ical {
namespace {

// How far past its start (or now) a walk of a series may read times: a day's rule walked for
// its whole budget reaches about 137 years.
constexpr int WalkYears = 140;
// Our BY parts match a date at least once in this many periods (the calendar's 28-year cycle;
// a fifth Sunday of February, 4 years of months).
constexpr qint64 LongestGap = 48;

int countOf(const short* list, int size) {
    int n = 0;
    while (n < size && list[n] != ICAL_RECURRENCE_ARRAY_MAX)
        ++n;
    return n;
}

QByteArray tzidOf(icalcomponent* zone) {
    icalproperty* p = icalcomponent_get_first_property(zone, ICAL_TZID_PROPERTY);
    const char* id = p ? icalproperty_get_tzid(p) : nullptr;
    return id ? QByteArray(id) : QByteArray();
}

// (A name of the file's own, shown on a terminal: no control characters, not too long.)
QString named(const QByteArray& tzid) {
    QString name = QString::fromUtf8(tzid);
    name.removeIf([](QChar c) {
        const char16_t u = c.unicode();
        return u < 0x20 || (u >= 0x7F && u < 0xA0);
    });
    if (name.size() > 60) name = name.left(57) + QStringLiteral("...");
    return QStringLiteral("o fuso horário \"%1\"").arg(name);
}

QString ruleText(const icalrecurrencetype& rule) {
    icalrecurrencetype r = rule;
    char* s = icalrecurrencetype_as_string_r(&r);
    QString out = QString::fromUtf8(s ? s : "");
    icalmemory_free_buffer(s);
    return out.left(120);
}

int monthLength(int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month >= 1 && month <= 12 ? days[month - 1] : 28;
}

// The changes one observance rule gives from start up to endYear (its UNTIL and COUNT kept),
// or -1 with why set when libical may not walk it: a frequency finer than a month, a month's
// without an end, or BY parts that no date matches (libical spins through every period
// looking for one) or that multiply the changes of a period.
qint64 ruleChanges(const icalrecurrencetype& r, const icaltimetype& start, int endYear,
                   const QByteArray& tzid, QString& why) {
    const auto refuse = [&](const QString& clause) {
        why = named(tzid) + QLatin1Char(' ') + clause;
        return qint64(-1);
    };
    const auto odd = [&] {
        return refuse(
            QStringLiteral("tem uma regra que nenhum fuso horário real usa (%1)").arg(ruleText(r)));
    };
    const char* finer = nullptr;
    switch (r.freq) {
    case ICAL_YEARLY_RECURRENCE:
        break;
    case ICAL_MONTHLY_RECURRENCE:
        if (r.count == 0 && icaltime_is_null_time(r.until))
            return refuse(QStringLiteral("muda a hora todo mês, sem fim (FREQ=MONTHLY sem COUNT "
                                         "nem UNTIL), o que nenhum fuso horário real faz"));
        break;
    case ICAL_SECONDLY_RECURRENCE:
        finer = "a cada segundo (FREQ=SECONDLY)";
        break;
    case ICAL_MINUTELY_RECURRENCE:
        finer = "a cada minuto (FREQ=MINUTELY)";
        break;
    case ICAL_HOURLY_RECURRENCE:
        finer = "a cada hora (FREQ=HOURLY)";
        break;
    case ICAL_DAILY_RECURRENCE:
        finer = "todo dia (FREQ=DAILY)";
        break;
    case ICAL_WEEKLY_RECURRENCE:
        finer = "toda semana (FREQ=WEEKLY)";
        break;
    default:
        return 0; // no rule libical can walk (an unreadable one): it adds nothing
    }
    if (finer)
        return refuse(QStringLiteral("muda a hora %1, o que nenhum fuso horário real faz")
                          .arg(QLatin1String(finer)));
    if (r.rscale && *r.rscale && qstricmp(r.rscale, "GREGORIAN") != 0) return odd();

    const int seconds = countOf(r.by_second, ICAL_BY_SECOND_SIZE);
    const int minutes = countOf(r.by_minute, ICAL_BY_MINUTE_SIZE);
    const int hours = countOf(r.by_hour, ICAL_BY_HOUR_SIZE);
    const int months = countOf(r.by_month, ICAL_BY_MONTH_SIZE);
    const int monthDays = countOf(r.by_month_day, ICAL_BY_MONTHDAY_SIZE);
    const int days = countOf(r.by_day, ICAL_BY_DAY_SIZE);
    const int setPos = countOf(r.by_set_pos, ICAL_BY_SETPOS_SIZE);
    if (seconds > 1 || minutes > 1 || hours > 1 ||
        countOf(r.by_year_day, ICAL_BY_YEARDAY_SIZE) > 0 ||
        countOf(r.by_week_no, ICAL_BY_WEEKNO_SIZE) > 0 || setPos > 1 ||
        (setPos == 1 && std::abs(r.by_set_pos[0]) != 1))
        return odd();
    // Days of the month that every month concerned has.
    int shortest = 31;
    for (int i = 0; i < months; ++i) {
        const int m = icalrecurrencetype_month_month(r.by_month[i]);
        if (m < 1 || m > 12 || icalrecurrencetype_month_is_leap(r.by_month[i])) return odd();
        shortest = std::min(shortest, monthLength(m));
    }
    if (months == 0) shortest = 28;
    for (int i = 0; i < monthDays; ++i)
        if (r.by_month_day[i] == 0 || std::abs(r.by_month_day[i]) > shortest) return odd();
    // Weekdays: the nth of a month (of the year when a yearly rule names no month), never with
    // days of the month (the first Sunday on the 20th is never).
    const bool inMonth = r.freq == ICAL_MONTHLY_RECURRENCE || months > 0;
    qint64 weekdays = 0;
    for (int i = 0; i < days; ++i) {
        const int position = icalrecurrencetype_day_position(r.by_day[i]);
        if (position != 0 && (monthDays > 0 || std::abs(position) > (inMonth ? 5 : 52)))
            return odd();
        weekdays += position != 0 ? 1 : (inMonth ? 5 : 53);
    }
    // Dates in one period, a month's or a year's: libical works each of them out (all of them
    // for a BYSETPOS, which then keeps one).
    qint64 perMonth = monthDays > 0 ? monthDays : days > 0 ? weekdays : 1;
    qint64 perPeriod = perMonth;
    if (r.freq == ICAL_YEARLY_RECURRENCE)
        perPeriod = months > 0 ? months * perMonth : (monthDays > 0 ? 12 * perMonth : perMonth);

    int last = endYear;
    if (!icaltime_is_null_time(r.until)) last = std::min(last, r.until.year);
    if (last < start.year) return 1;
    const qint64 interval = std::max<qint64>(1, r.interval);
    qint64 periods = r.freq == ICAL_YEARLY_RECURRENCE
                         ? (last - start.year) / interval + 1
                         : ((qint64(last) - start.year) * 12 + 12 - start.month) / interval + 1;
    if (r.count > 0) periods = std::min(periods, qint64(r.count) * LongestGap);
    return periods * perPeriod + 1;
}

// The changes of a zone up to endYear, or -1 with why set.
qint64 zoneChanges(icalcomponent* zone, int endYear, QString& why) {
    const QByteArray tzid = tzidOf(zone);
    const int observances = icalcomponent_count_components(zone, ICAL_ANY_COMPONENT);
    if (observances > MaxObservances) {
        why = named(tzid) + QStringLiteral(" tem %1 mudanças de horário (STANDARD e DAYLIGHT), "
                                           "mais que as %2 que um fuso horário real tem")
                                .arg(observances)
                                .arg(MaxObservances);
        return -1;
    }
    qint64 total = 0;
    int dates = 0;
    for (icalcomponent* o = icalcomponent_get_first_component(zone, ICAL_ANY_COMPONENT); o;
         o = icalcomponent_get_next_component(zone, ICAL_ANY_COMPONENT)) {
        dates += icalcomponent_count_properties(o, ICAL_RDATE_PROPERTY);
        if (dates > MaxZoneDates) {
            why = named(tzid) + QStringLiteral(" tem mais de %1 datas de mudança de horário "
                                               "(RDATE), mais que um fuso horário real tem")
                                    .arg(MaxZoneDates);
            return -1;
        }
        icalproperty* s = icalcomponent_get_first_property(o, ICAL_DTSTART_PROPERTY);
        const icaltimetype start = s ? icalproperty_get_dtstart(s) : icaltime_null_time();
        total += 1 + icalcomponent_count_properties(o, ICAL_RDATE_PROPERTY);
        for (icalproperty* p = icalcomponent_get_first_property(o, ICAL_RRULE_PROPERTY); p;
             p = icalcomponent_get_next_property(o, ICAL_RRULE_PROPERTY)) {
            const qint64 n = ruleChanges(icalproperty_get_rrule(p), start, endYear, tzid, why);
            if (n < 0) return -1;
            total += n;
        }
        if (total > MaxZoneChanges) break;
    }
    return total;
}

// The latest year a time of p names (its start and end for a period); 0 for none.
int latestYear(icalproperty* p) {
    icalvalue* v = icalproperty_get_value(p);
    if (!v) return 0;
    switch (icalvalue_isa(v)) {
    case ICAL_DATETIME_VALUE:
        return icalvalue_get_datetime(v).year;
    case ICAL_DATE_VALUE:
        return icalvalue_get_date(v).year;
    case ICAL_PERIOD_VALUE: {
        const icalperiodtype t = icalvalue_get_period(v);
        return std::max(t.start.year, t.end.year);
    }
    case ICAL_DATETIMEPERIOD_VALUE: {
        const icaldatetimeperiodtype t = icalvalue_get_datetimeperiod(v);
        return std::max({t.time.year, t.period.start.year, t.period.end.year});
    }
    default:
        return 0;
    }
}

const char* tzidParameter(icalproperty* p) {
    icalparameter* tz = icalproperty_get_first_parameter(p, ICAL_TZID_PARAMETER);
    return tz ? icalparameter_get_tzid(tz) : nullptr;
}

// Calls f(tzid, year) for every zoned time of c and the components inside it.
template <typename F> void eachZonedTime(icalcomponent* c, F&& f) {
    for (icalproperty* p = icalcomponent_get_first_property(c, ICAL_ANY_PROPERTY); p;
         p = icalcomponent_get_next_property(c, ICAL_ANY_PROPERTY))
        if (const char* tzid = tzidParameter(p)) f(QByteArray(tzid), latestYear(p));
    for (icalcomponent* in = icalcomponent_get_first_component(c, ICAL_ANY_COMPONENT); in;
         in = icalcomponent_get_next_component(c, ICAL_ANY_COMPONENT))
        eachZonedTime(in, f);
}

std::vector<icalcomponent*> calendarsOf(icalcomponent* root) {
    if (icalcomponent_isa(root) == ICAL_VCALENDAR_COMPONENT) return {root};
    std::vector<icalcomponent*> out;
    for (icalcomponent* c = icalcomponent_get_first_component(root, ICAL_VCALENDAR_COMPONENT); c;
         c = icalcomponent_get_next_component(root, ICAL_VCALENDAR_COMPONENT))
        out.push_back(c);
    return out;
}

// The year up to which each zone its items name must be expanded (AddNamedYears of each).
TZoneYears namedYears(icalcomponent* cal, int year) {
    TZoneYears out;
    for (icalcomponent* c = icalcomponent_get_first_component(cal, ICAL_ANY_COMPONENT); c;
         c = icalcomponent_get_next_component(cal, ICAL_ANY_COMPONENT))
        if (icalcomponent_isa(c) != ICAL_VTIMEZONE_COMPONENT) AddNamedYears(c, year, out);
    return out;
}

std::vector<TRefusedZone> checkZones(icalcomponent* root, qint64 budget,
                                     const QSet<QByteArray>& names);

void expandZones(icalcomponent* cal, const TZoneYears& years) {
    for (auto it = years.begin(); it != years.end(); ++it) {
        icaltimezone* zone = icalcomponent_get_timezone(cal, it.key().constData());
        if (!zone) continue; // libical's own zone, or none
        // libical expands to 5 years past the year asked.
        icaltimetype t = icaltime_null_time();
        t.year = std::max(1, it.value() - 5);
        t.month = t.day = 1;
        icaltimezone_get_utc_offset(zone, &t, nullptr);
    }
}

} // namespace

void AddNamedYears(icalcomponent* item, int year, TZoneYears& years) {
    const bool series = icalcomponent_get_first_property(item, ICAL_RRULE_PROPERTY) ||
                        icalcomponent_get_first_property(item, ICAL_RDATE_PROPERTY);
    eachZonedTime(item, [&](const QByteArray& tzid, int y) {
        const int need = std::clamp(series ? std::max(year, y) + WalkYears : y, 1, ZoneLastYear);
        int& slot = years[tzid];
        slot = std::max(slot, need);
    });
}

QString ZoneRefusal(icalcomponent* zone) {
    QString why;
    const qint64 n = zoneChanges(zone, ZoneLastYear, why);
    if (n < 0) return why;
    if (n > MaxZoneChanges)
        return named(tzidOf(zone)) +
               QStringLiteral(" dá mais de %1 mudanças de horário até o ano %2, mais que "
                              "um fuso horário real")
                   .arg(MaxZoneChanges)
                   .arg(ZoneLastYear);
    return {};
}

std::vector<TRefusedZone> CheckZones(icalcomponent* root, qint64 budget) {
    QSet<QByteArray> names;
    for (icalcomponent* cal : calendarsOf(root)) {
        const TZoneYears years = namedYears(cal, 1);
        for (auto it = years.begin(); it != years.end(); ++it)
            names.insert(it.key());
    }
    return checkZones(root, budget, names);
}

std::vector<TRefusedZone> CheckZones(icalcomponent* root, qint64 budget,
                                     const std::vector<TZoneYears>& named) {
    QSet<QByteArray> names;
    for (const TZoneYears& years : named)
        for (auto it = years.begin(); it != years.end(); ++it)
            names.insert(it.key());
    return checkZones(root, budget, names);
}

namespace {
// CheckZones, for the zones of the given names.
std::vector<TRefusedZone> checkZones(icalcomponent* root, qint64 budget,
                                     const QSet<QByteArray>& names) {
    std::vector<TRefusedZone> refused;
    std::vector<std::pair<icalcomponent*, icalcomponent*>> out; // parent, zone
    qint64 spent = 0;
    // Every VTIMEZONE of the tree: libical looks a TZID up from the component that names it
    // upwards, so one inside an event (no program writes it there) counts too, and is refused.
    // (Iteratively: a server's item may nest deeper than a stack.)
    std::vector<icalcomponent*> open{root};
    while (!open.empty()) {
        icalcomponent* parent = open.back();
        open.pop_back();
        for (icalcomponent* c = icalcomponent_get_first_component(parent, ICAL_ANY_COMPONENT); c;
             c = icalcomponent_get_next_component(parent, ICAL_ANY_COMPONENT)) {
            if (icalcomponent_isa(c) != ICAL_VTIMEZONE_COMPONENT) {
                open.push_back(c);
                continue;
            }
            const QByteArray tzid = tzidOf(c);
            QString why = icalcomponent_isa(parent) != ICAL_VCALENDAR_COMPONENT
                              ? named(tzid) + QStringLiteral(" está dentro de outro componente, e "
                                                             "não no calendário")
                              : ZoneRefusal(c);
            if (why.isEmpty() && names.contains(tzid)) {
                QString unused;
                spent += zoneChanges(c, ZoneLastYear, unused); // (whatever year reads it)
                if (spent > budget)
                    why = named(tzid) +
                          QStringLiteral(" não foi lido: os fusos horários do calendário dão "
                                         "mais de %1 mudanças de horário ao todo")
                              .arg(budget);
            }
            if (why.isEmpty()) {
                open.push_back(c);
                continue;
            }
            out.push_back({parent, c}); // with whatever it holds
            refused.push_back({tzid, why});
        }
    }
    // (Removing a zone moves libical's others: no zone of it is looked up before this.)
    for (const auto& [parent, zone] : out) {
        icalcomponent_remove_component(parent, zone);
        icalcomponent_free(zone);
    }
    return refused;
}
} // namespace

void ExpandZones(icalcomponent* root, int year) {
    for (icalcomponent* cal : calendarsOf(root))
        expandZones(cal, namedYears(cal, year));
}

void ExpandZones(icalcomponent* root, const std::vector<TZoneYears>& named) {
    const std::vector<icalcomponent*> calendars = calendarsOf(root);
    for (size_t i = 0; i < calendars.size() && i < named.size(); ++i)
        expandZones(calendars[i], named[i]);
}

const TRefusedZone* ZoneNamedBy(icalcomponent* item, const std::vector<TRefusedZone>& refused) {
    if (refused.empty()) return nullptr;
    const TRefusedZone* found = nullptr;
    eachZonedTime(item, [&](const QByteArray& tzid, int) {
        if (found) return;
        for (const TRefusedZone& z : refused)
            if (z.Tzid == tzid) found = &z;
    });
    return found;
}

bool ZonedPastLastYear(icalcomponent* item) {
    bool past = false;
    eachZonedTime(item, [&](const QByteArray&, int y) { past = past || y > ZoneLastYear; });
    return past;
}

} // namespace ical
