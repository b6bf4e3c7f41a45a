#include "sync/item.h"

#include "sync/occurrence.h"

#include "ical/tq30_ical.h"
#include "platform/clock.h"
#include "platform/codepage.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QStringList>
#include <QTimeZone>

#include <libical/ical.h>

#include <algorithm>
#include <memory>

namespace davsync {
namespace {

using Component = Calendar;

QByteArray text(icalcomponent* c) {
    char* s = icalcomponent_as_ical_string_r(c);
    QByteArray out(s ? s : "");
    icalmemory_free_buffer(s);
    return out;
}

QByteArray text(icalproperty* p) {
    char* s = icalproperty_as_ical_string_r(p);
    QByteArray out(s ? s : "");
    icalmemory_free_buffer(s);
    return out;
}

// The component a reminder stands for: the first VEVENT or VTODO without RECURRENCE-ID (the
// others are overrides of single occurrences).
icalcomponent* mainComponent(icalcomponent* cal) {
    icalcomponent* first = nullptr;
    for (icalcomponent* c = icalcomponent_get_first_component(cal, ICAL_ANY_COMPONENT); c;
         c = icalcomponent_get_next_component(cal, ICAL_ANY_COMPONENT)) {
        const icalcomponent_kind k = icalcomponent_isa(c);
        if (k != ICAL_VEVENT_COMPONENT && k != ICAL_VTODO_COMPONENT) continue;
        if (!icalcomponent_get_first_property(c, ICAL_RECURRENCEID_PROPERTY)) return c;
        if (!first) first = c;
    }
    return first;
}

// The canonical text of a component: its kept properties and its children, each sorted, so
// that a reordering by the server changes nothing.
QByteArray canonical(icalcomponent* c) {
    QList<QByteArray> parts;
    for (icalproperty* p = icalcomponent_get_first_property(c, ICAL_ANY_PROPERTY); p;
         p = icalcomponent_get_next_property(c, ICAL_ANY_PROPERTY)) {
        const icalproperty_kind k = icalproperty_isa(p);
        if (k == ICAL_DTSTAMP_PROPERTY || k == ICAL_LASTMODIFIED_PROPERTY ||
            k == ICAL_PRODID_PROPERTY)
            continue;
        parts.append(text(p).replace("\r\n ", "").replace("\r\n\t", "").trimmed());
    }
    for (icalcomponent* child = icalcomponent_get_first_component(c, ICAL_ANY_COMPONENT); child;
         child = icalcomponent_get_next_component(c, ICAL_ANY_COMPONENT)) {
        if (icalcomponent_isa(child) == ICAL_VTIMEZONE_COMPONENT) continue;
        parts.append(canonical(child));
    }
    std::sort(parts.begin(), parts.end());
    return "BEGIN:" + QByteArray(icalcomponent_kind_to_string(icalcomponent_isa(c))) + "\n" +
           parts.join('\n') + "\nEND\n";
}

QByteArray hashOfCanonical(const QByteArray& canon) {
    return QCryptographicHash::hash(canon, QCryptographicHash::Sha1).toHex();
}

QByteArray hashOf(icalcomponent* c) {
    return hashOfCanonical(canonical(c));
}

QString plain(const QByteArray& ansi) {
    return ical::WithoutControls(ical::PlainLines(platform::FromAnsi(ansi)));
}

QByteArray firstLine(const QString& text) {
    return ical::FirstLine(text).toUtf8();
}

// The local zone as libical knows it, with its plain IANA name as TZID; null when it has no
// definition there (then times are written in UTC).
icaltimezone* localZone() {
    static icaltimezone* zone = [] {
        const QByteArray id = QTimeZone::systemTimeZoneId();
        if (id.isEmpty() || id == "UTC" || id == "Etc/UTC") return (icaltimezone*)nullptr;
        return icaltimezone_get_builtin_timezone(id.constData());
    }();
    return zone;
}

icaltimetype startOf(TDateTime value) {
    int y = 0, m = 0, d = 0, hh = 0, mm = 0;
    DecodeDate(value, y, m, d);
    DecodeTime(value, hh, mm);
    icaltimetype t = icaltime_null_time();
    t.is_date = 0;
    if (icaltimezone* zone = localZone()) {
        t.year = y, t.month = m, t.day = d, t.hour = hh, t.minute = mm;
        t.zone = zone;
        return t;
    }
    const QDateTime u = QDateTime(QDate(y, m, d), QTime(hh, mm), Qt::LocalTime).toUTC();
    t.year = u.date().year(), t.month = u.date().month(), t.day = u.date().day();
    t.hour = u.time().hour(), t.minute = u.time().minute();
    t.zone = icaltimezone_get_utc_timezone();
    return t;
}

void removeAll(icalcomponent* c, icalproperty_kind kind);

// Adds the local zone's VTIMEZONE to the calendar unless it holds one of that TZID already.
// The zone's TZID as other clients write it: the plain IANA name, without libical's prefix.
QByteArray zoneId() {
    return QTimeZone::systemTimeZoneId();
}

void addZone(icalcomponent* cal) {
    icaltimezone* zone = localZone();
    if (!zone) return;
    const QByteArray plainId = zoneId();
    const char* id = plainId.constData();
    for (icalcomponent* c = icalcomponent_get_first_component(cal, ICAL_VTIMEZONE_COMPONENT); c;
         c = icalcomponent_get_next_component(cal, ICAL_VTIMEZONE_COMPONENT)) {
        icalproperty* p = icalcomponent_get_first_property(c, ICAL_TZID_PROPERTY);
        if (p && id && qstrcmp(icalproperty_get_tzid(p), id) == 0) return;
    }
    if (icalcomponent* def = icaltimezone_get_component(zone)) {
        icalcomponent* copy = icalcomponent_new_clone(def);
        removeAll(copy, ICAL_TZID_PROPERTY);
        icalcomponent_add_property(copy, icalproperty_new_tzid(id));
        icalcomponent_add_component(cal, copy);
    }
}

void removeAll(icalcomponent* c, icalproperty_kind kind) {
    while (icalproperty* p = icalcomponent_get_first_property(c, kind)) {
        icalcomponent_remove_property(c, p);
        icalproperty_free(p);
    }
}

icaltimetype setStart(icalcomponent* c, TDateTime value) {
    const icaltimetype t = startOf(value);
    removeAll(c, ICAL_DTSTART_PROPERTY);
    icalproperty* p = icalproperty_new_dtstart(t);
    if (t.zone && !icaltime_is_utc(t))
        icalproperty_add_parameter(p, icalparameter_new_tzid(zoneId().constData()));
    icalcomponent_add_property(c, p);
    return t;
}

bool valid(const icaltimetype& t) {
    return InstantOf(t).has_value();
}

// The moment of a time valid() says can be.
qint64 instantOf(const icaltimetype& t) {
    return InstantOf(t).value_or(0);
}

// A moment written in the form of another time: its zone (UTC, TZID or floating) or a date.
icaltimetype inFormOf(qint64 secs, const icaltimetype& form) {
    if (!form.is_date && (form.zone || icaltime_is_utc(form))) {
        // (libical 3.0 gives the converted time the UTC zone: the form's zone is put back.)
        icaltimetype t = icaltime_from_timet_with_zone(time_t(secs), 0, form.zone);
        t.zone = form.zone;
        return t;
    }
    const QDateTime local = QDateTime::fromSecsSinceEpoch(secs, Qt::LocalTime);
    icaltimetype t = form.is_date ? icaltime_null_date() : icaltime_null_time();
    t.year = local.date().year(), t.month = local.date().month(), t.day = local.date().day();
    if (!form.is_date)
        t.hour = local.time().hour(), t.minute = local.time().minute(),
        t.second = local.time().second();
    return t;
}

// The end (DTEND, or a to-do's DUE) of an item whose start moved from the moment `from` to
// `start`: moved by as much, in its own form and with its own parameters, so that the item
// keeps its length and nothing else the other client wrote changes. A date moves by whole
// days. An end that would lie before the start (a damaged item) is put at the start.
// (Before any time zone is added to the calendar: that reorders the zones its times point to.)
void moveEnd(icalcomponent* c, icalproperty_kind kind, qint64 from, qint64 start) {
    icalproperty* p = icalcomponent_get_first_property(c, kind);
    if (!p) return;
    const icaltimetype end = icalproperty_get_datetime_with_component(p, c);
    if (!valid(end)) return;
    icaltimetype moved = end;
    if (end.is_date) {
        const auto localDate = [](qint64 s) {
            return QDateTime::fromSecsSinceEpoch(s, Qt::LocalTime).date();
        };
        icaltime_adjust(&moved, int(localDate(from).daysTo(localDate(start))), 0, 0, 0);
    } else {
        moved = inFormOf(instantOf(end) + start - from, end);
    }
    if (instantOf(moved) < start) {
        moved = inFormOf(start, end);
        if (instantOf(moved) < start) icaltime_adjust(&moved, 1, 0, 0, 0);
    }
    if (kind == ICAL_DUE_PROPERTY)
        icalproperty_set_due(p, moved);
    else
        icalproperty_set_dtend(p, moved);
}

void setText(icalcomponent* c, const QByteArray& ansi) {
    const QString t = plain(ansi);
    removeAll(c, ICAL_SUMMARY_PROPERTY);
    removeAll(c, ICAL_DESCRIPTION_PROPERTY);
    icalcomponent_add_property(c, icalproperty_new_summary(firstLine(t).constData()));
    icalcomponent_add_property(c, icalproperty_new_description(t.toUtf8().constData()));
}

// Our monthly reminder on the 29th to the 31st, and our yearly one on 29 February, fall in a
// month without their day on its last day. A plain FREQ=MONTHLY or YEARLY would skip such
// months on a phone (RFC 5545), so their rule says it: their day, or the month's last before
// it. The sync moves the store's reminder, which keeps no day of its own, back to its day.
// Null rule (freq ICAL_NO_RECURRENCE) for any other repetition or day.
icalrecurrencetype monthEndRule(uint8_t repeat, const icaltimetype& start) {
    icalrecurrencetype rule;
    icalrecurrencetype_clear(&rule);
    if (start.day <= 28 || (repeat == RepeatYearly && (start.month != 2 || start.day != 29)) ||
        (repeat != RepeatMonthly && repeat != RepeatYearly))
        return rule;
    rule.freq = repeat == RepeatMonthly ? ICAL_MONTHLY_RECURRENCE : ICAL_YEARLY_RECURRENCE;
    if (repeat == RepeatYearly) {
        rule.by_month[0] = 2;
        rule.by_month[1] = ICAL_RECURRENCE_ARRAY_MAX;
    }
    int n = 0;
    for (int day = 28; day <= start.day; ++day)
        rule.by_month_day[n++] = short(day);
    rule.by_month_day[n] = ICAL_RECURRENCE_ARRAY_MAX;
    rule.by_set_pos[0] = -1;
    rule.by_set_pos[1] = ICAL_RECURRENCE_ARRAY_MAX;
    return rule;
}

void setRepeat(icalcomponent* c, uint8_t repeat) {
    removeAll(c, ICAL_RRULE_PROPERTY);
    const icalrecurrencetype rule = monthEndRule(repeat, icalcomponent_get_dtstart(c));
    if (rule.freq != ICAL_NO_RECURRENCE)
        icalcomponent_add_property(c, icalproperty_new_rrule(rule));
    else
        ical::AddRepeatRule(c, repeat);
}

// The store's repetition a rule monthEndRule wrote stands for; RepeatNone for any other.
uint8_t monthEndRepeat(icalcomponent* main) {
    if (icalcomponent_count_properties(main, ICAL_RRULE_PROPERTY) != 1 ||
        icalcomponent_count_properties(main, ICAL_RDATE_PROPERTY) ||
        icalcomponent_count_properties(main, ICAL_EXDATE_PROPERTY))
        return RepeatNone;
    const icaltimetype start = icalcomponent_get_dtstart(main);
    icalrecurrencetype rule =
        icalproperty_get_rrule(icalcomponent_get_first_property(main, ICAL_RRULE_PROPERTY));
    for (uint8_t repeat : {RepeatMonthly, RepeatYearly}) {
        icalrecurrencetype ours = monthEndRule(repeat, start);
        if (ours.freq == ICAL_NO_RECURRENCE) continue;
        char* a = icalrecurrencetype_as_string_r(&ours);
        char* b = icalrecurrencetype_as_string_r(&rule);
        const bool same = a && b && qstrcmp(a, b) == 0;
        icalmemory_free_buffer(a);
        icalmemory_free_buffer(b);
        if (same) return repeat;
    }
    return RepeatNone;
}

// The item NewItem writes, as libical holds it, stamped at `stamp`; without the local zone's
// definition unless `zone` (it is no part of its hash).
Component newItem(const QByteArray& uid, const TLook& look, const QDateTime& stamp, bool zone) {
    icalerror_set_errors_are_fatal(0);
    Component cal(icalcomponent_new_vcalendar());
    icalcomponent_add_property(cal.get(), icalproperty_new_version("2.0"));
    icalcomponent_add_property(cal.get(),
                               icalproperty_new_prodid("-//Ostrel//Tavolim Quenar 3.0//PT-BR"));
    if (zone) addZone(cal.get());
    icalcomponent* ev = icalcomponent_new_vevent();
    icalcomponent_add_property(ev, icalproperty_new_uid(uid.constData()));
    ical::AddStamp(ev, stamp);
    setStart(ev, look.DateTime);
    setText(ev, look.Text);
    setRepeat(ev, look.Repeat);
    ical::AddDisplayAlarm(ev, firstLine(plain(look.Text)));
    icalcomponent_add_component(cal.get(), ev);
    return cal;
}

// A DTSTAMP for items built only to be hashed (the hash leaves it out).
const QDateTime& anyStamp() {
    static const QDateTime epoch = QDateTime::fromSecsSinceEpoch(0, QTimeZone::utc());
    return epoch;
}

// NormalisedHash of NewItem's item, which hashes as its text does once parsed, whatever its
// stamp and zones: neither written and parsed again nor stamped with the clock, and without the
// copy of the zone's whole history.
QByteArray ourHash(const QByteArray& uid, const TLook& look) {
    return hashOf(newItem(uid, look, anyStamp(), false).get());
}

// The lines of NewItem's canonical text (one a property, whatever its value): they depend
// only on whether the item repeats. An item with another count is not ours, and is spared the
// building of ours to compare with.
bool mayBeOurs(const QByteArray& canon, uint8_t repeat) {
    static const qsizetype lines[2] = {
        canonical(newItem("x", {EncodeDate(2027, 1, 1), RepeatNone, "x"}, anyStamp(), false).get())
            .count('\n'),
        canonical(newItem("x", {EncodeDate(2027, 1, 1), RepeatDaily, "x"}, anyStamp(), false).get())
            .count('\n')};
    return canon.count('\n') == lines[repeat != RepeatNone];
}

// Whether the item is one we wrote, acknowledged since (by us or another client).
bool oursButAcks(const QByteArray& ics, const TServerItem& item) {
    if (item.Uid.isEmpty() || (!ics.contains("ACKNOWLEDGED") && !ics.contains("X-MOZ-LASTACK")))
        return false;
    QList<QByteArray> kept;
    for (const QByteArray& line : ics.split('\n'))
        if (!line.startsWith("ACKNOWLEDGED") && !line.startsWith("X-MOZ-LASTACK"))
            kept.append(line);
    return NormalisedHash(kept.join('\n')) == ourHash(item.Uid, item.Written);
}

// The reminder the calendar reader reads in the item's main component, with the zones it may
// name; false when it reads none.
bool writtenOf(const QByteArray& ics, icalcomponent* cal, icalcomponent* main, TLook& out) {
    ical::TImportedItem read;
    if (ics.isValidUtf8()) {
        if (ical::ReadItem(main, {}, read) != ical::ItemStatus::Read) return false;
    } else {
        // Other bytes the reader takes for Windows-1252, as it does in files: the item alone
        // goes through it whole.
        Component one(icalcomponent_new_vcalendar());
        icalcomponent_add_property(one.get(), icalproperty_new_version("2.0"));
        for (icalcomponent* c = icalcomponent_get_first_component(cal, ICAL_VTIMEZONE_COMPONENT); c;
             c = icalcomponent_get_next_component(cal, ICAL_VTIMEZONE_COMPONENT))
            icalcomponent_add_component(one.get(), icalcomponent_new_clone(c));
        icalcomponent_add_component(one.get(), icalcomponent_new_clone(main));
        const ical::TImportedCalendar all = ical::ReadCalendar(text(one.get()));
        if (!all.Ok || all.Items.size() != 1) return false;
        read = all.Items[0];
    }
    out = {read.DateTime, read.Repeat, read.Text};
    if (read.RepeatDropped) {
        if (const uint8_t ours = monthEndRepeat(main)) out.Repeat = ours;
    }
    return true;
}

} // namespace

TLook LookOf(const TLembrete& r) {
    return {r.DateTime, r.Repeat, r.Text};
}

TLembrete LembreteOf(const TLook& look) {
    TLembrete r;
    r.DateTime = look.DateTime;
    r.Repeat = look.Repeat;
    r.Text = look.Text;
    r.TextLength = uint16_t(look.Text.size());
    return r;
}

QByteArray NormalisedHash(const QByteArray& ics) {
    Component cal = ParseCalendar(ics);
    return hashOfCanonical(cal ? canonical(cal.get()) : ics);
}

TServerItem ReadItem(const QByteArray& ics) {
    return ReadItem(ics, platform::Now().toSecsSinceEpoch());
}

TServerItem ReadItem(const QByteArray& ics, qint64 now) {
    TServerItem out;
    Component cal = ParseForReading(ics);
    if (!cal) return out;
    icalcomponent* main = mainComponent(cal.get());
    if (!main) return out;
    if (const char* uid = icalcomponent_get_uid(main)) out.Uid = uid;
    const QByteArray canon = canonical(cal.get());
    out.Hash = hashOfCanonical(canon);
    if (!writtenOf(ics, cal.get(), main, out.Written)) return out;
    out.Ok = true;
    out.Ours = !out.Uid.isEmpty() && mayBeOurs(canon, out.Written.Repeat) &&
               ourHash(out.Uid, out.Written) == out.Hash;
    const TNextAlarm next = NextAlarm(cal.get(), now);
    out.Series = icalcomponent_get_first_property(main, ICAL_RRULE_PROPERTY) ||
                 icalcomponent_get_first_property(main, ICAL_RDATE_PROPERTY);
    out.Silent = !next.Has && !out.Ours;
    out.Look = out.Written;
    // Ours as we wrote it: the reminder it was written for, due until dismissed here.
    if (next.Has && !out.Ours) {
        out.Look.DateTime = LocalDateTime(next.Alarm);
        // Ours but for acknowledgements: its rule is the store's repetition, kept as such.
        if (out.Series) out.Look.Repeat = oursButAcks(ics, out) ? out.Written.Repeat : next.Repeat;
    }
    return out;
}

QByteArray NewItem(const QByteArray& uid, const TLook& look) {
    return text(newItem(uid, look, platform::Now(), true).get());
}

TLook ReadBack(const TLook& look) {
    const TServerItem item = ReadItem(NewItem("x", look));
    return item.Ok ? item.Written : look;
}

namespace {

// t moved by delta seconds in its own form (a date by whole days).
icaltimetype shiftedBy(const icaltimetype& t, qint64 delta) {
    if (!t.is_date) return inFormOf(instantOf(t) + delta, t);
    icaltimetype moved = t;
    icaltime_adjust(&moved, int(delta / 86400), 0, 0, 0);
    return moved;
}

// Every other time that names occurrences of the series (EXDATE, RDATE, and each override's
// RECURRENCE-ID and times) moved by as much as its start, so they name the same ones.
void shiftSeries(icalcomponent* cal, icalcomponent* main, qint64 delta) {
    for (icalproperty* p = icalcomponent_get_first_property(main, ICAL_EXDATE_PROPERTY); p;
         p = icalcomponent_get_next_property(main, ICAL_EXDATE_PROPERTY)) {
        const icaltimetype t = icalproperty_get_datetime_with_component(p, main);
        if (valid(t)) icalproperty_set_exdate(p, shiftedBy(t, delta));
    }
    for (icalproperty* p = icalcomponent_get_first_property(main, ICAL_RDATE_PROPERTY); p;
         p = icalcomponent_get_next_property(main, ICAL_RDATE_PROPERTY)) {
        icaldatetimeperiodtype d = icalproperty_get_rdate(p);
        if (!valid(d.time)) continue; // a period stays
        const icaltimetype t = icalproperty_get_datetime_with_component(p, main);
        d.time = shiftedBy(valid(t) ? t : d.time, delta);
        icalproperty_set_rdate(p, d);
    }
    const char* uid = icalcomponent_get_uid(main);
    for (icalcomponent* c = icalcomponent_get_first_component(cal, ICAL_ANY_COMPONENT); c;
         c = icalcomponent_get_next_component(cal, ICAL_ANY_COMPONENT)) {
        icalproperty* rid = icalcomponent_get_first_property(c, ICAL_RECURRENCEID_PROPERTY);
        if (c == main || !rid || qstrcmp(icalcomponent_get_uid(c), uid) != 0) continue;
        const icaltimetype id = icalproperty_get_datetime_with_component(rid, c);
        if (valid(id)) icalproperty_set_recurrenceid(rid, shiftedBy(id, delta));
        for (icalproperty_kind kind :
             {ICAL_DTSTART_PROPERTY, ICAL_DTEND_PROPERTY, ICAL_DUE_PROPERTY})
            if (icalproperty* p = icalcomponent_get_first_property(c, kind)) {
                const icaltimetype t = icalproperty_get_datetime_with_component(p, c);
                if (!valid(t)) continue;
                const icaltimetype moved = shiftedBy(t, delta);
                if (kind == ICAL_DTSTART_PROPERTY)
                    icalproperty_set_dtstart(p, moved);
                else if (kind == ICAL_DTEND_PROPERTY)
                    icalproperty_set_dtend(p, moved);
                else
                    icalproperty_set_due(p, moved);
            }
    }
}

} // namespace

QByteArray ChangedItem(const QByteArray& serverIcs, const TLook& base, const TLook& look) {
    Component cal = ParseCalendar(serverIcs);
    if (!cal) return {};
    icalcomponent* main = mainComponent(cal.get());
    if (!main) return {};
    // Our rule for the last days of months names its day: written again for the new one.
    const bool monthEnd = base.Repeat != RepeatNone && monthEndRepeat(main) == base.Repeat;
    if (look.DateTime != base.DateTime) {
        // The reminder is an alarm of one occurrence: the item moves by as much as it did.
        const qint64 delta = SecondsOf(look.DateTime) - SecondsOf(base.DateTime);
        icalproperty* startP = icalcomponent_get_first_property(main, ICAL_DTSTART_PROPERTY);
        icalproperty* dueP = icalcomponent_get_first_property(main, ICAL_DUE_PROPERTY);
        const icaltimetype was = startP ? icalcomponent_get_dtstart(main) : icaltime_null_time();
        if (!startP && dueP && icalcomponent_isa(main) == ICAL_VTODO_COMPONENT) {
            // A to-do without a start stands for its due date.
            const icaltimetype due = icalproperty_get_datetime_with_component(dueP, main);
            if (valid(due)) icalproperty_set_due(dueP, shiftedBy(due, delta));
        } else if (!valid(was)) {
            setStart(main, look.DateTime); // a damaged start: the reminder's moment
            addZone(cal.get());
        } else {
            const qint64 from = instantOf(was);
            qint64 to = from + delta;
            if (!was.is_date) {
                icalproperty_set_dtstart(startP, inFormOf(to, was));
            } else if (delta % 86400 == 0) {
                icalproperty_set_dtstart(startP, shiftedBy(was, delta));
            } else {
                // An all-day item given a time of day.
                to = instantOf(setStart(main, LocalDateTime(to)));
                addZone(cal.get());
            }
            moveEnd(main, ICAL_DTEND_PROPERTY, from, to);
            moveEnd(main, ICAL_DUE_PROPERTY, from, to);
            shiftSeries(cal.get(), main, delta);
        }
    }
    if (look.Text != base.Text) setText(main, look.Text);
    if (look.Repeat != base.Repeat || monthEnd) setRepeat(main, look.Repeat);
    removeAll(main, ICAL_DTSTAMP_PROPERTY);
    ical::AddStamp(main, platform::Now());
    return text(cal.get());
}

} // namespace davsync
