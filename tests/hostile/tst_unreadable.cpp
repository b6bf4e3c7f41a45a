// Server items that can't be read (no start, a damaged start): kept as they are, named once in
// the run's result, and not fetched again while their ETag stays the same. Real TSyncRuns over
// HTTP against fake_caldav.h.
#include "store/tq30_data.h"
#include "sync/tq30_sync.h"
#include "tests/hostile/fake_caldav.h"
#include "tests/hostile/storefixture.h"

#include <QTemporaryDir>
#include <QTest>

using hostile::TRequest;
using namespace storefix;

namespace {

// A VEVENT without DTSTART, with a summary to be known by.
const QByteArray NoStart = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//telefone//EN\r\n"
                           "BEGIN:VEVENT\r\nUID:sem-data\r\nDTSTAMP:20270101T000000Z\r\n"
                           "SUMMARY:Sem data\\, ainda\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
// A start that is no date, and no summary: known by its href.
const QByteArray BadStart = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//telefone//EN\r\n"
                            "BEGIN:VEVENT\r\nUID:lixo\r\nDTSTAMP:20270101T000000Z\r\n"
                            "DTSTART:amanha\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";

// Whether any request since `from` asked for the item `name`'s data (GET, or a multiget
// naming it).
bool fetched(const fake::TCalDav& server, qsizetype from, const QByteArray& name) {
    const QList<TRequest> all = server.requests();
    for (qsizetype i = from; i < all.size(); ++i) {
        const TRequest& r = all[i];
        if (r.Method == "GET" && r.Path.endsWith(name)) return true;
        if (r.Method == "REPORT" && r.Body.contains("calendar-multiget") && r.Body.contains(name))
            return true;
    }
    return false;
}

} // namespace

class TestUnreadable : public TStoreTest {
    Q_OBJECT

    QTemporaryDir dir_;
    QString dados_;

private slots:
    void init() {
        QVERIFY(dir_.isValid());
        dados_ = openStore(dir_.path());
        QVERIFY(!dados_.isEmpty());
    }
    void cleanup() { closeStore(); }

    // New unreadable items: named at the first run (summary, else the href's last segment),
    // then neither fetched nor named while unchanged, through a whole listing and one of
    // changes; once another client mends one it is fetched and becomes a reminder.
    void newItemsNamedOnce() {
        fake::TCalDav server;
        server.put("bom.ics", phoneItem("bom", "Bom", 15));
        server.put("sem-data.ics", NoStart);
        server.put("lixo.ics", BadStart);
        AddLembretes({make(2, 1, 9, "Daqui")});

        const davsync::TResult first = run(server);
        QVERIFY2(first.ok(), qPrintable(first.Message));
        QCOMPARE(first.Message, QStringLiteral("2 itens do servidor não puderam ser lidos e "
                                               "ficaram como estavam: lixo.ics, "
                                               "\u201CSem data, ainda\u201D."));
        QVERIFY2(davsync::Summary(first).endsWith(first.Message),
                 qPrintable(davsync::Summary(first)));
        QCOMPARE(first.Received, 1);
        QCOMPARE(storeLines(),
                 (QStringList{QStringLiteral("01/02 09|Daqui"), QStringLiteral("15/02 10|Bom")}));
        QCOMPARE(server.items().value("lixo.ics"), BadStart);
        QCOMPARE(server.items().value("sem-data.ics"), NoStart);

        // The next two runs: a whole listing naming them unchanged, then a listing of changes
        // (our reminder altered) that does not.
        for (int i = 0; i < 2; ++i) {
            if (i == 1) change("Daqui", "Daqui alterado");
            const qsizetype seen = server.requests().size();
            const davsync::TResult again = run(server);
            QVERIFY2(again.ok(), qPrintable(again.Message));
            QVERIFY2(again.Message.isEmpty(), qPrintable(again.Message));
            QVERIFY(!fetched(server, seen, "lixo.ics"));
            QVERIFY(!fetched(server, seen, "sem-data.ics"));
            QCOMPARE(again.Altered, i);
        }

        // Mended elsewhere: a new ETag, fetched, a reminder like any other; the other still
        // left alone.
        server.put("sem-data.ics", phoneItem("sem-data", "Agora com data", 20));
        const qsizetype seen = server.requests().size();
        const davsync::TResult mended = run(server);
        QVERIFY2(mended.ok(), qPrintable(mended.Message));
        QVERIFY2(mended.Message.isEmpty(), qPrintable(mended.Message));
        QCOMPARE(mended.Received, 1);
        QVERIFY(!fetched(server, seen, "lixo.ics"));
        QCOMPARE(storeLines(), (QStringList{QStringLiteral("01/02 09|Daqui alterado"),
                                            QStringLiteral("15/02 10|Bom"),
                                            QStringLiteral("20/02 10|Agora com data")}));
        QCOMPARE(server.items().value("lixo.ics"), BadStart);
    }

    // A synced item that another client damages: its reminder stays as it was, the item is
    // named once, and the next run neither fetches nor names it.
    void syncedItemDamaged() {
        fake::TCalDav server;
        server.put("bom.ics", phoneItem("bom", "Bom", 15));
        server.put("outro.ics", phoneItem("outro", "Outro", 16));
        QVERIFY(run(server).ok());
        const QStringList store = storeLines();
        QCOMPARE(store.size(), 2);

        server.put("bom.ics", NoStart);
        const davsync::TResult damaged = run(server);
        QVERIFY2(damaged.ok(), qPrintable(damaged.Message));
        QCOMPARE(damaged.Message, QStringLiteral("1 item do servidor não pôde ser lido e ficou "
                                                 "como estava: \u201CSem data, ainda\u201D."));
        QCOMPARE(storeLines(), store);

        const qsizetype seen = server.requests().size();
        const davsync::TResult next = run(server);
        QVERIFY2(next.ok() && next.Message.isEmpty(), qPrintable(next.Message));
        QVERIFY(!fetched(server, seen, "bom.ics"));
        QCOMPARE(storeLines(), store);
        QCOMPARE(server.items().value("bom.ics"), NoStart);
    }

    // Many: the first few named, the rest counted.
    void manyNamedFew() {
        fake::TCalDav server;
        for (int i = 1; i <= 5; ++i)
            server.put("x" + QByteArray::number(i) + ".ics", BadStart);
        const davsync::TResult r = run(server);
        QVERIFY2(r.ok(), qPrintable(r.Message));
        QCOMPARE(r.Message, QStringLiteral("5 itens do servidor não puderam ser lidos e ficaram "
                                           "como estavam: x1.ics, x2.ics, x3.ics e mais 2."));
        QVERIFY(storeLines().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestUnreadable)
#include "tst_unreadable.moc"
