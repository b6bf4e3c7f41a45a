// Reminders to iCalendar and back, by our own reader and through calcurse.
#include "ical/tq30_ical.h"
#include "platform/codepage.h"
#include "tests/support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace testsupport;

namespace {

TDateTime at(int y, int mo, int d, int h, int mi) {
    return EncodeDate(y, mo, d) + EncodeTime(h, mi);
}

TLembrete lembrete(TDateTime when, uint8_t repeat, const QString& text) {
    TLembrete r;
    r.DateTime = when;
    r.Repeat = repeat;
    r.Text = platform::ToAnsi(text);
    return r;
}

// Minutes since day 0: compares date-times without the rounding of the fraction.
qint64 minutes(TDateTime t) {
    return qint64(std::llround(t * 1440.0));
}

struct Expected {
    TDateTime when;
    uint8_t repeat;
    QString text;
    bool dropped;
};

void compareItems(const ical::TImportedCalendar& got, const QList<Expected>& want) {
    QVERIFY2(got.Ok, qPrintable(got.Error));
    QCOMPARE(int(got.Items.size()), want.size());
    for (int i = 0; i < want.size(); ++i) {
        const ical::TImportedItem& item = got.Items[size_t(i)];
        QCOMPARE(platform::FromAnsi(item.Text), want[i].text);
        QCOMPARE(minutes(item.DateTime), minutes(want[i].when));
        QCOMPARE(int(item.Repeat), int(want[i].repeat));
        QCOMPARE(item.RepeatDropped, want[i].dropped);
    }
}

QByteArray wrap(const QByteArray& body) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//EN\r\n" + body + "END:VCALENDAR\r\n";
}

const QDateTime Stamp(QDate(2024, 1, 10), QTime(12, 0), Qt::UTC);

// The reminders every export test writes: each repetition, accents, several lines.
std::vector<TLembrete> sample() {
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
    for (const TLembrete& r : sample())
        out.append({r.DateTime, r.Repeat, platform::FromAnsi(r.Text), false});
    return out;
}

// Runs calcurse on its own folder; returns its standard output.
QByteArray calcurse(const QString& dir, const QStringList& args) {
    QProcess p;
    p.start(qEnvironmentVariable("CALCURSE"), QStringList{QStringLiteral("-D"), dir} + args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        qWarning() << "calcurse" << args << p.readAllStandardError();
    return p.readAllStandardOutput();
}

} // namespace

class TestIcal : public QObject {
    Q_OBJECT

private slots:
    void exportHasWhatCalendarsNeed() {
        const QByteArray out = ical::ExportCalendar(sample(), Stamp);
        const QString text = QString::fromUtf8(out);
        for (const char* line :
             {"BEGIN:VCALENDAR", "VERSION:2.0", "DTSTART:20240115T093000", "RRULE:FREQ=WEEKLY",
              "RRULE:FREQ=YEARLY", "RRULE:FREQ=MONTHLY", "RRULE:FREQ=DAILY",
              "SUMMARY:Dentista às 9h", "ACTION:DISPLAY", "TRIGGER:PT0S",
              "DTSTAMP:20240110T120000Z", "DTSTART:20240301T000000"})
            QVERIFY2(text.contains(QString::fromUtf8(line)), line);
        QVERIFY(text.contains(QStringLiteral("DESCRIPTION:Dentista às 9h\\nLevar a carteirinha\\; "
                                             "não esquecer")));
        QCOMPARE(text.count(QStringLiteral("BEGIN:VEVENT")), 5);
        QCOMPARE(text.count(QStringLiteral("BEGIN:VALARM")), 5);
        QCOMPARE(text.count(QStringLiteral("RRULE")), 4); // none for "Nenhuma"
        // Floating local times: no zone on any start.
        QVERIFY(!text.contains(QStringLiteral("DTSTART;TZID")));
        QVERIFY(!text.contains(QRegularExpression(QStringLiteral("DTSTART:\\d+T\\d+Z"))));
        // The same reminders give the same file.
        QCOMPARE(ical::ExportCalendar(sample(), Stamp), out);
    }

    void exportReadsBack() {
        compareItems(ical::ReadCalendar(ical::ExportCalendar(sample(), Stamp)), expectedSample());
    }

    // calcurse imports our export and exports it back: the same reminders come home.
    void roundTripThroughCalcurse() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("ours.ics"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(ical::ExportCalendar(sample(), Stamp));
        f.close();
        const QString cal = dir.filePath(QStringLiteral("calcurse"));
        QVERIFY(QDir().mkpath(cal));
        calcurse(cal, {QStringLiteral("-q"), QStringLiteral("-i"), file});
        QFile apts(cal + QStringLiteral("/apts"));
        QVERIFY(apts.open(QIODevice::ReadOnly));
        QCOMPARE(apts.readAll().count('\n'), 5); // calcurse took every one
        const QByteArray back = calcurse(cal, {QStringLiteral("-xical")});
        QVERIFY2(back.contains("PRODID:-//calcurse"), back.constData());

        const ical::TImportedCalendar got = ical::ReadCalendar(back);
        QVERIFY2(got.Ok, qPrintable(got.Error));
        // calcurse writes in its own order: compare as sets.
        QList<Expected> want = expectedSample();
        QCOMPARE(int(got.Items.size()), want.size());
        for (const ical::TImportedItem& item : got.Items) {
            const QString text = platform::FromAnsi(item.Text);
            auto match = std::find_if(want.begin(), want.end(), [&](const Expected& e) {
                return e.text == text && minutes(e.when) == minutes(item.DateTime) &&
                       e.repeat == item.Repeat && !item.RepeatDropped;
            });
            QVERIFY2(match != want.end(), qPrintable(text));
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
        compareItems(
            got,
            {
                {at(2024, 1, 20, 0, 0), RepeatYearly, QStringLiteral("Aniversário da Ana"),
                 false}, // all-day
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

    void importRules_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<qint64>("when"); // minutes, local time (TZ=America/Sao_Paulo, UTC-3)
        QTest::addColumn<int>("repeat");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("dropped");
        auto ev = [](const QByteArray& lines) {
            return "BEGIN:VEVENT\r\nUID:x\r\n" + lines + "END:VEVENT\r\n";
        };
        const qint64 noon = minutes(at(2024, 1, 15, 12, 0));
        QTest::newRow("UTC") << ev("DTSTART:20240115T150000Z\r\nSUMMARY:a\r\n") << noon
                             << int(RepeatNone) << "a" << false;
        QTest::newRow("TZID") << ev("DTSTART;TZID=Europe/Berlin:20240115T160000\r\nSUMMARY:a\r\n")
                              << noon << int(RepeatNone) << "a" << false;
        QTest::newRow("TZID with its VTIMEZONE")
            << QByteArray("BEGIN:VTIMEZONE\r\nTZID:Minha Zona\r\nBEGIN:STANDARD\r\n"
                          "DTSTART:19700101T000000\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0100\r\n"
                          "END:STANDARD\r\nEND:VTIMEZONE\r\n") +
                   ev("DTSTART;TZID=Minha Zona:20240115T160000\r\nSUMMARY:a\r\n")
            << noon << int(RepeatNone) << "a" << false;
        QTest::newRow("seconds dropped") << ev("DTSTART:20240115T120059\r\nSUMMARY:a\r\n") << noon
                                         << int(RepeatNone) << "a" << false;
        QTest::newRow("all day") << ev("DTSTART;VALUE=DATE:20240115\r\nSUMMARY:a\r\n")
                                 << minutes(at(2024, 1, 15, 0, 0)) << int(RepeatNone) << "a"
                                 << false;
        QTest::newRow("to-do due")
            << QByteArray(
                   "BEGIN:VTODO\r\nUID:t\r\nDUE:20240115T120000\r\nSUMMARY:a\r\nEND:VTODO\r\n")
            << noon << int(RepeatNone) << "a" << false;
        const QByteArray start = "DTSTART:20240115T120000\r\nSUMMARY:a\r\n";
        QTest::newRow("daily") << ev(start + "RRULE:FREQ=DAILY\r\n") << noon << int(RepeatDaily)
                               << "a" << false;
        QTest::newRow("weekly interval 1") << ev(start + "RRULE:FREQ=WEEKLY;INTERVAL=1\r\n") << noon
                                           << int(RepeatWeekly) << "a" << false;
        QTest::newRow("monthly") << ev(start + "RRULE:FREQ=MONTHLY\r\n") << noon
                                 << int(RepeatMonthly) << "a" << false;
        QTest::newRow("yearly") << ev(start + "RRULE:FREQ=YEARLY\r\n") << noon << int(RepeatYearly)
                                << "a" << false;
        for (const char* rule :
             {"FREQ=WEEKLY;INTERVAL=2", "FREQ=DAILY;COUNT=3", "FREQ=WEEKLY;BYDAY=MO,WE",
              "FREQ=HOURLY", "FREQ=MONTHLY;UNTIL=20241231T000000", "FREQ=YEARLY;BYMONTH=1"})
            QTest::newRow(rule) << ev(start + "RRULE:" + rule + "\r\n") << noon << int(RepeatNone)
                                << "a" << true;
        QTest::newRow("two rules") << ev(start + "RRULE:FREQ=DAILY\r\nRRULE:FREQ=WEEKLY\r\n")
                                   << noon << int(RepeatNone) << "a" << true;
        QTest::newRow("extra date") << ev(start + "RRULE:FREQ=DAILY\r\nRDATE:20240120T120000\r\n")
                                    << noon << int(RepeatNone) << "a" << true;
        const QByteArray when = "DTSTART:20240115T120000\r\n";
        QTest::newRow("description only") << ev(when + "DESCRIPTION:só isto\r\n") << noon
                                          << int(RepeatNone) << "só isto" << false;
        QTest::newRow("description has the summary")
            << ev(when + "SUMMARY:Título\r\nDESCRIPTION:Título\\nresto\r\n") << noon
            << int(RepeatNone) << "Título\r\nresto" << false;
        QTest::newRow("summary and another description")
            << ev(when + "SUMMARY:Título\r\nDESCRIPTION:outra coisa\r\n") << noon << int(RepeatNone)
            << "Título\r\noutra coisa" << false;
        QTest::newRow("outside Windows-1252")
            << ev(when + "SUMMARY:café ☕\r\n") << noon << int(RepeatNone) << "café ?" << false;
    }
    void importRules() {
        QFETCH(QByteArray, body);
        QFETCH(qint64, when);
        QFETCH(int, repeat);
        QFETCH(QString, text);
        QFETCH(bool, dropped);
        const ical::TImportedCalendar got = ical::ReadCalendar(wrap(body));
        QVERIFY2(got.Ok, qPrintable(got.Error));
        QCOMPARE(int(got.Items.size()), 1);
        QCOMPARE(minutes(got.Items[0].DateTime), when);
        QCOMPARE(int(got.Items[0].Repeat), repeat);
        QCOMPARE(platform::FromAnsi(got.Items[0].Text), text);
        QCOMPARE(got.Items[0].RepeatDropped, dropped);
    }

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
        const QByteArray text(70000, 'x');
        const ical::TImportedCalendar got = ical::ReadCalendar(
            wrap("BEGIN:VEVENT\r\nUID:1\r\nDTSTART:20240115T120000\r\nSUMMARY:" + text +
                 "\r\nEND:VEVENT\r\n"));
        QVERIFY2(got.Ok, qPrintable(got.Error));
        QCOMPARE(got.Items[0].Text.size(), MaxTextLength);
    }

    void refused_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        const QString notIcal = QStringLiteral("não é um calendário");
        const QString damaged = QStringLiteral("danificado");
        const QByteArray good = ical::ExportCalendar(sample(), Stamp);
        QTest::newRow("empty") << QByteArray() << notIcal;
        QTest::newRow("plain text") << QByteArray("Comprar pão\namanhã\n") << notIcal;
        QTest::newRow("backup file") << QByteArray("TQ30BKP\0\0\0", 10) << notIcal;
        QTest::newRow("vcard") << QByteArray("BEGIN:VCARD\r\nFN:Ana\r\nEND:VCARD\r\n") << notIcal;
        QTest::newRow("cut in half") << good.left(good.size() / 2) << damaged;
        QTest::newRow("no end") << good.left(good.lastIndexOf("END:VCALENDAR")) << damaged;
        QTest::newRow("NUL inside")
            << QByteArray(good).replace("Ano bissexto", QByteArray("Ano\0bissexto", 12)) << damaged;
        QTest::newRow("not UTF-8")
            << QByteArray(good).replace("Ano bissexto", "Ano \xE9 bissexto") << damaged;
        QTest::newRow("a line without a name")
            << QByteArray(good).replace("SUMMARY:Ano bissexto", "Ano bissexto") << damaged;
        QTest::newRow("a bad start") << wrap("BEGIN:VEVENT\r\nUID:1\r\nDTSTART:2024-99-99\r\n"
                                             "SUMMARY:a\r\nEND:VEVENT\r\n")
                                     << damaged;
        QTest::newRow("unclosed event")
            << wrap("BEGIN:VEVENT\r\nUID:1\r\nDTSTART:20240115T120000\r\nSUMMARY:a\r\n") << damaged;
    }
    void refused() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        const ical::TImportedCalendar got = ical::ReadCalendar(bytes);
        QVERIFY(!got.Ok);
        QVERIFY(got.Items.empty());
        QVERIFY2(got.Error.contains(message), qPrintable(got.Error));
    }
};

QTEST_GUILESS_MAIN(TestIcal)
#include "tst_ical.moc"
