// Snooze ("Adiar") of an alarm window: the menu on the window, on OK and under Ctrl+D; the
// window away and back with its sound on the injected clock; the stored reminder untouched.
#include "app/tq30_main.h"
#include "platform/codepage.h"
#include "platform/sound.h"
#include "store/tq30_data.h"
#include "tests/support/testsupport.h"
#include "windows/tq30_adiar/tq30_adiar.h"
#include "windows/tq30_lembrete/tq30_lembrete.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <ctime>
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

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Where every control sits, and which are there: a snooze must not move or add any.
QStringList layout(QWidget* w) {
    QStringList out{QStringLiteral("size %1x%2").arg(w->width()).arg(w->height())};
    for (QWidget* c : w->findChildren<QWidget*>()) {
        if (c->objectName().isEmpty() || qobject_cast<QMenu*>(c)) continue;
        const QRect g = c->geometry();
        out << QStringLiteral("%1 %2,%3 %4x%5 %6")
                   .arg(c->objectName())
                   .arg(g.x())
                   .arg(g.y())
                   .arg(g.width())
                   .arg(g.height())
                   .arg(c->isVisibleTo(w));
    }
    out.sort();
    return out;
}

QAction* item(TAdiar* snooze, int minutes) {
    return snooze->Menu()->findChild<QAction*>(QStringLiteral("pmAdiar%1").arg(minutes));
}

} // namespace

class TestAdiar : public QObject {
    Q_OBJECT

    std::unique_ptr<TempProgramDir> dir_;
    std::unique_ptr<MessageBoxRecorder> boxes_;
    std::unique_ptr<FakeClock> clock_;
    std::unique_ptr<DatePattern> pattern_;
    QStringList sounds_;
    bool zoneSet_ = false;
    QByteArray tzBefore_; // empty: TZ was not set

    void start() {
        QVERIFY(StartProgram({}));
        QTRY_VERIFY(formTQ30->FirstActivationDone());
    }
    // The reminder check at the current (fake) minute.
    void check() { formTQ30->timerChecaTimer(); }
    void minuteOn(int minutes = 1) {
        clock_->advanceSeconds(60 * minutes);
        check();
    }
    // A reminder due now, and the alarm window the check opened for it.
    TformLembrete* alarm(uint8_t repeat = RepeatNone) {
        TLembrete r;
        r.DateTime = at(2024, 3, 14, 7, 30);
        r.Repeat = repeat;
        r.Text = "Tomar o rem\xe9"
                 "dio";
        AddLembrete(r);
        check();
        const auto windows = reminderWindows();
        if (windows.size() != 1 || windows[0]->Mode != ModeAlarm) return nullptr;
        return windows[0];
    }
    static TAdiar* snoozeOf(TformLembrete* w) { return w->findChild<TAdiar*>(); }
    // The computer's zone, as the C library reads it (TZ). At first the clock keeps its wall
    // time; after that it keeps its moment, as a zone changing under the running program.
    void setZone(const QByteArray& zone) {
        const qint64 moment = clock_->now.toMSecsSinceEpoch();
        const bool first = !zoneSet_;
        if (first) tzBefore_ = qgetenv("TZ");
        zoneSet_ = true;
        qputenv("TZ", zone);
        tzset();
        clock_->now = first ? QDateTime(clock_->now.date(), clock_->now.time())
                            : QDateTime::fromMSecsSinceEpoch(moment);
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
        start();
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
        if (zoneSet_) {
            tzBefore_.isEmpty() ? qunsetenv("TZ") : qputenv("TZ", tzBefore_);
            tzset();
            zoneSet_ = false;
        }
    }

    // The menu opens from the window, from OK and from the key, and only in ModeAlarm.
    void menuWays_data() {
        QTest::addColumn<QString>("way");
        QTest::newRow("window") << "window";
        QTest::newRow("OK button") << "bOK";
        QTest::newRow("Ctrl+D") << "key";
    }
    void menuWays() {
        QFETCH(QString, way);
        TformLembrete* w = alarm();
        QVERIFY(w);
        QTRY_VERIFY(w->isVisible());
        TAdiar* snooze = snoozeOf(w);
        QVERIFY(snooze);
        auto* ok = w->findChild<QPushButton*>(QStringLiteral("bOK"));
        auto open = [&] {
            if (way == QLatin1String("window"))
                emit w->customContextMenuRequested(QPoint(10, 10));
            else if (way == QLatin1String("bOK"))
                emit ok->customContextMenuRequested(QPoint(3, 3));
            else
                QTest::keyClick(w->findChild<QWidget*>(QStringLiteral("mLembrete")), Qt::Key_D,
                                Qt::ControlModifier);
        };
        open();
        QTRY_VERIFY(snooze->Menu()->isVisible());
        QStringList captions;
        for (QAction* a : snooze->Menu()->actions())
            captions << a->text();
        QCOMPARE(captions, (QStringList{"Adiar 5 minutos", "Adiar 10 minutos", "Adiar 15 minutos",
                                        "Adiar 30 minutos", "Adiar 1 hora"}));
        // Picked with the keyboard: the first item is already marked after Ctrl+D.
        if (way == QLatin1String("key")) {
            QTest::keyClick(snooze->Menu(), Qt::Key_Down);
            QTest::keyClick(snooze->Menu(), Qt::Key_Return);
            QTRY_VERIFY(snooze->Snoozed());
            QCOMPARE(snooze->Until(), clock_->now.addSecs(10 * 60));
        } else {
            snooze->Menu()->hide();
        }
        // Not in the other modes: the key stays the text field's own, no menu.
        FinishProgram();
        start();
        TLembrete r;
        ReadLembrete(0, r);
        for (uint8_t mode : {ModeNew, ModeEdit}) {
            auto* other = new TformLembrete(nullptr);
            other->EntryIndex = 0;
            other->Mode = mode;
            other->show();
            QVERIFY(QTest::qWaitForWindowExposed(other));
            way == QLatin1String("bOK") ? emit other->findChild<QPushButton*>(QStringLiteral("bOK"))
                                              ->customContextMenuRequested(QPoint(3, 3))
                                        : emit other->customContextMenuRequested(QPoint(10, 10));
            QTest::keyClick(other->findChild<QWidget*>(QStringLiteral("mLembrete")), Qt::Key_D,
                            Qt::ControlModifier);
            QTest::qWait(50);
            QVERIFY(!snoozeOf(other)->Menu()->isVisible());
            QVERIFY(!snoozeOf(other)->Snoozed());
            other->close();
        }
    }

    // Away for its time, back with the sound; the store untouched and no second window.
    void snoozeAndWake_data() {
        QTest::addColumn<int>("minutes");
        for (int m : TAdiar::Minutes)
            QTest::newRow(qPrintable(QString::number(m))) << m;
    }
    void snoozeAndWake() {
        QFETCH(int, minutes);
        QPointer<TformLembrete> w = alarm(RepeatWeekly);
        QVERIFY(w);
        QTRY_VERIFY(w->isVisible());
        const QStringList before = layout(w);
        const QPoint where = w->pos();
        const QByteArray idx = readFile(IdxPath), dat = readFile(DatPath);
        sounds_.clear();

        item(snoozeOf(w), minutes)->trigger();
        QVERIFY(!w->isVisible());
        QVERIFY(IsReminderWindowOpen(w->Lembrete.Id));
        // The check keeps running each minute and opens nothing for it.
        for (int i = 1; i < minutes; ++i) {
            minuteOn();
            snoozeOf(w)->CheckTime();
        }
        clock_->advanceSeconds(59);
        snoozeOf(w)->CheckTime();
        QVERIFY(!w->isVisible());
        QCOMPARE(reminderWindows().size(), 1);
        QVERIFY(sounds_.isEmpty());
        QCOMPARE(readFile(IdxPath), idx);
        QCOMPARE(readFile(DatPath), dat);

        // Time is up: the timer's next look brings it back.
        clock_->advanceSeconds(1);
        QTRY_VERIFY_WITH_TIMEOUT(w->isVisible(), 3000);
        QCOMPARE(sounds_.size(), 1);
        QCOMPARE(reminderWindows(), QList<TformLembrete*>{w.data()});
        QCOMPARE(w->Mode, uint8_t(ModeAlarm));
        QCOMPARE(w->pos(), where);
        QCOMPARE(layout(w), before);
        QCOMPARE(readFile(IdxPath), idx);
        QCOMPARE(readFile(DatPath), dat);
    }

    // A snooze of 5 minutes, and a minute into it the wall clock or the steady clock moves on
    // its own (a clock set, a change of the computer's zone, a suspend): back when its minutes
    // have passed on the steady clock, whatever the wall clock says, and only once; the
    // reminder check meanwhile does not open the hidden alarm again.
    void snoozeAcrossClockChanges_data() {
        QTest::addColumn<QByteArray>("zone");   // TZ at the snooze; empty: as the test runs
        QTest::addColumn<QByteArray>("toZone"); // TZ after the change; empty: unchanged
        QTest::addColumn<int>("wallJump");      // seconds, the wall clock alone
        QTest::addColumn<int>("steadyJump");    // seconds, the steady clock alone
        QTest::addColumn<int>("backAfter");     // seconds after the change; 0: at once
        const QByteArray none, saoPaulo("America/Sao_Paulo"), lisbon("Europe/Lisbon");
        QTest::newRow("zone east, São Paulo to Lisbon") << saoPaulo << lisbon << 0 << 0 << 240;
        QTest::newRow("zone west, Lisbon to São Paulo") << lisbon << saoPaulo << 0 << 0 << 240;
        QTest::newRow("wall clock on 3 h (a zone east)") << none << none << 3 * 3600 << 0 << 240;
        QTest::newRow("wall clock back 3 h (a zone west)") << none << none << -3 * 3600 << 0 << 240;
        QTest::newRow("clock set on 2 min") << none << none << 120 << 0 << 240;
        QTest::newRow("clock set back 2 h") << none << none << -7200 << 0 << 240;
        QTest::newRow("suspend of 10 min") << none << none << 600 << 600 << 0;
        QTest::newRow("suspend of 2 min") << none << none << 120 << 120 << 120;
        QTest::newRow("suspend of 10 min, then set back 1 h")
            << none << none << 600 - 3600 << 600 << 0;
        QTest::newRow("zone east during a suspend of 10 min")
            << saoPaulo << lisbon << 600 << 600 << 0;
    }
    void snoozeAcrossClockChanges() {
        QFETCH(QByteArray, zone);
        QFETCH(QByteArray, toZone);
        QFETCH(int, wallJump);
        QFETCH(int, steadyJump);
        QFETCH(int, backAfter);
        if (!zone.isEmpty()) setZone(zone);
        QPointer<TformLembrete> w = alarm(RepeatDaily);
        QVERIFY(w);
        QTRY_VERIFY(w->isVisible());
        const QByteArray idx = readFile(IdxPath), dat = readFile(DatPath);
        sounds_.clear();
        TAdiar* snooze = snoozeOf(w);
        item(snooze, 5)->trigger();
        clock_->advanceSeconds(60);
        snooze->CheckTime();
        check();
        QVERIFY(!w->isVisible());

        if (!toZone.isEmpty()) setZone(toZone);
        clock_->now = clock_->now.addSecs(wallJump);
        clock_->steadyMs += qint64(steadyJump) * 1000;
        if (backAfter > 0) {
            snooze->CheckTime();
            check();
            clock_->advanceSeconds(backAfter - 1);
            snooze->CheckTime();
            check(); // the reminder check opens no second window meanwhile
            QVERIFY(!w->isVisible());
            QVERIFY(snooze->Snoozed());
            QCOMPARE(reminderWindows(), QList<TformLembrete*>{w.data()});
            QVERIFY(sounds_.isEmpty());
            clock_->advanceSeconds(1);
        }
        snooze->CheckTime();
        QVERIFY(w->isVisible());
        QVERIFY(!snooze->Snoozed());
        QCOMPARE(sounds_.size(), 1);
        clock_->advanceSeconds(3600);
        snooze->CheckTime();
        check();
        QCOMPARE(sounds_.size(), 1);
        QCOMPARE(reminderWindows(), QList<TformLembrete*>{w.data()});
        QCOMPARE(readFile(IdxPath), idx);
        QCOMPARE(readFile(DatPath), dat);
    }

    // "Excluir" after a snooze moves a repeating reminder from its own time, not the snooze's.
    void repeatingKeepsItsTime() {
        QPointer<TformLembrete> w = alarm(RepeatWeekly);
        QVERIFY(w);
        snoozeOf(w)->Snooze(30);
        clock_->advanceSeconds(30 * 60);
        snoozeOf(w)->CheckTime();
        QVERIFY(w->isVisible());
        boxes_->answers << platform::IDYES;
        QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("bAlternate")), Qt::LeftButton);
        QTRY_VERIFY(!w);
        QCOMPARE(LembreteIndex.Count(), 1);
        QCOMPARE(LembreteIndex[0].DateTime, at(2024, 3, 21, 7, 30));
    }

    // The program ends while the alarm is away: the reminder is still due at the next start.
    void programEndsWhileSnoozed() {
        TformLembrete* w = alarm();
        QVERIFY(w);
        snoozeOf(w)->Snooze(60);
        FinishProgram();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        clock_->advanceSeconds(5 * 60);
        start();
        check();
        QCOMPARE(reminderWindows().size(), 1);
        QCOMPARE(reminderWindows()[0]->Mode, uint8_t(ModeAlarm));
        QCOMPARE(reminderWindows()[0]->Lembrete.Text, QByteArray("Tomar o rem\xe9"
                                                                 "dio"));
    }

    // The list's "Alterar" on a snoozed alarm brings its window back at once, in ModeEdit.
    void switchToEditWakes() {
        QPointer<TformLembrete> w = alarm();
        QVERIFY(w);
        snoozeOf(w)->Snooze(15);
        QVERIFY(!w->isVisible());
        sounds_.clear();
        w->SwitchToEdit();
        QVERIFY(w->isVisible());
        QVERIFY(!snoozeOf(w)->Snoozed());
        QVERIFY(sounds_.isEmpty());
        QCOMPARE(w->Mode, uint8_t(ModeEdit));
    }
};

QTEST_MAIN(TestAdiar)
#include "test_adiar.moc"
