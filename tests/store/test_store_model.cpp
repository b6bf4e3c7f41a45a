// Random sequences of adds, alters (same size, longer, shorter, to and from empty), deletes,
// reopens, restores and damaged offsets, each checked against a plain model of the reminders.
#include "store_model.h"
#include "storefixture.h"

#include <random>

class TestStoreModel : public QObject {
    Q_OBJECT
private slots:
    void randomSequencesMatchTheModel() {
        // TQ_MODEL_SEQUENCES raises the count for a longer run.
        const int sequences = qEnvironmentVariableIntValue("TQ_MODEL_SEQUENCES") > 0
                                  ? qEnvironmentVariableIntValue("TQ_MODEL_SEQUENCES")
                                  : 150;
        for (int seed = 1; seed <= sequences; ++seed) {
            StoreFixture f;
            std::mt19937 random(static_cast<unsigned>(seed));
            storemodel::Runner runner(f.dir.dados(), [&](int n) {
                return int(std::uniform_int_distribution<int>(0, n - 1)(random));
            });
            const QString error = runner.Run(60);
            QVERIFY2(error.isEmpty(), qPrintable(QStringLiteral("seed %1, ").arg(seed) + error));
            QVERIFY(f.boxes.seen.isEmpty());
        }
    }
};

QTEST_GUILESS_MAIN(TestStoreModel)
#include "test_store_model.moc"
