#pragma once
// The program as the user starts it (store, main window, check timer) over a folder of its own,
// with a standing clock, a tray, answered boxes and no sound; and its windows opened the way
// the user opens them: the main window's buttons and, for an alarm, the reminder check.
#include "app/tq30_main.h"
#include "platform/sound.h"
#include "store/tq30_data.h"
#include "tests/support/testsupport.h"
#include "windows/tq30_config/tq30_config.h"
#include "windows/tq30_lembrete/tq30_lembrete.h"
#include "windows/tq30_list/tq30_list.h"

#include <QApplication>
#include <QTest>

#include <memory>

struct ProgramFixture {
    testsupport::TempProgramDir dir{true};
    testsupport::MessageBoxRecorder boxes;
    testsupport::FakeClock clock{QDateTime(QDate(2024, 3, 14), QTime(7, 30, 0))};
    testsupport::DatePattern pattern{QStringLiteral("dd/MM/yyyy")};

    ProgramFixture() {
        platform::SetPlayWaveHook([](const QString&) {});
        SetTrayAvailableProbe([] { return true; });
        SetReminderScreenSize([] { return QSize(1024, 768); });
        platform::SetApplicationTitle(QString());
        ok = StartProgram({});
        if (ok) QTRY_VERIFY_WITH_TIMEOUT(formTQ30->FirstActivationDone(), 5000);
    }
    ~ProgramFixture() {
        if (formTQ30) FinishProgram();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        SetReminderScreenSize({});
        SetTrayAvailableProbe({});
        platform::SetPlayWaveHook({});
    }
    bool ok = false;

    template <class W> static W* Find() {
        for (QWidget* w : WindowInventory())
            if (auto* found = qobject_cast<W*>(w); found && found->isVisible()) return found;
        return nullptr;
    }
    static QList<TformLembrete*> Reminders() {
        QList<TformLembrete*> found;
        for (QWidget* w : WindowInventory())
            if (auto* r = qobject_cast<TformLembrete*>(w)) found << r;
        return found;
    }
    // The window made the active one, as the window system does with a window brought forward.
    static bool Activate(QWidget* w) {
        w->raise();
        w->activateWindow();
        QApplication::setActiveWindow(w);
        return QTest::qWaitForWindowActive(w);
    }

    TformLembrete* NewReminder() {
        formTQ30->bNovoClick();
        return Reminders().isEmpty() ? nullptr : Reminders().last();
    }
    TformList* List() {
        formTQ30->bListaClick();
        return Find<TformList>();
    }
    TformConfig* Settings() {
        formTQ30->bConfigClick();
        return Find<TformConfig>();
    }
    // A reminder due now, announced by the check: its alarm window.
    TformLembrete* Alarm(const QByteArray& text) {
        TLembrete r;
        const QDate d = clock.now.date();
        r.DateTime = EncodeDate(d.year(), d.month(), d.day()) +
                     EncodeTime(clock.now.time().hour(), clock.now.time().minute());
        r.Text = text;
        AddLembrete(r);
        LastCheckedMinute = -1;
        formTQ30->timerChecaTimer();
        for (TformLembrete* w : Reminders())
            if (w->Mode == ModeAlarm && w->Lembrete.Text == text) return w;
        return nullptr;
    }
    // Every window but the main one closed, as the user would.
    static void CloseSecondaryWindows() {
        for (QWidget* w : WindowInventory())
            if (w != formTQ30) w->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};
