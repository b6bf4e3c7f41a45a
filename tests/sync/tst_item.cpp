// Another client's item changed here (ChangedItem): the reminder is an alarm of one occurrence,
// so the item moves by as much as the reminder did, its start and end each in its own form;
// only they and the texts and rule are rewritten, everything else stays as it was. Our own
// items: of a length every server takes, and known as ours however a server stores them.
// Local zone: America/Sao_Paulo (UTC-3, no summer time since 2019); the clock: 01/03/2026.
#include "tests/sync/radicale.h"

#include "platform/clock.h"
#include "platform/codepage.h"
#include "sync/dav.h"
#include "sync/item.h"
#include "sync/occurrence.h"
#include "sync/plan.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>
#include <QTimeZone>
#include <QXmlStreamReader>

#include <libical/ical.h>

#include "tests/support/testsupport.h"

// The zone the expected wall times are in, also when the program is run by hand.
[[maybe_unused]] const bool ZoneSet = testsupport::UseZone("America/Sao_Paulo");

using namespace synctest;

Q_DECLARE_METATYPE(davsync::TLook)

namespace {

// Summer time starts on the last Sunday of March, 29 March in 2026. The row that moves an event
// from the 27th to the 30th crosses it: 07:00 in São Paulo is 10:00 in Lisbon before and 11:00
// after, so 90 minutes later is 12:30, not 11:30.
const QByteArray Lisbon = "BEGIN:VTIMEZONE\r\nTZID:Europe/Lisbon\r\nBEGIN:DAYLIGHT\r\n"
                          "TZOFFSETFROM:+0000\r\nTZOFFSETTO:+0100\r\nTZNAME:WEST\r\n"
                          "DTSTART:19700329T010000\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\n"
                          "END:DAYLIGHT\r\nBEGIN:STANDARD\r\nTZOFFSETFROM:+0100\r\n"
                          "TZOFFSETTO:+0000\r\nTZNAME:WET\r\nDTSTART:19701025T020000\r\n"
                          "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nEND:STANDARD\r\n"
                          "END:VTIMEZONE\r\n";

// A phone's item: an attendee, an alarm and a rule we can't repeat by, around `times`.
QByteArray phoneItem(const QByteArray& times, const QByteArray& kind = "VEVENT",
                     const QByteArray& zones = {}) {
    // `times` must be whole lines, each with its CRLF, as they are set between two other
    // properties. `zones` goes before the component, at the level of the calendar.
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Telefone//PT\r\n" + zones +
           "BEGIN:" + kind + "\r\nUID:telefone-2@exemplo\r\nDTSTAMP:20260101T000000Z\r\n" + times +
           "SUMMARY:Aula\r\nDESCRIPTION:Levar o livro\r\nRRULE:FREQ=WEEKLY;BYDAY=MO,WE\r\n"
           "ATTENDEE;CN=Bia:mailto:bia@exemplo.com\r\nLOCATION:Sala 2\r\nBEGIN:VALARM\r\n"
           "ACTION:DISPLAY\r\nDESCRIPTION:Aula\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\nEND:" +
           kind + "\r\nEND:VCALENDAR\r\n";
}

// The lines of one property of the main component.
QStringList linesOf(const QByteArray& ics, const QByteArray& kind, const QString& name) {
    QStringList out;
    // The bar right after the component keeps out the lines of its alarms, whose path goes on with
    // "/VALARM". The ":" or ";" after the name keeps out longer names that begin the same way.
    const QString prefix =
        QStringLiteral("VCALENDAR/") + QString::fromLatin1(kind) + QLatin1Char('|');
    for (const QString& line : ItemLines(ics))
        if (line.startsWith(prefix + name + QLatin1Char(':')) ||
            line.startsWith(prefix + name + QLatin1Char(';')))
            out << line.mid(prefix.size());
    return out;
}

// Our items of every repetition, as stores hold them.
struct TOurs {
    const char* name;
    davsync::TLook look;
};
const TOurs OurLooks[] = {
    {"Nenhuma", {EncodeDate(2027, 1, 10) + EncodeTime(9, 30), RepeatNone, "Consulta"}},
    {"Diária",
     {EncodeDate(2027, 1, 10) + EncodeTime(7, 0), RepeatDaily,
      "Rem\xe9"
      "dio\r\nDepois do caf\xe9"}},
    {"Semanal", {EncodeDate(2027, 1, 11) + EncodeTime(18, 0), RepeatWeekly, "Aula"}},
    {"Mensal, dia 15", {EncodeDate(2027, 1, 15) + EncodeTime(9, 0), RepeatMonthly, "Conta"}},
    {"Mensal, dia 31", {EncodeDate(2027, 1, 31) + EncodeTime(8, 0), RepeatMonthly, "Aluguel"}},
    {"Anual, 29/02",
     {EncodeDate(2028, 2, 29) + EncodeTime(8, 0), RepeatYearly,
      "Anivers\xe1"
      "rio"}},
};

QByteArray unfolded(QByteArray ics) {
    return ics.replace("\r\n ", "").replace("\r\n\t", "");
}

// Folded at `width` octets, never inside a character.
QByteArray folded(const QByteArray& ics, int width) {
    QByteArray out;
    for (const QByteArray& line : unfolded(ics).split('\n')) {
        const QByteArray l = line.endsWith('\r') ? line.chopped(1) : line;
        for (qsizetype at = 0, next = 0; at < l.size(); at = next) {
            next = std::min(at + width, l.size());
            while (next < l.size() && (uchar(l[next]) & 0xc0) == 0x80)
                --next;
            out += (at ? " " : "") + l.mid(at, next - at) + "\r\n";
        }
    }
    return out;
}

// The lines of the main component's own properties (not its alarm's) and the rest around them.
struct TEventLines {
    QByteArray before, after;
    QList<QByteArray> own;
};
TEventLines eventLines(const QByteArray& ics) {
    TEventLines out;
    const QByteArray text = unfolded(ics);
    const qsizetype begin = text.indexOf("BEGIN:VEVENT\r\n") + 14;
    const qsizetype alarm = text.indexOf("BEGIN:VALARM");
    const qsizetype end = text.indexOf("END:VEVENT");
    out.before = text.left(begin);
    out.after = text.mid(alarm, end - alarm) + text.mid(end);
    for (const QByteArray& l : text.mid(begin, alarm - begin).split('\n'))
        if (!l.trimmed().isEmpty()) out.own << l.trimmed() + "\r\n";
    return out;
}

// What SOGo makes of an item PUT there: CLASS:PUBLIC, and an hour's length when it has none.
QByteArray sogo(QByteArray ics) {
    if (!unfolded(ics).contains("\r\nDURATION:") && !unfolded(ics).contains("\r\nDTEND"))
        ics.replace("END:VEVENT", "DURATION:PT1H\r\nEND:VEVENT");
    return ics.replace("END:VEVENT", "CLASS:PUBLIC\r\nEND:VEVENT");
}

// A server that stores items in its own way: its own stamps and counters, the event's
// properties in another order, its own time zone definition, folded at another width.
QByteArray cyrus(const QByteArray& ics) {
    TEventLines e = eventLines(ics);
    // (A SEQUENCE of the item's own is kept; one is added where it has none.)
    QList<QByteArray> own = {"CREATED:20270102T101010Z\r\n", "SEQUENCE:0\r\n",
                             "LAST-MODIFIED:20270102T101010Z\r\n"};
    for (const QByteArray& l : e.own) {
        if (l.startsWith("SEQUENCE")) own.removeAll("SEQUENCE:0\r\n");
        if (!l.startsWith("LAST-MODIFIED"))
            own.prepend(l.startsWith("DTSTAMP") ? QByteArray("DTSTAMP:20270102T101010Z\r\n") : l);
    }
    QByteArray before = e.before;
    const qsizetype zone = before.indexOf("BEGIN:VTIMEZONE");
    if (zone >= 0)
        before = before.left(zone) +
                 "BEGIN:VTIMEZONE\r\nTZID:America/Sao_Paulo\r\nBEGIN:STANDARD\r\n"
                 "DTSTART:19700101T000000\r\nTZOFFSETFROM:-0300\r\nTZOFFSETTO:-0300\r\n"
                 "TZNAME:-03\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n" +
                 before.mid(before.indexOf("END:VTIMEZONE\r\n") + 15);
    before.replace("VERSION:2.0\r\n", "");
    before.replace("BEGIN:VCALENDAR\r\n", "BEGIN:VCALENDAR\r\nCALSCALE:GREGORIAN\r\n");
    before.replace("END:VTIMEZONE\r\n", "END:VTIMEZONE\r\nVERSION:2.0\r\n");
    return folded(before + own.join() + e.after, 61);
}

// Ours as we wrote them before our events had a length.
QByteArray withoutLength(QByteArray ics) {
    return ics.replace("DURATION:PT15M\r\n", "");
}

// The event's start moved by `seconds` as its end, in its own form.
QByteArray endAfter(const QByteArray& ics, int seconds) {
    const QByteArray text = unfolded(ics);
    for (const QByteArray& l : text.mid(text.indexOf("BEGIN:VEVENT")).split('\n'))
        if (l.startsWith("DTSTART")) {
            const qsizetype colon = l.lastIndexOf(':');
            const QByteArray value = l.mid(colon + 1).trimmed();
            const bool utc = value.endsWith('Z');
            const QDateTime t = QDateTime::fromString(QString::fromLatin1(value.left(15)),
                                                      QStringLiteral("yyyyMMdd'T'HHmmss"));
            return "DTEND" + l.mid(7, colon - 6) +
                   t.addSecs(seconds).toString(QStringLiteral("yyyyMMdd'T'HHmmss")).toLatin1() +
                   (utc ? "Z" : "") + "\r\n";
        }
    return {};
}

// The lines of an event's length: its DURATION and DTEND.
QStringList lengthOf(const QByteArray& ics) {
    return linesOf(ics, "VEVENT", QStringLiteral("DURATION")) +
           linesOf(ics, "VEVENT", QStringLiteral("DTEND"));
}

// Items as other clients write them: their product ids, property orders, marks of their own,
// texts the store can't hold whole (emoji, other scripts), lines folded at 75 octets.
const QByteArray SaoPauloZone = "BEGIN:VTIMEZONE\r\nTZID:America/Sao_Paulo\r\nBEGIN:STANDARD\r\n"
                                "TZOFFSETFROM:-0300\r\nTZOFFSETTO:-0300\r\nTZNAME:-03\r\n"
                                "DTSTART:19700101T000000\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";

QByteArray eds(const QByteArray& kind, const QByteArray& times, const QByteArray& texts) {
    const QByteArray zone =
        QByteArray(SaoPauloZone)
            .replace("TZID:America/Sao_Paulo",
                     "TZID:/freeassociation.sourceforge.net/America/Sao_Paulo\r\n"
                     "X-LIC-LOCATION:America/Sao_Paulo");
    return folded(
        "BEGIN:VCALENDAR\r\nCALSCALE:GREGORIAN\r\n"
        "PRODID:-//Ximian//NONSGML Evolution Calendar//EN\r\nVERSION:2.0\r\n" +
            zone + "BEGIN:" + kind +
            "\r\nUID:20260215T101500Z-4242-1000-1-7@casa\r\n"
            "DTSTAMP:20260215T101500Z\r\n" +
            QByteArray(times).replace("TZID=", "TZID=/freeassociation.sourceforge.net/") +
            "SEQUENCE:2\r\n" + texts +
            "CLASS:PUBLIC\r\nTRANSP:OPAQUE\r\nX-EVOLUTION-CALDAV-ETAG:\"7\"\r\n"
            "CREATED:20260215T101500Z\r\nLAST-MODIFIED:20260215T101600Z\r\n"
            "BEGIN:VALARM\r\nX-EVOLUTION-ALARM-UID:20260215T101500Z-4242-1000-1-8@casa\r\n"
            "ACTION:DISPLAY\r\nTRIGGER;VALUE=DURATION;RELATED=START:-PT15M\r\n"
            "DESCRIPTION:Lembrete\r\nEND:VALARM\r\nEND:" +
            kind + "\r\nEND:VCALENDAR\r\n",
        75);
}

const QByteArray EdsEvent =
    eds("VEVENT",
        "DTSTART;TZID=America/Sao_Paulo:20260310T140000\r\n"
        "DTEND;TZID=America/Sao_Paulo:20260310T150000\r\n",
        "SUMMARY:EDS emoji: Festa 🎉 会議 Ωmega\r\nDESCRIPTION:Levar 🍰 e ☕\r\n");
// A task with a SUMMARY alone.
const QByteArray EdsTask = eds("VTODO", "DUE;TZID=America/Sao_Paulo:20260311T180000\r\n",
                               "SUMMARY:Comprar 🥖 e 🧀\r\n");

const QByteArray ThunderbirdEvent =
    folded("BEGIN:VCALENDAR\r\nPRODID:-//Mozilla.org/NONSGML Mozilla Calendar V1.1//EN\r\n"
           "VERSION:2.0\r\n" +
               SaoPauloZone +
               "BEGIN:VEVENT\r\nCREATED:20260220T120000Z\r\nLAST-MODIFIED:20260220T120500Z\r\n"
               "DTSTAMP:20260220T120500Z\r\nUID:8a6b2c1e-5d1f-4b7a-9c3e-2f0d1a2b3c4d\r\n"
               "SUMMARY:TB rico: Conselho de classe\r\n"
               "DTSTART;TZID=America/Sao_Paulo:20260312T190000\r\n"
               "DTEND;TZID=America/Sao_Paulo:20260312T210000\r\n"
               "DESCRIPTION:Pauta: notas do bimestre\\, recuperação\\, 🎓 formatura\r\n"
               "X-ALT-DESC;FMTTYPE=text/html:<html><body><p>Pauta: notas do bimestre\\, "
               "<b>recuperação</b>\\, 🎓 formatura</p></body></html>\r\n"
               "SEQUENCE:1\r\nX-MOZ-GENERATION:2\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\n"
               "TRIGGER;VALUE=DURATION:-PT30M\r\nDESCRIPTION:Default Mozilla Description\r\n"
               "END:VALARM\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
           75);

// A weekly series with one occurrence moved and renamed; its alarm says its summary, as ours do.
const QByteArray KhalSeries = folded(
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n"
    "PRODID:-//PIMUTILS.ORG//NONSGML khal / icalendar //EN\r\n" +
        SaoPauloZone +
        "BEGIN:VEVENT\r\nSUMMARY:khal: Reunião 会議 📅\r\n"
        "DTSTART;TZID=America/Sao_Paulo:20260302T100000\r\n"
        "DTEND;TZID=America/Sao_Paulo:20260302T110000\r\nDTSTAMP:20260220T130000Z\r\n"
        "UID:KX7QZ2W9M1@notebook\r\nSEQUENCE:0\r\nRRULE:FREQ=WEEKLY;BYDAY=MO\r\n"
        "DESCRIPTION:Sala ③ — trazer 📎\r\nLOCATION:Sala 2\r\nBEGIN:VALARM\r\n"
        "ACTION:DISPLAY\r\nDESCRIPTION:khal: Reunião 会議 📅\r\nTRIGGER:-PT10M\r\n"
        "END:VALARM\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\nSUMMARY:khal: Reunião 会議 📅 (adiada)\r\n"
        "DTSTART;TZID=America/Sao_Paulo:20260317T100000\r\n"
        "DTEND;TZID=America/Sao_Paulo:20260317T110000\r\nDTSTAMP:20260220T130000Z\r\n"
        "UID:KX7QZ2W9M1@notebook\r\nRECURRENCE-ID;TZID=America/Sao_Paulo:20260316T100000\r\n"
        "SEQUENCE:1\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
    75);

// A phone's event whose DESCRIPTION begins with its SUMMARY.
const QByteArray DescriptionWhole =
    folded("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Telefone//PT\r\nBEGIN:VEVENT\r\n"
           "UID:telefone-9@exemplo\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:20260320T120000Z\r\n"
           "DTEND:20260320T130000Z\r\nSUMMARY:Dentista 🦷\r\n"
           "DESCRIPTION:Dentista 🦷\\nLevar a carteirinha\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
           75);

// Each item's SUMMARY and DESCRIPTION ("-": none), after "|" for the main one, "*|" for an
// override.
QStringList textsOf(const QByteArray& ics) {
    QStringList out;
    icalcomponent* cal = icalparser_parse_string(ics.constData());
    for (icalcomponent* c = icalcomponent_get_first_component(cal, ICAL_ANY_COMPONENT); c;
         c = icalcomponent_get_next_component(cal, ICAL_ANY_COMPONENT)) {
        if (icalcomponent_isa(c) != ICAL_VEVENT_COMPONENT &&
            icalcomponent_isa(c) != ICAL_VTODO_COMPONENT)
            continue;
        const auto value = [](const char* v) {
            return v ? QString::fromUtf8(v) : QStringLiteral("-");
        };
        const bool override = icalcomponent_get_first_property(c, ICAL_RECURRENCEID_PROPERTY);
        out << (override ? QStringLiteral("*|") : QStringLiteral("|")) +
                   value(icalcomponent_get_summary(c)) + QLatin1Char('|') +
                   value(icalcomponent_get_description(c));
    }
    icalcomponent_free(cal);
    out.sort();
    return out;
}

// Ours as we wrote them before: the whole text as DESCRIPTION.
QByteArray wholeForm(const QByteArray& ours, const QByteArray& ansi) {
    const QByteArray escaped = platform::FromAnsi(ansi)
                                   .replace(QLatin1Char('\\'), QLatin1String("\\\\"))
                                   .replace(QLatin1Char(','), QLatin1String("\\,"))
                                   .replace(QLatin1Char(';'), QLatin1String("\\;"))
                                   .replace(QLatin1String("\r\n"), QLatin1String("\\n"))
                                   .toUtf8();
    QByteArray out;
    bool alarm = false;
    for (const QByteArray& line : unfolded(ours).split('\n')) {
        alarm = line.startsWith("BEGIN:VALARM") || (alarm && !line.startsWith("END:VALARM"));
        if (line.isEmpty() || (!alarm && line.startsWith("DESCRIPTION:"))) continue;
        out += line + '\n';
        if (line.startsWith("SUMMARY:")) out += "DESCRIPTION:" + escaped + "\r\n";
    }
    return out;
}

// A phone's item of one component (its lines one a line, \n), the zones it names before it.
QByteArray phoneShaped(const QByteArray& lines, const QByteArray& zones = SaoPauloZone,
                       const QByteArray& kind = "VEVENT") {
    QByteArray body = "BEGIN:" + kind +
                      "\nUID:f1@telefone\nDTSTAMP:20260101T000000Z\nSUMMARY:Aula\n" + lines +
                      "\nEND:" + kind + "\n";
    body.replace("\n", "\r\n");
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Telefone//PT\r\n" + zones + body +
           "END:VCALENDAR\r\n";
}

const QByteArray Alarm15 = "BEGIN:VALARM\nACTION:DISPLAY\nDESCRIPTION:Aula\nTRIGGER:-PT15M\n"
                           "END:VALARM";
const QByteArray SaoPauloStart = "DTSTART;TZID=America/Sao_Paulo:";
// Items whose hashes states of earlier versions hold (see hashesKept).
const QByteArray PhoneZoned = phoneShaped(
    SaoPauloStart + "20260310T090000\nDURATION:PT1H\nDESCRIPTION:Levar os papéis\n" + Alarm15);
const QByteArray PhoneMoved =
    phoneShaped(SaoPauloStart + "20260203T140000\nRRULE:FREQ=WEEKLY\nEND:VEVENT\nBEGIN:VEVENT\n"
                                "UID:f1@telefone\nDTSTAMP:20260101T000000Z\nSUMMARY:Aula trocada\n"
                                "RECURRENCE-ID;TZID=America/Sao_Paulo:20260303T140000\n"
                                "DTSTART;TZID=America/Sao_Paulo:20260302T090000");
const QByteArray PhoneOwnZone =
    phoneShaped("DTSTART;TZID=Escritorio:20260310T100000",
                QByteArray(SaoPauloZone).replace("America/Sao_Paulo", "Escritorio"));
const QByteArray PhoneLong = folded(
    phoneShaped(SaoPauloStart + "20260310T100000\nDESCRIPTION:" + QByteArray(3000, 'x') + " fim"),
    75);
const QByteArray ThunderbirdRich =
    folded("BEGIN:VCALENDAR\r\nPRODID:-//Mozilla.org/NONSGML Mozilla Calendar V1.1//EN\r\n"
           "VERSION:2.0\r\n" +
               SaoPauloZone +
               "BEGIN:VEVENT\r\nCREATED:20260220T120000Z\r\nLAST-MODIFIED:20260220T120500Z\r\n"
               "DTSTAMP:20260220T120500Z\r\nUID:8a6b2c1e\r\nSUMMARY:TB rico: Conselho 🎓\r\n"
               "DTSTART;TZID=America/Sao_Paulo:20260312T190000\r\n"
               "DTEND;TZID=America/Sao_Paulo:20260312T210000\r\n"
               "DESCRIPTION:Pauta: notas\\, recuperação\r\n"
               "X-ALT-DESC;FMTTYPE=text/html:<p>Pauta</p>\r\nSEQUENCE:1\r\nCLASS:PUBLIC\r\n"
               "TRANSP:OPAQUE\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\n"
               "TRIGGER;VALUE=DURATION:-PT30M\r\nDESCRIPTION:Default\r\n"
               "END:VALARM\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
           75);

// Items of every shape a sync meets, to compare two ways of reading them: phones' (zoned,
// all-day, floating, UTC; series with exceptions, moved and cancelled occurrences;
// acknowledged, snoozed, cancelled, done), other clients', ours as servers keep them; zones
// libical doesn't know, knows only once asked (an old name, its own prefix) or knows without
// the item's definition, one refused; zone names written otherwise (folded, in small letters);
// damaged items and other bytes.
QList<QByteArray> variedItems() {
    const QByteArray& sp = SaoPauloStart;
    QList<QByteArray> out{PhoneZoned, PhoneMoved, PhoneOwnZone, PhoneLong,       ThunderbirdRich,
                          EdsEvent,   EdsTask,    KhalSeries,   DescriptionWhole};
    out << phoneShaped(sp + "20250310T090000\nRRULE:FREQ=WEEKLY;INTERVAL=2\n" + Alarm15)
        << phoneShaped(sp + "20250131T180000\nRRULE:FREQ=MONTHLY;BYDAY=-1FR\n"
                            "X-MOZ-LASTACK:20260227T210500Z")
        << phoneShaped(sp + "20260226T080000\nRRULE:FREQ=DAILY;COUNT=5")
        << phoneShaped(sp + "20260203T100000\nRRULE:FREQ=WEEKLY\n"
                            "EXDATE;TZID=America/Sao_Paulo:20260303T100000")
        << phoneShaped(sp + "20260201T100000\n"
                            "RDATE;TZID=America/Sao_Paulo:20260320T100000,20260315T100000")
        << phoneShaped(sp + "20260203T140000\nRRULE:FREQ=WEEKLY\nEND:VEVENT\nBEGIN:VEVENT\n"
                            "UID:f1@telefone\nDTSTAMP:20260101T000000Z\nSUMMARY:Aula\n"
                            "RECURRENCE-ID;TZID=America/Sao_Paulo:20260303T140000\n"
                            "DTSTART;TZID=America/Sao_Paulo:20260303T140000\nSTATUS:CANCELLED")
        << phoneShaped("DTSTART;TZID=Europe/Lisbon:20260315T100000\nRRULE:FREQ=WEEKLY\n" + Alarm15,
                       Lisbon)
        << phoneItem("DTSTART;TZID=Europe/Lisbon:20260302T100000\r\n", "VEVENT", Lisbon)
        << phoneShaped("DTSTART;VALUE=DATE:20250110\nRRULE:FREQ=YEARLY")
        << phoneShaped("DTSTART;VALUE=DATE:20260310\nDTEND;VALUE=DATE:20260311")
        << phoneShaped("DTSTART:20260310T090000\n" + Alarm15, {})
        << phoneShaped("DTSTART:20260310T120000Z\nDTEND:20260310T130000Z", {})
        << phoneShaped(sp + "20260310T100000\nSTATUS:CANCELLED")
        << phoneShaped("DUE;TZID=America/Sao_Paulo:20260310T100000\nSTATUS:COMPLETED", SaoPauloZone,
                       "VTODO")
        << phoneShaped("DUE;TZID=America/Sao_Paulo:20260310T100000", SaoPauloZone, "VTODO")
        << phoneShaped(sp +
                       "20260310T100000\nX-MOZ-LASTACK:20260310T130000Z\n"
                       "X-MOZ-SNOOZE-TIME:20260310T131500Z\n" +
                       Alarm15)
        << phoneShaped(sp + "20260302T100000\nRRULE:FREQ=WEEKLY\n" + Alarm15 +
                       "\nBEGIN:VALARM\nACTION:AUDIO\nTRIGGER;RELATED=END:PT5M\n"
                       "ACKNOWLEDGED:20260303T120000Z\nEND:VALARM")
        << phoneShaped("DTSTART;TZID=Brazil/East:20260310T100000\nRRULE:FREQ=WEEKLY", {})
        << phoneShaped("DTSTART;TZID=US/Eastern:20260310T100000",
                       QByteArray(SaoPauloZone).replace("America/Sao_Paulo", "US/Eastern"))
        << phoneShaped(
               "DTSTART;TZID=/freeassociation.sourceforge.net/Tzfile/Europe/Lisbon:20260310T100000",
               {})
        << phoneShaped("DTSTART;TZID=Europe/Lisbon:20260310T100000", {})
        << phoneShaped(sp + "20260310T100000",
                       QByteArray(SaoPauloZone)
                           .replace("DTSTART:19700101T000000",
                                    "DTSTART:19700101T000000\r\nRRULE:FREQ=DAILY"))
        << folded(phoneShaped("DTSTART;TZID=America/Cuiaba:20260310T100000", {}), 20)
        << phoneShaped("DTSTART;tzid=America/Manaus:20260310T100000", {})
        << phoneShaped("DESCRIPTION:sem data") << QByteArray() << QByteArray("lixo\r\n")
        << QByteArray("BEGIN:VEVENT\r\nUID:x\r\nDTSTART:20260310T100000Z\r\nSUMMARY:s\r\n"
                      "END:VEVENT\r\n")
        << phoneShaped(sp + "20260310T100000").replace("Aula", QByteArray("Au\0la", 5))
        << phoneShaped(sp + "20260310T100000").replace("Aula", "Reuni\xe3o")
        << phoneShaped(sp + "20260310T100000").left(200);
    for (const TOurs& o : OurLooks) {
        const QByteArray ours = davsync::NewItem("u-1@aqui", o.look);
        out << ours << cyrus(ours) << sogo(ours) << wholeForm(ours, o.look.Text)
            << QByteArray(ours).replace("DURATION:PT15M", "DURATION:PT1H")
            << davsync::Acknowledged(ours, davsync::SecondsOf(o.look.DateTime))
            << QByteArray(ours).replace("SUMMARY:", "SUMMARY:Outro nome ");
    }
    return out;
}

// The calendar data of an answer as the XML reader alone gives it, element by element; ok:
// read to its end without an error.
QList<QByteArray> readerTexts(const QByteArray& xml, bool& ok) {
    QList<QByteArray> out;
    QXmlStreamReader x(xml);
    while (!x.atEnd()) {
        x.readNext();
        if (x.isStartElement() && x.name() == QLatin1String("calendar-data"))
            out << x.readElementText().toUtf8();
    }
    ok = !x.hasError();
    return out;
}

// An answer of one response a calendar data (each its element's content as written), in the
// prefixes servers use, with what may come before its root and after it.
QByteArray answerOf(const QList<QByteArray>& data, const QByteArray& prologue = {},
                    const QByteArray& after = {}, const QByteArray& dav = "d:") {
    QByteArray out = prologue + "<" + dav + "multistatus xmlns" +
                     (dav.isEmpty() ? QByteArray() : ":" + dav.chopped(1)) +
                     "=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:caldav\">";
    for (qsizetype i = 0; i < data.size(); ++i)
        out += "<" + dav + "response><" + dav + "href>/ana/telefone/" + QByteArray::number(i) +
               ".ics</" + dav + "href><" + dav + "propstat><" + dav + "prop><" + dav +
               "getetag>\"" + QByteArray::number(i) + "\"</" + dav + "getetag><C:calendar-data>" +
               data[i] + "</C:calendar-data></" + dav + "prop><" + dav +
               "status>HTTP/1.1 200 OK</" + dav + "status></" + dav + "propstat></" + dav +
               "response>";
    return out + "</" + dav + "multistatus>" + after;
}

// Every field of a reading, for comparing two.
QString described(const davsync::TServerItem& r) {
    const auto look = [](const davsync::TLook& l) {
        return QStringLiteral("%1 %2 %3")
            .arg(davsync::Minutes(l.DateTime))
            .arg(l.Repeat)
            .arg(QString::fromLatin1(l.Text.toHex()));
    };
    return QStringLiteral("ok %1 uid %2 look %3 written %4 series %5 silent %6 hash %7 ours %8 "
                          "sequence %9")
        .arg(r.Ok)
        .arg(QString::fromUtf8(r.Uid), look(r.Look), look(r.Written))
        .arg(r.Series)
        .arg(r.Silent)
        .arg(QString::fromLatin1(r.Hash))
        .arg(r.Ours)
        .arg(r.Sequence);
}

} // namespace

class TestItem : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        platform::SetClock([] { return QDateTime(QDate(2026, 3, 1), QTime(12, 0)); });
    }
    void cleanupTestCase() { platform::SetClock({}); }

    void endMovesWithStart_data() {
        QTest::addColumn<QByteArray>("item");
        QTest::addColumn<QByteArray>("kind");
        QTest::addColumn<double>("moveBy"); // days
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end"); // empty: none
        QTest::addColumn<QString>("duration");

        const double hour = 1.0 / 24;
        QTest::newRow("UTC stays UTC")
            << phoneItem("DTSTART:20260504T130000Z\r\nDTEND:20260504T140000Z\r\n")
            << QByteArray("VEVENT") << hour << "DTSTART:20260504T140000Z"
            << "DTEND:20260504T150000Z" << QString();
        // Moved three days on the local clock, across Lisbon's change to summer time: the
        // event stays in Lisbon and keeps its length (90 minutes), not its wall clock there.
        QTest::newRow("TZID, its parameters and summer time")
            << phoneItem("DTSTART;TZID=Europe/Lisbon:20260327T100000\r\n"
                         "DTEND;X-ORIGEM=telefone;TZID=Europe/Lisbon:20260327T113000\r\n",
                         "VEVENT", Lisbon)
            << QByteArray("VEVENT") << 3.0 << "DTSTART;TZID=Europe/Lisbon:20260330T110000"
            << "DTEND;X-ORIGEM=telefone;TZID=Europe/Lisbon:20260330T123000" << QString();
        QTest::newRow("floating stays floating")
            << phoneItem("DTSTART:20260504T100000\r\nDTEND:20260504T120030\r\n")
            << QByteArray("VEVENT") << -1.0 << "DTSTART:20260503T100000"
            << "DTEND:20260503T120030" << QString();
        QTest::newRow("all day moved to another day stays all day")
            << phoneItem("DTSTART;VALUE=DATE:20260504\r\nDTEND;VALUE=DATE:20260506\r\n")
            << QByteArray("VEVENT") << 3.0 << "DTSTART;VALUE=DATE:20260507"
            << "DTEND;VALUE=DATE:20260509" << QString();
        QTest::newRow("all day given a time: its end stays a date")
            << phoneItem("DTSTART;VALUE=DATE:20260504\r\nDTEND;VALUE=DATE:20260505\r\n")
            << QByteArray("VEVENT") << 1 + 9 * hour
            << "DTSTART;TZID=America/Sao_Paulo:20260505T090000"
            << "DTEND;VALUE=DATE:20260506" << QString();
        QTest::newRow("duration untouched")
            << phoneItem("DTSTART:20260504T130000Z\r\nDURATION:PT45M\r\n") << QByteArray("VEVENT")
            << 2 * hour << "DTSTART:20260504T150000Z" << QString() << "DURATION:PT45M";
        QTest::newRow("no end stays no end")
            << phoneItem("DTSTART:20260504T130000Z\r\n") << QByteArray("VEVENT") << -hour
            << "DTSTART:20260504T120000Z" << QString() << QString();
        QTest::newRow("an end before the start is put at the start")
            << phoneItem("DTSTART:20260504T130000Z\r\nDTEND:20260504T120000Z\r\n")
            << QByteArray("VEVENT") << hour << "DTSTART:20260504T140000Z"
            << "DTEND:20260504T140000Z" << QString();
        QTest::newRow("a to-do's due date moves with its start")
            << phoneItem("DTSTART:20260504T130000Z\r\nDUE:20260505T130000Z\r\n", "VTODO")
            << QByteArray("VTODO") << 2 * hour << "DTSTART:20260504T150000Z"
            << "DUE:20260505T150000Z" << QString();
        QTest::newRow("text changed only: the times stay")
            << phoneItem("DTSTART;TZID=Europe/Lisbon:20260327T100000\r\n"
                         "DTEND;TZID=Europe/Lisbon:20260327T113000\r\n",
                         "VEVENT", Lisbon)
            << QByteArray("VEVENT") << 0.0 << "DTSTART;TZID=Europe/Lisbon:20260327T100000"
            << "DTEND;TZID=Europe/Lisbon:20260327T113000" << QString();
    }

    void endMovesWithStart() {
        QFETCH(QByteArray, item);
        QFETCH(QByteArray, kind);
        QFETCH(double, moveBy);
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(QString, duration);
        const davsync::TServerItem read = davsync::ReadItem(item);
        QVERIFY(read.Ok && !read.Ours);
        davsync::TLook look = read.Look;
        look.DateTime += moveBy;
        look.Text = "Aula de piano\r\nLevar o livro";
        const QByteArray changed = davsync::ChangedItem(item, read.Look, look);
        QVERIFY(!changed.isEmpty());

        // Read back as the reminder it was changed to.
        const davsync::TServerItem back = davsync::ReadItem(changed);
        QVERIFY(back.Ok);
        QCOMPARE(back.Look, look);
        QCOMPARE(linesOf(changed, kind, QStringLiteral("DTSTART")), QStringList{start});
        const QString endName = kind == "VTODO" ? QStringLiteral("DUE") : QStringLiteral("DTEND");
        QCOMPARE(linesOf(changed, kind, endName), end.isEmpty() ? QStringList() : QStringList{end});
        QCOMPARE(linesOf(changed, kind, QStringLiteral("DURATION")),
                 duration.isEmpty() ? QStringList() : QStringList{duration});
        // A new time is a revision (SEQUENCE); a new text alone is not, yet modifies the item.
        QCOMPARE(linesOf(changed, kind, QStringLiteral("SEQUENCE")),
                 moveBy ? QStringList{QStringLiteral("SEQUENCE:1")} : QStringList());
        QCOMPARE(linesOf(changed, kind, QStringLiteral("LAST-MODIFIED")),
                 QStringList{QStringLiteral("LAST-MODIFIED:20260301T150000Z")});
        // Everything else as the phone wrote it (DTSTAMP says when it was last changed).
        const QString path = QStringLiteral("VCALENDAR/") + QString::fromLatin1(kind);
        const QStringList changing = {QStringLiteral("DTSTART"),      QStringLiteral("DTEND"),
                                      QStringLiteral("DUE"),          QStringLiteral("SUMMARY"),
                                      QStringLiteral("DTSTAMP"),      QStringLiteral("SEQUENCE"),
                                      QStringLiteral("LAST-MODIFIED")};
        QCOMPARE(ItemLinesBut(changed, path, changing), ItemLinesBut(item, path, changing));
        // The phone's time zone definition stays.
        if (item.contains("TZID:Europe/Lisbon")) QVERIFY(changed.contains("TZID:Europe/Lisbon"));
    }

    // A series moved here moves whole: its exceptions and overrides name the same occurrences
    // as before, the rule stays, every time in its own zone.
    void seriesMovesWhole() {
        const QByteArray item =
            "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Telefone//PT\r\n" + Lisbon +
            "BEGIN:VEVENT\r\nUID:s@t\r\nDTSTAMP:20260101T000000Z\r\n"
            "DTSTART;TZID=Europe/Lisbon:20260302T100000\r\nDTEND;TZID=Europe/Lisbon:20260302T110000"
            "\r\nRRULE:FREQ=WEEKLY;INTERVAL=2\r\nEXDATE;TZID=Europe/Lisbon:20260316T100000\r\n"
            "SUMMARY:Aula\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\nUID:s@t\r\n"
            "DTSTAMP:20260101T000000Z\r\nRECURRENCE-ID;TZID=Europe/Lisbon:20260330T100000\r\n"
            "DTSTART;TZID=Europe/Lisbon:20260331T090000\r\nDTEND;TZID=Europe/Lisbon:20260331T100000"
            "\r\nSUMMARY:Aula trocada\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
        const davsync::TServerItem read = davsync::ReadItem(item);
        QVERIFY(read.Ok && read.Series);
        davsync::TLook look = read.Look;
        look.DateTime += 1.0; // a day later
        const QByteArray changed = davsync::ChangedItem(item, read.Look, look);
        QVERIFY(!changed.isEmpty());
        const QStringList lines = ItemLines(changed);
        for (const char* expected :
             {"VCALENDAR/VEVENT|DTSTART;TZID=Europe/Lisbon:20260303T100000",
              "VCALENDAR/VEVENT|DTEND;TZID=Europe/Lisbon:20260303T110000",
              "VCALENDAR/VEVENT|RRULE:FREQ=WEEKLY;INTERVAL=2",
              "VCALENDAR/VEVENT|EXDATE;TZID=Europe/Lisbon:20260317T100000",
              "VCALENDAR/VEVENT|RECURRENCE-ID;TZID=Europe/Lisbon:20260331T100000",
              "VCALENDAR/VEVENT|DTSTART;TZID=Europe/Lisbon:20260401T090000"})
            QVERIFY2(lines.contains(QLatin1String(expected)),
                     qPrintable(expected + QStringLiteral("\n") + lines.join('\n')));
        QCOMPARE(davsync::ReadItem(changed).Look, look);
    }

    // Our own items are known as ours, whatever their look, and only they: one property more
    // (another client's change) makes an item another client's.
    void oursKnown() {
        const QByteArray longText = QByteArray("Levar ") + QByteArray(300, 'x') + "\r\nfim";
        const davsync::TLook looks[] = {
            {EncodeDate(2027, 1, 10) + EncodeTime(9, 30), RepeatNone, "Aula"},
            {EncodeDate(2027, 1, 10), RepeatDaily,
             "Rem\xe9"
             "dio, 1; 2\r\n\\ \"x\""},
            {EncodeDate(2027, 3, 28) + EncodeTime(23, 59), RepeatWeekly, longText},
            {EncodeDate(2027, 1, 31) + EncodeTime(8, 0), RepeatMonthly, "Aluguel"},
            {EncodeDate(2028, 2, 29) + EncodeTime(8, 0), RepeatYearly,
             "Anivers\xe1"
             "rio"},
        };
        for (const davsync::TLook& look : looks) {
            const QByteArray ours = davsync::NewItem("u-1@aqui", look);
            const davsync::TServerItem read = davsync::ReadItem(ours);
            QVERIFY2(read.Ok && read.Ours, ours.constData());
            QCOMPARE(read.Look.Text, look.Text);
            QCOMPARE(read.Look, look);
            // (Not a default a server writes out: a change of the item.)
            for (const char* added : {"LOCATION:Sala 2", "CLASS:PRIVATE", "TRANSP:TRANSPARENT"}) {
                QByteArray changed = ours;
                changed.replace("END:VEVENT", added + QByteArray("\r\nEND:VEVENT"));
                QVERIFY2(!davsync::ReadItem(changed).Ours, added);
            }
        }
    }

    // Every server takes our events: they have a length (Cyrus refuses one without, or of
    // none), the same everywhere, in a form libical finds valid.
    void oursHaveALength() {
        for (const TOurs& o : OurLooks) {
            const QByteArray ours = davsync::NewItem("u-1@aqui", o.look);
            QCOMPARE(lengthOf(ours), QStringList{QStringLiteral("DURATION:PT15M")});
            icalcomponent* cal = icalparser_parse_string(ours.constData());
            QVERIFY(cal);
            const bool valid = icalrestriction_check(cal);
            char* errors = icalcomponent_as_ical_string_r(cal);
            const QByteArray checked(errors);
            icalmemory_free_buffer(errors);
            icalcomponent_free(cal);
            QVERIFY2(valid && !checked.contains("X-LIC-ERROR"), checked.constData());
        }
    }

    // Our item written again over the server's copy carries the SEQUENCE it is given (never
    // back below what the server keeps), once, and edited here, is modified now; as each server
    // keeps it, it is still ours, its SEQUENCE read back.
    void oursSequence_data() {
        QTest::addColumn<int>("sequence");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("new: none") << 0 << QStringList();
        QTest::newRow("over Cyrus's SEQUENCE:0") << 1 << QStringList{QStringLiteral("SEQUENCE:1")};
        QTest::newRow("a long history") << 41 << QStringList{QStringLiteral("SEQUENCE:41")};
    }
    void oursSequence() {
        QFETCH(int, sequence);
        QFETCH(QStringList, lines);
        for (const TOurs& o : OurLooks) {
            QVERIFY(linesOf(davsync::NewItem("u-1@aqui", o.look, sequence), "VEVENT",
                            QStringLiteral("LAST-MODIFIED"))
                        .isEmpty());
            const QByteArray ours = davsync::NewItem("u-1@aqui", o.look, sequence, true);
            QCOMPARE(linesOf(ours, "VEVENT", QStringLiteral("SEQUENCE")), lines);
            QCOMPARE(linesOf(ours, "VEVENT", QStringLiteral("LAST-MODIFIED")),
                     QStringList{QStringLiteral("LAST-MODIFIED:20260301T150000Z")});
            QCOMPARE(linesOf(ours, "VEVENT", QStringLiteral("DTSTAMP")),
                     QStringList{QStringLiteral("DTSTAMP:20260301T150000Z")});
            QCOMPARE(davsync::SequenceOf(ours), sequence);
            for (const QByteArray& kept : {ours, cyrus(ours), sogo(ours), cyrus(sogo(ours))}) {
                const davsync::TServerItem read = davsync::ReadItem(kept);
                QVERIFY2(read.Ok && read.Ours, kept.constData());
                QCOMPARE(read.Look, o.look);
                QCOMPARE(read.Sequence, sequence);
                QCOMPARE(davsync::SequenceOf(kept), sequence);
            }
        }
        // Another client's (the main component's, not an override's), and what can't be read.
        QCOMPARE(davsync::ReadItem(KhalSeries).Sequence, 0);
        QCOMPARE(davsync::SequenceOf(KhalSeries), 0);
        QCOMPARE(davsync::ReadItem(ThunderbirdEvent).Sequence, 1);
        QCOMPARE(davsync::SequenceOf(EdsEvent), 2);
        QCOMPARE(davsync::SequenceOf("BEGIN:VCALENDAR\r\n"), 0);
    }

    // Our items as each server gives them back, and those we wrote before they had a length:
    // ours all the same, the same reminder, due until dismissed here, rewritten from their
    // look alone (the plan keeps no server's copy of them), never taken for one-offs.
    void oursAsServersKeepThem_data() {
        QTest::addColumn<davsync::TLook>("look");
        QTest::addColumn<QByteArray>("item");
        for (const TOurs& o : OurLooks) {
            const QByteArray ours = davsync::NewItem("u-1@aqui", o.look);
            const QList<std::pair<const char*, QByteArray>> copies = {
                {"as written", ours},
                {"SOGo", sogo(ours)},
                {"Cyrus", cyrus(ours)},
                {"written without a length", withoutLength(ours)},
                {"written without a length, SOGo", sogo(withoutLength(ours))},
                {"SOGo, then Cyrus", cyrus(sogo(ours))},
            };
            for (const auto& [server, item] : copies)
                QTest::addRow("%s, %s", o.name, server) << o.look << item;
        }
    }
    void oursAsServersKeepThem() {
        QFETCH(davsync::TLook, look);
        QFETCH(QByteArray, item);
        const qint64 start = davsync::SecondsOf(look.DateTime);
        for (qint64 now : {start - 86400, start + 7 * 86400}) {
            const davsync::TServerItem read = davsync::ReadItem(item, now);
            QVERIFY2(read.Ok && read.Ours, item.constData());
            QVERIFY(!read.Silent);
            QCOMPARE(read.Written, look);
            QCOMPARE(read.Look, look);
            QCOMPARE(int(read.Look.Repeat), int(look.Repeat));
            QVERIFY(read.Look == read.Written); // with Ours: no server copy kept
        }
        // Dismissed there: ours but for that, its repetition still the store's.
        if (look.Repeat != RepeatNone) {
            const davsync::TServerItem acked =
                davsync::ReadItem(davsync::Acknowledged(item, start), start + 60);
            QVERIFY(acked.Ok && !acked.Ours && !acked.Silent);
            QCOMPARE(int(acked.Look.Repeat), int(look.Repeat));
            QVERIFY(acked.Look.DateTime > look.DateTime);
        }
        // Snoozed there for ten minutes (Thunderbird): due again then, its repetition the
        // store's.
        QByteArray snoozed = davsync::Acknowledged(item, start);
        snoozed.replace("END:VEVENT",
                        "X-MOZ-SNOOZE-TIME:" +
                            QDateTime::fromSecsSinceEpoch(start + 600, QTimeZone::utc())
                                .toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"))
                                .toLatin1() +
                            "\r\nEND:VEVENT");
        const davsync::TServerItem again = davsync::ReadItem(snoozed, start + 60);
        QVERIFY(again.Ok && !again.Ours && !again.Silent);
        QCOMPARE(again.Look.DateTime, look.DateTime + EncodeTime(0, 10));
        QCOMPARE(int(again.Look.Repeat), int(look.Repeat));
    }

    // A phone that gives our event another length leaves the reminder where it is; it is
    // changed here from then on, never written over, so an edit here keeps that length (moved
    // with the start).
    void phoneChangesOurLength_data() {
        QTest::addColumn<davsync::TLook>("look");
        QTest::addColumn<QByteArray>("item");
        QTest::addColumn<int>("ends"); // seconds after the start, of a DTEND; 0: a DURATION
        for (const TOurs& o : OurLooks) {
            const QByteArray ours = davsync::NewItem("u-1@aqui", o.look);
            QByteArray longer = ours, ended = ours, oldEnded = withoutLength(ours);
            longer.replace("DURATION:PT15M", "DURATION:PT45M");
            ended.replace("DURATION:PT15M\r\n", endAfter(ours, 5400));
            oldEnded.replace("END:VEVENT", endAfter(ours, 3600) + "END:VEVENT");
            QByteArray sogoLonger = sogo(ours);
            sogoLonger.replace("DURATION:PT15M", "DURATION:PT2H");
            QTest::addRow("%s, DURATION", o.name) << o.look << longer << 0;
            QTest::addRow("%s, DTEND instead", o.name) << o.look << ended << 5400;
            QTest::addRow("%s, DTEND to one without", o.name) << o.look << oldEnded << 3600;
            QTest::addRow("%s, DURATION on SOGo", o.name) << o.look << sogoLonger << 0;
            QTest::addRow("%s, DTEND on Cyrus", o.name) << o.look << cyrus(ended) << 5400;
        }
    }
    void phoneChangesOurLength() {
        QFETCH(davsync::TLook, look);
        QFETCH(QByteArray, item);
        QFETCH(int, ends);
        const qint64 start = davsync::SecondsOf(look.DateTime);
        for (qint64 now : {start - 86400, start + 7 * 86400}) {
            const davsync::TServerItem read = davsync::ReadItem(item, now);
            QVERIFY(read.Ok && !read.Silent);
            QVERIFY(!read.Ours); // its copy kept, to be changed
            QCOMPARE(read.Written, look);
            QCOMPARE(read.Look, look);
        }
        const QStringList length = lengthOf(item);
        QCOMPARE(length.size(), 1);

        // Edited here: its text, and moved two hours later.
        davsync::TLook edited = look;
        edited.Text = "Outro texto";
        edited.DateTime += 2.0 / 24;
        const QByteArray changed = davsync::ChangedItem(item, look, edited);
        QVERIFY(!changed.isEmpty());
        const davsync::TServerItem back = davsync::ReadItem(changed, start - 86400);
        QVERIFY(back.Ok && !back.Ours);
        QCOMPARE(back.Look, edited);
        QCOMPARE(lengthOf(changed),
                 ends ? QStringList{QString::fromLatin1(endAfter(changed, ends).trimmed())}
                      : length);
        const QString path = QStringLiteral("VCALENDAR/VEVENT");
        // Moved: a revision more (after none, or Cyrus's 0), as of the clock.
        QCOMPARE(linesOf(changed, "VEVENT", QStringLiteral("SEQUENCE")),
                 QStringList{QStringLiteral("SEQUENCE:1")});
        QCOMPARE(linesOf(changed, "VEVENT", QStringLiteral("LAST-MODIFIED")),
                 QStringList{QStringLiteral("LAST-MODIFIED:20260301T150000Z")});
        const QStringList changing = {QStringLiteral("DTSTART"),      QStringLiteral("DTEND"),
                                      QStringLiteral("SUMMARY"),      QStringLiteral("DESCRIPTION"),
                                      QStringLiteral("DTSTAMP"),      QStringLiteral("SEQUENCE"),
                                      QStringLiteral("LAST-MODIFIED")};
        QStringList kept = ItemLinesBut(item, path, changing);
        for (QString& line : kept)
            if (line.startsWith(QLatin1String("VCALENDAR/VEVENT/VALARM|DESCRIPTION:")))
                line = QStringLiteral("VCALENDAR/VEVENT/VALARM|DESCRIPTION:Outro texto");
        kept.sort();
        QCOMPARE(ItemLinesBut(changed, path, changing), kept);
    }

    // Another client's item edited here: only what the user changed differs from the server's
    // copy, property by property. A text keeps every character the user did not touch (the
    // store holds an emoji or a CJK character as '?'), what the user typed goes in where they
    // typed it, in the property it belongs to (SUMMARY the first line, DESCRIPTION the rest,
    // never the title again); a '?' deleted or typed over takes the server's character with
    // it. A new time moves the times and counts a revision (SEQUENCE); LAST-MODIFIED says when.
    void othersEditedHere_data() {
        QTest::addColumn<QByteArray>("item");
        QTest::addColumn<QByteArray>("text");   // the user's new text (empty: unchanged)
        QTest::addColumn<int>("moveBy");        // minutes
        QTest::addColumn<QStringList>("texts"); // textsOf after it (empty: as before)

        const QByteArray edsTitle = "EDS emoji: Festa ? ?? ?mega";
        QTest::newRow("EDS, title appended to")
            << EdsEvent << edsTitle + " (sala 2)\r\nLevar ? e ?" << 0
            << QStringList{u"|EDS emoji: Festa 🎉 会議 Ωmega (sala 2)|Levar 🍰 e ☕"_qs};
        QTest::newRow("EDS, description appended to, moved")
            << EdsEvent << edsTitle + "\r\nLevar ? e ? e suco" << 90
            << QStringList{u"|EDS emoji: Festa 🎉 会議 Ωmega|Levar 🍰 e ☕ e suco"_qs};
        QTest::newRow("EDS, two edits apart")
            << EdsEvent << QByteArray("EDS emoji: Grande festa ? ?? ?mega\r\nLevar ? e ?, j\xe1")
            << 0 << QStringList{u"|EDS emoji: Grande festa 🎉 会議 Ωmega|Levar 🍰 e ☕, já"_qs};
        QTest::newRow("EDS, a '?' deleted")
            << EdsEvent << edsTitle + "\r\nLevar e ?" << 0
            << QStringList{u"|EDS emoji: Festa 🎉 会議 Ωmega|Levar e ☕"_qs};
        QTest::newRow("EDS, a '?' typed over")
            << EdsEvent << QByteArray("EDS emoji: Festa ? ?? Omega\r\nLevar ? e ?") << 0
            << QStringList{u"|EDS emoji: Festa 🎉 会議 Omega|Levar 🍰 e ☕"_qs};
        QTest::newRow("EDS, a line typed into the title")
            << EdsEvent << QByteArray("EDS emoji: Festa ? ??\r\n?mega\r\nLevar ? e ?") << 0
            << QStringList{u"|EDS emoji: Festa 🎉 会議|Ωmega\nLevar 🍰 e ☕"_qs};
        QTest::newRow("EDS, moved only") << EdsEvent << QByteArray() << -60 << QStringList();
        QTest::newRow("EDS task, a second line")
            << EdsTask << QByteArray("Comprar ? e ?\r\nna padaria") << 0
            << QStringList{u"|Comprar 🥖 e 🧀|na padaria"_qs};
        QTest::newRow("EDS task, moved and renamed")
            << EdsTask << QByteArray("Comprar ? e ? e leite") << 30
            << QStringList{u"|Comprar 🥖 e 🧀 e leite|-"_qs};
        const QByteArray pauta = "\r\nPauta: notas do bimestre, recupera\xe7\xe3o, ? formatura";
        QTest::newRow("Thunderbird, title appended to")
            << ThunderbirdEvent << "TB rico: Conselho de classe - adiado" + pauta << 0
            << QStringList{u"|TB rico: Conselho de classe - adiado|Pauta: notas do bimestre, "
                           u"recuperação, 🎓 formatura"_qs};
        QTest::newRow("Thunderbird, description changed, moved")
            << ThunderbirdEvent << "TB rico: Conselho de classe" + pauta + " e festa" << 24 * 60
            << QStringList{u"|TB rico: Conselho de classe|Pauta: notas do bimestre, "
                           u"recuperação, 🎓 formatura e festa"_qs};
        QTest::newRow("Thunderbird, moved only")
            << ThunderbirdEvent << QByteArray() << 15 << QStringList();
        const QString override = u"*|khal: Reunião 会議 📅 (adiada)|-"_qs;
        QTest::newRow("khal series, renamed")
            << KhalSeries << QByteArray("khal: Reuni\xe3o ?? ? geral\r\nSala ? \x97 trazer ?") << 0
            << QStringList{u"|khal: Reunião 会議 📅 geral|Sala ③ — trazer 📎"_qs, override};
        QTest::newRow("khal series, moved and its description changed")
            << KhalSeries << QByteArray("khal: Reuni\xe3o ?? ?\r\nSala ? \x97 trazer ? e caneta")
            << 30 << QStringList{u"|khal: Reunião 会議 📅|Sala ③ — trazer 📎 e caneta"_qs, override};
        QTest::newRow("khal series, moved only")
            << KhalSeries << QByteArray() << 60 << QStringList();
        QTest::newRow("description repeating the title, title changed")
            << DescriptionWhole << QByteArray("Dentista ? (Dr. Lu)\r\nLevar a carteirinha") << 0
            << QStringList{
                   u"|Dentista 🦷 (Dr. Lu)|Dentista 🦷 (Dr. Lu)\nLevar a carteirinha"_qs};
    }

    void othersEditedHere() {
        QFETCH(QByteArray, item);
        QFETCH(QByteArray, text);
        QFETCH(int, moveBy);
        QFETCH(QStringList, texts);
        const davsync::TServerItem read = davsync::ReadItem(item);
        QVERIFY2(read.Ok && !read.Ours && !read.Silent, item.constData());
        davsync::TLook look = read.Look;
        if (!text.isEmpty()) look.Text = text;
        look.DateTime += moveBy / 1440.0;
        const QByteArray changed = davsync::ChangedItem(item, read.Look, look);
        QVERIFY(!changed.isEmpty());

        // Read back as the reminder it was changed to, the same as ours for it would be.
        const davsync::TServerItem back = davsync::ReadItem(changed);
        QVERIFY(back.Ok && !back.Ours);
        QCOMPARE(back.Look, look);
        QCOMPARE(back.Written.Text, davsync::ReadBack(look).Text);
        texts.sort();
        QCOMPARE(textsOf(changed), texts.isEmpty() ? textsOf(item) : texts);

        const QByteArray kind = item.contains("BEGIN:VTODO") ? "VTODO" : "VEVENT";
        const QString path = QStringLiteral("VCALENDAR/") + QString::fromLatin1(kind);
        QStringList changing = {QStringLiteral("DTSTAMP"), QStringLiteral("LAST-MODIFIED")};
        if (!text.isEmpty())
            changing << QStringLiteral("SUMMARY") << QStringLiteral("DESCRIPTION")
                     << QStringLiteral("X-ALT-DESC");
        if (moveBy)
            changing << QStringLiteral("DTSTART") << QStringLiteral("DTEND")
                     << QStringLiteral("DUE") << QStringLiteral("RECURRENCE-ID")
                     << QStringLiteral("SEQUENCE");
        QCOMPARE(ItemLinesBut(changed, path, changing), ItemLinesBut(item, path, changing));
        // Each of those as it must be: the times moved, the texts as above, a revision more
        // for a new time (the series' and its override's), modified at the clock's moment.
        const QStringList times = {QStringLiteral("DTSTART"), QStringLiteral("DTEND"),
                                   QStringLiteral("DUE")};
        for (const QString& name : times)
            QCOMPARE(linesOf(changed, kind, name).size(), linesOf(item, kind, name).size());
        if (!moveBy)
            for (const QString& name : times)
                QCOMPARE(linesOf(changed, kind, name), linesOf(item, kind, name));
        QStringList sequences;
        for (const QString& line : linesOf(item, kind, QStringLiteral("SEQUENCE")))
            sequences << QStringLiteral("SEQUENCE:%1").arg(line.mid(9).toInt() + (moveBy ? 1 : 0));
        QCOMPARE(linesOf(changed, kind, QStringLiteral("SEQUENCE")), sequences);
        const QString modified = QStringLiteral("LAST-MODIFIED:20260301T150000Z");
        QStringList modifiedLines = {modified};
        if (moveBy && item.contains("RECURRENCE-ID")) modifiedLines << modified;
        QCOMPARE(linesOf(changed, kind, QStringLiteral("LAST-MODIFIED")), modifiedLines);
        // Its rich copy goes with a changed description (it would show the old one).
        const auto description = [](const QByteArray& ics) {
            return textsOf(ics)
                .filter(QRegularExpression(QStringLiteral("^\\|")))
                .value(0)
                .section(QLatin1Char('|'), 2);
        };
        QCOMPARE(linesOf(changed, kind, QStringLiteral("X-ALT-DESC")),
                 description(changed) == description(item)
                     ? linesOf(item, kind, QStringLiteral("X-ALT-DESC"))
                     : QStringList());
        // The client's own time zone definition stays.
        QVERIFY(changed.contains("X-LIC-LOCATION") == item.contains("X-LIC-LOCATION"));
        QVERIFY(unfolded(changed).contains("TZID:America/Sao_Paulo") ==
                unfolded(item).contains("TZID:America/Sao_Paulo"));
    }

    // Our texts in the form other clients read and rename by: SUMMARY the first line,
    // DESCRIPTION the rest (none when there is none), read back as the text, ours. The form we
    // wrote before (the whole text as DESCRIPTION) reads the same and is ours too, however a
    // server keeps it. Renamed by another client (by its SUMMARY alone, as EDS, GNOME, khal and
    // phones do), it reads as its new first line over the same rest.
    void oursTexts_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("texts");      // textsOf of ours
        QTest::addColumn<QByteArray>("renamed"); // read after a rename to "Outro título"
        QTest::newRow("one line") << QByteArray("Consulta") << u"|Consulta|-"_qs
                                  << QByteArray("Outro t\xedtulo");
        QTest::newRow("two lines")
            << QByteArray("Rem\xe9"
                          "dio\r\nDepois do caf\xe9")
            << u"|Remédio|Depois do café"_qs << QByteArray("Outro t\xedtulo\r\nDepois do caf\xe9");
        QTest::newRow("three lines, escapes")
            << QByteArray("Aula; sala 2\r\nLevar o livro, \\ e \"x\"\r\nfim")
            << u"|Aula; sala 2|Levar o livro, \\ e \"x\"\nfim"_qs
            << QByteArray("Outro t\xedtulo\r\nLevar o livro, \\ e \"x\"\r\nfim");
        // A rest that would read otherwise keeps the whole text.
        QTest::newRow("the first line again")
            << QByteArray("Aula\r\nAula\r\nfim") << u"|Aula|Aula\nAula\nfim"_qs
            << QByteArray("Outro t\xedtulo\r\nAula\r\nAula\r\nfim");
        QTest::newRow("a blank line after the first")
            << QByteArray("Aula\r\n\r\nfim") << u"|Aula|Aula\n\nfim"_qs
            << QByteArray("Outro t\xedtulo\r\nAula\r\n\r\nfim");
    }
    void oursTexts() {
        QFETCH(QByteArray, text);
        QFETCH(QString, texts);
        QFETCH(QByteArray, renamed);
        const davsync::TLook look{EncodeDate(2027, 1, 10) + EncodeTime(9, 30), RepeatWeekly, text};
        const QByteArray ours = davsync::NewItem("u-1@aqui", look);
        QCOMPARE(textsOf(ours), QStringList{texts});
        const davsync::TServerItem read = davsync::ReadItem(ours);
        QVERIFY(read.Ok && read.Ours);
        QCOMPARE(read.Look, look);
        QCOMPARE(davsync::ReadBack(look), look);

        // As we wrote them before, as written and as servers keep them.
        const QByteArray whole = wholeForm(ours, text);
        QCOMPARE(textsOf(whole),
                 QStringList{
                     texts.section(QLatin1Char('|'), 0, 1) + QLatin1Char('|') +
                     platform::FromAnsi(text).replace(QLatin1String("\r\n"), QLatin1String("\n"))});
        for (const QByteArray& copy : {whole, cyrus(whole), sogo(whole)}) {
            const davsync::TServerItem before = davsync::ReadItem(copy);
            QVERIFY2(before.Ok && before.Ours, copy.constData());
            QCOMPARE(before.Look, look);
        }

        // Given a length of its own there, then edited here: the edit in the form we write now,
        // its rule still the store's repetition.
        QByteArray longer = whole;
        longer.replace("DURATION:PT15M", "DURATION:PT45M");
        davsync::TLook edited = look;
        edited.Text = text + " (adiada)";
        const QByteArray changed = davsync::ChangedItem(longer, look, edited);
        const davsync::TServerItem after = davsync::ReadItem(changed);
        QVERIFY(after.Ok && !after.Ours);
        QCOMPARE(after.Look, edited);
        QCOMPARE(after.Written, edited);
        QCOMPARE(textsOf(changed), textsOf(davsync::NewItem("u-1@aqui", edited)));

        // Renamed elsewhere, in either form: one title, never both.
        const auto renamedCopy = [](const QByteArray& copy) {
            QByteArray other;
            for (const QByteArray& line : unfolded(copy).split('\n'))
                if (!line.isEmpty())
                    other += line.startsWith("SUMMARY:") ? "SUMMARY:Outro título\r\n" : line + '\n';
            return other;
        };
        for (const QByteArray& copy : {ours, cyrus(ours), whole, cyrus(whole)}) {
            const davsync::TServerItem back = davsync::ReadItem(renamedCopy(copy));
            QVERIFY2(back.Ok && !back.Ours, copy.constData());
            QCOMPARE(back.Look.Text, renamed);
        }
        // Another program's item of the same shape keeps the calendar reader's text.
        QByteArray theirs = renamedCopy(whole);
        theirs.replace("-//Ostrel//Tavolim Quenar 3.0//PT-BR", "-//Outro//Agenda//PT");
        QCOMPARE(davsync::ReadItem(theirs).Look.Text,
                 whole == ours ? renamed : "Outro t\xedtulo\r\n" + text);
    }

    // Our monthly reminders on the 29th to the 31st and yearly ones on 29 February: written with
    // a rule a phone follows to the same days (their day, else the month's last), read back as
    // ours with the store's repetition, and their alarms, acknowledged one by one, falling on the
    // days counted by hand; moved to another day, the rule follows the day.
    void monthEnds_data() {
        QTest::addColumn<int>("repeat");
        QTest::addColumn<QDate>("start");
        QTest::addColumn<QByteArray>("rule");
        QTest::addColumn<QList<QDate>>("days");
        const auto d = [](int y, int m, int day) { return QDate(y, m, day); };
        QTest::newRow("monthly, 31st")
            << int(RepeatMonthly) << d(2027, 1, 31)
            << QByteArray("FREQ=MONTHLY;BYMONTHDAY=28,29,30,31;BYSETPOS=-1")
            << QList<QDate>{d(2027, 1, 31), d(2027, 2, 28),  d(2027, 3, 31),  d(2027, 4, 30),
                            d(2027, 5, 31), d(2027, 6, 30),  d(2027, 7, 31),  d(2027, 8, 31),
                            d(2027, 9, 30), d(2027, 10, 31), d(2027, 11, 30), d(2027, 12, 31),
                            d(2028, 1, 31), d(2028, 2, 29),  d(2028, 3, 31)};
        QTest::newRow("monthly, 30th")
            << int(RepeatMonthly) << d(2027, 1, 30)
            << QByteArray("FREQ=MONTHLY;BYMONTHDAY=28,29,30;BYSETPOS=-1")
            << QList<QDate>{d(2027, 1, 30), d(2027, 2, 28), d(2027, 3, 30), d(2027, 4, 30)};
        QTest::newRow("monthly, 29th, across a leap year")
            << int(RepeatMonthly) << d(2027, 12, 29)
            << QByteArray("FREQ=MONTHLY;BYMONTHDAY=28,29;BYSETPOS=-1")
            << QList<QDate>{d(2027, 12, 29), d(2028, 1, 29), d(2028, 2, 29), d(2028, 3, 29)};
        QTest::newRow("yearly, 29 February")
            << int(RepeatYearly) << d(2028, 2, 29)
            << QByteArray("FREQ=YEARLY;BYMONTHDAY=28,29;BYMONTH=2;BYSETPOS=-1")
            << QList<QDate>{d(2028, 2, 29), d(2029, 2, 28), d(2030, 2, 28), d(2031, 2, 28),
                            d(2032, 2, 29)};
        QTest::newRow("monthly, 28th: plain")
            << int(RepeatMonthly) << d(2027, 1, 28) << QByteArray("FREQ=MONTHLY")
            << QList<QDate>{d(2027, 1, 28), d(2027, 2, 28), d(2027, 3, 28)};
        QTest::newRow("yearly, 31 January: plain")
            << int(RepeatYearly) << d(2027, 1, 31) << QByteArray("FREQ=YEARLY")
            << QList<QDate>{d(2027, 1, 31), d(2028, 1, 31)};
    }
    void monthEnds() {
        QFETCH(int, repeat);
        QFETCH(QDate, start);
        QFETCH(QByteArray, rule);
        QFETCH(QList<QDate>, days);
        const davsync::TLook look{EncodeDate(start.year(), start.month(), start.day()) +
                                      EncodeTime(9, 30),
                                  uint8_t(repeat), "Aluguel"};
        const QByteArray ours = davsync::NewItem("m@aqui", look);
        QCOMPARE(linesOf(ours, "VEVENT", QStringLiteral("RRULE")),
                 QStringList{QStringLiteral("RRULE:") + QString::fromLatin1(rule)});
        const davsync::TServerItem read = davsync::ReadItem(ours);
        QVERIFY(read.Ok && read.Ours);
        QCOMPARE(read.Look, look);
        QCOMPARE(davsync::ReadBack(look), look);

        // Each alarm acknowledged in turn: the next is on the next day of the list.
        QByteArray item = ours;
        for (const QDate& day : days) {
            const qint64 at = QDateTime(day, QTime(9, 30)).toSecsSinceEpoch();
            const davsync::TServerItem next = davsync::ReadItem(item, at - 86400);
            QVERIFY(next.Ok && !next.Silent);
            QCOMPARE(next.Look.DateTime,
                     EncodeDate(day.year(), day.month(), day.day()) + EncodeTime(9, 30));
            QCOMPARE(int(next.Look.Repeat), repeat);
            item = davsync::Acknowledged(item, at);
            QVERIFY(!item.isEmpty());
        }

        // Moved to the 15th (as our item, and once acknowledged): the rule is the plain one.
        davsync::TLook moved = look;
        moved.DateTime = EncodeDate(start.year(), start.month(), 15) + EncodeTime(9, 30);
        const QByteArray plain =
            repeat == RepeatMonthly ? "RRULE:FREQ=MONTHLY" : "RRULE:FREQ=YEARLY";
        for (const QByteArray& before : QList<QByteArray>{
                 ours, davsync::Acknowledged(ours, davsync::SecondsOf(look.DateTime))}) {
            const QByteArray changed = davsync::ChangedItem(before, look, moved);
            QCOMPARE(linesOf(changed, "VEVENT", QStringLiteral("RRULE")),
                     QStringList{QString::fromLatin1(plain)});
        }
        const QByteArray changed = davsync::ChangedItem(ours, look, moved);
        QCOMPARE(davsync::ReadItem(changed, davsync::SecondsOf(moved.DateTime) - 60).Look, moved);
    }

    // Many items read at once on several threads read as each alone: its look, repetition,
    // next alarm, hash and marks, also those read on the first thread afterwards (zone names
    // written otherwise, other bytes) and those not read at all (damaged).
    void readTogether_data() {
        QTest::addColumn<qint64>("now");
        QTest::newRow("01/03 12:00")
            << QDateTime(QDate(2026, 3, 1), QTime(12, 0)).toSecsSinceEpoch();
        QTest::newRow("11/03 08:00, alarms passed")
            << QDateTime(QDate(2026, 3, 11), QTime(8, 0)).toSecsSinceEpoch();
    }
    void readTogether() {
        QFETCH(qint64, now);
        const QList<QByteArray> varied = variedItems();
        std::vector<davsync::TItemText> items;
        for (int copy = 0; copy < 4; ++copy)
            for (qsizetype i = 0; i < varied.size(); ++i)
                items.push_back(
                    {QByteArray(varied[i].constData(), varied[i].size()), (i + copy) % 2 == 0});
        const std::vector<davsync::TServerItem> together = davsync::ReadItems(items, now, 4);
        QCOMPARE(together.size(), items.size());
        for (size_t i = 0; i < items.size(); ++i) {
            const davsync::TServerItem alone = items[i].FirstSight
                                                   ? davsync::ReadNewItem(items[i].Ics, now)
                                                   : davsync::ReadItem(items[i].Ics, now);
            QCOMPARE(described(together[i]), described(alone));
        }
    }

    // The threads rest on this: libical's parse alone looks up none of its own zones. Its list
    // of them grows at the first look-up of an old name (a link in the system's zone data), and
    // must not while other threads search it; the reading looks the names up afterwards.
    void parseLooksUpNoZone() {
        const QByteArray item = phoneShaped(
            "DTSTART;TZID=Brazil/West:20260302T100000\nDTEND;TZID=Brazil/West:20260302T110000\n"
            "RRULE:FREQ=WEEKLY\nEXDATE;TZID=Brazil/West:20260309T100000\n"
            "RDATE;TZID=Brazil/West:20260312T100000\nEND:VEVENT\nBEGIN:VEVENT\n"
            "UID:f1@telefone\nRECURRENCE-ID;TZID=Brazil/West:20260316T100000\n"
            "DTSTART;TZID=Brazil/West:20260316T120000",
            QByteArray(SaoPauloZone)
                .replace("TZID:America/Sao_Paulo", "TZID:Brazil/Acre")
                .replace("DTSTART:19700101T000000",
                         "DTSTART;TZID=Brazil/DeNoronha:19700101T000000"));
        icalarray* zones = icaltimezone_get_builtin_timezones();
        const size_t before = zones->num_elements;
        QVERIFY(davsync::ParsedText(item));
        QCOMPARE(zones->num_elements, before);
        QVERIFY(
            davsync::ReadItem(item, QDateTime(QDate(2026, 3, 1), QTime(12, 0)).toSecsSinceEpoch())
                .Ok);
        QVERIFY(zones->num_elements > before);
    }

    // A pull's items read ahead: the plan's readings of those very texts (ReadItem of an
    // entry's, ReadNewItem of the others) are what was read; of a copy, at another moment or
    // as the other kind, they are read as ever.
    void readAhead() {
        const qint64 now = QDateTime(QDate(2026, 3, 11), QTime(8, 0)).toSecsSinceEpoch();
        davsync::TServerView server;
        std::vector<davsync::TEntry> entries;
        const QList<QByteArray> varied = variedItems() + variedItems();
        for (qsizetype i = 0; i < varied.size(); ++i) {
            const QByteArray path = "/ana/telefone/" + QByteArray::number(i) + ".ics";
            server.Listed[path] = {"\"1\""};
            server.Fetched[path] = {"\"1\"", QByteArray(varied[i].constData(), varied[i].size())};
            if (i % 3 == 0) {
                davsync::TEntry e;
                e.Href = path;
                entries.push_back(e);
            }
        }
        const auto read = [now](const QByteArray& ics, bool newItem) {
            return described(newItem ? davsync::ReadNewItem(ics, now)
                                     : davsync::ReadItem(ics, now));
        };
        std::map<QByteArray, QString> alone, otherKind;
        for (const auto& [path, f] : server.Fetched) {
            const bool newItem = path.split('/').last().split('.').first().toInt() % 3 != 0;
            alone[path] = read(f.Ics, newItem);
            otherKind[path] = read(f.Ics, !newItem);
        }
        const davsync::TReadAhead ahead(entries, server, now);
        for (const auto& [path, f] : server.Fetched) {
            const bool newItem = path.split('/').last().split('.').first().toInt() % 3 != 0;
            if (!f.Ics.isEmpty()) QVERIFY(ahead.find(f.Ics, now, newItem));
            QCOMPARE(read(f.Ics, newItem), alone[path]);
            const QByteArray copy(f.Ics.constData(), f.Ics.size());
            QVERIFY(!ahead.find(copy, now, newItem));
            QCOMPARE(read(copy, newItem), alone[path]);
            QVERIFY(!ahead.find(f.Ics, now, !newItem));
            QCOMPARE(read(f.Ics, !newItem), otherKind[path]);
            QVERIFY(!ahead.find(f.Ics, now + 60, newItem));
        }
    }

    // The normalised hash of another client's item is kept in every state: the same item must
    // hash the same in every version, or all of them would look changed there at once.
    void hashesKept_data() {
        QTest::addColumn<QByteArray>("ics");
        QTest::addColumn<QByteArray>("hash");
        QTest::newRow("a phone's zoned event")
            << PhoneZoned << QByteArray("2905e0d764f5aa3eadf5cc6b97d18b2316d049e9");
        QTest::newRow("a series with a moved occurrence")
            << PhoneMoved << QByteArray("60824e03f1df5571b411491d0629c78dcd838337");
        QTest::newRow("a zone of its own")
            << PhoneOwnZone << QByteArray("c2c86eb104428ddc812543a484ef013bc56900dd");
        QTest::newRow("a long text, folded")
            << PhoneLong << QByteArray("0327a0c7889031265f44f46d108250a964b47610");
        QTest::newRow("Thunderbird's, rich")
            << ThunderbirdRich << QByteArray("393b96ca3076acf21d5cff85fac5793673501207");
    }
    void hashesKept() {
        QFETCH(QByteArray, ics);
        QFETCH(QByteArray, hash);
        QCOMPARE(davsync::NormalisedHash(ics), hash);
        QCOMPARE(davsync::ReadItem(ics).Hash, hash);
    }

    // The calendar data of an answer read as the XML reader alone reads it (ReadMultistatus
    // takes long plain texts out before the reader sees the answer): line ends, references,
    // CDATA, comments and instructions within, other scripts, what the reader refuses (control
    // characters, non-characters, "]]>", bytes that are not UTF-8, an answer cut short or with
    // more after its root), an answer that holds the name of the instruction standing for a
    // text, in other encodings or with a DOCTYPE; then answers of random pieces of all that,
    // and each of those cut short and with one byte changed.
    void multistatusTexts() {
        const QByteArray ics =
            phoneShaped(SaoPauloStart + "20260310T090000\nDESCRIPTION:" + QByteArray(300, 'x') +
                        "\n" + Alarm15);
        const QByteArray plain = QByteArray(ics).replace("\r\n", "\n");
        QList<QByteArray> answers{
            answerOf({ics, plain, QByteArray(ics).replace("\r\n", "\r")}),
            answerOf({ics, ics}, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n", "\n", ""),
            answerOf({ics}, "\xef\xbb\xbf<?xml version='1.0' encoding='UTF-8'?><!-- x -->"),
            answerOf({QByteArray(ics).replace("Aula", "Aula &amp; &lt;prova&gt; &#x1F393;"),
                      QByteArray(ics).insert(400, "<![CDATA[a<b>&c]]>"),
                      QByteArray(ics).insert(400, "<!-- nota --><?nota x?>"),
                      QByteArray(ics).replace("Aula", "Reunião 会議 🎉\xc2\xa0")}),
            answerOf({QByteArray(ics).replace("Aula", "Au\x01la"),
                      QByteArray(ics).replace("Aula", "Au\xef\xbf\xbela")}),
            answerOf({QByteArray(ics).replace("Aula", "Au]]>la")}),
            answerOf({QByteArray(ics).replace("Aula", "Reuni\xe3o")}),
            answerOf({ics}, {}, "lixo"),
            answerOf({ics}, {}, QByteArray(300, 'z')),
            answerOf({ics}, QByteArray(300, 'z')),
            answerOf({ics, ics}).chopped(400),
            answerOf({QByteArray(ics).replace("Aula", "<?tq30-texto 0?>"), ics}),
            answerOf({QByteArray(ics).replace("Aula", "Reuni\xe3o")},
                     "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"),
            answerOf({QByteArray(ics).replace("Aula", "&e;")}, "<!DOCTYPE x [<!ENTITY e \"v\">]>"),
        };
        QRandomGenerator random(5545);
        const QList<QByteArray> pieces{ics,
                                       plain,
                                       "\r\n",
                                       "\r",
                                       "&amp;",
                                       "&#13;",
                                       "<![CDATA[<]]>",
                                       "<!-- c -->",
                                       "<?p q?>",
                                       "]]",
                                       "]>",
                                       "é 会議 🎉",
                                       "\xc2\x85",
                                       "<x/>",
                                       "\x01",
                                       "\xed\xa0\x80",
                                       "]]>",
                                       "<?tq30-textox 1?>"};
        for (int k = 0; k < 200; ++k) {
            QList<QByteArray> data;
            for (int i = random.bounded(1, 5); i > 0; --i) {
                QByteArray d;
                for (int j = random.bounded(1, 6); j > 0; --j)
                    d += pieces[random.bounded(j == 1 ? 2 : int(pieces.size()))];
                data << d;
            }
            const QByteArray whole = answerOf(data, {}, {}, k % 2 ? "d:" : "");
            // (A byte of the first text: the markup around stays as the reader finds it.)
            const qsizetype text = whole.indexOf("<C:calendar-data>") + 17;
            QByteArray changed = whole;
            changed[text + random.bounded(int(data[0].size()) + 1)] =
                "<>&\"'\r]/-?!\xff"[random.bounded(13)];
            answers << whole << whole.left(random.bounded(int(whole.size()))) << changed;
        }
        int read = 0;
        for (const QByteArray& answer : answers) {
            bool ok = false;
            const QList<QByteArray> texts = readerTexts(answer, ok);
            const davsync::TMultistatus ms = davsync::ReadMultistatus(answer);
            QCOMPARE(ms.Ok, ok);
            if (!ok) continue;
            ++read;
            QList<QByteArray> data;
            for (const davsync::TDavResponse& r : ms.Responses)
                data << r.CalendarData;
            QCOMPARE(data, texts);
        }
        QVERIFY(read > 100);
    }
};

// No window is needed, so the test runs with a plain QCoreApplication and without a display.
QTEST_GUILESS_MAIN(TestItem)
#include "tst_item.moc"
