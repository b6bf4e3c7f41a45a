#pragma once
// The reminder program's main window (formTQ30): start and end, the tray, and the reminder
// check. What the windows share with it (inventory, hiding, minimising) is shell/tq30_shell.h.
#include "controls/shapedwindow.h"
#include "shell/tq30_shell.h"
#include "windows/tq30_lembrete/tq30_lembrete.h"

#include <QDateTime>
#include <QPoint>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QWidget>

#include <cstdint>
#include <functional>

class QAction;
class QTimer;
class TFlatButton;
class TPopupMenu;

class TformTQ30;
extern TformTQ30* formTQ30;

// The local date and time of the last check in whole minutes (CheckMinuteOf); -1 before the
// first. The whole of it is compared, so a clock set by whole hours, a suspend or a change of
// time zone is checked at the first tick after it.
extern qint64 LastCheckedMinute;
qint64 CheckMinuteOf(const QDateTime& now);

// The most alarm windows the check keeps open at once. Further due reminders stay due and open
// at the next checks, earliest first, as the user deletes or moves the ones on screen.
constexpr int MaxAlarmWindows = 10;
// What a screen reader hears once when one check opens several alarms (or leaves some waiting):
// `due` reminders found due and not on screen, `opened` of them opened now ("12 lembretes
// vencidos, 10 abertos."). Empty for a single alarm, which its window says itself.
QString FloodSentence(int due, int opened);

// ---- The reminder check and what it shares ----------------------------------------------
// (OpenReminderWindow, IsReminderWindowOpen and CloseReminderWindows belong to the reminder
// window, windows/tq30_lembrete.)
void RefreshListWindow();

// ---- Program start and end ----------------------------------------------------------------
// The whole program: display check, application object, StartProgram, event loop,
// FinishProgram. Returns the exit code.
int RunProgram(int argc, char** argv);
// The sync of the running program (app/tq30_sync.cpp): its agent, started with the main window,
// told of every change of the store, of the first reminder check and of the network; its state
// in the tray icon's tooltip.
void StartSync(TformTQ30* main);
void SyncAfterChange();
// At each reminder check, before it: when the computer's zone (or its rules) changed since the
// last, every synced reminder moves to its item's moment on the new wall clock.
void SyncZoneCheck();

// Start-up with the application object already made: store, single-instance test, title,
// main window (shown; its first activation follows from the event loop). False when another
// copy holds the mutex: the program then ends silently with code 0.
bool StartProgram(const QStringList& arguments);
// The end: every window destroyed without saving, the store closed, the mutex released.
void FinishProgram();

// ---- The main window -----------------------------------------------------------------------
class TformTQ30 : public TShapedWindow {
    Q_OBJECT
public:
    // arguments: the command line without the program name ("MINIMIZE" starts in the tray).
    explicit TformTQ30(const QStringList& arguments = {}, QWidget* parent = nullptr);
    ~TformTQ30() override;

    QWidget* iFundo = nullptr;
    QWidget* iHide = nullptr;
    TFlatButton* bNovo = nullptr;
    TFlatButton* bLista = nullptr;
    TFlatButton* bDoBackup = nullptr;
    TFlatButton* bRestoreBackup = nullptr;
    TFlatButton* bConfig = nullptr;
    TFlatButton* bFecha = nullptr;
    TFlatButton* bHide = nullptr;
    TFlatButton* bSincronizacao = nullptr;

    QSystemTrayIcon* rxTray = nullptr;
    TPopupMenu* PopupMenu = nullptr;
    QAction* pmNovo = nullptr;
    QAction* pmLista = nullptr;
    QAction* SalvarBackup1 = nullptr;
    QAction* fmRestoreBackup = nullptr;
    QAction* pmJanela = nullptr;
    QAction* pmConfig = nullptr;
    QAction* pmSincronizacao = nullptr;
    QAction* EncerraroTavolim1 = nullptr;

    QTimer* timerCheca = nullptr;

    bool FirstActivationDone() const { return firstActivationDone_; }
    // The first show, at start: the window itself, or with "MINIMIZE" straight into the tray
    // (or minimised on the taskbar), never shown normal on the way.
    void ShowAtStart();

public slots:
    void bNovoClick();
    void bListaClick();
    void bDoBackupClick();
    void bRestoreBackupClick();
    void bConfigClick();
    void pmSincronizacaoClick();
    void bFechaClick();
    void bHideClick();
    void pmJanelaClick();
    void timerChecaTimer();
    void rxTrayActivated(QSystemTrayIcon::ActivationReason reason);
    // The session is ending: no more hiding, the close that follows ends the program.
    void SessionEnding();

signals:
    // The main window closed for good: the event loop ends.
    void programEnding();

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void FormCreate();
    void FormDestroy();
    void FirstActivation();
    void CheckDueReminders();
    // The walk over the due entries under IndexInUse; `waiting`: due, not shown, not opened.
    void CheckDueEntries(int& waiting);

    QStringList arguments_;
    bool firstActivationDone_ = false;
    bool asking_ = false;     // the exit question is up
    bool floodTold_ = false;  // the user knows that more due reminders wait
    bool backupBusy_ = false; // backup or restore under way
    bool firstActivationQueued_ = false;
};
