#pragma once
// The reminder program's main window (formTQ30) and the bookkeeping the other windows share:
// the window inventory, hiding and minimising, and the reminder check.
#include <QPoint>
#include <QWidget>

#include <cstdint>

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
