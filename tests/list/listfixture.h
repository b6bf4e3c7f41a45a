/*
 * Builds, for one test, an open store and a visible list window on a clock set to 10 March 2024,
 * 09:00, and takes the windows down before the store. Add goes through the program's own
 * AddLembrete, so the list window hears of each new reminder through the store-changed handler
 * that the constructor sets. ReminderWindows finds visible reminder windows for the tests, and the
 * destructor uses it to delete those a test leaves open.
 */
#pragma once
// A list window over a store of its own: fixed clock and date pattern, answered boxes.
#include "app/tq30_main.h"
#include "controls/artwork.h"
#include "controls/dateedit.h"
#include "platform/msgbox.h"
#include "store/tq30_data.h"
#include "tests/support/testsupport.h"
#include "windows/tq30_lembrete/tq30_lembrete.h"
#include "windows/tq30_list/tq30_list.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>

#include <memory>

inline TDateTime At(int y, int mo, int d, int h = 0, int mi = 0) {
    return EncodeDate(y, mo, d) + EncodeTime(h, mi);
}

inline void Add(TDateTime when, const QByteArray& text, uint8_t repeat = RepeatNone) {
    TLembrete r;
    r.DateTime = when;
    r.Text = text;
    r.Repeat = repeat;
    AddLembrete(r);
}

inline QList<TformLembrete*> ReminderWindows() {
    QList<TformLembrete*> found;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* f = qobject_cast<TformLembrete*>(w); f && f->isVisible()) found << f;
    return found;
}

struct ListFixture {
    testsupport::TempProgramDir dir;
    testsupport::FakeClock clock{QDateTime(QDate(2024, 3, 10), QTime(9, 0))};
    testsupport::DatePattern pattern{QStringLiteral("dd/MM/yyyy")};
    testsupport::EndProgramTrap trap;
    testsupport::MessageBoxRecorder boxes;
    // Turns null by itself when the window is destroyed, so a test may let the window close and
    // the destructor then deletes nothing.
    QPointer<TformList> list;

    ListFixture() {
        platform::SetApplicationTitle(QStringLiteral("Tavolim Quenar 3.0"));
        CloseGuard = true;
        MainWindowShown = true;
        OpenStore();
        SetStoreChangedHandler(RefreshListWindow);
        list = new TformList;
        list->show();
        if (!QTest::qWaitForWindowExposed(list)) qWarning("list window not exposed");
        QApplication::setActiveWindow(list);
    }
    ~ListFixture() {
        // ReminderWindows returns a list of its own, so deleting a window does not disturb the
        // loop. A hidden reminder window is not in it.
        for (TformLembrete* w : ReminderWindows())
            delete w;
        delete list.data();
        SetStoreChangedHandler({});
        CloseStore();
    }
    void Range(TDateTime start, TDateTime end) {
        list->eInicio->SetDate(start);
        list->eFim->SetDate(end);
    }
    // The texts of the listed reminders as the text box shows them, row by row.
    QStringList ShownTexts() {
        QStringList texts;
        for (int r = 0; r < list->ListedEntries.Count(); ++r) {
            list->SelectRow(r);
            texts << list->mTexto->toPlainText();
        }
        return texts;
    }
};
