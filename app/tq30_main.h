#pragma once
// The reminder program's main window (formTQ30) and the bookkeeping the other windows share:
// the window inventory, hiding and minimising, and the reminder check.
#include "controls/shapedwindow.h"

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

extern bool CloseGuard;      // while on, closing the main window hides it
extern bool MainWindowShown; // the main window is on screen
extern int LastCheckedMinute;
extern QPoint LembreteWindowPos; // where the next reminder window goes; (-1, -1): centred

// ---- Window inventory: the main window and every secondary window alive ------------------
// Secondary windows (reminder, list, settings) register in their constructor and leave in
// their destructor; they are created with Qt::WA_DeleteOnClose.
void RegisterWindow(QWidget* window);
void UnregisterWindow(QWidget* window);
QList<QWidget*> WindowInventory(); // main window first, then in order of creation

// A secondary window calls this from its closeEvent: if it and the main window are the only
// windows left and MainWindowShown is off, the application is minimised to the tray.
void SecondaryWindowClosing(QWidget* window);

// Minimise: hide every window (remembering which were visible), tray icon only. Restore: show
// again what was visible. A desktop without a notification area minimises to the taskbar.
void MinimizeApplication();
void RestoreApplication();
bool ApplicationMinimized();

// ---- The reminder check and what it shares ----------------------------------------------
void OpenReminderWindow(int position, uint8_t mode);
bool IsReminderWindowOpen(int32_t id);
void RefreshListWindow();
void CloseReminderWindows();

// ---- Program start and end ----------------------------------------------------------------
// The whole program: display check, application object, StartProgram, event loop,
// FinishProgram. Returns the exit code.
int RunProgram(int argc, char** argv);
// Start-up with the application object already made: store, single-instance test, title,
// main window (shown; its first activation follows from the event loop). False when another
// copy holds the mutex: the program then ends silently with code 0.
bool StartProgram(const QStringList& arguments);
// The end: every window destroyed without saving, the store closed, the mutex released.
void FinishProgram();

// Whether a notification area is there to hold the icon; asked again at every minimise, since
// the tray can appear (or go) while the program runs. Tests install their own answer.
bool TrayAvailable();
void SetTrayAvailableProbe(std::function<bool()> probe); // empty: ask the platform again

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

    QSystemTrayIcon* rxTray = nullptr;
    TPopupMenu* PopupMenu = nullptr;
    QAction* pmNovo = nullptr;
    QAction* pmLista = nullptr;
    QAction* SalvarBackup1 = nullptr;
    QAction* fmRestoreBackup = nullptr;
    QAction* pmJanela = nullptr;
    QAction* pmConfig = nullptr;
    QAction* EncerraroTavolim1 = nullptr;

    QTimer* timerCheca = nullptr;

    bool FirstActivationDone() const { return firstActivationDone_; }

public slots:
    void bNovoClick();
    void bListaClick();
    void bDoBackupClick();
    void bRestoreBackupClick();
    void bConfigClick();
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

private:
    void FormCreate();
    void FormDestroy();
    void FirstActivation();
    void CheckDueReminders();

    QStringList arguments_;
    bool firstActivationDone_ = false;
    bool firstActivationQueued_ = false;
};
