#include "sync/occurrence.h"

#include "ical/tq30_ical.h"
#include "ical/zonecheck.h"
#include "platform/clock.h"

#include <QDateTime>
#include <QList>
#include <QTimeZone>

#include <libical/ical.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace davsync {
namespace {

using Component = Calendar;

// Per item: a hostile rule costs a fraction of a second, a real one never comes near.
constexpr qint64 ItemBudget = 200000;
constexpr int MaxOccurrences = 2000;
constexpr qint64 Day = 86400;

bool isItem(icalcomponent* c) {
    const icalcomponent_kind k = icalcomponent_isa(c);
    return k == ICAL_VEVENT_COMPONENT || k == ICAL_VTODO_COMPONENT;
}

bool isOverride(icalcomponent* c) {
    return icalcomponent_get_first_property(c, ICAL_RECURRENCEID_PROPERTY) != nullptr;
}

qint64 localMidnight(int y, int m, int d) {
    return ical::LocalMoment(QDate(y, m, d), QTime(0, 0));
}

// A property's value read as a UTC time; 0 when unreadable.
qint64 utcValue(icalproperty* p) {
    const char* v = icalproperty_get_value_as_string(p);
    if (!v) return 0;
    const icaltimetype t = icaltime_from_string(v);
    if (icaltime_is_null_time(t) || t.is_date) return 0;
    return qint64(icaltime_as_timet_with_zone(
        t, icaltime_is_utc(t) ? icaltimezone_get_utc_timezone() : nullptr));
}

// A property's name as icalproperty_get_property_name gives it (an X- property's own, else its
// kind's), without the copy that makes.
const char* nameOf(icalproperty* p) {
    const icalproperty_kind kind = icalproperty_isa(p);
    const char* own = kind == ICAL_X_PROPERTY ? icalproperty_get_x_name(p) : nullptr;
    return own ? own : icalproperty_kind_to_string(kind);
}

// The value of a property named name (RFC 9074's ACKNOWLEDGED, X-MOZ-LASTACK,
// X-MOZ-SNOOZE-TIME), read as a UTC time; 0 when absent or unreadable.
qint64 stampOf(icalcomponent* c, const char* name) {
    qint64 latest = 0;
    for (icalproperty* p = icalcomponent_get_first_property(c, ICAL_ANY_PROPERTY); p;
         p = icalcomponent_get_next_property(c, ICAL_ANY_PROPERTY)) {
        const char* n = nameOf(p);
        if (n && qstricmp(n, name) == 0) latest = std::max(latest, utcValue(p));
    }
    return latest;
}

// Thunderbird's snooze: the component's next alarm at X-MOZ-SNOOZE-TIME (beside an
// X-MOZ-LASTACK of when it was snoozed); of one occurrence of a series,
// X-MOZ-SNOOZE-TIME-<the occurrence's start in microseconds since the epoch> on the series.
// (RFC 9074's snooze is a VALARM of its own, with an absolute TRIGGER: read as any alarm.)
constexpr char SnoozeName[] = "X-MOZ-SNOOZE-TIME";

std::optional<qint64> snoozeOf(icalcomponent* c) {
    const qint64 at = stampOf(c, SnoozeName);
    return at ? std::optional<qint64>(at) : std::nullopt;
}

// The snoozes of a series' occurrences, by their start.
std::map<qint64, qint64> occurrenceSnoozes(icalcomponent* c) {
    std::map<qint64, qint64> out;
    const qsizetype prefix = qstrlen(SnoozeName) + 1;
    for (icalproperty* p = icalcomponent_get_first_property(c, ICAL_ANY_PROPERTY); p;
         p = icalcomponent_get_next_property(c, ICAL_ANY_PROPERTY)) {
        const QByteArrayView name(nameOf(p));
        if (name.size() <= prefix ||
            qstrnicmp(name.constData(), SnoozeName, uint(prefix - 1)) != 0 ||
            name[prefix - 1] != '-')
            continue;
        bool ok = false;
        const qint64 micros = name.sliced(prefix).toLongLong(&ok);
        const qint64 at = utcValue(p);
        if (!ok || !at) continue;
        // (Floor division: an occurrence before 1970 counts back.)
        const qint64 start = micros / 1000000 - (micros % 1000000 < 0 ? 1 : 0);
        out[start] = std::max(out[start], at);
    }
    return out;
}

// The latest acknowledgement of one component: its own X-MOZ-LASTACK or its alarms'
// ACKNOWLEDGED.
qint64 ackOf(icalcomponent* c) {
    qint64 ack = stampOf(c, "X-MOZ-LASTACK");
    for (icalcomponent* a = icalcomponent_get_first_component(c, ICAL_VALARM_COMPONENT); a;
         a = icalcomponent_get_next_component(c, ICAL_VALARM_COMPONENT))
        ack = std::max(ack, stampOf(a, "ACKNOWLEDGED"));
    return ack;
}

bool ended(icalcomponent* c) {
    const icalproperty_status s = icalcomponent_get_status(c);
    if (s == ICAL_STATUS_CANCELLED) return true;
    return icalcomponent_isa(c) == ICAL_VTODO_COMPONENT &&
           (s == ICAL_STATUS_COMPLETED ||
            icalcomponent_get_first_property(c, ICAL_COMPLETED_PROPERTY));
}

// One alarm: a moment fixed, or an offset from the occurrence's start or end.
struct TTrigger {
    bool Absolute = false;
    bool FromEnd = false;
    qint64 Value = 0; // seconds: the moment, or the offset
};

std::vector<TTrigger> triggersOf(icalcomponent* c) {
    std::vector<TTrigger> out;
    for (icalcomponent* a = icalcomponent_get_first_component(c, ICAL_VALARM_COMPONENT); a;
         a = icalcomponent_get_next_component(c, ICAL_VALARM_COMPONENT)) {
        icalproperty* action = icalcomponent_get_first_property(a, ICAL_ACTION_PROPERTY);
        icalproperty* trigger = icalcomponent_get_first_property(a, ICAL_TRIGGER_PROPERTY);
        if (!action || !trigger) continue;
        const icalproperty_action kind = icalproperty_get_action(action);
        if (kind != ICAL_ACTION_DISPLAY && kind != ICAL_ACTION_AUDIO) continue;
        const icaltriggertype t = icalproperty_get_trigger(trigger);
        TTrigger x;
        if (!icaltime_is_null_time(t.time)) {
            icaltimetype when = t.time;
            if (!icaltime_is_utc(when) && !when.zone) when.zone = icaltimezone_get_utc_timezone();
            const std::optional<qint64> at = InstantOf(when);
            if (!at) continue;
            x.Absolute = true;
            x.Value = *at;
        } else {
            icalparameter* related =
                icalproperty_get_first_parameter(trigger, ICAL_RELATED_PARAMETER);
            x.FromEnd = related && icalparameter_get_related(related) == ICAL_RELATED_END;
            x.Value = icaldurationtype_as_int(t.duration);
        }
        out.push_back(x);
    }
    return out;
}

// One component's start, and its length (DTEND, DURATION or a to-do's DUE).
struct TTimes {
    icaltimetype StartTime = icaltime_null_time();
    qint64 Start = 0;
    qint64 Length = 0;
    bool AllDay = false;
};

std::optional<TTimes> timesOf(icalcomponent* c) {
    TTimes out;
    const bool todo = icalcomponent_isa(c) == ICAL_VTODO_COMPONENT;
    icalproperty* startP = icalcomponent_get_first_property(c, ICAL_DTSTART_PROPERTY);
    icalproperty* dueP = todo ? icalcomponent_get_first_property(c, ICAL_DUE_PROPERTY) : nullptr;
    if (startP)
        out.StartTime = icalcomponent_get_dtstart(c);
    else if (dueP)
        out.StartTime = icalcomponent_get_due(c);
    else
        return std::nullopt;
    const std::optional<qint64> s = InstantOf(out.StartTime);
    if (!s) return std::nullopt;
    out.Start = *s;
    out.AllDay = out.StartTime.is_date;
    std::optional<qint64> end;
    if (todo) {
        if (startP && dueP) end = InstantOf(icalcomponent_get_due(c));
    } else if (icalcomponent_get_first_property(c, ICAL_DTEND_PROPERTY) ||
               icalcomponent_get_first_property(c, ICAL_DURATION_PROPERTY)) {
        end = InstantOf(icalcomponent_get_dtend(c));
    }
    out.Length = end && *end > out.Start ? std::min<qint64>(*end - out.Start, 3660 * Day) : 0;
    if (out.AllDay && out.Length == 0) out.Length = Day;
    return out;
}

qint64 endOfLocalDay(qint64 secs) {
    const QDate d = QDateTime::fromSecsSinceEpoch(secs, Qt::LocalTime).date().addDays(1);
    return localMidnight(d.year(), d.month(), d.day());
}

// The wall clock's seconds at a moment (the moment read as UTC).
qint64 wallOf(qint64 secs) {
    return secs + QDateTime::fromSecsSinceEpoch(secs, Qt::LocalTime).offsetFromUtc();
}

// An all-day occurrence (from its local midnight) without an alarm: AllDayHour of its day on
// the wall clock, whatever the clock did since midnight.
qint64 allDayAlarm(qint64 midnight) {
    const QDate day = QDateTime::fromSecsSinceEpoch(midnight, Qt::LocalTime).date();
    return ical::LocalMoment(day, QTime(AllDayHour, 0));
}

struct TChoice {
    std::optional<TNextAlarm> Due;    // the latest alarm passed, not acknowledged, not over
    std::optional<TNextAlarm> Future; // the earliest alarm still to come
    icalcomponent* DueFrom = nullptr; // the override each is (null: the series' own)
    icalcomponent* FutureFrom = nullptr;
};

struct TEvaluator {
    qint64 now;
    bool series;
    TChoice choice;
    icalcomponent* from = nullptr; // the override considered
    bool first = false;            // the item seen for the first time

    // An occurrence starting at start, of length, with triggers and acknowledged up to ack,
    // snoozed (by Thunderbird) until `snooze`. Each alarm on its own: the latest due of all
    // stands for those missed, the earliest still to come is the next.
    void consider(qint64 start, qint64 length, bool allDay, const std::vector<TTrigger>& triggers,
                  qint64 ack, std::optional<qint64> snooze = std::nullopt) {
        auto take = [&](qint64 a, bool isSnooze) {
            if (a > ack) offer(start, length, a, isSnooze, ack);
        };
        if (triggers.empty()) take(allDay ? allDayAlarm(start) : start, false);
        for (const TTrigger& t : triggers)
            take(t.Absolute ? t.Value : (t.FromEnd ? start + length : start) + t.Value, false);
        if (snooze) take(*snooze, true);
    }

    // A snoozed occurrence, its own alarms apart.
    void snoozed(qint64 start, qint64 length, qint64 snooze, qint64 ack) {
        if (snooze > ack) offer(start, length, snooze, true, ack);
    }

    void offer(qint64 start, qint64 length, qint64 alarm, bool snoozed, qint64 ack) {
        TNextAlarm n;
        n.Has = true;
        n.Alarm = alarm;
        n.Start = start;
        n.Series = series;
        n.Snoozed = snoozed;
        const bool due = alarm <= now;
        std::optional<TNextAlarm>& slot = due ? choice.Due : choice.Future;
        if (due && series && ack == 0 && now >= std::max(start + length, endOfLocalDay(start)))
            return; // missed before anyone acknowledged any, and over
        if (due && series && ack == 0 && first && now >= start + length)
            return; // over before this copy ever saw it: missed there, not due here
        if (slot && (due ? n.Alarm <= slot->Alarm : n.Alarm >= slot->Alarm)) return;
        slot = n;
        (due ? choice.DueFrom : choice.FutureFrom) = from;
    }
};

// The store's repetition when it repeats this series exactly from the reminder it is given:
// one plain rule, nothing added or taken out, the local wall clock, one alarm at a fixed
// offset, and no day a shorter month or year would move. The store repeats the reminder's wall
// time, so not from an occurrence a gap in the clock moved off its rule's time (02:30 read as
// 03:30: the next day's is 02:30 again), nor from an alarm the clock changed between it and
// its occurrence.
uint8_t exactRepeat(icalcomponent* cal, icalcomponent* main, const TTimes& times,
                    const std::vector<TTrigger>& triggers, qint64 alarm, qint64 start) {
    for (icalcomponent* c = icalcomponent_get_first_component(cal, ICAL_ANY_COMPONENT); c;
         c = icalcomponent_get_next_component(cal, ICAL_ANY_COMPONENT))
        if (c != main && isItem(c)) return RepeatNone;
    if (icalcomponent_count_properties(main, ICAL_RRULE_PROPERTY) != 1 ||
        icalcomponent_count_properties(main, ICAL_RDATE_PROPERTY) ||
        icalcomponent_count_properties(main, ICAL_EXDATE_PROPERTY) ||
        icalcomponent_count_properties(main, ICAL_EXRULE_PROPERTY))
        return RepeatNone;
    if (triggers.size() > 1 || (triggers.size() == 1 && triggers[0].Absolute)) return RepeatNone;
    const icaltimetype& s = times.StartTime;
    if (!s.is_date && (s.zone || icaltime_is_utc(s))) {
        const char* tzid =
            s.zone ? icaltimezone_get_location(const_cast<icaltimezone*>(s.zone)) : nullptr;
        if (!tzid && s.zone) tzid = icaltimezone_get_tzid(const_cast<icaltimezone*>(s.zone));
        const QByteArray local = QTimeZone::systemTimeZoneId();
        const bool utcHere = local == "UTC" || local == "Etc/UTC";
        if (icaltime_is_utc(s) ? !utcHere : (!tzid || QByteArray(tzid) != local)) return RepeatNone;
    }
    if (!s.is_date && QDateTime::fromSecsSinceEpoch(start, Qt::LocalTime).time() !=
                          QTime(s.hour, s.minute, std::clamp(s.second, 0, 59)))
        return RepeatNone;
    if (!triggers.empty() && wallOf(alarm) - wallOf(start) != alarm - start) return RepeatNone;
    ical::TImportedItem read;
    if (ical::ReadItem(main, {}, read) != ical::ItemStatus::Read || read.RepeatDropped)
        return RepeatNone;
    const QDate day = QDateTime::fromSecsSinceEpoch(alarm, Qt::LocalTime).date();
    if ((read.Repeat == RepeatMonthly && day.day() > 28) ||
        (read.Repeat == RepeatYearly && day.month() == 2 && day.day() == 29))
        return RepeatNone;
    return read.Repeat;
}

// libical's line reader grows a long line in small steps, in time quadratic in its length (an
// unfolded 8 MB line: seconds). Folded (RFC 5545, 3.1: the same content once unfolded) it
// reads in linear time.
QByteArray foldedLong(const QByteArray& ics) {
    constexpr qsizetype Piece = 4000;
    QByteArray out;
    qsizetype copied = 0, start = 0;
    while (start < ics.size()) {
        qsizetype end = ics.indexOf('\n', start);
        if (end < 0) end = ics.size();
        if (end - start > Piece) {
            if (out.isEmpty()) out.reserve(ics.size() + ics.size() / Piece * 3);
            for (qsizetype at = start + Piece; at < end; at += Piece) {
                out.append(ics.constData() + copied, at - copied);
                out.append("\r\n ");
                copied = at;
            }
        }
        start = end + 1;
    }
    if (copied == 0) return ics;
    out.append(ics.constData() + copied, ics.size() - copied);
    return out;
}

} // namespace

void CalendarFree::operator()(icalcomponent_impl* c) const {
    icalcomponent_free(c);
}

namespace {

// The item parsed, or null when libical may not expand one of its zones (zonecheck.h): any
// VTIMEZONE refused, also under a name libical knows (ChangedItem reads the item's own), or a
// zoned time after the last year libical's zones reach.
Calendar checked(Calendar root) {
    if (!root || icalcomponent_isa(root.get()) != ICAL_VCALENDAR_COMPONENT) return nullptr;
    if (!ical::CheckZones(root.get(), ical::ItemZoneChanges).empty()) return nullptr;
    for (icalcomponent* c = icalcomponent_get_first_component(root.get(), ICAL_ANY_COMPONENT); c;
         c = icalcomponent_get_next_component(root.get(), ICAL_ANY_COMPONENT))
        if (ical::ZonedPastLastYear(c)) return nullptr;
    return root;
}

// expand: its zones expanded at once.
Calendar parsed(const QByteArray& raw, bool expand) {
    // (Only where it is not so already: reading on other threads meanwhile, see ParsedText.)
    if (icalerror_get_errors_are_fatal()) icalerror_set_errors_are_fatal(0);
    Calendar root = checked(ParsedText(raw));
    if (root && expand) ical::ExpandZones(root.get(), platform::Now().date().year());
    return root;
}

} // namespace

Calendar ParseCalendar(const QByteArray& raw) {
    return parsed(raw, true);
}

Calendar ParsedText(const QByteArray& raw) {
    if (raw.contains('\0')) return nullptr;
    const QByteArray ics = foldedLong(raw);
    return Calendar(icalparser_parse_string(ics.constData()));
}

Calendar ParseForReading(const QByteArray& ics) {
    if (icalerror_get_errors_are_fatal()) icalerror_set_errors_are_fatal(0);
    return ReadingOf(ParsedText(ics), platform::Now().date().year());
}

Calendar ReadingOf(Calendar parsedText, int year) {
    Calendar cal = checked(std::move(parsedText));
    if (!cal) return cal;
    std::vector<icalcomponent*> known;
    for (icalcomponent* c = icalcomponent_get_first_component(cal.get(), ICAL_VTIMEZONE_COMPONENT);
         c; c = icalcomponent_get_next_component(cal.get(), ICAL_VTIMEZONE_COMPONENT)) {
        icalproperty* id = icalcomponent_get_first_property(c, ICAL_TZID_PROPERTY);
        const char* tzid = id ? icalproperty_get_tzid(id) : nullptr;
        if (tzid && *tzid && icaltimezone_get_builtin_timezone(tzid)) known.push_back(c);
    }
    for (icalcomponent* c : known) {
        icalcomponent_remove_component(cal.get(), c);
        icalcomponent_free(c);
    }
    ical::ExpandZones(cal.get(), year);
    return cal;
}

TDateTime LocalDateTime(qint64 secs) {
    const QDateTime t = QDateTime::fromSecsSinceEpoch(secs, Qt::LocalTime);
    return EncodeDate(t.date().year(), t.date().month(), t.date().day()) +
           EncodeTime(t.time().hour(), t.time().minute());
}

qint64 SecondsOf(TDateTime local) {
    int y = 0, m = 0, d = 0, hh = 0, mm = 0;
    DecodeDate(local, y, m, d);
    DecodeTime(local, hh, mm);
    return ical::LocalMoment(QDate(y, m, d), QTime(hh, mm));
}

qint64 SecondsOf(TDateTime wall, const QTimeZone& zone) {
    int y = 0, m = 0, d = 0, hh = 0, mm = 0;
    DecodeDate(wall, y, m, d);
    DecodeTime(wall, hh, mm);
    return ical::ZoneMoment(QDate(y, m, d), QTime(hh, mm), zone);
}

std::optional<qint64> InstantOf(const icaltimetype& t) {
    if (icaltime_is_null_time(t) || !QDate::isValid(t.year, t.month, t.day)) return std::nullopt;
    if (!t.is_date && !QTime::isValid(t.hour, t.minute, std::min(t.second, 59)))
        return std::nullopt;
    return ical::MomentOf(t);
}

namespace {

// The occurrence an override stands for, as a moment: its RECURRENCE-ID in its own zone, in the
// series' start's zone when it names none (RFC 5545: it takes the form of DTSTART), floating as
// floating. (libical's icalcomponent_get_recurrenceid drops the TZID: the wall time would be
// read on the local clock.)
std::optional<qint64> recurrenceIdOf(icalcomponent* o, const icaltimetype& seriesStart) {
    icalproperty* p = icalcomponent_get_first_property(o, ICAL_RECURRENCEID_PROPERTY);
    if (!p) return std::nullopt;
    icaltimetype id = icalproperty_get_datetime_with_component(p, o);
    if (!id.is_date && !id.zone && !icaltime_is_utc(id) && !seriesStart.is_date)
        id.zone = seriesStart.zone;
    return InstantOf(id);
}

// wanted: only the alarm due in the minute after `now` is sought.
TNextAlarm nextAlarm(icalcomponent* cal, qint64 now, bool wanted, bool firstSight = false) {
    if (!cal) return {};
    icalcomponent* main = nullptr;
    std::vector<icalcomponent*> overrides;
    for (icalcomponent* c = icalcomponent_get_first_component(cal, ICAL_ANY_COMPONENT); c;
         c = icalcomponent_get_next_component(cal, ICAL_ANY_COMPONENT)) {
        if (!isItem(c)) continue;
        if (isOverride(c))
            overrides.push_back(c);
        else if (!main)
            main = c;
    }
    if (!main || ended(main)) return {};
    const std::optional<TTimes> times = timesOf(main);
    if (!times) return {};
    const std::vector<TTrigger> triggers = triggersOf(main);
    const qint64 ack = ackOf(main);
    const bool series = icalcomponent_get_first_property(main, ICAL_RRULE_PROPERTY) ||
                        icalcomponent_get_first_property(main, ICAL_RDATE_PROPERTY);
    TEvaluator eval{now, series, {}};
    eval.first = firstSight;
    const std::optional<qint64> snooze = snoozeOf(main);
    if (!series || !icalcomponent_get_first_property(main, ICAL_DTSTART_PROPERTY)) {
        eval.consider(times->Start, times->Length, times->AllDay, triggers, ack, snooze);
    } else {
        std::map<qint64, qint64> snoozes;
        for (const auto& [start, at] : occurrenceSnoozes(main)) {
            // An all-day occurrence may be named by its UTC midnight: the local one it is.
            const QDate utcDay = QDateTime::fromSecsSinceEpoch(start, QTimeZone::utc()).date();
            const qint64 key = times->AllDay && start % Day == 0
                                   ? localMidnight(utcDay.year(), utcDay.month(), utcDay.day())
                                   : start;
            snoozes[key] = std::max(snoozes[key], at);
        }
        // Overrides stand for the occurrence they name, moved or cancelled.
        std::set<qint64> replaced; // minutes
        for (icalcomponent* o : overrides) {
            const std::optional<qint64> id = recurrenceIdOf(o, times->StartTime);
            if (!id) continue;
            replaced.insert(*id / 60);
            std::optional<qint64> own = snoozeOf(o);
            if (auto s = snoozes.find(*id); s != snoozes.end()) {
                own = std::max(own.value_or(0), s->second);
                snoozes.erase(s);
            }
            if (ended(o)) continue;
            const std::optional<TTimes> t = timesOf(o);
            if (!t) continue;
            eval.from = o;
            eval.consider(t->Start, t->Length, t->AllDay, triggersOf(o), std::max(ack, ackOf(o)),
                          own ? own : snooze);
            eval.from = nullptr;
        }
        // A snoozed occurrence rings at the snooze's end, however long ago it began.
        for (const auto& [start, at] : snoozes)
            if (!replaced.count(start / 60)) eval.snoozed(start, times->Length, at, ack);
        // The start is the first occurrence, whether the rule names it or not.
        bool startExcluded = replaced.count(times->Start / 60) > 0;
        for (icalproperty* p = icalcomponent_get_first_property(main, ICAL_EXDATE_PROPERTY); p;
             p = icalcomponent_get_next_property(main, ICAL_EXDATE_PROPERTY)) {
            const std::optional<qint64> x =
                InstantOf(icalproperty_get_datetime_with_component(p, main));
            startExcluded = startExcluded || (x && *x / 60 == times->Start / 60);
        }
        if (!startExcluded)
            eval.consider(times->Start, times->Length, times->AllDay, triggers, ack, snooze);
        // How far an alarm may lie from its occurrence's start, either way.
        qint64 before = 0, after = 0;
        for (const TTrigger& t : triggers) {
            if (t.Absolute) continue;
            const qint64 offset = t.Value + (t.FromEnd ? times->Length : 0);
            before = std::max(before, -offset);
            after = std::max(after, offset);
        }
        if (times->AllDay && triggers.empty()) after = AllDayHour * 3600;
        after = std::min<qint64>(after, 3660 * Day);
        before = std::min<qint64>(before, 3660 * Day);
        qint64 budget = ItemBudget;
        const auto walk = [&](qint64 from) {
            TDateTime at = LocalDateTime(from), occurrence = 0;
            for (int n = 0; n < MaxOccurrences; ++n) {
                qint64 start = 0;
                if (!ical::NextOccurrence(main, at, budget, occurrence, &start)) break;
                at = occurrence + EncodeTime(0, 1);
                if (!replaced.count(start / 60))
                    eval.consider(start, times->Length, times->AllDay, triggers, ack, snooze);
                // Later occurrences ring later than the one found, however early their alarms.
                if (eval.choice.Future && start - before > eval.choice.Future->Alarm) break;
                if (!wanted && eval.choice.Due && start - before > now)
                    break; // the latest due is found
            }
        };
        // From the oldest occurrence that could still be due unacknowledged: one not yet over.
        const qint64 recent = now - times->Length - 2 * Day - after;
        walk(recent);
        // None due since then, but some since the acknowledgement (a week's or a month's
        // series, days away): the latest of those, within a year.
        if (!wanted && ack > 0 && ack - after < recent &&
            (!eval.choice.Due || eval.choice.Due->Alarm < recent))
            walk(std::max(ack - after, now - 400 * Day));
    }
    const bool due = !wanted && eval.choice.Due;
    TNextAlarm out = due                  ? *eval.choice.Due
                     : eval.choice.Future ? *eval.choice.Future
                                          : TNextAlarm{};
    // A moved occurrence reminds by its own text (one that only moves has none: the series').
    if (icalcomponent* o = due ? eval.choice.DueFrom : eval.choice.FutureFrom; o && out.Has) {
        ical::TImportedItem read;
        if (ical::ReadItem(o, {}, read) == ical::ItemStatus::Read) out.Text = read.Text;
    }
    // (A snooze's end is no time the series repeats at.)
    if (out.Has && series && !out.Snoozed)
        out.Repeat = exactRepeat(cal, main, *times, triggers, out.Alarm, out.Start);
    return out;
}

} // namespace

TNextAlarm NextAlarm(const QByteArray& ics, qint64 now) {
    return nextAlarm(ParseForReading(ics).get(), now, false);
}

TNextAlarm NextAlarm(icalcomponent_impl* calendar, qint64 now, bool firstSight) {
    return nextAlarm(calendar, now, false, firstSight);
}

TNextAlarm AlarmAt(const QByteArray& ics, qint64 alarm) {
    const qint64 minute = alarm - alarm % 60;
    TNextAlarm out = nextAlarm(ParseForReading(ics).get(), minute - 1, true);
    if (!out.Has || out.Alarm - out.Alarm % 60 != minute) return {};
    return out;
}

qint64 DueUntil(const QByteArray& ics, qint64 now) {
    const TNextAlarm due = nextAlarm(ParseForReading(ics).get(), now, false);
    if (!due.Has || due.Alarm > now) return 0;
    return due.Alarm - due.Alarm % 60 + 59;
}

namespace {
qint64 acknowledgedUntil(icalcomponent* cal) {
    qint64 ack = 0;
    for (icalcomponent* c = icalcomponent_get_first_component(cal, ICAL_ANY_COMPONENT); c;
         c = icalcomponent_get_next_component(cal, ICAL_ANY_COMPONENT))
        if (isItem(c) && !isOverride(c)) ack = std::max(ack, ackOf(c));
    return ack;
}
} // namespace

qint64 AcknowledgedUntil(const QByteArray& ics) {
    Component cal = ParseCalendar(ics);
    return cal ? acknowledgedUntil(cal.get()) : 0;
}

QByteArray Acknowledged(const QByteArray& ics, qint64 until) {
    {
        Component cal = ParseCalendar(ics);
        if (!cal) return {};
        if (acknowledgedUntil(cal.get()) >= until) return ics;
    }
    const QByteArray eol = ics.contains("\r\n") ? "\r\n" : "\n";
    const QByteArray stamp = QDateTime::fromSecsSinceEpoch(until, QTimeZone::utc())
                                 .toString(u"yyyyMMdd'T'HHmmss'Z'")
                                 .toLatin1();
    // Logical lines (a line and its folded continuations), with their line ends.
    QList<QByteArray> lines;
    for (qsizetype at = 0; at < ics.size();) {
        qsizetype end = ics.indexOf('\n', at);
        end = end < 0 ? ics.size() : end + 1;
        const QByteArray physical = ics.mid(at, end - at);
        if (!lines.isEmpty() && (physical.startsWith(' ') || physical.startsWith('\t')))
            lines.last() += physical;
        else
            lines.append(physical);
        at = end;
    }
    auto nameOf = [](const QByteArray& line) {
        qsizetype i = 0;
        while (i < line.size() && line[i] != ':' && line[i] != ';')
            ++i;
        return line.left(i).trimmed().toUpper();
    };
    auto valueOf = [](const QByteArray& line) {
        return line.mid(line.indexOf(':') + 1).trimmed().toUpper();
    };
    // An acknowledgement already later than `until` stays, and the component gets no other.
    auto later = [until](const QByteArray& value) {
        const icaltimetype t = icaltime_from_string(value.constData());
        return !icaltime_is_null_time(t) && icaltime_is_utc(t) &&
               qint64(icaltime_as_timet_with_zone(t, icaltimezone_get_utc_timezone())) >= until;
    };
    // A snooze that ended by then: Thunderbird drops it at a dismissal, so that it rings no more.
    auto spent = [until, &nameOf](const QByteArray& line) {
        const QByteArray name = nameOf(line);
        if (name != "X-MOZ-SNOOZE-TIME" && !name.startsWith("X-MOZ-SNOOZE-TIME-")) return false;
        const icaltimetype t =
            icaltime_from_string(line.mid(line.indexOf(':') + 1).trimmed().constData());
        return !icaltime_is_null_time(t) && !t.is_date &&
               qint64(icaltime_as_timet_with_zone(t, icaltimezone_get_utc_timezone())) <= until;
    };
    QByteArray out;
    struct TOpen {
        QByteArray Name;
        bool Acknowledged = false; // holds a later acknowledgement
    };
    QList<TOpen> stack;
    for (const QByteArray& line : lines) {
        const QByteArray name = nameOf(line);
        const QByteArray inside = stack.isEmpty() ? QByteArray() : stack.last().Name;
        const bool item = inside == "VEVENT" || inside == "VTODO";
        if (name == "BEGIN") {
            stack.append({valueOf(line)});
        } else if (name == "END") {
            const bool done = !stack.isEmpty() && stack.last().Acknowledged;
            if (item && !done) out += "X-MOZ-LASTACK:" + stamp + eol;
            if (inside == "VALARM" && !done) out += "ACKNOWLEDGED:" + stamp + eol;
            if (!stack.isEmpty()) stack.removeLast();
        } else if (item && spent(line)) {
            continue;
        } else if ((name == "X-MOZ-LASTACK" && item) ||
                   (name == "ACKNOWLEDGED" && inside == "VALARM")) {
            if (!later(valueOf(line))) continue; // replaced by the later one
            stack.last().Acknowledged = true;
        }
        out += line;
    }
    // Read back as libical reads it, or not sent at all: a layout the lines above misread
    // (components nested where they should not be) fails closed.
    Component back = ParseCalendar(out);
    return back && acknowledgedUntil(back.get()) >= until ? out : QByteArray();
}

} // namespace davsync
