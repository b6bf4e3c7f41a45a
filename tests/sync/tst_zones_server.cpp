// A server item whose time zone changes the clock every second, synced by the running tq30 (a
// real Radicale on loopback, the real tq30 and tq30-cmd): libical would expand billions of
// changes on the program's thread. The sync ends, leaves that item as it is on the server,
// brings the other one, and the program keeps answering its commands.
#include "tests/sync/radicale.h"

#include <QTest>

#include "tests/support/testsupport.h"

// The zone the expected wall times are in, also when the program is run by hand.
[[maybe_unused]] const bool ZoneSet = testsupport::UseZone("America/Sao_Paulo");

using namespace synctest;

namespace {

const QByteArray Evil =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Telefone//PT\r\nBEGIN:VTIMEZONE\r\n"
    "TZID:Hora/Maluca\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\nTZOFFSETFROM:-0300\r\n"
    "TZOFFSETTO:-0300\r\nRRULE:FREQ=SECONDLY\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\nBEGIN:VEVENT\r\n"
    "UID:maluco@telefone\r\nDTSTAMP:20260101T000000Z\r\n"
    "DTSTART;TZID=Hora/Maluca:20990301T100000\r\nRRULE:FREQ=WEEKLY\r\nSUMMARY:Relógio\r\n"
    "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:Relógio\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n"
    "END:VEVENT\r\nEND:VCALENDAR\r\n";
const QByteArray Good = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Telefone//PT\r\n"
                        "BEGIN:VEVENT\r\nUID:consulta@telefone\r\nDTSTAMP:20260101T000000Z\r\n"
                        "DTSTART:20990302T100000\r\nSUMMARY:Consulta\r\nEND:VEVENT\r\n"
                        "END:VCALENDAR\r\n";

// tq30-cmd of m, given at most ms (killed after that: code -1).
Machine::Result within(const Machine& m, const QStringList& args, int ms) {
    std::unique_ptr<QProcess> p(m.start(args));
    if (!p->waitForFinished(ms)) {
        p->kill();
        p->waitForFinished();
        return {};
    }
    return {p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1,
            QString::fromUtf8(p->readAll())};
}

} // namespace

class TestZonesServer : public QObject {
    Q_OBJECT
private slots:
    void runningProgramSyncsPastAZoneThatNeverStops() {
        DavServer server;
        QVERIFY2(server.running(), server.name());
        const QUrl calendar = server.makeCalendar(QStringLiteral("zonas"));
        const QList<QPair<QByteArray, QByteArray>> type{
            {"Content-Type", "text/calendar; charset=utf-8"}};
        QCOMPARE(server.request("PUT", calendar.resolved(QUrl("maluco.ics")), Evil, type).status /
                     100,
                 2);
        QCOMPARE(server.request("PUT", calendar.resolved(QUrl("consulta.ics")), Good, type).status /
                     100,
                 2);

        Machine a(QStringLiteral("a"), true);
        QProcess tq30;
        QVERIFY(a.startProgram(tq30));
        Machine::Result r = within(a,
                                   {QStringLiteral("sincronizacao"), QStringLiteral("configurar"),
                                    calendar.toString(), DavServer::User},
                                   30000);
        QVERIFY2(r.code == 0, qPrintable(r.out));
        // (Without the check the program's thread never comes back: no answer at all.)
        r = within(a, {QStringLiteral("sincronizar")}, 60000);
        QVERIFY2(r.code == 0 && r.out.contains(QStringLiteral("recebidos 1")), qPrintable(r.out));
        r = within(
            a,
            {QStringLiteral("listar"), QStringLiteral("01/03/2099"), QStringLiteral("31/03/2099")},
            10000);
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, QStringLiteral("02/03/2099 10:00  Nenhuma  Consulta\n"));
        // Left alone on the server: no acknowledgement, no change.
        const QMap<QByteArray, QByteArray> items = server.items(calendar);
        QCOMPARE(items.size(), 2);
        for (const QByteArray& ics : items)
            if (ics.contains("maluco@telefone"))
                QVERIFY2(ics.contains("FREQ=SECONDLY") && !ics.contains("ACKNOWLEDGED") &&
                             !ics.contains("X-MOZ-LASTACK"),
                         ics.constData());
        QCOMPARE(tq30.state(), QProcess::Running);
        tq30.terminate();
        QVERIFY(tq30.waitForFinished(20000));
    }
};

QTEST_GUILESS_MAIN(TestZonesServer)
#include "tst_zones_server.moc"
