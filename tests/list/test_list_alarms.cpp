// The list window beside the running program's alarm windows: a delete in the list takes away
// the deleted reminder's window only. An alarm put off ("Adiar") stays put off until its time,
// the other alarms stay open, and every other reminder stays as it was.
#include "app/tq30_main.h"
#include "platform/sound.h"
#include "store/tq30_data.h"
#include "tests/support/testsupport.h"
#include "windows/tq30_adiar/tq30_adiar.h"
#include "windows/tq30_lembrete/tq30_lembrete.h"
#include "windows/tq30_list/tq30_list.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QTest>

#include <map>
#include <memory>

using namespace testsupport;

namespace {

TDateTime at(int y, int mo, int d, int h, int mi) {
    return EncodeDate(y, mo, d) + EncodeTime(h, mi);
}

QList<TformLembrete*> reminderWindows() {
    QList<TformLembrete*> found;
    for (QWidget* w : WindowInventory())
        if (auto* r = qobject_cast<TformLembrete*>(w)) found << r;
    return found;
}

TformLembrete* windowOf(const QByteArray& text) {
    for (TformLembrete* w : reminderWindows())
        if (w->Lembrete.Text == text) return w;
    return nullptr;
}

// Every stored reminder by its text: moment and repetition.
std::map<QByteArray, std::pair<TDateTime, int>> stored() {
    std::map<QByteArray, std::pair<TDateTime, int>> out;
    for (int i = 0; i < LembreteIndex.Count(); ++i) {
        TLembrete r;
        ReadLembrete(i, r);
        out[r.Text] = {r.DateTime, r.Repeat};
    }
    return out;
}

} // namespace

class TestListAlarms : public QObject {
    Q_OBJECT

    std::unique_ptr<TempProgramDir> dir_;
    std::unique_ptr<MessageBoxRecorder> boxes_;
    std::unique_ptr<FakeClock> clock_;
    std::unique_ptr<DatePattern> pattern_;
    QStringList sounds_;

    void check() { formTQ30->timerChecaTimer(); }
    static void add(TDateTime when, const QByteArray& text, uint8_t repeat = RepeatNone) {
        TLembrete r;
        r.DateTime = when;
        r.Text = text;
        r.Repeat = repeat;
        AddLembrete(r);
    }

private slots:
    void init() {
        dir_ = std::make_unique<TempProgramDir>(true);
        boxes_ = std::make_unique<MessageBoxRecorder>();
        clock_ = std::make_unique<FakeClock>(QDateTime(QDate(2024, 3, 14), QTime(7, 30, 0)));
        pattern_ = std::make_unique<DatePattern>(QStringLiteral("dd/MM/yyyy"));
        sounds_.clear();
        platform::SetPlayWaveHook([this](const QString& path) { sounds_ << path; });
        SetTrayAvailableProbe([] { return true; });
        SetReminderScreenSize([] { return QSize(1024, 768); });
        QVERIFY(StartProgram({}));
        QTRY_VERIFY(formTQ30->FirstActivationDone());
    }
    void cleanup() {
        if (formTQ30) FinishProgram();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        SetReminderScreenSize({});
        SetTrayAvailableProbe({});
        platform::SetPlayWaveHook({});
        pattern_.reset();
        clock_.reset();
        boxes_.reset();
        dir_.reset();
    }

    // Three alarms open, one put off for 15 minutes; then "Excluir" in "Ler / Alterar
    // Lembretes" on the row of `deleted`.
    void deleteLeavesOtherWindowsAlone_data() {
        QTest::addColumn<QByteArray>("deleted");
        QTest::newRow("another alarm's reminder") << QByteArray("Reuniao");
        QTest::newRow("a reminder not due yet") << QByteArray("Amanha");
        QTest::newRow("the one put off") << QByteArray("Remedio");
    }
    void deleteLeavesOtherWindowsAlone() {
        QFETCH(QByteArray, deleted);
        add(at(2024, 3, 14, 7, 0), "Remedio", RepeatDaily);
        add(at(2024, 3, 14, 7, 15), "Reuniao");
        add(at(2024, 3, 14, 7, 20), "Dentista", RepeatWeekly);
        add(at(2024, 3, 15, 8, 0), "Amanha");
        check();
        QCOMPARE(reminderWindows().size(), 3);
        QPointer<TformLembrete> snoozedWindow = windowOf("Remedio");
        QVERIFY(snoozedWindow);
        TAdiar* snooze = snoozedWindow->findChild<TAdiar*>();
        snooze->Menu()->findChild<QAction*>(QStringLiteral("pmAdiar15"))->trigger();
        QVERIFY(snooze->Snoozed());
        QVERIFY(!snoozedWindow->isVisible());
        const QDateTime until = snooze->Until();
        // A new reminder being written meanwhile: never the list's to close.
        formTQ30->bNovoClick();
        QCOMPARE(reminderWindows().size(), 4);
        std::map<QByteArray, QPointer<TformLembrete>> open;
        for (TformLembrete* w : reminderWindows())
            open[w->Mode == ModeNew ? QByteArray("novo") : w->Lembrete.Text] = w;

        formTQ30->bListaClick();
        TformList* list = nullptr;
        for (QWidget* w : WindowInventory())
            if (auto* l = qobject_cast<TformList*>(w)) list = l;
        QVERIFY(list);
        list->bListarClick();
        QCOMPARE(list->ListedEntries.Count(), 4);
        int row = -1;
        for (int r = 0; r < list->ListedEntries.Count(); ++r) {
            TLembrete listed = LembreteOf(list->ListedEntries[r]);
            ReadLembrete(FindLembrete(listed), listed);
            if (listed.Text == deleted) row = r;
        }
        QVERIFY(row >= 0);
        auto before = stored();
        list->SelectRow(row);
        boxes_->answers << platform::IDYES;
        list->bDelClick();
        QCOMPARE(boxes_->seen.size(), 1);
        QVERIFY(boxes_->seen[0].text.startsWith(QStringLiteral("Deseja realmente excluir")));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        // The store: that one gone, every other one as it was.
        before.erase(deleted);
        QVERIFY(stored() == before);
        // The windows: the deleted reminder's went, every other one stays as it was.
        for (const auto& [text, w] : open) {
            if (text == deleted) {
                QVERIFY2(!w, text.constData());
                continue;
            }
            QVERIFY2(w, text.constData());
            QCOMPARE(w->isVisible(), text != "Remedio");
        }
        if (deleted != "Remedio") {
            QVERIFY(snooze->Snoozed());
            QCOMPARE(snooze->Until(), until);
        }
        const int windows = int(open.size()) - (deleted == "Amanha" ? 0 : 1);
        QCOMPARE(reminderWindows().size(), windows);

        // The checks until the snooze ends open nothing: the alarm put off is still on its way.
        sounds_.clear();
        for (int minute = 1; minute < 15; ++minute) {
            clock_->advanceSeconds(60);
            check();
            if (snoozedWindow) snooze->CheckTime();
        }
        QCOMPARE(reminderWindows().size(), windows);
        QVERIFY(sounds_.isEmpty());
        if (snoozedWindow) QVERIFY(!snoozedWindow->isVisible());

        // Its time up, it comes back once, with its sound (unless it was the one deleted).
        clock_->advanceSeconds(60);
        if (snoozedWindow) snooze->CheckTime();
        check();
        QCOMPARE(reminderWindows().size(), windows);
        QCOMPARE(sounds_.size(), deleted == "Remedio" ? 0 : 1);
        if (deleted != "Remedio") {
            QVERIFY(snoozedWindow && snoozedWindow->isVisible());
            QVERIFY(!snooze->Snoozed());
        }
        QVERIFY(stored() == before);
    }
};

QTEST_MAIN(TestListAlarms)
#include "test_list_alarms.moc"
