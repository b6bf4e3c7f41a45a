// The next pending alarm of a phone's items and the acknowledgement of a dismissal, without a
// server. The expected occurrences were computed apart from our code (python's dateutil rrule
// and zoneinfo), not by it.
#include "sync/item.h"
#include "sync/occurrence.h"
#include "sync/plan.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QTest>
#include <QTimeZone>

#include <algorithm>
#include <ctime>

#include "tests/support/testsupport.h"

// The zone the expected wall times are in, also when the program is run by hand.
[[maybe_unused]] const bool ZoneSet = testsupport::UseZone("America/Sao_Paulo");

using namespace davsync;

namespace {

// Zone texts hold their CRLFs already, because phone() pastes them in unchanged. This one has a
// single half at -0300, which is the offset the January 2027 rows count with.
const QByteArray SaoPaulo = "BEGIN:VTIMEZONE\r\nTZID:America/Sao_Paulo\r\nBEGIN:STANDARD\r\n"
                            "DTSTART:19700101T000000\r\nTZOFFSETFROM:-0300\r\nTZOFFSETTO:-0300\r\n"
                            "TZNAME:-03\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";
// Both halves are needed here: the last Sundays of March and October move the clock between +0000
// and +0100. In 2027 the March one is the 28th, so 10:00 is 10:00Z on 22 March and 09:00Z on the
// 29th.
const QByteArray Lisbon =
    "BEGIN:VTIMEZONE\r\nTZID:Europe/Lisbon\r\nBEGIN:DAYLIGHT\r\nDTSTART:19700329T010000\r\n"
    "TZOFFSETFROM:+0000\r\nTZOFFSETTO:+0100\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\n"
    "TZNAME:WEST\r\nEND:DAYLIGHT\r\nBEGIN:STANDARD\r\nDTSTART:19701025T020000\r\n"
    "TZOFFSETFROM:+0100\r\nTZOFFSETTO:+0000\r\nRRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\n"
    "TZNAME:WET\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";

// Standard time alone. clockChanges still expects 01:30 on 7 November 2027 at 05:30Z, the -04 of
// summer time; by this text it would be 06:30Z, so that row holds only if the zone's rules come
// from elsewhere than the item.
const QByteArray NewYork = "BEGIN:VTIMEZONE\r\nTZID:America/New_York\r\nBEGIN:STANDARD\r\n"
                           "DTSTART:19700101T000000\r\nTZOFFSETFROM:-0500\r\nTZOFFSETTO:-0500\r\n"
                           "TZNAME:EST\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";
// Winter time alone, as for New York. The October rows of clockChanges expect 02:30 at 00:30Z, an
// offset of +02 that this definition does not give.
const QByteArray Berlin = "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\nBEGIN:STANDARD\r\n"
                          "DTSTART:19700101T000000\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0100\r\n"
                          "TZNAME:CET\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";

// A phone's item: the zones it names, then its components (each a list of lines).
QByteArray phone(const QByteArray& components, const QByteArray& zones = SaoPaulo) {
    // Only the components are converted, and before the zones join them: a zone's text already has
    // CRLF, and a second pass over it would leave two carriage returns at each line end.
    QByteArray body = components;
    body.replace("\n", "\r\n");
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Telefone//PT\r\n" + zones + body +
           "END:VCALENDAR\r\n";
}

// The UID is fixed, so two components put in one item belong together as a series and its
// override, told apart by the RECURRENCE-ID among the lines given. The kind opens and closes the
// block, which is how a VTODO is made with the same helper.
QByteArray component(const QByteArray& lines, const QByteArray& kind = "VEVENT") {
    return "BEGIN:" + kind + "\nUID:f1@telefone\nDTSTAMP:20260101T000000Z\nSUMMARY:Aula\n" + lines +
           "\nEND:" + kind + "\n";
}

// Ends without a line break because component() adds one after its lines; whatever follows it in
// the same component must begin with "\n". Counted from a start at 10:00 the alarm is at 9:45.
const QByteArray Alarm15 = "BEGIN:VALARM\nACTION:DISPLAY\nDESCRIPTION:Aula\nTRIGGER:-PT15M\n"
                           "END:VALARM";

// A UTC date and time as seconds since the epoch, the unit in which the expected moments are kept.
// It does not depend on the computer's zone.
qint64 utc(int y, int mo, int d, int h, int mi) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi), QTimeZone::utc()).toSecsSinceEpoch();
}

// The zone is named rather than taken from TZ, so the result stays the same in tests that move the
// computer elsewhere with useZone. For instance at(2027, 1, 7, 10, 0) is 13:00Z.
qint64 at(int y, int mo, int d, int h, int mi) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi), QTimeZone("America/Sao_Paulo"))
        .toSecsSinceEpoch();
}

} // namespace

// The computer's zone for the rest of a test (the CTest one, São Paulo, back at cleanup).
void useZone(const QByteArray& zone) {
    // Setting the variable is not enough by itself: tzset makes the C library take up the new
    // zone, since calls such as localtime_r need not look at TZ again on their own.
    qputenv("TZ", zone);
    tzset();
}

// Checks the alarm logic from the bottom up: first the next alarm of an item's text, then the
// acknowledgement written back into it, then the reminders and pushes planned from both. Each
// _data slot fills the table for the slot of the same name, which runs once per row. The state the
// tests share is the process's time zone, which floating times, all-day hours and the choice of a
// repetition depend on, so a test that changes it relies on cleanup to restore it. Moments are
// compared as UTC date-times so that a failure prints a readable date.
class TestOccurrence : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this after every row, also after one that left its function early on a failed
    // check, so a changed zone cannot leak into the next row.
    void cleanup() { useZone("America/Sao_Paulo"); }
    void nextAlarm_data() {
        QTest::addColumn<QByteArray>("ics");
        QTest::addColumn<qint64>("now");
        QTest::addColumn<qint64>("alarm"); // 0: nothing to remind of
        QTest::addColumn<int>("repeat");
        // Noon on a Friday, 15:00Z. An alarm from that morning has passed but its day is not over,
        // which the daily rows below depend on.
        const qint64 jan1 = at(2027, 1, 1, 12, 0);
        // From 10 March 2025 to 11 January 2027 there are 672 days, 48 steps of two weeks; 4
        // January falls between two steps. A two-week step matches none of the store's
        // repetitions, so the alarm is expected as a one-off.
        QTest::newRow("weekly, interval 2")
            << phone(component("DTSTART;TZID=America/Sao_Paulo:20250310T090000\n"
                               "RRULE:FREQ=WEEKLY;INTERVAL=2"))
            << jan1 << at(2027, 1, 11, 9, 0) << int(RepeatNone);
        // The day of the month changes from one occurrence to the next (29 January, then 26
        // February), so a monthly repetition in the store would ring on wrong days; hence no
        // repetition.
        QTest::newRow("monthly, last Friday")
            << phone(component("DTSTART;TZID=America/Sao_Paulo:20250131T180000\n"
                               "RRULE:FREQ=MONTHLY;BYDAY=-1FR"))
            << jan1 << at(2027, 1, 29, 18, 0) << int(RepeatNone);
        // Today's 08:00 has rung and is not dismissed: still due, the day not over.
        QTest::newRow("daily, count 5, due today")
            << phone(component("DTSTART;TZID=America/Sao_Paulo:20261230T080000\n"
                               "RRULE:FREQ=DAILY;COUNT=5"))
            << jan1 << at(2027, 1, 1, 8, 0) << int(RepeatNone);
        // 11:00Z is 08:00 here, exactly the alarm's own moment: an acknowledgement equal to the
        // alarm already covers it, and the next day's comes up.
        QTest::newRow("daily, count 5, today's dismissed")
            << phone(component("DTSTART;TZID=America/Sao_Paulo:20261230T080000\n"
                               "RRULE:FREQ=DAILY;COUNT=5\nX-MOZ-LASTACK:20270101T110000Z"))
            << jan1 << at(2027, 1, 2, 8, 0) << int(RepeatNone);
        // Five occurrences from 30 December end on 3 January. A day later the last one is past the
        // end of its day, with no acknowledgement in the item, and nothing is left.
        QTest::newRow("daily, count 5, ended")
            << phone(component("DTSTART;TZID=America/Sao_Paulo:20261230T080000\n"
                               "RRULE:FREQ=DAILY;COUNT=5"))
            << at(2027, 1, 4, 9, 0) << qint64(0) << int(RepeatNone);
        // Occurrences fall on 3, 10 and 17 December; the next, on the 24th, lies after UNTIL.
        QTest::newRow("weekly, until, over")
            << phone(component("DTSTART;TZID=America/Sao_Paulo:20261203T100000\n"
                               "RRULE:FREQ=WEEKLY;UNTIL=20261220T000000Z"))
            << jan1 << qint64(0) << int(RepeatNone);
        // The Thursday excluded is the next one, 7 January, so the alarm goes to the 14th. With an
        // excluded date the series is expected as a one-off, although the same start and rule
        // without it are handed over as weekly two rows below.
        QTest::newRow("weekly, exdate")
            << phone(component("DTSTART;TZID=America/Sao_Paulo:20261203T100000\nRRULE:FREQ=WEEKLY\n"
                               "EXDATE;TZID=America/Sao_Paulo:20270107T100000"))
            << jan1 << at(2027, 1, 14, 10, 0) << int(RepeatNone);
        // The added dates are listed out of order, the 20th before the 15th: the earliest still to
        // come must win, not the first written.
        QTest::newRow("dates added (RDATE), the first over")
            << phone(component("DTSTART;TZID=America/Sao_Paulo:20261201T100000\n"
                               "RDATE;TZID=America/Sao_Paulo:20270120T100000,20270115T100000"))
            << jan1 << at(2027, 1, 15, 10, 0) << int(RepeatNone);
        // The same start and rule as the EXDATE row, with nothing else to account for. The series
        // is in the computer's own zone, so a weekly step of the store lands on each occurrence.
        QTest::newRow("weekly, plain: the store repeats it")
            << phone(component("DTSTART;TZID=America/Sao_Paulo:20261203T100000\nRRULE:FREQ=WEEKLY"))
            << jan1 << at(2027, 1, 7, 10, 0) << int(RepeatWeekly);
        // The occurrence of 7 January at 14:00 now takes place on the 6th at 9:00. The override's
        // time is expected, and as a one-off, since a week after it the series is back at its own
        // day and hour.
        QTest::newRow("weekly, override moved")
            << phone(
                   component("DTSTART;TZID=America/Sao_Paulo:20261203T140000\nRRULE:FREQ=WEEKLY") +
                   component("RECURRENCE-ID;TZID=America/Sao_Paulo:20270107T140000\n"
                             "DTSTART;TZID=America/Sao_Paulo:20270106T090000"))
            << jan1 << at(2027, 1, 6, 9, 0) << int(RepeatNone);
        // The cancelled override takes 7 January out of the series without silencing the rest: the
        // 14th follows.
        QTest::newRow("weekly, override cancelled")
            << phone(
                   component("DTSTART;TZID=America/Sao_Paulo:20261203T140000\nRRULE:FREQ=WEEKLY") +
                   component("RECURRENCE-ID;TZID=America/Sao_Paulo:20270107T140000\n"
                             "DTSTART;TZID=America/Sao_Paulo:20270107T140000\nSTATUS:CANCELLED"))
            << jan1 << at(2027, 1, 14, 14, 0) << int(RepeatNone);
        // 10:00 in Lisbon: 07:00 here before its clocks go forward on 28/03, 06:00 after.
        QTest::newRow("Lisbon across its clock change")
            << phone(component("DTSTART;TZID=Europe/Lisbon:20270315T100000\nRRULE:FREQ=WEEKLY"),
                     Lisbon)
            << at(2027, 3, 23, 12, 0) << at(2027, 3, 29, 6, 0) << int(RepeatNone);
        // On 22 March the time is 10:00Z, 07:00 here. It is a one-off even before the change,
        // because a weekly repetition set now would still ring at 07:00 on the 29th, an hour late.
        QTest::newRow("Lisbon before it")
            << phone(component("DTSTART;TZID=Europe/Lisbon:20270315T100000\nRRULE:FREQ=WEEKLY"),
                     Lisbon)
            << at(2027, 3, 16, 12, 0) << at(2027, 3, 22, 7, 0) << int(RepeatNone);
        // Acknowledged at 21:05Z, five minutes after the 18:00 alarm and at the very moment of
        // reading. 26 February is that month's last Friday.
        QTest::newRow("monthly, last Friday, January's dismissed")
            << phone(component("DTSTART;TZID=America/Sao_Paulo:20250131T180000\n"
                               "RRULE:FREQ=MONTHLY;BYDAY=-1FR\nX-MOZ-LASTACK:20270129T210500Z"))
            << at(2027, 1, 29, 18, 5) << at(2027, 2, 26, 18, 0) << int(RepeatNone);
        // 12:30Z is 9:30 here, after the alarm at AllDayHour on the same day, so this year's is
        // covered. A plain all-day yearly rule keeps its repetition.
        QTest::newRow("all-day yearly, this year's dismissed")
            << phone(component("DTSTART;VALUE=DATE:20250110\nRRULE:FREQ=YEARLY\n"
                               "X-MOZ-LASTACK:20270110T123000Z"))
            << at(2027, 1, 10, 9, 30) << at(2028, 1, 10, AllDayHour, 0) << int(RepeatYearly);
        // The rule skips months without a 31st and goes from January to March. The store's monthly
        // step would shorten to February's last day instead, so handing it the repetition would
        // ring on a day the series does not have.
        QTest::newRow("monthly on the 31st")
            << phone(
                   component("DTSTART;TZID=America/Sao_Paulo:20261031T100000\nRRULE:FREQ=MONTHLY"))
            << jan1 << at(2027, 1, 31, 10, 0) << int(RepeatNone);
        // The rule has an occurrence in leap years only, 2028 being the next. The store's yearly
        // step would ring on 28 February in the years between, so this too is a one-off.
        QTest::newRow("yearly on 29 February")
            << phone(component("DTSTART;TZID=America/Sao_Paulo:20240229T100000\nRRULE:FREQ=YEARLY"))
            << jan1 << at(2028, 2, 29, 10, 0) << int(RepeatNone);
        // A trigger without further parameters counts from the start: 10:00 less 15 minutes.
        QTest::newRow("trigger -PT15M")
            << phone(component("DTSTART;TZID=America/Sao_Paulo:20270110T100000\n" + Alarm15))
            << jan1 << at(2027, 1, 10, 9, 45) << int(RepeatNone);
        // A day before the event, so the alarm falls on another date than its start. No
        // DESCRIPTION is given, and an AUDIO alarm counts like a DISPLAY one.
        QTest::newRow("trigger -P1D")
            << phone(component("DTSTART;TZID=America/Sao_Paulo:20270110T100000\nBEGIN:VALARM\n"
                               "ACTION:AUDIO\nTRIGGER:-P1D\nEND:VALARM"))
            << jan1 << at(2027, 1, 9, 10, 0) << int(RepeatNone);
        // The trigger is a moment in UTC, 12:00Z or 9:00 here, and does not depend on the 10:00
        // start of the next day.
        QTest::newRow("absolute trigger")
            << phone(component(
                   "DTSTART;TZID=America/Sao_Paulo:20270110T100000\nBEGIN:VALARM\n"
                   "ACTION:DISPLAY\nDESCRIPTION:x\nTRIGGER;VALUE=DATE-TIME:20270109T120000Z\n"
                   "END:VALARM"))
            << jan1 << at(2027, 1, 9, 9, 0) << int(RepeatNone);
        // RELATED=END counts from DTEND: 11:00 less 10 minutes is 10:50. Counted from the start it
        // would have been 9:50.
        QTest::newRow("trigger from the end")
            << phone(component(
                   "DTSTART;TZID=America/Sao_Paulo:20270110T100000\n"
                   "DTEND;TZID=America/Sao_Paulo:20270110T110000\nBEGIN:VALARM\n"
                   "ACTION:DISPLAY\nDESCRIPTION:x\nTRIGGER;RELATED=END:-PT10M\nEND:VALARM"))
            << jan1 << at(2027, 1, 10, 10, 50) << int(RepeatNone);
        // The EMAIL alarm would be the earliest at 8:00 but does not count. Of the other two, 9:30
        // beats 9:45 although it is written last.
        QTest::newRow("earliest of two alarms, an EMAIL one ignored")
            << phone(component("DTSTART;TZID=America/Sao_Paulo:20270110T100000\n" + Alarm15 +
                               "\nBEGIN:VALARM\nACTION:EMAIL\nTRIGGER:-PT2H\nEND:VALARM\n"
                               "BEGIN:VALARM\nACTION:AUDIO\nTRIGGER:-PT30M\nEND:VALARM"))
            << jan1 << at(2027, 1, 10, 9, 30) << int(RepeatNone);
        // ACKNOWLEDGED belongs to the alarm it stands in: 13:05Z covers the one that rang on the
        // 9th at 10:00 (13:00Z) and leaves the alarm of 15 minutes before pending.
        QTest::newRow("the second alarm after the first's acknowledgement")
            << phone(component("DTSTART;TZID=America/Sao_Paulo:20270110T100000\nBEGIN:VALARM\n"
                               "ACTION:DISPLAY\nDESCRIPTION:x\nTRIGGER:-P1D\n"
                               "ACKNOWLEDGED:20270109T130500Z\nEND:VALARM\n" +
                               Alarm15))
            << at(2027, 1, 9, 11, 0) << at(2027, 1, 10, 9, 45) << int(RepeatNone);
        // A date has no time of its own; the reminder takes AllDayHour on the local clock of that
        // day.
        QTest::newRow("all-day without an alarm")
            << phone(component("DTSTART;VALUE=DATE:20270110\nDTEND;VALUE=DATE:20270111")) << jan1
            << at(2027, 1, 10, AllDayHour, 0) << int(RepeatNone);
        // A month late and still due: an item with a single occurrence has no later one to go on
        // to, unlike the unacknowledged series above, which pass over those of earlier days.
        QTest::newRow("a past one-off stays due")
            << phone(component("DTSTART;TZID=America/Sao_Paulo:20261201T100000")) << jan1
            << at(2026, 12, 1, 10, 0) << int(RepeatNone);
        // The alarm was at 10:00, 13:00Z, and was acknowledged one minute later, which leaves a
        // one-off with nothing.
        QTest::newRow("a one-off acknowledged")
            << phone(component("DTSTART;TZID=America/Sao_Paulo:20261201T100000\n"
                               "X-MOZ-LASTACK:20261201T130100Z"))
            << jan1 << qint64(0) << int(RepeatNone);
        // STATUS in the only component cancels the whole item, where in an override it takes out a
        // single occurrence.
        QTest::newRow("cancelled event")
            << phone(component("DTSTART;TZID=America/Sao_Paulo:20270110T100000\nSTATUS:CANCELLED"))
            << jan1 << qint64(0) << int(RepeatNone);
        // A finished to-do has nothing to remind of even though its due time is still nine days
        // ahead.
        QTest::newRow("completed to-do")
            << phone(component("DUE;TZID=America/Sao_Paulo:20270110T100000\nSTATUS:COMPLETED\n"
                               "COMPLETED:20270101T100000Z",
                               "VTODO"))
            << jan1 << qint64(0) << int(RepeatNone);
        // The to-do has no DTSTART, so DUE stands in for the start and the alarm is at that time.
        QTest::newRow("open to-do at its due time")
            << phone(component("DUE;TZID=America/Sao_Paulo:20270110T100000", "VTODO")) << jan1
            << at(2027, 1, 10, 10, 0) << int(RepeatNone);
        // No February has a 30th, so the rule matches no minute at all. A search without a limit
        // would step through them from 1970 on without end; it has to give up and report that
        // there is nothing.
        QTest::newRow("an endless minutely rule costs its budget only")
            << phone(component("DTSTART;TZID=America/Sao_Paulo:19700101T000000\n"
                               "RRULE:FREQ=MINUTELY;BYMONTH=2;BYMONTHDAY=30"))
            << jan1 << qint64(0) << int(RepeatNone);
        // A zone named as the system's zone data names it is read from that data, whatever the
        // item's copy says; one with a name of its own is read from the item's definition.
        const QByteArray staleSaoPaulo =
            "BEGIN:VTIMEZONE\r\nTZID:America/Sao_Paulo\r\nBEGIN:STANDARD\r\n"
            "DTSTART:19700215T000000\r\nRRULE:FREQ=YEARLY;BYMONTH=2;BYDAY=3SU\r\n"
            "TZOFFSETFROM:-0200\r\nTZOFFSETTO:-0300\r\nEND:STANDARD\r\nBEGIN:DAYLIGHT\r\n"
            "DTSTART:19701101T000000\r\nRRULE:FREQ=YEARLY;BYMONTH=11;BYDAY=1SU\r\n"
            "TZOFFSETFROM:-0300\r\nTZOFFSETTO:-0200\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n";
        // By the item's copy 10 January is in summer time, -02, and 10:00 would be 12:00Z, 9:00
        // here. The system's rules give -03, and the alarm stays at 10:00.
        QTest::newRow("a copy of Sao Paulo with its summer time of before 2019")
            << phone(component("DTSTART;TZID=America/Sao_Paulo:20270110T100000"), staleSaoPaulo)
            << jan1 << at(2027, 1, 10, 10, 0) << int(RepeatNone);
        // Only the item defines this name: at -01, 10:00 is 11:00Z, 8:00 here.
        QTest::newRow("a zone of the item's own, two hours ahead")
            << phone(component("DTSTART;TZID=Escritorio:20270110T100000"),
                     "BEGIN:VTIMEZONE\r\nTZID:Escritorio\r\nBEGIN:STANDARD\r\n"
                     "DTSTART:19700101T000000\r\nTZOFFSETFROM:-0100\r\nTZOFFSETTO:-0100\r\n"
                     "END:STANDARD\r\nEND:VTIMEZONE\r\n")
            << jan1 << at(2027, 1, 10, 8, 0) << int(RepeatNone);
        // Text that is not a calendar counts as having no alarm, so a caller sees the same result
        // as for an item that is over.
        QTest::newRow("not iCalendar")
            << QByteArray("BEGIN:VEVENT\r\n") << jan1 << qint64(0) << int(RepeatNone);
    }
    // Reads each item at the row's moment and checks the three results in turn: whether there is
    // an alarm, when it is, and which repetition the store may take over.
    void nextAlarm() {
        QFETCH(QByteArray, ics);
        QFETCH(qint64, now);
        QFETCH(qint64, alarm);
        QFETCH(int, repeat);
        const TNextAlarm next = NextAlarm(ics, now);
        // A row's 0 stands for no alarm. In that case the function stops here, as the time and
        // repetition are then not part of what is promised.
        QCOMPARE(next.Has, alarm != 0);
        if (!next.Has) return;
        QCOMPARE(QDateTime::fromSecsSinceEpoch(next.Alarm, QTimeZone::utc()),
                 QDateTime::fromSecsSinceEpoch(alarm, QTimeZone::utc()));
        QCOMPARE(int(next.Repeat), repeat);
    }

    // Snoozed on another client: the reminder comes back at the snooze's end (later than the
    // acknowledgement that came with it, and not itself acknowledged), as one alarm, not as a
    // time the series repeats at. Dismissed here then, it rings no more, and Thunderbird's
    // snooze goes with the dismissal, as Thunderbird's own dismissal drops it.
    void snoozes_data() {
        QTest::addColumn<QByteArray>("ics");
        QTest::addColumn<qint64>("alarm"); // 0: nothing to remind of
        // The 10:00 event's alarm rang at 9:45 and was snoozed at 10:00 until 10:15.
        const QByteArray start = "DTSTART;TZID=America/Sao_Paulo:20270110T100000\n";
        // Sundays from 27 December; the snoozed 10 January is the third occurrence, and the one
        // after it is on the 17th.
        const QByteArray weekly = "DTSTART;TZID=America/Sao_Paulo:20261227T100000\n"
                                  "RRULE:FREQ=WEEKLY\n";
        // 13:00Z is 10:00 here: later than the 9:45 alarm, which it covers, and earlier than the
        // snooze's end at 10:15, which it must not cover.
        const QByteArray acked = "X-MOZ-LASTACK:20270110T130000Z\n";
        const qint64 snoozeEnd = at(2027, 1, 10, 10, 15);
        // The start of the snoozed occurrence in microseconds since the epoch. It becomes the end
        // of the property's name and tells which occurrence of a series the snooze belongs to.
        const QByteArray micros = QByteArray::number(at(2027, 1, 10, 10, 0) * 1000000);
        // A one-off has one occurrence to snooze, so the property's name carries no moment.
        QTest::newRow("Thunderbird, a one-off")
            << phone(component(start + acked + "X-MOZ-SNOOZE-TIME:20270110T131500Z\n" + Alarm15))
            << snoozeEnd;
        // Were the named property not matched to 10 January, the acknowledgement would hide that
        // occurrence and the answer would be the 17th.
        QTest::newRow("Thunderbird, an occurrence of a series")
            << phone(component(weekly + acked + "X-MOZ-SNOOZE-TIME-" + micros +
                               ":20270110T131500Z\n" + Alarm15))
            << snoozeEnd;
        // The snooze and its acknowledgement stand in the series' component, while the occurrence
        // they name has a component of its own with neither. The override's unacknowledged 9:45
        // alarm must not come up in place of the snooze.
        QTest::newRow("Thunderbird, an overridden occurrence")
            << phone(component(weekly + acked + "X-MOZ-SNOOZE-TIME-" + micros +
                               ":20270110T131500Z\n" + Alarm15) +
                     component("RECURRENCE-ID;TZID=America/Sao_Paulo:20270110T100000\n" + start +
                               "SUMMARY:Aula trocada\n" + Alarm15))
            << snoozeEnd;
        // (An all-day occurrence named by its UTC midnight; its alarm at 9:00 snoozed at 9:05.)
        QTest::newRow("Thunderbird, an all-day occurrence")
            << phone(component(
                   "DTSTART;VALUE=DATE:20261227\nRRULE:FREQ=WEEKLY\n"
                   "X-MOZ-LASTACK:20270110T120500Z\nX-MOZ-SNOOZE-TIME-" +
                   QByteArray::number(QDateTime(QDate(2027, 1, 10), QTime(0, 0), QTimeZone::utc())
                                          .toSecsSinceEpoch() *
                                      1000000) +
                   ":20270110T131500Z"))
            << snoozeEnd;
        // The acknowledgement at 13:16Z is one minute later than the snooze's end, so it covers
        // the snooze too and nothing is left.
        QTest::newRow("Thunderbird, dismissed after the snooze")
            << phone(component(start +
                               "X-MOZ-LASTACK:20270110T131600Z\n"
                               "X-MOZ-SNOOZE-TIME:20270110T131500Z\n" +
                               Alarm15))
            << qint64(0);
        // The alarm that rang, acknowledged when it was snoozed. Its UID is what the snooze alarm
        // refers to.
        const QByteArray original = "BEGIN:VALARM\nUID:alarme-1\nACTION:DISPLAY\nDESCRIPTION:Aula\n"
                                    "TRIGGER:-PT15M\nACKNOWLEDGED:20270110T130000Z\nEND:VALARM\n";
        // A second alarm tied to the first by RELATED-TO, at a fixed moment. The block is left
        // open so that a row can add an acknowledgement before closing it.
        const QByteArray snooze = "BEGIN:VALARM\nUID:alarme-2\nRELATED-TO;RELTYPE=SNOOZE:alarme-1\n"
                                  "ACTION:DISPLAY\nDESCRIPTION:Aula\n"
                                  "TRIGGER;VALUE=DATE-TIME:20270110T131500Z\n";
        QTest::newRow("RFC 9074, a one-off")
            << phone(component(start + original + snooze + "END:VALARM")) << snoozeEnd;
        // The snooze's trigger is a fixed moment inside a repeating component: it counts once and
        // must not be taken as a time of the series.
        QTest::newRow("RFC 9074, a series")
            << phone(component(weekly + original + snooze + "END:VALARM")) << snoozeEnd;
        // Both alarms are acknowledged now, the snooze one minute after its end, so neither is
        // pending.
        QTest::newRow("RFC 9074, the snooze dismissed")
            << phone(component(start + original + snooze +
                               "ACKNOWLEDGED:20270110T131600Z\nEND:VALARM"))
            << qint64(0);
    }
    // Takes a snoozed item the whole way: next alarm, reminder, the way back from alarm to
    // occurrence, dismissal, and the alarm after that.
    void snoozes() {
        QFETCH(QByteArray, ics);
        QFETCH(qint64, alarm);
        // Ten minutes before the snooze ends: the original alarm has passed and the snoozed one is
        // still to come.
        const qint64 now = at(2027, 1, 10, 10, 5);
        const TNextAlarm next = NextAlarm(ics, now);
        const bool series = ics.contains("RRULE");
        if (!alarm) {
            // Dismissed there: a one-off is silent, a series goes on to its next week.
            QCOMPARE(next.Has, series);
            if (series) QCOMPARE(next.Alarm, at(2027, 1, 17, 9, 45));
            return;
        }
        QVERIFY(next.Has);
        QCOMPARE(QDateTime::fromSecsSinceEpoch(next.Alarm, QTimeZone::utc()),
                 QDateTime::fromSecsSinceEpoch(alarm, QTimeZone::utc()));
        QCOMPARE(int(next.Repeat), int(RepeatNone));
        // The reminder here, before and at the snooze's end.
        const TServerItem read = ReadItem(ics, now);
        // Silent is checked apart from Ok because an item can be read without fault and still have
        // nothing to remind of.
        QVERIFY(read.Ok && !read.Silent);
        QCOMPARE(read.Look.DateTime, LocalDateTime(alarm));
        // The snooze's end must also lead back to its item, as the alarm window looks the
        // occurrence up by the time it rang.
        QCOMPARE(AlarmAt(ics, alarm).Alarm, alarm);

        // Dismissed here at its end.
        const QByteArray dismissed = Acknowledged(ics, alarm);
        // An empty result means the acknowledgement could not be written, and the checks after it
        // would say nothing.
        QVERIFY(!dismissed.isEmpty());
        // The name is searched without its ending, so this also finds the form for one occurrence
        // of a series.
        QVERIFY(!dismissed.contains("X-MOZ-SNOOZE-TIME"));
        const TNextAlarm after = NextAlarm(dismissed, alarm + 60);
        QCOMPARE(after.Has, series);
        // The bound is 9:00 and not 9:45 so that it holds for every series row: the timed ones
        // ring again on the 17th at 9:45, the all-day one at 9:00.
        if (series)
            QVERIFY2(after.Alarm >= at(2027, 1, 17, 9, 0),
                     qPrintable(QDateTime::fromSecsSinceEpoch(after.Alarm).toString()));
    }

    // A moved or cancelled occurrence of a series in a zone other than the computer's (São
    // Paulo, -03 all year): its RECURRENCE-ID names the occurrence in its own zone (in the
    // series' start's when it names none), matched by moment; the override reminds by its own
    // text and times, and the next day is the series' own again. Each item is read at 01:00 in
    // São Paulo on 6 January 2027 (04:00 UTC); Lisbon and UTC agree in winter, New York is -05,
    // Berlin +01.
    void overridesInTheirZone_data() {
        QTest::addColumn<QByteArray>("ics");
        QTest::addColumn<qint64>("alarm");
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("next"); // the one after it, the series' own
        // Every item of this test defines all three zones, whichever it uses, in place of the São
        // Paulo definition phone() puts in by default.
        const QByteArray zones = Lisbon + NewYork + Berlin;
        // Built without component() because its text and zone are the row's own. The title has an
        // accented letter in UTF-8, so the text's conversion is tested along the way.
        const auto series = [](const QByteArray& zone) {
            return "BEGIN:VEVENT\nUID:a1@telefone\nDTSTAMP:20260101T000000Z\n"
                   "SUMMARY:Aula de portugu\xc3\xaas\nDTSTART;TZID=" +
                   zone + ":20270101T080000\nRRULE:FREQ=DAILY\nEND:VEVENT\n";
        };
        // Has no SUMMARY unless the lines bring one; the row without a text of its own needs that
        // to see the series' title used instead.
        const auto override = [](const QByteArray& lines) {
            return "BEGIN:VEVENT\nUID:a1@telefone\nDTSTAMP:20260101T000000Z\n" + lines +
                   "\nEND:VEVENT\n";
        };
        // Noon in Lisbon is 12:00Z, 9:00 here. The occurrence it replaces was at 8:00 there, 5:00
        // here.
        const QByteArray moved = "DTSTART;TZID=Europe/Lisbon:20270106T120000\n"
                                 "SUMMARY:Aula de portugu\xc3\xaas (mudou de hora)";
        const QString seriesText = QString::fromUtf8("Aula de portugu\xc3\xaas");
        const QString movedText = QString::fromUtf8("Aula de portugu\xc3\xaas (mudou de hora)");
        // Read at 1:00, the replaced occurrence at 5:00 is still ahead. If the override were not
        // matched to it, 5:00 would be found in place of 9:00.
        QTest::newRow("Lisbon, moved, RECURRENCE-ID in Lisbon")
            << phone(series("Europe/Lisbon") +
                         override("RECURRENCE-ID;TZID=Europe/Lisbon:20270106T080000\n" + moved),
                     zones)
            << at(2027, 1, 6, 9, 0) << movedText << at(2027, 1, 7, 5, 0);
        // Taken on the computer's clock the floating 8:00 would be 11:00Z and match no occurrence;
        // in the series' zone it is 8:00Z, the right one.
        QTest::newRow("Lisbon, moved, RECURRENCE-ID floating: the series' zone")
            << phone(series("Europe/Lisbon") + override("RECURRENCE-ID:20270106T080000\n" + moved),
                     zones)
            << at(2027, 1, 6, 9, 0) << movedText << at(2027, 1, 7, 5, 0);
        // Lisbon is at +00 in January, so 8:00Z is the occurrence of 8:00 there.
        QTest::newRow("Lisbon, moved, RECURRENCE-ID in UTC")
            << phone(series("Europe/Lisbon") + override("RECURRENCE-ID:20270106T080000Z\n" + moved),
                     zones)
            << at(2027, 1, 6, 9, 0) << movedText << at(2027, 1, 7, 5, 0);
        // Nothing replaces the occurrence of the 6th, so the first reminder is already the series'
        // own on the 7th, and the one after it is on the 8th.
        QTest::newRow("Lisbon, cancelled")
            << phone(series("Europe/Lisbon") +
                         override("RECURRENCE-ID;TZID=Europe/Lisbon:20270106T080000\n"
                                  "DTSTART;TZID=Europe/Lisbon:20270106T080000\nSTATUS:CANCELLED"),
                     zones)
            << at(2027, 1, 7, 5, 0) << seriesText << at(2027, 1, 8, 5, 0);
        // The time comes from the override and the title from the series, each part from the
        // component that has it.
        QTest::newRow("Lisbon, moved without a text of its own")
            << phone(series("Europe/Lisbon") +
                         override("RECURRENCE-ID;TZID=Europe/Lisbon:20270106T080000\n"
                                  "DTSTART;TZID=Europe/Lisbon:20270106T120000"),
                     zones)
            << at(2027, 1, 6, 9, 0) << seriesText << at(2027, 1, 7, 5, 0);
        // 08:00 in New York is 14:00 in Berlin: the same occurrence, moved to 11:00 there.
        QTest::newRow("New York, RECURRENCE-ID in Berlin")
            << phone(series("America/New_York") +
                         override("RECURRENCE-ID;TZID=Europe/Berlin:20270106T140000\n"
                                  "DTSTART;TZID=America/New_York:20270106T110000\n"
                                  "SUMMARY:Aula de portugu\xc3\xaas (mudou de hora)"),
                     zones)
            << at(2027, 1, 6, 13, 0) << movedText << at(2027, 1, 7, 10, 0);
        // 8:00 in Berlin is 7:00Z, 4:00 here, still ahead when the item is read at 1:00. The
        // cancelled one must therefore be skipped by its match and not because it has passed.
        QTest::newRow("Berlin, cancelled")
            << phone(series("Europe/Berlin") +
                         override("RECURRENCE-ID;TZID=Europe/Berlin:20270106T080000\n"
                                  "DTSTART;TZID=Europe/Berlin:20270106T080000\nSTATUS:CANCELLED"),
                     zones)
            << at(2027, 1, 7, 4, 0) << seriesText << at(2027, 1, 8, 4, 0);
    }
    // Reads the item, checks the occurrence shown, then dismisses it and reads again to see that
    // the series takes over.
    void overridesInTheirZone() {
        QFETCH(QByteArray, ics);
        QFETCH(qint64, alarm);
        QFETCH(QString, text);
        QFETCH(qint64, next);
        const qint64 now = at(2027, 1, 6, 1, 0);
        const auto utc = [](qint64 s) {
            return QDateTime::fromSecsSinceEpoch(s, QTimeZone::utc());
        };
        const TServerItem read = ReadItem(ics, now);
        QVERIFY(read.Ok && !read.Silent);
        QCOMPARE(utc(SecondsOf(read.Look.DateTime)), utc(alarm));
        // The reminder's text is Latin-1, one byte a letter, while the item is UTF-8; comparing as
        // QString shows that the accented letter came through the conversion.
        QCOMPARE(QString::fromLatin1(read.Look.Text), text);
        QCOMPARE(int(read.Look.Repeat), int(RepeatNone));
        QCOMPARE(AlarmAt(ics, alarm).Alarm, alarm);
        // The acknowledged text is read one minute after the alarm, so the override is now behind
        // and the answer has to come from the series.
        const TServerItem after = ReadItem(Acknowledged(ics, alarm), alarm + 60);
        QVERIFY(after.Ok && !after.Silent);
        QCOMPARE(utc(SecondsOf(after.Look.DateTime)), utc(next));
        // The override's title must not stay on the reminders that follow it.
        QCOMPARE(QString::fromLatin1(after.Look.Text), seriesText());
    }
    static QString seriesText() { return QString::fromUtf8("Aula de portugu\xc3\xaas"); }

    // The computer moved from one zone to another: each synced reminder takes its item's moment
    // on the new wall clock (another client's read again from its copy, ours by the zone it was
    // written in), a floating or all-day time keeps its wall time, and a reminder altered here
    // since or not synced stays. Times worked out by hand, January 2027: Lisbon +00, São
    // Paulo -03, New York -05, Berlin +01.
    void moveToZone_data() {
        QTest::addColumn<QByteArray>("from");
        QTest::addColumn<QByteArray>("to");
        QTest::addColumn<QByteArray>("raw"); // empty: ours
        QTest::addColumn<double>("base");    // the reminder as agreed, on the old wall clock
        QTest::addColumn<int>("baseRepeat");
        QTest::addColumn<bool>("alteredHere");
        QTest::addColumn<double>("moved"); // 0: stays
        QTest::addColumn<int>("movedRepeat");
        // A wall time in January 2027 with no zone attached; whether it is on the old or the new
        // clock depends on the column it is given for.
        const auto wall = [](int d, int h, int mi) {
            return double(EncodeDate(2027, 1, d) + EncodeTime(h, mi));
        };
        const QByteArray zones = Lisbon + SaoPaulo + NewYork + Berlin;
        // The UID is the one the test gives its entry, so item and entry belong together.
        const auto event = [&](const QByteArray& lines) {
            return phone("BEGIN:VEVENT\nUID:z1@telefone\nDTSTAMP:20260101T000000Z\nSUMMARY:Aula\n" +
                             lines + "\nEND:VEVENT\n",
                         zones);
        };
        const QByteArray sp = "America/Sao_Paulo", lisbon = "Europe/Lisbon";
        // 14:30 in Lisbon was shown as 11:30 in São Paulo. In Lisbon the reminder takes the
        // event's own hour.
        QTest::newRow("São Paulo to Lisbon: a Lisbon event")
            << sp << lisbon << event("DTSTART;TZID=Europe/Lisbon:20270110T143000")
            << wall(10, 11, 30) << 0 << false << wall(10, 14, 30) << 0;
        // 12:30 in São Paulo is 15:30Z, which is also the wall time in Lisbon in January.
        QTest::newRow("São Paulo to Lisbon: a São Paulo event")
            << sp << lisbon << event("DTSTART;TZID=America/Sao_Paulo:20270110T123000")
            << wall(10, 12, 30) << 0 << false << wall(10, 15, 30) << 0;
        // With no copy of an item to read, the moment comes from the old wall time and the old
        // zone: 12:30 at -03 is 15:30Z.
        QTest::newRow("São Paulo to Lisbon: ours")
            << sp << lisbon << QByteArray() << wall(10, 12, 30) << 0 << false << wall(10, 15, 30)
            << 0;
        // One of ours that repeats moves its time and keeps its repetition.
        QTest::newRow("São Paulo to Lisbon: ours, daily")
            << sp << lisbon << QByteArray() << wall(10, 12, 30) << int(RepeatDaily) << false
            << wall(10, 15, 30) << int(RepeatDaily);
        // In São Paulo the series was a one-off, being in another clock's zone. In Lisbon the two
        // clocks are the same, so it turns daily as it moves from 5:00 to 8:00. The
        // acknowledgement covers the 5th, which makes the 6th the next one.
        QTest::newRow("São Paulo to Lisbon: a Lisbon series, now the local clock's")
            << sp << lisbon
            << event("DTSTART;TZID=Europe/Lisbon:20270101T080000\nRRULE:FREQ=DAILY\n"
                     "X-MOZ-LASTACK:20270105T090000Z")
            << wall(6, 5, 0) << 0 << false << wall(6, 8, 0) << int(RepeatDaily);
        QTest::newRow("Lisbon to São Paulo: a Lisbon event")
            << lisbon << sp << event("DTSTART;TZID=Europe/Lisbon:20270110T143000")
            << wall(10, 14, 30) << 0 << false << wall(10, 11, 30) << 0;
        QTest::newRow("Lisbon to São Paulo: ours")
            << lisbon << sp << QByteArray() << wall(10, 14, 30) << 0 << false << wall(10, 11, 30)
            << 0;
        // 15:00Z is 10:00 in New York and 16:00 in Berlin; neither zone appears in the event.
        QTest::newRow("New York to Berlin: a UTC event")
            << QByteArray("America/New_York") << QByteArray("Europe/Berlin")
            << event("DTSTART:20270110T150000Z") << wall(10, 10, 0) << 0 << false << wall(10, 16, 0)
            << 0;
        QTest::newRow("New York to Berlin: ours")
            << QByteArray("America/New_York") << QByteArray("Europe/Berlin") << QByteArray()
            << wall(10, 10, 0) << 0 << false << wall(10, 16, 0) << 0;
        // A floating time means the same hour on whichever clock is in use, so there is nothing to
        // move.
        QTest::newRow("a floating event keeps its wall time")
            << sp << lisbon << event("DTSTART:20270110T090000") << wall(10, 9, 0) << 0 << false
            << 0.0 << 0;
        QTest::newRow("an all-day event keeps its hour")
            << sp << lisbon << event("DTSTART;VALUE=DATE:20270110") << wall(10, AllDayHour, 0) << 0
            << false << 0.0 << 0;
        // The agreed time no longer describes the reminder, and moving it would write over the
        // user's change.
        QTest::newRow("altered here since: left to the run")
            << sp << lisbon << QByteArray() << wall(10, 12, 30) << 0 << true << 0.0 << 0;
        QTest::newRow("the same zone: nothing moves")
            << sp << sp << event("DTSTART;TZID=Europe/Lisbon:20270110T143000") << wall(10, 11, 30)
            << 0 << false << 0.0 << 0;
        // Without the old zone's offset the wall time of one of ours cannot be turned into a
        // moment, so it stays as it is.
        QTest::newRow("an unknown old zone: nothing moves")
            << QByteArray("Nenhum/Lugar") << lisbon << QByteArray() << wall(10, 12, 30) << 0
            << false << 0.0 << 0;
        // Ours, at a time Berlin's clock skipped (02:30 on 28/03/2027, read with the offset of
        // before the gap: 01:30Z) or passed twice (02:30 on 31/10/2027: the first, 00:30Z).
        const QByteArray berlin = "Europe/Berlin";
        // 01:30Z is 22:30 of the day before in São Paulo, so the date changes with the hour.
        QTest::newRow("Berlin to São Paulo: ours, in the hour Berlin skipped")
            << berlin << sp << QByteArray() << double(EncodeDate(2027, 3, 28) + EncodeTime(2, 30))
            << 0 << false << double(EncodeDate(2027, 3, 27) + EncodeTime(22, 30)) << 0;
        // The first 2:30 is 00:30Z, 21:30 on the 30th in São Paulo. The second would have given
        // 22:30.
        QTest::newRow("Berlin to São Paulo: ours, in the hour Berlin passed twice")
            << berlin << sp << QByteArray() << double(EncodeDate(2027, 10, 31) + EncodeTime(2, 30))
            << 0 << false << double(EncodeDate(2027, 10, 30) + EncodeTime(21, 30)) << 0;
    }
    // Builds a store of two reminders, one of them synced, moves the computer and checks that
    // exactly the right one changes, together with the entry that records it.
    void moveToZone() {
        QFETCH(QByteArray, from);
        QFETCH(QByteArray, to);
        QFETCH(QByteArray, raw);
        QFETCH(double, base);
        QFETCH(int, baseRepeat);
        QFETCH(bool, alteredHere);
        QFETCH(double, moved);
        QFETCH(int, movedRepeat);
        // The computer is already in the new zone when the move is worked out; the old one is
        // known only from the argument.
        useZone(to);
        const qint64 now =
            QDateTime(QDate(2027, 1, 5), QTime(12, 0), QTimeZone::utc()).toSecsSinceEpoch();
        TLembrete mine; // not synced: never moved
        mine.DateTime = EncodeDate(2027, 1, 10) + EncodeTime(12, 30);
        mine.Id = 1, mine.TextOffset = 0, mine.Text = "Dentista", mine.TextLength = 8;
        // The two texts lie one after the other, "Dentista" at 0 with 8 letters and "Aula" at 8
        // with 4, so that an offset mixed up between the reminders would show.
        TLembrete synced = mine;
        synced.Id = 2, synced.TextOffset = 8, synced.Text = "Aula", synced.TextLength = 4;
        synced.DateTime = base, synced.Repeat = uint8_t(baseRepeat);
        TEntry e;
        e.Href = "/cal/z1.ics", e.Uid = "z1@telefone", e.Raw = raw;
        // The base is taken before the line below may alter the reminder. In the other order the
        // change would count as agreed and the row would test nothing.
        e.Agree(LookOf(synced)), e.Offset = synced.TextOffset;
        if (alteredHere) synced.DateTime = EncodeDate(2027, 1, 11) + EncodeTime(7, 0);
        const TZoneMove move = MoveToZone({e}, {mine, synced}, {}, from, now);
        // The entry comes back whether or not its reminder moved; a missing one would mean that
        // the item's link with its reminder is lost.
        QCOMPARE(move.Next.size(), size_t(1));
        const TEntry& after = move.Next[0];
        // A row's 0 means the reminder stays: no change for the store, nothing pending, and the
        // same base as before.
        if (moved == 0) {
            QVERIFY(move.Batch.Alters.empty());
            QVERIFY(!after.Pending);
            QCOMPARE(after.Base, e.Base);
            return;
        }
        QVERIFY(move.Batch.Deletes.empty() && move.Batch.Adds.empty());
        QCOMPARE(move.Batch.Alters.size(), size_t(1));
        const auto& [old, now_] = move.Batch.Alters[0];
        // The reminder that is not synced lies at 12:30 on the same day as several of the others,
        // so the Id is checked to tell which one was altered.
        QCOMPARE(old.Id, synced.Id);
        // TDateTime counts days from 30 December 1899 as a fraction, and two ways to one time can
        // differ in the last bits. Both are compared in whole minutes, shown as dates.
        QCOMPARE(QDateTime(QDate(1899, 12, 30), QTime(0, 0), QTimeZone::utc())
                     .addSecs(Minutes(now_.DateTime) * 60),
                 QDateTime(QDate(1899, 12, 30), QTime(0, 0), QTimeZone::utc())
                     .addSecs(Minutes(moved) * 60));
        QCOMPARE(int(now_.Repeat), movedRepeat);
        QCOMPARE(now_.Text, synced.Text);
        QCOMPARE(now_.Id, synced.Id);
        QCOMPARE(now_.TextOffset, synced.TextOffset);
        // The entry now has the moved look as its base and the former one under Pending, so both
        // states are known for as long as the change is pending.
        QVERIFY(after.Pending && after.Pending->Prev && after.HasBase());
        QCOMPARE(after.Pending->Prev->Look, e.Base);
        QCOMPARE(after.Base, LookOf(now_));
        // The move concerns the reminder here; the copy of the server's item is left byte for
        // byte.
        QCOMPARE(after.Raw, e.Raw);
    }

    // "Excluir" on another client's series at its 11:00 alarm on 1 January (a weekly one), then a
    // run: its acknowledgement covers the alarm shown even where the clock was set back since,
    // so the next reminder is the next week's, never the one dismissed. Whether the store
    // deleted the reminder or moved it on by a repetition.
    void dismissalAcknowledged_data() {
        QTest::addColumn<qint64>("now");
        QTest::addColumn<bool>("movedOn");
        // Each of the four clocks is tried with both things the store may have done, eight rows in
        // all.
        for (const bool movedOn : {false, true}) {
            const char* how = movedOn ? "moved on" : "deleted";
            // At 10:00 the clock is before the 11:00 alarm just dismissed: an acknowledgement
            // written with the present time would not cover it, and it would ring again.
            QTest::addRow("%s, the clock set back an hour", how)
                << at(2027, 1, 1, 10, 0) << movedOn;
            QTest::addRow("%s, the clock set back a day", how)
                << at(2026, 12, 31, 11, 0) << movedOn;
            QTest::addRow("%s, five minutes after", how) << at(2027, 1, 1, 11, 5) << movedOn;
            // Read on 4 January, still before the next occurrence on the 8th, so the expected
            // result is the same as in the other rows.
            QTest::addRow("%s, days after", how) << at(2027, 1, 4, 9, 0) << movedOn;
        }
    }
    void dismissalAcknowledged() {
        QFETCH(qint64, now);
        QFETCH(bool, movedOn);
        // 1 January 2027 is a Friday, so the weekly occurrences fall on the 1st and the 8th.
        const QByteArray raw = phone(component("DTSTART;TZID=America/Sao_Paulo:20270101T110000\n"
                                               "RRULE:FREQ=WEEKLY"));
        const TServerItem item = ReadItem(raw, at(2027, 1, 1, 9, 0));
        QVERIFY(item.Ok);
        QCOMPARE(SecondsOf(item.Look.DateTime), at(2027, 1, 1, 11, 0));
        QCOMPARE(int(item.Look.Repeat), int(RepeatWeekly));
        // The item as the last run left it: its tag, hash and text belong together and its base is
        // the look just read, so the dismissal is the only news.
        TEntry e;
        e.Href = "/cal/f1.ics", e.Uid = item.Uid, e.ETag = "e1", e.Hash = item.Hash, e.Raw = raw;
        e.Agree(item.Look), e.Offset = 8;
        TLembrete other; // left alone
        other.DateTime = LocalDateTime(at(2027, 1, 2, 9, 0));
        other.Id = 1, other.Text = "Dentista", other.TextLength = 8;
        std::vector<TLembrete> store{other};
        // The record of what the user did. Before is the reminder as it rang; After is filled in
        // only where the store moved it on.
        TAlteration note;
        note.Before = LembreteOf(item.Look);
        note.Before.Id = 2, note.Before.TextOffset = 8;
        note.Dismissal = true;
        const qint64 nextWeek = at(2027, 1, 8, 11, 0);
        // Moved on, the reminder is in the store at its next week; deleted, the store holds the
        // other reminder alone.
        if (movedOn) {
            note.After = note.Before;
            note.After.DateTime = LocalDateTime(nextWeek);
            store.push_back(note.After);
        }
        TPlanOptions options;
        options.CollectionPath = "/cal/";
        options.Now = now;
        const TPlan plan = PlanRun({e}, {}, store, {note}, options);
        // (The other reminder, new here, goes as a new item.)
        QCOMPARE(plan.Pushes.size(), size_t(2));
        // The order of the pushes is not relied on: the acknowledgement is the one that alters an
        // item, the other reminder goes as a new one.
        const auto ack = std::find_if(plan.Pushes.begin(), plan.Pushes.end(),
                                      [](const TPush& p) { return p.What == TPush::Alter; });
        QVERIFY(ack != plan.Pushes.end() && ack->Href == e.Href);
        // The body to be sent is read back at the same, possibly earlier, clock. At 10:00 on the
        // 1st it must already give the 8th.
        const TServerItem after = ReadItem(ack->Body, now);
        QVERIFY(after.Ok && !after.Silent);
        const auto utc = [](qint64 s) {
            return QDateTime::fromSecsSinceEpoch(s, QTimeZone::utc());
        };
        QCOMPARE(utc(SecondsOf(after.Look.DateTime)), utc(nextWeek));
        QVERIFY(plan.Batch.Deletes.empty());
        // Moved on, the store's reminder already is what the acknowledged item says, and nothing
        // changes here. Deleted, the series still goes on, so one reminder comes back for the 8th.
        if (movedOn) {
            QVERIFY(plan.Batch.Alters.empty() && plan.Batch.Adds.empty());
        } else {
            QVERIFY(plan.Batch.Alters.empty());
            QCOMPARE(plan.Batch.Adds.size(), size_t(1));
            QCOMPARE(utc(SecondsOf(plan.Batch.Adds[0].DateTime)), utc(nextWeek));
        }
    }

    // Wall times the clock skips or passes twice, read as RFC 5545 (3.3.5) reads them: a time
    // passed twice is the first of them, one skipped takes the offset from before the gap. In
    // each zone with its own clock as the computer's (a time in its zone, a floating one), and
    // from another zone. Worked out by hand: Europe changes on 28/03/2027 and 31/10/2027 at
    // 01:00Z (Berlin 02:00 to 03:00 and 03:00 to 02:00, Lisbon 01:00 to 02:00 and 02:00 to
    // 01:00), New York on 14/03/2027 (02:00 EST to 03:00 EDT) and 07/11/2027 (02:00 EDT to 01:00
    // EST), São Paulo on 17/02/2018 (00:00 -02 to 23:00 -03) and 04/11/2018 (00:00 -03 to
    // 01:00 -02).
    void clockChanges_data() {
        QTest::addColumn<QByteArray>("zone"); // the computer's
        QTest::addColumn<QByteArray>("ics");
        QTest::addColumn<qint64>("now");
        QTest::addColumn<qint64>("alarm");
        QTest::addColumn<int>("repeat");
        const QByteArray zones = Lisbon + SaoPaulo + NewYork + Berlin;
        const auto event = [&](const QByteArray& lines) { return phone(component(lines), zones); };
        const QByteArray berlin = "Europe/Berlin", lisbon = "Europe/Lisbon",
                         newYork = "America/New_York", saoPaulo = "America/Sao_Paulo";
        // Noon UTC on the day before each European change, so that the night in question is the
        // next thing to come.
        const qint64 oct30 = utc(2027, 10, 30, 12, 0), mar27 = utc(2027, 3, 27, 12, 0);
        // 2:30 comes first at +02 (00:30Z) and an hour later at +01 (01:30Z).
        QTest::newRow("Berlin, 02:30 the night it falls back: the first")
            << berlin << event("DTSTART;TZID=Europe/Berlin:20271031T023000") << oct30
            << utc(2027, 10, 31, 0, 30) << int(RepeatNone);
        // Without a TZID the computer's own clock decides, by the same rule.
        QTest::newRow("Berlin, floating 02:30 that night: the first")
            << berlin << event("DTSTART:20271031T023000") << oct30 << utc(2027, 10, 31, 0, 30)
            << int(RepeatNone);
        QTest::newRow("Lisbon, 01:30 the night it falls back: the first")
            << lisbon << event("DTSTART;TZID=Europe/Lisbon:20271031T013000") << oct30
            << utc(2027, 10, 31, 0, 30) << int(RepeatNone);
        // The first pass is in summer time: 1:30 at -04 is 05:30Z.
        QTest::newRow("New York, 01:30 the night it falls back: the first")
            << newYork << event("DTSTART;TZID=America/New_York:20271107T013000")
            << utc(2027, 11, 6, 12, 0) << utc(2027, 11, 7, 5, 30) << int(RepeatNone);
        // 23:30 on the 16th came first at -02, 01:30Z on the 17th, and then once more at -03.
        QTest::newRow("São Paulo in 2018, 23:30 the night it fell back: the first")
            << saoPaulo << event("DTSTART;TZID=America/Sao_Paulo:20180216T233000")
            << utc(2018, 2, 16, 12, 0) << utc(2018, 2, 17, 1, 30) << int(RepeatNone);
        // 2:30 does not exist that night. At the +01 from before the gap it is 01:30Z, which the
        // clock shows as 3:30.
        QTest::newRow("Berlin, 02:30 the night it springs forward: 03:30")
            << berlin << event("DTSTART;TZID=Europe/Berlin:20270328T023000") << mar27
            << utc(2027, 3, 28, 1, 30) << int(RepeatNone);
        QTest::newRow("Berlin, floating 02:30 that night: 03:30")
            << berlin << event("DTSTART:20270328T023000") << mar27 << utc(2027, 3, 28, 1, 30)
            << int(RepeatNone);
        QTest::newRow("Lisbon, 01:30 the night it springs forward: 02:30")
            << lisbon << event("DTSTART;TZID=Europe/Lisbon:20270328T013000") << mar27
            << utc(2027, 3, 28, 1, 30) << int(RepeatNone);
        // 2:30 at -05 is 07:30Z, shown as 3:30 at -04.
        QTest::newRow("New York, 02:30 the night it springs forward: 03:30")
            << newYork << event("DTSTART;TZID=America/New_York:20270314T023000")
            << utc(2027, 3, 13, 12, 0) << utc(2027, 3, 14, 7, 30) << int(RepeatNone);
        QTest::newRow("São Paulo in 2018, 00:30 the night it sprang forward: 01:30")
            << saoPaulo << event("DTSTART;TZID=America/Sao_Paulo:20181104T003000")
            << utc(2018, 11, 3, 12, 0) << utc(2018, 11, 4, 3, 30) << int(RepeatNone);
        // The alarm is at 9:00 on the wall clock, 11:00Z at -02. Counting nine hours from the
        // day's first moment, 1:00, would give 10:00 instead.
        QTest::newRow("São Paulo in 2018, an all-day item the day midnight was skipped")
            << saoPaulo << event("DTSTART;VALUE=DATE:20181104") << utc(2018, 11, 3, 12, 0)
            << utc(2018, 11, 4, 11, 0) << int(RepeatNone);
        // Berlin's change is judged by Berlin's rules while the computer's clock has no change
        // that night.
        QTest::newRow("from São Paulo: Berlin's 02:30 passed twice")
            << saoPaulo << event("DTSTART;TZID=Europe/Berlin:20271031T023000") << oct30
            << utc(2027, 10, 31, 0, 30) << int(RepeatNone);
        QTest::newRow("from São Paulo: New York's 02:30 skipped")
            << saoPaulo << event("DTSTART;TZID=America/New_York:20270314T023000")
            << utc(2027, 3, 13, 12, 0) << utc(2027, 3, 14, 7, 30) << int(RepeatNone);
        // A daily series carried as "Diária" is not so on the night the clock skips its time:
        // the store would repeat 03:30, and the next day's is 02:30 again. (Each acknowledged up
        // to the moment read.)
        const QByteArray daily = "DTSTART;TZID=Europe/Berlin:20270301T023000\nRRULE:FREQ=DAILY\n";
        QTest::newRow("Berlin, daily 02:30, the night it springs forward: 03:30, once")
            << berlin << event(daily + "X-MOZ-LASTACK:20270327T120000Z") << mar27
            << utc(2027, 3, 28, 1, 30) << int(RepeatNone);
        // The acknowledgement at 02:00Z is after that night's alarm at 01:30Z. On the 29th 2:30
        // exists again, at +02 00:30Z, and so does the daily repetition.
        QTest::newRow("Berlin, daily 02:30, the day after: 02:30 daily again")
            << berlin << event(daily + "X-MOZ-LASTACK:20270328T020000Z") << utc(2027, 3, 28, 2, 0)
            << utc(2027, 3, 29, 0, 30) << int(RepeatDaily);
        QTest::newRow("Berlin, floating daily 02:30, the night it springs forward")
            << berlin
            << event("DTSTART:20270301T023000\nRRULE:FREQ=DAILY\nX-MOZ-LASTACK:20270327T120000Z")
            << mar27 << utc(2027, 3, 28, 1, 30) << int(RepeatNone);
        // A time passed twice still shows 2:30 on the clock, so here the daily repetition holds,
        // unlike in the night that skips it.
        QTest::newRow("Berlin, daily 02:30, the night it falls back: the first, daily")
            << berlin << event(daily + "X-MOZ-LASTACK:20271030T120000Z") << oct30
            << utc(2027, 10, 31, 0, 30) << int(RepeatDaily);
        // 03:10 less 15 minutes across the gap: 01:55 on the wall clock, not 02:55.
        QTest::newRow("Berlin, daily 03:10 with its alarm 15 minutes before, across the gap")
            << berlin
            << event("DTSTART;TZID=Europe/Berlin:20270301T031000\nRRULE:FREQ=DAILY\n"
                     "X-MOZ-LASTACK:20270327T120000Z\n" +
                     Alarm15)
            << mar27 << utc(2027, 3, 28, 0, 55) << int(RepeatNone);
    }
    // Finds the alarm with the computer in the row's zone, takes it to a wall time and back, then
    // dismisses it and checks that it does not return.
    void clockChanges() {
        QFETCH(QByteArray, zone);
        QFETCH(QByteArray, ics);
        QFETCH(qint64, now);
        QFETCH(qint64, alarm);
        QFETCH(int, repeat);
        // Must come before the item is read: floating times and the choice of a repetition depend
        // on the computer's clock.
        useZone(zone);
        const TNextAlarm next = NextAlarm(ics, now);
        QVERIFY(next.Has);
        const auto utcOf = [](qint64 s) {
            return QDateTime::fromSecsSinceEpoch(s, QTimeZone::utc());
        };
        QCOMPARE(utcOf(next.Alarm), utcOf(alarm));
        QCOMPARE(int(next.Repeat), repeat);
        // The reminder's wall time reads back as the same moment, and dismissed in its minute the
        // alarm is acknowledged: it never rings again, neither at the other 01:30 nor an hour off.
        const TDateTime wall = LocalDateTime(next.Alarm);
        // A reminder's wall time goes to the minute, so the alarm's seconds are taken off before
        // the comparison.
        QCOMPARE(utcOf(SecondsOf(wall)), utcOf(alarm - alarm % 60));
        // The last second of the reminder's minute, the latest it can be dismissed while the clock
        // still shows its time.
        const QByteArray acked = Acknowledged(ics, SecondsOf(wall) + 59);
        QVERIFY(!acked.isEmpty());
        const TNextAlarm after = NextAlarm(acked, alarm + 60);
        // The second pass of an hour comes exactly 3600 seconds after the first, so the next alarm
        // has to be later than that. A one-off has none at all.
        if (after.Has)
            QVERIFY2(after.Alarm > alarm + 3600, qPrintable(utcOf(after.Alarm).toString()));
    }

    // A wall time on a clock, RFC 5545's way: the local clock (SecondsOf) and a zone's.
    void wallTimes_data() {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<double>("wall");
        QTest::addColumn<qint64>("moment");
        const auto w = [](int y, int mo, int d, int h, int mi) {
            return double(EncodeDate(y, mo, d) + EncodeTime(h, mi));
        };
        QTest::newRow("Berlin, passed twice")
            << QByteArray("Europe/Berlin") << w(2027, 10, 31, 2, 30) << utc(2027, 10, 31, 0, 30);
        // 2:00 is the first minute skipped: at +01 it is 01:00Z, the very moment the clock calls
        // 3:00. The next row expects the same from 3:00 itself.
        QTest::newRow("Berlin, skipped")
            << QByteArray("Europe/Berlin") << w(2027, 3, 28, 2, 0) << utc(2027, 3, 28, 1, 0);
        QTest::newRow("Berlin, just after the gap")
            << QByteArray("Europe/Berlin") << w(2027, 3, 28, 3, 0) << utc(2027, 3, 28, 1, 0);
        QTest::newRow("Berlin, an ordinary day")
            << QByteArray("Europe/Berlin") << w(2027, 7, 1, 2, 30) << utc(2027, 7, 1, 0, 30);
        // The last minute of the hour passed twice, still read in its first pass: 1:59 at +01 is
        // 00:59Z.
        QTest::newRow("Lisbon, passed twice")
            << QByteArray("Europe/Lisbon") << w(2027, 10, 31, 1, 59) << utc(2027, 10, 31, 0, 59);
        // The last minute of the gap: 2:59 at -05 is 07:59Z, 3:59 on the new clock.
        QTest::newRow("New York, skipped")
            << QByteArray("America/New_York") << w(2027, 3, 14, 2, 59) << utc(2027, 3, 14, 7, 59);
        QTest::newRow("New York, passed twice")
            << QByteArray("America/New_York") << w(2027, 11, 7, 1, 0) << utc(2027, 11, 7, 5, 0);
        // The day's own midnight is missing; at the -03 from before the gap it is 03:00Z, shown as
        // 1:00.
        QTest::newRow("São Paulo in 2018, skipped midnight")
            << QByteArray("America/Sao_Paulo") << w(2018, 11, 4, 0, 0) << utc(2018, 11, 4, 3, 0);
        QTest::newRow("São Paulo in 2018, passed twice")
            << QByteArray("America/Sao_Paulo") << w(2018, 2, 16, 23, 0) << utc(2018, 2, 17, 1, 0);
    }
    // The same wall time is read three ways: in the named zone from São Paulo, on the local clock
    // once the computer is in that zone, and in the named zone again after moving back.
    void wallTimes() {
        QFETCH(QByteArray, zone);
        QFETCH(double, wall);
        QFETCH(qint64, moment);
        const auto utcOf = [](qint64 s) {
            return QDateTime::fromSecsSinceEpoch(s, QTimeZone::utc());
        };
        QCOMPARE(utcOf(SecondsOf(wall, QTimeZone(zone))), utcOf(moment));
        useZone(zone);
        QCOMPARE(utcOf(SecondsOf(wall)), utcOf(moment));
        useZone("America/Sao_Paulo");
        QCOMPARE(utcOf(SecondsOf(wall, QTimeZone(zone))), utcOf(moment)); // whatever ours is
    }

    // Another client's series carried as a one-off (a zone not ours, an interval), after days
    // away: one reminder, for its latest occurrence due; left undismissed it stays (its window
    // may be open); "Excluir" acknowledges every one due, and the next is the first still to
    // come. January 2027: Lisbon +00, São Paulo -03.
    void afterAbsence_data() {
        QTest::addColumn<QByteArray>("ics");
        QTest::addColumn<qint64>("shown"); // the reminder here before, due since
        QTest::addColumn<qint64>("now");
        QTest::addColumn<qint64>("latest"); // the one a first reading brings
        QTest::addColumn<qint64>("next");   // after "Excluir" at now
        const QByteArray zones = Lisbon + SaoPaulo;
        // 9:00 in Lisbon is 6:00 here. The 11th, 12th and 13th are all due at noon on the 13th;
        // the latest stands for the three.
        QTest::newRow("daily in Lisbon, three days away")
            << phone(component("DTSTART;TZID=Europe/Lisbon:20270101T090000\nRRULE:FREQ=DAILY\n"
                               "X-MOZ-LASTACK:20270110T090100Z"),
                     zones)
            << at(2027, 1, 11, 6, 0) << at(2027, 1, 13, 12, 0) << at(2027, 1, 13, 6, 0)
            << at(2027, 1, 14, 6, 0);
        QTest::newRow("daily in Lisbon, two weeks away")
            << phone(component("DTSTART;TZID=Europe/Lisbon:20270101T090000\nRRULE:FREQ=DAILY\n"
                               "X-MOZ-LASTACK:20270102T090100Z"),
                     zones)
            << at(2027, 1, 3, 6, 0) << at(2027, 1, 16, 20, 0) << at(2027, 1, 16, 6, 0)
            << at(2027, 1, 17, 6, 0);
        // No later occurrence has come since the 11th, so it is still the latest one due, three
        // days on. This item has an earlier acknowledgement; the unacknowledged two-week series in
        // nextAlarm passes over its occurrence of 28 December.
        QTest::newRow("weekly in Lisbon, its Monday missed three days before")
            << phone(component("DTSTART;TZID=Europe/Lisbon:20270104T090000\nRRULE:FREQ=WEEKLY\n"
                               "X-MOZ-LASTACK:20270104T090100Z"),
                     zones)
            << at(2027, 1, 11, 6, 0) << at(2027, 1, 14, 12, 0) << at(2027, 1, 11, 6, 0)
            << at(2027, 1, 18, 6, 0);
        // Occurrences at 0, 6, 12 and 18 UTC are 21, 3, 9 and 15 o'clock here. At noon the last
        // one due is 9:00 and the next 15:00, so several lie within one day.
        QTest::newRow("every 6 hours in UTC, three days away")
            << phone(component("DTSTART:20270101T000000Z\nRRULE:FREQ=HOURLY;INTERVAL=6\n"
                               "X-MOZ-LASTACK:20270110T000100Z"),
                     zones)
            << at(2027, 1, 10, 3, 0) << at(2027, 1, 13, 12, 0) << at(2027, 1, 13, 9, 0)
            << at(2027, 1, 13, 15, 0);
        // Odd days of January, with alarms at 9:00 and 9:45. The latest due is the later alarm of
        // the 13th, and the next to come is the earlier one of the 15th.
        QTest::newRow("every other day here, with two alarms, four days away")
            << phone(component("DTSTART;TZID=America/Sao_Paulo:20270101T100000\n"
                               "RRULE:FREQ=DAILY;INTERVAL=2\nX-MOZ-LASTACK:20270109T130100Z\n" +
                               Alarm15 + "\nBEGIN:VALARM\nACTION:AUDIO\nTRIGGER:-PT1H\nEND:VALARM"),
                     zones)
            << at(2027, 1, 11, 9, 0) << at(2027, 1, 13, 12, 0) << at(2027, 1, 13, 9, 45)
            << at(2027, 1, 15, 9, 0);
    }
    // Runs the plan twice over one entry, first with the reminder left in the store and then with
    // it dismissed, so the two results can be compared for the same clock and server.
    void afterAbsence() {
        QFETCH(QByteArray, ics);
        QFETCH(qint64, shown);
        QFETCH(qint64, now);
        QFETCH(qint64, latest);
        QFETCH(qint64, next);
        const auto utcOf = [](qint64 s) {
            return QDateTime::fromSecsSinceEpoch(s, QTimeZone::utc());
        };
        const TServerItem item = ReadItem(ics, now);
        QVERIFY(item.Ok && !item.Silent);
        QCOMPARE(utcOf(SecondsOf(item.Look.DateTime)), utcOf(latest));
        QCOMPARE(int(item.Look.Repeat), int(RepeatNone));

        // The reminder here is the one shown before the absence, due since.
        TLook base = item.Look;
        // Same text and repetition, but the time of the occurrence shown before the absence. In
        // the rows several occurrences away the item's reading is now ahead of the entry's base.
        base.DateTime = LocalDateTime(shown);
        TEntry e;
        e.Href = "/cal/f1.ics", e.Uid = item.Uid, e.ETag = "e1", e.Hash = item.Hash, e.Raw = ics;
        e.Agree(base), e.Offset = 0;
        TLembrete here = LembreteOf(base);
        here.Id = 1, here.TextOffset = 0;
        TLembrete other; // left alone
        other.DateTime = LocalDateTime(at(2027, 2, 1, 9, 0));
        other.Id = 2, other.TextOffset = 4, other.Text = "Dentista", other.TextLength = 8;
        TPlanOptions options;
        options.CollectionPath = "/cal/";
        options.Now = now;
        const TServerView server; // nothing changed there
        // Undismissed, its window maybe open: it stays, the server untouched.
        TPlan plan = PlanRun({e}, server, {here}, {}, options);
        // Although the item now reads as a later occurrence, the reminder is not moved to it:
        // nothing is altered or deleted here.
        QVERIFY(plan.Batch.Alters.empty() && plan.Batch.Deletes.empty());
        QVERIFY(std::none_of(plan.Pushes.begin(), plan.Pushes.end(),
                             [&](const TPush& p) { return p.Href == e.Href; }));

        // "Excluir": one acknowledgement for every alarm due, and the next still to come.
        TAlteration note;
        note.Before = here;
        note.Dismissal = true;
        // The store no longer has the dismissed reminder, only the other one. That one is new to
        // the sync and is pushed as well, so the acknowledgement is looked up by its address.
        plan = PlanRun({e}, server, {other}, {note}, options);
        const auto ack = std::find_if(plan.Pushes.begin(), plan.Pushes.end(),
                                      [&](const TPush& p) { return p.Href == e.Href; });
        QVERIFY(ack != plan.Pushes.end() && ack->What == TPush::Alter);
        // It has to reach the latest occurrence due, or that one would ring again, and it must not
        // pass the present, or it could hide one still to come.
        QVERIFY(AcknowledgedUntil(ack->Body) >= latest && AcknowledgedUntil(ack->Body) <= now);
        // One reminder comes back however many occurrences were missed.
        QCOMPARE(plan.Batch.Adds.size(), size_t(1));
        QCOMPARE(utcOf(SecondsOf(plan.Batch.Adds[0].DateTime)), utcOf(next));
        QVERIFY(plan.Batch.Alters.empty() && plan.Batch.Deletes.empty());
        // Reading the pushed text gives the same next alarm as the plan, so the server's copy and
        // the store agree.
        const TNextAlarm pending = NextAlarm(ack->Body, now);
        QVERIFY(pending.Has);
        QCOMPARE(utcOf(pending.Alarm), utcOf(next));
    }

    // A phone's series a first sync brings: an occurrence already over (its end passed, its
    // start for one without length) was missed there, not due here; one still going, or whose
    // alarm passed before its start, is due. The same item seen before keeps today's due
    // occurrence until the end of its day. From 1 January 2027, read on 6 January.
    void firstSight_data() {
        QTest::addColumn<QByteArray>("lines");
        QTest::addColumn<qint64>("now");
        QTest::addColumn<qint64>("first"); // the reminder a first sync brings
        QTest::addColumn<qint64>("seen");  // the one of the item seen before
        const QByteArray daily =
            "DTSTART;TZID=America/Sao_Paulo:20270101T080000\nRRULE:FREQ=DAILY\n";
        // The first occurrence's end gives every occurrence its length, half an hour.
        const QByteArray half = "DTEND;TZID=America/Sao_Paulo:20270101T083000";
        // At 10:40 today's ended more than two hours ago. A first sync goes on to the 7th; for an
        // item already known it stays due until the day ends.
        QTest::newRow("08:00-08:30, at 10:40: over")
            << daily + half << at(2027, 1, 6, 10, 40) << at(2027, 1, 7, 8, 0)
            << at(2027, 1, 6, 8, 0);
        QTest::newRow("08:00-08:30, at 08:20: still going")
            << daily + half << at(2027, 1, 6, 8, 20) << at(2027, 1, 6, 8, 0)
            << at(2027, 1, 6, 8, 0);
        // Without an end the occurrence is over as soon as it starts, so twenty minutes later a
        // first sync passes over it.
        QTest::newRow("08:00 without length, at 08:20: begun")
            << daily << at(2027, 1, 6, 8, 20) << at(2027, 1, 7, 8, 0) << at(2027, 1, 6, 8, 0);
        // The alarm has rung but the event starts only at 8:00, so even a first sync brings it.
        QTest::newRow("08:00 without length, alarm 15 minutes before, at 07:50: not begun")
            << daily + Alarm15 << at(2027, 1, 6, 7, 50) << at(2027, 1, 6, 7, 45)
            << at(2027, 1, 6, 7, 45);
        QTest::newRow("all day, at 10:40: the day still going")
            << QByteArray("DTSTART;VALUE=DATE:20270101\nRRULE:FREQ=DAILY") << at(2027, 1, 6, 10, 40)
            << at(2027, 1, 6, AllDayHour, 0) << at(2027, 1, 6, AllDayHour, 0);
        // A one-off has no later occurrence to go on to, so it is brought even though it has
        // ended.
        QTest::newRow("a one-off over: as before")
            << QByteArray("DTSTART;TZID=America/Sao_Paulo:20270106T080000\n"
                          "DTEND;TZID=America/Sao_Paulo:20270106T083000")
            << at(2027, 1, 6, 10, 40) << at(2027, 1, 6, 8, 0) << at(2027, 1, 6, 8, 0);
    }
    void firstSight() {
        QFETCH(QByteArray, lines);
        QFETCH(qint64, now);
        QFETCH(qint64, first);
        QFETCH(qint64, seen);
        const QByteArray ics = phone(component(lines));
        const auto utc = [](qint64 s) {
            return QDateTime::fromSecsSinceEpoch(s, QTimeZone::utc());
        };
        // The two readers get the same text and clock; the difference in their results is the rule
        // for items seen for the first time.
        const TServerItem fresh = ReadNewItem(ics, now);
        QVERIFY(fresh.Ok && !fresh.Silent);
        QCOMPARE(utc(SecondsOf(fresh.Look.DateTime)), utc(first));
        const TServerItem known = ReadItem(ics, now);
        QVERIFY(known.Ok && !known.Silent);
        QCOMPARE(utc(SecondsOf(known.Look.DateTime)), utc(seen));
        // The first sync itself.
        TServerView server;
        // A complete listing with the item's tag and its fetched text under one address, against
        // no entries and an empty store, makes this a first sync.
        server.Full = true;
        server.Listed["/cal/f1.ics"] = {"e1"};
        server.Fetched["/cal/f1.ics"] = {"e1", ics};
        TPlanOptions options;
        options.CollectionPath = "/cal/";
        options.Now = now;
        const TPlan plan = PlanRun({}, server, {}, {}, options);
        // The plan must use the first-sight rule itself: with the other reading, the row read at
        // 10:40 would add a reminder already two hours old.
        QCOMPARE(plan.Batch.Adds.size(), size_t(1));
        QCOMPARE(utc(SecondsOf(plan.Batch.Adds[0].DateTime)), utc(first));
        // Occurrences passed over are not acknowledged on the server; bringing an item sends
        // nothing back.
        QVERIFY(plan.Pushes.empty());
    }

    // The acknowledgement adds ACKNOWLEDGED to each alarm and X-MOZ-LASTACK to each component,
    // replaces older ones, and leaves every other byte; an item without alarms gets none.
    void acknowledged_data() {
        QTest::addColumn<QByteArray>("ics");
        QTest::addColumn<int>("alarms");
        // Two components but a single alarm, so two X-MOZ-LASTACK lines are expected and one
        // ACKNOWLEDGED.
        QTest::newRow("weekly with an alarm and an override")
            << phone(component("DTSTART;TZID=America/Sao_Paulo:20261203T140000\nRRULE:FREQ=WEEKLY\n"
                               "EXDATE;TZID=America/Sao_Paulo:20261210T140000\n" +
                               Alarm15) +
                     component("RECURRENCE-ID;TZID=America/Sao_Paulo:20270107T140000\n"
                               "DTSTART;TZID=America/Sao_Paulo:20270106T090000"))
            << 1;
        // With no alarm in the item, the X-MOZ-LASTACK of the component is the only place for the
        // acknowledgement.
        QTest::newRow("without alarms, folded lines, LF only")
            << phone(
                   component("DTSTART;TZID=America/Sao_Paulo:20261203T140000\n"
                             "DESCRIPTION:uma descrição longa que o telefone dobrou em duas linhas"
                             " para caber\r\n  no limite de setenta e cinco\nRRULE:FREQ=WEEKLY"))
                   .replace("\r\n", "\n")
            << 0;
        // Both kinds are there already with an older time. The counts in the test catch a new line
        // added beside the old one.
        QTest::newRow("an older acknowledgement replaced")
            << phone(component("DTSTART;TZID=America/Sao_Paulo:20261203T140000\nRRULE:FREQ=WEEKLY\n"
                               "X-MOZ-LASTACK:20261203T165000Z\nBEGIN:VALARM\nACTION:DISPLAY\n"
                               "TRIGGER:-PT10M\nDESCRIPTION:x\nACKNOWLEDGED:20261203T165000Z\n"
                               "END:VALARM"))
            << 1;
    }
    // An override acknowledged later than the acknowledgement being written keeps its own.
    void laterAcknowledgementKept() {
        // The override was acknowledged at 12:00Z on 6 January. The acknowledgement written below
        // is for 11:00 on the 1st, 14:00Z, so it is new to the series and older than what the
        // override has.
        const QByteArray ics =
            phone(component("DTSTART;TZID=America/Sao_Paulo:20261203T140000\nRRULE:FREQ=WEEKLY\n" +
                            Alarm15) +
                  component("RECURRENCE-ID;TZID=America/Sao_Paulo:20270107T140000\n"
                            "DTSTART;TZID=America/Sao_Paulo:20270106T090000\n"
                            "X-MOZ-LASTACK:20270106T120000Z\nBEGIN:VALARM\nACTION:DISPLAY\n"
                            "DESCRIPTION:x\nTRIGGER:-PT5M\nACKNOWLEDGED:20270106T120000Z\n"
                            "END:VALARM"));
        const QByteArray out = Acknowledged(ics, at(2027, 1, 1, 11, 0));
        QVERIFY(!out.isEmpty());
        QCOMPARE(out.count("X-MOZ-LASTACK:20270106T120000Z"), 1);
        QCOMPARE(out.count("ACKNOWLEDGED:20270106T120000Z"), 1);
        QCOMPARE(out.count("X-MOZ-LASTACK:20270101T140000Z"), 1); // the main component's
        QCOMPARE(out.count("ACKNOWLEDGED:20270101T140000Z"), 1);
        // The totals show that each component and each alarm has exactly one stamp, so the kept
        // ones did not get a second.
        QCOMPARE(out.count("X-MOZ-LASTACK:"), 2);
        QCOMPARE(out.count("ACKNOWLEDGED:"), 2);
    }

    void acknowledged() {
        QFETCH(QByteArray, ics);
        QFETCH(int, alarms);
        const qint64 until = at(2027, 1, 1, 11, 0);
        const QByteArray out = Acknowledged(ics, until);
        QVERIFY(!out.isEmpty());
        // Reading the acknowledgement back gives the exact moment that was written.
        QCOMPARE(AcknowledgedUntil(out), until);
        // 11:00 here, written in UTC as both properties require.
        const QByteArray stamp = "20270101T140000Z";
        QCOMPARE(out.count("ACKNOWLEDGED:" + stamp), alarms);
        QCOMPARE(out.count("ACKNOWLEDGED:"), alarms);
        QCOMPARE(out.count("X-MOZ-LASTACK:" + stamp), out.count("BEGIN:VEVENT"));
        QCOMPARE(out.count("X-MOZ-LASTACK:"), out.count("BEGIN:VEVENT"));
        QCOMPARE(out.count("BEGIN:VALARM"), ics.count("BEGIN:VALARM"));
        // Take the new lines out and the old ones: the rest is the same bytes.
        auto without = [](QByteArray s) {
            // The acknowledgement lines are dropped from the input as well as the output, since a
            // row may start with older ones; what is left must agree byte for byte.
            QList<QByteArray> kept;
            for (const QByteArray& l : s.split('\n'))
                if (!l.startsWith("ACKNOWLEDGED:") && !l.startsWith("X-MOZ-LASTACK:"))
                    kept.append(l);
            return kept.join('\n');
        };
        QCOMPARE(without(out), without(ics));
        // Already so far: nothing changes.
        QCOMPARE(Acknowledged(out, until - 3600), out);
        // The occurrences up to it are no longer pending.
        const TNextAlarm next = NextAlarm(out, until);
        // Strictly later: an alarm at the very moment acknowledged counts as dismissed.
        if (next.Has) QVERIFY(next.Alarm > until);
    }

    // The occurrence a reminder stands for, found from its alarm's minute (the alarm window's
    // event time): the day before a -P1D alarm's event, the override's own start.
    void alarmAt() {
        // A Thursday series reminded a day ahead, whose occurrence of 14 January is moved to
        // Friday the 15th at 16:00 with an alarm of its own one hour before.
        const QByteArray weekly =
            phone(component("DTSTART;TZID=America/Sao_Paulo:20261203T100000\nRRULE:FREQ=WEEKLY\n"
                            "BEGIN:VALARM\nACTION:AUDIO\nTRIGGER:-P1D\nEND:VALARM") +
                  component("RECURRENCE-ID;TZID=America/Sao_Paulo:20270114T100000\n"
                            "DTSTART;TZID=America/Sao_Paulo:20270115T160000\nBEGIN:VALARM\n"
                            "ACTION:AUDIO\nTRIGGER:-PT1H\nEND:VALARM"));
        // Thirty seconds into the minute still finds the alarm at 10:00, since the search goes by
        // the minute.
        TNextAlarm found = AlarmAt(weekly, at(2027, 1, 6, 10, 0) + 30);
        QVERIFY(found.Has);
        QCOMPARE(found.Start, at(2027, 1, 7, 10, 0));
        found = AlarmAt(weekly, at(2027, 1, 15, 15, 0));
        QVERIFY(found.Has);
        QCOMPARE(found.Start, at(2027, 1, 15, 16, 0));
        QVERIFY(!AlarmAt(weekly, at(2027, 1, 13, 10, 0)).Has); // the override moved it
        // One minute off finds nothing: the nearest alarm is not taken in its place.
        QVERIFY(!AlarmAt(weekly, at(2027, 1, 6, 10, 1)).Has);
    }

    // An item whose zone changes every second or minute is not read (libical would expand
    // billions of changes): at once, by each way the sync reads or writes an item, also under
    // a name libical knows (the item's own definition is what a change is written in).
    void zonesThatNeverStop_data() {
        QTest::addColumn<QByteArray>("tzid");
        QTest::addColumn<QByteArray>("rule");
        QTest::addColumn<bool>("inside"); // the zone inside the event, where libical finds it
        QTest::addColumn<bool>("read");
        const QByteArray odd = "Hora/Maluca", known = "America/Sao_Paulo";
        const QByteArray yearly = "FREQ=YEARLY;BYMONTH=11;BYDAY=1SU";
        QTest::newRow("secondly") << odd << QByteArray("FREQ=SECONDLY") << false << false;
        QTest::newRow("minutely") << odd << QByteArray("FREQ=MINUTELY") << false << false;
        QTest::newRow("secondly, a known name")
            << known << QByteArray("FREQ=SECONDLY") << false << false;
        // A rule far slower than one change a minute is still refused, and the known name does not
        // get it through.
        QTest::newRow("daily, a known name") << known << QByteArray("FREQ=DAILY") << false << false;
        QTest::newRow("minutely, inside the event")
            << odd << QByteArray("FREQ=MINUTELY") << true << false;
        // The rule is an ordinary one; the definition's place inside the event is enough for the
        // item to be refused.
        QTest::newRow("yearly, inside the event") << odd << yearly << true << false;
        // The one row that is read. It shows that the others are refused for their zones and not
        // for the event, which is the same in all.
        QTest::newRow("yearly: read") << odd << yearly << false << true;
    }
    void zonesThatNeverStop() {
        QFETCH(QByteArray, tzid);
        QFETCH(QByteArray, rule);
        QFETCH(bool, inside);
        QFETCH(bool, read);
        // Both offsets are -0300, so the changes do not alter the time; what matters is how often
        // the rule makes one.
        const QByteArray zone = "BEGIN:VTIMEZONE\r\nTZID:" + tzid +
                                "\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\n"
                                "TZOFFSETFROM:-0300\r\nTZOFFSETTO:-0300\r\nRRULE:" +
                                rule + "\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";
        const QByteArray lines =
            "DTSTART;TZID=" + tzid + ":20270110T100000\nRRULE:FREQ=WEEKLY\n" + Alarm15;
        // For a definition inside the event the carriage returns come off first, because phone()
        // puts them back, and so does the last line break, which component() adds. The calendar
        // itself then gets no zones.
        const QByteArray ics =
            inside
                ? phone(component(lines + "\n" + QByteArray(zone).replace('\r', "").trimmed()), {})
                : phone(component(lines), zone);
        const qint64 now = at(2027, 1, 4, 12, 0);
        // One clock covers all five calls, so a single one that expands the zone's changes is
        // enough to exceed the limit.
        QElapsedTimer clock;
        clock.start();
        const TServerItem item = ReadItem(ics, now);
        const TNextAlarm next = NextAlarm(ics, now);
        const TNextAlarm there = AlarmAt(ics, at(2027, 1, 10, 9, 45));
        const QByteArray acked = Acknowledged(ics, now);
        // Asks for the reminder a day later with another text. For a refused item this must fail
        // by itself, without relying on the reading before it.
        const QByteArray changed =
            ChangedItem(ics, item.Look, {item.Look.DateTime + 1, item.Look.Repeat, "Outra"});
        // (Without the check: hours, megabytes more every second.)
        QVERIFY2(clock.elapsed() < 20000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(item.Ok, read);
        QCOMPARE(next.Has, read);
        QCOMPARE(there.Has, read);
        // The two functions that write an item report a refusal with an empty text, the reading
        // ones with their flags.
        QCOMPARE(acked.isEmpty(), !read);
        QCOMPARE(changed.isEmpty(), !read);
        if (read) QCOMPARE(next.Alarm, at(2027, 1, 10, 9, 45));
    }

    // The reminder of an item is its next pending alarm; what it says as written stays apart.
    void readItem() {
        const QByteArray ics = phone(component("DTSTART;TZID=America/Sao_Paulo:20250310T090000\n"
                                               "RRULE:FREQ=WEEKLY;INTERVAL=2\n" +
                                               Alarm15));
        // The two-week step reaches 11 January at 9:00, and the alarm 15 minutes before makes it
        // 8:45.
        const TServerItem item = ReadItem(ics, at(2027, 1, 1, 12, 0));
        QVERIFY(item.Ok);
        QVERIFY(item.Series);
        QVERIFY(!item.Silent);
        QCOMPARE(item.Look.DateTime, LocalDateTime(at(2027, 1, 11, 8, 45)));
        QCOMPARE(item.Look.Repeat, uint8_t(RepeatNone));
        // Written keeps the first start as it stands in the item, with neither the alarm's 15
        // minutes nor the repetition applied to it.
        QCOMPARE(item.Written.DateTime, LocalDateTime(at(2025, 3, 10, 9, 0)));
        // One of ours on the 31st, acknowledged: the next 31st, still the store's monthly.
        const TLook monthly{LocalDateTime(at(2026, 12, 31, 10, 0)), RepeatMonthly, "Aluguel"};
        const QByteArray acked = Acknowledged(NewItem("m@tq", monthly), at(2026, 12, 31, 10, 1));
        QVERIFY(!acked.isEmpty());
        const TServerItem ours = ReadItem(acked, at(2027, 1, 1, 12, 0));
        // An item made by NewItem does not count as Ours any more once an acknowledgement has been
        // added to its text.
        QVERIFY(ours.Ok && !ours.Ours);
        QCOMPARE(ours.Look.DateTime, LocalDateTime(at(2027, 1, 31, 10, 0)));
        // A phone's monthly rule on the 31st is a one-off in nextAlarm's table; the item written
        // here for the store's own monthly reminder has to come back as monthly.
        QCOMPARE(ours.Look.Repeat, uint8_t(RepeatMonthly));
        // Read a day after the 31 January alarm, which nobody dismissed: the reminder does not
        // slip on to the next month by itself.
        const TServerItem ours2 = ReadItem(acked, at(2027, 2, 1, 12, 0));
        QCOMPARE(ours2.Look.DateTime, LocalDateTime(at(2027, 1, 31, 10, 0))); // still due
        const TServerItem cancelled = ReadItem(
            phone(component("DTSTART;TZID=America/Sao_Paulo:20270110T100000\nSTATUS:CANCELLED")),
            at(2027, 1, 1, 12, 0));
        // Cancelled is not the same as unreadable: the item is read, and it is silent.
        QVERIFY(cancelled.Ok);
        QVERIFY(cancelled.Silent);
    }
};

// Runs on a QCoreApplication, so the program needs no display.
QTEST_GUILESS_MAIN(TestOccurrence)
#include "tst_occurrence.moc"
