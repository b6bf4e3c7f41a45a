#include "app/tq30_main.h"

#include "app/backup/tq30_backup.h"
#include "app/tq30_avisos.h"
#include "app/tq30_traymenu.h"
#include "calendar/eventos.h"
#include "controls/artwork.h"
#include "controls/flatbutton.h"
#include "platform/clock.h"
#include "platform/filedialogs.h"
#include "platform/msgbox.h"
#include "platform/paths.h"
#include "platform/sound.h"
#include "platform/tray.h"
#include "store/tq30_data.h"
#include "windows/tq30_config/tq30_config.h"
#include "windows/tq30_lembrete/tq30_lembrete.h"
#include "windows/tq30_list/tq30_list.h"
#include "windows/tq30_sincronizacao/tq30_sincronizacao.h"

#include <QAction>
#include <QCloseEvent>
#include <QCursor>
#include <QFileInfo>
#include <QKeyEvent>
#include <QSet>
#include <QTimer>
#include <QWindowStateChangeEvent>

#include <exception>

TformTQ30* formTQ30 = nullptr;
qint64 LastCheckedMinute = -1;

qint64 CheckMinuteOf(const QDateTime& now) {
    return now.date().toJulianDay() * 1440 + now.time().hour() * 60 + now.time().minute();
}

namespace {

bool StartsMinimized(const QStringList& arguments) {
    return arguments.size() == 1 && arguments.first().toUpper() == QLatin1String("MINIMIZE");
}

// Takes the first match in the inventory, or null when there is none. It relies on qobject_cast,
// so Window must be a class with Q_OBJECT.
template <class Window> Window* findWindow() {
    for (QWidget* w : WindowInventory())
        if (auto* found = qobject_cast<Window*>(w)) return found;
    return nullptr;
}

// Opens a list or settings window, or brings the open one forward.
template <class Window> void openSingleWindow() {
    if (Window* open = findWindow<Window>()) {
        BringToFront(open);
        return;
    }
    auto* w = new Window(nullptr);
    // The window deletes itself once closed, so no pointer to it is kept; the next call searches
    // the inventory again.
    w->setAttribute(Qt::WA_DeleteOnClose);
    RestoreApplication();
    ShowAndBringToFront(w);
}

} // namespace

// ---- The reminder check's bookkeeping ------------------------------------------------------

void RefreshListWindow() {
    TformList* list = findWindow<TformList>();
    // Lists again only when something is already listed; an open window with an empty list is left
    // as it is. StartProgram makes this part of the store-changed handler.
    if (list && list->ListedEntries.Count() >= 1) list->bListarClick();
}

// ---- The main window -------------------------------------------------------------------------

TformTQ30::TformTQ30(const QStringList& arguments, QWidget* parent)
    : TShapedWindow(parent), arguments_(arguments) {
    setObjectName(QStringLiteral("formTQ30"));
    formTQ30 = this;
    RegisterMainWindow(this);
    CloseGuard = true;
    MainWindowShown = false;
    // Qt's own file dialogs (backup, restore, sound, calendars) fit their Portuguese headers.
    platform::FitFileDialogs();

    // The tray icon comes with the window's components, before the window's own set-up.
    PopupMenu = new TPopupMenu(nullptr);
    PopupMenu->setObjectName(QStringLiteral("PopupMenu"));
    auto item = [this](const char* name, const QString& caption, void (TformTQ30::*handler)()) {
        QAction* a = PopupMenu->addAction(caption);
        a->setObjectName(QLatin1String(name));
        connect(a, &QAction::triggered, this, handler);
        return a;
    };
    auto separator = [this](const char* name) {
        PopupMenu->addSeparator()->setObjectName(QLatin1String(name));
    };
    pmNovo = item("pmNovo", QStringLiteral("&Novo Lembrete"), &TformTQ30::bNovoClick);
    pmLista = item("pmLista", QStringLiteral("&Ler / Alterar Lembretes"), &TformTQ30::bListaClick);
    separator("N3");
    SalvarBackup1 = item("SalvarBackup1", QStringLiteral("Gravar Backup dos Lembretes"),
                         &TformTQ30::bDoBackupClick);
    fmRestoreBackup = item("fmRestoreBackup", QStringLiteral("Restaurar Backup dos Lembretes"),
                           &TformTQ30::bRestoreBackupClick);
    separator("N1");
    pmJanela = item("pmJanela", QStringLiteral("Exibir Menu Principal"), &TformTQ30::pmJanelaClick);
    pmConfig = item("pmConfig", QStringLiteral("&Configurações"), &TformTQ30::bConfigClick);
    separator("N2");
    pmSincronizacao = item("pmSincronizacao", QStringLiteral("Sincroni&zação..."),
                           &TformTQ30::pmSincronizacaoClick);
    EncerraroTavolim1 =
        item("EncerraroTavolim1", QStringLiteral("&Encerrar o Programa"), &TformTQ30::bFechaClick);
    PopupMenu->setDefaultAction(pmNovo);
    QFont bold = PopupMenu->font();
    bold.setBold(true);
    pmNovo->setFont(bold);

    rxTray = new QSystemTrayIcon(TrayIcon(), this);
    rxTray->setObjectName(QStringLiteral("rxTray"));
    rxTray->setContextMenu(PopupMenu);
    connect(rxTray, &QSystemTrayIcon::activated, this, &TformTQ30::rxTrayActivated);
    platform::TrayIsStatusNotifier(); // settled now, as the icon's kind is
    // Shown even without a notification area: the icon appears when one starts.
    rxTray->show();

    timerCheca = new QTimer(this);
    timerCheca->setObjectName(QStringLiteral("timerCheca"));
    timerCheca->setInterval(10000);
    timerCheca->setTimerType(Qt::PreciseTimer); // a coarse timer may tick up to 5% early
    connect(timerCheca, &QTimer::timeout, this, &TformTQ30::timerChecaTimer);

    FormCreate();
}

TformTQ30::~TformTQ30() {
    FormDestroy();
    // The menu was made without a parent and a tray icon doesn't own its context menu, so it must
    // be deleted by hand. The icon and the timer are children and go with the window.
    delete PopupMenu;
    UnregisterWindow(this);
    if (formTQ30 == this) formTQ30 = nullptr;
}

void TformTQ30::FormCreate() {
    LoadDayEvents();
    LastCheckedMinute = -1;
    setWindowTitle(platform::ApplicationTitle());

    SetBackground(MainBackground());
    iFundo = new QWidget(this);
    iFundo->setObjectName(QStringLiteral("iFundo"));
    iFundo->setGeometry(QRect(QPoint(0, 0), Background().size() / Background().devicePixelRatio()));
    iFundo->setAttribute(Qt::WA_TransparentForMouseEvents);
    iHide = new QWidget(this);
    iHide->setObjectName(QStringLiteral("iHide"));
    iHide->setGeometry(384, 13, 22, 22);
    iHide->setAttribute(Qt::WA_TransparentForMouseEvents);
    AddClientZone(iHide->geometry());
    connect(this, &TShapedWindow::zoneClicked, this, [this](int zone, QPoint) {
        if (zone == 0) bHideClick();
    });
    setMouseTracking(true); // the hand over iHide

    auto button = [this](const char* name, const QString& caption, const QRect& r,
                         void (TformTQ30::*handler)()) {
        auto* b = new TFlatButton(caption, this);
        b->setObjectName(QLatin1String(name));
        b->setGeometry(r);
        b->SetPixelSize(13);
        connect(b, &QPushButton::clicked, this, handler);
        return b;
    };
    bNovo = button("bNovo", QStringLiteral("Incluir um novo lembrete"), {56, 98, 157, 31},
                   &TformTQ30::bNovoClick);
    bLista = button("bLista", QStringLiteral("Ler / Alterar Lembretes"), {232, 98, 157, 31},
                    &TformTQ30::bListaClick);
    bDoBackup = button("bDoBackup", QStringLiteral("Gravar Backup"), {56, 138, 157, 31},
                       &TformTQ30::bDoBackupClick);
    bRestoreBackup = button("bRestoreBackup", QStringLiteral("Restaurar Backup"),
                            {232, 138, 157, 31}, &TformTQ30::bRestoreBackupClick);
    bConfig = button("bConfig", QStringLiteral("Configurações"), {56, 178, 157, 31},
                     &TformTQ30::bConfigClick);
    bFecha = button("bFecha", QStringLiteral("Encerrar o Programa"), {232, 178, 157, 31},
                    &TformTQ30::bFechaClick);
    bHide = button("bHide", QStringLiteral("Ocultar Janela"), {297, 245, 93, 19},
                   &TformTQ30::bHideClick);
    // The sync window without the tray menu (a desktop without a tray, the keyboard): in the
    // free corner across from "Ocultar Janela", under the left column; Alt+Z as in the menu.
    bSincronizacao = button("bSincronizacao", QStringLiteral("Sincroni&zação..."),
                            {56, 245, 110, 19}, &TformTQ30::pmSincronizacaoClick);
    setAccessibleName(QStringLiteral("Menu Principal"));
    setAccessibleDescription(QStringLiteral("Esc oculta a janela."));
    setTabOrder(bNovo, bLista);
    setTabOrder(bLista, bDoBackup);
    setTabOrder(bDoBackup, bRestoreBackup);
    setTabOrder(bRestoreBackup, bConfig);
    setTabOrder(bConfig, bFecha);
    setTabOrder(bFecha, bHide);
    setTabOrder(bHide, bSincronizacao);

    LembreteWindowPos = QPoint(-1, -1);
}

// FinishProgram deletes the other windows in the inventory before this one, so none of them is
// left to use the index emptied here.
void TformTQ30::FormDestroy() {
    ResizeIndex(LembreteIndex, 0);
    ReleaseDayEvents();
}

void TformTQ30::ShowAtStart() {
    if (firstActivationDone_ || !StartsMinimized(arguments_)) {
        show();
        return;
    }
    // Shown normal first, a window manager gives the window the keyboard and may keep it up
    // (and on the taskbar) after the minimise that follows.
    firstActivationDone_ = true;
    MainWindowShown = false;
    const bool had = testAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_ShowWithoutActivating);
    MinimizeApplication(); // hidden in the tray, or minimised on the taskbar without one
    setAttribute(Qt::WA_ShowWithoutActivating, had);
    timerCheca->start();
}

void TformTQ30::FirstActivation() {
    if (firstActivationDone_) return;
    firstActivationDone_ = true;
    if (StartsMinimized(arguments_)) {
        hide();
        MinimizeApplication();
        MainWindowShown = false;
    } else {
        MainWindowShown = true;
    }
    timerCheca->start();
}

bool TformTQ30::event(QEvent* e) {
    if (e->type() == QEvent::WindowActivate) {
        if (!firstActivationDone_)
            FirstActivation();
        else
            MainWindowShown = isVisible() && !isMinimized();
    }
    // The activation is only observed; the base class still handles it.
    return TShapedWindow::event(e);
}

void TformTQ30::showEvent(QShowEvent* e) {
    TShapedWindow::showEvent(e);
    if (firstActivationDone_) {
        // Not when a minimise only parks the window on the taskbar.
        if (!ApplicationStateChanging() && !isMinimized()) MainWindowShown = true;
    } else if (!firstActivationQueued_) {
        // The window system may refuse to activate a window started in the background; the
        // first activation (and with it the check timer) must not depend on it.
        firstActivationQueued_ = true;
        // Queued, so that the hide() of a minimised start runs after the show has finished and not
        // inside it.
        QMetaObject::invokeMethod(
            this, [this] { FirstActivation(); }, Qt::QueuedConnection);
    }
}

void TformTQ30::closeEvent(QCloseEvent* e) {
    if (CloseGuard) {
        // An ignored close keeps the window alive, merely hidden.
        e->ignore();
        bHideClick();
        return;
    }
    e->accept();
    // RunProgram connects this to quit through the queue, so the event loop ends after this
    // handler has returned.
    emit programEnding();
}

void TformTQ30::changeEvent(QEvent* e) {
    TShapedWindow::changeEvent(e);
    // State changes made through AsApplicationStateChange are the program's own and must not be
    // taken for the user's.
    if (e->type() != QEvent::WindowStateChange || ApplicationStateChanging()) return;
    const auto* change = static_cast<QWindowStateChangeEvent*>(e);
    // Both states are compared because only a change of the minimised bit matters; maximising, for
    // instance, leaves it as it was.
    const bool was = change->oldState() & Qt::WindowMinimized;
    const bool is = windowState() & Qt::WindowMinimized;
    if (!was && is && !ApplicationMinimized()) {
        // The window system's minimise: the whole program goes to the tray (or taskbar).
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Looked at again because the call was queued: the window may have been restored,
                // or the program minimised, in the meantime.
                if (ApplicationMinimized() || !(windowState() & Qt::WindowMinimized)) return;
                // With a tray the window drops its minimised state, so that it doesn't come back
                // minimised when shown later. Without one it stays minimised, to be restored from
                // the taskbar.
                if (TrayAvailable()) {
                    AsApplicationStateChange(
                        [this] { setWindowState(windowState() & ~Qt::WindowMinimized); });
                }
                MinimizeApplication();
            },
            Qt::QueuedConnection);
    } else if (was && !is && ApplicationMinimized()) {
        // Brought back from the taskbar by the user.
        RestoreApplicationByUser();
        MainWindowShown = true;
    }
}

void TformTQ30::mouseMoveEvent(QMouseEvent* e) {
    if (!(e->buttons() & Qt::LeftButton))
        setCursor(IsClientZone(e->position().toPoint()) ? HandCursor() : QCursor(Qt::ArrowCursor));
    TShapedWindow::mouseMoveEvent(e);
}

void TformTQ30::keyPressEvent(QKeyEvent* e) {
    // Esc, left by the focused button: the close mark, "Ocultar Janela".
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
        bHideClick();
        return;
    }
    TShapedWindow::keyPressEvent(e);
}

// ---- Commands ------------------------------------------------------------------------------

void TformTQ30::bNovoClick() {
    // Unlike the list and settings windows, each click makes another window, so several new
    // reminders can be written side by side.
    auto* w = new TformLembrete(nullptr);
    w->setAttribute(Qt::WA_DeleteOnClose);
    RestoreApplication();
    // CheckDueEntries skips windows in this mode: they count neither as a reminder on screen nor
    // as an alarm.
    w->Mode = ModeNew;
    ShowAndBringToFront(w);
}

void TformTQ30::bListaClick() {
    openSingleWindow<TformList>();
}
void TformTQ30::bConfigClick() {
    openSingleWindow<TformConfig>();
}
void TformTQ30::pmSincronizacaoClick() {
    openSingleWindow<TformSincronizacao>();
}
// Both change or copy the store: never inside a holder of its flags, never twice at once.
void TformTQ30::bDoBackupClick() {
    // On false the click ends here; the lambda handed over repeats it from the start, guards
    // included.
    if (!StoreFreeNowOrLater(this, [this] { bDoBackupClick(); })) return;
    // Backup and restore share this flag because their dialogs run an event loop in which the tray
    // menu still works: "Restaurar Backup" chosen while the save dialog is open is dropped.
    HandlerGuard running(this, backupBusy_);
    if (running.Entered()) DoBackup();
}
void TformTQ30::bRestoreBackupClick() {
    if (!StoreFreeNowOrLater(this, [this] { bRestoreBackupClick(); })) return;
    HandlerGuard running(this, backupBusy_);
    if (running.Entered()) RestoreBackup();
}

void TformTQ30::pmJanelaClick() {
    RestoreApplication();
    // Un-minimised before show(), and as the program's own change, so that changeEvent doesn't
    // treat it as a restore by the user.
    if (windowState() & Qt::WindowMinimized)
        AsApplicationStateChange([this] { setWindowState(windowState() & ~Qt::WindowMinimized); });
    show();
    BringToFront(this);
}

void TformTQ30::bHideClick() {
    hide();
    MainWindowShown = false;
    // A size of 1 means that only the main window is left. With a list or reminder window still
    // open, the program isn't minimised and just this window goes.
    if (WindowInventory().size() == 1) MinimizeApplication();
}

void TformTQ30::bFechaClick() {
    // Asked once: the menu can be reached again while the question is up.
    HandlerGuard running(this, asking_);
    if (!running.Entered()) return;
    const int answer = platform::MessageBox(
        nullptr,
        QStringLiteral("Encerrar o Tavolim Quenar irá paralisar a checagem de lembretes pendentes. "
                       "Tem certeza de que deseja encerrar o programa?"),
        platform::ApplicationTitle(),
        platform::MB_YESNO | platform::MB_ICONQUESTION | platform::MB_DEFBUTTON2 |
            platform::MB_SYSTEMMODAL);
    if (answer != platform::IDYES) return;
    // Must come before close(), or closeEvent would hide the window instead of ending the program.
    CloseGuard = false;
    close();
}

// Connected directly to the session's commit request, so the guard is already down when the close
// arrives. DoBackup and RestoreBackup also give up when they find it cleared after their dialogs.
void TformTQ30::SessionEnding() {
    CloseGuard = false;
}

void TformTQ30::rxTrayActivated(QSystemTrayIcon::ActivationReason reason) {
    // A StatusNotifier host that asks the item for its menu (ContextMenu: swaybar) rather than
    // reading the exported one: Qt 6.4 only reports Context, without the host's point, and
    // shows nothing. The XEmbed icon opens the menu itself on a right click.
    if (reason == QSystemTrayIcon::Context) {
        if (platform::TrayIsStatusNotifier() && !PopupMenu->isVisible())
            PopupMenu->popup(QCursor::pos());
        return;
    }
    // A StatusNotifier host never reports a double click: its single click stands for it.
    const bool open = reason == QSystemTrayIcon::DoubleClick ||
                      (reason == QSystemTrayIcon::Trigger && platform::TrayIsStatusNotifier());
    if (!open) return;
    QAction* item = PopupMenu->defaultAction();
    if (item && item->isEnabled()) item->trigger();
}

// ---- The reminder check --------------------------------------------------------------------

namespace {

void TellWaiting(int waiting) {
    const QString text =
        waiting == 1
            ? QStringLiteral("Há mais 1 lembrete vencido aguardando. Ele será exibido quando você "
                             "excluir ou alterar os que estão abertos; para vê-lo agora, use "
                             "\"Ler / Alterar Lembretes\".")
            : QStringLiteral("Há mais %1 lembretes vencidos aguardando. Eles serão exibidos "
                             "conforme você excluir ou alterar os que estão abertos; para "
                             "vê-los agora, use \"Ler / Alterar Lembretes\".")
                  .arg(waiting);
    // It comes up by itself with the alarms: above the other windows, and with the keyboard only
    // where an alarm would take it (a click on it gives it the keyboard).
    platform::MessageBoxRequest box{nullptr, text, platform::ApplicationTitle(),
                                    platform::MB_OK | platform::MB_ICONINFORMATION |
                                        platform::MB_SYSTEMMODAL};
    box.show = ShowAlarm;
    platform::MessageBox(box);
}

} // namespace

QString FloodSentence(int due, int opened) {
    if (opened < 1 || due < 2) return {};
    return QStringLiteral("%1 lembretes vencidos, %2 %3.")
        .arg(due)
        .arg(opened)
        .arg(opened == 1 ? QStringLiteral("aberto") : QStringLiteral("abertos"));
}

void TformTQ30::timerChecaTimer() {
    WatchTray();
    if (StoreBusy || IndexInUse) return;
    SyncZoneCheck();
    const qint64 minute = CheckMinuteOf(platform::Now());
    if (minute == LastCheckedMinute) return;
    LastCheckedMinute = minute;
    CheckDueReminders();
}

void TformTQ30::CheckDueReminders() {
    int waiting = 0;
    QString failed;
    try {
        IndexInUseGuard hold;
        CheckDueEntries(waiting);
    } catch (const std::exception& e) {
        failed = QString::fromLocal8Bit(e.what());
    }
    // Once the guard is gone: the report's event loop must not run under the flag.
    if (!failed.isEmpty()) platform::ShowErrorReport(failed);
    if (TDesktopNotices* notices = DesktopNotices()) notices->AfterCheck(waiting);
    // Said once per flood, after the check: the box's event loop must not run under the flag.
    if (waiting == 0) {
        floodTold_ = false;
    } else if (!floodTold_) {
        floodTold_ = true;
        QTimer::singleShot(0, this, [waiting] { TellWaiting(waiting); });
    }
}

void TformTQ30::CheckDueEntries(int& waiting) {
    const TDateTime instant = NowMinute();
    int due = SearchIndex(instant);
    while (due < LembreteIndex.Count() && IsDue(LembreteIndex[due].DateTime, instant))
        ++due;

    // Which stored reminders are on screen (IsReminderWindowOpen for all of them at once:
    // thousands may be due), and how many alarm windows are open.
    QSet<int32_t> shown;
    int alarms = 0;
    for (QWidget* w : WindowInventory()) {
        const auto* r = qobject_cast<TformLembrete*>(w);
        if (!r || r->Mode == ModeNew) continue;
        shown.insert(r->Lembrete.Id);
        if (r->Mode == ModeAlarm) ++alarms;
    }
    bool soundAttempted = false;
    waiting = 0;
    int opened = 0;
    int32_t firstOpened = -1;
    for (int j = 0; j < due && j < LembreteIndex.Count(); ++j) {
        const int32_t id = LembreteIndex[j].Id;
        if (shown.contains(id)) continue;
        if (alarms >= MaxAlarmWindows) {
            ++waiting; // stays due: a later check opens it
            continue;
        }
        if (!soundAttempted) {
            const QString wave = platform::PathFromBytes(Config.WaveFile);
            if (!wave.isEmpty() && QFileInfo(wave).isFile()) platform::PlayWave(wave);
            soundAttempted = true;
        }
        OpenReminderWindow(j, ModeAlarm);
        shown.insert(id);
        ++alarms;
        if (opened++ == 0) firstOpened = id;
    }
    // The flood said once, on its first window: one event that a screen reader speaks, where
    // ten windows each announced would have it read ten alarms over each other.
    const QString flood = FloodSentence(opened + waiting, opened);
    if (!flood.isEmpty())
        for (QWidget* w : WindowInventory()) {
            auto* r = qobject_cast<TformLembrete*>(w);
            if (!r || r->Mode != ModeAlarm || r->Lembrete.Id != firstOpened) continue;
            r->setAccessibleDescription(flood + u' ' + r->accessibleDescription());
            break;
        }
}
