/*
 * Checks the conversions between day numbers and the ten-character date and four-character time
 * texts, the binary search in the date index, and the stepping of repeating reminders. QtTest
 * calls a slot once per row that its `_data` partner adds, so most cases are rows of input and
 * expected result. Two things outside the arguments steer the conversions: the fake clock, which
 * supplies fields a text leaves unreadable, and the date pattern, which a local `DatePattern` sets
 * and which picks the order of day, month and year. The stepping functions are checked against
 * fixed dates first, then against a slow loop that takes one period at a time.
 */
#include "store/tq30_data.h"
#include "tests/support/testsupport.h"

#include <QtTest>

#include <cmath>
#include <optional>

using namespace testsupport;

// The clock is a member, so it is in place before QtTest calls the first slot and stays the same
// for the whole run. Rows that expect day 20, year 2024 or the time 14:45 from unreadable input
// depend on it; changing the clock means changing those rows.
class TestRecord : public QObject {
    Q_OBJECT
    // 2024-03-20 14:45, a Wednesday: "today" of every test here.
    FakeClock clock{QDateTime(QDate(2024, 3, 20), QTime(14, 45, 10))};

private slots:
    // The pattern decides only the order of the fields. Separators stay slashes and widths stay 2,
    // 2 and 4, so "M/d/yy" still gives 03/05/2024. The first letter that is recognised counts, in
    // either case: "e yyyy" puts the year first, and "--", which has no letter, falls back to day
    // first.
    void dateToText_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("expected");
        QTest::newRow("day first") << "dd/MM/yyyy"
                                   << "05/03/2024";
        QTest::newRow("month first") << "M/d/yy"
                                     << "03/05/2024";
        QTest::newRow("year first") << "yyyy-MM-dd"
                                    << "2024/03/05";
        QTest::newRow("era letter") << "e yyyy"
                                    << "2024/03/05";
        QTest::newRow("no letter") << "--"
                                   << "05/03/2024";
        QTest::newRow("upper case") << "MM/DD"
                                    << "03/05/2024";
    }
    void dateToText() {
        QFETCH(QString, pattern);
        QFETCH(QString, expected);
        // Nothing reads `p` by name. It has to live until the comparison because `DateToText`
        // takes no pattern argument and works with the one in force.
        DatePattern p(pattern);
        QCOMPARE(DateToText(EncodeDate(2024, 3, 5) + EncodeTime(9, 5)), expected);
    }

    // Seconds are cut, not rounded: 09:05:59 still gives 0905. The time of day depends on the
    // fraction alone, so the values past the year 9999 keep theirs.
    void timeToText_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("9:05") << EncodeDate(2024, 3, 5) + EncodeTime(9, 5) << "0905";
        QTest::newRow("noon") << 0.5 << "1200";
        QTest::newRow("seconds dropped") << (9 * 3600 + 5 * 60 + 59) / 86400.0 << "0905";
        QTest::newRow("last minute") << EncodeTime(23, 59) << "2359";
        // The first and the last day of the range keep their time of day.
        QTest::newRow("31/12/9999 23:59")
            << EncodeDate(9999, 12, 31) + EncodeTime(23, 59) << "2359";
        // Days before day 0 are negative, and the time is read from the size of the fraction. That
        // is why 12:30 is subtracted here: adding it would move the value towards zero and give
        // another day and time.
        QTest::newRow("01/01/0001 12:30") << EncodeDate(1, 1, 1) - EncodeTime(12, 30) << "1230";
        QTest::newRow("past 9999 keeps the time")
            << EncodeDate(9999, 12, 31) + 3 + EncodeTime(7, 15) << "0715";
        // 0.999999996 of a day is 86,399,999.65 milliseconds, which rounds to 86,400,000, a full
        // day. The text must stay at 2359 and not turn into 2400 or 0000.
        QTest::newRow("rounds up to the last millisecond")
            << EncodeDate(9999, 12, 31) + 0.999999996 << "2359";
    }
    void timeToText() {
        QFETCH(double, value);
        QFETCH(QString, expected);
        QCOMPARE(TimeToText(value), expected);
    }

    // Fields are repaired one by one, not rejected. A number out of range goes to the nearest
    // valid one, with the day limited by its month: 31/04 gives 30/04, and month 13 gives 12. A
    // blank or unreadable field takes today's value, so "ab/03/2024" gives the 20th. The texts are
    // padded with blanks to ten characters, because other lengths are refused.
    void textToDate_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDate>("expected");
        QTest::newRow("april 31") << "31/04/2024" << QDate(2024, 4, 30);
        QTest::newRow("january 35") << "35/01/2024" << QDate(2024, 1, 31);
        QTest::newRow("feb 30 leap") << "30/02/2024" << QDate(2024, 2, 29);
        QTest::newRow("feb 29 common") << "29/02/2023" << QDate(2023, 2, 28);
        QTest::newRow("feb 29 1900") << "29/02/1900" << QDate(1900, 2, 28);
        QTest::newRow("month 13") << "15/13/2024" << QDate(2024, 12, 15);
        // Zero is a number, so it does not fall back to today: day and month rise to 1, and year 0
        // is completed to 2000 just as 99 becomes 2099.
        QTest::newRow("zeros") << "00/00/0000" << QDate(2000, 1, 1);
        QTest::newRow("two-digit year") << "01/01/99  " << QDate(2099, 1, 1);
        QTest::newRow("three-digit year") << "01/01/950 " << QDate(1950, 1, 1);
        // Year 1850 is replaced by the clock's year instead of being raised to a lower limit,
        // while the row above shows that 1900 is accepted.
        QTest::newRow("year 1850") << "01/01/1850" << QDate(2024, 1, 1);
        QTest::newRow("year 24") << "05/03/24  " << QDate(2024, 3, 5);
        QTest::newRow("all blank") << "  /  /    " << QDate(2024, 3, 20);
        QTest::newRow("letters for day") << "ab/03/2024" << QDate(2024, 3, 20);
        QTest::newRow("letters for day, short month") << "ab/02/2023" << QDate(2023, 2, 20);
        // A minus sign does not make the field unreadable. The negative number counts as a very
        // large one and is then limited from above, so day -1 becomes 31 and year -001 becomes
        // 9999, not 1.
        QTest::newRow("negative wraps large") << "-1/01/2024" << QDate(2024, 1, 31);
        QTest::newRow("negative year wraps above 9999") << "01/01/-001" << QDate(9999, 1, 1);
        // DEL is a control character; a NUL inside a field makes it no number.
        QTest::newRow("DEL around fields") << "\x7f"
                                              "5/03/2024"
                                           << QDate(2024, 3, 5);
        // The length 10 is passed explicitly because the text would otherwise end at the NUL. The
        // literal is split so that the 4 is not read as part of the octal escape. The year field
        // is unreadable and takes 2024 from the clock.
        QTest::newRow("NUL inside the year") << QString::fromLatin1("05/03/20\0"
                                                                    "4",
                                                                    10)
                                             << QDate(2024, 3, 5);
    }
    void textToDate() {
        QFETCH(QString, text);
        QFETCH(QDate, expected);
        DatePattern p(QStringLiteral("dd/MM/yyyy"));
        // The pattern is fixed to day first here, so the rows test only the repair of fields; the
        // other orders have their own test below.
        const TDateTime v = TextToDate(text);
        QCOMPARE(v, EncodeDate(expected.year(), expected.month(), expected.day()));
    }

    void textToDateOrders_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("text");
        QTest::newRow("month first") << "M/d/yy"
                                     << "03/05/2024";
        QTest::newRow("year first") << "yyyy-MM-dd"
                                    << "2024/03/05";
    }
    // Goes both ways under one pattern: the text must give 5 March 2024, and that date must give
    // the same text back. 03/05/2024 read day first would be 3 May, so an ignored pattern shows up
    // at once.
    void textToDateOrders() {
        QFETCH(QString, pattern);
        QFETCH(QString, text);
        DatePattern p(pattern);
        QCOMPARE(TextToDate(text), EncodeDate(2024, 3, 5));
        QCOMPARE(DateToText(TextToDate(text)), text);
    }

    // Length is checked before any field is read. A date needs exactly 10 characters and a time
    // exactly 4; one more or one fewer gives 0.0 rather than a repaired value.
    void wrongLengths() {
        QCOMPARE(TextToDate(QStringLiteral("01/01/202")), 0.0);
        QCOMPARE(TextToDate(QStringLiteral("01/01/20245")), 0.0);
        QCOMPARE(TextToTime(QStringLiteral("093")), 0.0);
        QCOMPARE(TextToTime(QStringLiteral("09300")), 0.0);
    }

    // The same repair as for dates, with one difference: an entirely blank time means 00:00, not
    // the clock's time. Only unreadable letters take the clock's hour or minute, so "ab30" gives
    // 14:30 and "09xy" gives 09:45. A blank or DEL beside a digit is ignored, which makes "093"
    // plus DEL 09:03.
    void textToTime_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("hour");
        QTest::addColumn<int>("minute");
        QTest::newRow("clamped") << "2575" << 23 << 59;
        QTest::newRow("blank") << "    " << 0 << 0;
        QTest::newRow("letters for hour") << "ab30" << 14 << 30;
        QTest::newRow("letters for minute") << "09xy" << 9 << 45;
        QTest::newRow("blank after hour digit") << "9 30" << 9 << 30;
        QTest::newRow("DEL after minute digit") << "093\x7f" << 9 << 3;
    }
    void textToTime() {
        QFETCH(QString, text);
        QFETCH(int, hour);
        QFETCH(int, minute);
        QCOMPARE(TextToTime(text), EncodeTime(hour, minute));
    }

    // The expected value is worked out from milliseconds instead of coming from `EncodeTime`, so a
    // mistake shared by both functions would still show: 34,200,000 / 86,400,000 is about 0.39583.
    void textToTimeIsExact() {
        QCOMPARE(TextToTime(QStringLiteral("0930")), (9 * 3600000.0 + 30 * 60000.0) / 86400000.0);
    }

    void decodeExtremes() {
        // Values no date can hold must still give a text, never a crash.
        for (double v : {-1e300, 1e300, std::nan(""), 1.0 / 0.0, -693594.0, 2958465.9}) {
            // Only the lengths are checked, since there is no right date for a NaN or an infinity.
            // Fixed lengths matter because the reading functions refuse texts of another size.
            QCOMPARE(DateToText(v).size(), 10);
            QCOMPARE(TimeToText(v).size(), 4);
        }
    }

    // The result is the position of the first entry whose date is not below the key, or the count
    // if there is none. In {1, 5, 5, 9} key 5 gives 1, key 6 gives 3 and key 10 gives 4. The five
    // equal sevens must give 0, which a search that stops at the first match it meets would miss.
    void searchIndex_data() {
        QTest::addColumn<QList<double>>("dates");
        QTest::addColumn<double>("key");
        QTest::addColumn<int>("expected");
        const QList<double> d{1, 5, 5, 9};
        QTest::newRow("empty") << QList<double>{} << 5.0 << 0;
        QTest::newRow("first of equal") << d << 5.0 << 1;
        QTest::newRow("before all") << d << 0.0 << 0;
        QTest::newRow("between") << d << 6.0 << 3;
        QTest::newRow("after all") << d << 10.0 << 4;
        QTest::newRow("equal first") << d << 1.0 << 0;
        QTest::newRow("equal last") << d << 9.0 << 3;
        QTest::newRow("all equal") << QList<double>{7, 7, 7, 7, 7} << 7.0 << 0;
        QTest::newRow("one, after") << QList<double>{3} << 4.0 << 1;
    }
    void searchIndex() {
        QFETCH(QList<double>, dates);
        QFETCH(double, key);
        QFETCH(int, expected);
        TIndexArray a;
        for (double v : dates)
            a.Items.push_back(TIndexEntry{v, 0, 0, 0, 0, 0});
        // The entries must be in ascending order of date, as in the rows, for a binary search to
        // work. Only the date of an entry matters here; the other fields are zero.
        QCOMPARE(SearchIndexIn(a, key), expected);
        // It agrees with the lower bound on every key around every date.
        for (double v : dates)
            for (double k : {v - 0.5, v, v + 0.5}) {
                const auto lb =
                    std::lower_bound(a.Items.begin(), a.Items.end(), k,
                                     [](const TIndexEntry& e, double x) { return e.DateTime < x; });
                QCOMPARE(SearchIndexIn(a, k), int(lb - a.Items.begin()));
            }
    }

    // ---- Stepping a repeating reminder past now ---------------------------------------------

    static TDateTime at(int y, int mo, int d, int h = 0, int mi = 0) {
        // Adds the time also for dates before day 0, unlike the time rows above. The stepping
        // functions take the day as the floor of the value, and `show` splits it the same way, so
        // 9:00 in the year 1 comes out as 0900.
        return EncodeDate(y, mo, d) + EncodeTime(h, mi);
    }
    static QString show(const std::optional<TDateTime>& v) {
        if (!v) return QStringLiteral("none");
        return DateToText(std::floor(*v)) + QLatin1Char(' ') + TimeToText(*v - std::floor(*v));
    }
    // A reminder stepped one period at a time until it is not due: what the single steps give.
    static std::optional<TDateTime> oneByOne(TDateTime when, uint8_t repeat, TDateTime minute) {
        // Every step starts from the result of the last, so a shortened day stays short: 31
        // January goes to 29 February and then to 29 March.
        while (IsDue(when, minute)) {
            const TDateTime next = NextOccurrence(when, repeat);
            // `NextOccurrence` returns its argument when there is no further date or no repeat.
            // Without this test the loop would never end for a due reminder.
            if (next == when) return std::nullopt;
            when = next;
        }
        return when;
    }

    // The two result columns differ only where a month is too short for the day.
    // `FirstOccurrenceAfter` keeps the shortened day, while `SeriesOccurrenceAfter` counts from
    // the original one: from 31 January they give 29 March and 31 March. A reminder that is not
    // due comes back unchanged, and one whose minute is the check's own minute counts as due.
    void occurrenceAfter_data() {
        QTest::addColumn<double>("when");
        QTest::addColumn<int>("repeat");
        QTest::addColumn<double>("minute");   // the check's minute
        QTest::addColumn<QString>("stepped"); // FirstOccurrenceAfter
        QTest::addColumn<QString>("series");  // SeriesOccurrenceAfter
        const TDateTime now = at(2024, 3, 20, 14, 45);
        QTest::newRow("not due: itself") << at(2024, 3, 20, 14, 46) << 1 << now << "20/03/2024 1446"
                                         << "20/03/2024 1446";
        QTest::newRow("daily, this minute")
            << at(2024, 3, 20, 14, 45) << 1 << now << "21/03/2024 1445"
            << "21/03/2024 1445";
        QTest::newRow("daily, a minute on today")
            << at(2024, 3, 17, 14, 46) << 1 << now << "20/03/2024 1446"
            << "20/03/2024 1446";
        QTest::newRow("daily, from year 1") << at(1, 1, 1, 9) << 1 << now << "21/03/2024 0900"
                                            << "21/03/2024 0900";
        // 20 July 2016 plus 400 weeks, or 2800 days, is exactly the check's minute. That
        // occurrence is still due, so the answer is the 401st. The monthly and yearly rows with
        // 400 missed are built the same way.
        QTest::newRow("weekly, 400 missed")
            << at(2016, 7, 20, 14, 45) << 2 << now << "27/03/2024 1445"
            << "27/03/2024 1445";
        QTest::newRow("monthly from the 31st")
            << at(2024, 1, 31, 8) << 3 << now << "29/03/2024 0800"
            << "31/03/2024 0800";
        QTest::newRow("monthly from the 31st, this month's still to come")
            << at(2023, 10, 31, 20) << 3 << now << "29/03/2024 2000"
            << "31/03/2024 2000";
        QTest::newRow("monthly from the 30th, a common February")
            << at(2022, 12, 30, 8) << 3 << now << "28/03/2024 0800"
            << "30/03/2024 0800";
        QTest::newRow("monthly, 400 missed")
            << at(1990, 11, 20, 14, 45) << 3 << now << "20/04/2024 1445"
            << "20/04/2024 1445";
        QTest::newRow("monthly, December to January")
            << at(2023, 12, 15, 10) << 3 << at(2024, 1, 3) << "15/01/2024 1000"
            << "15/01/2024 1000";
        QTest::newRow("yearly from 29 February")
            << at(2020, 2, 29, 7) << 4 << now << "28/02/2025 0700"
            << "28/02/2025 0700";
        QTest::newRow("yearly from 29 February, before a leap one")
            << at(2020, 2, 29, 7) << 4 << at(2027, 3, 1) << "28/02/2028 0700"
            << "29/02/2028 0700";
        QTest::newRow("yearly, 400 missed")
            << at(1624, 3, 20, 14, 45) << 4 << now << "20/03/2025 1445"
            << "20/03/2025 1445";
        QTest::newRow("yearly, none before 10000")
            << at(2020, 1, 1) << 4 << at(9999, 6, 1) << "none"
            << "none";
        // 31 December 9999 at 23:59 is the check's own minute and therefore due, and the step
        // after it would leave the range of dates, so there is no result.
        QTest::newRow("daily, none before 10000")
            << at(9999, 12, 30, 23, 59) << 1 << at(9999, 12, 31, 23, 59) << "none"
            << "none";
        QTest::newRow("not repeating, due") << at(2024, 3, 1) << 0 << now << "none"
                                            << "none";
        QTest::newRow("unknown code, due") << at(2024, 3, 1) << 9 << now << "none"
                                           << "none";
        QTest::newRow("no number") << std::nan("") << 1 << now << "none"
                                   << "none";
        QTest::newRow("infinite") << 1.0 / 0.0 << 1 << now << "none"
                                  << "none";
        // The loop relies on the repeat codes being consecutive from daily to yearly. The clock
        // values lie far outside the range of dates, so the functions must not count periods up to
        // them.
        for (int repeat = RepeatDaily; repeat <= RepeatYearly; ++repeat) {
            QTest::addRow("kind %d, a clock past every date", repeat)
                << at(2024, 3, 1) << repeat << 1e300 << "none"
                << "none";
            QTest::addRow("kind %d, a clock before every date", repeat)
                << at(2024, 3, 1) << repeat << -1e300 << "01/03/2024 0000"
                << "01/03/2024 0000";
        }
    }
    void occurrenceAfter() {
        QFETCH(double, when);
        QFETCH(int, repeat);
        QFETCH(double, minute);
        QFETCH(QString, stepped);
        QFETCH(QString, series);
        // The expected strings are day first, and `show` formats with the pattern in force, so
        // this must stand before both comparisons.
        DatePattern pattern(QStringLiteral("dd/MM/yyyy"));
        QCOMPARE(show(FirstOccurrenceAfter(when, uint8_t(repeat), minute)), stepped);
        QCOMPARE(show(SeriesOccurrenceAfter(when, uint8_t(repeat), minute)), series);
    }

    // `later` counts as a step only if single steps from `earlier` would land on it, time of day
    // included. 31 December reaches 29 March through 29 February, so 31 March is not a step even
    // though the day number fits. Equal or earlier dates are never steps.
    void laterStep_data() {
        QTest::addColumn<double>("earlier");
        QTest::addColumn<double>("later");
        QTest::addColumn<int>("repeat");
        QTest::addColumn<bool>("step");
        QTest::newRow("daily, 400 days")
            << at(2023, 2, 8, 7, 30) << at(2024, 3, 14, 7, 30) << 1 << true;
        QTest::newRow("daily, another time")
            << at(2023, 2, 8, 7, 30) << at(2024, 3, 14, 7, 31) << 1 << false;
        QTest::newRow("weekly, 3 weeks") << at(2024, 2, 22, 9) << at(2024, 3, 14, 9) << 2 << true;
        QTest::newRow("weekly, 20 days") << at(2024, 2, 22, 9) << at(2024, 3, 13, 9) << 2 << false;
        QTest::newRow("monthly, the 31st shortened in February")
            << at(2023, 12, 31, 9) << at(2024, 3, 29, 9) << 3 << true;
        QTest::newRow("monthly, the 31st kept is no step")
            << at(2023, 12, 31, 9) << at(2024, 3, 31, 9) << 3 << false;
        QTest::newRow("monthly, one month")
            << at(2024, 1, 31, 9) << at(2024, 2, 29, 9) << 3 << true;
        QTest::newRow("yearly, 29 February to the 28th")
            << at(2020, 2, 29, 7) << at(2028, 2, 28, 7) << 4 << true;
        QTest::newRow("yearly, 29 February to the 29th is no step")
            << at(2020, 2, 29, 7) << at(2028, 2, 29, 7) << 4 << false;
        QTest::newRow("not later") << at(2024, 3, 14, 9) << at(2024, 3, 14, 9) << 1 << false;
        QTest::newRow("earlier") << at(2024, 3, 14, 9) << at(2024, 3, 13, 9) << 1 << false;
        QTest::newRow("not repeating") << at(2024, 3, 13, 9) << at(2024, 3, 14, 9) << 0 << false;
    }
    void laterStep() {
        QFETCH(double, earlier);
        QFETCH(double, later);
        QFETCH(int, repeat);
        QFETCH(bool, step);
        QCOMPARE(IsLaterStep(earlier, later, uint8_t(repeat)), step);
    }

    // At once where the single steps would take it, for every kind, day and distance: days at
    // the ends of months around leap and common years, times with seconds, checks up to 420
    // periods away, and the check's minute on either side of an occurrence.
    void occurrenceAfterAgreesWithSingleSteps() {
        const QList<QDate> days{{2023, 1, 31}, {2023, 12, 31}, {2024, 1, 29},
                                {2024, 1, 30}, {2024, 2, 29},  {2024, 3, 15},
                                {2099, 8, 31}, {1899, 12, 30}, {1600, 2, 29}};
        const QList<TDateTime> times{0, EncodeTime(7, 30), EncodeTime(23, 59) + 20.0 / 86400};
        for (int repeat = RepeatDaily; repeat <= RepeatYearly; ++repeat)
            for (const QDate& d : days)
                for (TDateTime time : times) {
                    const TDateTime when = EncodeDate(d.year(), d.month(), d.day()) + time;
                    for (int away : {0, 1, 2, 3, 11, 12, 13, 47, 48, 400, 420})
                        for (TDateTime shift : {-EncodeTime(0, 1), 0.0, EncodeTime(0, 1)}) {
                            // Monthly and yearly lengths are averages, which is enough to bring
                            // the check near the wanted occurrence; the slow loop decides the
                            // right answer. For a weekly reminder of 15/03/2024 07:30, two periods
                            // away gives checks at 07:29, 07:30 and 07:31 on 29/03. The first must
                            // give 29/03, the others 05/04.
                            const double period = repeat == RepeatDaily     ? 1
                                                  : repeat == RepeatWeekly  ? 7
                                                  : repeat == RepeatMonthly ? 30.44
                                                                            : 365.25;
                            const TDateTime minute =
                                std::floor(when + away * period) + EncodeTime(7, 30) + shift;
                            const auto fast = FirstOccurrenceAfter(when, uint8_t(repeat), minute);
                            const auto slow = oneByOne(when, uint8_t(repeat), minute);
                            // The slow loop adds up many small steps and may differ in the last
                            // bits, so the comparison allows 1e-9 of a day, less than a tenth of a
                            // millisecond.
                            QVERIFY2(fast.has_value() == slow.has_value() &&
                                         (!fast || qAbs(*fast - *slow) < 1e-9),
                                     qPrintable(QStringLiteral("%1 %2 from %3 at %4: %5, not %6")
                                                    .arg(repeat)
                                                    .arg(away)
                                                    .arg(show(when), show(minute), show(fast),
                                                         show(slow))));
                            // These two checks don't need the slow loop: a result must not be due,
                            // and it must be the reminder itself or something `IsLaterStep`
                            // accepts. They keep the three functions in agreement.
                            QVERIFY(!fast || !IsDue(*fast, minute));
                            QVERIFY(!fast || *fast == when ||
                                    IsLaterStep(when, *fast, uint8_t(repeat)));
                        }
                }
    }
};

// The macro runs the slots without a window system. The .moc file has to be included after the
// class because the class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestRecord)
#include "test_record.moc"
