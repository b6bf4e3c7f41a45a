// An item is its UID, and nothing is deleted here on the word of a server that never showed it:
// a server that files what we put under the UID, one that acknowledges items and never keeps
// them, a listing with part of its hrefs outside the calendar, a calendar-query naming only
// VCALENDAR answered with nothing. Every run here is a real TSyncRun over HTTP
// (fake_caldav.h).
#include "store/tq30_data.h"
#include "sync/state.h"
#include "sync/tq30_sync.h"
#include "tests/hostile/fake_caldav.h"
#include "tests/hostile/hostile_server.h"
#include "tests/hostile/storefixture.h"

#include <QTest>

using hostile::TRequest;
using namespace storefix;

namespace {

QList<TRequest> writes(const QList<TRequest>& requests) {
    QList<TRequest> out;
    for (const TRequest& r : requests)
        if (r.Method == "PUT" || r.Method == "DELETE") out << r;
    return out;
}

QString counts(const davsync::TResult& r) {
    return QStringLiteral("%1 %2 %3 %4 %5")
        .arg(r.Received)
        .arg(r.Sent)
        .arg(r.Altered)
        .arg(r.Deleted)
        .arg(r.Conflicts);
}

} // namespace

class TestIdentity : public TStoreTest {
    Q_OBJECT

private slots:
    void init() { QVERIFY(openOwnStore()); }
    void cleanup() { closeStore(); }

    // A server that files `PUT /cal/x.ics` as /cal/<UID> (and answers 410 at x.ics): a
    // reminder deleted and one altered before their second sync go to the names the server
    // chose, one DELETE and one PUT, and nothing comes back or doubles on either side.
    void filedUnderUid() {
        fake::TCalDav server;
        fake::TSwitches byUid;
        byUid.RenameToUid = true;
        server.setSwitches(byUid);
        AddLembretes({make(2, 1, 9, "Um"), make(2, 2, 9, "Dois"), make(2, 3, 9, "Tres")});
        const davsync::TResult first = run(server);
        QVERIFY2(first.ok(), qPrintable(first.Message));
        QCOMPARE(first.Sent, 3);
        for (const QByteArray& name : server.items().keys())
            QVERIFY2(!name.endsWith(".ics"), name.constData());
        const QByteArray um = nameOf(server, "Um"), dois = nameOf(server, "Dois");

        remove("Um");
        change("Dois", "Dois alterado");
        const qsizetype seen = server.requests().size();
        const davsync::TResult second = run(server);
        QVERIFY2(second.ok(), qPrintable(second.Message));
        QCOMPARE(counts(second), QStringLiteral("0 0 1 1 0"));
        const QList<TRequest> sent = writes(server.requests().mid(seen));
        QCOMPARE(sent.size(), 2);
        for (const TRequest& r : sent) {
            QCOMPARE(r.Path, "/cal/" + (r.Method == "DELETE" ? um : dois));
            QVERIFY(!r.Headers.contains(qMakePair(QByteArray("if-none-match"), QByteArray("*"))));
        }
        const QStringList both{QStringLiteral("Dois alterado"), QStringLiteral("Tres")};
        QCOMPARE(serverSummaries(server), both);
        QCOMPARE(storeLines(), (QStringList{QStringLiteral("02/02 09|Dois alterado"),
                                            QStringLiteral("03/02 09|Tres")}));

        // Nothing left to do.
        const qsizetype then = server.requests().size();
        const davsync::TResult third = run(server);
        QVERIFY2(third.ok(), qPrintable(third.Message));
        QCOMPARE(counts(third), QStringLiteral("0 0 0 0 0"));
        QVERIFY(writes(server.requests().mid(then)).isEmpty());
        QCOMPARE(serverSummaries(server), both);
    }

    // A server (a proxy, a full quota) that answers 201 with an ETag and never keeps the item:
    // the reminders made here stay here, are sent again, and arrive once it keeps them.
    void acknowledgedNeverKept() {
        fake::TCalDav server;
        fake::TSwitches forget;
        forget.ForgetPuts = true;
        server.setSwitches(forget);
        AddLembretes({make(2, 1, 9, "Um"), make(2, 2, 9, "Dois"), make(2, 3, 9, "Tres")});
        const QStringList store = storeLines();
        for (int i = 0; i < 2; ++i) {
            const davsync::TResult r = run(server);
            QVERIFY2(r.ok(), qPrintable(r.Message));
            QCOMPARE(r.Deleted, 0);
            QCOMPARE(storeLines(), store);
            QVERIFY(server.items().isEmpty());
        }
        server.setSwitches({});
        const davsync::TResult kept = run(server);
        QVERIFY2(kept.ok(), qPrintable(kept.Message));
        QCOMPARE(kept.Deleted, 0);
        QCOMPARE(storeLines(), store);
        QCOMPARE(
            serverSummaries(server),
            (QStringList{QStringLiteral("Dois"), QStringLiteral("Tres"), QStringLiteral("Um")}));
        const davsync::TResult idle = run(server);
        QCOMPARE(counts(idle), QStringLiteral("0 0 0 0 0"));
        QCOMPARE(server.items().size(), 3);
    }

    // A whole listing (the token lost) with every third href rewritten outside the calendar
    // (a reverse proxy): the 17 of 51 it leaves out are kept here, and the run says so; once
    // the listing is whole again, nothing changes anywhere.
    void listedOutside() {
        fake::TCalDav server;
        std::vector<TLembrete> many;
        for (int i = 0; i < 51; ++i)
            many.push_back(make(2, 1 + i % 28, 8 + i / 28, "Lembrete " + QByteArray::number(i)));
        AddLembretes(many);
        const davsync::TResult first = run(server);
        QVERIFY2(first.ok(), qPrintable(first.Message));
        QCOMPARE(first.Sent, 51);
        const QStringList store = storeLines();

        auto forgetToken = [] {
            davsync::TState state;
            QString error;
            QVERIFY2(davsync::LoadState(davsync::StatePath(), state, &error), qPrintable(error));
            state.Token.clear();
            QVERIFY(davsync::SaveState(davsync::StatePath(), state));
        };
        forgetToken();
        fake::TSwitches proxy;
        proxy.OutsideEvery = 3;
        server.setSwitches(proxy);
        const qsizetype seen = server.requests().size();
        const davsync::TResult second = run(server);
        QVERIFY2(second.ok(), qPrintable(second.Message));
        QCOMPARE(counts(second), QStringLiteral("0 0 0 0 0"));
        QVERIFY2(second.Message.contains(QStringLiteral("17 lembretes")),
                 qPrintable(second.Message));
        QCOMPARE(storeLines(), store);
        QVERIFY(writes(server.requests().mid(seen)).isEmpty());
        QCOMPARE(server.items().size(), 51);
        // Its token kept nothing back: the next listing is whole again.
        davsync::TState state;
        QVERIFY(davsync::LoadState(davsync::StatePath(), state, nullptr));
        QVERIFY(state.Token.isEmpty());

        server.setSwitches({});
        const davsync::TResult third = run(server);
        QVERIFY2(third.ok(), qPrintable(third.Message));
        QCOMPARE(counts(third), QStringLiteral("0 0 0 0 0"));
        QVERIFY(third.Message.isEmpty());
        QCOMPARE(storeLines(), store);
        QCOMPARE(server.items().size(), 51);
    }

    // A server that answers a calendar-query naming only VCALENDAR with nothing (SOGo): the
    // first sync still receives every event and to-do there; switched off and on again, the
    // next first sync finds each one here already, and doubles nothing on either side.
    void queryOfVCalendarEmpty() {
        fake::TCalDav server;
        fake::TSwitches sogo;
        sogo.VCalendarQueryEmpty = true;
        server.setSwitches(sogo);
        for (int i = 1; i <= 20; ++i)
            server.put("ev" + QByteArray::number(i) + ".ics",
                       phoneItem("ev" + QByteArray::number(i) + "@telefone",
                                 "Evento " + QByteArray::number(i), i));
        server.put("td.ics", phoneItem("td@telefone", "Tarefa", 21, "VTODO"));
        AddLembretes({make(3, 1, 9, "Daqui"), make(3, 2, 9, "Daqui   ")});
        const davsync::TResult first = run(server);
        QVERIFY2(first.ok(), qPrintable(first.Message));
        QCOMPARE(first.Received, 21);
        QCOMPARE(first.Sent, 2);
        const QStringList store = storeLines();
        QCOMPARE(store.size(), 23);
        QCOMPARE(server.items().size(), 23);

        QVERIFY(davsync::TurnOff());
        const qsizetype seen = server.requests().size();
        const davsync::TResult again = run(server);
        QVERIFY2(again.ok(), qPrintable(again.Message));
        QCOMPARE(counts(again), QStringLiteral("0 0 0 0 0"));
        QVERIFY(writes(server.requests().mid(seen)).isEmpty());
        QCOMPARE(storeLines(), store);
        QCOMPARE(server.items().size(), 23);
        const davsync::TResult idle = run(server);
        QCOMPARE(counts(idle), QStringLiteral("0 0 0 0 0"));
        QCOMPARE(storeLines(), store);
    }

    // A server whose every calendar-query comes back empty although its listing names three
    // items: the first sync takes the listing's word, fetches them and receives all three.
    void queryAnswersNothing() {
        const QList<QPair<QByteArray, QByteArray>> names = {
            {"/cal/um.ics", {}}, {"/cal/dois.ics", {}}, {"/cal/tres.ics", {}}};
        hostile::TServer server([&](const TRequest& r) -> hostile::TPlan {
            if (r.Method == "PROPFIND") return {207, hostile::CalendarSelf("/cal/")};
            if (r.Method != "REPORT") return {404, {}};
            if (r.Body.contains("calendar-query")) return {207, hostile::Multistatus({}, {})};
            if (r.Body.contains("sync-collection")) return {207, hostile::Multistatus(names)};
            QList<QPair<QByteArray, QByteArray>> items;
            for (const auto& [href, none] : names)
                if (r.Body.contains(href))
                    items.append({href, hostile::Item(href.mid(5, href.size() - 9),
                                                      "Item " + href.mid(5, href.size() - 9))});
            return {207, hostile::Multistatus(items, {})};
        });
        const davsync::TConfig c = calendarAt(server.root() + "/cal/");
        davsync::SaveConfig(c);
        const davsync::TResult first = davsync::RunToEnd(c, Password, {});
        QVERIFY2(first.ok(), qPrintable(first.Message));
        QCOMPARE(first.Received, 3);
        QCOMPARE(ReadLembretes().size(), size_t(3));
    }
};

QTEST_GUILESS_MAIN(TestIdentity)
#include "tst_identity.moc"
