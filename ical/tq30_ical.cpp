#include "ical/tq30_ical.h"

#include "platform/codepage.h"

#include <QCryptographicHash>
#include <QDate>
#include <QHash>
#include <QStringDecoder>
#include <QTime>

#include <libical/ical.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace ical {
namespace {

// libical must report a bad file, never abort on one.
void quietErrors() {
    icalerror_set_errors_are_fatal(0);
}

struct ComponentFree {
    void operator()(icalcomponent* c) const { icalcomponent_free(c); }
};
using Component = std::unique_ptr<icalcomponent, ComponentFree>;

// Line breaks as '\n', whatever the stored text used.
QString plainLines(QString s) {
    s.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return s;
}

QString firstLine(const QString& text) {
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString t = line.trimmed();
        if (!t.isEmpty()) return t;
    }
    return {};
}

icaltimetype floatingTime(TDateTime value) {
    int y = 0, m = 0, d = 0, hh = 0, mm = 0;
    DecodeDate(value, y, m, d);
    DecodeTime(value, hh, mm);
    icaltimetype t = icaltime_null_time();
    t.year = y;
    t.month = m;
    t.day = d;
    t.hour = hh;
    t.minute = mm;
    t.second = 0;
    t.is_date = 0;
    t.zone = nullptr;
    return t;
}

icaltimetype utcTime(const QDateTime& moment) {
    const QDateTime u = moment.toUTC();
    icaltimetype t = icaltime_null_time();
    t.year = u.date().year();
    t.month = u.date().month();
    t.day = u.date().day();
    t.hour = u.time().hour();
    t.minute = u.time().minute();
    t.second = u.time().second();
    t.zone = icaltimezone_get_utc_timezone();
    return t;
}

icalrecurrencetype_frequency frequencyOf(uint8_t repeat) {
    switch (repeat) {
    case RepeatDaily:
        return ICAL_DAILY_RECURRENCE;
    case RepeatWeekly:
        return ICAL_WEEKLY_RECURRENCE;
    case RepeatMonthly:
        return ICAL_MONTHLY_RECURRENCE;
    case RepeatYearly:
        return ICAL_YEARLY_RECURRENCE;
    default:
        return ICAL_NO_RECURRENCE;
    }
}

// A UID that stays the same for the same reminder from one export to the next (Ids are
// renumbered at every start, so they can't serve).
QByteArray uidOf(const TLembrete& r, QHash<QByteArray, int>& seen) {
    QCryptographicHash h(QCryptographicHash::Sha1);
    h.addData(QByteArray::number(r.DateTime, 'g', 17));
    h.addData(QByteArray(1, char(r.Repeat)));
    h.addData(r.Text);
    QByteArray base = h.result().toHex().left(24);
    const int n = seen[base]++;
    if (n > 0) base += '-' + QByteArray::number(n);
    return base + "@tavolim-quenar";
}

// ---- Reading -----------------------------------------------------------------------------------

bool emptyList(const short* list) {
    return list[0] == ICAL_RECURRENCE_ARRAY_MAX;
}

// Our repetition for a rule, or RepeatNone with *plain false when the rule says more than a
// frequency (an interval, an end, BY parts...).
uint8_t repeatOf(const icalrecurrencetype& r, bool& plain) {
    plain = r.interval <= 1 && r.count == 0 && icaltime_is_null_time(r.until) &&
            emptyList(r.by_second) && emptyList(r.by_minute) && emptyList(r.by_hour) &&
            emptyList(r.by_day) && emptyList(r.by_month_day) && emptyList(r.by_year_day) &&
            emptyList(r.by_week_no) && emptyList(r.by_month) && emptyList(r.by_set_pos) &&
            (r.rscale == nullptr || r.rscale[0] == '\0');
    uint8_t repeat = RepeatNone;
    switch (r.freq) {
    case ICAL_DAILY_RECURRENCE:
        repeat = RepeatDaily;
        break;
    case ICAL_WEEKLY_RECURRENCE:
        repeat = RepeatWeekly;
        break;
    case ICAL_MONTHLY_RECURRENCE:
        repeat = RepeatMonthly;
        break;
    case ICAL_YEARLY_RECURRENCE:
        repeat = RepeatYearly;
        break;
    default:
        plain = false;
    }
    return plain ? repeat : uint8_t(RepeatNone);
}

enum class Start { Stored, None, Impossible };

// The local date and time of a start. None: no date to store (a year out of range); Impossible:
// a date or time that can't exist (a damaged value the parser let through).
Start localStart(const icaltimetype& t, QDate& date, QTime& time) {
    if (icaltime_is_null_time(t)) return Start::None;
    if (!QDate::isValid(t.year, t.month, t.day) ||
        (!t.is_date && !QTime::isValid(t.hour, t.minute, std::min(t.second, 59))))
        return Start::Impossible;
    if (t.is_date) {
        date = QDate(t.year, t.month, t.day);
        time = QTime(0, 0);
    } else if (icaltime_is_utc(t) || t.zone) {
        const QDateTime local = QDateTime::fromSecsSinceEpoch(
            qint64(icaltime_as_timet_with_zone(t, t.zone)), Qt::LocalTime);
        date = local.date();
        time = local.time();
    } else {
        date = QDate(t.year, t.month, t.day);
        time = QTime(t.hour, t.minute);
    }
    return date.isValid() && time.isValid() && date.year() >= 1 && date.year() <= 9999
               ? Start::Stored
               : Start::None;
}

// Errors the parser found in the parts we read: the calendar, its events, to-dos and time
// zones. What it found in alarms (calcurse writes TRIGGER:-P300S) or in other components is
// passed over, since none of it is imported.
bool damagedWhereRead(icalcomponent* c) {
    const icalcomponent_kind kind = icalcomponent_isa(c);
    if (kind != ICAL_XROOT_COMPONENT && kind != ICAL_VCALENDAR_COMPONENT &&
        kind != ICAL_VEVENT_COMPONENT && kind != ICAL_VTODO_COMPONENT &&
        kind != ICAL_VTIMEZONE_COMPONENT && kind != ICAL_XSTANDARD_COMPONENT &&
        kind != ICAL_XDAYLIGHT_COMPONENT)
        return false;
    if (icalcomponent_get_first_property(c, ICAL_XLICERROR_PROPERTY)) return true;
    for (icalcomponent* child = icalcomponent_get_first_component(c, ICAL_ANY_COMPONENT); child;
         child = icalcomponent_get_next_component(c, ICAL_ANY_COMPONENT))
        if (damagedWhereRead(child)) return true;
    return false;
}

QString propertyText(icalcomponent* c, icalproperty_kind kind) {
    icalproperty* p = icalcomponent_get_first_property(c, kind);
    if (!p) return {};
    const char* v = kind == ICAL_SUMMARY_PROPERTY ? icalproperty_get_summary(p)
                                                  : icalproperty_get_description(p);
    return plainLines(QString::fromUtf8(v ? v : "")).trimmed();
}

// SUMMARY and DESCRIPTION as one text: a description that begins with the summary (as ours
// do) is the whole text; otherwise the summary is its first line.
QString itemText(icalcomponent* c) {
    const QString summary = propertyText(c, ICAL_SUMMARY_PROPERTY);
    const QString description = propertyText(c, ICAL_DESCRIPTION_PROPERTY);
    if (description.isEmpty()) return summary;
    if (summary.isEmpty() || firstLine(description) == summary) return description;
    return summary + QLatin1Char('\n') + description;
}

// False when the item is damaged.
bool readItem(icalcomponent* c, TImportedCalendar& out) {
    const icalcomponent_kind kind = icalcomponent_isa(c);
    icaltimetype start = icaltime_null_time();
    if (icalcomponent_get_first_property(c, ICAL_DTSTART_PROPERTY))
        start = icalcomponent_get_dtstart(c);
    else if (kind == ICAL_VTODO_COMPONENT && icalcomponent_get_first_property(c, ICAL_DUE_PROPERTY))
        start = icalcomponent_get_due(c);
    QDate date;
    QTime time;
    const QString text = itemText(c);
    const Start found = localStart(start, date, time);
    if (found == Start::Impossible) return false;
    if (found == Start::None || text.isEmpty()) {
        ++out.Ignored;
        return true;
    }
    TImportedItem item;
    item.DateTime =
        EncodeDate(date.year(), date.month(), date.day()) + EncodeTime(time.hour(), time.minute());
    item.Text = platform::ToAnsi(QString(text).replace(QLatin1Char('\n'), QLatin1String("\r\n")));
    if (item.Text.size() > MaxTextLength) item.Text.truncate(MaxTextLength);

    const int rules = icalcomponent_count_properties(c, ICAL_RRULE_PROPERTY);
    const bool extraDates = icalcomponent_count_properties(c, ICAL_RDATE_PROPERTY) > 0 ||
                            icalcomponent_count_properties(c, ICAL_EXDATE_PROPERTY) > 0 ||
                            icalcomponent_count_properties(c, ICAL_EXRULE_PROPERTY) > 0;
    if (rules == 1 && !extraDates) {
        bool plain = false;
        item.Repeat = repeatOf(
            icalproperty_get_rrule(icalcomponent_get_first_property(c, ICAL_RRULE_PROPERTY)),
            plain);
        item.RepeatDropped = !plain;
    } else {
        item.RepeatDropped = rules > 0 || extraDates;
    }
    out.Items.push_back(std::move(item));
    return true;
}

TImportedCalendar refused(const QString& message) {
    TImportedCalendar r;
    r.Error = message;
    return r;
}

const QString NotIcal = QStringLiteral("O arquivo não é um calendário iCalendar (.ics).");
const QString Damaged = QStringLiteral("O arquivo iCalendar está danificado; nada foi importado.");

} // namespace

QByteArray ExportCalendar(const std::vector<TLembrete>& lembretes, const QDateTime& stamp) {
    quietErrors();
    Component cal(icalcomponent_new_vcalendar());
    icalcomponent_add_property(cal.get(), icalproperty_new_version("2.0"));
    icalcomponent_add_property(cal.get(),
                               icalproperty_new_prodid("-//Ostrel//Tavolim Quenar 3.0//PT-BR"));
    const icaltimetype dtstamp = utcTime(stamp);
    QHash<QByteArray, int> uids;
    for (const TLembrete& r : lembretes) {
        const QString text = plainLines(platform::FromAnsi(r.Text));
        const QByteArray summary = firstLine(text).toUtf8();
        const QByteArray description = text.toUtf8();
        icalcomponent* ev = icalcomponent_new_vevent();
        icalcomponent_add_property(ev, icalproperty_new_uid(uidOf(r, uids).constData()));
        icalcomponent_add_property(ev, icalproperty_new_dtstamp(dtstamp));
        icalcomponent_add_property(ev, icalproperty_new_dtstart(floatingTime(r.DateTime)));
        icalcomponent_add_property(ev, icalproperty_new_summary(summary.constData()));
        icalcomponent_add_property(ev, icalproperty_new_description(description.constData()));
        if (const icalrecurrencetype_frequency f = frequencyOf(r.Repeat); f != ICAL_NO_RECURRENCE) {
            icalrecurrencetype rule;
            icalrecurrencetype_clear(&rule);
            rule.freq = f;
            icalcomponent_add_property(ev, icalproperty_new_rrule(rule));
        }
        icalcomponent* alarm = icalcomponent_new_valarm();
        icalcomponent_add_property(alarm, icalproperty_new_action(ICAL_ACTION_DISPLAY));
        icalcomponent_add_property(alarm, icalproperty_new_description(summary.constData()));
        icaltriggertype trigger;
        trigger.time = icaltime_null_time();
        trigger.duration = icaldurationtype_null_duration();
        icalcomponent_add_property(alarm, icalproperty_new_trigger(trigger));
        icalcomponent_add_component(ev, alarm);
        icalcomponent_add_component(cal.get(), ev);
    }
    char* s = icalcomponent_as_ical_string_r(cal.get());
    QByteArray out(s ? s : "");
    icalmemory_free_buffer(s);
    return out;
}

TImportedCalendar ReadCalendar(const QByteArray& bytes) {
    quietErrors();
    QByteArray data = bytes;
    if (data.startsWith("\xEF\xBB\xBF")) data.remove(0, 3);
    const QByteArray trimmed = data.trimmed();
    if (!trimmed.toUpper().startsWith("BEGIN:VCALENDAR")) return refused(NotIcal);
    // A cut file lacks its last line; a NUL or bytes that are not UTF-8 are damage as well.
    if (!trimmed.toUpper().endsWith("END:VCALENDAR") || data.contains('\0'))
        return refused(Damaged);
    QStringDecoder utf8(QStringDecoder::Utf8);
    (void)QString(utf8(data));
    if (utf8.hasError()) return refused(Damaged);

    Component root(icalparser_parse_string(data.constData()));
    if (!root) return refused(Damaged);
    std::vector<icalcomponent*> calendars;
    if (icalcomponent_isa(root.get()) == ICAL_VCALENDAR_COMPONENT) {
        calendars.push_back(root.get());
    } else if (icalcomponent_isa(root.get()) == ICAL_XROOT_COMPONENT) {
        for (icalcomponent* c = icalcomponent_get_first_component(root.get(), ICAL_ANY_COMPONENT);
             c; c = icalcomponent_get_next_component(root.get(), ICAL_ANY_COMPONENT)) {
            if (icalcomponent_isa(c) != ICAL_VCALENDAR_COMPONENT) return refused(Damaged);
            calendars.push_back(c);
        }
    }
    if (calendars.empty()) return refused(NotIcal);
    if (damagedWhereRead(root.get())) return refused(Damaged);

    TImportedCalendar out;
    for (icalcomponent* cal : calendars) {
        for (icalcomponent* c = icalcomponent_get_first_component(cal, ICAL_ANY_COMPONENT); c;
             c = icalcomponent_get_next_component(cal, ICAL_ANY_COMPONENT)) {
            const icalcomponent_kind kind = icalcomponent_isa(c);
            if ((kind == ICAL_VEVENT_COMPONENT || kind == ICAL_VTODO_COMPONENT) &&
                !readItem(c, out))
                return refused(Damaged);
        }
    }
    out.Ok = true;
    return out;
}

} // namespace ical
