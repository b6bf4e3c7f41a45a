// How a run waits for a server and what it asks of the network: a server that thinks minutes
// over a whole-calendar query is waited for (and the user told), one that never answers, never
// takes the request or trickles is given up with a sentence naming it, and a run keeps its
// connections. Every run here is a real TSyncRun over HTTP to fake_caldav.h.
#include "store/tq30_data.h"
#include "sync/dav.h"
#include "sync/errors.h"
#include "sync/tq30_sync.h"
#include "tests/hostile/fake_caldav.h"
#include "tests/hostile/storefixture.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using hostile::TRequest;
using namespace storefix;

namespace {

QString serverName(const QByteArray& root) {
    return QString::fromUtf8(root.mid(int(sizeof("http://")) - 1));
}

// Every warning fails the test: a closed reply read, a timer on a dead object.
void failOnAnyWarning() {
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
}

} // namespace

class TestNetwork : public TStoreTest {
    Q_OBJECT

private slots:
    void init() { QVERIFY(openOwnStore()); }
    void cleanup() { closeStore(); }

    // As shipped, a whole-calendar query waits minutes for its first byte (a cold Xandikos
    // sends its first after 43 s at 50,000 items), any other request the ordinary silence.
    void shippedWaits() {
        const qint64 silence = davsync::TOptions{}.TimeoutMs;
        QVERIFY(davsync::SilenceAllowed(davsync::TPhase::Waiting, true, silence) >= 4 * 60000);
        for (const auto phase : {davsync::TPhase::Sending, davsync::TPhase::Receiving})
            QCOMPARE(davsync::SilenceAllowed(phase, true, silence), silence);
        QCOMPARE(davsync::SilenceAllowed(davsync::TPhase::Waiting, false, silence), silence);
        // The slowest trickle still ends within two minutes of the answer's start.
        QVERIFY(davsync::TLimits{}.SlowMs <= 60000);
    }

    // A first sync against a server that thinks before its first byte, with the silence limit
    // at 1 s (the long wait 10 s): each case's switches, whether the run goes through, what it
    // says, how long it may take, and whether the user was told the server is preparing.
    void thinkingServer_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("says"); // %1: the server's host:port
        QTest::addColumn<int>("atLeastMs");
        QTest::addColumn<int>("atMostMs");
        QTest::addColumn<bool>("told");
        // Each of the two queries (VEVENT, VTODO) thinks 2.5 s, past the silence limit.
        QTest::newRow("query thinks past the silence")
            << "think" << true << QString() << 5000 << 15000 << true;
        QTest::newRow("query never answered")
            << "never" << false
            << QStringLiteral("O servidor não respondeu a tempo: %1 recebeu o pedido e ficou 10 "
                              "segundos sem responder. Tente de novo mais tarde e, se continuar, "
                              "fale com quem cuida do servidor.")
            << 9500 << 20000 << true;
        // Only whole-calendar queries are waited for that long: a PUT is not.
        QTest::newRow("a PUT thinks past the silence")
            << "put" << false
            << QStringLiteral("O servidor não respondeu a tempo: %1 recebeu o pedido e ficou 1 "
                              "segundo sem responder. Tente de novo mais tarde e, se continuar, "
                              "fale com quem cuida do servidor.")
            << 900 << 2500 << false;
        // The trickle rule starts with the answer, not while the server thinks.
        QTest::newRow("thinks, then trickles")
            << "trickle" << false
            << QStringLiteral("O servidor não respondeu a tempo: %1 enviava a resposta devagar "
                              "demais, e a sincronização parou. Tente de novo mais tarde.")
            << 2900 << 10000 << true;
    }
    void thinkingServer() {
        QFETCH(QString, kind);
        QFETCH(bool, ok);
        QFETCH(QString, says);
        QFETCH(int, atLeastMs);
        QFETCH(int, atMostMs);
        QFETCH(bool, told);
        failOnAnyWarning();
        fake::TCalDav server;
        for (int i = 1; i <= 30; ++i)
            server.put("i" + QByteArray::number(i) + ".ics",
                       phoneItem("u" + QByteArray::number(i), "Item " + QByteArray::number(i),
                                 1 + i % 28));
        if (kind == QLatin1String("put")) AddLembretes({make(3, 1, 9, "Daqui")});
        fake::TSwitches sw;
        sw.ListingThinkMs = kind == QLatin1String("think") ? 2500 : 0;
        sw.ListingNever = kind == QLatin1String("never");
        sw.PutThinkMs = kind == QLatin1String("put") ? 2500 : 0;
        if (kind == QLatin1String("trickle")) {
            sw.ListingThinkMs = 2000;
            sw.ListingTrickleMs = 20; // 50 bytes a second, under 4 KB in a SlowMs
        }
        server.setSwitches(sw);
        const QStringList store = storeLines();

        davsync::TOptions options;
        options.TimeoutMs = 1000;
        options.Limits.SlowMs = 1000;
        if (!QFile::exists(davsync::ConfigPath())) davsync::SaveConfig(config(server));
        int notices = 0;
        QElapsedTimer took;
        took.start();
        const davsync::TResult result =
            davsync::RunToEnd(config(server), Password, options, [&](int done, int total) {
                notices += done == 0 && total == davsync::PreparingTotal;
            });
        const qint64 ms = took.elapsed();
        server.server().release(); // a held answer ends before the server does

        if (ok) {
            QVERIFY2(result.ok(), qPrintable(result.Message));
            QCOMPARE(result.Received, 30);
            QCOMPARE(storeLines().size(), 30);
        } else {
            QCOMPARE(result.Error, davsync::ErrorKind::Network);
            QCOMPARE(result.Message, says.arg(serverName(server.root())));
            QVERIFY(!result.Message.contains(QStringLiteral("internet")));
            // A failed pull leaves the store as it was (a failed push keeps what came in).
            if (kind != QLatin1String("put")) QCOMPARE(storeLines(), store);
        }
        QVERIFY2(ms >= atLeastMs && ms <= atMostMs, qPrintable(QString::number(ms)));
        QCOMPARE(notices > 0, told);
        // The queries the engine asks a first sync's data with are those waited for.
        bool queried = false;
        for (const TRequest& r : server.requests())
            if (r.Method == "REPORT" && r.Body.contains("calendar-query")) {
                queried = true;
                QVERIFY(davsync::ThinksLong(r.Method, r.Body, r.Headers));
            }
        QVERIFY(queried);

        if (!ok) return;
        // The next run takes a token with a whole listing (waited for as long); those after it
        // list with the token: no whole-calendar wait, no notice, once the server answers
        // at once.
        server.setSwitches({});
        for (int run = 0; run < 2; ++run) {
            notices = 0;
            const qsizetype seen = server.requests().size();
            const davsync::TResult again =
                davsync::RunToEnd(config(server), Password, options, [&](int done, int total) {
                    notices += done == 0 && total == davsync::PreparingTotal;
                });
            QVERIFY2(again.ok(), qPrintable(again.Message));
            QCOMPARE(notices, 0);
            int waitedFor = 0;
            for (const TRequest& r : server.requests().mid(seen))
                waitedFor += davsync::ThinksLong(r.Method, r.Body, r.Headers);
            QCOMPARE(waitedFor, run == 0 ? 1 : 0);
        }
    }

    // A run stopped while the server thinks (the program quitting): it ends at once, quietly,
    // with nothing changed.
    void stoppedWhileWaiting() {
        failOnAnyWarning();
        fake::TCalDav server;
        server.put("la.ics", phoneItem("la", "De la", 15));
        fake::TSwitches sw;
        sw.ListingNever = true;
        server.setSwitches(sw);
        davsync::SaveConfig(config(server));
        const auto before = snapshot(dados_);
        davsync::TSyncRun run(config(server), Password);
        davsync::TResult result;
        bool finished = false;
        connect(&run, &davsync::TSyncRun::finished, this, [&](const davsync::TResult& r) {
            result = r;
            finished = true;
        });
        run.start();
        QVERIFY(server.server().waitFor(
            [](const TRequest& r) { return r.Body.contains("calendar-query"); }, 10000));
        QTest::qWait(200); // the request taken, its answer awaited
        run.abort();
        QTRY_VERIFY_WITH_TIMEOUT(finished, 5000);
        QCOMPARE(result.Error, davsync::ErrorKind::Network);
        QCOMPARE(result.Message, QStringLiteral("A sincronização foi interrompida."));
        QVERIFY(!run.isRunning());
        const auto after = snapshot(dados_);
        QVERIFY2(after == before, changedFiles(before, after).constData());
    }

    // A server whose connections are never read (the system takes them, the server never
    // accepts them): the request, a body larger than the socket buffers, stops going out and
    // ends after the silence limit, named.
    void requestNotTaken() {
        failOnAnyWarning();
        const int deaf = ::socket(AF_INET, SOCK_STREAM, 0);
        QVERIFY(deaf >= 0);
        const auto closeDeaf = qScopeGuard([deaf] { ::close(deaf); });
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        QCOMPARE(::bind(deaf, reinterpret_cast<sockaddr*>(&address), length), 0);
        QCOMPARE(::listen(deaf, 4), 0);
        QCOMPARE(::getsockname(deaf, reinterpret_cast<sockaddr*>(&address), &length), 0);
        const int port = ntohs(address.sin_port);
        const QUrl url(QStringLiteral("http://127.0.0.1:%1/cal/grande.ics").arg(port));
        davsync::TAccount account;
        account.Server = url;
        account.User = QStringLiteral("ana");
        davsync::TDav dav(account, Password, 1000, nullptr);
        davsync::TReply reply;
        bool done = false;
        QEventLoop loop;
        QElapsedTimer took;
        took.start();
        dav.send("PUT", url, QByteArray(64 << 20, 'x'), {}, [&](const davsync::TReply& r) {
            reply = r;
            done = true;
            loop.quit();
        });
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        loop.exec();
        QVERIFY(done);
        QVERIFY(reply.TimedOut);
        QCOMPARE(reply.StalledIn, davsync::TPhase::Sending);
        QVERIFY2(took.elapsed() < 10000, qPrintable(QString::number(took.elapsed())));
        const davsync::TResult failure = davsync::FailureOf(reply);
        QCOMPARE(failure.Message,
                 QStringLiteral("O servidor não respondeu a tempo: 127.0.0.1:%1 ficou 1 segundo "
                                "sem receber o pedido. Confira se ele está ligado, ou tente de "
                                "novo mais tarde.")
                     .arg(port));
    }

    // A run of many requests keeps its connections open: one with one request in flight, no
    // more than the requests in flight otherwise; and what it sent all landed.
    void connectionsKept_data() {
        QTest::addColumn<int>("parallel");
        QTest::newRow("one in flight") << 1;
        QTest::newRow("as shipped") << davsync::TOptions{}.Parallel;
    }
    void connectionsKept() {
        QFETCH(int, parallel);
        failOnAnyWarning();
        fake::TCalDav server;
        server.put("la.ics", phoneItem("la", "De la", 15));
        fake::TRelay relay(server.server().port());
        std::vector<TLembrete> many;
        for (int i = 0; i < 40; ++i)
            many.push_back(make(4, 1 + i % 28, i % 24, "Lembrete " + QByteArray::number(i)));
        AddLembretes(many);
        const davsync::TConfig at = calendarAt(relay.root() + "/cal/");
        davsync::SaveConfig(at);
        davsync::TOptions options;
        options.Parallel = parallel;
        const davsync::TResult result = davsync::RunToEnd(at, Password, options);
        QVERIFY2(result.ok(), qPrintable(result.Message));
        QCOMPARE(result.Sent, 40);
        QCOMPARE(result.Received, 1);
        QCOMPARE(serverSummaries(server).size(), 41);
        QVERIFY(server.requests().size() > 40);
        QVERIFY2(relay.accepted() >= 1 && relay.accepted() <= std::max(1, parallel),
                 qPrintable(QString::number(relay.accepted())));
    }
};

QTEST_GUILESS_MAIN(TestNetwork)
#include "tst_network.moc"
