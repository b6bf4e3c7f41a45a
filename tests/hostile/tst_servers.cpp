// Servers that keep what they are given but behave as some in the field do (fake_caldav.h):
// one item refused among good ones, weak ETags, no ETag after a PUT, the calendar deleted
// under us, a UID that lives in another calendar. Every run here is a real TSyncRun over HTTP.
#include "store/tq30_data.h"
#include "sync/tq30_sync.h"
#include "tests/hostile/fake_caldav.h"
#include "tests/hostile/storefixture.h"

#include <QTest>

#include <atomic>

using hostile::TRequest;
using namespace storefix;

namespace {

bool isWrite(const TRequest& r) {
    return r.Method == "PUT" || r.Method == "DELETE";
}

QByteArray header(const TRequest& r, const QByteArray& name) {
    for (const auto& h : r.Headers)
        if (h.first == name) return h.second;
    return {};
}

} // namespace

class TestServers : public TStoreTest {
    Q_OBJECT

private slots:
    void init() { QVERIFY(openOwnStore()); }
    void cleanup() { closeStore(); }

    // One item the server won't take (Cyrus: 403 valid-calendar-data): every other change
    // goes up (an alteration, a deletion, a new item after it), the refused one is named with
    // the server's reason and tried again at the next run, and the store keeps it as it is.
    void refusedAmongGood() {
        fake::TCalDav server;
        server.put("la.ics", phoneItem("la", "De la", 15));
        AddLembretes({make(2, 1, 9, "Um"), make(2, 2, 9, "Tres")});
        davsync::TResult first = run(server);
        QVERIFY2(first.ok(), qPrintable(first.Message));

        fake::TSwitches refuse;
        refuse.RefuseContaining = "SUMMARY:Dentista";
        server.setSwitches(refuse);
        change("Um", "Um alterado");
        remove("Tres");
        // The refused one first: one request at a time, so the later ones wait behind it.
        AddLembretes({make(1, 20, 9, "Dentista"), make(3, 1, 9, "Quatro")});
        const QStringList store = storeLines();
        davsync::TOptions one;
        one.Parallel = 1;
        qsizetype seen = server.requests().size();
        const davsync::TResult second = run(server, one);
        QCOMPARE(second.Error, davsync::ErrorKind::Refused);
        const QString sentence = QStringLiteral(
            "O servidor não aceitou o lembrete \"Dentista\" de 20/01/2027 09:00: DTEND must "
            "occur after DTSTART.");
        QCOMPARE(second.Refusals, QStringList{sentence});
        QVERIFY2(second.Message.startsWith(sentence), qPrintable(second.Message));
        QVERIFY2(
            davsync::Summary(second).startsWith(
                QStringLiteral("recebidos 0, enviados 1, alterados 1, excluídos 1, conflitos 0. ") +
                sentence),
            qPrintable(davsync::Summary(second)));
        QVERIFY(!second.Message.contains(QStringLiteral("acesso")));
        QCOMPARE(serverSummaries(server),
                 (QStringList{QStringLiteral("De la"), QStringLiteral("Quatro"),
                              QStringLiteral("Um alterado")}));
        QCOMPARE(storeLines(), store);
        // Refused once: not asked again in the run's later rounds.
        int refusedPuts = 0;
        for (const TRequest& r : server.requests().mid(seen))
            refusedPuts += r.Method == "PUT" && r.Body.contains("SUMMARY:Dentista");
        QCOMPARE(refusedPuts, 1);
        // Kept as the last result, refusals and all.
        QCOMPARE(davsync::LastResult().Error, davsync::ErrorKind::Refused);
        QCOMPARE(davsync::LastResult().Refusals, QStringList{sentence});

        // The next run tries it again (and only it), the store still as it was.
        seen = server.requests().size();
        const davsync::TResult third = run(server);
        QCOMPARE(third.Error, davsync::ErrorKind::Refused);
        QCOMPARE(third.Refusals, QStringList{sentence});
        QCOMPARE(storeLines(), store);
        QList<TRequest> writes;
        for (const TRequest& r : server.requests().mid(seen))
            if (isWrite(r)) writes << r;
        QCOMPARE(writes.size(), 1);
        QVERIFY(writes[0].Body.contains("SUMMARY:Dentista"));
        QCOMPARE(header(writes[0], "if-none-match"), QByteArray("*"));

        // Taken once the server takes it.
        server.setSwitches({});
        const davsync::TResult fourth = run(server);
        QVERIFY2(fourth.ok(), qPrintable(fourth.Message));
        QCOMPARE(fourth.Sent, 1);
        QVERIFY(fourth.Refusals.isEmpty());
        QCOMPARE(serverSummaries(server),
                 (QStringList{QStringLiteral("De la"), QStringLiteral("Dentista"),
                              QStringLiteral("Quatro"), QStringLiteral("Um alterado")}));
        QCOMPARE(storeLines(), store);
    }

    // A refused alteration stays an alteration: tried again at the next run on the same item
    // (never a deletion and a new one), and taken in place once the server takes it.
    void refusedAlteration() {
        fake::TCalDav server;
        AddLembretes({make(2, 1, 9, "Consulta"), make(2, 2, 9, "Outra")});
        const davsync::TResult first = run(server);
        QVERIFY2(first.ok(), qPrintable(first.Message));
        const QByteArray name = nameOf(server, QStringLiteral("Consulta"));
        fake::TSwitches refuse;
        refuse.RefuseContaining = "SUMMARY:Dentista";
        refuse.RefuseText = "Texto recusado";
        server.setSwitches(refuse);
        change("Consulta", "Dentista amanha cedo");
        change("Outra", "Outra alterada");
        for (int i = 0; i < 2; ++i) {
            const qsizetype seen = server.requests().size();
            const davsync::TResult r = run(server);
            QCOMPARE(r.Error, davsync::ErrorKind::Refused);
            QCOMPARE(r.Refusals,
                     QStringList{QStringLiteral("O servidor não aceitou o lembrete "
                                                "\"Dentista amanha cedo\" de 01/02/2027 09:00: "
                                                "Texto recusado.")});
            QCOMPARE(r.Altered, i == 0 ? 1 : 0);
            for (const TRequest& q : server.requests().mid(seen)) {
                QVERIFY2(q.Method != "DELETE", q.Path.constData());
                if (q.Method == "PUT" && q.Body.contains("SUMMARY:Dentista")) {
                    QVERIFY(q.Path.endsWith(name));
                    QVERIFY(!header(q, "if-match").isEmpty());
                }
            }
        }
        QCOMPARE(serverSummaries(server),
                 (QStringList{QStringLiteral("Consulta"), QStringLiteral("Outra alterada")}));
        server.setSwitches({});
        const davsync::TResult last = run(server);
        QVERIFY2(last.ok(), qPrintable(last.Message));
        QCOMPARE(last.Altered, 1);
        QCOMPARE(summaryOf(server.items().value(name)), QStringLiteral("Dentista amanha cedo"));
        QCOMPARE(server.items().size(), 2);
        QCOMPARE(storeLines(), (QStringList{QStringLiteral("01/02 09|Dentista amanha cedo"),
                                            QStringLiteral("02/02 09|Outra alterada")}));
    }

    // Weak ETags (a front end that compresses) make no write conditional: a phone's change
    // between our listing and our DELETE or PUT is never deleted or written over; with no
    // change meanwhile, the write goes.
    void weakETags() {
        fake::TCalDav server;
        fake::TSwitches weak;
        weak.WeakETags = true;
        server.setSwitches(weak);
        AddLembretes({make(2, 1, 9, "Alterado aqui"), make(2, 2, 9, "Excluido aqui")});
        const davsync::TResult first = run(server);
        QVERIFY2(first.ok(), qPrintable(first.Message));
        const QByteArray altered = nameOf(server, QStringLiteral("Alterado aqui"));
        const QByteArray deleted = nameOf(server, QStringLiteral("Excluido aqui"));
        QVERIFY(!altered.isEmpty() && !deleted.isEmpty());

        change("Alterado aqui", "Alterado aqui de novo");
        remove("Excluido aqui");
        // The phone changes both once our listing is done, before our first write (or the
        // fetch before it).
        std::atomic<bool> changed{false};
        server.setBeforeAnswer([&](const TRequest& r) {
            if (changed || !(r.Method == "GET" || isWrite(r))) return;
            changed = true;
            server.put(altered, phoneItem(altered.chopped(4), "Alterado no telefone", 1));
            server.put(deleted, phoneItem(deleted.chopped(4), "Excluido no telefone", 2));
        });
        const qsizetype seen = server.requests().size();
        const davsync::TResult second = run(server);
        QVERIFY2(second.ok(), qPrintable(second.Message));
        QVERIFY(changed);
        for (const TRequest& r : server.requests().mid(seen))
            QVERIFY2(r.Method != "DELETE", r.Path.constData());
        // Both changes of the phone are there and here; ours is a conflict copy, kept here
        // until the user chooses.
        QCOMPARE(serverSummaries(server), (QStringList{QStringLiteral("Alterado no telefone"),
                                                       QStringLiteral("Excluido no telefone")}));
        QCOMPARE(storeLines(),
                 (QStringList{QStringLiteral("01/02 09|[Conflito] Alterado aqui de novo"),
                              QStringLiteral("01/02 10|Alterado no telefone"),
                              QStringLiteral("02/02 10|Excluido no telefone")}));
        QCOMPARE(second.Conflicts, 1);

        // Nothing changed meanwhile: the deletion and the alteration go, each after a fetch.
        server.setBeforeAnswer({});
        remove("Excluido no telefone");
        change("Alterado no telefone", "Por fim");
        const qsizetype before = server.requests().size();
        const davsync::TResult third = run(server);
        QVERIFY2(third.ok(), qPrintable(third.Message));
        QCOMPARE(third.Deleted, 1);
        QCOMPARE(third.Altered, 1);
        QCOMPARE(serverSummaries(server), QStringList{QStringLiteral("Por fim")});
        const QList<TRequest> later = server.requests().mid(before);
        for (qsizetype i = 0; i < later.size(); ++i) {
            if (!isWrite(later[i]) || !header(later[i], "if-none-match").isEmpty()) continue;
            bool fetched = false;
            for (qsizetype j = 0; j < i; ++j)
                fetched |= later[j].Method == "GET" && later[j].Path == later[i].Path;
            QVERIFY2(fetched, later[i].Path.constData());
        }
    }

    // A server that answers a PUT without an ETag (Cyrus, when it rewrites the item): the next
    // write still carries a condition, and a phone's change made meanwhile survives it.
    void noETagOnPut() {
        fake::TCalDav server;
        fake::TSwitches none;
        none.NoETagOnPut = true;
        server.setSwitches(none);
        AddLembretes({make(2, 1, 9, "Primeiro")});
        const davsync::TResult first = run(server);
        QVERIFY2(first.ok(), qPrintable(first.Message));
        const QByteArray name = nameOf(server, QStringLiteral("Primeiro"));
        QVERIFY(!name.isEmpty());

        // Changed here, and on the phone just before our write.
        change("Primeiro", "Primeiro daqui");
        std::atomic<bool> changed{false};
        server.setBeforeAnswer([&](const TRequest& r) {
            if (changed || !(r.Method == "GET" || isWrite(r))) return;
            changed = true;
            server.put(name, phoneItem("telefone-1", "Primeiro do telefone", 1));
        });
        const qsizetype seen = server.requests().size();
        const davsync::TResult second = run(server);
        QVERIFY2(second.ok(), qPrintable(second.Message));
        QVERIFY(changed);
        for (const TRequest& r : server.requests().mid(seen))
            if (isWrite(r) && r.Path.endsWith(name)) {
                QVERIFY2(!header(r, "if-match").isEmpty(), r.Path.constData());
            }
        QCOMPARE(summaryOf(server.items().value(name)), QStringLiteral("Primeiro do telefone"));
        QVERIFY(storeLines().contains(QStringLiteral("01/02 09|[Conflito] Primeiro daqui")));
    }

    // The calendar deleted on the server (404 to its listing): said so with what to do, the
    // same with held deletions confirmed or restored; nothing here deleted, the state kept.
    void calendarGone() {
        fake::TCalDav server;
        server.put("la.ics", phoneItem("la", "De la", 15));
        AddLembretes({make(2, 1, 9, "Daqui")});
        const davsync::TResult first = run(server);
        QVERIFY2(first.ok(), qPrintable(first.Message));
        const auto before = snapshot(dados_);
        const QStringList store = storeLines();
        QCOMPARE(store.size(), 2);

        fake::TSwitches gone;
        gone.Deleted = true;
        server.setSwitches(gone);
        const QString sentence = QStringLiteral(
            "O calendário \"Lembretes\" não existe mais no servidor. Em \"Sincronização...\", "
            "crie-o de novo com \"Criar calendário Lembretes\" ou escolha outro.");
        davsync::TOptions confirm, restore;
        confirm.ConfirmDeletions = true;
        restore.RestoreDeletions = true;
        for (const davsync::TOptions& options : {davsync::TOptions(), confirm, restore}) {
            AddLembretes({make(4, 1, 9, "Novo")});
            remove("Novo"); // a change here to push, had the pull gone on
            const auto now = snapshot(dados_);
            const qsizetype seen = server.requests().size();
            const davsync::TResult r = run(server, options);
            QCOMPARE(r.Error, davsync::ErrorKind::CalendarGone);
            QCOMPARE(r.Message, sentence);
            QVERIFY(snapshot(dados_) == now);
            for (const TRequest& q : server.requests().mid(seen))
                QVERIFY2(!isWrite(q), q.Path.constData());
        }
        QCOMPARE(storeLines(), store);
        QVERIFY(before.at(QStringLiteral("sincronizacao.estado")) ==
                snapshot(dados_).at(QStringLiteral("sincronizacao.estado")));
        // The command line names its own way; another calendar's name is named as it is.
        davsync::TConfig c = config(server);
        QCOMPARE(davsync::CalendarGoneMessage(c, true),
                 QStringLiteral("O calendário \"Lembretes\" não existe mais no servidor. Crie-o de "
                                "novo com \"tq30-cmd sincronizacao configurar %1 ana --criar\" ou "
                                "escolha outro com \"tq30-cmd sincronizacao configurar %1 ana "
                                "--calendario NOME\".")
                     .arg(QString::fromUtf8(server.url())));
        c.CalendarName = QStringLiteral("Casa e escola");
        QVERIFY(davsync::CalendarGoneMessage(c, true).contains(
            QStringLiteral("--criar --calendario 'Casa e escola'\"")));
        QVERIFY(davsync::CalendarGoneMessage(c, false).startsWith(
            QStringLiteral("O calendário \"Casa e escola\" não existe mais")));

        // Back on the server: the sync goes on from where it was, nothing lost on either side.
        server.setSwitches({});
        const davsync::TResult back = run(server);
        QVERIFY2(back.ok(), qPrintable(back.Message));
        QCOMPARE(back.Deleted, 0);
        QCOMPARE(storeLines(), store);
        QCOMPARE(serverSummaries(server),
                 (QStringList{QStringLiteral("Daqui"), QStringLiteral("De la")}));
    }

    // A reminder whose item went to another calendar of the user, changed here meanwhile: its
    // UID lives there (Cyrus 3.6 refuses it with 403 unique-scheduling-object-resource, others
    // with 409 no-uid-conflict), so it is made again under a fresh UID, in the same run, never
    // lost.
    void uidConflict_data() {
        QTest::addColumn<int>("status");
        QTest::newRow("403") << 403;
        QTest::newRow("409") << 409;
    }
    void uidConflict() {
        QFETCH(int, status);
        fake::TCalDav server;
        AddLembretes({make(2, 1, 9, "Mudou de lugar"), make(2, 2, 9, "Fica")});
        const davsync::TResult first = run(server);
        QVERIFY2(first.ok(), qPrintable(first.Message));
        const QByteArray name = nameOf(server, QStringLiteral("Mudou de lugar"));
        const QByteArray uid = name.chopped(4); // "<UID>.ics"
        QVERIFY(server.items().value(name).contains("UID:" + uid));

        // Moved to another calendar on another client; changed here.
        server.remove(name);
        fake::TSwitches elsewhere;
        elsewhere.UidElsewhere = uid;
        elsewhere.UidConflictStatus = status;
        server.setSwitches(elsewhere);
        change("Mudou de lugar", "Mudou de lugar e de texto");
        const davsync::TResult second = run(server);
        QVERIFY2(second.ok(), qPrintable(second.Message));
        const QByteArray again = nameOf(server, QStringLiteral("Mudou de lugar e de texto"));
        QVERIFY(!again.isEmpty());
        QVERIFY(again != name);
        const QByteArray fresh = again.chopped(4);
        QVERIFY(again.endsWith(".ics"));
        QVERIFY(server.items().value(again).contains("UID:" + fresh + "\r\n"));
        QVERIFY(fresh != uid);
        QCOMPARE(storeLines(), (QStringList{QStringLiteral("01/02 09|Mudou de lugar e de texto"),
                                            QStringLiteral("02/02 09|Fica")}));
        QCOMPARE(
            serverSummaries(server),
            (QStringList{QStringLiteral("Fica"), QStringLiteral("Mudou de lugar e de texto")}));
        // And stays one item.
        const davsync::TResult third = run(server);
        QVERIFY2(third.ok(), qPrintable(third.Message));
        QCOMPARE(server.items().size(), 2);
        QCOMPARE(storeLines().size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestServers)
#include "tst_servers.moc"
