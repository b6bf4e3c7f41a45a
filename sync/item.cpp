#include "sync/item.h"

#include "sync/occurrence.h"
#include "sync/plan.h"

#include "ical/tq30_ical.h"
#include "platform/clock.h"
#include "platform/codepage.h"

#include <QByteArrayMatcher>
#include <QCryptographicHash>
#include <QDateTime>
#include <QSet>
#include <QStringList>
#include <QThread>
#include <QTimeZone>

#include <libical/ical.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

namespace davsync {
namespace {

using Component = Calendar;

// What our own items name as their maker.
constexpr const char* OurProdId = "-//Ostrel//Tavolim Quenar 3.0//PT-BR";

QByteArray text(icalcomponent* c) {
    char* s = icalcomponent_as_ical_string_r(c);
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

// The canonical texts of an item, each of its kept properties and children sorted, so that a
// reordering by the server changes nothing. Text is the whole item's, for its hash. Core leaves
// out what an item of ours may gain and stay ours: what servers write into what they store
// (SEQUENCE, CREATED, defaults written out) and what another client may change without changing
// its reminder, noted apart: the event's length and acknowledgements.
struct TCanonical {
    QByteArray Text;
    QByteArray Core;
    QByteArray Length;         // the event's DURATION and DTEND lines
    bool Acknowledged = false; // ACKNOWLEDGED, X-MOZ-LASTACK, X-MOZ-SNOOZE-TIME
    bool Public = false;       // CLASS:PUBLIC, written by SOGo into every item
};

// A property a server writes without a change: bookkeeping, or a default written out.
bool serversOwn(icalproperty* p, icalproperty_kind k, const QByteArray& line) {
    return k == ICAL_SEQUENCE_PROPERTY || k == ICAL_CREATED_PROPERTY ||
           (k == ICAL_CALSCALE_PROPERTY && line == "CALSCALE:GREGORIAN") ||
           (k == ICAL_TRANSP_PROPERTY && icalproperty_get_transp(p) == ICAL_TRANSP_OPAQUE) ||
           (k == ICAL_CLASS_PROPERTY && icalproperty_get_class(p) == ICAL_CLASS_PUBLIC);
}

// A property as libical writes it, unfolded and without the blanks around it: libical's text
// with "\r\n " and then "\r\n\t" taken out, trimmed (as QByteArray's replace and trimmed do),
// in one copy of it.
QByteArray lineOf(icalproperty* p) {
    char* s = icalproperty_as_ical_string_r(p);
    QByteArray out(s ? s : "");
    icalmemory_free_buffer(s);
    char* d = out.data();
    qsizetype n = out.size();
    for (const char fold : {' ', '\t'}) {
        qsizetype kept = 0;
        for (qsizetype at = 0; at < n;) {
            if (at + 2 < n && d[at] == '\r' && d[at + 1] == '\n' && d[at + 2] == fold) {
                at += 3;
                continue;
            }
            d[kept++] = d[at++];
        }
        n = kept;
    }
    const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    qsizetype from = 0;
    while (from < n && blank(d[from]))
        ++from;
    while (n > from && blank(d[n - 1]))
        --n;
    if (from > 0) memmove(d, d + from, size_t(n - from));
    out.truncate(n - from);
    return out;
}

// begin, the parts one a line, END.
QByteArray componentText(const QByteArray& begin, const QList<QByteArray>& parts) {
    qsizetype size = begin.size() + 5;
    for (const QByteArray& part : parts)
        size += part.size() + 1;
    QByteArray out;
    out.reserve(size);
    out += begin;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i > 0) out += '\n';
        out += parts[i];
    }
    out += "\nEND\n";
    return out;
}

// Core, Length and the marks are filled only `withCore`.
void canonicalOf(icalcomponent* c, bool withCore, TCanonical& out, QByteArray& textOut,
                 QByteArray& coreOut) {
    const icalcomponent_kind kind = icalcomponent_isa(c);
    QList<QByteArray> parts, core;
    for (icalproperty* p = icalcomponent_get_first_property(c, ICAL_ANY_PROPERTY); p;
         p = icalcomponent_get_next_property(c, ICAL_ANY_PROPERTY)) {
        const icalproperty_kind k = icalproperty_isa(p);
        if (k == ICAL_DTSTAMP_PROPERTY || k == ICAL_LASTMODIFIED_PROPERTY ||
            k == ICAL_PRODID_PROPERTY)
            continue;
        const QByteArray line = lineOf(p);
        parts.append(line);
        if (!withCore) continue;
        if (serversOwn(p, k, line))
            out.Public = out.Public || k == ICAL_CLASS_PROPERTY;
        else if (kind == ICAL_VEVENT_COMPONENT &&
                 (k == ICAL_DURATION_PROPERTY || k == ICAL_DTEND_PROPERTY))
            out.Length += line + '\n';
        else if (k == ICAL_ACKNOWLEDGED_PROPERTY || line.startsWith("X-MOZ-LASTACK:") ||
                 line.startsWith("X-MOZ-LASTACK;") || line.startsWith("X-MOZ-SNOOZE-TIME"))
            out.Acknowledged = true; // (a snooze comes with an acknowledgement)
        else
            core.append(line);
    }
    for (icalcomponent* child = icalcomponent_get_first_component(c, ICAL_ANY_COMPONENT); child;
         child = icalcomponent_get_next_component(c, ICAL_ANY_COMPONENT)) {
        if (icalcomponent_isa(child) == ICAL_VTIMEZONE_COMPONENT) continue;
        QByteArray childText, childCore;
        canonicalOf(child, withCore, out, childText, childCore);
        parts.append(childText);
        if (withCore) core.append(childCore);
    }
    std::sort(parts.begin(), parts.end());
    const QByteArray begin = "BEGIN:" + QByteArray(icalcomponent_kind_to_string(kind)) + "\n";
    textOut = componentText(begin, parts);
    if (!withCore) return;
    std::sort(core.begin(), core.end());
    coreOut = componentText(begin, core);
}

TCanonical canonical(icalcomponent* c, bool withCore = true) {
    TCanonical out;
    canonicalOf(c, withCore, out, out.Text, out.Core);
    return out;
}

QByteArray hashOfCanonical(const QByteArray& canon) {
    return QCryptographicHash::hash(canon, QCryptographicHash::Sha1).toHex();
}

QString plain(const QByteArray& ansi) {
    return ical::WithoutControls(ical::PlainLines(platform::FromAnsi(ansi)));
}

QByteArray firstLine(const QString& text) {
    return ical::FirstLine(text).toUtf8();
}

// The computer's zone as the threads of ReadItems see it: the one looked up in libical's table
// before they began, whatever it becomes meanwhile (see ReadItems).
thread_local const QByteArray* readersZone = nullptr;

QByteArray systemZone() {
    return readersZone ? *readersZone : QTimeZone::systemTimeZoneId();
}

// The local zone as libical knows it, with its plain IANA name as TZID; null when it has no
// definition there (then times are written in UTC). Looked up each time (libical keeps its
// zones): the computer's zone may change while the program runs.
icaltimezone* localZone() {
    const QByteArray id = systemZone();
    if (id.isEmpty() || id == "UTC" || id == "Etc/UTC") return nullptr;
    return icaltimezone_get_builtin_timezone(id.constData());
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
    const QDateTime u =
        QDateTime::fromSecsSinceEpoch(SecondsOf(value), QTimeZone::utc()); // (RFC 5545's reading)
    t.year = u.date().year(), t.month = u.date().month(), t.day = u.date().day();
    t.hour = u.time().hour(), t.minute = u.time().minute();
    t.zone = icaltimezone_get_utc_timezone();
    return t;
}

void removeAll(icalcomponent* c, icalproperty_kind kind);

// Adds the local zone's VTIMEZONE to the calendar unless it holds one of that TZID already.
// The zone's TZID as other clients write it: the plain IANA name, without libical's prefix.
QByteArray zoneId() {
    return systemZone();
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

// ---- Texts -------------------------------------------------------------------------------------
//
// A reminder's text is one text; an item's is its SUMMARY and DESCRIPTION, joined as the calendar
// reader joins them (ical's itemText, kept in step with it here): a DESCRIPTION that begins with
// the SUMMARY is the whole text, else the SUMMARY is its first line.

QString trimmedText(icalproperty* p) {
    if (!p) return {};
    const char* v = icalproperty_isa(p) == ICAL_SUMMARY_PROPERTY ? icalproperty_get_summary(p)
                                                                 : icalproperty_get_description(p);
    return ical::PlainLines(QString::fromUtf8(v ? v : "")).trimmed();
}

QString joined(const QString& summary, const QString& description) {
    const QString s = summary.trimmed(), d = description.trimmed();
    if (d.isEmpty()) return s;
    if (s.isEmpty() || ical::FirstLine(d) == s) return d;
    return s + QLatin1Char('\n') + d;
}

struct TTexts {
    QString Summary;
    QString Description; // empty: none
};

// A text as SUMMARY (its first line) and DESCRIPTION (the rest), the form other clients read
// and rename by. With `whole`, or where the two would read otherwise (a rest that begins with the
// first line again, with a blank line or with blanks, a first line that ends in blanks), the
// whole text is the DESCRIPTION, the form we wrote before, which reads the same.
TTexts textsOf(const QString& text, bool whole = false) {
    const QString summary = ical::FirstLine(text);
    if (!whole) {
        const QStringList lines = text.split(QLatin1Char('\n'));
        qsizetype at = 0;
        while (at < lines.size() && lines[at].trimmed().isEmpty())
            ++at;
        const QString rest = lines.mid(at + 1).join(QLatin1Char('\n')).trimmed();
        if (joined(summary, rest) == text.trimmed()) return {summary, rest};
    }
    return {summary, text};
}

// Each code point of a text as the store holds it: one character of Windows-1252 ('?' for one
// it can't hold).
QString storeView(const QString& text) {
    return platform::FromAnsi(platform::ToAnsi(text));
}

// The code points of a text, each as its UTF-16 units.
QStringList codePoints(const QString& text) {
    QStringList out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const bool pair =
            text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        out.append(text.mid(i, pair ? 2 : 1));
        if (pair) ++i;
    }
    return out;
}

// How `to` is made of `from`: for each character of `to`, the index of the character of
// `from` it keeps, or -1 for one typed in. Common ends first, then the longest common
// subsequence of the rest (within a bound of work; past it the rest is replaced whole), so that
// separate edits each keep what lies between them.
std::vector<qsizetype> kept(const QString& from, const QString& to) {
    const qsizetype n = from.size(), m = to.size();
    qsizetype head = 0, tail = 0;
    while (head < n && head < m && from[head] == to[head])
        ++head;
    while (tail < n - head && tail < m - head && from[n - 1 - tail] == to[m - 1 - tail])
        ++tail;
    std::vector<qsizetype> out(size_t(m), -1);
    for (qsizetype i = 0; i < head; ++i)
        out[size_t(i)] = i;
    for (qsizetype i = 0; i < tail; ++i)
        out[size_t(m - 1 - i)] = n - 1 - i;
    const qsizetype a = n - head - tail, b = m - head - tail;
    constexpr qsizetype MaxCells = qsizetype(1) << 22;
    if (a == 0 || b == 0 || (a + 1) * (b + 1) > MaxCells) return out;
    // lcs[i][j]: of from's middle from i and to's from j.
    std::vector<uint16_t> lcs(size_t((a + 1) * (b + 1)), 0);
    const auto at = [&](qsizetype i, qsizetype j) -> uint16_t& {
        return lcs[size_t(i * (b + 1) + j)];
    };
    for (qsizetype i = a - 1; i >= 0; --i)
        for (qsizetype j = b - 1; j >= 0; --j)
            at(i, j) = from[head + i] == to[head + j] ? uint16_t(at(i + 1, j + 1) + 1)
                                                      : std::max(at(i + 1, j), at(i, j + 1));
    for (qsizetype i = 0, j = 0; i < a && j < b;) {
        if (from[head + i] == to[head + j] && at(i, j) == at(i + 1, j + 1) + 1) {
            out[size_t(head + j)] = head + i;
            ++i, ++j;
        } else if (at(i + 1, j) >= at(i, j + 1)) {
            ++i;
        } else {
            ++j;
        }
    }
    return out;
}

void setTextProperty(icalcomponent* c, icalproperty_kind kind, const QString& value) {
    icalproperty* p = icalcomponent_get_first_property(c, kind);
    if (value.isEmpty()) {
        if (p) {
            icalcomponent_remove_property(c, p);
            icalproperty_free(p);
        }
        return;
    }
    const QByteArray v = value.toUtf8();
    if (!p) {
        icalcomponent_add_property(c, kind == ICAL_SUMMARY_PROPERTY
                                          ? icalproperty_new_summary(v.constData())
                                          : icalproperty_new_description(v.constData()));
    } else if (kind == ICAL_SUMMARY_PROPERTY) {
        icalproperty_set_summary(p, v.constData());
    } else {
        icalproperty_set_description(p, v.constData());
    }
}

// Our text, in the form textsOf gives.
void setText(icalcomponent* c, const QByteArray& ansi, bool whole = false) {
    const TTexts t = textsOf(plain(ansi), whole);
    removeAll(c, ICAL_SUMMARY_PROPERTY);
    removeAll(c, ICAL_DESCRIPTION_PROPERTY);
    setTextProperty(c, ICAL_SUMMARY_PROPERTY, t.Summary);
    setTextProperty(c, ICAL_DESCRIPTION_PROPERTY, t.Description);
}

// Another client's texts changed from the text `base` to `look` as the user changed them: each
// character the user kept keeps the server's own (an emoji the store holds as '?', another
// script), only what the user typed is written in the store's characters, and only a
// property whose text changed is written (in place, with its parameters). A '?' the user
// deleted or typed over stands for the server's character there: that goes, as the user asked.
// The SUMMARY stays the first line and the DESCRIPTION the rest, unless the DESCRIPTION was the
// whole text (then it stays so, and a SUMMARY that was its first line follows it).
void changeText(icalcomponent* c, const QByteArray& base, const QByteArray& look) {
    icalproperty* summaryP = icalcomponent_get_first_property(c, ICAL_SUMMARY_PROPERTY);
    icalproperty* descriptionP = icalcomponent_get_first_property(c, ICAL_DESCRIPTION_PROPERTY);
    const QString summary = trimmedText(summaryP), description = trimmedText(descriptionP);
    enum class Form { Summary, Description, Both };
    const Form form = description.isEmpty() ? Form::Summary
                      : summary.isEmpty() || ical::FirstLine(description) == summary
                          ? Form::Description
                          : Form::Both;
    const QString server = form == Form::Summary       ? summary
                           : form == Form::Description ? description
                                                       : summary + QLatin1Char('\n') + description;
    const QStringList points = codePoints(server);
    const qsizetype summaryPoints = codePoints(summary).size();
    const QString view = storeView(server); // one character a code point
    const QString wanted = plain(look);
    // A text the store cut at its length: what lies past it stays as it is.
    const QString seen = ical::PlainLines(platform::FromAnsi(base));
    const qsizetype shown =
        base.size() >= MaxTextLength && seen.size() < view.size() && view.startsWith(seen)
            ? seen.size()
            : view.size();
    const std::vector<qsizetype> from = kept(view.left(shown), wanted);
    QString text;
    qsizetype separator = -1; // where the line between SUMMARY and DESCRIPTION went
    for (qsizetype j = 0; j < wanted.size(); ++j) {
        const qsizetype i = from[size_t(j)];
        if (form == Form::Both && i == summaryPoints) separator = text.size();
        text += i < 0 ? QString(wanted[j]) : points[i];
    }
    for (qsizetype i = shown; i < points.size(); ++i)
        text += points[i];

    TTexts out;
    if (form == Form::Description) {
        out = {summary.isEmpty() ? QString() : ical::FirstLine(text), text};
    } else if (form == Form::Both && separator >= 0 && !text.left(separator).trimmed().isEmpty()) {
        // A line break typed into the SUMMARY moves what follows it to the DESCRIPTION.
        const TTexts head = textsOf(text.left(separator));
        out = {head.Summary,
               (head.Description.isEmpty() ? QString() : head.Description + QLatin1Char('\n')) +
                   text.mid(separator + 1)};
    } else {
        out = textsOf(text);
    }
    // Read back as our item of the user's text would be (the plan knows its push by that), or
    // written in the form that is.
    const TTexts typed = textsOf(wanted);
    const QString expected = joined(typed.Summary, typed.Description);
    const auto readsRight = [&](const TTexts& t) {
        return shown < view.size() || storeView(joined(t.Summary, t.Description)) == expected;
    };
    if (!readsRight(out)) out = textsOf(text);
    if (!readsRight(out)) out = typed; // (Unicode blanks the store holds as '?')
    if (out.Summary.trimmed() != summary)
        setTextProperty(c, ICAL_SUMMARY_PROPERTY, out.Summary.trimmed());
    if (out.Description.trimmed() != description) {
        setTextProperty(c, ICAL_DESCRIPTION_PROPERTY, out.Description.trimmed());
        // Its rich copy (written by Thunderbird, Outlook) would show the old text.
        for (icalproperty* p = icalcomponent_get_first_property(c, ICAL_ANY_PROPERTY); p;) {
            icalproperty* next = icalcomponent_get_next_property(c, ICAL_ANY_PROPERTY);
            if (const char* name = icalproperty_get_property_name(p);
                name && qstricmp(name, "X-ALT-DESC") == 0) {
                icalcomponent_remove_property(c, p);
                icalproperty_free(p);
            }
            p = next;
        }
    }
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

// The length of our events. Some servers (Cyrus) refuse an event without one, or of none;
// others (SOGo) give it an hour. A short one, the same everywhere, shows on a phone as a mark at
// its time; the reminder is its start (its alarm is there), whatever the length.
icaldurationtype ourLength() {
    icaldurationtype d = icaldurationtype_null_duration();
    d.minutes = 15;
    return d;
}

// The length lines of an item of ours, as canonicalOf notes them: ours, none (written before
// we gave our events one) or the hour SOGo, which marks all its items CLASS:PUBLIC, gives an
// event stored without one. (A phone on SOGo that makes our event an hour long in DURATION is
// taken for SOGo: an edit here writes our length again.)
bool oursLength(const TCanonical& c) {
    static const QByteArray ours = [] {
        char* d = icaldurationtype_as_ical_string_r(ourLength());
        const QByteArray line = "DURATION:" + QByteArray(d ? d : "") + '\n';
        icalmemory_free_buffer(d);
        return line;
    }();
    return c.Length.isEmpty() || c.Length == ours || (c.Public && c.Length == "DURATION:PT1H\n");
}

// A moment as the UTC date-time of DTSTAMP and LAST-MODIFIED.
icaltimetype utcTime(const QDateTime& moment) {
    const QDateTime u = moment.toUTC();
    icaltimetype t = icaltime_null_time();
    t.year = u.date().year(), t.month = u.date().month(), t.day = u.date().day();
    t.hour = u.time().hour(), t.minute = u.time().minute(), t.second = u.time().second();
    t.zone = icaltimezone_get_utc_timezone();
    return t;
}

// The item NewItem writes, as libical holds it, stamped at `stamp` (and modified then when
// `edited`), its SEQUENCE `sequence` when above 0; without the local zone's definition unless
// `zone` (it is no part of its hash); its text in the form we wrote before when `whole` (see
// textsOf).
Component newItem(const QByteArray& uid, const TLook& look, const QDateTime& stamp, bool zone,
                  bool whole = false, int sequence = 0, bool edited = false) {
    icalerror_set_errors_are_fatal(0);
    Component cal(icalcomponent_new_vcalendar());
    icalcomponent_add_property(cal.get(), icalproperty_new_version("2.0"));
    icalcomponent_add_property(cal.get(), icalproperty_new_prodid(OurProdId));
    if (zone) addZone(cal.get());
    icalcomponent* ev = icalcomponent_new_vevent();
    icalcomponent_add_property(ev, icalproperty_new_uid(uid.constData()));
    ical::AddStamp(ev, stamp);
    if (edited) icalcomponent_add_property(ev, icalproperty_new_lastmodified(utcTime(stamp)));
    if (sequence > 0) icalcomponent_add_property(ev, icalproperty_new_sequence(sequence));
    setStart(ev, look.DateTime);
    icalcomponent_add_property(ev, icalproperty_new_duration(ourLength()));
    setText(ev, look.Text, whole);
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

// The core of NewItem's item (see TCanonical), which is that of its text once parsed, whatever
// its stamp and zones: neither written and parsed again nor stamped with the clock, and without
// the copy of the zone's whole history.
QByteArray ourCore(const QByteArray& uid, const TLook& look, bool whole = false) {
    return canonical(newItem(uid, look, anyStamp(), false, whole).get()).Core;
}

// Whether an item may be ours, by what all of NewItem's have: a SUMMARY said again by its first
// alarm. Any other is spared the building of its core and of ours to compare with.
bool mayBeOurs(icalcomponent* main) {
    const char* summary = icalcomponent_get_summary(main);
    icalcomponent* alarm = icalcomponent_get_first_component(main, ICAL_VALARM_COMPONENT);
    icalproperty* said =
        alarm ? icalcomponent_get_first_property(alarm, ICAL_DESCRIPTION_PROPERTY) : nullptr;
    return summary && said && qstrcmp(icalproperty_get_description(said), summary) == 0;
}

// The same of a core: as many lines (one a property) as NewItem's, which depend only on
// whether it repeats and has a DESCRIPTION.
bool mayBeOurs(const QByteArray& core, uint8_t repeat) {
    static const qsizetype lines[2] = {
        ourCore("x", {EncodeDate(2027, 1, 1), RepeatNone, "x\ny"}).count('\n'),
        ourCore("x", {EncodeDate(2027, 1, 1), RepeatDaily, "x\ny"}).count('\n')};
    const qsizetype n = core.count('\n'), ours = lines[repeat != RepeatNone];
    return n == ours || n == ours - 1;
}

// Whether an item that may be ours is NewItem's for the reminder it holds as written, but for
// what canonicalOf leaves out of its core: in the form of its texts we write, or in the one we
// wrote before (the whole text as DESCRIPTION), which reads the same.
bool oursAtCore(icalcomponent* main, const TCanonical& canon, const TLook& written) {
    const char* uid = icalcomponent_get_uid(main);
    if (!uid || !*uid || !mayBeOurs(canon.Core, written.Repeat)) return false;
    if (ourCore(uid, written) == canon.Core) return true;
    const char* summary = icalcomponent_get_summary(main);
    const char* description = icalcomponent_get_description(main);
    return summary && description && qstrncmp(description, summary, qstrlen(summary)) == 0 &&
           ourCore(uid, written, true) == canon.Core;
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
    return hashOfCanonical(cal ? canonical(cal.get(), false).Text : ics);
}

namespace {

// Our item in the form we wrote before (the whole text as DESCRIPTION) renamed elsewhere by its
// SUMMARY alone: its DESCRIPTION still begins with the title its alarm says, which was our
// SUMMARY. Its text is the new title over the same rest, not both titles; null for any other
// item, and where the whole text stood for a rest that would read otherwise (see textsOf).
QString renamedWholeForm(icalcomponent* cal, icalcomponent* main) {
    icalproperty* prodid = icalcomponent_get_first_property(cal, ICAL_PRODID_PROPERTY);
    icalcomponent* alarm = icalcomponent_get_first_component(main, ICAL_VALARM_COMPONENT);
    if (!prodid || qstrcmp(icalproperty_get_prodid(prodid), OurProdId) || !alarm ||
        icalcomponent_count_components(main, ICAL_VALARM_COMPONENT) != 1 ||
        icalcomponent_get_first_property(main, ICAL_RECURRENCEID_PROPERTY))
        return {};
    icalproperty* action = icalcomponent_get_first_property(alarm, ICAL_ACTION_PROPERTY);
    icalproperty* said = icalcomponent_get_first_property(alarm, ICAL_DESCRIPTION_PROPERTY);
    if (!action || icalproperty_get_action(action) != ICAL_ACTION_DISPLAY || !said) return {};
    const QString summary =
        trimmedText(icalcomponent_get_first_property(main, ICAL_SUMMARY_PROPERTY));
    const QString description =
        trimmedText(icalcomponent_get_first_property(main, ICAL_DESCRIPTION_PROPERTY));
    const QString title =
        ical::PlainLines(QString::fromUtf8(icalproperty_get_description(said))).trimmed();
    if (summary.isEmpty() || title.isEmpty() || summary == title ||
        ical::FirstLine(description) != title)
        return {};
    const TTexts was = textsOf(description);
    if (was.Description == description) return {}; // whole as we still write it
    return was.Description.isEmpty() ? summary : summary + QLatin1Char('\n') + was.Description;
}

// The items this thread's plan reads, read ahead (TReadAhead); null: none.
thread_local const TReadAhead* readAhead = nullptr;

// An item's reading from its parse (ParseForReading, null where that failed).
TServerItem readParsed(const QByteArray& ics, Component cal, qint64 now, bool firstSight) {
    TServerItem out;
    if (!cal) return out;
    icalcomponent* main = mainComponent(cal.get());
    if (!main) return out;
    if (const char* uid = icalcomponent_get_uid(main)) out.Uid = uid;
    if (icalproperty* p = icalcomponent_get_first_property(main, ICAL_SEQUENCE_PROPERTY))
        out.Sequence = std::max(0, icalproperty_get_sequence(p));
    const bool maybeOurs = !out.Uid.isEmpty() && mayBeOurs(main);
    const TCanonical canon = canonical(cal.get(), maybeOurs);
    out.Hash = hashOfCanonical(canon.Text);
    if (!writtenOf(ics, cal.get(), main, out.Written)) return out;
    out.Ok = true;
    if (const QString text = renamedWholeForm(cal.get(), main); !text.isNull()) {
        out.Written.Text =
            platform::ToAnsi(QString(text).replace(QLatin1Char('\n'), QLatin1String("\r\n")));
        if (out.Written.Text.size() > MaxTextLength) out.Written.Text.truncate(MaxTextLength);
    }
    // Ours, whatever servers wrote into it, but for what another client may have changed:
    // its length, acknowledgements.
    const bool atCore = maybeOurs && oursAtCore(main, canon, out.Written);
    // Never dismissed anywhere: the reminder it was written for, due until dismissed here,
    // whatever another client made of its length.
    const bool asWritten = atCore && !canon.Acknowledged;
    out.Ours = asWritten && oursLength(canon);
    const TNextAlarm next = NextAlarm(cal.get(), now, firstSight);
    out.Series = icalcomponent_get_first_property(main, ICAL_RRULE_PROPERTY) ||
                 icalcomponent_get_first_property(main, ICAL_RDATE_PROPERTY);
    out.Silent = !next.Has && !asWritten;
    out.Look = out.Written;
    if (next.Has && !asWritten) {
        out.Look.DateTime = LocalDateTime(next.Alarm);
        if (!next.Text.isEmpty()) out.Look.Text = next.Text;
        // Ours but for acknowledgements: its rule is the store's repetition, kept as such.
        if (out.Series) out.Look.Repeat = atCore ? out.Written.Repeat : next.Repeat;
    }
    return out;
}

TServerItem readItem(const QByteArray& ics, qint64 now, bool firstSight) {
    if (readAhead)
        if (const TServerItem* known = readAhead->find(ics, now, firstSight)) return *known;
    return readParsed(ics, ParseForReading(ics), now, firstSight);
}

// ---- Many items at once -------------------------------------------------------------------
//
// libical reads on several threads at once (it is built with its locks here: its list of zones
// is loaded once under a lock, each zone's definition and clock changes under locks), but for
// one thing: a look-up of a zone name its list lacks, whose file the system's zone data has
// (an old name, "Brazil/East"), appends that zone to the list while other threads may be
// searching it. Every look-up goes by a name the item holds (a TZID) or by the computer's zone.
// So: the names the texts hold are looked up here first, on one thread; each item is parsed
// on any thread (the parse alone looks up nothing), and read on there only when every name
// its parse holds was among those (else it is read here afterwards, as are items whose bytes
// are not UTF-8, which the calendar reader parses again in another form). libical's other
// globals are only written with what they hold already: the errors not fatal (set here
// first), and the parse's state for malformed data, set here to what each parse sets it to.
// Our own reading (here, occurrence.cpp, ical/) keeps nothing between items, and must not.

// Below this many items one thread reads them sooner than several start.
constexpr size_t MinParallel = 64;
// Items a thread: fewer, and starting it costs more than it gains.
constexpr size_t PerThread = 32;
// Threads, at most, unless asked for more: every local time an item's reading works out passes
// one by one through Qt's lock around the C library's zone (QDateTime's local time), so more
// threads wait more than they gain (10,000 phone items: 0.27 s on one thread, 0.15 s on two,
// 0.11 s on four, 0.09 s on eight, at 0.30, 0.37 and 0.49 s of processor).
constexpr int MaxThreads = 4;

// work(i) for each i below n on `threads` threads, this one among them, each taking the next
// i when it is free.
template <typename F> void onThreads(size_t n, int threads, const F& work) {
    std::atomic<size_t> next{0};
    const auto run = [&] {
        for (size_t i = next++; i < n; i = next++)
            work(i);
    };
    std::vector<std::thread> others;
    for (int t = 1; t < threads; ++t) {
        try {
            others.emplace_back(run);
        } catch (const std::system_error&) {
            break; // (no more threads now: those there do it)
        }
    }
    run();
    for (std::thread& t : others)
        t.join();
}

// The zone names a text holds, as most write them: TZID=name (quoted or not), TZID:name. An
// item holding a name otherwise (folded, in small letters) is read on the first thread.
void namesInText(const QByteArray& ics, QSet<QByteArray>& out) {
    static const QByteArrayMatcher tzid("TZID");
    for (qsizetype at = tzid.indexIn(ics); at >= 0; at = tzid.indexIn(ics, at + 4)) {
        qsizetype from = at + 4;
        if (from >= ics.size() || (ics[from] != '=' && ics[from] != ':')) continue;
        const bool parameter = ics[from++] == '=';
        const bool quoted = parameter && from < ics.size() && ics[from] == '"';
        if (quoted) ++from;
        qsizetype end = from;
        while (end < ics.size() && ics[end] != '\r' && ics[end] != '\n' &&
               !(quoted ? ics[end] == '"' : parameter && (ics[end] == ';' || ics[end] == ':')))
            ++end;
        out.insert(ics.mid(from, end - from));
    }
}

// Every zone name reading cal may look up in libical's list: the TZIDs of its properties at
// any depth (and of its VTIMEZONEs). (Iteratively: a server's item may nest deeper than a stack.)
bool namesLookedUp(icalcomponent* cal, const QSet<QByteArray>& lookedUp) {
    std::vector<icalcomponent*> open{cal};
    while (!open.empty()) {
        icalcomponent* c = open.back();
        open.pop_back();
        for (icalproperty* p = icalcomponent_get_first_property(c, ICAL_ANY_PROPERTY); p;
             p = icalcomponent_get_next_property(c, ICAL_ANY_PROPERTY)) {
            for (icalparameter* z = icalproperty_get_first_parameter(p, ICAL_TZID_PARAMETER); z;
                 z = icalproperty_get_next_parameter(p, ICAL_TZID_PARAMETER)) {
                const char* name = icalparameter_get_tzid(z);
                if (name && !lookedUp.contains(QByteArray(name))) return false;
            }
            if (icalproperty_isa(p) == ICAL_TZID_PROPERTY) {
                const char* name = icalproperty_get_tzid(p);
                if (name && !lookedUp.contains(QByteArray(name))) return false;
            }
        }
        for (icalcomponent* in = icalcomponent_get_first_component(c, ICAL_ANY_COMPONENT); in;
             in = icalcomponent_get_next_component(c, ICAL_ANY_COMPONENT))
            open.push_back(in);
    }
    return true;
}

// A zone name looked up in libical's list as a read looks it up (libical's prefixed TZID, then
// the plain name), each zone found with its definition loaded.
void lookUpZone(const QByteArray& name) {
    for (icaltimezone* zone : {icaltimezone_get_builtin_timezone_from_tzid(name.constData()),
                               icaltimezone_get_builtin_timezone(name.constData())})
        if (zone) {
            icaltimezone_get_component(zone);
            icaltimezone_get_tzid(zone);
        }
}

} // namespace

std::vector<TServerItem> ReadItems(const std::vector<TItemText>& items, qint64 now, int threads) {
    std::vector<TServerItem> out(items.size());
    if (threads <= 0) threads = std::min(QThread::idealThreadCount(), MaxThreads);
    threads = int(std::min<size_t>(size_t(std::max(threads, 1)), items.size() / PerThread));
    if (items.size() < MinParallel || threads < 2) {
        for (size_t i = 0; i < items.size(); ++i)
            out[i] = readItem(items[i].Ics, now, items[i].FirstSight);
        return out;
    }
    if (icalerror_get_errors_are_fatal()) icalerror_set_errors_are_fatal(0);
    const icalerrorstate malformed = icalerror_get_error_state(ICAL_MALFORMEDDATA_ERROR);
    icalerror_set_error_state(ICAL_MALFORMEDDATA_ERROR, ICAL_ERROR_NONFATAL);
    icaltimezone_get_builtin_timezones();
    icaltimezone_get_utc_timezone();
    const QByteArray zone = systemZone();
    QSet<QByteArray> lookedUp{zone};
    for (const TItemText& item : items)
        namesInText(item.Ics, lookedUp);
    for (const QByteArray& name : std::as_const(lookedUp))
        lookUpZone(name);
    const int year = platform::Now().date().year();
    std::vector<char> later(items.size(), 0);
    onThreads(items.size(), threads, [&](size_t i) {
        readersZone = &zone;
        const TItemText& item = items[i];
        Component cal = item.Ics.isValidUtf8() ? ParsedText(item.Ics) : nullptr;
        if (!item.Ics.isValidUtf8() || (cal && !namesLookedUp(cal.get(), lookedUp)))
            later[i] = 1;
        else
            out[i] = readParsed(item.Ics, ReadingOf(std::move(cal), year), now, item.FirstSight);
        readersZone = nullptr;
    });
    icalerror_set_error_state(ICAL_MALFORMEDDATA_ERROR, malformed);
    for (size_t i = 0; i < items.size(); ++i)
        if (later[i]) out[i] = readItem(items[i].Ics, now, items[i].FirstSight);
    return out;
}

TReadAhead::TReadAhead(const std::vector<TEntry>& entries, const TServerView& server, qint64 now)
    : now_(now), outer_(readAhead) {
    QSet<QByteArray> ofEntries;
    for (const TEntry& e : entries)
        ofEntries.insert(e.Href);
    for (const auto& [path, fetched] : server.Fetched)
        if (!fetched.Ics.isEmpty()) items_.push_back({fetched.Ics, !ofEntries.contains(path)});
    if (items_.size() < MinParallel) {
        items_.clear(); // (read one by one as the plan comes to them)
        return;
    }
    read_ = ReadItems(items_, now);
    for (size_t i = 0; i < items_.size(); ++i)
        at_.insert(items_[i].Ics.constData(), i);
    readAhead = this;
}

TReadAhead::~TReadAhead() {
    if (readAhead == this) readAhead = outer_;
}

const TServerItem* TReadAhead::find(const QByteArray& ics, qint64 now, bool firstSight) const {
    if (now != now_) return nullptr;
    const auto it = at_.find(ics.constData());
    if (it == at_.end()) return nullptr;
    const TItemText& item = items_[*it];
    return item.Ics.size() == ics.size() && item.FirstSight == firstSight ? &read_[*it] : nullptr;
}

TServerItem ReadItem(const QByteArray& ics) {
    return ReadItem(ics, platform::Now().toSecsSinceEpoch());
}

TServerItem ReadItem(const QByteArray& ics, qint64 now) {
    return readItem(ics, now, false);
}

TServerItem ReadNewItem(const QByteArray& ics, qint64 now) {
    return readItem(ics, now, true);
}

QByteArray NewItem(const QByteArray& uid, const TLook& look, int sequence, bool edited) {
    return text(newItem(uid, look, platform::Now(), true, false, sequence, edited).get());
}

int SequenceOf(const QByteArray& ics) {
    Component cal = ParseCalendar(ics);
    icalcomponent* main = cal ? mainComponent(cal.get()) : nullptr;
    icalproperty* p =
        main ? icalcomponent_get_first_property(main, ICAL_SEQUENCE_PROPERTY) : nullptr;
    return p ? std::max(0, icalproperty_get_sequence(p)) : 0;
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

namespace {

// A component changed at `now`: LAST-MODIFIED says so, and a `significant` change (of its
// times or rule) counts one more SEQUENCE. Each in place, where the item had it.
void revised(icalcomponent* c, bool significant, const QDateTime& now) {
    if (significant) {
        icalproperty* p = icalcomponent_get_first_property(c, ICAL_SEQUENCE_PROPERTY);
        const int sequence = p ? icalproperty_get_sequence(p) : 0;
        if (p)
            icalproperty_set_sequence(p, std::max(sequence, 0) + 1);
        else
            icalcomponent_add_property(c, icalproperty_new_sequence(1));
    }
    const icaltimetype t = utcTime(now);
    if (icalproperty* p = icalcomponent_get_first_property(c, ICAL_LASTMODIFIED_PROPERTY))
        icalproperty_set_lastmodified(p, t);
    else
        icalcomponent_add_property(c, icalproperty_new_lastmodified(t));
}

} // namespace

namespace {

// One content line of an item: in which component (each by its place among its siblings, from
// the calendar down), as written (folded, with its line end) and unfolded.
struct TContentLine {
    QByteArray Component;
    QByteArray Raw;
    QByteArray Content;
    bool Property = false; // not BEGIN or END
};

QList<TContentLine> contentLines(const QByteArray& ics) {
    QList<TContentLine> out;
    QList<QByteArray> path;
    QList<int> children = {0};
    for (qsizetype at = 0; at < ics.size();) {
        qsizetype end = ics.indexOf('\n', at);
        end = end < 0 ? ics.size() : end + 1;
        const QByteArray physical = ics.mid(at, end - at);
        at = end;
        if (!out.isEmpty() && (physical.startsWith(' ') || physical.startsWith('\t'))) {
            out.last().Raw += physical;
            QByteArray piece = physical.mid(1);
            while (piece.endsWith('\n') || piece.endsWith('\r'))
                piece.chop(1);
            out.last().Content += piece;
            continue;
        }
        QByteArray content = physical;
        while (content.endsWith('\n') || content.endsWith('\r'))
            content.chop(1);
        if (content.isEmpty()) continue;
        TContentLine line{path.join('/'), physical, content, true};
        const QByteArray upper = content.toUpper();
        if (upper.startsWith("BEGIN:")) {
            line.Property = false;
            path.append(upper.mid(6) + '.' + QByteArray::number(children.last()++));
            children.append(0);
        } else if (upper.startsWith("END:")) {
            line.Property = false;
            if (!path.isEmpty()) path.removeLast();
            if (children.size() > 1) children.removeLast();
        }
        out.append(line);
    }
    return out;
}

// The item libical wrote (`written`, from the server's `original` changed) with each property
// libical left as it read it in the original's own bytes: libical drops default parameters
// (TRIGGER;VALUE=DURATION) and the escapes of other clients' own properties (X-ALT-DESC), and
// folds at its own width. Where libical read a component's properties otherwise than they are
// written (one it dropped or added), that component is left as libical wrote it.
QByteArray keptAsWritten(const QByteArray& original, const QByteArray& written) {
    Component again = ParseCalendar(original);
    if (!again) return written;
    const QList<TContentLine> raw = contentLines(original);
    const QList<TContentLine> read = contentLines(text(again.get()));
    QHash<QByteArray, QList<const TContentLine*>> rawOf, readOf;
    for (const TContentLine& l : raw)
        if (l.Property) rawOf[l.Component].append(&l);
    for (const TContentLine& l : read)
        if (l.Property) readOf[l.Component].append(&l);
    // content as libical writes it -> the original's lines of it, per component
    QHash<QByteArray, QMultiHash<QByteArray, QByteArray>> keep;
    for (auto it = readOf.cbegin(); it != readOf.cend(); ++it) {
        const QList<const TContentLine*>& mine = rawOf.value(it.key());
        if (mine.size() != it.value().size()) continue;
        QMultiHash<QByteArray, QByteArray>& k = keep[it.key()];
        for (qsizetype i = mine.size() - 1; i >= 0; --i) {
            QByteArray line;
            for (const QByteArray& physical : mine[i]->Raw.split('\n')) {
                QByteArray p = physical;
                if (p.endsWith('\r')) p.chop(1);
                if (!p.isEmpty()) line += p + "\r\n";
            }
            k.insert(it.value()[i]->Content, line);
        }
    }
    QByteArray out;
    out.reserve(written.size());
    for (const TContentLine& l : contentLines(written)) {
        if (l.Property) {
            auto k = keep.find(l.Component);
            if (k != keep.end()) {
                auto found = k->find(l.Content);
                if (found != k->end()) {
                    out += found.value();
                    k->erase(found);
                    continue;
                }
            }
        }
        out += l.Raw;
    }
    return out;
}

} // namespace

QByteArray ChangedItem(const QByteArray& serverIcs, const TLook& base, const TLook& look) {
    Component cal = ParseCalendar(serverIcs);
    if (!cal) return {};
    icalcomponent* main = mainComponent(cal.get());
    if (!main) return {};
    // Ours but for its length or acknowledgements (see ReadItem).
    TLook written;
    const bool ours = mayBeOurs(main) && writtenOf(serverIcs, cal.get(), main, written) &&
                      oursAtCore(main, canonical(cal.get()), written);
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
    if (look.Text != base.Text) {
        if (ours)
            setText(main, look.Text);
        else
            changeText(main, base.Text, look.Text);
        // Ours, its alarm says its summary, so that it stays ours.
        if (ours) {
            icalcomponent* alarm = icalcomponent_get_first_component(main, ICAL_VALARM_COMPONENT);
            icalproperty* said = icalcomponent_get_first_property(alarm, ICAL_DESCRIPTION_PROPERTY);
            icalproperty_set_description(said, firstLine(plain(look.Text)).constData());
        }
    }
    if (look.Repeat != base.Repeat || monthEnd) setRepeat(main, look.Repeat);
    const QDateTime now = platform::Now();
    if (look != base) {
        // A new time or rule is a revision others must take over (RFC 5545, SEQUENCE); a new
        // text alone is not one (SEQUENCE stays), yet the item was modified.
        const bool times = Minutes(look.DateTime) != Minutes(base.DateTime);
        revised(main, times || look.Repeat != base.Repeat, now);
        if (times) {
            const char* uid = icalcomponent_get_uid(main);
            for (icalcomponent* c =
                     icalcomponent_get_first_component(cal.get(), ICAL_ANY_COMPONENT);
                 c; c = icalcomponent_get_next_component(cal.get(), ICAL_ANY_COMPONENT))
                if (c != main && icalcomponent_get_first_property(c, ICAL_RECURRENCEID_PROPERTY) &&
                    qstrcmp(icalcomponent_get_uid(c), uid) == 0)
                    revised(c, true, now); // moved with the series (shiftSeries)
        }
    }
    removeAll(main, ICAL_DTSTAMP_PROPERTY);
    ical::AddStamp(main, now);
    return keptAsWritten(serverIcs, text(cal.get()));
}

} // namespace davsync
