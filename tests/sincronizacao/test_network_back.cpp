// The running program syncs when the network comes back: the real program's start, with
// NetworkManager stood in for by a small service on a private bus (the system bus of this
// process), and a real Radicale on loopback. Every process started here is stopped by its id.
#include "app/tq30_main.h"
#include "platform/sound.h"
#include "shell/tq30_shell.h"
#include "store/tq30_data.h"
#include "sync/agent/syncagent.h"
#include "tests/support/testsupport.h"
#include "tests/sync/radicale.h"

#include <QNetworkInformation>
#include <QProcess>
#include <QtTest>

// The zone the expected wall times are in, also when the program is run by hand.
[[maybe_unused]] const bool ZoneSet = testsupport::UseZone("America/Sao_Paulo");

using namespace testsupport;
using namespace synctest;

namespace {
// No run of the schedule's own during the test: only the network's return starts one.
const TSyncSchedule::Timing Slow{3600000, 3600000, 3600000, 3600000, 3600000};

bool StoreHas(const QByteArray& text) {
    for (int i = 0; i < LembreteIndex.Count(); ++i) {
        TLembrete r;
        ReadLembrete(i, r);
        if (r.Text == text) return true;
    }
    return false;
}
} // namespace

class TestNetworkBack : public QObject {
    Q_OBJECT

    std::unique_ptr<Radicale> server_;
    QProcess bus_, manager_;

    // The stand-in announces a new state and answers once it has.
    bool networkState(int state) {
        manager_.write(QByteArray::number(state) + '\n');
        while (!manager_.canReadLine())
            if (!manager_.waitForReadyRead(10000)) return false;
        return manager_.readLine().trimmed() == "ok";
    }

private slots:
    void initTestCase() {
        if (!RequireTools({QStringLiteral("dbus-daemon"), QStringLiteral("/usr/bin/python3")}))
            return;
        server_ = std::make_unique<Radicale>();
        QVERIFY(server_->running());

        const QByteArray address = StartPrivateBus(bus_);
        QVERIFY(!address.isEmpty());
        manager_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        manager_.start(
            QStringLiteral("/usr/bin/python3"),
            {qEnvironmentVariable("TQ_FAKE_NETWORKMANAGER"), QString::fromLatin1(address)});
        QVERIFY(manager_.waitForStarted());
        while (!manager_.canReadLine())
            QVERIFY(manager_.waitForReadyRead(15000));
        QCOMPARE(manager_.readLine().trimmed(), QByteArray("ready"));
        // Before anything in this process reaches the system bus.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", address);
    }

    void cleanupTestCase() {
        StopProcess(manager_);
        StopProcess(bus_);
        server_.reset();
    }

    void syncsWhenTheNetworkComesBack() {
        TempProgramDir dir(true);
        MessageBoxRecorder boxes;
        FakeClock clock(QDateTime(QDate(2031, 3, 10), QTime(9, 0)));
        DatePattern pattern(QStringLiteral("dd/MM/yyyy"));
        SetTrayAvailableProbe([] { return true; });
        platform::SetPlayWaveHook([](const QString&) {});
        const auto done = qScopeGuard([] {
            if (formTQ30) FinishProgram();
            SetTrayAvailableProbe({});
            platform::SetPlayWaveHook({});
        });
        QVERIFY(StartProgram({}));
        QTRY_VERIFY(formTQ30->FirstActivationDone());
        QVERIFY(QNetworkInformation::instance());
        QCOMPARE(QNetworkInformation::instance()->backendName(), QStringLiteral("networkmanager"));
        TSyncAgent* agent = TSyncAgent::Instance();
        QVERIFY(agent);
        agent->SetTiming(Slow);
        agent->ProgramStarted();

        // Set up as the window does: the account, then the calendar; its first run.
        const QUrl calendar = server_->makeCalendar(QStringLiteral("rede"));
        agent->Connect(QUrl(server_->root()), Radicale::User, Radicale::Password);
        QTRY_VERIFY_WITH_TIMEOUT(!agent->Connecting(), 30000);
        davsync::TCalendar chosen;
        for (const davsync::TCalendar& c : agent->Discovery().Calendars)
            if (c.Url == calendar) chosen = c;
        QVERIFY2(chosen.Url.isValid(), qPrintable(agent->Discovery().Status.Message));
        QString error;
        QVERIFY2(agent->ChooseCalendar(chosen, &error), qPrintable(error));
        QTRY_VERIFY_WITH_TIMEOUT(!agent->Running(), 30000);
        QVERIFY2(agent->LastResult().ok(), qPrintable(agent->LastResult().Message));
        const QDateTime firstRun = agent->LastResult().Finished;

        // A phone adds an event; the network goes and nothing runs.
        const QByteArray ics = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//telefone//EN\r\n"
                               "BEGIN:VEVENT\r\nUID:rede-1\r\nDTSTAMP:20310101T000000Z\r\n"
                               "DTSTART:20310401T120000Z\r\nSUMMARY:Do telefone\r\nEND:VEVENT\r\n"
                               "END:VCALENDAR\r\n";
        QCOMPARE(server_
                     ->request("PUT", calendar.resolved(QUrl(QStringLiteral("rede-1.ics"))), ics,
                               {{"If-None-Match", "*"}})
                     .status,
                 201);
        QVERIFY(networkState(20));
        QTRY_COMPARE(QNetworkInformation::instance()->reachability(),
                     QNetworkInformation::Reachability::Disconnected);
        QTest::qWait(300);
        QVERIFY(!agent->Running());
        QCOMPARE(agent->LastResult().Finished, firstRun);
        QVERIFY(!StoreHas("Do telefone"));

        // It comes back: a run, and the phone's event is here.
        QVERIFY(networkState(70));
        QTRY_VERIFY_WITH_TIMEOUT(agent->LastResult().Finished != firstRun && !agent->Running(),
                                 30000);
        QVERIFY2(agent->LastResult().ok(), qPrintable(agent->LastResult().Message));
        QVERIFY(StoreHas("Do telefone"));
        QVERIFY(boxes.seen.isEmpty());
    }
};

QTEST_MAIN(TestNetworkBack)
#include "test_network_back.moc"
