// A server that asks for Digest: every request after its challenge answers it (MD5, SHA-256,
// their -sess forms) and never carries Basic again, an out-of-date nonce is answered with the new
// one, a wrong password is told as one after a fresh nonce, and nothing goes to another port.
// Each Authorization the server got is checked here against a response computed by the test.
#include "store/tq30_data.h"
#include "sync/dav.h"
#include "sync/tq30_sync.h"
#include "tests/hostile/hostile_server.h"
#include "tests/hostile/storefixture.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <map>

using hostile::TPlan;
using hostile::TRequest;
using hostile::TServer;

namespace {

const QString Password = QStringLiteral("segredo-digest");
const QByteArray Realm = "Lembretes de teste";

// The parameters of a Digest Authorization header, unquoted.
QMap<QByteArray, QByteArray> digestParams(const QByteArray& header) {
    QMap<QByteArray, QByteArray> out;
    static const QRegularExpression param(
        QStringLiteral(R"re((\w+)\s*=\s*(?:"((?:[^"\\]|\\.)*)"|([^\s,]+)))re"));
    for (auto m = param.globalMatch(QString::fromUtf8(header.mid(7))); m.hasNext();) {
        const auto one = m.next();
        QString value = one.captured(2).isNull() ? one.captured(3) : one.captured(2);
        value.replace(QRegularExpression(QStringLiteral(R"(\\(.))")), QStringLiteral("\\1"));
        out[one.captured(1).toLower().toUtf8()] = value.toUtf8();
    }
    return out;
}

// RFC 7616, 3.4.1, for qop=auth: what a server expects of a client that knows password.
QByteArray expectedResponse(const QMap<QByteArray, QByteArray>& p, const QString& password,
                            const QByteArray& method) {
    const QByteArray algorithm = p.value("algorithm", "MD5").toUpper();
    const auto kind =
        algorithm.startsWith("SHA-256") ? QCryptographicHash::Sha256 : QCryptographicHash::Md5;
    auto h = [kind](const QByteArray& s) { return QCryptographicHash::hash(s, kind).toHex(); };
    QByteArray a1 = h(p["username"] + ':' + p["realm"] + ':' + password.toUtf8());
    if (algorithm.endsWith("-SESS")) a1 = h(a1 + ':' + p["nonce"] + ':' + p["cnonce"]);
    return h(a1 + ':' + p["nonce"] + ':' + p["nc"] + ':' + p["cnonce"] + ':' + p["qop"] + ':' +
             h(method + ':' + p["uri"]));
}

// One request as the server took it, and what it answered.
struct TSeen {
    TRequest Request;
    int Status = 0;
    bool Stale = false; // a 401 that said the nonce was out of date
};

// A calendar at /cal/ behind Digest authentication (qop=auth): a challenge for each algorithm
// offered, a new nonce at each challenge; a nonce goes out of date after staleAfter requests
// (0: never; -1: at once, every time; -2: the first nonce only, at its first use, as when the
// server restarted just after its first challenge).
class TDigestCalendar {
public:
    TDigestCalendar(QStringList algorithms, int staleAfter, QString password = Password)
        : algorithms_(std::move(algorithms)), staleAfter_(staleAfter),
          password_(std::move(password)) {}

    TPlan answer(const TRequest& r) {
        QMutexLocker lock(&mutex_);
        TSeen seen{r};
        TPlan plan = decide(r, seen);
        seen.Status = plan.Status;
        log_.append(seen);
        return plan;
    }
    QList<TSeen> log() const {
        QMutexLocker lock(&mutex_);
        return log_;
    }

private:
    TPlan decide(const TRequest& r, TSeen& seen) {
        if (r.Authorization.startsWith("Digest ")) {
            const auto p = digestParams(r.Authorization);
            const bool valid = issued_.contains(p["nonce"]) && p["uri"] == r.Path &&
                               p["username"] == "ana" && p["realm"] == Realm &&
                               p["qop"] == "auth" &&
                               p["response"] == expectedResponse(p, password_, r.Method);
            if (valid) {
                const int uses = ++uses_[p["nonce"]];
                if (staleAfter_ == -1 || (staleAfter_ > 0 && uses > staleAfter_) ||
                    (staleAfter_ == -2 && p["nonce"] == "nonce-1-Zq9" && uses == 1)) {
                    seen.Stale = true;
                    return challenge(true);
                }
                return calendar(r);
            }
        }
        return challenge(false);
    }

    TPlan challenge(bool stale) {
        const QByteArray nonce = "nonce-" + QByteArray::number(++nonces_) + "-Zq9";
        issued_.insert(nonce);
        TPlan plan{401, "<html>Autenticação necessária</html>", {}};
        for (const QString& algorithm : algorithms_)
            plan.Headers.append(qMakePair(
                QByteArray("WWW-Authenticate"),
                "Digest realm=\"" + Realm + "\", qop=\"auth\", nonce=\"" + nonce +
                    "\", opaque=\"op-42\"" +
                    (algorithm.isEmpty() ? QByteArray() : ", algorithm=" + algorithm.toUtf8()) +
                    QByteArray(stale ? ", stale=true" : "")));
        plan.Headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/html")));
        return plan;
    }

    static TPlan calendar(const TRequest& r) {
        if (r.Method == "PROPFIND") return {207, hostile::CalendarSelf("/cal/")};
        if (r.Method == "REPORT") return {207, hostile::Multistatus({})};
        if (r.Method == "PUT") return {201, {}, {{"ETag", "\"novo\""}}};
        return {404, {}};
    }

    QStringList algorithms_;
    int staleAfter_;
    QString password_;
    mutable QMutex mutex_;
    QList<TSeen> log_;
    QSet<QByteArray> issued_;
    std::map<QByteArray, int> uses_;
    int nonces_ = 0;
};

// What every exchange with a Digest server must hold, whatever the outcome: after the first
// challenge no Basic; every Digest answer right for the password sent and the request line;
// each nonce's counts 1, 2, 3... once each; a request refused as out of date goes again whole.
// lastStaleEnds: the last answer of out-of-date nonce ends the exchange (it loops no further).
void checkExchange(const QList<TSeen>& log, const QString& sentPassword,
                   bool lastStaleEnds = false) {
    bool challenged = false;
    std::map<QByteArray, QSet<QByteArray>> counts;
    for (qsizetype i = 0; i < log.size(); ++i) {
        const TRequest& r = log[i].Request;
        QVERIFY2(!(challenged && r.Authorization.startsWith("Basic")), r.Path.constData());
        if (r.Authorization.startsWith("Digest ")) {
            const auto p = digestParams(r.Authorization);
            QCOMPARE(p["uri"], r.Path);
            QCOMPARE(p["username"], QByteArray("ana"));
            QCOMPARE(p["qop"], QByteArray("auth"));
            QCOMPARE(p["opaque"], QByteArray("op-42"));
            QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{8}$"))
                         .match(QString::fromLatin1(p["nc"]))
                         .hasMatch(),
                     p["nc"].constData());
            QVERIFY(p["cnonce"].size() >= 8);
            QCOMPARE(p["response"], expectedResponse(p, sentPassword, r.Method));
            QVERIFY2(!counts[p["nonce"]].contains(p["nc"]), p["nc"].constData());
            counts[p["nonce"]].insert(p["nc"]);
            if (r.Method == "PUT") QVERIFY(r.Body.contains("END:VCALENDAR"));
        }
        challenged |= log[i].Status == 401;
        if (log[i].Stale && !(lastStaleEnds && i + 1 == log.size())) {
            // The same request again, body and all, on a fresh nonce.
            bool again = false;
            for (qsizetype j = i + 1; j < log.size() && !again; ++j) {
                const TRequest& n = log[j].Request;
                again = n.Method == r.Method && n.Path == r.Path && n.Body == r.Body &&
                        digestParams(n.Authorization)["nonce"] !=
                            digestParams(r.Authorization)["nonce"];
            }
            QVERIFY2(again, (r.Method + ' ' + r.Path).constData());
        }
    }
    // Counted from 1 without gaps.
    for (const auto& [nonce, seen] : counts)
        for (int n = 1; n <= seen.size(); ++n)
            QVERIFY2(seen.contains(QByteArray::number(n, 16).rightJustified(8, '0')),
                     nonce.constData());
}

} // namespace

class TestDigest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

    static davsync::TConfig config(const TServer& s) {
        return storefix::calendarAt(s.root() + "/cal/", QStringLiteral("Digest"));
    }

    static davsync::TDiscovery find(const QUrl& url, const QString& password) {
        davsync::TFinder finder;
        davsync::TDiscovery out;
        out.Status.Message = QStringLiteral("(sem resposta)");
        QEventLoop loop;
        QObject::connect(&finder, &davsync::TFinder::finished, &loop,
                         [&](const davsync::TDiscovery& d) {
                             out = d;
                             loop.quit();
                         });
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        davsync::TAccount account;
        account.Server = url;
        account.User = QStringLiteral("ana");
        finder.find(account, password);
        loop.exec();
        return out;
    }

private slots:
    void init() {
        QVERIFY(dir_.isValid());
        QVERIFY(!storefix::openStore(dir_.path()).isEmpty());
        // Enough new reminders for the uploads to go four at a time on one nonce.
        std::vector<TLembrete> all;
        for (int i = 0; i < 9; ++i)
            all.push_back(storefix::make(2, 1 + i, 9, "Daqui " + QByteArray::number(i)));
        AddLembretes(all);
    }
    void cleanup() { storefix::closeStore(); }

    // A whole run (listing, nine uploads) against each kind of challenge.
    void run_data() {
        QTest::addColumn<QStringList>("algorithms"); // one challenge each; "" names none
        QTest::addColumn<int>("staleAfter");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("says"); // empty: the run goes well
        QTest::addColumn<int>("maxRequests");
        QTest::addColumn<QByteArray>("answered"); // the algorithm every answer names

        const QString ok;
        QTest::newRow("MD5") << QStringList{QStringLiteral("MD5")} << 0 << Password << ok << 30
                             << QByteArray("MD5");
        QTest::newRow("no algorithm named (MD5)")
            << QStringList{QString()} << 0 << Password << ok << 30 << QByteArray();
        QTest::newRow("SHA-256") << QStringList{QStringLiteral("SHA-256")} << 0 << Password << ok
                                 << 30 << QByteArray("SHA-256");
        QTest::newRow("SHA-256 preferred to MD5")
            << QStringList{QStringLiteral("MD5"), QStringLiteral("SHA-256")} << 0 << Password << ok
            << 30 << QByteArray("SHA-256");
        QTest::newRow("MD5-sess") << QStringList{QStringLiteral("MD5-sess")} << 0 << Password << ok
                                  << 30 << QByteArray("MD5-sess");
        QTest::newRow("SHA-256-sess") << QStringList{QStringLiteral("SHA-256-sess")} << 0
                                      << Password << ok << 30 << QByteArray("SHA-256-sess");
        QTest::newRow("nonce out of date every 3 requests")
            << QStringList{QStringLiteral("MD5")} << 3 << Password << ok << 60 << QByteArray("MD5");
        QTest::newRow("first nonce out of date at once")
            << QStringList{QStringLiteral("SHA-256")} << -2 << Password << ok << 30
            << QByteArray("SHA-256");
        QTest::newRow("wrong password")
            << QStringList{QStringLiteral("SHA-256")} << 0 << QStringLiteral("errada")
            << QStringLiteral("Usuário ou senha incorretos") << 2 << QByteArray("SHA-256");
        QTest::newRow("every nonce out of date")
            << QStringList{QStringLiteral("MD5")} << -1 << Password << QStringLiteral("vencida")
            << 6 << QByteArray("MD5");
        QTest::newRow("only an unknown algorithm")
            << QStringList{QStringLiteral("SHA-512-256")} << 0 << Password
            << QStringLiteral("SHA-512-256") << 1 << QByteArray();
    }
    void run() {
        QFETCH(QStringList, algorithms);
        QFETCH(int, staleAfter);
        QFETCH(QString, password);
        QFETCH(QString, says);
        QFETCH(int, maxRequests);
        QFETCH(QByteArray, answered);
        TDigestCalendar calendar(algorithms, staleAfter);
        TServer server([&](const TRequest& r) { return calendar.answer(r); });
        QVERIFY(server.port());
        const davsync::TResult result = davsync::RunToEnd(config(server), password, {});
        const QList<TSeen> log = calendar.log();
        checkExchange(log, password, staleAfter == -1);
        if (QTest::currentTestFailed()) return;
        QStringList sent;
        for (const TSeen& s : log)
            sent << QString::fromUtf8(s.Request.Method + ' ' + s.Request.Path + ' ' +
                                      QByteArray::number(s.Status));
        QVERIFY2(log.size() <= maxRequests, qPrintable(sent.join(QLatin1Char('\n'))));
        // The first request carries Basic before anything is known of the server.
        QVERIFY(log.value(0).Request.Authorization.startsWith("Basic "));
        int challenges = 0, digests = 0;
        for (const TSeen& s : log) {
            challenges += s.Status == 401 && !s.Stale;
            if (!s.Request.Authorization.startsWith("Digest ")) continue;
            ++digests;
            QCOMPARE(digestParams(s.Request.Authorization).value("algorithm"), answered);
        }
        if (says.isEmpty()) {
            QVERIFY2(result.ok(), qPrintable(result.Message));
            QCOMPARE(result.Sent, 9);
            // Challenged once (no nonce goes out of date meanwhile): every later request,
            // uploads four at a time included, answers at once.
            if (staleAfter == 0) QCOMPARE(challenges, 1);
            QCOMPARE(digests, log.size() - 1);
            return;
        }
        QVERIFY2(result.Message.contains(says), qPrintable(result.Message));
        QCOMPARE(result.Sent, 0);
        if (says == QLatin1String("vencida")) {
            QCOMPARE(result.Error, davsync::ErrorKind::Server);
            QVERIFY(!result.Message.contains(QLatin1String("senha incorretos")));
        } else {
            QCOMPARE(result.Error, davsync::ErrorKind::Auth);
        }
        if (says == QLatin1String("SHA-512-256")) QCOMPARE(digests, 0);
    }

    // Finding the calendar: a challenge after a redirect on the same server is answered for
    // the address redirected to; another port, redirected to, gets nothing.
    void find_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("says"); // empty: the calendar is found
        QTest::newRow("redirect on the same server") << "here" << QString();
        QTest::newRow("redirect to another port, challenging there")
            << "elsewhere" << QStringLiteral("outro servidor");
        QTest::newRow("redirect to another port after the challenge")
            << "elsewhere-later" << QStringLiteral("outro servidor");
        QTest::newRow("wrong password") << "wrong" << QStringLiteral("Usuário ou senha incorretos");
    }
    void find() {
        QFETCH(QString, kind);
        QFETCH(QString, says);
        TDigestCalendar there({QStringLiteral("MD5")}, 0);
        TServer other([&](const TRequest& r) { return there.answer(r); });
        TDigestCalendar here({QStringLiteral("MD5")}, 0);
        const QByteArray elsewhere = other.root() + "/cal/";
        TServer server([&](const TRequest& r) -> TPlan {
            if (r.Path == "/inicio/") {
                // Before any challenge, or once answered.
                if (kind == QLatin1String("elsewhere-later") &&
                    !r.Authorization.startsWith("Digest "))
                    return here.answer(r);
                return {
                    307, {}, {{"Location", kind.startsWith("elsewhere") ? elsewhere : "/cal/"}}};
            }
            return here.answer(r);
        });
        QVERIFY(server.port() && other.port());
        const davsync::TDiscovery d =
            find(QUrl(QString::fromUtf8(server.root() + "/inicio/")),
                 kind == QLatin1String("wrong") ? QStringLiteral("errada") : Password);
        checkExchange(here.log(),
                      kind == QLatin1String("wrong") ? QStringLiteral("errada") : Password);
        QVERIFY(other.requests().isEmpty()); // not even a connection's request
        if (says.isEmpty()) {
            QVERIFY2(d.Status.ok(), qPrintable(d.Status.Message));
            QCOMPARE(d.Calendars.size(), size_t(1));
            QCOMPARE(d.Calendars[0].Url.path(), QStringLiteral("/cal/"));
            bool answeredThere = false;
            for (const TSeen& s : here.log())
                answeredThere |= s.Request.Path == "/cal/" && s.Status == 207 &&
                                 s.Request.Authorization.startsWith("Digest ");
            QVERIFY(answeredThere);
            return;
        }
        QVERIFY2(d.Status.Message.contains(says), qPrintable(d.Status.Message));
        if (kind == QLatin1String("wrong")) {
            QCOMPARE(d.Status.Error, davsync::ErrorKind::Auth);
            QCOMPARE(here.log().size(), 2); // Basic, then Digest once: Qt adds no tries of its own
        }
    }

    // The challenge's grammar: several challenges in one header, quoted commas and escapes,
    // parameter names in any case.
    void parseChallenges() {
        const QList<davsync::TChallenge> c = davsync::ParseChallenges(
            {"Basic realm=\"a, b\", DIGEST Realm=\"x\\\"y\", QOP=\"auth-int, auth\", "
             "nonce=abc, algorithm=SHA-256",
             "Negotiate YWJj=="});
        QCOMPARE(c.size(), 3);
        QCOMPARE(c[0].param("realm"), QByteArray("a, b"));
        QCOMPARE(c[1].param("realm"), QByteArray("x\"y"));
        QCOMPARE(c[1].param("qop"), QByteArray("auth-int, auth"));
        QCOMPARE(c[2].Scheme, QByteArray("Negotiate"));
        QString unsupported;
        const auto d = davsync::ChooseDigest(c, &unsupported);
        QVERIFY(d && d->Sha256 && !d->Session);
        QCOMPARE(d->Nonce, QByteArray("abc"));
        // auth-int alone can't be answered.
        QVERIFY(!davsync::ChooseDigest(davsync::ParseChallenges({"Digest realm=r, nonce=n, "
                                                                 "qop=auth-int"}),
                                       &unsupported));
        QVERIFY2(unsupported.contains(QLatin1String("qop")), qPrintable(unsupported));
    }
};

QTEST_GUILESS_MAIN(TestDigest)
#include "tst_digest.moc"
