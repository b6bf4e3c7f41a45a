// Which store reminder a sync entry stands for when the reminder moved on by whole repetitions
// ("Excluir" on a due repeating reminder, past every missed occurrence at once): the moves the
// store makes are recognised, and nothing else is.
#include "sync/match.h"

#include <QTest>

using namespace davsync;

Q_DECLARE_METATYPE(TDateTime)

namespace {
TDateTime at(int y, int mo, int d, int h = 8, int mi = 0) {
    return EncodeDate(y, mo, d) + EncodeTime(h, mi);
}
} // namespace

class TestMatch : public QObject {
    Q_OBJECT
private slots:
    void movedOn_data() {
        QTest::addColumn<TDateTime>("earlier");
        QTest::addColumn<TDateTime>("later");
        QTest::addColumn<int>("repeat");
        QTest::addColumn<bool>("moved");
        QTest::newRow("daily, days on")
            << at(2027, 1, 1) << at(2027, 1, 9) << int(RepeatDaily) << true;
        QTest::newRow("daily, another minute")
            << at(2027, 1, 1) << at(2027, 1, 9, 8, 1) << int(RepeatDaily) << false;
        QTest::newRow("weekly, three weeks")
            << at(2027, 1, 1) << at(2027, 1, 22) << int(RepeatWeekly) << true;
        QTest::newRow("weekly, not whole weeks")
            << at(2027, 1, 1) << at(2027, 1, 23) << int(RepeatWeekly) << false;
        QTest::newRow("monthly, the same day")
            << at(2027, 1, 15) << at(2027, 6, 15) << int(RepeatMonthly) << true;
        QTest::newRow("monthly 31st, a short month's last day")
            << at(2027, 1, 31) << at(2027, 4, 30) << int(RepeatMonthly) << true;
        // The store steps 31/12 to 31/01, 29/02, then keeps the 29th.
        QTest::newRow("monthly 31st, shortened then several months on")
            << at(2027, 12, 31) << at(2028, 3, 29) << int(RepeatMonthly) << true;
        QTest::newRow("monthly 31st, shortened, on to May")
            << at(2027, 12, 31) << at(2028, 5, 29) << int(RepeatMonthly) << true;
        QTest::newRow("monthly, another day")
            << at(2027, 12, 31) << at(2028, 3, 27) << int(RepeatMonthly) << false;
        QTest::newRow("monthly, back in time")
            << at(2028, 3, 29) << at(2027, 12, 31) << int(RepeatMonthly) << false;
        QTest::newRow("yearly 29 February, then the 28th years on")
            << at(2028, 2, 29) << at(2031, 2, 28) << int(RepeatYearly) << true;
        QTest::newRow("yearly 29 February, 28th on into a leap year")
            << at(2028, 2, 29) << at(2032, 2, 28) << int(RepeatYearly) << true;
        QTest::newRow("yearly, another month")
            << at(2028, 2, 29) << at(2032, 3, 29) << int(RepeatYearly) << false;
        QTest::newRow("no repetition")
            << at(2027, 1, 1) << at(2027, 1, 2) << int(RepeatNone) << false;
    }
    void movedOn() {
        QFETCH(TDateTime, earlier);
        QFETCH(TDateTime, later);
        QFETCH(int, repeat);
        QFETCH(bool, moved);
        QCOMPARE(MovedOn(earlier, later, uint8_t(repeat)), moved);
    }

    // Two monthly reminders of one text on the 31st, at two hours, both past such a jump: each
    // entry finds its own, and the one-off beside them keeps its entry.
    void matchedAfterTheJump() {
        auto entry = [](TDateTime when, uint8_t repeat, const char* text, int32_t offset) {
            TEntryKey k;
            k.HasBase = true;
            k.Base = {when, repeat, text};
            k.Offset = offset;
            return k;
        };
        auto reminder = [](TDateTime when, uint8_t repeat, const char* text, int32_t offset) {
            TLembrete r;
            r.DateTime = when;
            r.Repeat = repeat;
            r.Text = text;
            r.TextOffset = offset;
            r.TextLength = uint16_t(r.Text.size());
            return r;
        };
        const std::vector<TEntryKey> entries = {
            entry(at(2027, 12, 31, 8), RepeatMonthly, "Aluguel", 0),
            entry(at(2027, 12, 31, 20), RepeatMonthly, "Aluguel", 7),
            entry(at(2028, 1, 5), RepeatNone, "Dentista", 14)};
        // Sorted by date, as the store lists them.
        const std::vector<TLembrete> store = {
            reminder(at(2028, 1, 5), RepeatNone, "Dentista", 14),
            reminder(at(2028, 3, 29, 8), RepeatMonthly, "Aluguel", 0),
            reminder(at(2028, 3, 29, 20), RepeatMonthly, "Aluguel", 7)};
        const TMatch m = MatchStore(entries, store);
        QCOMPARE(m.EntryToStore, (std::vector<int>{1, 2, 0}));
        QCOMPARE(m.StoreToEntry, (std::vector<int>{2, 0, 1}));
    }
};

QTEST_MAIN(TestMatch)
#include "tst_match.moc"
