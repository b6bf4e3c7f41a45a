#pragma once
// What every window of the reminder program shares, below both the main window (app/) and the
// other windows (windows/): the window inventory, the closing guard, the main window's
// visibility, hiding and minimising to the tray, and where the next reminder window goes.
#include "platform/activewindow.h"

#include <QList>
#include <QPoint>
#include <QPointer>

#include <functional>

class QWidget;

extern bool CloseGuard;          // while on, closing the main window hides it
extern bool MainWindowShown;     // the main window is on screen
extern QPoint LembreteWindowPos; // where the next reminder window goes; (-1, -1): centred

// ---- Window inventory: the main window and every secondary window alive ------------------
// The main window registers with RegisterMainWindow; secondary windows (reminder, list,
// settings) register in their constructor and leave in their destructor; they are created with
// Qt::WA_DeleteOnClose.
void RegisterMainWindow(QWidget* window);
void RegisterWindow(QWidget* window);
void UnregisterWindow(QWidget* window);
QList<QWidget*> WindowInventory(); // main window first, then in order of creation
QWidget* MainWindow();             // the registered main window, or none

// A secondary window calls this from its closeEvent: if it and the main window are the only
// windows left and MainWindowShown is off, the application is minimised to the tray.
void SecondaryWindowClosing(QWidget* window);

// Minimise: hide every window (remembering which were visible), tray icon only. Restore: show
// again what was visible. A desktop without a notification area minimises to the taskbar.
void MinimizeApplication();
void RestoreApplication();
bool ApplicationMinimized();
// The user brought the main window back from the taskbar: restore, keeping the main window.
void RestoreApplicationByUser();
// True while one of the above hides, shows or minimises windows (the main window then does
// not take those changes for the user's).
bool ApplicationStateChanging();
// Runs `change` as one of the program's own state changes (see ApplicationStateChanging).
void AsApplicationStateChange(const std::function<void()>& change);
// Asked at every tick: a tray that appeared or went away moves the minimised program.
void WatchTray();

// Shows a secondary window just opened and brings it to the front. While a modal box or dialog
// is up, the window opens below it instead, greyed out until the box is gone: it must neither
// hide the box nor look alive while the box blocks it.
void ShowAndBringToFront(QWidget* window);
void BringToFront(QWidget* window);

// ---- Alarm windows: seen and heard, never typed into unasked ---------------------------------
// An alarm opens by itself, while the user may be typing in another program or in a field of
// ours (`typingHere`: a text, date or address field has the keyboard): it takes the keyboard
// only from nobody, or from a window of ours where nothing is being written. The window
// system's answer (`desktop`) decides where it is known; otherwise Qt's (`programActive`: a
// window of ours has the keyboard). Another program, or not known, keeps the keyboard.
bool AlarmTakesKeyboard(bool programActive, bool typingHere, platform::ActiveWindow desktop);
// Who has the keyboard on the desktop, asked by ShowAlarm; the program installs the window
// system's answer, tests their own. Empty: not known.
void SetActiveWindowProbe(std::function<platform::ActiveWindow()> probe);
// Shows an alarm window that opens or comes back by itself (the reminder check, a snooze that
// ends) and raises it; it takes the keyboard only as AlarmTakesKeyboard says, and the windows a
// minimise hid come back the same way. A click on it, "Abrir" or the tray give it the keyboard.
void ShowAlarm(QWidget* window);
// Places a window in the middle of its screen (the list, settings and status windows).
void CentreOnScreen(QWidget* window);

// ---- Handlers that wait for the store or show a box -----------------------------------------
// The program has one thread. A store flag (StoreBusy, IndexInUse) found set when a handler
// starts is held by a caller further down this same call stack that let events run (a message
// box, a dialog), and waiting for it there would never end. Such a handler does not wait: it
// runs later, once both flags are clear. Returns true when the caller may go on now;
// otherwise `later` runs (with `context` still alive) once the flags are clear.
bool StoreFreeNowOrLater(QObject* context, std::function<void()> later);

// One run at a time of a handler: while `running` is set a second call (a double click,
// Ctrl+Enter, a menu command coming in through a box's event loop) is refused. `owner`, when
// given, is the window whose flag `running` is: a window deleted meanwhile is not touched.
class HandlerGuard {
public:
    HandlerGuard(QObject* owner, bool& running)
        : owner_(owner), hasOwner_(owner != nullptr), running_(running), entered_(!running) {
        if (entered_) running_ = true;
    }
    ~HandlerGuard() {
        if (entered_ && (!hasOwner_ || owner_)) running_ = false;
    }
    HandlerGuard(const HandlerGuard&) = delete;
    HandlerGuard& operator=(const HandlerGuard&) = delete;
    bool Entered() const { return entered_; }

private:
    QPointer<QObject> owner_;
    bool hasOwner_;
    bool& running_;
    bool entered_;
};

// Whether a notification area is there to hold the icon; asked again at every minimise, since
// the tray can appear (or go) while the program runs. Tests install their own answer.
bool TrayAvailable();
void SetTrayAvailableProbe(std::function<bool()> probe); // empty: ask the platform again
