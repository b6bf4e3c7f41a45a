// ReadTextsAt: the reminders at some moments with their texts, read with one step of the store's
// files, each text what ReadLembrete reads of it.
#include "storefixture.h"

#include <QtTest>

#include <cmath>

namespace {

TDateTime at(int day, int hour) {
    return EncodeDate(2030, 3, day) + EncodeTime(hour, 0);
}

} // namespace

class TestStoreTexts : public QObject {
    Q_OBJECT
private slots:
    // Moments in any order, repeated, absent; empty texts; texts from the first byte of the data
    // file to its last: every reminder at an asked moment once, with its text, none other.
    void theRemindersAtTheMoments() {
        StoreFixture f;
        AddLembretes({Rec(at(1, 8), "primeiro"), Rec(at(2, 8), ""), Rec(at(2, 8), "segundo"),
                      Rec(at(3, 8), "fora"), Rec(at(2, 9), "depois"), Rec(at(4, 8), "o último")});
        storefs::ResetSteps();
        const TStoredTexts got =
            ReadTextsAt({at(4, 8), at(2, 8), std::nan(""), at(1, 8), at(2, 8), at(9, 9)});
        QCOMPARE(storefs::StepsTaken(), 1L);
        QStringList texts;
        for (size_t k = 0; k < got.Positions.size(); ++k) {
            if (k > 0) QVERIFY(got.Positions[k - 1] < got.Positions[k]);
            const TLembrete r = ReadAt(got.Positions[k]);
            QCOMPARE(got.TextOf(LembreteIndex[got.Positions[k]]).toByteArray(), r.Text);
            texts << QString::fromUtf8(r.Text);
        }
        QCOMPARE(texts, (QStringList{"primeiro", "segundo", "", "o último"}));
    }

    // Nothing at the moments asked, or no texts to read: no step at all.
    void nothingToRead() {
        StoreFixture f;
        AddLembretes({Rec(at(1, 8), "primeiro"), Rec(at(2, 8), "")});
        storefs::ResetSteps();
        QVERIFY(ReadTextsAt({at(5, 8)}).Positions.empty());
        const TStoredTexts empty = ReadTextsAt({at(2, 8)});
        QCOMPARE(empty.Positions.size(), size_t(1));
        QCOMPARE(empty.TextOf(LembreteIndex[empty.Positions[0]]).size(), 0);
        QCOMPARE(storefs::StepsTaken(), 0L);
    }

    // The data file can't be read: the message and the end of the program, as ReadLembrete's.
    void unreadable() {
        StoreFixture f;
        AddLembretes({Rec(at(1, 8), "primeiro")});
        storefs::SetStepHook([](long) { return true; });
        QVERIFY_THROWS_EXCEPTION(testsupport::ProgramEnded, ReadTextsAt({at(1, 8)}));
        storefs::SetStepHook({});
        QCOMPARE(f.boxes.seen.size(), 1);
        QVERIFY(StoreBusy); // (until the program ends, as after any failed read)
    }
};

QTEST_GUILESS_MAIN(TestStoreTexts)
#include "test_store_texts.moc"
