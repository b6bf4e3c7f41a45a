// The main window as the user meets it: start-up, buttons and tray menu, hiding and
// minimising, ending, and the once-a-minute check that opens the due reminders.
#include "app/tq30_desktop.h"
#include "app/tq30_main.h"
#include "app/tq30_traymenu.h"
#include "controls/artwork.h"
#include "controls/flatbutton.h"
#include "platform/instance_lock.h"
#include "platform/msgbox.h"
#include "platform/paths.h"
#include "platform/sound.h"
#include "platform/tray.h"
#include "store/tq30_data.h"
#include "tests/support/fifo.h"
#include "tests/support/testsupport.h"
#include "windows/tq30_config/tq30_config.h"
#include "windows/tq30_lembrete/tq30_lembrete.h"
#include "windows/tq30_list/tq30_list.h"
#include "windows/tq30_sincronizacao/tq30_sincronizacao.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>
#include <optional>

using namespace testsupport;

namespace {

// The result keeps the order of WindowInventory, and tests lean on that: first() and last() pick
// windows by it, and the three-alarm test matches position i with index entry i.
QList<TformLembrete*> reminderWindows() {
    QList<TformLembrete*> found;
    for (QWidget* w : WindowInventory())
        if (auto* r = qobject_cast<TformLembrete*>(w)) found << r;
    return found;
}

// The cast is on the Qt meta-object, so a window counts when its class is W or derives from it. W
// cannot be deduced and has to be named at the call, as in countWindows<TformList>().
template <class W> int countWindows() {
    int n = 0;
    for (QWidget* w : WindowInventory())
        if (qobject_cast<W*>(w)) ++n;
    return n;
}

// Date and time of day are encoded apart and added, so at(2024, 3, 14, 8, 1) is one minute past
// eight on that day.
TDateTime at(int y, int mo, int d, int h, int mi) {
    return EncodeDate(y, mo, d) + EncodeTime(h, mi);
}

// Goes through AddLembrete, the store's own entry point, so an open list window reacts as it would
// to a real change. The Id is left at its default here; tests that need it read it back from
// LembreteIndex.
void addReminder(TDateTime when, const char* text) {
    TLembrete r;
    r.DateTime = when;
    r.Text = QByteArray(text);
    AddLembrete(r);
}

} // namespace

class TestMain : public QObject {
    Q_OBJECT

    std::unique_ptr<TempProgramDir> dir_;
    // Tests queue replies in answers before the action that asks, and afterwards read the requests
    // in seen.
    std::unique_ptr<MessageBoxRecorder> boxes_;
    // Holds the time the program sees. Tests move it by assigning now or by advanceSeconds(), then
    // call tick().
    std::unique_ptr<FakeClock> clock_;
    std::unique_ptr<DatePattern> pattern_;
    // Paths handed to the sound hook since init(). The size is the number of times a sound was
    // asked for, so tests can prove that several alarms share one.
    QStringList sounds_;
    // The tray probe reads this at every call, so a test can make the tray vanish or return in the
    // middle of a run.
    bool tray_ = true;

    // Starts the program as its entry point does and lets the first activation happen.
    void start(const QStringList& args = {}) {
        QVERIFY(StartProgram(args));
        QVERIFY(formTQ30);
        // The wait runs the event loop, which the first activation needs. The check timer is armed
        // by that activation, so tests that go through here begin with the timer already running.
        QTRY_VERIFY(formTQ30->FirstActivationDone());
    }
    // Looks the button up by object name. The warning names the missing one, because the test
    // macro that uses the null result would not say which name failed.
    TFlatButton* button(const char* name) {
        auto* b = formTQ30->findChild<TFlatButton*>(QLatin1String(name));
        if (!b) qWarning("no button %s", name);
        return b;
    }
    // Calls the timer's handler directly, so no test waits ten seconds. Whether a check then runs
    // depends on the fake clock's minute, not on real time.
    void tick() { formTQ30->timerChecaTimer(); }
    // The tray menu as the tray shows it: captions in order, "-" for a separator.
    static QStringList trayMenuCaptions() {
        // Reads the menu through the tray icon and not through PopupMenu, so it shows what is
        // really attached to the icon.
        QStringList out;
        for (QAction* a : formTQ30->rxTray->contextMenu()->actions())
            out << (a->isSeparator() ? QStringLiteral("-") : a->text());
        return out;
    }

private slots:
    void init() {
        dir_ = std::make_unique<TempProgramDir>(true);
        boxes_ = std::make_unique<MessageBoxRecorder>();
        // Half past seven is the reference for all the reminder tests: one set for 07:00 is
        // already due at the first tick, one for 08:00 is not until the clock is moved.
        clock_ = std::make_unique<FakeClock>(QDateTime(QDate(2024, 3, 14), QTime(7, 30, 0)));
        pattern_ = std::make_unique<DatePattern>(QStringLiteral("dd/MM/yyyy"));
        sounds_.clear();
        // This hook and the tray probe below capture the test object and outlive a single test, so
        // cleanup() has to replace them with empty ones.
        platform::SetPlayWaveHook([this](const QString& path) { sounds_ << path; });
        tray_ = true;
        SetTrayAvailableProbe([this] { return tray_; });
        // The title is process-wide. Without this reset a title left by an earlier test would
        // break the check that a refused start ends before setting it.
        platform::SetApplicationTitle(QString());
    }
    void cleanup() {
        // The program ends first, while its folder, clock and hooks are still in place. The
        // pointer is null when the start was refused or the test has already finished the program
        // itself.
        if (formTQ30) FinishProgram();
        // Windows that were closed with deferred deletion wait for an event. Delivering those
        // events here destroys them now, so they cannot turn up in the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        SetTrayAvailableProbe({});
        platform::SetStatusNotifierProbe({});
        platform::SetPlayWaveHook({});
        // The helpers go in the reverse order of their creation, so the folder is removed last.
        pattern_.reset();
        clock_.reset();
        boxes_.reset();
        dir_.reset();
    }

    // ---- Program start ---------------------------------------------------------------------

    void secondCopyEndsSilently() {
        // Another copy (or the importer) holds the mutex.
        platform::NamedMutex other(QStringLiteral("Ostrel_Tavolim_Quenar_2003"));
        // A precondition for the test: if something else already held the mutex, the refusal below
        // would not be due to this object.
        QVERIFY(!other.AlreadyExists());
        QVERIFY(!StartProgram({}));
        QVERIFY(!formTQ30);
        QVERIFY(WindowInventory().isEmpty());
        QVERIFY(boxes_->seen.isEmpty());
        QVERIFY(platform::ApplicationTitle().isEmpty()); // it ended before setting the title
        // The store opened first, but the files belong to the copy that runs: this one neither
        // creates nor repairs anything.
        QVERIFY(!HoldsStoreLock());
        QVERIFY(!QFile::exists(dir_->dados() + QStringLiteral("tq2003.idx")));
        QVERIFY(!QFile::exists(dir_->dados() + QStringLiteral("tq2003.dat")));
    }

    // The store's own lock, whatever holds the per-user one: held by another process (a copy
    // started in another environment, tq30-cmd), the copy ends silently; impossible to take (a
    // folder at its path), it says so and ends; either way nothing is created.
    void storeLockNotTaken_data() {
        QTest::addColumn<bool>("folderAtPath");
        QTest::newRow("held by another process") << false;
        QTest::newRow("a folder at its path") << true;
    }
    void storeLockNotTaken() {
        QFETCH(bool, folderAtPath);
        const QString lockPath = StoreLockFile(dir_->dados());
        // Optional, so that the folder row takes no lock at all and the other row can release its
        // lock halfway through, before the second start.
        std::optional<platform::FileLock> other;
        if (folderAtPath)
            QVERIFY(QDir().mkdir(lockPath));
        else
            QVERIFY(other.emplace(lockPath).Held());
        QVERIFY(!StartProgram({}));
        QVERIFY(!formTQ30);
        QVERIFY(WindowInventory().isEmpty());
        if (folderAtPath) {
            // The count is compared first because a failed comparison leaves the function, which
            // keeps the accesses to seen[0] below from running on an empty list.
            QCOMPARE(boxes_->seen.size(), 1);
            QVERIFY2(boxes_->seen[0].text.contains(QStringLiteral("acesso exclusivo")) &&
                         boxes_->seen[0].text.contains(lockPath),
                     qPrintable(boxes_->seen[0].text));
        } else {
            QVERIFY(boxes_->seen.isEmpty());
        }
        QVERIFY(!HoldsStoreLock());
        QVERIFY(!QFile::exists(dir_->dados() + QStringLiteral("tq2003.idx")));
        QVERIFY(!QFile::exists(dir_->dados() + QStringLiteral("tq2003.dat")));
        // The per-user lock went with it: the next start runs.
        other.reset();
        // Clears the way in the folder row. In the other row there is no folder at the path, so
        // the call does nothing there and its result is not looked at.
        QDir().rmdir(lockPath);
        // This start succeeds only if the refused one gave back the lock it had already taken,
        // since both run in the same process.
        QVERIFY(StartProgram({QStringLiteral("MINIMIZE")}));
    }

    void startShowsMainWindowAndArmsTimer() {
        // Calls StartProgram directly and not start(), because the state between creation and
        // first activation is part of what is checked.
        QVERIFY(StartProgram({}));
        QCOMPARE(platform::ApplicationTitle(), QStringLiteral("Tavolim Quenar 3.0"));
        QCOMPARE(formTQ30->windowTitle(), QStringLiteral("Tavolim Quenar 3.0"));
        // No clock minute equals -1, so the first tick checks whatever the time is.
        QCOMPARE(LastCheckedMinute, -1);
        QCOMPARE(LembreteWindowPos, QPoint(-1, -1));
        QVERIFY(CloseGuard);
        QCOMPARE(WindowInventory(), QList<QWidget*>{formTQ30});
        QCOMPARE(formTQ30->size(), QSize(417, 278));
        QVERIFY(formTQ30->isVisible());
        // The check timer waits for the first activation, then ticks every ten seconds.
        QTimer* timer = formTQ30->findChild<QTimer*>(QStringLiteral("timerCheca"));
        QVERIFY(timer);
        // Must be read before the event loop runs: QTRY_VERIFY below lets the activation through,
        // and from then on the timer is active.
        QVERIFY(!timer->isActive());
        QTRY_VERIFY(formTQ30->FirstActivationDone());
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), 10000);
        QCOMPARE(timer->timerType(), Qt::PreciseTimer);
        QVERIFY(timer->remainingTime() > 9000); // the first check comes 10 s after activation
        QVERIFY(MainWindowShown);
        QVERIFY(!ApplicationMinimized());
        QVERIFY(boxes_->seen.isEmpty());
    }

    // The switch counts when it is the sole argument and the whole word, in any letter case. An
    // extra argument on either side, or a longer word such as MINIMIZED, gives a normal start.
    void minimizeArgument_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("inTray");
        QTest::newRow("none") << QStringList{} << false;
        QTest::newRow("MINIMIZE") << QStringList{"MINIMIZE"} << true;
        QTest::newRow("lower case") << QStringList{"minimize"} << true;
        QTest::newRow("mixed case") << QStringList{"MiniMize"} << true;
        QTest::newRow("with a second argument") << QStringList{"MINIMIZE", "x"} << false;
        QTest::newRow("second of two") << QStringList{"x", "MINIMIZE"} << false;
        QTest::newRow("other") << QStringList{"MINIMIZED"} << false;
    }
    void minimizeArgument() {
        QFETCH(QStringList, args);
        QFETCH(bool, inTray);
        start(args);
        // The three states have to agree: in the tray means window hidden, application minimised
        // and MainWindowShown false; a normal start is the exact opposite.
        QCOMPARE(formTQ30->isVisible(), !inTray);
        QCOMPARE(ApplicationMinimized(), inTray);
        QCOMPARE(MainWindowShown, !inTray);
        QVERIFY(formTQ30->timerCheca->isActive()); // the check runs in the tray too
    }

    void minimizeWithoutTrayGoesToTaskbar() {
        // Set before the start, so the minimising done during start-up already finds no tray.
        tray_ = false;
        start({"MINIMIZE"});
        // Never unreachable: the main window waits minimised on the taskbar.
        QVERIFY(ApplicationMinimized());
        QVERIFY(formTQ30->isVisible());
        QVERIFY(formTQ30->isMinimized());
        QVERIFY(!MainWindowShown);
        // A due reminder restores the program; the main window goes back to hiding.
        addReminder(at(2024, 3, 14, 7, 0), "tarefa");
        // The reminder is for 07:00 and the clock stands at 07:30, so this first tick opens it.
        tick();
        QCOMPARE(reminderWindows().size(), 1);
        QVERIFY(!ApplicationMinimized());
        // While minimised to the taskbar the main window was visible only as the taskbar entry.
        // Once the reminder's window can take that part, MainWindowShown being false decides and
        // the main window is hidden.
        QVERIFY(!formTQ30->isVisible());
        QVERIFY(reminderWindows().first()->isVisible());
        // Its close puts the program back on the taskbar.
        reminderWindows().first()->close();
        QVERIFY(ApplicationMinimized());
        QVERIFY(formTQ30->isVisible() && formTQ30->isMinimized());
    }

    // MINIMIZE never shows the main window normal on the way: a window manager gives such a
    // window the keyboard and may keep it up. Without a tray its only show is minimised and
    // asks for no keyboard; with one there is none.
    void minimizeNeverShowsWindowNormal_data() {
        QTest::addColumn<bool>("tray");
        QTest::newRow("tray") << true;
        QTest::newRow("no tray") << false;
    }
    void minimizeNeverShowsWindowNormal() {
        QFETCH(bool, tray);
        tray_ = tray;
        struct ShowRecorder : QObject {
            QList<QPair<Qt::WindowStates, bool>> shows; // state, without activating
            bool eventFilter(QObject* o, QEvent* e) override {
                // The program's own shows, not the window system's reports of them.
                if (e->type() == QEvent::Show && !e->spontaneous() &&
                    o->objectName() == QLatin1String("formTQ30")) {
                    auto* w = static_cast<QWidget*>(o);
                    shows.append(
                        {w->windowState(), w->testAttribute(Qt::WA_ShowWithoutActivating)});
                }
                return false;
            }
        } recorder;
        qApp->installEventFilter(&recorder);
        start({"MINIMIZE"});
        QTest::qWait(50);
        qApp->removeEventFilter(&recorder);
        if (tray) {
            QVERIFY(recorder.shows.isEmpty());
            QVERIFY(!formTQ30->isVisible());
        } else {
            QCOMPARE(recorder.shows.size(), 1);
            QVERIFY(recorder.shows[0].first & Qt::WindowMinimized);
            QVERIFY(recorder.shows[0].second);
            QVERIFY(formTQ30->isMinimized());
            // A tray that appears later takes the program off the taskbar.
            tray_ = true;
            tick();
            QVERIFY(!formTQ30->isVisible());
            QVERIFY(ApplicationMinimized());
        }
        QVERIFY(!MainWindowShown);
        QVERIFY(formTQ30->timerCheca->isActive());
    }

    void trayLeavingMovesToTaskbar() {
        start({"MINIMIZE"});
        QVERIFY(!formTQ30->isVisible());
        tray_ = false; // the notification area went away
        // A tick also looks at whether the tray is there. The clock is not moved in this test, so
        // the later ticks fall in a minute already checked: the tray is looked at before, or apart
        // from, the once-a-minute limit.
        tick();
        QVERIFY(formTQ30->isVisible() && formTQ30->isMinimized());
        // The tray comes back: into it again.
        tray_ = true;
        tick();
        QVERIFY(ApplicationMinimized());
        QVERIFY(!formTQ30->isVisible());
        tray_ = false;
        tick();
        QVERIFY(formTQ30->isVisible() && formTQ30->isMinimized());
        // Brought back by the user from the taskbar.
        formTQ30->setWindowState(Qt::WindowNoState);
        // The restore arrives as a change of window state and not through a call to
        // RestoreApplication(). The form has to notice it and bring the application flags back
        // into line.
        QVERIFY(!ApplicationMinimized());
        QVERIFY(formTQ30->isVisible() && !formTQ30->isMinimized());
        QVERIFY(MainWindowShown);
    }

    // ---- The window and the tray menu ---------------------------------------------------------

    void buttons_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QRect>("geometry");
        QTest::newRow("bNovo") << "bNovo"
                               << "Incluir um novo lembrete" << QRect(56, 98, 157, 31);
        QTest::newRow("bLista") << "bLista"
                                << "Ler / Alterar Lembretes" << QRect(232, 98, 157, 31);
        QTest::newRow("bDoBackup") << "bDoBackup"
                                   << "Gravar Backup" << QRect(56, 138, 157, 31);
        QTest::newRow("bRestoreBackup") << "bRestoreBackup"
                                        << "Restaurar Backup" << QRect(232, 138, 157, 31);
        QTest::newRow("bConfig") << "bConfig"
                                 << "Configurações" << QRect(56, 178, 157, 31);
        QTest::newRow("bFecha") << "bFecha"
                                << "Encerrar o Programa" << QRect(232, 178, 157, 31);
        QTest::newRow("bHide") << "bHide"
                               << "Ocultar Janela" << QRect(297, 245, 93, 19);
        QTest::newRow("bSincronizacao") << "bSincronizacao"
                                        << "Sincroni&zação..." << QRect(56, 245, 110, 19);
    }
    void buttons() {
        QFETCH(QString, name);
        QFETCH(QString, caption);
        QFETCH(QRect, geometry);
        start();
        auto* b = formTQ30->findChild<TFlatButton*>(name);
        QVERIFY(b);
        QCOMPARE(b->text(), caption);
        QCOMPARE(b->geometry(), geometry);
        QCOMPARE(b->cursor().shape(), HandCursor().shape());
    }

    void tabOrder() {
        start();
        const QStringList order{"bNovo",   "bLista", "bDoBackup", "bRestoreBackup",
                                "bConfig", "bFecha", "bHide",     "bSincronizacao"};
        for (int i = 0; i + 1 < order.size(); ++i)
            QCOMPARE(button(qPrintable(order[i]))->nextInFocusChain()->objectName(), order[i + 1]);
    }

    void pictures() {
        start();
        auto* fundo = formTQ30->findChild<QWidget*>(QStringLiteral("iFundo"));
        auto* hide = formTQ30->findChild<QWidget*>(QStringLiteral("iHide"));
        QVERIFY(fundo && hide);
        // The background has the size of the main window, 417 by 278, so it covers it completely.
        QCOMPARE(fundo->geometry(), QRect(0, 0, 417, 278));
        QCOMPARE(hide->geometry(), QRect(384, 13, 22, 22));
    }

    void trayMenu() {
        start();
        QVERIFY(formTQ30->rxTray);
        QVERIFY(formTQ30->rxTray->toolTip().isEmpty());
        QCOMPARE(formTQ30->rxTray->contextMenu(), formTQ30->PopupMenu);
        const QList<QAction*> items = formTQ30->PopupMenu->actions();
        // Pairs of object name and caption in menu order. An empty caption stands for a separator,
        // and the loop below relies on this to choose what it compares.
        const QList<QPair<QString, QString>> expected{
            {"pmNovo", "&Novo Lembrete"},
            {"pmLista", "&Ler / Alterar Lembretes"},
            {"N3", ""},
            {"SalvarBackup1", "Gravar Backup dos Lembretes"},
            {"fmRestoreBackup", "Restaurar Backup dos Lembretes"},
            {"N1", ""},
            {"pmJanela", "Exibir Menu Principal"},
            {"pmConfig", "&Configurações"},
            {"N2", ""},
            {"pmSincronizacao", "Sincroni&zação..."},
            {"EncerraroTavolim1", "&Encerrar o Programa"},
        };
        // Comes before the loop because the loop indexes both lists with the same i; a difference
        // in length ends the test here.
        QCOMPARE(items.size(), expected.size());
        for (int i = 0; i < items.size(); ++i) {
            QCOMPARE(items[i]->objectName(), expected[i].first);
            QCOMPARE(items[i]->isSeparator(), expected[i].second.isEmpty());
            if (!items[i]->isSeparator()) QCOMPARE(items[i]->text(), expected[i].second);
            QVERIFY(!items[i]->isCheckable());
        }
        QCOMPARE(formTQ30->PopupMenu->defaultAction(), formTQ30->pmNovo);
        QVERIFY(formTQ30->pmNovo->font().bold());
    }

    void trayMenuMargin() {
        // Painted on its own: gradient from the tan at the top to a quarter of it at the
        // bottom, white writing inside, the two lines at the right edge.
        QImage image(32, 320, QImage::Format_RGB32);
        // Magenta does not occur in the margin's colours, so a pixel that is still magenta was not
        // painted.
        image.fill(Qt::magenta);
        {
            // The painter lives in a block of its own so that it has finished with the image
            // before the pixels are read.
            QPainter p(&image);
            TPopupMenu::PopupMenuDrawMargin(p, image.rect());
        }
        QCOMPARE(QColor(image.pixel(0, 0)), QColor(213, 194, 132));
        // A quarter of the top colour, rounded down: 213, 194 and 132 divided by 4 give 53, 48 and
        // 33.
        QCOMPARE(QColor(image.pixel(0, 319)), QColor(53, 48, 33));
        // Of the 32 columns, 0 to 28 hold the gradient and the writing, 29 stays unpainted, and 30
        // and 31 are the two lines.
        QCOMPARE(QColor(image.pixel(29, 100)), QColor(Qt::magenta)); // left to the menu
        QVERIFY(QColor(image.pixel(30, 100)) != QColor(Qt::magenta));
        QVERIFY(QColor(image.pixel(31, 100)) != QColor(Qt::magenta));
        int white = 0, whiteLow = 0, whiteHigh = 0;
        // Counts near-white pixels in the gradient columns. The brightest gradient colour, at the
        // top, has a lightness of about 172, well under 235, so only the writing is counted. Row
        // 160 splits the 320 rows into halves.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < 29; ++x)
                if (QColor(image.pixel(x, y)).lightness() > 235) {
                    ++white;
                    if (y > 160)
                        ++whiteLow;
                    else
                        ++whiteHigh;
                }
        QVERIFY(white > 100);
        // Written upwards from the bottom: the word fills the lower part, not the top.
        QVERIFY(whiteLow > whiteHigh);
        // Two rows above the bottom edge there is still no white, so the writing starts higher and
        // does not touch the edge.
        for (int x = 0; x < 29; ++x)
            QVERIFY(QColor(image.pixel(x, 317)).lightness() < 235);
    }

    // The old X11 tray reports double clicks; a StatusNotifier host only single ones, and there
    // the single click opens the new reminder.
    void trayClickOpensNewReminder_data() {
        QTest::addColumn<bool>("statusNotifier");
        // Activation reasons that must open nothing on this kind of tray. They are sent first, so
        // a window that appears afterwards comes from the one in opens.
        QTest::addColumn<QList<int>>("ignored");
        QTest::addColumn<int>("opens");
        QTest::newRow("XEmbed tray: double click")
            << false
            << QList<int>{QSystemTrayIcon::Trigger, QSystemTrayIcon::MiddleClick,
                          QSystemTrayIcon::Context}
            << int(QSystemTrayIcon::DoubleClick);
        QTest::newRow("StatusNotifier host: single click")
            << true << QList<int>{QSystemTrayIcon::MiddleClick, QSystemTrayIcon::Context}
            << int(QSystemTrayIcon::Trigger);
        QTest::newRow("StatusNotifier host: a double click all the same")
            << true << QList<int>{} << int(QSystemTrayIcon::DoubleClick);
    }
    void trayClickOpensNewReminder() {
        QFETCH(bool, statusNotifier);
        QFETCH(QList<int>, ignored);
        QFETCH(int, opens);
        // Set before the start, so the tray icon is created under the same answer that later
        // decides which click opens a reminder.
        platform::SetStatusNotifierProbe([=] { return statusNotifier; });
        // Starting in the tray also proves that the click restores the application without
        // bringing the main window back.
        start({"MINIMIZE"});
        QVERIFY(ApplicationMinimized());
        for (int reason : std::as_const(ignored))
            formTQ30->rxTrayActivated(QSystemTrayIcon::ActivationReason(reason));
        QVERIFY(reminderWindows().isEmpty());
        // Taken before the click that opens a window, so the comparison at the end is with the
        // menu of the minimised program.
        const QStringList menu = trayMenuCaptions();
        formTQ30->rxTrayActivated(QSystemTrayIcon::ActivationReason(opens));
        QCOMPARE(reminderWindows().size(), 1);
        QCOMPARE(reminderWindows().first()->Mode, ModeNew);
        QVERIFY(reminderWindows().first()->isVisible());
        QVERIFY(!ApplicationMinimized());
        QVERIFY(!formTQ30->isVisible()); // the main window stays hidden
        // The menu keeps its items, captions and order on either kind.
        QCOMPARE(menu, QStringList({"&Novo Lembrete", "&Ler / Alterar Lembretes", "-",
                                    "Gravar Backup dos Lembretes", "Restaurar Backup dos Lembretes",
                                    "-", "Exibir Menu Principal", "&Configurações", "-",
                                    "Sincroni&zação...", "&Encerrar o Programa"}));
    }

    // swaybar asks the item for its menu (ContextMenu), which Qt passes on as Context and shows
    // nothing; the XEmbed icon shows the menu itself on a right click.
    void trayContextShowsMenu_data() {
        QTest::addColumn<bool>("statusNotifier");
        QTest::newRow("StatusNotifier host") << true;
        QTest::newRow("XEmbed tray") << false;
    }
    void trayContextShowsMenu() {
        QFETCH(bool, statusNotifier);
        platform::SetStatusNotifierProbe([=] { return statusNotifier; });
        start({"MINIMIZE"});
        formTQ30->rxTrayActivated(QSystemTrayIcon::Context);
        QCOMPARE(formTQ30->PopupMenu->isVisible(), statusNotifier);
        formTQ30->rxTrayActivated(QSystemTrayIcon::Context); // asked again while it is up
        QCOMPARE(formTQ30->PopupMenu->isVisible(), statusNotifier);
        // Nothing else happens: no window, the program stays in the tray.
        QVERIFY(reminderWindows().isEmpty());
        QCOMPARE(WindowInventory().size(), 1);
        QVERIFY(ApplicationMinimized());
        formTQ30->PopupMenu->hide();
    }

    // Without a tray (and from the keyboard) the sync window is reached from the main window: a
    // button in the free corner beside the others, Alt+Z as in the menu; one window either way.
    void syncWindowFromMainWindow() {
        start();
        TFlatButton* sync = button("bSincronizacao");
        QVERIFY(sync && sync->isVisible());
        QVERIFY(formTQ30->mask().contains(sync->geometry()));
        for (TFlatButton* other : formTQ30->findChildren<TFlatButton*>())
            if (other != sync) QVERIFY(!other->geometry().intersects(sync->geometry()));
        formTQ30->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(formTQ30));
        QTest::keyClick(QApplication::focusWidget(), 'z', Qt::AltModifier);
        QTRY_COMPARE(countWindows<TformSincronizacao>(), 1); // the button's animated click
        QVERIFY(WindowInventory().last()->isVisible());
        QTest::mouseClick(sync, Qt::LeftButton);
        formTQ30->pmSincronizacao->trigger();
        QCOMPARE(countWindows<TformSincronizacao>(), 1);
        QCOMPARE(WindowInventory().size(), 2);
    }

    // The launcher the windows belong to (GNOME's top bar, docks; the Wayland app_id): the one
    // installed with the program, named in packaging/.
    void desktopFileName_data() {
        QTest::addColumn<QString>("shippedRoot");
        QTest::addColumn<QString>("storeDir");
        QTest::addColumn<QString>("name");
        QTest::newRow("portable folder") << "/home/ana/tavolim/"
                                         << "/home/ana/tavolim/dados/"
                                         << "tavolim-quenar";
        QTest::newRow("package") << "/usr/share/tavolim-quenar/"
                                 << "/home/ana/.local/share/Ostrel/TavolimQuenar3/dados/"
                                 << "br.com.ostrel.TavolimQuenar3";
        QTest::newRow("older install, read-only dados/ beside the program")
            << "/opt/tq/bin/"
            << "/home/ana/.local/share/Ostrel/TavolimQuenar3/dados/"
            << "br.com.ostrel.TavolimQuenar3";
    }
    void desktopFileName() {
        QFETCH(QString, shippedRoot);
        QFETCH(QString, storeDir);
        QFETCH(QString, name);
        QCOMPARE(DesktopFileNameFor({shippedRoot, storeDir}), name);
    }
    void startNamesItsLauncher() {
        QGuiApplication::setDesktopFileName(QString());
        start();
        // The tests run from a portable folder.
        QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral("tavolim-quenar"));
    }

    // Each request for a new reminder gets its own window, whether it comes from the button or the
    // menu, unlike the list and the settings, which are opened once and reused.
    void newReminderTwiceGivesTwoWindows() {
        start();
        QTest::mouseClick(button("bNovo"), Qt::LeftButton);
        formTQ30->pmNovo->trigger();
        QCOMPARE(reminderWindows().size(), 2);
        for (TformLembrete* w : reminderWindows()) {
            QCOMPARE(w->Mode, ModeNew);
            QVERIFY(w->isVisible());
        }
    }

    void listAndSettingsOpenOnce_data() {
        QTest::addColumn<QString>("buttonName");
        QTest::addColumn<QString>("menuItem");
        QTest::addColumn<bool>("list");
        QTest::newRow("list") << "bLista"
                              << "pmLista" << true;
        QTest::newRow("settings") << "bConfig"
                                  << "pmConfig" << false;
    }
    void listAndSettingsOpenOnce() {
        QFETCH(QString, buttonName);
        QFETCH(QString, menuItem);
        QFETCH(bool, list);
        start();
        // Three requests by two routes, button, menu and button again, have to lead to the same
        // window. An inventory of two is then the main window and that one.
        QTest::mouseClick(button(qPrintable(buttonName)), Qt::LeftButton);
        formTQ30->PopupMenu->findChild<QAction*>(menuItem)->trigger();
        QTest::mouseClick(button(qPrintable(buttonName)), Qt::LeftButton);
        QCOMPARE(list ? countWindows<TformList>() : countWindows<TformConfig>(), 1);
        QCOMPARE(WindowInventory().size(), 2);
        QVERIFY(WindowInventory().last()->isVisible());
    }

    // ---- Hiding and minimising ------------------------------------------------------------

    void hideAloneMinimizes_data() {
        QTest::addColumn<int>("how"); // 0 button, 1 iHide, 2 iHide's far corner, 3 close request
        QTest::newRow("Ocultar Janela") << 0;
        QTest::newRow("iHide") << 1;
        QTest::newRow("iHide edge") << 2;
        QTest::newRow("Alt+F4") << 3;
    }
    void hideAloneMinimizes() {
        QFETCH(int, how);
        start();
        QSignalSpy ending(formTQ30, &TformTQ30::programEnding);
        switch (how) {
        case 0:
            QTest::mouseClick(button("bHide"), Qt::LeftButton);
            break;
        case 1:
            // The press is sent to the form, not to the picture, since the form does the hit test
            // itself. The point is the middle of iHide: 384 + 11 and 13 + 11.
            QTest::mouseClick(formTQ30, Qt::LeftButton, {}, QPoint(395, 24));
            break;
        case 2:
            // The picture's last pixel is (405, 34), yet (406, 35), which is left plus width and
            // top plus height, still hides. The hit area includes that far edge.
            QTest::mouseClick(formTQ30, Qt::LeftButton, {}, QPoint(406, 35));
            break;
        case 3:
            // The close request is refused, hence false, and turned into hiding. With CloseGuard
            // on, closing the main window does not end the program.
            QVERIFY(!formTQ30->close());
            break;
        }
        QVERIFY(!formTQ30->isVisible());
        QVERIFY(!MainWindowShown);
        QVERIFY(ApplicationMinimized());
        QVERIFY(ending.isEmpty());
        QVERIFY(formTQ30); // never ends while CloseGuard is on
    }

    void pressOutsideIHideDoesNotHide() {
        start();
        // One pixel left of the picture, then one pixel below the last row that counts. Together
        // with the edge row of the hiding test these fix the borders at x 384 and y 35.
        QTest::mouseClick(formTQ30, Qt::LeftButton, {}, QPoint(383, 24));
        QTest::mouseClick(formTQ30, Qt::LeftButton, {}, QPoint(395, 36));
        QVERIFY(formTQ30->isVisible());
        QVERIFY(MainWindowShown);
    }

    void hideWithListOpenThenCloseList() {
        start();
        QTest::mouseClick(button("bLista"), Qt::LeftButton);
        // Windows are added at the end of the inventory, the main window being first, so last() is
        // the one just opened.
        QWidget* list = WindowInventory().last();
        QTest::mouseClick(button("bHide"), Qt::LeftButton);
        // The list keeps the program on the taskbar.
        QVERIFY(!formTQ30->isVisible());
        QVERIFY(!ApplicationMinimized());
        QVERIFY(list->isVisible());
        // Its close leaves only the hidden main window: back to the tray.
        list->close();
        // Lets the closed list really be destroyed, so that the inventory compared next no longer
        // holds it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(WindowInventory(), QList<QWidget*>{formTQ30});
        QVERIFY(ApplicationMinimized());
        QVERIFY(!formTQ30->isVisible());
    }

    // Counterpart of the test above: closing the last secondary window sends the program to the
    // tray only when the main window is hidden.
    void closingSecondaryWithMainShownKeepsProgram() {
        start();
        QTest::mouseClick(button("bNovo"), Qt::LeftButton);
        reminderWindows().first()->close();
        QVERIFY(!ApplicationMinimized());
        QVERIFY(formTQ30->isVisible());
    }

    void minimizeAndRestoreShowWhatWasVisible() {
        start();
        QTest::mouseClick(button("bNovo"), Qt::LeftButton);
        QTest::mouseClick(button("bConfig"), Qt::LeftButton);
        QTest::mouseClick(button("bHide"), Qt::LeftButton);
        QVERIFY(!ApplicationMinimized()); // two windows still open
        // Called directly because "Ocultar Janela" does not minimise while other windows are open.
        // Minimising has to hide them all without forgetting which were visible.
        MinimizeApplication();
        for (QWidget* w : WindowInventory())
            QVERIFY(!w->isVisible());
        RestoreApplication();
        QVERIFY(!formTQ30->isVisible()); // hidden by "Ocultar Janela": stays hidden
        QCOMPARE(WindowInventory().size(), 3);
        // Skips the main window, first in the inventory, and leaves the reminder and the settings,
        // which have to be back.
        for (QWidget* w : WindowInventory().mid(1))
            QVERIFY(w->isVisible());
        // "Exibir Menu Principal" from the tray.
        MinimizeApplication();
        // Does more than a plain restore: it also sets MainWindowShown again, so the main window
        // appears although it had been hidden by its button.
        formTQ30->pmJanela->trigger();
        QVERIFY(!ApplicationMinimized());
        QVERIFY(formTQ30->isVisible());
        QVERIFY(MainWindowShown);
        for (QWidget* w : WindowInventory())
            QVERIFY(w->isVisible());
    }

    // ---- Ending ----------------------------------------------------------------------------

    void exitQuestion_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("ends");
        QTest::newRow("Sim") << int(platform::IDYES) << true;
        QTest::newRow("Não") << int(platform::IDNO) << false;
    }
    void exitQuestion() {
        QFETCH(int, answer);
        QFETCH(bool, ends);
        start();
        QTest::mouseClick(button("bNovo"), Qt::LeftButton);
        QTest::mouseClick(button("bLista"), Qt::LeftButton);
        QTest::mouseClick(button("bConfig"), Qt::LeftButton);
        QSignalSpy ending(formTQ30, &TformTQ30::programEnding);
        // Queued before the click, because the question is asked and answered inside the click's
        // handler.
        boxes_->answers << answer;
        QTest::mouseClick(button("bFecha"), Qt::LeftButton);
        QCOMPARE(boxes_->seen.size(), 1);
        const platform::MessageBoxRequest& box = boxes_->seen.first();
        QCOMPARE(box.text, QStringLiteral("Encerrar o Tavolim Quenar irá paralisar a checagem de "
                                          "lembretes pendentes. Tem certeza de que deseja "
                                          "encerrar o programa?"));
        QCOMPARE(box.caption, QStringLiteral("Tavolim Quenar 3.0"));
        QCOMPARE(box.owner, nullptr);
        // The second button is the default, which for a yes/no box is No, so pressing Enter by
        // reflex keeps the program running.
        QCOMPARE(box.flags, unsigned(platform::MB_YESNO | platform::MB_ICONQUESTION |
                                     platform::MB_DEFBUTTON2 | platform::MB_SYSTEMMODAL));
        QCOMPARE(ending.size(), ends ? 1 : 0);
        QCOMPARE(CloseGuard, !ends);
        QCOMPARE(formTQ30->isVisible(), !ends);
        // Four in both rows: main, reminder, list and settings. A yes hides the main window, turns
        // CloseGuard off and emits programEnding, but the windows exist until FinishProgram().
        QCOMPARE(WindowInventory().size(), 4);
        if (ends) {
            // The end destroys every window without a question.
            FinishProgram();
            QVERIFY(!formTQ30);
            QVERIFY(WindowInventory().isEmpty());
            QCOMPARE(boxes_->seen.size(), 1);
        }
    }

    void exitFromTrayMenuWhileHidden() {
        // Ending from the menu has to work with no window on screen and without first restoring
        // the main one.
        start({"MINIMIZE"});
        QSignalSpy ending(formTQ30, &TformTQ30::programEnding);
        boxes_->answers << platform::IDYES;
        formTQ30->EncerraroTavolim1->trigger();
        QCOMPARE(ending.size(), 1);
    }

    void sessionEndEndsWithoutAsking() {
        start();
        QSignalSpy ending(formTQ30, &TformTQ30::programEnding);
        // Takes the guard off without a question, so the close() that follows is accepted and
        // returns true, whereas an ordinary close request is refused and only hides the window.
        formTQ30->SessionEnding();
        QVERIFY(formTQ30->close());
        QCOMPARE(ending.size(), 1);
        QVERIFY(boxes_->seen.isEmpty());
    }

    // ---- The reminder check ---------------------------------------------------------------

    void threeDueOpenInIndexOrderWithOneSound() {
        start();
        addReminder(at(2024, 3, 14, 8, 0), "primeiro");
        addReminder(at(2024, 3, 14, 8, 0), "segundo");
        addReminder(at(2024, 3, 14, 8, 0), "terceiro");
        addReminder(at(2024, 3, 14, 8, 1), "depois");
        clock_->now = QDateTime(QDate(2024, 3, 14), QTime(7, 59, 55));
        tick();
        QVERIFY(reminderWindows().isEmpty()); // 07:59:55: not yet
        QVERIFY(sounds_.isEmpty());
        clock_->advanceSeconds(10); // 08:00:05
        tick();
        const QList<TformLembrete*> windows = reminderWindows();
        QCOMPARE(windows.size(), 3);
        QCOMPARE(sounds_, QStringList{platform::PathFromBytes(Config.WaveFile)});
        QVERIFY(QFile::exists(sounds_.first()));
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(windows[i]->Mode, ModeAlarm);
            QCOMPARE(windows[i]->EntryIndex, i);
            QCOMPARE(windows[i]->Lembrete.Id, LembreteIndex[i].Id);
            QVERIFY(windows[i]->isVisible());
        }
        QTRY_COMPARE(QApplication::activeWindow(), windows.last()); // the latest on top
        QVERIFY(!IndexInUse);
        QCOMPARE(LastCheckedMinute, CheckMinuteOf(clock_->now));
    }

    void shownReminderNotOpenedTwice() {
        start();
        addReminder(at(2024, 3, 14, 7, 0), "velho");
        tick();
        QCOMPARE(reminderWindows().size(), 1);
        QCOMPARE(sounds_.size(), 1);
        // The following minutes: on screen already, so no window and no sound.
        clock_->advanceSeconds(60);
        // The clock goes 07:30, 07:31, 07:32, so each of these ticks is a full check. What
        // prevents a second window is the open one, not the minute limit.
        tick();
        clock_->advanceSeconds(60);
        tick();
        QCOMPARE(reminderWindows().size(), 1);
        QCOMPARE(sounds_.size(), 1);
        // Closed without a change, it comes back at the next minute, not within this one.
        reminderWindows().first()->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(reminderWindows().isEmpty());
        // 07:32:10 is in a minute already checked, so nothing happens; the 60 seconds added below
        // lead to 07:33:10 and a new check.
        clock_->advanceSeconds(10);
        tick();
        QVERIFY(reminderWindows().isEmpty());
        clock_->advanceSeconds(60);
        tick();
        QCOMPARE(reminderWindows().size(), 1);
        QCOMPARE(sounds_.size(), 2);
    }

    void windowKindsAndShownState_data() {
        QTest::addColumn<int>("mode");
        // The blocks column says whether a window of this kind counts as showing the stored
        // reminder. One for a new reminder is tied to no entry, so the alarm opens beside it; an
        // alarm or edit window on the entry suppresses it.
        QTest::addColumn<bool>("blocks");
        QTest::newRow("new reminder") << int(ModeNew) << false;
        QTest::newRow("alarm") << int(ModeAlarm) << true;
        QTest::newRow("edit from the list") << int(ModeEdit) << true;
    }
    void windowKindsAndShownState() {
        QFETCH(int, mode);
        QFETCH(bool, blocks);
        start();
        addReminder(at(2024, 3, 14, 7, 0), "x");
        if (mode == ModeNew)
            QTest::mouseClick(button("bNovo"), Qt::LeftButton);
        else
            OpenReminderWindow(0, uint8_t(mode));
        QCOMPARE(reminderWindows().size(), 1);
        QCOMPARE(IsReminderWindowOpen(LembreteIndex[0].Id), blocks);
        tick();
        QCOMPARE(reminderWindows().size(), blocks ? 1 : 2);
        QCOMPARE(sounds_.size(), blocks ? 0 : 1); // a run that opens nothing is silent
    }

    void missingSoundOpensSilently_data() {
        QTest::addColumn<QByteArray>("wave");
        QTest::newRow("missing file") << QByteArray("/nao/existe/gongo.wav");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("a folder") << QByteArray("/tmp");
        QTest::newRow("a FIFO") << QByteArray("fifo"); // never opened: no writer would come
    }
    void missingSoundOpensSilently() {
        QFETCH(QByteArray, wave);
        start();
        std::unique_ptr<testsupport::FifoGuard> fifo;
        if (wave == "fifo") {
            wave = QFile::encodeName(dir_->path()) + "fila.wav";
            fifo = std::make_unique<testsupport::FifoGuard>(QFile::decodeName(wave));
            QVERIFY(fifo->Made());
        }
        Config.WaveFile = wave;
        addReminder(at(2024, 3, 14, 7, 0), "um");
        addReminder(at(2024, 3, 14, 7, 30), "dois");
        tick();
        QCOMPARE(reminderWindows().size(), 2);
        QVERIFY(sounds_.isEmpty());
        QVERIFY(!fifo || !fifo->Unblocked());
    }

    // A program folder whose name Windows-1252 cannot hold: the alarm still finds its sound.
    void alarmSoundInAFolderOfAnotherScript() {
        // Releases the first folder before the second is created; a plain assignment would build
        // the new one while the old still exists.
        dir_.reset();
        dir_ = std::make_unique<TempProgramDir>(true, QStringLiteral("Лембрете Ωμέγα 提醒"));
        start();
        addReminder(at(2024, 3, 14, 7, 0), "um");
        tick();
        QCOMPARE(reminderWindows().size(), 1);
        QCOMPARE(sounds_, QStringList{dir_->dados() + QStringLiteral("sons/gongo.wav")});
        QVERIFY(QFile::exists(sounds_.first()));
    }

    void busyFlagSkipsTick_data() {
        QTest::addColumn<bool>("storeBusy");
        QTest::newRow("StoreBusy") << true;
        QTest::newRow("IndexInUse") << false;
    }
    void busyFlagSkipsTick() {
        QFETCH(bool, storeBusy);
        start();
        addReminder(at(2024, 3, 14, 8, 0), "x");
        clock_->now = QDateTime(QDate(2024, 3, 14), QTime(8, 0, 5));
        (storeBusy ? StoreBusy : IndexInUse) = true;
        tick();
        (storeBusy ? StoreBusy : IndexInUse) = false;
        QVERIFY(reminderWindows().isEmpty());
        QCOMPARE(LastCheckedMinute, -1); // nothing recorded: the same minute is tried again
        clock_->advanceSeconds(10);
        tick();
        QCOMPARE(reminderWindows().size(), 1);
        QCOMPARE(LastCheckedMinute, CheckMinuteOf(clock_->now));
    }

    // The check runs at the first tick of every new minute of the local date and time, and
    // once in it: a clock set by whole hours or a day, or a move to another time zone, is
    // checked at the first tick after it, also backwards.
    void checkAfterClockChanges_data() {
        QTest::addColumn<QDateTime>("before"); // the checked minute
        QTest::addColumn<QDateTime>("after");  // the first tick after the change
        const QDateTime sp(QDate(2024, 3, 14), QTime(9, 15, 0), Qt::OffsetFromUTC, -3 * 3600);
        QTest::newRow("1 h on") << sp << sp.addSecs(3600 + 5);
        QTest::newRow("1 h back") << sp << sp.addSecs(-3600 + 5);
        QTest::newRow("2 h on") << sp << sp.addSecs(2 * 3600 + 5);
        QTest::newRow("2 h back") << sp << sp.addSecs(-2 * 3600 + 5);
        QTest::newRow("a day back") << sp << sp.addDays(-1).addSecs(5);
        QTest::newRow("a year on, same minute") << sp << sp.addYears(1).addSecs(5);
        QTest::newRow("São Paulo to Lisbon")
            << sp << sp.addSecs(5).toOffsetFromUtc(0); // 12:15:05, the same moment
        QTest::newRow("Lisbon to São Paulo")
            << sp.toOffsetFromUtc(0) << sp.addSecs(5); // 09:15:05 from 12:15:00
        QTest::newRow("to India's half hour")
            << sp << sp.addSecs(5).toOffsetFromUtc(5 * 3600 + 1800);
    }
    void checkAfterClockChanges() {
        QFETCH(QDateTime, before);
        QFETCH(QDateTime, after);
        start();
        clock_->now = before;
        tick();
        QCOMPARE(LastCheckedMinute, CheckMinuteOf(before));
        // Due at either time, stored after the check: only a check opens it.
        addReminder(at(2023, 1, 1, 7, 0), "novo");
        clock_->now = before.addSecs(50);
        tick();
        QVERIFY(reminderWindows().isEmpty()); // the same minute is checked once
        clock_->now = after;
        tick();
        QCOMPARE(reminderWindows().size(), 1);
        QCOMPARE(LastCheckedMinute, CheckMinuteOf(after));
        QCOMPARE(sounds_.size(), 1);
        // And once in the new minute too.
        reminderWindows().first()->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        clock_->advanceSeconds(10);
        tick();
        QVERIFY(reminderWindows().isEmpty());
    }

    // "Excluir" on a repeating reminder missed for any number of periods: one window, then the
    // reminder at its first occurrence after now, counted from its date by whole periods (a
    // day that a month or a common year shortened stays short), and no window in the minutes
    // after. The reminder beside it is untouched.
    void excluirAfterMissedPeriods_data() {
        QTest::addColumn<int>("repeat");
        QTest::addColumn<double>("stored");
        QTest::addColumn<double>("next");
        // Now: Thursday 14/03/2024 07:30:20.
        struct Row {
            const char* name;
            int repeat;
            TDateTime stored, next;
        };
        const Row rows[] = {
            {"daily, 0 missed", RepeatDaily, at(2024, 3, 14, 7, 30), at(2024, 3, 15, 7, 30)},
            {"daily, 1 missed", RepeatDaily, at(2024, 3, 13, 7, 30), at(2024, 3, 15, 7, 30)},
            {"daily, 3 missed", RepeatDaily, at(2024, 3, 11, 7, 30), at(2024, 3, 15, 7, 30)},
            {"daily, 400 missed", RepeatDaily, at(2023, 2, 8, 7, 30), at(2024, 3, 15, 7, 30)},
            {"daily, 3 missed, later today", RepeatDaily, at(2024, 3, 10, 9, 0),
             at(2024, 3, 14, 9, 0)},
            {"weekly, 0 missed", RepeatWeekly, at(2024, 3, 14, 7, 30), at(2024, 3, 21, 7, 30)},
            {"weekly, 1 missed", RepeatWeekly, at(2024, 3, 7, 7, 30), at(2024, 3, 21, 7, 30)},
            {"weekly, 3 missed", RepeatWeekly, at(2024, 2, 22, 7, 30), at(2024, 3, 21, 7, 30)},
            {"weekly, 400 missed", RepeatWeekly, at(2016, 7, 14, 7, 30), at(2024, 3, 21, 7, 30)},
            {"monthly, 0 missed", RepeatMonthly, at(2024, 3, 14, 7, 30), at(2024, 4, 14, 7, 30)},
            {"monthly, 1 missed", RepeatMonthly, at(2024, 2, 14, 7, 30), at(2024, 4, 14, 7, 30)},
            {"monthly, 3 missed", RepeatMonthly, at(2023, 12, 14, 7, 30), at(2024, 4, 14, 7, 30)},
            {"monthly, 400 missed", RepeatMonthly, at(1990, 11, 14, 7, 30), at(2024, 4, 14, 7, 30)},
            {"monthly from the 31st, through February", RepeatMonthly, at(2023, 12, 31, 7, 30),
             at(2024, 3, 29, 7, 30)},
            {"monthly from the 30th, 400 missed", RepeatMonthly, at(1990, 11, 30, 7, 30),
             at(2024, 3, 28, 7, 30)},
            {"yearly, 0 missed", RepeatYearly, at(2024, 3, 14, 7, 30), at(2025, 3, 14, 7, 30)},
            {"yearly, 1 missed", RepeatYearly, at(2023, 3, 14, 7, 30), at(2025, 3, 14, 7, 30)},
            {"yearly, 3 missed", RepeatYearly, at(2021, 3, 14, 7, 30), at(2025, 3, 14, 7, 30)},
            {"yearly, 400 missed", RepeatYearly, at(1624, 3, 14, 7, 30), at(2025, 3, 14, 7, 30)},
            {"yearly from 29 February 2020: the 28th from then on", RepeatYearly,
             at(2020, 2, 29, 7, 30), at(2025, 2, 28, 7, 30)},
        };
        for (const Row& r : rows)
            QTest::newRow(r.name) << r.repeat << r.stored << r.next;
    }
    void excluirAfterMissedPeriods() {
        QFETCH(int, repeat);
        QFETCH(double, stored);
        QFETCH(double, next);
        clock_->now = QDateTime(QDate(2024, 3, 14), QTime(7, 30, 20));
        start();
        TLembrete r;
        r.DateTime = stored;
        r.Repeat = uint8_t(repeat);
        r.Text = "Tomar o rem\xe9"
                 "dio";
        AddLembrete(r);
        TLembrete other;
        other.DateTime = at(2024, 3, 20, 10, 0);
        other.Repeat = RepeatWeekly;
        other.Text = "outro";
        AddLembrete(other);
        tick();
        QList<TformLembrete*> windows = reminderWindows();
        QCOMPARE(windows.size(), 1);
        QCOMPARE(windows[0]->Mode, ModeAlarm);
        QCOMPARE(windows[0]->Lembrete.Text, r.Text);
        QPointer<TformLembrete> w = windows[0];
        boxes_->answers << platform::IDYES;
        QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("bAlternate")), Qt::LeftButton);
        QCOMPARE(boxes_->texts(),
                 QStringList{QStringLiteral(
                     "Ao confirmar a exclusão, você só será lembrado novamente deste "
                     "compromisso após o período de repetição determinado. Confirma?")});
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(w.isNull());
        const std::vector<TLembrete> all = ReadLembretes();
        QCOMPARE(int(all.size()), 2);
        const auto& moved = all[0].Text == r.Text ? all[0] : all[1];
        const auto& kept = all[0].Text == r.Text ? all[1] : all[0];
        QCOMPARE(DateToText(moved.DateTime) + TimeToText(moved.DateTime),
                 DateToText(next) + TimeToText(next));
        QVERIFY(qAbs(moved.DateTime - next) < 1e-9);
        QCOMPARE(moved.Repeat, uint8_t(repeat));
        QVERIFY(moved.DateTime > NowMinute());
        QCOMPARE(kept.DateTime, other.DateTime);
        QCOMPARE(kept.Repeat, other.Repeat);
        QCOMPARE(kept.Text, other.Text);
        // No window in the minutes that follow.
        for (int minute = 0; minute < 3; ++minute) {
            clock_->advanceSeconds(60);
            tick();
            QVERIFY(reminderWindows().isEmpty());
        }
        QCOMPARE(sounds_.size(), 1);
    }

    void openReminderWindowOutsideIndexDoesNothing() {
        start();
        addReminder(at(2024, 3, 14, 7, 0), "x");
        // The only entry has index 0, so 1 is just past the end and -1 just before the start.
        OpenReminderWindow(1, ModeEdit);
        OpenReminderWindow(-1, ModeEdit);
        QVERIFY(reminderWindows().isEmpty());
    }

    void openReminderWindowRestoresApplication() {
        start({"MINIMIZE"});
        addReminder(at(2024, 3, 14, 7, 0), "x");
        tick();
        QCOMPARE(reminderWindows().size(), 1);
        QVERIFY(!ApplicationMinimized());
        QVERIFY(!formTQ30->isVisible());
        // Its close, as the last window beside the hidden main one, goes back to the tray.
        reminderWindows().first()->close();
        QVERIFY(ApplicationMinimized());
    }

    void closeReminderWindowsLeavesOthers() {
        start();
        addReminder(at(2024, 3, 14, 7, 0), "x");
        tick();
        QTest::mouseClick(button("bNovo"), Qt::LeftButton);
        QTest::mouseClick(button("bLista"), Qt::LeftButton);
        // Main window, alarm, new reminder and list. Closing the reminder windows takes both the
        // alarm and the unsaved new one, which leaves two.
        QCOMPARE(WindowInventory().size(), 4);
        CloseReminderWindows();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(WindowInventory().size(), 2);
        QCOMPARE(countWindows<TformList>(), 1);
    }

    void refreshListOnlyWhenItListsSomething() {
        start();
        QTest::mouseClick(button("bLista"), Qt::LeftButton);
        auto* list = qobject_cast<TformList*>(WindowInventory().last());
        QVERIFY(list);
        // Listing nothing: a reminder added in its range leaves it empty.
        addReminder(at(2024, 3, 15, 10, 0), "amanhã");
        // Adding refreshes an open list only if it already shows entries, so an empty one stays
        // empty until the user asks for it.
        QCOMPARE(list->ListedEntries.Count(), 0);
        // Listing something: the next change lists its dates again.
        list->bListarClick();
        QCOMPARE(list->ListedEntries.Count(), 1);
        addReminder(at(2024, 3, 16, 10, 0), "depois");
        // AddLembrete alone brought the second entry in; the button was not clicked again.
        QCOMPARE(list->ListedEntries.Count(), 2);
        QVERIFY(boxes_->seen.isEmpty());
    }
};

// Supplies main() with a QApplication, which the widgets need. The moc output is included below
// because the Q_OBJECT class is defined in this source and not in a header.
QTEST_MAIN(TestMain)
#include "tst_main.moc"
