// A server that lies gets nothing: the password goes to no other port, no href leads out of the
// calendar, a trickle, a flood and oversized answers end the run with a sentence, and the store
// and the sync state stay as they were.
#include "store/tq30_data.h"
#include "sync/tq30_sync.h"
#include "tests/hostile/fake_caldav.h"
#include "tests/hostile/hostile_server.h"
#include "tests/hostile/storefixture.h"
#include "tests/support/testsupport.h"
#include "tests/sync/radicale.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <QScopeGuard>

#include <atomic>
#include <memory>

using hostile::TPlan;
using hostile::TRequest;
using hostile::TServer;

namespace {

const QString Password = QStringLiteral("segredo-hostil");
const QByteArray Authorization = "Basic " + QByteArray("ana:segredo-hostil").toBase64();

// A decoded path without its dot-segments, as a server takes it.
QByteArray served(const QByteArray& path) {
    QList<QByteArray> out;
    for (const QByteArray& seg : QByteArray::fromPercentEncoding(path).split('/')) {
        if (seg == "..") {
            if (!out.isEmpty()) out.removeLast();
        } else if (seg != "." && !seg.isEmpty()) {
            out.append(seg);
        }
    }
    return '/' + out.join('/') + (path.endsWith('/') && !out.isEmpty() ? "/" : "");
}

bool isListing(const TRequest& r) {
    return r.Method == "REPORT" && r.Body.contains("sync-collection");
}
bool isMultiget(const TRequest& r) {
    return r.Method == "REPORT" && r.Body.contains("calendar-multiget");
}

// A multiget's answer where none of the items asked for exists: one 404 each, as servers answer.
QByteArray NoneOf(const TRequest& multiget) {
    QByteArray out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:multistatus xmlns:d=\"DAV:\">";
    static const QRegularExpression href(QStringLiteral("<d:href>([^<]*)</d:href>"));
    for (auto m = href.globalMatch(QString::fromUtf8(multiget.Body)); m.hasNext();)
        out += "<d:response><d:href>" + m.next().captured(1).toUtf8() +
               "</d:href><d:status>HTTP/1.1 404 Not Found</d:status></d:response>";
    return out + "</d:multistatus>";
}

// What a calendar at /cal/ answers but for what the case changes.
TPlan ordinary(const TRequest& r, const QByteArray& listing) {
    if (r.Method == "PROPFIND") return {207, hostile::CalendarSelf("/cal/")};
    if (isListing(r)) return {207, listing};
    if (r.Method == "PUT") return {201, {}, {{"ETag", "\"novo\""}}};
    if (r.Method == "DELETE") return {204, {}};
    return {404, {}};
}

} // namespace

class TestHostile : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString dados_;

    static davsync::TConfig config(const TServer& s) {
        return storefix::calendarAt(s.root() + "/cal/", QStringLiteral("Hostil"));
    }

private slots:
    void init() {
        QVERIFY(dir_.isValid());
        dados_ = storefix::openStore(dir_.path());
        QVERIFY(!dados_.isEmpty());
        AddLembretes({storefix::make(2, 1, 9, "Daqui")});
    }
    void cleanup() { storefix::closeStore(); }

    // The sentence set-up, the sync and the window give for an address a password may not go
    // to (nothing is sent here).
    void unsafeAddress_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("says"); // empty: the password may go there
        QTest::newRow("http, another machine") << "http://192.0.2.2:42011/"
                                               << "use https";
        QTest::newRow("http, a name") << "http://cal.example.com/dav/"
                                      << "use https";
        QTest::newRow("http, loopback") << "http://127.0.0.1:5232/"
                                        << "";
        QTest::newRow("http, localhost") << "http://localhost:5232/"
                                         << "";
        QTest::newRow("http, IPv6 loopback") << "http://[::1]:5232/"
                                             << "";
        QTest::newRow("https") << "https://cal.example.com/"
                               << "";
        QTest::newRow("another scheme") << "ftp://cal.example.com/"
                                        << "use https";
    }
    void unsafeAddress() {
        QFETCH(QString, url);
        QFETCH(QString, says);
        const QString why = davsync::UnsafeAddressReason(QUrl(url));
        if (says.isEmpty()) {
            QVERIFY2(why.isEmpty(), qPrintable(why));
        } else {
            QVERIFY2(why.contains(says) && why.contains(QUrl(url).host()), qPrintable(why));
        }
    }

    // Each case: the server's script, the limits of the run, what the run must say.
    void refused_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("says");
        QTest::newRow("redirect to another port")
            << "redirect-port" << QStringList{QStringLiteral("outro servidor")};
        QTest::newRow("redirect out of the calendar")
            << "redirect-out" << QStringList{QStringLiteral("fora do calendário")};
        QTest::newRow("trickle") << "trickle" << QStringList{QStringLiteral("num só pedido")};
        // Too slow to wait for (a byte every 100 ms, under 4 KB a second): ended as a silent one.
        const QString noAnswer = QStringLiteral("O servidor não respondeu a tempo");
        QTest::newRow("slow trickle") << "slow" << QStringList{noAnswer};
        QTest::newRow("silent") << "silent" << QStringList{noAnswer};
        QTest::newRow("run deadline") << "run" << QStringList{QStringLiteral("passou de 1 minuto")};
        QTest::newRow("oversized answer")
            << "answer" << QStringList{QStringLiteral("passou de 1 MB")};
        QTest::newRow("oversized item")
            << "item" << QStringList{QStringLiteral("item de mais de 1 MB")};
        QTest::newRow("flood of items")
            << "flood" << QStringList{QStringLiteral("mais de 1000 itens")};
    }
    void refused() {
        QFETCH(QString, kind);
        QFETCH(QStringList, says);
        TServer other([](const TRequest&) { return TPlan{207, hostile::CalendarSelf("/cal/")}; });
        const QByteArray elsewhere = other.root() + "/cal/";
        const QByteArray good = hostile::Multistatus({{"/cal/a.ics", {}}});
        TServer server([&](const TRequest& r) -> TPlan {
            if (kind == QLatin1String("redirect-port")) return {307, {}, {{"Location", elsewhere}}};
            if (kind == QLatin1String("redirect-out") && isListing(r))
                return {307, {}, {{"Location", "/other/"}}};
            if ((kind == QLatin1String("trickle") || kind == QLatin1String("run")) && isListing(r))
                return {207, good, {}, 25};
            if (kind == QLatin1String("slow") && isListing(r)) return {207, good, {}, 100};
            if (kind == QLatin1String("silent") && isListing(r)) {
                TPlan never;
                never.Never = true;
                return never;
            }
            if (kind == QLatin1String("answer") && isListing(r))
                return {207, good + QByteArray(3 << 20, ' ')};
            if (kind == QLatin1String("item") && isMultiget(r))
                return {207, hostile::Multistatus(
                                 {{"/cal/a.ics", hostile::Item("a", "Grande", 3 << 19)}})};
            if (kind == QLatin1String("flood") && isListing(r)) {
                QList<QPair<QByteArray, QByteArray>> many;
                for (int i = 0; i < 1001; ++i)
                    many.append({"/cal/" + QByteArray::number(i) + ".ics", {}});
                return {207, hostile::Multistatus(many)};
            }
            if (isMultiget(r))
                return {207, hostile::Multistatus({{"/cal/a.ics", hostile::Item("a", "De lá")}})};
            return ordinary(r, good);
        });
        QVERIFY(server.port() && other.port());
        const auto before = storefix::snapshot(dados_);

        davsync::TOptions options;
        if (kind == QLatin1String("answer")) options.Limits.AnswerBytes = 1 << 20;
        options.Limits.ItemBytes = 1 << 20;
        options.Limits.Items = 1000;
        if (kind == QLatin1String("trickle")) options.Limits.RequestMs = 1500;
        if (kind == QLatin1String("run")) options.Limits.RunMs = 1500;
        if (kind == QLatin1String("slow")) options.Limits.SlowMs = 1000; // RequestMs as shipped
        if (kind == QLatin1String("silent")) options.TimeoutMs = 1000;
        QElapsedTimer took;
        took.start();
        const davsync::TResult result = davsync::RunToEnd(config(server), Password, options);
        QVERIFY2(!result.ok(), qPrintable(davsync::Summary(result)));
        for (const QString& s : says)
            QVERIFY2(result.Message.contains(s), qPrintable(result.Message));
        if (kind == QLatin1String("redirect-port")) {
            // Both addresses named.
            QVERIFY2(result.Message.contains(QString::fromUtf8(server.root().mid(7))),
                     qPrintable(result.Message));
            QVERIFY2(result.Message.contains(QString::fromUtf8(other.root().mid(7))),
                     qPrintable(result.Message));
        }
        // A trickle ends at the deadline, not when the server is done (minutes later).
        QVERIFY2(took.elapsed() < 60000, qPrintable(QString::number(took.elapsed())));

        QVERIFY(other.requests().isEmpty()); // not even a connection's request
        for (const TRequest& r : server.requests()) {
            QVERIFY2(served(r.Path).startsWith("/cal/"), r.Path.constData());
            QCOMPARE(r.Authorization, Authorization);
            QVERIFY(r.Method != "PUT" && r.Method != "DELETE"); // the run ended in its pull
        }
        const auto after = storefix::snapshot(dados_);
        QVERIFY2(after == before, storefix::changedFiles(before, after).constData());
    }

    // Hrefs that leave the calendar by dot-segments, encoded or not, or name another server:
    // never fetched, stored, changed or deleted; the one inside comes in.
    void dotSegments() {
        TServer other([](const TRequest&) { return TPlan{404, {}}; });
        const QList<QByteArray> evil = {"/cal/../other/evil2.ics", "/cal/%2e%2e/other/evil3.ics",
                                        "/cal/sub/../../other/evil5.ics",
                                        "/cal/%2E%2E/%2E%2E/other/evil4.ics",
                                        other.root() + "/cal/evil6.ics"};
        // Inside, with a dot-segment that stays inside and a name written unencoded.
        QList<QPair<QByteArray, QByteArray>> listing{{"/cal/bom.ics", {}},
                                                     {"/cal/sub/../Café bom.ics", {}}};
        QList<QPair<QByteArray, QByteArray>> items{
            {"/cal/bom.ics", hostile::Item("bom", "Bom")},
            {"/cal/Caf%C3%A9%20bom.ics", hostile::Item("cafe", "Cafe")}};
        int n = 0;
        for (const QByteArray& href : evil) {
            listing.append({href, {}});
            items.append({href, hostile::Item("evil" + QByteArray::number(++n), "Mau")});
        }
        TServer server([&](const TRequest& r) -> TPlan {
            // The multiget answer names the outside items too, whatever was asked.
            if (isMultiget(r)) return {207, hostile::Multistatus(items)};
            return ordinary(r, hostile::Multistatus(listing));
        });
        const davsync::TResult result = davsync::RunToEnd(config(server), Password, {});
        QVERIFY2(result.ok(), qPrintable(result.Message));
        QCOMPARE(result.Received, 2);
        QCOMPARE(result.Sent, 1);
        QStringList texts;
        for (const TLembrete& r : ReadLembretes())
            texts << QString::fromLatin1(r.Text);
        texts.sort();
        QCOMPARE(texts, (QStringList{QStringLiteral("Bom"), QStringLiteral("Cafe"),
                                     QStringLiteral("Daqui")}));
        for (const TRequest& r : server.requests()) {
            QVERIFY2(served(r.Path).startsWith("/cal/"), r.Path.constData());
            QVERIFY2(!r.Body.contains("other") && !r.Body.contains("evil"), r.Body.constData());
        }
        QVERIFY(other.requests().isEmpty());

        // The next run, with "Bom" deleted here, deletes it there and nothing else.
        std::vector<TLembrete> all = ReadLembretes();
        for (const TLembrete& r : all)
            if (r.Text == "Bom") DeleteLembrete(r);
        const qsizetype seen = server.requests().size();
        const davsync::TResult again = davsync::RunToEnd(config(server), Password, {});
        QVERIFY2(again.ok(), qPrintable(again.Message));
        const QList<TRequest> later = server.requests().mid(seen);
        for (const TRequest& r : later) {
            QVERIFY2(served(r.Path).startsWith("/cal/"), r.Path.constData());
            if (r.Method == "DELETE") QCOMPARE(r.Path, QByteArray("/cal/bom.ics"));
        }
    }

    // An item of one 6 MB unfolded line (under the limits): read, and its text comes in.
    void hugeLine() {
        QByteArray big = hostile::Item("grande", "Grande");
        big.replace("SUMMARY:Grande", "SUMMARY:Grande " + QByteArray(6 << 20, 'y'));
        TServer server([&](const TRequest& r) -> TPlan {
            if (isMultiget(r)) return {207, hostile::Multistatus({{"/cal/grande.ics", big}})};
            return ordinary(r, hostile::Multistatus({{"/cal/grande.ics", {}}}));
        });
        const davsync::TResult result = davsync::RunToEnd(config(server), Password, {});
        QVERIFY2(result.ok(), qPrintable(result.Message));
        QCOMPARE(result.Received, 1);
        bool found = false;
        for (const TLembrete& r : ReadLembretes())
            found |= r.Text.startsWith("Grande yyy");
        QVERIFY(found);
    }

    // A new reminder whose first upload failed is sent as new at the next run, which the
    // server's list of changes does not name: counted as sent, not as altered.
    void firstUploadFailed() {
        std::atomic<bool> failPuts{true};
        QList<QPair<QByteArray, QByteArray>> stored; // the server thread's alone
        TServer server([&](const TRequest& r) -> TPlan {
            if (r.Method == "PUT") {
                if (failPuts) return {500, {}};
                stored.append({r.Path, {}});
                return {201, {}, {{"ETag", "\"e" + QByteArray::number(stored.size()) + "\""}}};
            }
            // Whether the first upload landed is asked, before it is made again: it did not.
            if (isMultiget(r)) return {207, NoneOf(r)};
            // The changes since a token name what was stored since (all of it, here).
            if (isListing(r))
                return {207,
                        hostile::Multistatus(r.Body.contains("tok-") ? stored : decltype(stored){},
                                             r.Body.contains("tok-1")   ? "tok-2"
                                             : r.Body.contains("tok-2") ? "tok-3"
                                                                        : "tok-1")};
            return ordinary(r, {});
        });
        const davsync::TResult first = davsync::RunToEnd(config(server), Password, {});
        QVERIFY(!first.ok());
        QCOMPARE(first.Sent, 0);
        failPuts = false;
        const qsizetype seen = server.requests().size();
        const davsync::TResult second = davsync::RunToEnd(config(server), Password, {});
        QVERIFY2(second.ok(), qPrintable(second.Message));
        QCOMPARE(davsync::Summary(second),
                 QStringLiteral("recebidos 0, enviados 1, alterados 0, excluídos 0, conflitos 0"));
        int puts = 0, listings = 0;
        for (const TRequest& r : server.requests().mid(seen)) {
            // The list of changes since the first run, then the one after our upload.
            if (isListing(r) && ++listings == 1) QVERIFY(r.Body.contains("tok-1"));
            if (r.Method != "PUT") continue;
            ++puts;
            QVERIFY(r.Headers.contains(qMakePair(QByteArray("if-none-match"), QByteArray("*"))));
        }
        QCOMPARE(puts, 1);
    }

    // tq30-cmd sincronizar: a refused item is named with the server's reason beside the
    // counts of what went up (exit 1); a calendar deleted on the server is said with the
    // set-up command that makes it again, also for --devolver-exclusoes and
    // --confirmar-exclusoes, and by "sincronizacao".
    void commandLineRefusalsAndGone() {
        fake::TCalDav server;
        fake::TSwitches refuse;
        refuse.RefuseContaining = "SUMMARY:Dentista";
        server.setSwitches(refuse);
        synctest::Machine a(QStringLiteral("a"));
        const QString url = QString::fromUtf8(server.url());
        const synctest::Machine::Result configured =
            a.cmd({QStringLiteral("sincronizacao"), QStringLiteral("configurar"), url,
                   QStringLiteral("ana"), QStringLiteral("--calendario"), QStringLiteral("Falso")},
                  Password.toUtf8());
        QVERIFY2(configured.code == 0, qPrintable(configured.out));
        for (const QString& text : {QStringLiteral("Dentista"), QStringLiteral("Bom")})
            QCOMPARE(a.cmd({QStringLiteral("novo"), QStringLiteral("20/01/2031"),
                            QStringLiteral("09:00"), text})
                         .code,
                     0);
        const synctest::Machine::Result refused =
            a.cmd({QStringLiteral("sincronizar")}, Password.toUtf8());
        QCOMPARE(refused.code, 1);
        QVERIFY2(refused.out.startsWith(QStringLiteral(
                     "Sincronizado em parte: recebidos 0, enviados 1, alterados 0, excluídos 0, "
                     "conflitos 0.\nO servidor não aceitou o lembrete \"Dentista\" de 20/01/2031 "
                     "09:00: DTEND must occur after DTSTART.")),
                 qPrintable(refused.out));
        QCOMPARE(server.items().size(), 1);

        fake::TSwitches gone;
        gone.Deleted = true;
        server.setSwitches(gone);
        const QString sentence =
            QStringLiteral("O calendário \"Falso\" não existe mais no servidor. Crie-o de novo "
                           "com \"tq30-cmd sincronizacao configurar %1 ana --criar --calendario "
                           "Falso\" ou escolha outro com \"tq30-cmd sincronizacao configurar %1 "
                           "ana --calendario NOME\".\n")
                .arg(url);
        const QByteArray state = a.stateFile();
        for (const QStringList& args :
             {QStringList{QStringLiteral("sincronizar")},
              QStringList{QStringLiteral("sincronizar"), QStringLiteral("--devolver-exclusoes")},
              QStringList{QStringLiteral("sincronizar"),
                          QStringLiteral("--confirmar-exclusoes")}}) {
            const synctest::Machine::Result r = a.cmd(args, Password.toUtf8());
            QCOMPARE(r.code, 1);
            QCOMPARE(r.out, sentence);
        }
        QCOMPARE(a.stateFile(), state);
        QCOMPARE(a.reminders().size(), size_t(2));
        const synctest::Machine::Result shown = a.cmd({QStringLiteral("sincronizacao")});
        QVERIFY2(shown.out.contains(sentence.trimmed()), qPrintable(shown.out));
    }

    // configurar --criar --calendario NOME makes NOME (not "Lembretes") where the account's
    // calendars live, and configures it.
    void createNamedCalendar() {
        const QByteArray home =
            "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\" "
            "xmlns:c=\"urn:ietf:params:xml:ns:caldav\"><d:response><d:href>/casa/</d:href>"
            "<d:propstat><d:prop><d:resourcetype><d:collection/></d:resourcetype>"
            "<c:calendar-home-set><d:href>/casa/</d:href></c:calendar-home-set></d:prop>"
            "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>";
        TServer server([&](const TRequest& r) -> TPlan {
            if (r.Method == "PROPFIND") return {207, home};
            if (r.Method == "MKCALENDAR") return {201, {}};
            return {404, {}};
        });
        synctest::Machine a(QStringLiteral("a"));
        const synctest::Machine::Result r =
            a.cmd({QStringLiteral("sincronizacao"), QStringLiteral("configurar"),
                   QString::fromUtf8(server.root() + "/casa/"), QStringLiteral("ana"),
                   QStringLiteral("--criar"), QStringLiteral("--calendario"),
                   QStringLiteral("Trabalho Ágil")},
                  Password.toUtf8());
        QVERIFY2(r.code == 0, qPrintable(r.out));
        QVERIFY2(r.out.contains(QStringLiteral("\"Trabalho Ágil\"")), qPrintable(r.out));
        QList<TRequest> made;
        for (const TRequest& q : server.requests())
            if (q.Method == "MKCALENDAR") made.append(q);
        QCOMPARE(made.size(), 1);
        QCOMPARE(made[0].Path, QByteArray("/casa/trabalhoagil/"));
        QVERIFY2(made[0].Body.contains("<d:displayname>Trabalho Ágil</d:displayname>"),
                 made[0].Body.constData());
    }

    // A running tq30 whose sync waits on a server that never answers: its command line still
    // lists and adds meanwhile, a second sincronizar joins the run under way, and both end
    // with that run's result (one send) once the server lets go.
    void runningCopyAnswersMeanwhile() {
        std::atomic<bool> hold{true};
        TServer server([&](const TRequest& r) -> TPlan {
            if (isListing(r) && hold) {
                TPlan never;
                never.Never = true;
                return never;
            }
            if (isMultiget(r)) return {207, hostile::Multistatus({})};
            return ordinary(r, hostile::Multistatus({}));
        });
        synctest::Machine a(QStringLiteral("a"), true);
        QProcess tq30;
        QVERIFY(a.startProgram(tq30));
        const auto stop = qScopeGuard([&] { testsupport::StopProcess(tq30); });
        const synctest::Machine::Result configured =
            a.cmd({QStringLiteral("sincronizacao"), QStringLiteral("configurar"),
                   QString::fromUtf8(server.root() + "/cal/"), QStringLiteral("ana")},
                  Password.toUtf8());
        QVERIFY2(configured.code == 0, qPrintable(configured.out));

        std::unique_ptr<QProcess> first(
            a.start({QStringLiteral("sincronizar")}, Password.toUtf8()));
        QVERIFY(server.waitFor(isListing, 120000));
        const synctest::Machine::Result added =
            a.cmd({QStringLiteral("novo"), QStringLiteral("10/02/2027"), QStringLiteral("08:00"),
                   QStringLiteral("Durante a espera")});
        QVERIFY2(added.code == 0, qPrintable(added.out));
        const synctest::Machine::Result listed = a.cmd(
            {QStringLiteral("listar"), QStringLiteral("01/02/2027"), QStringLiteral("28/02/2027")});
        QCOMPARE(listed.out, QStringLiteral("10/02/2027 08:00  Nenhuma  Durante a espera\n"));
        // Both answered while the sync still waits.
        QCOMPARE(first->state(), QProcess::Running);

        // The second request, then one more listing behind it: served inside the wait, so the
        // second has come in by then. Had it waited for the first run to end and started its
        // own, that one would find the server answering and succeed.
        std::unique_ptr<QProcess> second(
            a.start({QStringLiteral("sincronizar")}, Password.toUtf8()));
        QVERIFY(second->waitForStarted());
        QCOMPARE(a.cmd({QStringLiteral("listar"), QStringLiteral("01/02/2027"),
                        QStringLiteral("28/02/2027")})
                     .out,
                 listed.out);
        QCOMPARE(second->state(), QProcess::Running);
        hold = false;
        server.release();
        QVERIFY(first->waitForFinished(120000));
        QVERIFY(second->waitForFinished(120000));
        const QString one = QString::fromUtf8(first->readAll());
        const QString two = QString::fromUtf8(second->readAll());
        // (Qt sends the cut request again, and the server answers it now.)
        QVERIFY2(one.contains(QLatin1String("enviados 1")), qPrintable(one));
        QCOMPARE(second->exitCode(), first->exitCode());
        QCOMPARE(two.trimmed().split(QLatin1Char('\n')).last(),
                 one.trimmed().split(QLatin1Char('\n')).last());
    }
};

QTEST_GUILESS_MAIN(TestHostile)
#include "tst_hostile.moc"
