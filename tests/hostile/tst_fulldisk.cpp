// A disk that fills while a sync run writes what it received: the run fails and says why, the
// store and the sync state stay as they were, and the program goes on. Every run here is a real
// TSyncRun over HTTP against the fake server (fake_caldav.h); the full disk is a step of the
// store's batch made to fail (storefs::SetStepHook), with ENOSPC.
#include "store/fileops.h"
#include "store/tq30_data.h"
#include "sync/tq30_sync.h"
#include "tests/hostile/fake_caldav.h"
#include "tests/hostile/storefixture.h"

#include <QTest>

using namespace storefix;

class TestFullDisk : public TStoreTest {
    Q_OBJECT

private slots:
    void init() {
        QVERIFY(dir_.isValid());
        QVERIFY(openOwnStore());
    }
    void cleanup() {
        storefs::SetStepHook({});
        closeStore();
    }

    // The disk full while a run writes what it received (a step of the store's batch fails):
    // the run fails, naming the file and the reason, with the store and the state as they
    // were; this process goes on (the store takes the user's changes), and the next run
    // receives the same items once.
    void fullDiskWhileReceiving_data() {
        QTest::addColumn<bool>("cut");    // the batch also takes a text out of the data file
        QTest::addColumn<int>("failing"); // which step of the batch's own
        QTest::addColumn<QString>("file");
        QTest::newRow("adds: the texts") << false << 1 << "tq2003.dat";
        QTest::newRow("adds: the new index") << false << 2 << "tq2003.idx.tmp";
        QTest::newRow("adds: its commit") << false << 3 << "tq2003.idx";
        QTest::newRow("rebuild: the new index") << true << 1 << "tq2003.idx.tmp";
        QTest::newRow("rebuild: the journal") << true << 2 << "tq2003.jnl.tmp";
        QTest::newRow("rebuild: the data file made again") << true << 5 << "tq2003.dat";
        QTest::newRow("rebuild: its commit") << true << 9 << "tq2003.idx";
    }
    void fullDiskWhileReceiving() {
        QFETCH(bool, cut);
        QFETCH(int, failing);
        QFETCH(QString, file);
        fake::TCalDav server;
        AddLembretes({make(2, 1, 9, "Um"), make(2, 2, 9, "Dois"), make(2, 3, 9, "Tres"),
                      make(2, 4, 9, "Quatro")});
        const davsync::TResult first = run(server);
        QVERIFY2(first.ok(), qPrintable(first.Message));
        server.put("la.ics", phoneItem("la", "De la", 15));
        if (cut) server.remove(nameOf(server, QStringLiteral("Dois")));
        const auto before = snapshot(dados_);
        const QStringList store = storeLines();

        // Only the batch's steps count (the store busy without a reader); one of them fails.
        int taken = 0;
        storefs::SetStepHook([&](long) { return StoreBusy && !IndexInUse && ++taken == failing; });
        const davsync::TResult failed = run(server);
        storefs::SetStepHook({});
        QCOMPARE(failed.Error, davsync::ErrorKind::Store);
        QCOMPARE(failed.Message,
                 QStringLiteral("Não foi possível gravar os lembretes recebidos; nada foi "
                                "alterado. Não foi possível gravar o arquivo %1 (não há espaço "
                                "no disco).")
                     .arg(dados_ + file));
        QVERIFY(!StoreBusy);
        QCOMPARE(storeLines(), store);
        QVERIFY(snapshot(dados_) == before);

        AddLembretes({make(3, 1, 9, "Depois")});
        QVERIFY(storeLines().contains(QStringLiteral("01/03 09|Depois")));
        const davsync::TResult next = run(server);
        QVERIFY2(next.ok(), qPrintable(next.Message));
        QCOMPARE(next.Received, 1);
        QCOMPARE(next.Deleted, cut ? 1 : 0);
        QStringList expected = store;
        expected << QStringLiteral("15/02 10|De la") << QStringLiteral("01/03 09|Depois");
        if (cut) expected.removeAll(QStringLiteral("02/02 09|Dois"));
        expected.sort();
        QCOMPARE(storeLines(), expected);
    }
};

QTEST_GUILESS_MAIN(TestFullDisk)
#include "tst_fulldisk.moc"
