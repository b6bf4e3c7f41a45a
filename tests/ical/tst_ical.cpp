// Reminders to iCalendar and back, by our own reader and through calcurse.
#include "ical/tq30_ical.h"
#include "platform/codepage.h"
#include "tests/support/testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

using namespace testsupport;

namespace {

// A TDateTime here is a count of days with the time as its fraction, which is why date and time
// can simply be added: 09:30 adds 570/1440 of a day. Values from this helper also go into the
// double columns of the data tables.
TDateTime at(int y, int mo, int d, int h, int mi) {
    return EncodeDate(y, mo, d) + EncodeTime(h, mi);
}

// The text goes through ToAnsi because a reminder holds its text in the ANSI code page, not as a
// QString. Tests turn it back with FromAnsi before comparing, so accents are checked as characters
// and not as bytes.
TLembrete lembrete(TDateTime when, uint8_t repeat, const QString& text) {
    TLembrete r;
    r.DateTime = when;
    r.Repeat = repeat;
    r.Text = platform::ToAnsi(text);
    return r;
}

// Minutes since day 0: compares date-times without the rounding of the fraction.
qint64 minutes(TDateTime t) {
    // Rounding to the nearest minute absorbs the tiny error of a fraction such as 425/1440, where
    // a plain cast could give a minute less. It also means that 30 seconds or more left in a value
    // count as a minute: 12:00:59 would come out as 721 minutes into the day, not 720.
    return qint64(std::llround(t * 1440.0));
}

// What one imported item must look like. The dropped flag stands for a repetition the calendar had
// but a reminder can't express; in these tables it goes with RepeatNone, so the user gets a single
// reminder and the import can say that something was lost.
struct Expected {
    TDateTime when;
    uint8_t repeat;
    QString text;
    bool dropped;
};

// Compares by position, so the expected list must be in the order the reader returns. The macros
// return from this helper only: after a mismatch the calling test carries on, with the failure
// already recorded, and its own later checks still run.
void compareItems(const ical::TImportedCalendar& got, const QList<Expected>& want) {
    QVERIFY2(got.Ok, qPrintable(got.Error));
    // Has to come before the loop, which indexes got.Items with the positions of want. A list that
    // is too short ends here and is never read past its end.
    QCOMPARE(int(got.Items.size()), want.size());
    for (int i = 0; i < want.size(); ++i) {
        const ical::TImportedItem& item = got.Items[size_t(i)];
        QCOMPARE(platform::FromAnsi(item.Text), want[i].text);
        QCOMPARE(minutes(item.DateTime), minutes(want[i].when));
        QCOMPARE(int(item.Repeat), int(want[i].repeat));
        QCOMPARE(item.RepeatDropped, want[i].dropped);
    }
}

// The body is pasted right before END:VCALENDAR, so its last line must end in CRLF, or the two
// lines would run together. It may hold several components, and some tests pass deliberately
// broken ones.
QByteArray wrap(const QByteArray& body) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//EN\r\n" + body + "END:VCALENDAR\r\n";
}

// Passed to the exporter in place of the current time. It shows up as DTSTAMP:20240110T120000Z,
// and keeping it constant is what lets a test demand that two exports be identical byte for byte.
const QDateTime Stamp(QDate(2024, 1, 10), QTime(12, 0), Qt::UTC);

// The reminders every export test writes: each repetition, accents, several lines.
std::vector<TLembrete> sample() {
    // The order is not by date (15 January, 29 February, 1 March, 31 January, 16 January), so
    // comparing by position also proves that the order is kept. The semicolon, comma and line
    // break need escaping in iCalendar, and the 29th and 31st are days that not every year or
    // month has.
    return {
        lembrete(at(2024, 1, 15, 9, 30), RepeatWeekly,
                 QStringLiteral("Dentista às 9h\r\nLevar a carteirinha; não esquecer")),
        lembrete(at(2024, 2, 29, 23, 59), RepeatYearly, QStringLiteral("Ano bissexto")),
        lembrete(at(2024, 3, 1, 0, 0), RepeatNone, QStringLiteral("Meia-noite, sem repetição")),
        lembrete(at(2024, 1, 31, 18, 0), RepeatMonthly, QStringLiteral("Fim do mês: contas")),
        lembrete(at(2024, 1, 16, 7, 5), RepeatDaily, QStringLiteral("Remédio (½ comprimido)")),
    };
}

QList<Expected> expectedSample() {
    QList<Expected> out;
    // Derived from sample() so that a reminder added there is expected here too. Nothing is marked
    // as dropped, because each repetition a reminder can have is written as a plain rule that the
    // reader maps back. The exact counts of 5 and 4 in other tests still need changing by hand.
    for (const TLembrete& r : sample())
        out.append({r.DateTime, r.Repeat, platform::FromAnsi(r.Text), false});
    return out;
}

// The computer's zone for the rest of a test (the CTest one, São Paulo, back at cleanup).
void useZone(const QByteArray& zone) {
    // The zone belongs to the whole process, so it also governs whatever runs after the calling
    // test until it is set again.
    qputenv("TZ", zone);
    // The C library may go on using the zone it read earlier until it is told to look at TZ again,
    // so changing the variable alone is not enough.
    tzset();
}

// Runs calcurse on its own folder; returns its standard output.
QByteArray calcurse(const QString& dir, const QStringList& args) {
    // The program's path comes from the CALCURSE environment variable. The -D option keeps
    // calcurse in the folder given, away from the data of the user who runs the tests.
    QProcess p;
    p.start(qEnvironmentVariable("CALCURSE"), QStringList{QStringLiteral("-D"), dir} + args);
    // A failure to start, a run of over 60 seconds, a crash or a nonzero exit code gives a warning
    // but fails no test here. The caller has to check the output, which may be empty or partial. A
    // process still running is killed when p is destroyed.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        qWarning() << "calcurse" << args << p.readAllStandardError();
    return p.readAllStandardOutput();
}

} // namespace

// Apart from cleanup, Qt Test runs each private slot as a test, once per row where a slot of the
// same name ending in _data fills a table. A failed QVERIFY or QCOMPARE returns from the slot at
// once, so later lines can rely on the earlier checks, as importRules reads Items[0] only after
// checking the size.
class TestIcal : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this after each test and each row, failed ones included. Restoring the zone at
    // the end of a test body would not do, since a failed check returns before reaching it and the
    // following tests would then expect São Paulo times in another zone.
    void cleanup() { useZone("America/Sao_Paulo"); }

    void exportHasWhatCalendarsNeed() {
        const QByteArray out = ical::ExportCalendar(sample(), Stamp);
        const QString text = QString::fromUtf8(out);
        // Each string is searched for anywhere in the file, so this proves presence and not the
        // order or nesting of lines. SUMMARY carries the first line of the reminder alone.
        for (const char* line :
             {"BEGIN:VCALENDAR", "VERSION:2.0", "DTSTART:20240115T093000", "RRULE:FREQ=WEEKLY",
              "RRULE:FREQ=YEARLY", "RRULE:FREQ=MONTHLY", "RRULE:FREQ=DAILY",
              "SUMMARY:Dentista às 9h", "ACTION:DISPLAY", "TRIGGER:PT0S",
              "DTSTAMP:20240110T120000Z", "DTSTART:20240301T000000"})
            QVERIFY2(text.contains(QString::fromUtf8(line)), line);
        // The whole text goes into DESCRIPTION: its CRLF becomes the two characters \n and the
        // semicolon gets a backslash. The line is 64 bytes in UTF-8, below the 75 at which
        // iCalendar lines are folded; a longer sample text might be split by a fold and no longer
        // be found in one piece.
        QVERIFY(text.contains(QStringLiteral("DESCRIPTION:Dentista às 9h\\nLevar a carteirinha\\; "
                                             "não esquecer")));
        // One event and one alarm for each of the five reminders in sample(). A reminder added
        // there changes both counts.
        QCOMPARE(text.count(QStringLiteral("BEGIN:VEVENT")), 5);
        QCOMPARE(text.count(QStringLiteral("BEGIN:VALARM")), 5);
        QCOMPARE(text.count(QStringLiteral("RRULE")), 4); // none for "Nenhuma"
        // Floating local times: no zone on any start.
        QVERIFY(!text.contains(QStringLiteral("DTSTART;TZID")));
        // The pattern names DTSTART because a Z at the end is right elsewhere: DTSTAMP is in UTC.
        // A Z on a start would make another program move the reminder to its own zone.
        QVERIFY(!text.contains(QRegularExpression(QStringLiteral("DTSTART:\\d+T\\d+Z"))));
        // The same reminders give the same file.
        QCOMPARE(ical::ExportCalendar(sample(), Stamp), out);
    }

    void exportReadsBack() {
        // Our writer against our reader, compared by position. A mistake that both share would
        // pass here, which is what the trip through calcurse is for.
        compareItems(ical::ReadCalendar(ical::ExportCalendar(sample(), Stamp)), expectedSample());
    }

    // calcurse imports our export and exports it back: the same reminders come home.
    void roundTripThroughCalcurse() {
        // Removed with all it holds when the test returns, by a failed check too, so calcurse's
        // folder is new at each run and the count of its appointments starts from nothing.
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("ours.ics"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(ical::ExportCalendar(sample(), Stamp));
        // Closing writes out what QFile still holds in its buffer. calcurse opens the file as
        // another process and might otherwise see only part of it.
        f.close();
        const QString cal = dir.filePath(QStringLiteral("calcurse"));
        QVERIFY(QDir().mkpath(cal));
        calcurse(cal, {QStringLiteral("-q"), QStringLiteral("-i"), file});
        QFile apts(cal + QStringLiteral("/apts"));
        QVERIFY(apts.open(QIODevice::ReadOnly));
        // calcurse keeps one appointment per line in this file, so counting line breaks counts
        // what it accepted. An event lost on the way in is caught here rather than confused with
        // one lost on the way out.
        QCOMPARE(apts.readAll().count('\n'), 5); // calcurse took every one
        const QByteArray back = calcurse(cal, {QStringLiteral("-xical")});
        // The calcurse helper only warns when the program fails, so this check stops the test on
        // an empty or foreign output and shows what came instead.
        QVERIFY2(back.contains("PRODID:-//calcurse"), back.constData());

        const ical::TImportedCalendar got = ical::ReadCalendar(back);
        QVERIFY2(got.Ok, qPrintable(got.Error));
        // calcurse writes in its own order: compare as sets.
        QList<Expected> want = expectedSample();
        // With equal sizes, and each item below using up one expected entry, the loop proves that
        // both sides hold the same reminders without looking at what is left of want.
        QCOMPARE(int(got.Items.size()), want.size());
        for (const ical::TImportedItem& item : got.Items) {
            const QString text = platform::FromAnsi(item.Text);
            // Matches on everything the user would notice: text, minute and repetition. An item
            // whose repetition was dropped matches nothing, so a rule that calcurse writes in a
            // form we can't keep fails the test.
            auto match = std::find_if(want.begin(), want.end(), [&](const Expected& e) {
                return e.text == text && minutes(e.when) == minutes(item.DateTime) &&
                       e.repeat == item.Repeat && !item.RepeatDropped;
            });
            // Must stay before the erase, since erasing at end() is undefined.
            QVERIFY2(match != want.end(), qPrintable(text));
            // A matched entry is taken out so that two equal items can't both be satisfied by the
            // same expected one.
            want.erase(match);
        }
    }

    // What calcurse writes for an appointment list of its own imports into ours.
    void calcurseExportImports_data() {
        QTest::addColumn<bool>("live");
        QTest::newRow("file calcurse wrote") << false;
        QTest::newRow("calcurse exporting now") << true;
    }
    void calcurseExportImports() {
        QFETCH(bool, live);
        const QString fixtures = qEnvironmentVariable("CALCURSE_FIXTURES");
        QByteArray bytes;
        if (live) {
            // calcurse works on copies, so whatever it writes in its folder leaves the fixtures as
            // they were. The folder disappears at the end of this block, which is fine because the
            // output is already in bytes.
            QTemporaryDir dir;
            for (const char* name : {"apts", "todo"})
                QVERIFY(QFile::copy(fixtures + QLatin1Char('/') + QLatin1String(name),
                                    dir.filePath(QLatin1String(name))));
            bytes = calcurse(dir.path(), {QStringLiteral("-xical")});
        } else {
            QFile f(fixtures + QStringLiteral("/export.ics"));
            QVERIFY(f.open(QIODevice::ReadOnly));
            bytes = f.readAll();
        }
        const ical::TImportedCalendar got = ical::ReadCalendar(bytes);
        // The order is the one in which calcurse exports, since compareItems goes by position.
        // Where the last field is true the calendar had a rule with more to it than a plain
        // repetition, and the item keeps its start as a single reminder.
        compareItems(
            got,
            {
                {at(2024, 1, 20, 9, 0), RepeatYearly, QStringLiteral("Aniversário da Ana"),
                 false}, // all-day: at 09:00, as the sync reminds of one
                {at(2024, 1, 5, 18, 0), RepeatNone, QStringLiteral("Pagar o aluguel"),
                 true}, // until
                {at(2024, 1, 16, 7, 0), RepeatDaily, QStringLiteral("Remédio"), false},
                {at(2024, 1, 17, 20, 0), RepeatNone, QStringLiteral("Coral"),
                 true}, // an exception date
                {at(2024, 1, 18, 14, 0), RepeatNone, QStringLiteral("Reunião quinzenal"),
                 true}, // every 2 weeks
                {at(2024, 1, 15, 9, 30), RepeatNone, QStringLiteral("Consulta no dentista"), false},
            });
        QCOMPARE(got.Ignored, 1); // the to-do without a due date
    }

    // Each body must yield exactly one item, and a VTIMEZONE beside the event must not count as
    // one. Most rows lead to the same noon by different routes, so the row's name tells which rule
    // is at stake.
    void importRules_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<qint64>("when"); // minutes, local time (TZ=America/Sao_Paulo, UTC-3)
        QTest::addColumn<int>("repeat");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("dropped");
        auto ev = [](const QByteArray& lines) {
            return "BEGIN:VEVENT\r\nUID:x\r\n" + lines + "END:VEVENT\r\n";
        };
        // 15:00Z less three hours is 12:00 in São Paulo. Berlin's 16:00 in January, at +01:00, is
        // the same instant, and so is 16:00 in the zone that a row below defines with +0100.
        const qint64 noon = minutes(at(2024, 1, 15, 12, 0));
        QTest::newRow("UTC") << ev("DTSTART:20240115T150000Z\r\nSUMMARY:a\r\n") << noon
                             << int(RepeatNone) << "a" << false;
        QTest::newRow("TZID") << ev("DTSTART;TZID=Europe/Berlin:20240115T160000\r\nSUMMARY:a\r\n")
                              << noon << int(RepeatNone) << "a" << false;
        // The zone's name is in no zone database, so the right time can come only from the offset
        // in the VTIMEZONE of the same file. Reading 16:00 as a local time would miss noon by four
        // hours.
        QTest::newRow("TZID with its VTIMEZONE")
            << QByteArray("BEGIN:VTIMEZONE\r\nTZID:Minha Zona\r\nBEGIN:STANDARD\r\n"
                          "DTSTART:19700101T000000\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0100\r\n"
                          "END:STANDARD\r\nEND:VTIMEZONE\r\n") +
                   ev("DTSTART;TZID=Minha Zona:20240115T160000\r\nSUMMARY:a\r\n")
            << noon << int(RepeatNone) << "a" << false;
        // 59 seconds is a value that shows: were they kept, minutes() would round 12:00:59 up to
        // 12:01 and the comparison with noon would fail. Fewer than 30 would pass unnoticed.
        QTest::newRow("seconds dropped") << ev("DTSTART:20240115T120059\r\nSUMMARY:a\r\n") << noon
                                         << int(RepeatNone) << "a" << false;
        // A reminder needs an hour and an all-day item has none, so it gets 09:00 on its day and
        // no conversion between zones that could move it to another day.
        QTest::newRow("all day") << ev("DTSTART;VALUE=DATE:20240115\r\nSUMMARY:a\r\n")
                                 << minutes(at(2024, 1, 15, 9, 0)) << int(RepeatNone) << "a"
                                 << false;
        // A to-do takes its moment from DUE, where an event uses DTSTART.
        QTest::newRow("to-do due")
            << QByteArray(
                   "BEGIN:VTODO\r\nUID:t\r\nDUE:20240115T120000\r\nSUMMARY:a\r\nEND:VTODO\r\n")
            << noon << int(RepeatNone) << "a" << false;
        // Start and text shared by the rows on repetition, so that the rule line is the one thing
        // that differs between them.
        const QByteArray start = "DTSTART:20240115T120000\r\nSUMMARY:a\r\n";
        QTest::newRow("daily") << ev(start + "RRULE:FREQ=DAILY\r\n") << noon << int(RepeatDaily)
                               << "a" << false;
        QTest::newRow("weekly interval 1") << ev(start + "RRULE:FREQ=WEEKLY;INTERVAL=1\r\n") << noon
                                           << int(RepeatWeekly) << "a" << false;
        QTest::newRow("monthly") << ev(start + "RRULE:FREQ=MONTHLY\r\n") << noon
                                 << int(RepeatMonthly) << "a" << false;
        QTest::newRow("yearly") << ev(start + "RRULE:FREQ=YEARLY\r\n") << noon << int(RepeatYearly)
                                << "a" << false;
        // 15 January 2024 is a Monday: BY parts that only restate the start are plain.
        QTest::newRow("weekly on its own day")
            << ev(start + "RRULE:FREQ=WEEKLY;WKST=SU;BYDAY=MO\r\n") << noon << int(RepeatWeekly)
            << "a" << false;
        QTest::newRow("monthly on its own day")
            << ev(start + "RRULE:FREQ=MONTHLY;BYMONTHDAY=15\r\n") << noon << int(RepeatMonthly)
            << "a" << false;
        QTest::newRow("yearly in its own month") << ev(start + "RRULE:FREQ=YEARLY;BYMONTH=1\r\n")
                                                 << noon << int(RepeatYearly) << "a" << false;
        // Rules a reminder can't follow: a wider interval, an end, several days, a day or month
        // other than the start's, or an hourly step. Storing BYDAY=TU as plain weekly would ring
        // on Mondays, the start's day, so the repetition is dropped and the start kept. The rule
        // doubles as the row's name.
        for (const char* rule :
             {"FREQ=WEEKLY;INTERVAL=2", "FREQ=DAILY;COUNT=3", "FREQ=WEEKLY;BYDAY=MO,WE",
              "FREQ=WEEKLY;BYDAY=TU", "FREQ=HOURLY", "FREQ=MONTHLY;UNTIL=20241231T000000",
              "FREQ=MONTHLY;BYMONTHDAY=16", "FREQ=YEARLY;BYMONTH=2", "FREQ=DAILY;BYDAY=MO"})
            QTest::newRow(rule) << ev(start + "RRULE:" + rule + "\r\n") << noon << int(RepeatNone)
                                << "a" << true;
        // Each of the two rules could be kept alone, but a reminder holds one repetition, so
        // neither is chosen.
        QTest::newRow("two rules") << ev(start + "RRULE:FREQ=DAILY\r\nRRULE:FREQ=WEEKLY\r\n")
                                   << noon << int(RepeatNone) << "a" << true;
        // The daily rule is plain, yet the RDATE adds a date outside it that a daily reminder
        // couldn't hold, so the whole repetition goes.
        QTest::newRow("extra date") << ev(start + "RRULE:FREQ=DAILY\r\nRDATE:20240120T120000\r\n")
                                    << noon << int(RepeatNone) << "a" << true;
        const QByteArray when = "DTSTART:20240115T120000\r\n";
        QTest::newRow("description only") << ev(when + "DESCRIPTION:só isto\r\n") << noon
                                          << int(RepeatNone) << "só isto" << false;
        // Other programs, and our own export, put the title again at the start of the description.
        // The text is then the description alone, Título and resto, without the title twice.
        QTest::newRow("description has the summary")
            << ev(when + "SUMMARY:Título\r\nDESCRIPTION:Título\\nresto\r\n") << noon
            << int(RepeatNone) << "Título\r\nresto" << false;
        // When the description does not begin with the summary, both are kept, joined by a CRLF,
        // the line break used inside a reminder's text.
        QTest::newRow("summary and another description")
            << ev(when + "SUMMARY:Título\r\nDESCRIPTION:outra coisa\r\n") << noon << int(RepeatNone)
            << "Título\r\noutra coisa" << false;
        // The code page has é but not the cup, so one character turns into a question mark and the
        // rest of the text survives.
        QTest::newRow("outside Windows-1252")
            << ev(when + "SUMMARY:café ☕\r\n") << noon << int(RepeatNone) << "café ?" << false;
    }
    void importRules() {
        QFETCH(QByteArray, body);
        QFETCH(qint64, when);
        QFETCH(int, repeat);
        QFETCH(QString, text);
        QFETCH(bool, dropped);
        // Read with default options, under which items of the past are kept. That is why starts in
        // January 2024 work however late the test runs.
        const ical::TImportedCalendar got = ical::ReadCalendar(wrap(body));
        QVERIFY2(got.Ok, qPrintable(got.Error));
        QCOMPARE(int(got.Items.size()), 1);
        QCOMPARE(minutes(got.Items[0].DateTime), when);
        QCOMPARE(int(got.Items[0].Repeat), repeat);
        QCOMPARE(platform::FromAnsi(got.Items[0].Text), text);
        QCOMPARE(got.Items[0].RepeatDropped, dropped);
    }

    // A zoned time the clock of its zone skips or passes twice, read as RFC 5545 (3.3.5) reads
    // it: one skipped with the offset from before the gap (New York's 02:30 on 14/03/2027 is
    // 03:30 EDT, 07:30Z), one passed twice as the first (Berlin's 02:30 on 31/10/2027 is 02:30
    // CEST, 00:30Z). Worked out by hand; São Paulo -03, Lisbon +00/+01.
    void zonedClockChanges_data() {
        // The local zone is a column of its own because the result depends on two clocks: the
        // event's zone fixes the instant, and the computer's zone decides how it is shown.
        QTest::addColumn<QByteArray>("zone"); // the computer's
        QTest::addColumn<QByteArray>("start");
        QTest::addColumn<double>("when");
        const QByteArray sp = "America/Sao_Paulo";
        QTest::newRow("New York's skipped 02:30, in São Paulo")
            << sp << QByteArray("DTSTART;TZID=America/New_York:20270314T023000")
            << at(2027, 3, 14, 4, 30);
        QTest::newRow("Berlin's 02:30 passed twice, in São Paulo")
            << sp << QByteArray("DTSTART;TZID=Europe/Berlin:20271031T023000")
            << at(2027, 10, 30, 21, 30);
        // Before the gap Berlin is at +01:00, so the skipped 02:30 is 01:30Z. At that instant
        // Berlin is already at +02:00 and its clock shows 03:30.
        QTest::newRow("Berlin's skipped 02:30, in Berlin")
            << QByteArray("Europe/Berlin")
            << QByteArray("DTSTART;TZID=Europe/Berlin:20270328T023000") << at(2027, 3, 28, 3, 30);
        // The same 01:30Z as in the row above. Lisbon went to +01:00 at 01:00Z, so its clock shows
        // 02:30, which looks like the written time but was reached through both changes.
        QTest::newRow("Berlin's skipped 02:30, in Lisbon")
            << QByteArray("Europe/Lisbon")
            << QByteArray("DTSTART;TZID=Europe/Berlin:20270328T023000") << at(2027, 3, 28, 2, 30);
        // The first 01:30 is still in summer time, so it is 00:30Z. New York, which goes back a
        // week later than Europe, is then at -04:00, giving 20:30 on the day before.
        QTest::newRow("Lisbon's 01:30 passed twice, in New York")
            << QByteArray("America/New_York")
            << QByteArray("DTSTART;TZID=Europe/Lisbon:20271031T013000") << at(2027, 10, 30, 20, 30);
    }
    void zonedClockChanges() {
        QFETCH(QByteArray, zone);
        QFETCH(QByteArray, start);
        QFETCH(double, when);
        // Has to precede the reading, since the reader turns the event's instant into a time of
        // the computer's zone while it reads.
        useZone(zone);
        const ical::TImportedCalendar got = ical::ReadCalendar(
            wrap("BEGIN:VEVENT\r\nUID:x\r\n" + start + "\r\nSUMMARY:a\r\nEND:VEVENT\r\n"));
        QVERIFY2(got.Ok, qPrintable(got.Error));
        QCOMPARE(int(got.Items.size()), 1);
        QCOMPARE(minutes(got.Items[0].DateTime), minutes(when));
    }

    // A series the store repeats on our wall clock while its own zone's offset from ours changes
    // (one summer time and not the other): the import names the first occurrence whose reminder
    // rings off the event's time, within a year, and by how much. Worked out by hand: New York
    // goes to summer time on 14/03/2027 and back on 07/11/2027, Europe on 28/03/2027, São Paulo
    // keeps -03.
    void drift_data() {
        // The stored column is the first occurrence at or after now on the local clock, from and
        // minutes describe the drift. The sign follows the reminder: 60 means it rings an hour
        // after the event, -60 an hour before.
        QTest::addColumn<QByteArray>("zone"); // the computer's
        QTest::addColumn<QByteArray>("lines");
        QTest::addColumn<double>("now");
        QTest::addColumn<double>("stored");
        QTest::addColumn<QDate>("from");  // null: none
        QTest::addColumn<int>("minutes"); // after the event; negative: before
        const QByteArray sp = "America/Sao_Paulo";
        const double jan10 = at(2027, 1, 10, 12, 0);
        // 09:00 EST is 11:00 here; from 15/03, 09:00 EDT is 10:00: the reminder an hour late.
        QTest::newRow("New York weekly, in São Paulo")
            << sp
            << QByteArray("DTSTART;TZID=America/New_York:20270104T090000\r\nRRULE:FREQ=WEEKLY")
            << jan10 << at(2027, 1, 11, 11, 0) << QDate(2027, 3, 15) << 60;
        // Stored in July at 10:00, as 09:00 EDT is 13:00Z. After 7 November the event's 09:00 is
        // 14:00Z, or 11:00 here, and the reminder still rings at 10:00, an hour early. The first
        // Monday affected is the 8th.
        QTest::newRow("New York weekly from July, in São Paulo: when New York's summer ends")
            << sp
            << QByteArray("DTSTART;TZID=America/New_York:20270705T090000\r\nRRULE:FREQ=WEEKLY")
            << at(2027, 7, 1, 12, 0) << at(2027, 7, 5, 10, 0) << QDate(2027, 11, 8) << -60;
        // 10:00 in Lisbon is 07:00 here in winter. A daily series meets the change on the very
        // day, 28 March, when the event moves to 06:00 and the reminder stays at 07:00. With now
        // at noon on the 10th, that day's occurrence is over and the 11th is stored.
        QTest::newRow("Lisbon daily, in São Paulo")
            << sp << QByteArray("DTSTART;TZID=Europe/Lisbon:20270101T100000\r\nRRULE:FREQ=DAILY")
            << jan10 << at(2027, 1, 11, 7, 0) << QDate(2027, 3, 28) << 60;
        // Here the local clock moves and the event stands still: 08:00Z is 09:00 in Berlin until
        // 28 March and 10:00 after it. The reminder keeps to 09:00 and so rings an hour early from
        // Monday the 29th.
        QTest::newRow("UTC weekly, in Berlin")
            << QByteArray("Europe/Berlin")
            << QByteArray("DTSTART:20270104T080000Z\r\nRRULE:FREQ=WEEKLY") << jan10
            << at(2027, 1, 11, 9, 0) << QDate(2027, 3, 29) << -60;
        // The first case seen from the other side: 12:00Z is 07:00 in New York in January and
        // 08:00 from 14 March, so the reminder is early where it was late before.
        QTest::newRow("São Paulo weekly, in New York")
            << QByteArray("America/New_York")
            << QByteArray("DTSTART;TZID=America/Sao_Paulo:20270104T090000\r\nRRULE:FREQ=WEEKLY")
            << jan10 << at(2027, 1, 11, 7, 0) << QDate(2027, 3, 15) << -60;
        // Left alone: both clocks change together, ours, floating, not repeated by the store,
        // a yearly one on a day the offsets agree every year.
        QTest::newRow("Berlin weekly, in Lisbon: the same changes")
            << QByteArray("Europe/Lisbon")
            << QByteArray("DTSTART;TZID=Europe/Berlin:20270104T090000\r\nRRULE:FREQ=WEEKLY")
            << jan10 << at(2027, 1, 11, 8, 0) << QDate() << 0;
        QTest::newRow("New York weekly, in New York")
            << QByteArray("America/New_York")
            << QByteArray("DTSTART;TZID=America/New_York:20270104T090000\r\nRRULE:FREQ=WEEKLY")
            << jan10 << at(2027, 1, 11, 9, 0) << QDate() << 0;
        QTest::newRow("floating weekly")
            << sp << QByteArray("DTSTART:20270104T090000\r\nRRULE:FREQ=WEEKLY") << jan10
            << at(2027, 1, 11, 9, 0) << QDate() << 0;
        // The interval of two weeks is dropped, which leaves a single reminder on 18 January, two
        // weeks after the start. One occurrence converted on its own date can't drift.
        QTest::newRow("New York every other week: a one-off")
            << sp
            << QByteArray("DTSTART;TZID=America/New_York:20270104T090000\r\n"
                          "RRULE:FREQ=WEEKLY;INTERVAL=2")
            << jan10 << at(2027, 1, 18, 11, 0) << QDate() << 0;
        // 1 July always falls in New York's summer time, so 09:00 is 10:00 here each year. The two
        // offset changes in between don't matter, as no occurrence comes near them.
        QTest::newRow("New York yearly on 1 July")
            << sp
            << QByteArray("DTSTART;TZID=America/New_York:20260701T090000\r\nRRULE:FREQ=YEARLY")
            << jan10 << at(2027, 7, 1, 10, 0) << QDate() << 0;
    }
    void drift() {
        QFETCH(QByteArray, zone);
        QFETCH(QByteArray, lines);
        QFETCH(double, now);
        QFETCH(double, stored);
        QFETCH(QDate, from);
        // This local name hides the helper minutes(), which is why the comparison of times below
        // writes ::minutes.
        QFETCH(int, minutes);
        useZone(zone);
        ical::TReadOptions options;
        // Makes the reader move a series to its first occurrence from Now on. Without it the item
        // would keep its written start and would not match the stored column.
        options.SkipPast = true;
        options.Now = now;
        const ical::TImportedCalendar got = ical::ReadCalendar(
            wrap("BEGIN:VEVENT\r\nUID:x\r\n" + lines + "\r\nSUMMARY:Reunião\r\nEND:VEVENT\r\n"),
            options);
        QVERIFY2(got.Ok, qPrintable(got.Error));
        QCOMPARE(int(got.Items.size()), 1);
        const ical::TImportedItem& item = got.Items[0];
        QCOMPARE(::minutes(item.DateTime), ::minutes(stored));
        QCOMPARE(item.DriftFrom, from);
        QCOMPARE(item.DriftMinutes, minutes);
        // The sentence for the user and the fields of the item must agree: there is a sentence
        // exactly when a date was found. A null date equals a null date, so the quiet rows pass
        // the comparison above as well.
        QCOMPARE(got.Drifting.isEmpty(), !from.isValid());
        if (from.isValid()) {
            QVERIFY2(got.Drifting.contains(from.toString(u"dd/MM/yyyy")), qPrintable(got.Drifting));
            QVERIFY2(got.Drifting.contains(QStringLiteral("\"Reunião\"")),
                     qPrintable(got.Drifting));
            QVERIFY2(got.Drifting.startsWith(QStringLiteral("Atenção: esta série ")) &&
                         got.Drifting.endsWith(QStringLiteral("Acerte esse lembrete nessa data.")),
                     qPrintable(got.Drifting));
        }
    }

    // One sentence for the whole import, each drifting series named once with its zone, date and
    // how far off; the others not named.
    void driftSentence() {
        ical::TReadOptions options;
        options.SkipPast = true;
        options.Now = at(2027, 1, 10, 12, 0);
        // The title doubles as the UID, which keeps the three events distinct. The lines argument
        // carries no line break at its end, since the lambda adds it.
        const auto event = [](const char* title, const char* lines) {
            return "BEGIN:VEVENT\r\nUID:" + QByteArray(title) + "\r\n" + lines +
                   "\r\nSUMMARY:" + title + "\r\nEND:VEVENT\r\n";
        };
        const ical::TImportedCalendar got = ical::ReadCalendar(
            wrap(event("Reunião",
                       "DTSTART;TZID=America/New_York:20270104T090000\r\nRRULE:FREQ=WEEKLY") +
                 event("Aula", "DTSTART;TZID=Europe/Lisbon:20270101T100000\r\nRRULE:FREQ=DAILY") +
                 event("Dentista", "DTSTART:20270104T090000\r\nRRULE:FREQ=WEEKLY")),
            options);
        QVERIFY2(got.Ok, qPrintable(got.Error));
        // Drift is a warning and not a reason to leave an item out: all three are imported, and
        // Dentista, a floating time with no zone to differ from, is merely absent from the
        // sentence.
        QCOMPARE(int(got.Items.size()), 3);
        // Compared whole, because the wording depends on the count: two series take the plural
        // here, whereas the single ones in drift() begin with "esta série" and end in the
        // singular.
        QCOMPARE(got.Drifting,
                 QStringLiteral(
                     "Atenção: estas 2 séries de outro fuso horário vão tocar fora da hora do "
                     "evento quando a diferença de horário mudar (horário de verão), pois o "
                     "lembrete repete a hora daqui: \"Reunião\" (America/New_York) a partir de "
                     "15/03/2027 toca 1 hora depois do evento; \"Aula\" (Europe/Lisbon) a partir "
                     "de 28/03/2027 toca 1 hora depois do evento. Acerte esses lembretes nessas "
                     "datas."));
    }

    // The import reckons drift from the offset changes of both clocks; walking every occurrence
    // of the year must find the same, on series of each frequency, at the hours clocks change
    // (those the zone skips or passes twice) and any other, of libical's zones, of one the file
    // defines (which springs forward at midnight) and UTC, from 2026 to 2031.
    void driftAgreesWithWalk_data() {
        QTest::addColumn<QByteArray>("zone"); // the computer's
        QTest::newRow("in São Paulo") << QByteArray("America/Sao_Paulo");
        QTest::newRow("in Lisbon") << QByteArray("Europe/Lisbon");
    }
    // Compares a shortcut with the plain way of doing the same: ReadCalendar gives the drift as
    // the import computes it, and DriftByWalk finds it occurrence by occurrence. Neither result is
    // written down here, so the test holds for series that nobody worked out by hand.
    void driftAgreesWithWalk() {
        QFETCH(QByteArray, zone);
        useZone(zone);
        // A fixed seed makes the same build produce the same 1500 series at each run, so a failure
        // can be repeated. An added or reordered call to random changes all the series after it.
        QRandomGenerator random(20270110);
        const QList<QByteArray> zones = {"America/New_York",
                                         "Europe/Lisbon",
                                         "Europe/Berlin",
                                         "Australia/Sydney",
                                         "Asia/Tokyo",
                                         "Minha Zona",
                                         "UTC"};
        const QList<QByteArray> rules = {"FREQ=DAILY",
                                         "FREQ=WEEKLY",
                                         "FREQ=MONTHLY",
                                         "FREQ=YEARLY",
                                         "FREQ=WEEKLY;INTERVAL=2",
                                         "FREQ=MONTHLY;INTERVAL=3"};
        // A zone no database knows. Its summer begins at 00:00 on the first Sunday of November,
        // going from -03:00 to -02:00, so the hour from 00:00 to 01:00 does not exist on that day,
        // and a series at 00:30 runs into it.
        QByteArray body = "BEGIN:VTIMEZONE\r\nTZID:Minha Zona\r\n"
                          "BEGIN:STANDARD\r\nDTSTART:20000220T000000\r\nTZOFFSETFROM:-0200\r\n"
                          "TZOFFSETTO:-0300\r\nRRULE:FREQ=YEARLY;BYMONTH=2;BYDAY=3SU\r\n"
                          "END:STANDARD\r\n"
                          "BEGIN:DAYLIGHT\r\nDTSTART:20001105T000000\r\nTZOFFSETFROM:-0300\r\n"
                          "TZOFFSETTO:-0200\r\nRRULE:FREQ=YEARLY;BYMONTH=11;BYDAY=1SU\r\n"
                          "END:DAYLIGHT\r\nEND:VTIMEZONE\r\n";
        for (int i = 0; i < 1500; ++i) {
            const QByteArray& tz = zones[random.bounded(int(zones.size()))];
            const QDate date(2026 + random.bounded(6), 1 + random.bounded(12), 1);
            // The day is drawn from the length of its own month, by adding 0 to daysInMonth() - 1
            // to the first, so it is a real date in February too.
            const QDate day = date.addDays(random.bounded(date.daysInMonth()));
            // Half of the draws force an hour from 0 to 3 and half force minute 30, which makes
            // times such as 02:30 common. Uniform draws over the day would seldom hit the hour
            // that a clock skips or repeats.
            const QTime time(random.bounded(2) ? random.bounded(4) : random.bounded(24),
                             random.bounded(2) ? 30 : random.bounded(60));
            const QByteArray when = QDateTime(day, time).toString(u"yyyyMMddTHHmm00").toLatin1();
            // The two ways of writing a start: UTC has a Z at the end and no TZID, the other zones
            // are named in the parameter. The number in the summary lets the comparison below
            // notice items that got out of step.
            body += "BEGIN:VEVENT\r\nUID:" + QByteArray::number(i) + "\r\n" +
                    (tz == "UTC" ? "DTSTART:" + when + "Z" : "DTSTART;TZID=" + tz + ":" + when) +
                    "\r\nRRULE:" + rules[random.bounded(int(rules.size()))] + "\r\nSUMMARY:s" +
                    QByteArray::number(i) + "\r\nEND:VEVENT\r\n";
        }
        // With past items skipped, a series is taken from its first occurrence after Now; without,
        // from its own start, which may lie in any year from 2026 to 2031. The two computations
        // must agree from either point.
        for (const bool skipPast : {true, false}) {
            ical::TReadOptions options;
            options.SkipPast = skipPast;
            options.Now = at(2027, 1, 10, 12, 0);
            const ical::TImportedCalendar got = ical::ReadCalendar(wrap(body), options);
            QVERIFY2(got.Ok, qPrintable(got.Error));
            // The same bytes parsed a second time, since the walk needs the libical components and
            // ReadCalendar returns only finished items. The year matches that of options.Now. Keep
            // parsed in scope for as long as its component pointers are used.
            const ical::TParsedCalendar parsed = ical::ParseCalendar(wrap(body), 2027);
            QVERIFY2(parsed.Ok, qPrintable(parsed.Error));
            size_t n = 0;
            int drifting = 0;
            for (icalcomponent* c : parsed.Items) {
                ical::TImportedItem walked;
                // Components that are left out, for instance one with nothing after Now, have no
                // counterpart in got.Items. Skipping them without moving n keeps both lists in
                // step.
                if (ical::ReadItem(c, options, walked) != ical::ItemStatus::Read) continue;
                // Runs after ReadItem because it starts from the item that ReadItem filled, and it
                // puts its own drift into that item for the comparison.
                ical::DriftByWalk(c, walked);
                QVERIFY(n < got.Items.size());
                const ical::TImportedItem& item = got.Items[n++];
                QCOMPARE(item.Text, walked.Text);
                QCOMPARE(item.DriftFrom, walked.DriftFrom);
                QCOMPARE(item.DriftMinutes, walked.DriftMinutes);
                QCOMPARE(item.DriftZone, walked.DriftZone);
                drifting += walked.DriftFrom.isValid();
            }
            // The loop proves that each walked item is in the import; this proves that the import
            // holds no more than those.
            QCOMPARE(n, got.Items.size());
            // Guards the test itself: if the random series hardly ever drifted, the comparisons
            // would pass on empty dates and prove nothing.
            QVERIFY2(drifting > 200, qPrintable(QString::number(drifting)));
        }
    }

    // The three that count are an event without a start, one without any text and a to-do without
    // a due date. An item needs both a moment and a text to become a reminder.
    void ignoredItems() {
        const ical::TImportedCalendar got = ical::ReadCalendar(wrap(
            "BEGIN:VEVENT\r\nUID:1\r\nSUMMARY:sem data\r\nEND:VEVENT\r\n"
            "BEGIN:VEVENT\r\nUID:2\r\nDTSTART:20240115T120000\r\nEND:VEVENT\r\n"
            "BEGIN:VTODO\r\nUID:3\r\nSUMMARY:sem prazo\r\nEND:VTODO\r\n"
            "BEGIN:VJOURNAL\r\nUID:4\r\nDTSTART:20240115T120000\r\nSUMMARY:j\r\n"
            "END:VJOURNAL\r\n"
            "BEGIN:VEVENT\r\nUID:5\r\nDTSTART:20240115T120000\r\nSUMMARY:ok\r\nEND:VEVENT\r\n"));
        QVERIFY2(got.Ok, qPrintable(got.Error));
        QCOMPARE(int(got.Items.size()), 1);
        QCOMPARE(got.Ignored, 3); // a journal entry is not counted at all
    }

    void longTextCut() {
        // Must stay longer than MaxTextLength for the cut to happen, so a limit raised above 70000
        // would need a longer text here.
        const QByteArray text(70000, 'x');
        const ical::TImportedCalendar got = ical::ReadCalendar(
            wrap("BEGIN:VEVENT\r\nUID:1\r\nDTSTART:20240115T120000\r\nSUMMARY:" + text +
                 "\r\nEND:VEVENT\r\n"));
        QVERIFY2(got.Ok, qPrintable(got.Error));
        QCOMPARE(got.Items[0].Text.size(), MaxTextLength);
    }

    void refused_data() {
        // The message column holds a fragment of the error, enough to tell the kinds of refusal
        // apart: not a calendar at all, a calendar cut short, or one nested too deeply. The user's
        // next step differs for each.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        const QString notIcal = QStringLiteral("não é um calendário");
        const QString cut = QStringLiteral("incompleto");
        const QByteArray good = ical::ExportCalendar(sample(), Stamp);
        QTest::newRow("empty") << QByteArray() << notIcal;
        QTest::newRow("plain text") << QByteArray("Comprar pão\namanhã\n") << notIcal;
        // The length is passed because the data holds NUL bytes: 7 letters and 3 zeros make 10.
        // Without it the array would end at the first zero.
        QTest::newRow("backup file") << QByteArray("TQ30BKP\0\0\0", 10) << notIcal;
        QTest::newRow("vcard") << QByteArray("BEGIN:VCARD\r\nFN:Ana\r\nEND:VCARD\r\n") << notIcal;
        // The half that is left may hold complete events, yet the file is refused as a whole.
        // Importing them would hide from the user that the rest is gone.
        QTest::newRow("cut in half") << good.left(good.size() / 2) << cut;
        QTest::newRow("no end") << good.left(good.lastIndexOf("END:VCALENDAR")) << cut;
        // Leaves END:VCALE as the last line, so an end that is merely begun must not be taken for
        // the end of the calendar.
        QTest::newRow("cut in the last line") << good.left(good.lastIndexOf("NDAR")) << cut;
        QTest::newRow("unclosed event, no end")
            << QByteArray("BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nDTSTART:20240115T120000\r\n") << cut;
        // With the calendar itself as the first level, MaxNesting components inside it make one
        // level too many: 17 for a limit of 16. The figure also appears in the expected message,
        // so a new limit has to be changed there too.
        QByteArray nested = "BEGIN:VCALENDAR\r\n";
        for (int i = 0; i < ical::MaxNesting; ++i)
            nested += "BEGIN:X-A\r\n";
        QTest::newRow("nested too deep") << nested + "END:VCALENDAR\r\n"
                                         << QStringLiteral("aninhados em mais de 16 níveis");
    }
    void refused() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        const ical::TImportedCalendar got = ical::ReadCalendar(bytes);
        QVERIFY(!got.Ok);
        // A refusal gives no items at all, so a caller can't import half of a file by overlooking
        // Ok.
        QVERIFY(got.Items.empty());
        QVERIFY2(got.Error.contains(message), qPrintable(got.Error));
    }

    // Calendars as other programs write them: what can be read is, each item that can't is
    // skipped and counted, and nothing else is lost.
    void otherProgramsShapes_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QList<Expected>>("items");
        QTest::addColumn<QList<int>>("counts"); // no date or text, unreadable, unknown zone
        QTest::addColumn<bool>("windows1252");
        auto ev = [](const QByteArray& lines) {
            return "BEGIN:VEVENT\r\n" + lines + "END:VEVENT\r\n";
        };
        // Two good events to put around a bad one. Finding both shows that the reader went on
        // after the bad item and lost nothing before it.
        const QByteArray a = ev("DTSTART:20240115T120000\r\nSUMMARY:antes\r\n");
        const QByteArray b = ev("DTSTART:20240116T120000\r\nSUMMARY:depois\r\n");
        const Expected ea{at(2024, 1, 15, 12, 0), RepeatNone, QStringLiteral("antes"), false};
        const Expected eb{at(2024, 1, 16, 12, 0), RepeatNone, QStringLiteral("depois"), false};
        using E = QList<Expected>;
        using C = QList<int>;
        // 15:00Z is noon here, and the BYDAY=MO is plain because 15 January 2024 is a Monday. The
        // empty DESCRIPTION lines must add nothing to the text, not even a line break after the
        // summary.
        QTest::newRow("google: empty description and location")
            << QByteArray("BEGIN:VCALENDAR\r\nPRODID:-//Google Inc//Google Calendar 70.9054//EN\r\n"
                          "VERSION:2.0\r\nCALSCALE:GREGORIAN\r\nMETHOD:PUBLISH\r\n"
                          "X-WR-CALNAME:ana@example.com\r\nX-WR-TIMEZONE:America/Sao_Paulo\r\n"
                          "BEGIN:VEVENT\r\nDTSTART:20240115T150000Z\r\nDTEND:20240115T160000Z\r\n"
                          "RRULE:FREQ=WEEKLY;BYDAY=MO\r\nDTSTAMP:20240110T120000Z\r\n"
                          "UID:abc@google.com\r\nCREATED:20240101T000000Z\r\nDESCRIPTION:\r\n"
                          "LAST-MODIFIED:20240101T000000Z\r\nLOCATION:\r\nSEQUENCE:0\r\n"
                          "STATUS:CONFIRMED\r\nSUMMARY:Reunião semanal\r\nTRANSP:OPAQUE\r\n"
                          "END:VEVENT\r\nBEGIN:VEVENT\r\nDTSTART;VALUE=DATE:20240120\r\n"
                          "DTEND;VALUE=DATE:20240121\r\nDESCRIPTION:\r\nLOCATION:\r\n"
                          "SUMMARY:Aniversário\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n")
            << E{{at(2024, 1, 15, 12, 0), RepeatWeekly, QStringLiteral("Reunião semanal"), false},
                 {at(2024, 1, 20, 9, 0), RepeatNone, QStringLiteral("Aniversário"), false}}
            << C{0, 0, 0} << false;
        QTest::newRow("attendee with odd parameters")
            << wrap(ev("DTSTART:20240115T120000\r\nSUMMARY:antes\r\n"
                       "ATTENDEE;CN=\"Ana; Silva\";ROLE=NADA;PARTSTAT=TALVEZ;X-NUM-GUESTS=0;"
                       "RSVP=sim:mailto:ana@example.com\r\n"
                       "ORGANIZER;CN=:mailto:\r\n"))
            << E{ea} << C{0, 0, 0} << false;
        // Extra dates count as a reason to drop the repetition in this form too, though they carry
        // no time while the start does.
        QTest::newRow("RDATE in date form")
            << wrap(ev("DTSTART:20240115T120000\r\nSUMMARY:antes\r\nRRULE:FREQ=DAILY\r\n"
                       "RDATE;VALUE=DATE:20240120,20240125\r\n"))
            << E{{ea.when, RepeatNone, ea.text, true}} << C{0, 0, 0} << false;
        // A value that can't be understood costs the item only if the import needs it. CREATED,
        // GEO, DTEND and the rest are not used for a reminder, so both items come through and no
        // count goes up.
        QTest::newRow("bad values in properties not read")
            << wrap(
                   ev("DTSTART:20240115T120000\r\nSUMMARY:antes\r\nCREATED:ontem\r\n"
                      "GEO:aqui\r\nPRIORITY:alta\r\nIMAGE;VALUE=URI:\r\nDTEND:nunca\r\n"
                      "ATTACH;ENCODING=BASE64;VALUE=BINARY:%%%\r\n") +
                   "BEGIN:VTODO\r\nDUE:20240116T120000\r\nSUMMARY:depois\r\nPERCENT-COMPLETE:x\r\n"
                   "END:VTODO\r\nX-ESTRANHO;=:\r\nBEGIN:VALARM\r\nTRIGGER:-P300S\r\nEND:VALARM\r\n")
            << E{ea, eb} << C{0, 0, 0} << false;
        QTest::newRow("unreadable start between two good")
            << wrap(a + ev("DTSTART:2024-99-99\r\nSUMMARY:ruim\r\n") + b) << E{ea, eb} << C{0, 1, 0}
            << false;
        // Well formed but not a date, as February 2024 has 29 days. The item counts as unreadable
        // instead of slipping to 1 March.
        QTest::newRow("impossible date between two good")
            << wrap(a + ev("DTSTART:20240230T120000\r\nSUMMARY:ruim\r\n") + b) << E{ea, eb}
            << C{0, 1, 0} << false;
        // The explicit 39 keeps the bytes after the NUL: 25 for the DTSTART line with its CRLF and
        // 14 for the summary's. Change the text and the number has to be counted again.
        QTest::newRow("NUL in a text")
            << wrap(a + ev(QByteArray("DTSTART:20240115T120000\r\nSUMMARY:r\0im\r\n", 39)) + b)
            << E{ea, eb} << C{0, 1, 0} << false;
        // The bytes E3, 96 and E9 don't form valid UTF-8 here, so the text is taken as
        // Windows-1252, where they are ã, an en dash and é. This is the one row that expects the
        // flag telling of it.
        QTest::newRow("Windows-1252")
            << wrap(ev("DTSTART:20240115T120000\r\nSUMMARY:Reuni\xE3o \x96 caf\xE9\r\n"))
            << E{{ea.when, RepeatNone, QStringLiteral("Reunião – café"), false}} << C{0, 0, 0}
            << true;
        QTest::newRow("a line without a name")
            << wrap(ev("DTSTART:20240115T120000\r\nlixo sem dois pontos\r\nSUMMARY:antes\r\n"))
            << E{ea} << C{0, 0, 0} << false;
        QTest::newRow("garbage between items")
            << wrap(a + "lixo\r\nEND:VTODO\r\n" + b) << E{ea, eb} << C{0, 0, 0} << false;
        // The end of the calendar closes the open event, which is then read in full. A file that
        // lacks that end is a different case and is refused, as the rows of refused_data show.
        QTest::newRow("unclosed event closed by the calendar's end")
            << wrap(a + "BEGIN:VEVENT\r\nDTSTART:20240116T120000\r\nSUMMARY:depois\r\n")
            << E{ea, eb} << C{0, 0, 0} << false;
        QTest::newRow("lines ending in CR only")
            << QByteArray(wrap(a + b)).replace("\r\n", "\r") << E{ea, eb} << C{0, 0, 0} << false;
        // A line break followed by a space or a tab continues the line before, and both are
        // removed: 2024011 and 5T120000 join into one start, an and tes into antes.
        QTest::newRow("lines ending in LF, folded")
            << QByteArray("BEGIN:VCALENDAR\nBEGIN:VEVENT\nDTSTART:2024011\n 5T120000\nSUMMARY:an\n"
                          "\ttes\nEND:VEVENT\nEND:VCALENDAR\n")
            << E{ea} << C{0, 0, 0} << false;
        // With no offset to go by, the written 12:00 is taken as local time. The item is kept and
        // counted apart, so that the user can be told its hour may be wrong.
        QTest::newRow("unknown zone")
            << wrap(ev("DTSTART;TZID=Marte/Olympus:20240115T120000\r\nSUMMARY:antes\r\n")) << E{ea}
            << C{0, 0, 1} << false;
        // 23:00 in Honolulu is 09:00Z on the next day, 1 January 10000, and still that day in São
        // Paulo. The date is valid as written and goes out of range only through the conversion,
        // so it counts as a date that can't be used and not as unreadable.
        QTest::newRow("zone pushes the date past 9999")
            << wrap(a + ev("DTSTART;TZID=Pacific/Honolulu:99991231T230000\r\nSUMMARY:x\r\n"))
            << E{ea} << C{1, 0, 0} << false;
        QTest::newRow("unreadable rule")
            << wrap(ev("DTSTART:20240115T120000\r\nSUMMARY:antes\r\nRRULE:FREQ=QUANDO\r\n"))
            << E{{ea.when, RepeatNone, ea.text, true}} << C{0, 0, 0} << false;
        // Seventeen parameters on a property the import needs. The event is given up and counted,
        // while its neighbours are read.
        QTest::newRow("too many parameters")
            << wrap(a +
                    ev("DTSTART" + QByteArray(";X-A=1").repeated(17) +
                       ":20240116T120000\r\nSUMMARY:ruim\r\n") +
                    b)
            << E{ea, eb} << C{0, 1, 0} << false;
        // Two whole calendars one after the other in one file: the first END:VCALENDAR must not
        // end the reading.
        QTest::newRow("two calendars")
            << QByteArray(wrap(a) + wrap(b)) << E{ea, eb} << C{0, 0, 0} << false;
    }
    void otherProgramsShapes() {
        QFETCH(QByteArray, bytes);
        QFETCH(QList<Expected>, items);
        QFETCH(QList<int>, counts);
        QFETCH(bool, windows1252);
        const ical::TImportedCalendar got = ical::ReadCalendar(bytes);
        compareItems(got, items);
        // The extra parentheses are needed because the preprocessor would otherwise split the
        // braces at their commas and see too many arguments. The order is the one given for the
        // counts column.
        QCOMPARE((QList<int>{got.Ignored, got.Unreadable, got.UnknownZone}), counts);
        QCOMPARE(got.Past, 0);
        QCOMPARE(got.Windows1252, windows1252);
    }

    // Past items against a given current minute: a one-off before it is left out, a series is
    // moved to its first occurrence from then on, counted from its own start.
    void pastAndSeries_data() {
        // The event column holds whole components and not just lines, because some rows need a
        // zone, an all-day date or extra properties.
        QTest::addColumn<QByteArray>("event");
        QTest::addColumn<double>("now");
        QTest::addColumn<double>("when"); // 0: left out as past
        // 14 March 2024, a Thursday, at 07:30. Minutes to either side of it settle whether the
        // limit itself still counts.
        const double now = at(2024, 3, 14, 7, 30);
        // The rule is put in as it is, so a row can append another property after a CRLF, as those
        // with EXDATE and EXRULE do. An empty rule writes no RRULE line.
        auto ev = [](const char* start, const char* rule) {
            QByteArray e = "BEGIN:VEVENT\r\nDTSTART:" + QByteArray(start) + "\r\nSUMMARY:x\r\n";
            if (*rule) e += "RRULE:" + QByteArray(rule) + "\r\n";
            return e + "END:VEVENT\r\n";
        };
        QTest::newRow("one-off a minute before") << ev("20240314T072900", "") << now << 0.0;
        QTest::newRow("one-off this minute")
            << ev("20240314T073000", "") << now << at(2024, 3, 14, 7, 30);
        QTest::newRow("one-off to come")
            << ev("20240315T000000", "") << now << at(2024, 3, 15, 0, 0);
        // An all-day item at 09:00 of its day, as the sync reminds of one, and past only once its
        // day is (the sync's is due all day).
        auto allDay = [](const char* day, const char* more) {
            return "BEGIN:VEVENT\r\nDTSTART;VALUE=DATE:" + QByteArray(day) + "\r\nSUMMARY:x\r\n" +
                   more + "END:VEVENT\r\n";
        };
        QTest::newRow("all-day today, before its hour")
            << allDay("20240314", "") << now << at(2024, 3, 14, 9, 0);
        // The result lies before now on purpose: the reminder is set for 09:00 though it is
        // already 22:00, since the day it belongs to has not ended.
        QTest::newRow("all-day today, after its hour: still its day")
            << allDay("20240314", "") << at(2024, 3, 14, 22, 0) << at(2024, 3, 14, 9, 0);
        QTest::newRow("all-day yesterday is past") << allDay("20240313", "") << now << 0.0;
        QTest::newRow("all-day yearly, today's") << allDay("20200314", "RRULE:FREQ=YEARLY\r\n")
                                                 << at(2024, 3, 14, 22, 0) << at(2024, 3, 14, 9, 0);
        QTest::newRow("all-day yearly, yesterday's: next year")
            << allDay("20200313", "RRULE:FREQ=YEARLY\r\n") << now << at(2025, 3, 13, 9, 0);
        // Counting in twos from 2 March reaches the 14th. The rule is one we drop, so this shows
        // that the walk over occurrences treats all-day items by day as well.
        QTest::newRow("all-day every other day, today's")
            << allDay("20240302", "RRULE:FREQ=DAILY;INTERVAL=2\r\n") << at(2024, 3, 14, 22, 0)
            << at(2024, 3, 14, 9, 0);
        QTest::newRow("daily, later today")
            << ev("20200101T080000", "FREQ=DAILY") << now << at(2024, 3, 14, 8, 0);
        QTest::newRow("daily, tomorrow")
            << ev("20200101T070000", "FREQ=DAILY") << now << at(2024, 3, 15, 7, 0);
        // 8 February 2023 plus 400 days is 14 March 2024, and 08:00 is still ahead at 07:30. An
        // off-by-one in a jump straight to the current day would show here.
        QTest::newRow("daily, 400 days on, later today")
            << ev("20230208T080000", "FREQ=DAILY") << now << at(2024, 3, 14, 8, 0);
        // 400 months are 33 years and 4 months, from November 1990 to March 2024. The occurrence
        // falls on the current minute and counts as still to come; the next row is a minute
        // earlier and has to go on to April.
        QTest::newRow("monthly, 400 months on, this very minute")
            << ev("19901114T073000", "FREQ=MONTHLY") << now << at(2024, 3, 14, 7, 30);
        QTest::newRow("monthly, 400 months on, a minute ago")
            << ev("19901114T072900", "FREQ=MONTHLY") << now << at(2024, 4, 14, 7, 29);
        QTest::newRow("weekly on Mondays")
            << ev("20240101T090000", "FREQ=WEEKLY") << now << at(2024, 3, 18, 9, 0);
        QTest::newRow("weekly, this very minute")
            << ev("20240307T073000", "FREQ=WEEKLY") << now << at(2024, 3, 14, 7, 30);
        // The series has passed through February and months of 30 days. Counting from the start
        // each time gives the 31st back in March, while stepping from one shortened occurrence to
        // the next would have stuck at the 28th.
        QTest::newRow("monthly from the 31st keeps the 31st")
            << ev("20230131T100000", "FREQ=MONTHLY") << now << at(2024, 3, 31, 10, 0);
        // April has no 31st, so the occurrence moves to the last day of the month and the month is
        // not skipped.
        QTest::newRow("monthly from the 31st in a month of 30")
            << ev("20230131T100000", "FREQ=MONTHLY") << at(2024, 4, 5, 0, 0)
            << at(2024, 4, 30, 10, 0);
        QTest::newRow("monthly, later on the 31st: next month")
            << ev("20230131T100000", "FREQ=MONTHLY") << at(2024, 3, 31, 11, 0)
            << at(2024, 4, 30, 10, 0);
        QTest::newRow("monthly from the 31st through February of a leap year")
            << ev("20230131T100000", "FREQ=MONTHLY") << at(2024, 2, 1, 0, 0)
            << at(2024, 2, 29, 10, 0);
        // This year's 29 February is over on 14 March, and 2025 has none, so the 28th takes its
        // place. The next row shows the 29th coming back in 2028.
        QTest::newRow("yearly 29 February, a common year")
            << ev("20200229T120000", "FREQ=YEARLY") << now << at(2025, 2, 28, 12, 0);
        QTest::newRow("yearly 29 February, into a leap year")
            << ev("20200229T120000", "FREQ=YEARLY") << at(2027, 3, 1, 0, 0)
            << at(2028, 2, 29, 12, 0);
        QTest::newRow("yearly 29 February, this year")
            << ev("20200229T120000", "FREQ=YEARLY") << at(2024, 1, 10, 0, 0)
            << at(2024, 2, 29, 12, 0);
        // Over two thousand years of occurrences lie between start and now, and the one wanted is
        // the current minute.
        QTest::newRow("yearly, started in year 1")
            << ev("00010314T073000", "FREQ=YEARLY") << now << at(2024, 3, 14, 7, 30);
        // The next one would be 1 January 10000, which can't be stored, so the series counts as
        // past like one that has ended.
        QTest::newRow("yearly, none left before 10000")
            << ev("20200101T000000", "FREQ=YEARLY") << at(9999, 6, 1, 0, 0) << 0.0;
        // A rule we can't repeat by: its next occurrence, walked from its own start.
        QTest::newRow("every other week, from two years ago")
            << ev("20220103T090000", "FREQ=WEEKLY;INTERVAL=2") << now << at(2024, 3, 25, 9, 0);
        QTest::newRow("every other week, in Berlin's time")
            << QByteArray("BEGIN:VEVENT\r\nDTSTART;TZID=Europe/Berlin:20220103T130000\r\n"
                          "SUMMARY:x\r\nRRULE:FREQ=WEEKLY;INTERVAL=2\r\nEND:VEVENT\r\n")
            << now << at(2024, 3, 25, 9, 0);
        // The walk reaches 25 March, finds it excluded and goes on by two more weeks to 8 April.
        QTest::newRow("every other week, next one excluded")
            << ev("20220103T090000", "FREQ=WEEKLY;INTERVAL=2\r\nEXDATE:20240325T090000") << now
            << at(2024, 4, 8, 9, 0);
        QTest::newRow("every ten days, this very minute")
            << ev("20231215T073000", "FREQ=DAILY;INTERVAL=10") << now << at(2024, 3, 14, 7, 30);
        QTest::newRow("COUNT ended in the past")
            << ev("20240101T090000", "FREQ=DAILY;COUNT=3") << now << 0.0;
        // The count runs over all the days named, three a week, so 100 of them last until well
        // after March. The next is Friday the 15th.
        QTest::newRow("COUNT still going")
            << ev("20240101T090000", "FREQ=WEEKLY;BYDAY=MO,WE,FR;COUNT=100") << now
            << at(2024, 3, 15, 9, 0);
        // The three occurrences are 1, 8 and 15 March. The last one still counts, so the walk must
        // not stop one short of COUNT.
        QTest::newRow("COUNT whose last one is still to come")
            << ev("20240301T090000", "FREQ=DAILY;INTERVAL=7;COUNT=3") << now
            << at(2024, 3, 15, 9, 0);
        QTest::newRow("second Tuesday, UNTIL still to come")
            << ev("20230110T180000", "FREQ=MONTHLY;BYDAY=2TU;UNTIL=20250101T000000") << now
            << at(2024, 4, 9, 18, 0);
        QTest::newRow("second Tuesday, UNTIL passed")
            << ev("20230110T180000", "FREQ=MONTHLY;BYDAY=2TU;UNTIL=20240201T000000") << now << 0.0;
        QTest::newRow("Mother's day, yearly")
            << ev("20100509T100000", "FREQ=YEARLY;BYMONTH=5;BYDAY=2SU") << now
            << at(2024, 5, 12, 10, 0);
        // Steps of three hours from 01:00 give 01, 04, 07 and 10 on each day. 07:00 has gone by,
        // so 10:00 is next.
        QTest::newRow("every three hours")
            << ev("20200101T010000", "FREQ=HOURLY;INTERVAL=3") << now << at(2024, 3, 14, 10, 0);
        // More than a billion occurrences lie between 1990 and now, too many to step through one
        // by one in a test that is meant to end.
        QTest::newRow("every second since 1990")
            << ev("19900101T000000", "FREQ=SECONDLY") << now << at(2024, 3, 14, 7, 30);
        // February has no 30th, so nothing ever matches and a search without a limit would not
        // return. The item counts as past, like one with nothing left.
        QTest::newRow("every second of a day that never comes")
            << ev("19900101T000000", "FREQ=SECONDLY;BYMONTH=2;BYMONTHDAY=30") << now << 0.0;
        QTest::newRow("every day of a day that never comes")
            << ev("19900101T000000", "FREQ=DAILY;BYMONTH=2;BYMONTHDAY=30") << now << 0.0;
        // The start and the repeated date are over, but the event is kept for the extra date in
        // April.
        QTest::newRow("an extra date to come")
            << QByteArray("BEGIN:VEVENT\r\nDTSTART:20240101T090000\r\nSUMMARY:x\r\n"
                          "RDATE:20240101T090000,20240401T080000\r\nEND:VEVENT\r\n")
            << now << at(2024, 4, 1, 8, 0);
        // Without a rule that can be followed there is no next occurrence to work out. The start
        // is all that is left, and 1 January is past.
        QTest::newRow("a rule we can't read: a one-off")
            << ev("20240101T090000", "FREQ=WEEKLY;INTERVAL=2\r\nEXRULE:FREQ=MONTHLY") << now << 0.0;
    }
    void pastAndSeries() {
        QFETCH(QByteArray, event);
        QFETCH(double, now);
        QFETCH(double, when);
        ical::TReadOptions options;
        options.SkipPast = true;
        options.Now = now + 17.0 / 86400; // the seconds of the current minute don't count
        const ical::TImportedCalendar got = ical::ReadCalendar(wrap(event), options);
        QVERIFY2(got.Ok, qPrintable(got.Error));
        // Zero marks the rows with nothing to import. The exact comparison of doubles is fine,
        // because the tables pass the literal 0.0 through unchanged.
        if (when == 0) {
            QCOMPARE(int(got.Items.size()), 0);
            QCOMPARE(got.Past, 1);
            return;
        }
        QCOMPARE(got.Past, 0);
        QCOMPARE(int(got.Items.size()), 1);
        QCOMPARE(minutes(got.Items[0].DateTime), minutes(when));
        // Everything as written when past items are wanted.
        const ical::TImportedCalendar all = ical::ReadCalendar(wrap(event));
        // Skipping the past may move an item but must not alter what was learned about its
        // repetition. FirstDateTime keeps the start as written, so it equals the DateTime of the
        // reading that moved nothing.
        QCOMPARE(int(all.Items.size()), 1);
        QCOMPARE(all.Items[0].Repeat, got.Items[0].Repeat);
        QCOMPARE(all.Items[0].RepeatDropped, got.Items[0].RepeatDropped);
        QCOMPARE(minutes(got.Items[0].FirstDateTime), minutes(all.Items[0].DateTime));
    }

    // The figures of a whole calendar: a series with a rule we can't repeat by comes at its next
    // occurrence without its repetition, and only one with nothing left counts as past. Thousands
    // of rules that spin through every second towards a day that never comes cost a bounded
    // walk each and all together, and the items after them are read as ever.
    void pastSeriesFigures() {
        // The start serves as the text as well, so the expected list shows which event each
        // surviving item came from.
        auto ev = [](const char* start, const char* rule) {
            QByteArray e = "BEGIN:VEVENT\r\nDTSTART:" + QByteArray(start) +
                           "\r\nSUMMARY:" + QByteArray(start) + "\r\n";
            if (*rule) e += "RRULE:" + QByteArray(rule) + "\r\n";
            return e + "END:VEVENT\r\n";
        };
        // 606 events: six written singly and 600 whose rules search for 30 February, by seconds or
        // by months. The last two singles come after the 600 so that they show whether the effort
        // spent on those affects what follows.
        const QByteArray body =
            ev("20220103T090000", "FREQ=WEEKLY;INTERVAL=2") +
            ev("20240101T090000", "FREQ=DAILY;COUNT=3") + ev("20200101T090000", "FREQ=WEEKLY") +
            ev("20240101T090000", "") +
            ev("19900101T000000", "FREQ=SECONDLY;BYMONTH=2;BYMONTHDAY=30").repeated(500) +
            ev("19900101T000000", "FREQ=MONTHLY;BYMONTH=2;BYMONTHDAY=30").repeated(100) +
            ev("20250101T090000", "FREQ=MONTHLY;INTERVAL=2") + ev("20240401T090000", "");
        ical::TReadOptions options;
        options.SkipPast = true;
        options.Now = at(2024, 3, 14, 7, 30);
        const ical::TImportedCalendar got = ical::ReadCalendar(wrap(body), options);
        // Four survive. The weekly one from Wednesday 1 January 2020 keeps its repetition and
        // moves to Wednesday 20 March; the first and third have rules that can't be kept and come
        // as single reminders; the last is a one-off still to come.
        compareItems(got, {{at(2024, 3, 25, 9, 0), RepeatNone, "20220103T090000", true},
                           {at(2024, 3, 20, 9, 0), RepeatWeekly, "20200101T090000", false},
                           {at(2025, 1, 1, 9, 0), RepeatNone, "20250101T090000", true},
                           {at(2024, 4, 1, 9, 0), RepeatNone, "20240401T090000", false}});
        // The two are the daily rule that ended after three times and the one-off of 1 January;
        // the 600 are the series that never occur.
        QCOMPARE(got.Past, 2 + 600);
        QCOMPARE((QList<int>{got.Ignored, got.Unreadable, got.UnknownZone}), QList<int>({0, 0, 0}));
        // Past items wanted: every one at its first occurrence.
        QCOMPARE(int(ical::ReadCalendar(wrap(body)).Items.size()), 606);
    }

    // A long unfolded line and deep nesting cost one linear pass: the same text in a 4 MB line
    // reads as fast as folded (here: well within a generous bound, not a timing claim).
    void hostileShapes() {
        const QByteArray text(4 << 20, 'a');
        // Three long lines of different kinds in one event: 4 MB of text, 4 MB of commas that a
        // reader might split into values, and 262,144 parameters. The last two are in properties
        // the import doesn't use, so the event must come through with its text cut to
        // MaxTextLength.
        const ical::TImportedCalendar long1 = ical::ReadCalendar(
            wrap("BEGIN:VEVENT\r\nDTSTART:20240115T120000\r\nDESCRIPTION:" + text +
                 "\r\nX-LONGA:" + QByteArray(4 << 20, ',') + "\r\nATTENDEE" +
                 QByteArray(";A=1").repeated(1 << 18) + ":x\r\nEND:VEVENT\r\n"));
        QVERIFY2(long1.Ok, qPrintable(long1.Error));
        QCOMPARE(int(long1.Items.size()), 1);
        QCOMPARE(long1.Items[0].Text, text.left(MaxTextLength));
        // A long start or rule line: the item can't be read, or only without its repetition.
        const ical::TImportedCalendar long2 = ical::ReadCalendar(
            wrap("BEGIN:VEVENT\r\nDTSTART:20240115T120000" + QByteArray(1 << 20, ' ') +
                 "\r\nSUMMARY:a\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\nDTSTART:20240115T120000\r\n"
                 "SUMMARY:b\r\nRRULE:FREQ=DAILY;BYHOUR=" +
                 QByteArray("1,").repeated(1 << 18) +
                 "1\r\nEXDATE:" + QByteArray("20240116T120000,").repeated(1 << 16) +
                 "20240117T120000\r\n"
                 "END:VEVENT\r\n"));
        QVERIFY2(long2.Ok, qPrintable(long2.Error));
        QCOMPARE(long2.Unreadable, 1);
        QCOMPARE(int(long2.Items.size()), 1);
        QVERIFY(long2.Items[0].RepeatDropped);
        // Nesting right up to the limit inside components we don't read is fine.
        QByteArray nested = "BEGIN:VCALENDAR\r\n";
        // Starts at 1 because the calendar is a level too: MaxNesting - 1 components inside it
        // make exactly MaxNesting, the deepest nesting accepted. refused_data has the case one
        // level deeper.
        for (int i = 1; i < ical::MaxNesting; ++i)
            nested += "BEGIN:X-A\r\n";
        for (int i = 1; i < ical::MaxNesting; ++i)
            nested += "END:X-A\r\n";
        QVERIFY(ical::ReadCalendar(nested + "END:VCALENDAR\r\n").Ok);
        // 400,000 levels are refused before any of it is parsed.
        QByteArray deep = "BEGIN:VCALENDAR\r\n" + QByteArray("BEGIN:X\r\n").repeated(400000);
        QVERIFY(!ical::ReadCalendar(deep + "END:VCALENDAR\r\n").Ok);
    }

    // libical expands a zone's observances into every clock change up to the year read: a rule
    // finer than a year's is refused before that, with the event that names it, and the rest
    // of the file is read. Real zones' rules are read as before.
    void zoneRules_data() {
        QTest::addColumn<QByteArray>("tzid");
        QTest::addColumn<QByteArray>("observance"); // after TZOFFSETFROM:-0300, TZOFFSETTO:-0200
        QTest::addColumn<QString>("refused");       // a word of the sentence; empty: read
        const QByteArray odd = "Hora/Maluca";
        // Start shared by most of the rows. The events are in 2030, so an unchecked rule by the
        // second would have 60 years of changes to expand.
        const QByteArray from1970 = "DTSTART:19700101T000000\r\n";
        const QString unreal = QStringLiteral("que nenhum fuso horário real usa");
        QTest::newRow("secondly") << odd << from1970 + "RRULE:FREQ=SECONDLY\r\n"
                                  << QStringLiteral("a cada segundo (FREQ=SECONDLY)");
        QTest::newRow("minutely") << odd << from1970 + "RRULE:FREQ=MINUTELY\r\n"
                                  << QStringLiteral("a cada minuto (FREQ=MINUTELY)");
        // The interval doesn't help: what counts is the unit of FREQ, and any hourly rule is
        // refused. The same goes for the daily rule below, although its COUNT would end it after
        // three days.
        QTest::newRow("hourly") << odd << from1970 + "RRULE:FREQ=HOURLY;INTERVAL=5\r\n"
                                << QStringLiteral("a cada hora");
        QTest::newRow("daily") << odd << from1970 + "RRULE:FREQ=DAILY;COUNT=3\r\n"
                               << QStringLiteral("todo dia");
        QTest::newRow("weekly") << odd << from1970 + "RRULE:FREQ=WEEKLY\r\n"
                                << QStringLiteral("toda semana");
        // A monthly rule is judged by whether it ends. This one has no end and is refused, while
        // the one further down with COUNT=24 is read.
        QTest::newRow("monthly, no end") << odd << from1970 + "RRULE:FREQ=MONTHLY;BYDAY=-1SU\r\n"
                                         << QStringLiteral("todo mês, sem fim");
        // A name that the zone database knows doesn't exempt the definition in the file from the
        // check.
        QTest::newRow("secondly under a known name")
            << QByteArray("America/Sao_Paulo") << from1970 + "RRULE:FREQ=SECONDLY\r\n"
            << QStringLiteral("a cada segundo");
        QTest::newRow("yearly, every second of a day")
            << odd << from1970 + "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=1SU;BYMINUTE=0,1,2,3\r\n"
            << unreal;
        // A first Sunday falls between the 1st and the 7th, so the two conditions can't both hold
        // and the rule would never give a change.
        QTest::newRow("yearly, a first Sunday on the 20th")
            << odd << from1970 + "RRULE:FREQ=YEARLY;BYMONTH=3;BYMONTHDAY=20;BYDAY=1SU\r\n"
            << unreal;
        QTest::newRow("yearly, 30 February")
            << odd << from1970 + "RRULE:FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=30\r\n"
            << unreal;
        // A yearly rule, so its frequency is acceptable, but it gives some 52 changes a year and
        // passes 5000 in less than a century. The limit is on the number of changes as well as on
        // the kind of rule.
        QTest::newRow("every Sunday since the year 1")
            << odd << QByteArray("DTSTART:00010101T000000\r\nRRULE:FREQ=YEARLY;BYDAY=SU\r\n")
            << QStringLiteral("mais de 5000 mudanças");
        QTest::newRow("read: last Sunday of October")
            << odd << from1970 + "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\n"
            << QString();
        // The start in 1601 is usual in calendars written by Windows programs. One change a year
        // stays far below the limit, so an early start alone is no reason to refuse.
        QTest::newRow("read: Windows', since 1601")
            << QByteArray("E. South America Standard Time")
            << QByteArray("DTSTART:16010101T020000\r\nRRULE:FREQ=YEARLY;BYDAY=2SU;BYMONTH=3\r\n")
            << QString();
        // The first Sunday of April written another way: a Sunday among the days 1 to 7. Unlike
        // the refused row with the 20th, these conditions can be met together.
        QTest::newRow("read: days of a week, until 2006")
            << odd
            << from1970 + "RRULE:FREQ=YEARLY;BYMONTH=4;BYMONTHDAY=1,2,3,4,5,6,7;BYDAY=SU;"
                          "UNTIL=20060402T070000Z\r\n"
            << QString();
        QTest::newRow("read: monthly, with a count")
            << odd << from1970 + "RRULE:FREQ=MONTHLY;COUNT=24;BYDAY=1SU\r\n"
            << QString();
        QTest::newRow("read: no rule") << odd << from1970 << QString();
    }
    void zoneRules() {
        QFETCH(QByteArray, tzid);
        QFETCH(QByteArray, observance);
        QFETCH(QString, refused);
        // The zone goes to -02:00, an hour ahead of São Paulo, so its 10:00 is expected as 09:00.
        // That also proves the file's own offset is used. The second event has no zone and must be
        // read whatever happens to the first.
        const QByteArray bytes =
            wrap("BEGIN:VTIMEZONE\r\nTZID:" + tzid +
                 "\r\nBEGIN:STANDARD\r\nTZOFFSETFROM:-0300\r\nTZOFFSETTO:-0200\r\n" + observance +
                 "END:STANDARD\r\nEND:VTIMEZONE\r\n"
                 "BEGIN:VEVENT\r\nUID:1\r\nDTSTART;TZID=" +
                 tzid +
                 ":20300101T100000\r\nSUMMARY:Relógio\r\nEND:VEVENT\r\n"
                 "BEGIN:VEVENT\r\nUID:2\r\nDTSTART:20300102T100000\r\nSUMMARY:Consulta\r\n"
                 "END:VEVENT\r\n");
        // Leaving past items out looks for occurrences from Now on and could reach the zone by
        // another path, so the refusal is checked both ways. Both events are in 2030, after Now,
        // so neither is dropped as past.
        for (bool skipPast : {false, true}) {
            ical::TReadOptions options;
            options.SkipPast = skipPast;
            options.Now = at(2027, 1, 4, 5, 0);
            QElapsedTimer clock;
            clock.start();
            const ical::TImportedCalendar got = ical::ReadCalendar(bytes, options);
            // (Without the check: hours, and megabytes more every second.)
            QVERIFY2(clock.elapsed() < 20000, qPrintable(QString::number(clock.elapsed())));
            if (refused.isEmpty()) {
                compareItems(got, {{at(2030, 1, 1, 9, 0), RepeatNone, "Relógio", false},
                                   {at(2030, 1, 2, 10, 0), RepeatNone, "Consulta", false}});
                QVERIFY(got.RefusedZones.isEmpty());
                continue;
            }
            // Only the event that names the refused zone is lost. It is counted once as
            // unreadable, and one sentence tells the user which event it was and why.
            compareItems(got, {{at(2030, 1, 2, 10, 0), RepeatNone, "Consulta", false}});
            QCOMPARE(got.Unreadable, 1);
            QCOMPARE(got.RefusedZones.size(), 1);
            const QString& sentence = got.RefusedZones[0];
            QVERIFY2(sentence.startsWith(QStringLiteral("O evento \"Relógio\" foi ignorado: o fuso "
                                                        "horário \"%1\"")
                                             .arg(QString::fromUtf8(tzid))) &&
                         sentence.contains(refused) && sentence.endsWith(QLatin1Char('.')),
                     qPrintable(sentence));
        }
    }

    // libical expands a zone again at every reading of a time after 2582 and at every later
    // year read: such times are not read, each zone is expanded once, and a file's zones
    // together are held to a budget of changes; past it, the events of the other zones are
    // refused by name.
    void zoneExpansionsBounded() {
        const QByteArray windows = "BEGIN:VTIMEZONE\r\nTZID:Hora de Windows\r\nBEGIN:STANDARD\r\n"
                                   "DTSTART:16010101T020000\r\nTZOFFSETFROM:-0200\r\n"
                                   "TZOFFSETTO:-0300\r\nRRULE:FREQ=YEARLY;BYDAY=2SU;BYMONTH=3\r\n"
                                   "END:STANDARD\r\nEND:VTIMEZONE\r\n";
        QByteArray late, ascending;
        // The late years run from 2583 to 4582, all past the last one read, and the ascending ones
        // from 2030 to 2579, all before it. The second series makes each reading ask for a later
        // year than the one before, the order in which a zone would be expanded again and again.
        for (int i = 0; i < 2000; ++i) {
            late += "BEGIN:VEVENT\r\nDTSTART;TZID=Hora de Windows:" +
                    QByteArray::number(2583 + i % 7000) + "0601T100000\r\nSUMMARY:tarde\r\n" +
                    "END:VEVENT\r\n";
            // One later year after another, each past the changes expanded before.
            ascending += "BEGIN:VEVENT\r\nDTSTART;TZID=Hora de Windows:" +
                         QByteArray::number(2030 + i % 550) + "0601T100000\r\nSUMMARY:cedo\r\n" +
                         "END:VEVENT\r\n";
        }
        QElapsedTimer clock;
        clock.start();
        const ical::TImportedCalendar gotLate = ical::ReadCalendar(wrap(windows + late));
        QCOMPARE(gotLate.Ignored, 2000); // a date we can't store, as one its zone moves past 9999
        const ical::TImportedCalendar gotAscending = ical::ReadCalendar(wrap(windows + ascending));
        QCOMPARE(int(gotAscending.Items.size()), 2000);
        // The second item is from 2031. The zone is at -03:00 and so is the computer, so 10:00
        // stays 10:00.
        QCOMPARE(minutes(gotAscending.Items[1].DateTime), minutes(at(2031, 6, 1, 10, 0)));
        // (Without the bounds: about 14 ms a reading, half a minute.)
        QVERIFY2(clock.elapsed() < 15000, qPrintable(QString::number(clock.elapsed())));

        // 25 zones of 4,598 changes each up to 2582: 8 fit the file's budget (those libical
        // lists first: the last ones of the file).
        QByteArray many;
        // Twelve changes a year, the last Sunday of each month, from 2200 on. Eight zones give 8 x
        // 4,598 = 36,784 changes, within the budget of 40,000; a ninth would bring it to 41,382.
        // Each zone has one event, so the number of events read equals the number of zones
        // accepted.
        for (int z = 0; z < 25; ++z) {
            const QByteArray id = "Zona " + QByteArray::number(z);
            many += "BEGIN:VTIMEZONE\r\nTZID:" + id +
                    "\r\nBEGIN:DAYLIGHT\r\nDTSTART:22000101T000000\r\nTZOFFSETFROM:-0300\r\n"
                    "TZOFFSETTO:-0200\r\nRRULE:FREQ=YEARLY;BYMONTH=1,2,3,4,5,6,7,8,9,10,11,12;"
                    "BYDAY=-1SU\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n"
                    "BEGIN:VEVENT\r\nDTSTART;TZID=" +
                    id + ":20300601T100000\r\nSUMMARY:Evento " + QByteArray::number(z) +
                    "\r\nEND:VEVENT\r\n";
        }
        clock.restart();
        const ical::TImportedCalendar gotMany = ical::ReadCalendar(wrap(many));
        QVERIFY2(clock.elapsed() < 15000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(int(gotMany.Items.size()), 8);
        QCOMPARE(gotMany.Unreadable, 17);
        QCOMPARE(gotMany.RefusedZones.size(), 17);
        // Zones 17 to 24 took up the budget, so the refused ones are 0 to 16, and their sentences
        // come in the order of the file. Both places marked %1 receive the same number.
        for (int z = 0; z < 17; ++z)
            QVERIFY2(
                gotMany.RefusedZones[z] ==
                    QStringLiteral("O evento \"Evento %1\" foi ignorado: o fuso horário \"Zona "
                                   "%1\" não foi lido: os fusos horários do calendário dão "
                                   "mais de 40000 mudanças de horário ao todo.")
                        .arg(z),
                qPrintable(gotMany.RefusedZones[z]));
    }

    // Control characters never reach an export; TAB and line breaks stay.
    void exportLeavesControlsOut() {
        // The text holds terminal sequences, which could act on a terminal that prints the file.
        // Only the control bytes go: without its ESC the rest of a sequence, such as ]0; or [2J,
        // is ordinary text and stays.
        const QByteArray out = ical::ExportCalendar(
            {lembrete(at(2024, 1, 15, 9, 30), RepeatNone,
                      QStringLiteral("Alerta\x1B]0;título\x07\x1B[2J\tfim\r\nlinha 2\x7F"))},
            Stamp);
        // Goes through all codes below 0x20, NUL included, except the three that the file may
        // hold. DEL, 0x7F, lies outside that range and has its own check.
        for (char c = 0; c < 0x20; ++c)
            if (c != '\r' && c != '\n' && c != '\t')
                QVERIFY2(!out.contains(c), qPrintable(QString::number(int(c))));
        QVERIFY(!out.contains('\x7F'));
        const ical::TImportedCalendar back = ical::ReadCalendar(out);
        QCOMPARE(int(back.Items.size()), 1);
        QCOMPARE(platform::FromAnsi(back.Items[0].Text),
                 QStringLiteral("Alerta]0;título[2J\tfim\r\nlinha 2"));
    }
};

// Gives a main() with a QCoreApplication and no windows, so the tests run without a display. The
// moc include after it is needed because the Q_OBJECT class is defined in this source file and not
// in a header.
QTEST_GUILESS_MAIN(TestIcal)
#include "tst_ical.moc"
