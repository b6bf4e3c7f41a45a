// The day's events from small event files in a program folder of the test's own.
#include "calendar/eventos.h"

#include "tests/support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <optional>

using testsupport::MessageBoxRecorder;
using testsupport::TempProgramDir;

// Lets a list of byte strings be the type of a test column. The macro has to stand outside every
// namespace and before the type is first used in a column.
Q_DECLARE_METATYPE(QList<QByteArray>)

namespace {

// The source is UTF-8, but the events are kept as one byte per character: "ã" is C3 A3 here and
// becomes E3.
QByteArray Ansi(const char* utf8) {
    return QString::fromUtf8(utf8).toLatin1();
}
const QByteArray Maes = Ansi("Dia das Mães");

// A program folder whose dados/datas holds the given files (a missing one is not written).
struct EventFolder {
    TempProgramDir dir;
    // The files are written before ProgramPath points at the folder. LoadDayEvents must run while
    // this object lives, since it finds the files through that path.
    EventFolder(const std::optional<QByteArray>& santos, const std::optional<QByteArray>& datas) {
        QDir().mkpath(dir.dados() + "datas");
        write("santos.txt", santos);
        write("datas.txt", datas);
        ProgramPath = dir.path();
    }
    // This body runs before the member dir is destroyed, so ProgramPath never names a folder that
    // is already gone.
    ~EventFolder() { ProgramPath.clear(); }
    QString file(const char* name) const { return dir.dados() + "datas/" + name; }
    void write(const char* name, const std::optional<QByteArray>& bytes) {
        // No value means no file at all, while an empty array writes an empty file. The first
        // makes loading report an error, the second loads as no lines.
        if (!bytes) return;
        QFile f(file(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(*bytes);
    }
};

} // namespace

// Each test builds an EventFolder, calls LoadDayEvents, and then looks at the two global lists or
// asks DayEvents for a date. The lists outlive the folder they were read from, so cleanup releases
// them between rows and tests.
class TestEventos : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { ReleaseDayEvents(); }
    void lineRules_data();
    void lineRules();
    void dayEvents_data();
    void dayEvents();
    void mothersAndFathersDay_data();
    void mothersAndFathersDay();
    void unreadableFiles_data();
    void unreadableFiles();
    void reloadStartsEmpty();
};

void TestEventos::lineRules_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<QByteArray>>("lines");
    using L = QList<QByteArray>;
    QTest::newRow("empty file") << QByteArray() << L{};
    QTest::newRow("no line end") << QByteArray("a") << L{"a"};
    QTest::newRow("CR LF at the end") << QByteArray("a\r\n") << L{"a"};
    QTest::newRow("every kind of end") << QByteArray("a\rb\nc\r\nd") << L{"a", "b", "c", "d"};
    // A line end closes a line and does not open another: "b\n\n" gives "b" and one empty line,
    // not two.
    QTest::newRow("empty lines kept") << QByteArray("a\r\n\r\nb\n\n") << L{"a", "", "b", ""};
    QTest::newRow("LF then CR is two ends") << QByteArray("a\n\rb") << L{"a", "", "b"};
    // The first CR stands alone and ends "a"; the second pairs with the LF and ends an empty line.
    // Pairs are matched from left to right.
    QTest::newRow("lone CR before CR LF") << QByteArray("a\r\r\nb") << L{"a", "", "b"};
    QTest::newRow("only a line end") << QByteArray("\r\n") << L{""};
    // The explicit length carries the bytes after the NUL into the file; built from the literal
    // alone, the array would stop at "b".
    QTest::newRow("NUL ends the text") << QByteArray("a\r\nb\0c\r\nd", 10) << L{"a", "b"};
    QTest::newRow("NUL first") << QByteArray("\0a", 2) << L{};
    QTest::newRow("8-bit text as is") << QByteArray("S\xE3o Jos\xE9\r\n") << L{"S\xE3o Jos\xE9"};
}

void TestEventos::lineRules() {
    QFETCH(QByteArray, bytes);
    QFETCH(QList<QByteArray>, lines);
    // Both files get the same bytes, because both lists must follow the same line rules.
    EventFolder folder(bytes, bytes);
    MessageBoxRecorder boxes;
    LoadDayEvents();
    QVERIFY(boxes.seen.isEmpty());
    QCOMPARE(SantosList, lines);
    QCOMPARE(DatasList, lines);
}

void TestEventos::dayEvents_data() {
    QTest::addColumn<QByteArray>("santos");
    QTest::addColumn<QByteArray>("datas");
    QTest::addColumn<TDateTime>("date");
    QTest::addColumn<QByteArray>("events");
    const TDateTime christmas = EncodeDate(2003, 12, 25);
    const TDateTime mothersDay = EncodeDate(2003, 5, 11);
    const TDateTime feb1 = EncodeDate(2003, 2, 1);

    QTest::newRow("marker line, text below; saints after")
        << QByteArray("25/12=B\r\n") << QByteArray("[25/12]\r\nA\r\n") << christmas
        << QByteArray("A\r\nB");
    // Shows the fixed order of the three sources: the date's section, the day worked out from the
    // calendar, then the saints. The lines for 10/05 and 12/05 must not leak in.
    QTest::newRow("section, Mother's Day, saints")
        << QByteArray("10/05=X\r\n11/05=S\r\n") << QByteArray("[11/05]\r\nD\r\n[12/05]\r\nE\r\n")
        << mothersDay << "D\r\n" + Maes + "\r\nS";
    QTest::newRow("text on the marker's line")
        << QByteArray() << QByteArray("[01/02] A\r\n") << feb1 << QByteArray("A");
    QTest::newRow("only its own section")
        << QByteArray() << QByteArray("[01/02]\r\nA\r\n[02/02]\r\nB\r\n\r\n") << feb1
        << QByteArray("A");
    QTest::newRow("last section to the end, breaks trimmed")
        << QByteArray() << QByteArray("[01/02]\r\nA\r\n[02/02]\r\nB\r\n\r\n")
        << EncodeDate(2003, 2, 2) << QByteArray("B");
    // Whatever line ends the file uses, the section comes out with CR LF. The empty line and the
    // space before "C" stay, as trimming touches only the two ends of the whole text.
    QTest::newRow("lines of a section joined by CR LF")
        << QByteArray() << QByteArray("[01/02]\nA\rB\n\n C\n") << feb1
        << QByteArray("A\r\nB\r\n\r\n C");
    // The text stops at the next "[", whether or not a date marker follows, so "b", "c" and the
    // line "d" are lost.
    QTest::newRow("[ cuts the text")
        << QByteArray() << QByteArray("[01/02]\r\nA [b] c\r\nd\r\n") << feb1 << QByteArray("A");
    QTest::newRow("first of two markers")
        << QByteArray() << QByteArray("[01/02] first\r\n[01/02] second\r\n") << feb1
        << QByteArray("first");
    QTest::newRow("marker in the middle of a line") << QByteArray() << QByteArray("x [05/03] Y\r\n")
                                                    << EncodeDate(2003, 3, 5) << QByteArray("Y");
    // The date is looked up with two digits each for day and month, 05/03, so "5/3" matches in
    // neither file.
    QTest::newRow("marker without leading zeros never found")
        << QByteArray("5/3=S\r\n") << QByteArray("[5/3]\r\nY\r\n") << EncodeDate(2003, 3, 5)
        << QByteArray();
    QTest::newRow("empty section and empty saints")
        << QByteArray("01/02=  \r\n") << QByteArray("[01/02]\r\n\r\n[02/02]") << feb1
        << QByteArray();
    QTest::newRow("= inside the saints' text")
        << QByteArray("01/02=a=b\r\n") << QByteArray() << feb1 << QByteArray("a=b");
    QTest::newRow("first of two saints' lines") << QByteArray("01/02=first\r\n01/02=second\r\n")
                                                << QByteArray() << feb1 << QByteArray("first");
    // Four near misses: a space after the key, a space before it, an extra letter, and no "=" at
    // all. None of them counts as 01/02.
    QTest::newRow("key must be the whole part before =")
        << QByteArray("01/02 =a\r\n 01/02=b\r\n01/02x=c\r\n01/02\r\n") << QByteArray() << feb1
        << QByteArray();
    // Trimming takes the space and the control characters below it. 7F and A0 lie above the space
    // and stay, so A0 is kept at both ends of the saint's name and 7F makes up the section's text.
    QTest::newRow("control characters trimmed, 8-bit kept")
        << QByteArray("01/02=\t\x01 \xA0S\xE3o Jos\xE9\xA0 \x1F\r\n")
        << QByteArray("[01/02]\x7F\r\n") << feb1 << QByteArray("\x7F\r\n\xA0S\xE3o Jos\xE9\xA0");
    // The saint of 02/02 stands after the NUL, so asking for that day proves that reading stopped
    // there.
    QTest::newRow("text after a NUL is not read")
        << QByteArray("01/02=A\0\r\n02/02=B\r\n", 20) << QByteArray() << EncodeDate(2003, 2, 2)
        << QByteArray();
}

void TestEventos::dayEvents() {
    QFETCH(QByteArray, santos);
    QFETCH(QByteArray, datas);
    QFETCH(TDateTime, date);
    QFETCH(QByteArray, events);
    EventFolder folder(santos, datas);
    MessageBoxRecorder boxes;
    LoadDayEvents();
    QVERIFY(boxes.seen.isEmpty());
    QCOMPARE(DayEvents(date), events);
    // Half a day more is noon of the same date. The time part must not change the result.
    QCOMPARE(DayEvents(date + 0.5), events);
}

void TestEventos::mothersAndFathersDay_data() {
    QTest::addColumn<TDateTime>("date");
    QTest::addColumn<QByteArray>("events");
    QTest::newRow("11 May 2003") << EncodeDate(2003, 5, 11) << Maes;
    QTest::newRow("4 May 2003, first Sunday") << EncodeDate(2003, 5, 4) << QByteArray();
    QTest::newRow("18 May 2003, third Sunday") << EncodeDate(2003, 5, 18) << QByteArray();
    QTest::newRow("12 May 2003, Monday") << EncodeDate(2003, 5, 12) << QByteArray();
    // A second Sunday falls between the 8th and the 14th: 1 May 2005 was a Sunday, so the second
    // is the 8th. In 2006 the first was the 7th, which gives the 14th.
    QTest::newRow("8 May 2005, earliest") << EncodeDate(2005, 5, 8) << Maes;
    QTest::newRow("14 May 2006, latest") << EncodeDate(2006, 5, 14) << Maes;
    QTest::newRow("10 Aug 2003") << EncodeDate(2003, 8, 10) << QByteArray("Dia dos Pais");
    // A second Sunday in a month with no such feast, to show that the month is checked too.
    QTest::newRow("8 Jun 2003, second Sunday of June") << EncodeDate(2003, 6, 8) << QByteArray();
}

void TestEventos::mothersAndFathersDay() {
    QFETCH(TDateTime, date);
    QFETCH(QByteArray, events);
    // Both files exist but are empty, so nothing is reported and any text must come from the
    // calendar rule.
    EventFolder folder{QByteArray(), QByteArray()};
    LoadDayEvents();
    QCOMPARE(DayEvents(date), events);
}

void TestEventos::unreadableFiles_data() {
    QTest::addColumn<bool>("santosThere");
    QTest::addColumn<bool>("datasThere");
    QTest::addColumn<QString>("failing");
    QTest::addColumn<int>("santosLines");
    QTest::addColumn<int>("datasLines");
    QTest::newRow("both missing") << false << false << "santos.txt" << 0 << 0;
    // The santos file is read first and its failure ends the loading, so the datas list stays
    // empty although that file is there.
    QTest::newRow("santos missing, datas not read") << false << true << "santos.txt" << 0 << 0;
    QTest::newRow("datas missing") << true << false << "datas.txt" << 1 << 0;
}

void TestEventos::unreadableFiles() {
    QFETCH(bool, santosThere);
    QFETCH(bool, datasThere);
    QFETCH(QString, failing);
    QFETCH(int, santosLines);
    QFETCH(int, datasLines);
    const QByteArray santos("11/05=S\r\n");
    const QByteArray datas("[11/05]\r\nD\r\n");
    EventFolder folder(santosThere ? std::optional(santos) : std::nullopt,
                       datasThere ? std::optional(datas) : std::nullopt);
    MessageBoxRecorder boxes;
    LoadDayEvents();
    // One box even when both files are missing, since the second is not tried after the first
    // fails.
    QCOMPARE(boxes.seen.size(), 1);
    const platform::MessageBoxRequest& box = boxes.seen.first();
    QCOMPARE(box.text, "Cannot open file " + folder.file(failing.toLatin1().constData()) + ".");
    QCOMPARE(box.caption, platform::ApplicationTitle());
    QCOMPARE(box.flags, unsigned(platform::MB_OK | platform::MB_ICONERROR));
    QCOMPARE(SantosList.size(), santosLines);
    // Mother's Day is worked out and not read, so it appears even with no file loaded. The section
    // text D is absent in every row, because the datas list is empty in all three.
    QCOMPARE(DatasList.size(), datasLines);
    // The events go on from what was loaded.
    QCOMPARE(DayEvents(EncodeDate(2003, 5, 11)), santosLines ? Maes + "\r\nS" : Maes);
    QCOMPARE(DayEvents(EncodeDate(2003, 5, 12)), QByteArray());
}

void TestEventos::reloadStartsEmpty() {
    {
        // The inner block ends this folder before the next is made, but the lists still hold A and
        // B. A load that fails must empty them first, or the old events would show again at the
        // end.
        EventFolder full(QByteArray("01/02=A\r\n"), QByteArray("[01/02] B\r\n"));
        LoadDayEvents();
        QCOMPARE(DayEvents(EncodeDate(2003, 2, 1)), QByteArray("B\r\nA"));
    }
    EventFolder none(std::nullopt, std::nullopt);
    MessageBoxRecorder boxes;
    LoadDayEvents();
    QCOMPARE(boxes.seen.size(), 1);
    QVERIFY(SantosList.isEmpty() && DatasList.isEmpty());
    QCOMPARE(DayEvents(EncodeDate(2003, 2, 1)), QByteArray());
}

QTEST_GUILESS_MAIN(TestEventos)
#include "tst_eventos.moc"
