// The calendar text: week day, moon phase, season and holiday.
#include "calendar/feriados.h"
#include "calendar/feriados_internal.h"

#include <QTest>

#include <cmath>

using namespace feriados;

namespace {

// Windows-1252 bytes from a source literal in UTF-8.
QByteArray Ansi(const char* utf8) {
    // The names used here hold no character beyond U+00FF, and from U+00A0 to U+00FF Latin-1 and
    // Windows-1252 have the same bytes ("ã" is E3 in both), so toLatin1 is enough. A euro sign or
    // a curly quote would not survive it.
    return QString::fromUtf8(utf8).toLatin1();
}

// The moon scan as plainly written: every 0.001-day step evaluated.
QList<TFeriado> PlainMoonScan(int year) {
    QList<TFeriado> found;
    for (int m = 1; m <= 12; ++m) {
        // Every month starts afresh at midnight of its first day, wherever the previous month's
        // scan had jumped to. A phase still within its band at that moment is therefore entered a
        // second time.
        double t = EncodeDate(year, m, 1);
        auto monthOf = [](double v) {
            int y, mm, d;
            DecodeDate(std::floor(v), y, mm, d);
            return mm;
        };
        // The end of December has a bound of its own besides the month test, so the loop ends
        // there whatever a date past 31 December decodes to; in 9999 that date lies beyond the
        // last one a date can hold.
        while (monthOf(t) == m && (m != 12 || t < EncodeDate(year, 12, 31) + 1)) {
            const double t0 = t;
            do {
                t += 0.001;
                // Cut to an integer in ten-thousandths: a quarter is 4998 to 5002, a new moon at
                // most 4, a full moon 9996 or more. Both quarters have the same illumination, so
                // the value two days earlier tells them apart: less light then means waxing.
                const int e = static_cast<int>(MoonIllumination(t) * 10000);
                const char* phase = nullptr;
                if (e >= 4998 && e <= 5002 && MoonIllumination(t) > MoonIllumination(t - 2))
                    phase = "Crescente";
                else if (e >= 4998 && e <= 5002 && MoonIllumination(t) < MoonIllumination(t - 2))
                    phase = "Minguante";
                else if (e <= 4)
                    phase = "Nova";
                else if (e >= 9996)
                    phase = "Cheia";
                if (phase) {
                    // An eighth of a day is taken off before the day is cut out: a phase found at
                    // 02:00 on the 10th is entered under the 9th.
                    found.append({phase, DayNumber(t - 0.125)});
                    // Counted from the start of the one-day stretch, not from the moment found: a
                    // phase at t0 + 0.4 resumes the scan 4.6 days later. The jump also ends the
                    // inner loop, since t is now past t0 + 1.
                    t = t0 + 5;
                }
            } while (t < t0 + 1);
        }
    }
    return found;
}

// Counts up to the first entry whose Day is 0, the mark of an unused one; the capacity stops the
// count in a full table. A phase on day 0 itself (30 December 1899) would end it too soon, so 1899
// is no year to count.
int FilledPhases() {
    int n = 0;
    while (n < MoonPhaseCapacity && MoonPhases[n].Day != 0)
        ++n;
    return n;
}

} // namespace

// The slots share the module's tables (Holidays, MoonPhases) and CachedYear, the year they hold.
// Whoever reads a table must first have asked for its year, by PrepareYear or by a call that
// prepares it, such as CalendarText or IsHoliday.
class TestFeriados : public QObject {
    Q_OBJECT
private slots:
    // Has to stay the first slot: Qt Test runs them in the order declared, and the later ones put
    // other years in the tables.
    void startsWith1900();
    void weekDayOfKnownDays();
    void easter_data();
    void easter();
    void holidays2003_data();
    void holidays2003();
    void seasons_data();
    void seasons();
    void moonTable2003();
    void calendarText_data();
    void calendarText();
    void phaseFoundAgainAtMonthStart_data();
    void phaseFoundAgainAtMonthStart();
    void scanMatchesPlainScan_data();
    void scanMatchesPlainScan();
    void tablesFollowTheAskedYear();
    void extremeYearsEnd();
};

void TestFeriados::startsWith1900() {
    // Before any call the tables already hold 1900.
    QCOMPARE(CachedYear, 1900);
    QCOMPARE(DayNumber(EasterSunday(1900)), Holidays[2].Day);
    // Four phases in each of twelve months make 48; the lunar month is a little shorter than the
    // calendar's, so a year can hold more (2003 has 50).
    QVERIFY(FilledPhases() >= 48);
}

void TestFeriados::weekDayOfKnownDays() {
    // Day numbers are those of the reminder files: 30 December 1899 is day 0, a Saturday.
    QCOMPARE(EncodeDate(1899, 12, 30), 0.0);
    // 70 years of 365 days are 25550, plus 17 leap days from 1904 to 1968, plus the 2 days from 30
    // December 1899 to 1 January 1900.
    QCOMPARE(EncodeDate(1970, 1, 1), 25569.0);
    // Sunday is 0 and Saturday 6.
    QCOMPARE(WeekDay(0), 6);
    QCOMPARE(WeekDay(EncodeDate(2003, 4, 20)), 0);
    // A negative day number, -36522: 5217 whole weeks and 3 days before a Saturday, so 6 - 3 = 3.
    // A plain % keeps the sign of a negative number and needs correcting here.
    QCOMPARE(WeekDay(EncodeDate(1800, 1, 1)), 3); // a Wednesday
}

void TestFeriados::easter_data() {
    QTest::addColumn<int>("year");
    QTest::addColumn<int>("month");
    QTest::addColumn<int>("day");
    QTest::newRow("2000") << 2000 << 4 << 23;
    QTest::newRow("2003") << 2003 << 4 << 20;
    QTest::newRow("2004") << 2004 << 4 << 11;
    QTest::newRow("2008") << 2008 << 3 << 23;
    QTest::newRow("2011") << 2011 << 4 << 24;
    QTest::newRow("2019") << 2019 << 4 << 21;
    // 25 April and 22 March are the last and first days Easter can fall on.
    QTest::newRow("2038 latest") << 2038 << 4 << 25;
    QTest::newRow("1886 latest") << 1886 << 4 << 25;
    QTest::newRow("2285 earliest") << 2285 << 3 << 22;
    // With 16 as the century, C - 17 is -1: a division that cuts towards zero and one that rounds
    // down part ways here.
    QTest::newRow("1600 negative C-17") << 1600 << 4 << 2;
}

void TestFeriados::easter() {
    QFETCH(int, year);
    QFETCH(int, month);
    QFETCH(int, day);
    QCOMPARE(EasterSunday(year), EncodeDate(year, month, day));
}

void TestFeriados::holidays2003_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("month");
    QTest::addColumn<int>("day");
    // The index is the place in Holidays. The first four move with Easter, in 2003 on 20 April: 47
    // days before, 2 before, the day itself and 60 after; the others have fixed dates.
    QTest::newRow("Carnaval") << 0 << Ansi("Carnaval") << 3 << 4;
    QTest::newRow("Paixao") << 1 << Ansi("Paixão de Cristo") << 4 << 18;
    QTest::newRow("Pascoa") << 2 << Ansi("Páscoa") << 4 << 20;
    QTest::newRow("Corpus Christi") << 3 << Ansi("Corpus Christi") << 6 << 19;
    QTest::newRow("Paz") << 4 << Ansi("Dia Mundial da Paz") << 1 << 1;
    QTest::newRow("Tiradentes") << 5 << Ansi("Tiradentes") << 4 << 21;
    QTest::newRow("Trabalho") << 6 << Ansi("Dia Mundial do Trabalho") << 5 << 1;
    QTest::newRow("Independencia") << 7 << Ansi("Independência do Brasil") << 9 << 7;
    QTest::newRow("Aparecida") << 8 << Ansi("Nossa Senhora Aparecida") << 10 << 12;
    QTest::newRow("Finados") << 9 << Ansi("Dia de Finados") << 11 << 2;
    QTest::newRow("Republica") << 10 << Ansi("Proclamação da República no Brasil") << 11 << 15;
    QTest::newRow("Natal") << 11 << Ansi("Natal") << 12 << 25;
}

void TestFeriados::holidays2003() {
    QFETCH(int, index);
    QFETCH(QByteArray, name);
    QFETCH(int, month);
    QFETCH(int, day);
    const TDateTime date = EncodeDate(2003, month, day);
    // Asking about the date is what puts 2003 in the tables, so this comes before any look at
    // Holidays.
    QVERIFY(IsHoliday(date));
    QCOMPARE(CachedYear, 2003);
    QCOMPARE(QByteArray(Holidays[index].Name), name);
    QCOMPARE(Holidays[index].Day, DayNumber(date));
}

void TestFeriados::seasons_data() {
    QTest::addColumn<int>("month");
    QTest::addColumn<int>("day");
    QTest::addColumn<QByteArray>("season");
    QTest::newRow("1 Jan") << 1 << 1 << Ansi("Verão");
    QTest::newRow("20 Mar") << 3 << 20 << Ansi("Verão");
    QTest::newRow("21 Mar") << 3 << 21 << Ansi("Outono");
    QTest::newRow("20 Jun") << 6 << 20 << Ansi("Outono");
    QTest::newRow("21 Jun") << 6 << 21 << Ansi("Inverno");
    QTest::newRow("20 Sep") << 9 << 20 << Ansi("Inverno");
    QTest::newRow("21 Sep") << 9 << 21 << Ansi("Primavera");
    QTest::newRow("20 Dec") << 12 << 20 << Ansi("Primavera");
    QTest::newRow("21 Dec") << 12 << 21 << Ansi("Verão");
    QTest::newRow("31 Dec") << 12 << 31 << Ansi("Verão");
}

void TestFeriados::seasons() {
    QFETCH(int, month);
    QFETCH(int, day);
    QFETCH(QByteArray, season);
    // A common and a leap year: from March on the same date is one day further into the year in
    // 2004, so seasons told by a count of days would slip by one.
    for (int year : {2003, 2004}) {
        const QByteArray text = CalendarText(EncodeDate(year, month, day));
        // Only the first line is looked at, because on 1 January a holiday's line follows the
        // season.
        QVERIFY2(text.split('\r').first().endsWith(" - " + season), text.constData());
    }
}

void TestFeriados::moonTable2003() {
    PrepareYear(2003);
    QCOMPARE(FilledPhases(), 50);
    struct Expected {
        int index;
        const char* name;
        int month, day;
    };
    const Expected expected[] = {{0, "Nova", 1, 3},
                                 {1, "Crescente", 1, 10},
                                 {2, "Cheia", 1, 17},
                                 {3, "Minguante", 1, 25},
                                 {49, "Crescente", 12, 31}};
    for (const Expected& e : expected) {
        QCOMPARE(QByteArray(MoonPhases[e.index].Name), QByteArray(e.name));
        QCOMPARE(MoonPhases[e.index].Day, DayNumber(EncodeDate(2003, e.month, e.day)));
    }
    // Past the last phase the names must be empty, so that nothing of a fuller year prepared
    // earlier is left behind.
    for (int i = 50; i < MoonPhaseCapacity; ++i)
        QCOMPARE(QByteArray(MoonPhases[i].Name), "");
}

void TestFeriados::calendarText_data() {
    QTest::addColumn<TDateTime>("date");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("holiday");
    // Before the year's first phase: the phase the previous December ended with, not the
    // year's last (1 Jan 2003 is 28 days after a new moon, 5 days after the last quarter).
    QTest::newRow("1 Jan 2003, before the first phase")
        << EncodeDate(2003, 1, 1)
        << Ansi("Quarta-feira - Lua Minguante - Verão\r\nDia Mundial da Paz") << true;
    QTest::newRow("1 Jan 2020, moon 5.7 days old")
        << EncodeDate(2020, 1, 1) << Ansi("Quarta-feira - Lua Nova - Verão\r\nDia Mundial da Paz")
        << true;
    QTest::newRow("4 Jan 2027, moon 26 days old")
        << EncodeDate(2027, 1, 4) << Ansi("Segunda-feira - Lua Minguante - Verão") << false;
    QTest::newRow("21 Dec 2003") << EncodeDate(2003, 12, 21)
                                 << Ansi("Domingo - Lua Minguante - Verão") << false;
    QTest::newRow("15 Nov 2003")
        << EncodeDate(2003, 11, 15)
        << Ansi("Sábado - Lua Cheia - Primavera\r\nProclamação da República no Brasil") << true;
    QTest::newRow("20 Apr 2003") << EncodeDate(2003, 4, 20)
                                 << Ansi("Domingo - Lua Cheia - Outono\r\nPáscoa") << true;
    QTest::newRow("time of day ignored")
        << EncodeDate(2003, 4, 20) + 0.75 << Ansi("Domingo - Lua Cheia - Outono\r\nPáscoa") << true;
    // Two holidays on one day give a single name, that of the earlier entry in Holidays: Easter
    // (2) or Good Friday (1) before Tiradentes (5).
    QTest::newRow("Easter on Tiradentes")
        << EncodeDate(2019, 4, 21) << Ansi("Domingo - Lua Cheia - Outono\r\nPáscoa") << true;
    QTest::newRow("Good Friday on Tiradentes")
        << EncodeDate(2000, 4, 21) << Ansi("Sexta-feira - Lua Cheia - Outono\r\nPaixão de Cristo")
        << true;
}

void TestFeriados::calendarText() {
    QFETCH(TDateTime, date);
    QFETCH(QByteArray, text);
    QFETCH(bool, holiday);
    QCOMPARE(CalendarText(date), text);
    QCOMPARE(IsHoliday(date), holiday);
}

void TestFeriados::phaseFoundAgainAtMonthStart_data() {
    QTest::addColumn<int>("year");
    QTest::newRow("2010") << 2010;
    QTest::newRow("2018") << 2018;
}

void TestFeriados::phaseFoundAgainAtMonthStart() {
    QFETCH(int, year);
    PrepareYear(year);
    const int n = FilledPhases();
    // Shows that the chosen years do hold a phase entered twice in a row; without one the check of
    // every day below would prove nothing about that case.
    int repeats = 0;
    for (int i = 1; i < n; ++i)
        if (qstrcmp(MoonPhases[i].Name, MoonPhases[i - 1].Name) == 0) ++repeats;
    QVERIFY(repeats > 0);

    // Each day shows the phase of the latest change of phase on or before it; the days
    // before the first entry take the previous year's last one.
    const QList<TFeriado> previous = PlainMoonScan(year - 1);
    PrepareYear(year);
    const int first = DayNumber(EncodeDate(year, 1, 1));
    const int last = DayNumber(EncodeDate(year, 12, 31));
    for (int k = first; k <= last; ++k) {
        // The entries run in order of day, so the last one not after k wins, and a repeated entry
        // changes nothing as it has the same name.
        const char* expected = previous.last().Name;
        for (int i = 0; i < n && MoonPhases[i].Day <= k; ++i)
            expected = MoonPhases[i].Name;
        const QByteArray text = CalendarText(k);
        QVERIFY2(text.contains(" - Lua " + QByteArray(expected) + " - "), text.constData());
    }
}

void TestFeriados::scanMatchesPlainScan_data() {
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::newRow("1900-2100") << 1900 << 2100;
    QTest::newRow("before day 0") << 1600 << 1610;
    QTest::newRow("first years") << 1 << 3;
    QTest::newRow("last years") << 9997 << 9999;
}

void TestFeriados::scanMatchesPlainScan() {
    // The build passes over steps far from every phase: its tables must be those of a scan
    // that looks at every step.
    QFETCH(int, from);
    QFETCH(int, to);
    for (int year = from; year <= to; ++year) {
        // Called directly, so that each year is built anew and the counts of steps come back;
        // PrepareYear gives no such figures.
        const TMoonScan scan = BuildMoonTable(year);
        const QList<TFeriado> plain = PlainMoonScan(year);
        QVERIFY(plain.size() <= MoonPhaseCapacity);
        QCOMPARE(FilledPhases(), plain.size());
        for (int i = 0; i < plain.size(); ++i) {
            QCOMPARE(QByteArray(MoonPhases[i].Name), QByteArray(plain[i].Name));
            QCOMPARE(MoonPhases[i].Day, plain[i].Day);
        }
        // Fewer evaluations than steps: the build did pass over some, and equal tables are not
        // just the result of doing the same work.
        QVERIFY(scan.Evaluations < scan.Steps);
    }
    // The tables now hold the last year built here, which CachedYear does not know. With -1 no
    // year asked for next can pass for the one already prepared.
    CachedYear = -1;
}

void TestFeriados::tablesFollowTheAskedYear() {
    CalendarText(EncodeDate(2003, 6, 1));
    QCOMPARE(CachedYear, 2003);
    QCOMPARE(Holidays[3].Day, DayNumber(EncodeDate(2003, 6, 19)));
    // IsHoliday alone must change the year too: Easter of 2004 is 11 April, and 60 days later is
    // 10 June.
    IsHoliday(EncodeDate(2004, 6, 1));
    QCOMPARE(CachedYear, 2004);
    QCOMPARE(Holidays[3].Day, DayNumber(EncodeDate(2004, 6, 10)));
    QVERIFY(FilledPhases() >= 48);
    PrepareYear(0); // no year: the tables stay
    QCOMPARE(CachedYear, 2004);
}

void TestFeriados::extremeYearsEnd() {
    // Dates before day 0 and the last day a date can hold still give their texts.
    QCOMPARE(CalendarText(EncodeDate(1886, 4, 25)).split('\n').last(), Ansi("Páscoa"));
    QVERIFY(IsHoliday(EncodeDate(1, 12, 25)));
    // In 9999 the scan of December must end without a following year to run into.
    QVERIFY(CalendarText(EncodeDate(9999, 12, 25)).endsWith("\r\nNatal"));
    QVERIFY(FilledPhases() >= 48);
    QVERIFY(CalendarText(1e12).startsWith("Sexta-feira - Lua ")); // clamped to 31 Dec 9999
}

QTEST_GUILESS_MAIN(TestFeriados)
#include "tst_feriados.moc"
