// The windows under pressure: real message boxes whose owner goes away, clicks that come in
// while the store waits or while printing holds the index, a flood of overdue reminders, and
// what opens while a box is up. Real widgets and, where it matters, a real QMessageBox.
#include "app/tq30_main.h"
#include "calendar/eventos.h"
#include "controls/dateedit.h"
#include "controls/flatbutton.h"
#include "platform/codepage.h"
#include "platform/msgbox_qt.h"
#include "platform/sound.h"
#include "shell/tq30_shell.h"
#include "store/tq30_data.h"
#include "tests/list/listfixture.h" // At, Add
#include "tests/support/testsupport.h"
#include "windows/tq30_config/tq30_config.h"
#include "windows/tq30_lembrete/tq30_lembrete.h"
#include "windows/tq30_list/status.h"
#include "windows/tq30_list/tq30_list.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPrinter>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QtTest>

#include <memory>

using namespace testsupport;
using namespace platform;

namespace {

// Every stored reminder as "date time|repeat|text", in index order.
QStringList Dump() {
    QStringList out;
    for (int i = 0; i < LembreteIndex.Count(); ++i) {
        TLembrete r;
        ReadLembrete(i, r);
        out << QStringLiteral("%1 %2|%3|%4")
                   .arg(DateToText(r.DateTime), TimeToText(r.DateTime))
                   .arg(r.Repeat)
                   .arg(FromAnsi(r.Text));
    }
    return out;
}

void Settle() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

QList<TformLembrete*> OpenReminders(uint8_t mode = 0xFF) {
    QList<TformLembrete*> found;
    for (QWidget* w : WindowInventory())
        if (auto* f = qobject_cast<TformLembrete*>(w); f && (mode == 0xFF || f->Mode == mode))
            found << f;
    return found;
}

template <class T> T* Child(QWidget* w, const char* name) {
    auto* c = w->findChild<T*>(QLatin1String(name));
    if (!c) qFatal("no control %s", name);
    return c;
}

// Runs `step` once the next real message box is up (polling from the box's own event loop).
void WhenBoxIsUp(std::function<void(QMessageBox*)> step) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, step] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        step(box);
    });
    timer->start();
}

} // namespace

class TestPressure : public QObject {
    Q_OBJECT

    std::unique_ptr<TempProgramDir> dir;
    std::unique_ptr<EndProgramTrap> trap;
    std::unique_ptr<FakeClock> clock;
    std::unique_ptr<DatePattern> pattern;
    std::unique_ptr<MessageBoxRecorder> boxes;
    QStringList sounds;

    TformLembrete* OpenStored(uint8_t mode, TDateTime when, const QByteArray& text,
                              uint8_t repeat = RepeatNone) {
        Add(when, text, repeat);
        OpenReminderWindow(SearchIndex(when), mode);
        return OpenReminders().last();
    }
    // Real boxes instead of the recording stand-in.
    void RealBoxes() {
        boxes.reset();
        InstallWidgetMessageBoxes();
    }

private slots:
    void initTestCase() {
        SetReminderScreenSize([] { return QSize(1024, 768); });
    }
    void cleanupTestCase() { SetReminderScreenSize({}); }

    void init() {
        dir = std::make_unique<TempProgramDir>(true);
        trap = std::make_unique<EndProgramTrap>();
        clock = std::make_unique<FakeClock>(QDateTime(QDate(2024, 3, 14), QTime(9, 0, 5)));
        pattern = std::make_unique<DatePattern>(QStringLiteral("dd/MM/yyyy"));
        SetApplicationTitle(QStringLiteral("Tavolim Quenar 3.0"));
        boxes = std::make_unique<MessageBoxRecorder>();
        sounds.clear();
        SetPlayWaveHook([this](const QString& path) { sounds << path; });
        SetTrayAvailableProbe([] { return true; });
        CloseGuard = true;
        MainWindowShown = true;
        LembreteWindowPos = QPoint(-1, -1);
        OpenStore();
        LoadDayEvents();
        SetStoreChangedHandler(RefreshListWindow);
    }
    void cleanup() {
        if (formTQ30) FinishProgram();
        for (QWidget* w : WindowInventory())
            delete w;
        Settle();
        SetStoreChangedHandler({});
        SetMessageBoxHandler({});
        boxes.reset();
        ReleaseDayEvents();
        CloseStore();
        SetTrayAvailableProbe({});
        SetPlayWaveHook({});
        IndexInUse = false;
        StoreBusy = false;
        pattern.reset();
        clock.reset();
        trap.reset();
        dir.reset();
    }

    // ---- A real box whose owner goes away --------------------------------------------------

    void realQuestionSurvivesItsOwner_data() {
        QTest::addColumn<bool>("byRestore");
        QTest::newRow("every reminder window closed (restore, list's delete)") << true;
        QTest::newRow("the owner deleted at once") << false;
    }
    void realQuestionSurvivesItsOwner() {
        QFETCH(bool, byRestore);
        Add(At(2024, 3, 1, 8), "outro");
        QPointer<TformLembrete> w = OpenStored(ModeAlarm, At(2024, 3, 14, 8), "texto", 2);
        const QStringList before = Dump();
        RealBoxes();
        Qt::WindowFlags flags;
        QStringList buttons;
        WhenBoxIsUp([&](QMessageBox* box) {
            flags = box->windowFlags();
            for (QAbstractButton* b : box->buttons())
                buttons << b->text();
            QCOMPARE(box->defaultButton()->text(), QStringLiteral("&Não"));
            if (byRestore)
                CloseReminderWindows(); // deferred delete: runs in the box's own loop
            else
                delete w.data();
        });
        w->bAlternateClick();
        QVERIFY(w.isNull());
        QVERIFY(!QApplication::activeModalWidget()); // the box went with its owner, as Esc
        QCOMPARE(Dump(), before);                    // answered as "no": nothing moved
        QCOMPARE(buttons, (QStringList{"&Sim", "&Não"}));
        QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        QVERIFY(flags & Qt::WindowTitleHint);
    }

    void realBoxesOfferNoMinimiseOrMaximise_data() {
        QTest::addColumn<unsigned>("kind");
        QTest::newRow("information") << unsigned(MB_OK | MB_ICONINFORMATION | MB_SYSTEMMODAL);
        QTest::newRow("question") << unsigned(MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
    }
    void realBoxesOfferNoMinimiseOrMaximise() {
        QFETCH(unsigned, kind);
        RealBoxes();
        Qt::WindowFlags flags;
        WhenBoxIsUp([&](QMessageBox* box) {
            flags = box->windowFlags();
            box->reject();
        });
        const int answer = MessageBox(nullptr, QStringLiteral("texto"), ApplicationTitle(), kind);
        QCOMPARE(answer, (kind & MB_TYPEMASK) == MB_YESNO ? int(IDNO) : int(IDOK));
        // Customised hints are what tells the window manager to offer only these (X11: the
        // Motif hints); without them it adds minimise and maximise to any dialog.
        QVERIFY(flags & Qt::CustomizeWindowHint);
        QVERIFY(flags & Qt::WindowTitleHint);
        QVERIFY(flags & Qt::WindowCloseButtonHint); // answers as Esc
        QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        QCOMPARE(bool(flags & Qt::WindowStaysOnTopHint), bool(kind & MB_SYSTEMMODAL));
    }

    // What opens while a task-modal question is up stays below it, greyed out until it goes.
    void windowOpenedWhileQuestionIsUp() {
        Add(At(2024, 3, 14, 8, 30), "depois");
        QPointer<TformLembrete> asking = OpenStored(ModeAlarm, At(2024, 3, 14, 8), "pergunta");
        RealBoxes();
        QPointer<TformLembrete> late;
        bool lateEnabled = true, boxStillUp = false, askingEnabled = false;
        WhenBoxIsUp([&](QMessageBox* box) {
            OpenReminderWindow(1, ModeAlarm); // as the check would
            late = OpenReminders().last();
            lateEnabled = late->isEnabled();
            boxStillUp = QApplication::activeModalWidget() == box && box->isVisible();
            askingEnabled = asking->isEnabled();
            QVERIFY(late->isVisible());
            box->reject();
        });
        asking->bAlternateClick();
        QVERIFY(!lateEnabled);
        QVERIFY(boxStillUp);
        QVERIFY(askingEnabled); // the box's own owner is not greyed out
        QTRY_VERIFY(late && late->isEnabled());
        QCOMPARE(Dump().size(), 2);
    }

    // ---- No handler twice at once, no wait inside the holder --------------------------------

    void secondOkWhileTheIndexIsHeld_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("new") << int(ModeNew)
                             << QStringList{"14/03/2024 0700|0|antes", "14/03/2024 0900|0|novo"};
        QTest::newRow("alarm, moved earlier")
            << int(ModeAlarm) << QStringList{"10/03/2024 0800|0|novo", "14/03/2024 0700|0|antes"};
        QTest::newRow("edit, moved earlier")
            << int(ModeEdit) << QStringList{"10/03/2024 0800|0|novo", "14/03/2024 0700|0|antes"};
    }
    void secondOkWhileTheIndexIsHeld() {
        QFETCH(int, mode);
        QFETCH(QStringList, expected);
        Add(At(2024, 3, 14, 7), "antes");
        QPointer<TformLembrete> w;
        if (mode == ModeNew) {
            w = new TformLembrete;
            w->Mode = ModeNew;
            w->show();
        } else {
            w = OpenStored(uint8_t(mode), At(2024, 3, 14, 8), "velho");
            Child<TDateEdit>(w, "eData")->SetText(QStringLiteral("10/03/2024"));
        }
        Child<QPlainTextEdit>(w, "mLembrete")->setPlainText(QStringLiteral("novo"));
        QPushButton* ok = Child<QPushButton>(w, "bOK");

        // A holder further down the stack (a listing, a printout) keeps the index while the
        // user clicks OK, clicks it again and presses Ctrl+Enter.
        IndexInUse = true;
        bool secondTried = false;
        QTimer::singleShot(100, ok, [&] {
            if (w) QTest::mouseClick(ok, Qt::LeftButton);
            if (w) QTest::keyClick(w, Qt::Key_Return, Qt::ControlModifier);
            secondTried = true;
        });
        QTimer::singleShot(300, [] { IndexInUse = false; }); // the holder lets go
        QTest::mouseClick(ok, Qt::LeftButton);
        if (w) QVERIFY(!w->isEnabled()); // nothing to click while it waits
        QTRY_VERIFY(secondTried);
        QTRY_VERIFY(!w);
        QCOMPARE(Dump(), expected);
    }

    // A click that comes in while printing shows its note must neither wait for the index
    // printing holds (forever) nor be lost; the note's text is not greyed out.
    void clickWhilePrintingShowsItsNote() {
        Add(At(2024, 3, 14, 7), "listado");
        auto* list = new TformList;
        list->show();
        QVERIFY(QTest::qWaitForWindowExposed(list));
        list->eInicio->SetDate(At(2024, 3, 14));
        list->eFim->SetDate(At(2024, 3, 14));
        list->bListarClick();
        QCOMPARE(list->ListedEntries.Count(), 1);

        QPointer<TformLembrete> w = new TformLembrete;
        w->Mode = ModeNew;
        w->show();
        Child<QPlainTextEdit>(w, "mLembrete")->setPlainText(QStringLiteral("durante"));

        QTemporaryDir out;
        const TformList::PrintDialogHook old = TformList::SetPrintDialogHook([&](QPrinter& printer,
                                                                                 QWidget*) {
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(out.filePath(QStringLiteral("lista.pdf")));
            // Queued: dispatched by the first events the printing lets run.
            QMetaObject::invokeMethod(Child<QPushButton>(w, "bOK"), "click", Qt::QueuedConnection);
            return true;
        });
        bool statusEnabled = false, statusSeen = false;
        struct StatusSpy : QObject {
            bool* seen;
            bool* enabled;
            bool eventFilter(QObject* o, QEvent* e) override {
                if (e->type() == QEvent::Show && o->objectName() == QLatin1String("formStatus")) {
                    auto* s = static_cast<TformStatus*>(o);
                    *seen = true;
                    *enabled = s->isEnabled() && s->lStatus->isEnabled();
                }
                return false;
            }
        } spy;
        spy.seen = &statusSeen;
        spy.enabled = &statusEnabled;
        qApp->installEventFilter(&spy);
        // Should the click wait inside the printing, this lets it go after a while: the test
        // then fails on the order of events instead of hanging.
        bool watchdog = false;
        QTimer::singleShot(5000, [&] {
            if (!IndexInUse) return;
            watchdog = true;
            IndexInUse = false;
        });
        list->bPrintListClick();
        qApp->removeEventFilter(&spy);
        TformList::SetPrintDialogHook(old);
        Settle();
        QVERIFY(!watchdog);
        QVERIFY(statusSeen);
        QVERIFY(statusEnabled);
        QTRY_VERIFY(!w);
        QCOMPARE(Dump(), (QStringList{"14/03/2024 0700|0|listado", "14/03/2024 0900|0|durante"}));
        QVERIFY(list->isEnabled());
        QVERIFY(QFileInfo(out.filePath(QStringLiteral("lista.pdf"))).size() > 0);
        delete list;
    }

    // "Excluir" in the list, when the window manager has not yet given the activation back
    // after the question: the list was in front, so the empty result is said.
    void nothingFoundAfterDeleteWhateverTheActivation() {
        Add(At(2024, 3, 14, 7), "único");
        Add(At(2024, 3, 20, 7), "fora do intervalo");
        auto* list = new TformList;
        list->show();
        list->eInicio->SetDate(At(2024, 3, 14));
        list->eFim->SetDate(At(2024, 3, 14));
        list->bListarClick();
        QWidget other;
        boxes->answers << IDYES;
        boxes->onShow = [&](const MessageBoxRequest&) {
            other.show();
            QApplication::setActiveWindow(&other); // the activation is elsewhere for now
        };
        QTest::mouseClick(list->bDel, Qt::LeftButton);
        const QStringList said = boxes->texts();
        QCOMPARE(said.size(), 2);
        QVERIFY2(said[0].startsWith(QStringLiteral("Deseja realmente excluir este lembrete?")),
                 qPrintable(said[0]));
        QCOMPARE(said[1], QStringLiteral("Nenhum lembrete encontrado"));
        QCOMPARE(Dump(), QStringList{"20/03/2024 0700|0|fora do intervalo"});
        delete list;
    }

    // ---- A flood of overdue reminders ----------------------------------------------------

    void floodOpensAFewAndSaysHowManyWait() {
        QVERIFY(StartProgram({}));
        QTRY_VERIFY(formTQ30->FirstActivationDone());
        constexpr int Overdue = 25;
        for (int i = 0; i < Overdue; ++i)
            Add(At(2020, 1, 1, 8) + i, "velho " + QByteArray::number(i));
        Add(At(2024, 3, 14, 10), "futuro");
        const QStringList before = Dump();

        formTQ30->timerChecaTimer();
        QList<TformLembrete*> open = OpenReminders(ModeAlarm);
        QCOMPARE(open.size(), MaxAlarmWindows);
        for (int i = 0; i < MaxAlarmWindows; ++i) // earliest first
            QCOMPARE(open[i]->Lembrete.Text, "velho " + QByteArray::number(i));
        QCOMPARE(sounds.size(), 1);
        QTRY_COMPARE(boxes->seen.size(), 1); // told once the check is done
        QCOMPARE(boxes->seen[0].text,
                 QStringLiteral("Há mais 15 lembretes vencidos aguardando. Eles serão exibidos "
                                "conforme você excluir ou alterar os que estão abertos; para "
                                "vê-los agora, use \"Ler / Alterar Lembretes\"."));
        QCOMPARE(boxes->seen[0].flags, unsigned(MB_OK | MB_ICONINFORMATION | MB_SYSTEMMODAL));
        QVERIFY(!IndexInUse);
        QCOMPARE(Dump(), before); // nothing deleted or moved

        // The user deals with three of them; the next minute opens the next three, silently
        // as to the message (told once), with one sound.
        boxes->answers << IDYES << IDYES << IDYES;
        for (int i = 0; i < 3; ++i)
            open[i]->bAlternateClick();
        Settle();
        QCOMPARE(OpenReminders(ModeAlarm).size(), MaxAlarmWindows - 3);
        clock->advanceSeconds(60);
        formTQ30->timerChecaTimer();
        open = OpenReminders(ModeAlarm);
        QCOMPARE(open.size(), MaxAlarmWindows);
        QCOMPARE(open.last()->Lembrete.Text, QByteArray("velho 12"));
        QCOMPARE(sounds.size(), 2);
        Settle();
        QCOMPARE(boxes->seen.size(), 4); // three questions, no second message
        QCOMPARE(LembreteIndex.Count(), Overdue + 1 - 3);

        // A window opened for editing from the list does not count against the alarms.
        OpenReminderWindow(SearchIndex(At(2024, 3, 14, 10)), ModeEdit);
        clock->advanceSeconds(60);
        formTQ30->timerChecaTimer();
        QCOMPARE(OpenReminders(ModeAlarm).size(), MaxAlarmWindows);
    }

    // ---- Small faults ----------------------------------------------------------------------

    void settingsWindowCentred() {
        auto* w = new TformConfig;
        w->setAttribute(Qt::WA_DeleteOnClose);
        w->show();
        const QRect screen = w->screen()->geometry();
        QVERIFY(qAbs(w->geometry().center().x() - screen.center().x()) <= 1);
        QVERIFY(qAbs(w->geometry().center().y() - screen.center().y()) <= 1);
        w->close();
    }
};

QTEST_MAIN(TestPressure)
#include "test_pressure.moc"
