// Every window driven from the keyboard alone, with real key events on real windows: one Tab is
// one step of the window's tab order (and Shift+Tab goes back), Tab leaves the list's grid,
// Enter on a row is "Alterar", Esc does what the close mark, "Cancelar" or "Voltar" does (an
// alarm closes as if left open), Ctrl+I is the information mark, the pop-ups answer the arrows.
#include "controls/calendarpopup.h"
#include "controls/dateedit.h"
#include "controls/flatbutton.h"
#include "platform/codepage.h"
#include "tests/a11y/programfixture.h"
#include "windows/tq30_config/colorselector.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

namespace {

using WindowMaker = std::function<QWidget*(ProgramFixture&)>;

// The name in `order` of the control that has the focus (a date field's focus is in its text).
QString FocusName(const QStringList& order) {
    // The walk starts at the focused widget and goes up its parents until a name is in `order`, so
    // an inner editor that has no place in the list is reported under the control that holds it.
    for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget())
        if (order.contains(w->objectName())) return w->objectName();
    // Nothing on the way up was listed. The class and object name in angle brackets can't equal an
    // expected name, so the comparison fails and its message shows where the focus really went.
    QWidget* w = QApplication::focusWidget();
    return w ? QStringLiteral("<%1 %2>").arg(QLatin1String(w->metaObject()->className()),
                                             w->objectName())
             : QStringLiteral("<nothing>");
}

// The target is looked up again on each call, so a run of Press calls follows the focus as the
// keys move it, into a pop-up and out again. With no focused widget the active window gets the
// key. QVERIFY returns from this helper alone: the calling test runs on after the failure is
// recorded.
void Press(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QWidget* target = QApplication::focusWidget();
    if (!target) target = QApplication::activeWindow();
    QVERIFY(target);
    QTest::keyClick(target, Qt::Key(key), mods);
}

// A snapshot of the store in index order, read back through ReadLembrete. Comparing two of them
// shows an added, deleted, reordered or changed reminder, as far as date, time and text go; the
// repetition is not part of it.
QStringList Stored() {
    QStringList out;
    for (int i = 0; i < LembreteIndex.Count(); ++i) {
        TLembrete r;
        ReadLembrete(i, r);
        out << DateToText(r.DateTime) + TimeToText(r.DateTime) + u'|' + platform::FromAnsi(r.Text);
    }
    return out;
}

// Stores a reminder directly, with no window involved, in March 2024 on the full hour: AddAt(15,
// 9, ...) is due on 15/03/2024 at 9:00.
void AddAt(int day, int hour, const QByteArray& text) {
    TLembrete r;
    r.DateTime = EncodeDate(2024, 3, day) + EncodeTime(hour, 0);
    r.Text = text;
    AddLembrete(r);
}

} // namespace

class TestKeyboard : public QObject {
    Q_OBJECT

private slots:
    void tabOrder_data() {
        QTest::addColumn<WindowMaker>("make");
        QTest::addColumn<QStringList>("order");
        // As the window reads: the first row, the text, the buttons, the information mark, the
        // information box while it shows.
        const QStringList reminder{"eData", "eHora",      "cbRepeat", "mLembrete",
                                   "bOK",   "bAlternate", "iExpand",  "scroll"};
        QTest::newRow("main window")
            << WindowMaker([](ProgramFixture&) -> QWidget* { return formTQ30; })
            << QStringList{"bNovo",   "bLista", "bDoBackup", "bRestoreBackup",
                           "bConfig", "bFecha", "bHide",     "bSincronizacao"};
        QTest::newRow("new reminder")
            << WindowMaker([](ProgramFixture& p) -> QWidget* { return p.NewReminder(); })
            << reminder;
        QTest::newRow("alarm") << WindowMaker([](ProgramFixture& p) -> QWidget* {
            return p.Alarm("Dentista");
        }) << reminder;
        QTest::newRow("alarm, information hidden")
            << WindowMaker([](ProgramFixture& p) -> QWidget* {
                   Config.ShowInfo = false;
                   return p.Alarm("Dentista");
               })
            << reminder.mid(0, reminder.size() - 1);
        QTest::newRow("list") << WindowMaker([](ProgramFixture& p) -> QWidget* {
            AddAt(15, 9, "Reunião");
            AddAt(16, 10, "Feira");
            TformList* list = p.List();
            if (list) list->bListarClick();
            return list;
        }) << QStringList{"eInicio",    "eFim",   "bListar", "gridLembretes",
                          "bPrintList", "bAlter", "bDel",    "bCancel"};
        QTest::newRow("settings") << WindowMaker([](ProgramFixture& p) -> QWidget* {
            return p.Settings();
        }) << QStringList{"lbWave",   "bOuvir", "csFront", "csBack",
                          "mExemplo", "cbInfo", "bOK",     "bCancel"};
    }
    void tabOrder() {
        QFETCH(WindowMaker, make);
        QFETCH(QStringList, order);
        ProgramFixture program;
        QVERIFY(program.ok);
        QWidget* w = make(program);
        QVERIFY(w);
        QVERIFY(ProgramFixture::Activate(w));
        auto* first = w->findChild<QWidget*>(order.first());
        QVERIFY(first);
        first->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(FocusName(order), order.first());

        // Forward, one control a key, round to the first again.
        QStringList seen{FocusName(order)};
        for (int i = 0; i < order.size(); ++i) {
            Press(Qt::Key_Tab);
            seen << FocusName(order);
        }
        QCOMPARE(seen, order + QStringList{order.first()});

        // And back.
        QStringList back{FocusName(order)};
        for (int i = 0; i < order.size(); ++i) {
            Press(Qt::Key_Backtab, Qt::ShiftModifier);
            back << FocusName(order);
        }
        QStringList reversed(order.rbegin(), order.rend());
        QCOMPARE(back, QStringList{order.first()} + reversed);
    }

    // The grid's own keys stay its own: arrows move between rows, Tab leaves it.
    void arrowsStayInGridTabLeaves() {
        ProgramFixture program;
        QVERIFY(program.ok);
        AddAt(15, 9, "Reunião");
        AddAt(16, 10, "Feira");
        TformList* list = program.List();
        QVERIFY(list);
        list->bListarClick();
        QVERIFY(ProgramFixture::Activate(list));
        list->gridLembretes->setFocus(Qt::TabFocusReason);
        Press(Qt::Key_Down);
        // The reminder of the 15th is row 0 and that of the 16th row 1, so one Down from the top
        // must land on "Feira", and the text box must follow the selection.
        QCOMPARE(list->SelectedRow(), 1);
        QCOMPARE(list->mTexto->toPlainText(), QStringLiteral("Feira"));
        QCOMPARE(QApplication::focusWidget(), list->gridLembretes);
        Press(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), list->bPrintList);
        // Tab has just moved the focus to the print button, so it is put back to try the other
        // direction from the same place.
        list->gridLembretes->setFocus(Qt::TabFocusReason);
        Press(Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), list->bListar);
        QCOMPARE(list->SelectedRow(), 1); // Tab moved no selection
    }

    void enterOnRowAlters() {
        ProgramFixture program;
        QVERIFY(program.ok);
        AddAt(15, 9, "Reunião");
        AddAt(16, 10, "Feira");
        TformList* list = program.List();
        QVERIFY(list);
        list->bListarClick();
        QVERIFY(ProgramFixture::Activate(list));
        list->gridLembretes->setFocus(Qt::TabFocusReason);
        Press(Qt::Key_Down);
        // Taken right before Enter, so that a difference afterwards can come only from opening the
        // window.
        const QStringList before = Stored();
        Press(Qt::Key_Return);
        const QList<TformLembrete*> opened = ProgramFixture::Reminders();
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened[0]->Mode, uint8_t(ModeEdit));
        // The text tells which row was opened: row 0 would have given "Reunião".
        QCOMPARE(opened[0]->Lembrete.Text, QByteArray("Feira"));
        QCOMPARE(Stored(), before); // opening it stores nothing
        QVERIFY(program.boxes.seen.isEmpty());

        // Enter on the empty row of an empty listing does nothing, as "Alterar" there.
        opened[0]->close();
        // Both reminders are in March 2024, so this range lists none and leaves the grid with its
        // empty row.
        list->eInicio->SetDate(EncodeDate(2030, 1, 1));
        list->eFim->SetDate(EncodeDate(2030, 1, 2));
        list->bListarClick();
        program.boxes.seen.clear();
        list->gridLembretes->setFocus(Qt::TabFocusReason);
        // The keypad's Enter is a different key code from the Return used above, so between them
        // the two halves of the test cover both.
        Press(Qt::Key_Enter, Qt::KeypadModifier);
        // A deleteLater is carried out only when its event is delivered. Delivering it here keeps
        // the window closed above from being counted as an open one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(ProgramFixture::Reminders().isEmpty());
    }

    // Esc does what the window's close mark, "Cancelar" or "Voltar" does, wherever the focus is.
    void escape_data() {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("focus");
        QTest::newRow("new reminder, in the text") << "new"
                                                   << "mLembrete";
        QTest::newRow("new reminder, in the date") << "new"
                                                   << "eData";
        QTest::newRow("new reminder, on the repetition") << "new"
                                                         << "cbRepeat";
        QTest::newRow("edit, on OK") << "edit"
                                     << "bOK";
        QTest::newRow("alarm, in the text") << "alarm"
                                            << "mLembrete";
        // The focus is on the button that deletes, so an Esc that acted as a press of the focused
        // button would show as a question or a changed store.
        QTest::newRow("alarm, on Excluir") << "alarm"
                                           << "bAlternate";
        QTest::newRow("list, in the grid") << "list"
                                           << "gridLembretes";
        QTest::newRow("list, in the end date") << "list"
                                               << "eFim";
        QTest::newRow("settings, in the sounds") << "settings"
                                                 << "lbWave";
        QTest::newRow("settings, on a colour") << "settings"
                                               << "csBack";
        QTest::newRow("main window") << "main"
                                     << "bLista";
    }
    void escape() {
        QFETCH(QString, window);
        QFETCH(QString, focus);
        ProgramFixture program;
        QVERIFY(program.ok);
        // A reminder that has nothing to do with the window under test, so the store is not empty
        // and a wrong deletion would be noticed.
        AddAt(20, 9, "Outro");
        const TConfig config = Config;
        // Turns null by itself when the window is destroyed, which is how the end of the test
        // tells a closed window from one merely hidden.
        QPointer<QWidget> w;
        if (window == "new") {
            w = program.NewReminder();
            // Typed so that Esc has something to discard: were the reminder stored, the snapshots
            // would differ.
            QTest::keyClicks(w->findChild<QPlainTextEdit*>("mLembrete"), "nao gravar");
        } else if (window == "edit") {
            AddAt(21, 9, "Editar");
            TformList* list = program.List();
            // The end date is set so that the listing takes in both the 20th and the 21st. "Outro"
            // is then row 0 and "Editar" row 1, the row selected below.
            list->eFim->SetDate(EncodeDate(2024, 3, 30));
            list->bListarClick();
            list->SelectRow(1);
            list->bAlterClick();
            w = ProgramFixture::Reminders().value(0);
            QTest::keyClicks(w->findChild<QPlainTextEdit*>("mLembrete"), " mudado");
            list->close();
        } else if (window == "alarm") {
            w = program.Alarm("Remedio");
        } else if (window == "list") {
            w = program.List();
            static_cast<TformList*>(w.data())->bListarClick();
        } else if (window == "settings") {
            auto* settings = program.Settings();
            w = settings;
            // The colour goes into the window's working copy. The comparison with `config` at the
            // end shows that Esc did not carry it over into Config.
            settings->findChild<TColorSelector*>("csBack")->PickColor(0x00FF0000);
        } else {
            w = formTQ30;
        }
        QVERIFY(w);
        QVERIFY(ProgramFixture::Activate(w));
        auto* target = w->findChild<QWidget*>(focus);
        QVERIFY(target);
        target->setFocus(Qt::TabFocusReason);
        // Taken after the scene is set, since some branches add reminders of their own. Message
        // boxes from the setup are dropped for the same reason.
        const QStringList before = Stored();
        program.boxes.seen.clear();

        Press(Qt::Key_Escape);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        QVERIFY(program.boxes.seen.isEmpty()); // no question, never "Excluir"
        QCOMPARE(Stored(), before);            // nothing stored, nothing deleted
        QVERIFY(formTQ30);                     // the program goes on
        // The main window is hidden and not destroyed, so this case returns before the check that
        // the pointer is null.
        if (window == "main") {
            QVERIFY(!formTQ30->isVisible()); // hidden, as by "Ocultar Janela"
            QVERIFY(!MainWindowShown);
            return;
        }
        QVERIFY(w.isNull());
        QVERIFY(formTQ30->isVisible());
        if (window == "settings") QCOMPARE(Config.BackColor, config.BackColor);
        if (window == "alarm") {
            // Still due: the next check announces it again.
            QVERIFY(ProgramFixture::Reminders().isEmpty());
            // No minute has this value, so the check can't take the current minute for one it has
            // already dealt with. The clock has not moved since the first alarm.
            LastCheckedMinute = -1;
            formTQ30->timerChecaTimer();
            const QList<TformLembrete*> again = ProgramFixture::Reminders();
            QCOMPARE(again.size(), 1);
            QCOMPARE(again[0]->Mode, uint8_t(ModeAlarm));
            QCOMPARE(again[0]->Lembrete.Text, QByteArray("Remedio"));
        }
    }

    // Esc in a pop-up closes the pop-up only; its window stays as it was.
    void escapeClosesPopupOnly() {
        ProgramFixture program;
        QVERIFY(program.ok);
        TformLembrete* w = program.NewReminder();
        QVERIFY(ProgramFixture::Activate(w));
        auto* date = w->findChild<TDateEdit*>("eData");
        date->Editor()->setFocus(Qt::TabFocusReason);
        Press(Qt::Key_Down, Qt::AltModifier);
        QVERIFY(date->Popup() && date->Popup()->isVisible());
        // The focus has to be in the calendar's grid, because Press sends the next keys to the
        // focused widget.
        QCOMPARE(QApplication::focusWidget(), date->Popup()->Grid());
        // Moves to the 15th first, so that Esc has a move to throw away: the field must still say
        // the 14th.
        Press(Qt::Key_Right);
        Press(Qt::Key_Escape);
        QVERIFY(!date->Popup()->isVisible());
        QVERIFY(w->isVisible());
        QCOMPARE(date->Text(), QStringLiteral("14/03/2024")); // nothing picked

        // Picked from the keyboard: the next day, and the window's information follows.
        Press(Qt::Key_Down, Qt::AltModifier);
        // The calendar starts again from the field's date: one step from the 14th gives the 15th.
        // Had it kept the place of the abandoned move, the result would be the 16th.
        Press(Qt::Key_Right);
        Press(Qt::Key_Return);
        QVERIFY(!date->Popup()->isVisible());
        QCOMPARE(date->Text(), QStringLiteral("15/03/2024"));
        QVERIFY(w->isVisible());
    }

    // Ctrl+I is the information mark, from any control of the window.
    void infoMarkKey() {
        ProgramFixture program;
        QVERIFY(program.ok);
        Config.ShowInfo = false;
        TformLembrete* w = program.NewReminder();
        QVERIFY(ProgramFixture::Activate(w));
        QCOMPARE(w->height(), 210);
        auto* mark = w->findChild<QAbstractButton*>("iExpand");
        QVERIFY(mark);
        QVERIFY(!mark->isChecked());
        Press(Qt::Key_I, Qt::ControlModifier);
        QTRY_COMPARE(w->height(), 266); // a key on a button presses it for a moment
        QVERIFY(w->InfoShown());
        QVERIFY(mark->isChecked());
        w->findChild<TDateEdit*>("eData")->Editor()->setFocus(Qt::TabFocusReason);
        Press(Qt::Key_I, Qt::ControlModifier);
        QTRY_COMPARE(w->height(), 210);
        QVERIFY(!mark->isChecked());
        // The mouse's click toggles it as before, and the mark follows.
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(236, 190));
        QCOMPARE(w->height(), 266);
        QVERIFY(mark->isChecked());
        // The text typed meanwhile is the text typed: Ctrl+I adds nothing to it.
        QCOMPARE(w->findChild<QPlainTextEdit*>("mLembrete")->toPlainText(), QString());
    }

    // The palette from the keyboard: open, arrows to a colour, Enter picks it; Esc leaves it.
    void paletteArrows() {
        ProgramFixture program;
        QVERIFY(program.ok);
        TformConfig* settings = program.Settings();
        QVERIFY(ProgramFixture::Activate(settings));
        auto* front = settings->findChild<TColorSelector*>("csFront");
        // A known starting colour makes the names met along the way predictable.
        front->SetColor(RGBFromColor(QColor(255, 0, 0))); // "Vermelho", 10th of the palette
        front->setFocus(Qt::TabFocusReason);
        Press(Qt::Key_Space);
        QVERIFY(front->Palette() && front->Palette()->isVisible());
        Press(Qt::Key_Right); // onto the current colour
        // The accessible name of the focused cell tells which colour the arrows have reached.
        QCOMPARE(QApplication::focusWidget()->accessibleName(), QStringLiteral("Vermelho"));
        Press(Qt::Key_Down); // one row down
        QCOMPARE(QApplication::focusWidget()->accessibleName(), QStringLiteral("Pêssego"));
        Press(Qt::Key_Left);
        QCOMPARE(QApplication::focusWidget()->accessibleName(), QStringLiteral("Creme"));
        Press(Qt::Key_Escape);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The palette is gone altogether once deferred deletions have run, unlike the calendar,
        // which stays and is only hidden.
        QVERIFY(!front->Palette());
        QVERIFY(settings->isVisible());
        QCOMPARE(front->Color(), RGBFromColor(QColor(255, 0, 0)));
        QCOMPARE(settings->WorkingCopy().FrontColor, Config.FrontColor);

        front->setFocus(Qt::TabFocusReason);
        // The second way to open it, after Space above.
        Press(Qt::Key_Down, Qt::AltModifier);
        QVERIFY(front->Palette());
        // The first arrow lands on the current colour again, "Vermelho", and the second on its
        // neighbour, so nothing is left of the moves given up with Esc.
        Press(Qt::Key_Right);
        Press(Qt::Key_Right);
        QCOMPARE(QApplication::focusWidget()->accessibleName(), QStringLiteral("Verde-limão"));
        Press(Qt::Key_Up);
        QCOMPARE(QApplication::focusWidget()->accessibleName(), QStringLiteral("Verde"));
        Press(Qt::Key_Up); // no row above: stays
        QCOMPARE(QApplication::focusWidget()->accessibleName(), QStringLiteral("Verde"));
        Press(Qt::Key_Return);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!front->Palette());
        QCOMPARE(front->Color(), RGBFromColor(QColor(0, 128, 0)));
        // The choice reaches the working copy and the sample text at once, while the window stays
        // open: Enter in the palette must not act as the window's own OK.
        QCOMPARE(settings->WorkingCopy().FrontColor, RGBFromColor(QColor(0, 128, 0)));
        QCOMPARE(settings->findChild<QPlainTextEdit*>("mExemplo")->palette().color(QPalette::Text),
                 QColor(0, 128, 0));
        QVERIFY(settings->isVisible());
    }
};

// Supplies main() with a QApplication, which real windows need. The include after it brings in the
// moc output for the Q_OBJECT class defined in this source file.
QTEST_MAIN(TestKeyboard)
#include "test_keyboard.moc"
