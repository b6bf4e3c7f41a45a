#include "shell/tq30_shell.h"

#include "store/tq30_data.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScopedValueRollback>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>

bool CloseGuard = true;
bool MainWindowShown = false;
QPoint LembreteWindowPos(-1, -1);

namespace {

QList<QWidget*>& inventory() {
    static QList<QWidget*> windows;
    return windows;
}

QPointer<QWidget>& mainWindow() {
    static QPointer<QWidget> w;
    return w;
}

std::function<bool()>& trayProbe() {
    static std::function<bool()> probe;
    return probe;
}

// What a minimise hid, so that a restore shows exactly that again.
struct MinimizedState {
    bool minimized = false;
    bool toTaskbar = false; // no notification area: the windows went to the taskbar instead
    bool changing = false;  // our own hide/show/minimise is under way
    QList<QPointer<QWidget>> visible;
};
MinimizedState& minimizedState() {
    static MinimizedState s;
    return s;
}

void minimizeApplication(QWidget* leaving) {
    MinimizedState& s = minimizedState();
    if (s.minimized) return;
    s.minimized = true;
    s.visible.clear();
    for (QWidget* w : WindowInventory())
        if (w != leaving && w->isVisible()) s.visible.append(w);
    s.toTaskbar = !TrayAvailable();
    QScopedValueRollback<bool> guard(s.changing, true);
    if (!s.toTaskbar) {
        for (const QPointer<QWidget>& w : s.visible)
            w->hide();
        return;
    }
    // Without a tray, the taskbar is the only way back: minimise rather than hide, and keep
    // at least the main window there.
    for (const QPointer<QWidget>& w : s.visible)
        w->showMinimized();
    QWidget* main = MainWindow();
    if (main && !main->isVisible()) main->showMinimized();
}

std::function<platform::ActiveWindow()>& activeWindowProbe() {
    static std::function<platform::ActiveWindow()> probe;
    return probe;
}

// Shown without asking the window manager for the keyboard (Qt tells it with a user time of 0).
void showQuietly(QWidget* w) {
    const bool had = w->testAttribute(Qt::WA_ShowWithoutActivating);
    w->setAttribute(Qt::WA_ShowWithoutActivating);
    w->show();
    w->setAttribute(Qt::WA_ShowWithoutActivating, had);
}

// keepMain: the user brought the main window back from the taskbar himself. quietly: for an
// alarm that must not take the keyboard, none of the windows shown again takes it either.
void restoreApplication(bool keepMain, bool quietly = false) {
    MinimizedState& s = minimizedState();
    if (!s.minimized) return;
    s.minimized = false;
    QScopedValueRollback<bool> guard(s.changing, true);
    const QList<QPointer<QWidget>> visible = std::exchange(s.visible, {});
    for (const QPointer<QWidget>& w : visible) {
        if (!w) continue;
        const bool minimized = w->windowState() & Qt::WindowMinimized;
        // Brought back from the taskbar a window takes the keyboard: for an alarm it stays
        // there, for the user to bring back.
        if (quietly && minimized) continue;
        if (minimized) w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
        if (quietly)
            showQuietly(w);
        else
            w->show();
    }
    QWidget* main = MainWindow();
    if (s.toTaskbar && main && !keepMain && !visible.contains(main)) {
        // The main window only stood in the taskbar for the program: it was hidden before.
        // Only hidden: taken out of the minimised state, X11 would show it (with the keyboard)
        // even though hidden; showing it again clears that state (pmJanelaClick).
        main->hide();
    }
    s.toTaskbar = false;
}

} // namespace

// ---- Window inventory ----------------------------------------------------------------------

void RegisterMainWindow(QWidget* window) {
    mainWindow() = window;
    if (!window) return;
    inventory().removeAll(window);
    inventory().prepend(window);
}

void RegisterWindow(QWidget* window) {
    if (!window || inventory().contains(window)) return;
    inventory().append(window);
}

void UnregisterWindow(QWidget* window) {
    inventory().removeAll(window);
    if (mainWindow() == window) mainWindow() = nullptr;
}

QList<QWidget*> WindowInventory() {
    return inventory();
}

QWidget* MainWindow() {
    return mainWindow();
}

void SecondaryWindowClosing(QWidget* window) {
    const QList<QWidget*> windows = WindowInventory();
    QWidget* main = MainWindow();
    if (windows.size() == 2 && main && windows.contains(main) && windows.contains(window) &&
        window != main && !MainWindowShown)
        minimizeApplication(window);
}

// ---- Minimise and restore --------------------------------------------------------------------

void MinimizeApplication() {
    minimizeApplication(nullptr);
}
void RestoreApplication() {
    restoreApplication(false);
}
void RestoreApplicationByUser() {
    restoreApplication(true);
}
bool ApplicationMinimized() {
    return minimizedState().minimized;
}
bool ApplicationStateChanging() {
    return minimizedState().changing;
}
void AsApplicationStateChange(const std::function<void()>& change) {
    QScopedValueRollback<bool> guard(minimizedState().changing, true);
    change();
}

// The notification area can come and go while the program runs: a program in the tray whose
// tray went away moves to the taskbar, so it stays reachable, and one waiting on the taskbar
// for lack of a tray moves into the tray when one appears.
void WatchTray() {
    MinimizedState& s = minimizedState();
    QWidget* main = MainWindow();
    if (!s.minimized || !main) return;
    const bool tray = TrayAvailable();
    if (tray == !s.toTaskbar) return;
    QScopedValueRollback<bool> guard(s.changing, true);
    s.toTaskbar = !tray;
    if (s.toTaskbar) {
        main->showMinimized();
        return;
    }
    for (QWidget* w : WindowInventory()) {
        if (!w->isVisible() || !w->isMinimized()) continue;
        w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
        w->hide();
    }
}

void CentreOnScreen(QWidget* w) {
    const QScreen* s = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    if (!s) return;
    const QRect area = s->geometry();
    w->move(area.left() + (area.width() - w->width()) / 2,
            area.top() + (area.height() - w->height()) / 2);
}

void BringToFront(QWidget* w) {
    w->raise();
    w->activateWindow();
}

namespace {

// Keeps `w` greyed out while a modal box or dialog is up, and gives it back its look when the
// last one is gone.
class ModalHold : public QObject {
public:
    static void Hold(QWidget* w) {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == w || modal->window() == w) {
            w->setEnabled(true);
            return;
        }
        w->setEnabled(false);
        modal->installEventFilter(new ModalHold(w, modal));
    }

private:
    ModalHold(QWidget* w, QWidget* modal) : QObject(modal), window_(w) {}
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::Hide) {
            watched->removeEventFilter(this);
            // Once the box is gone (or the next one that is up, in turn).
            QTimer::singleShot(0, window_, [w = window_] {
                if (w) Hold(w);
            });
            deleteLater();
        }
        return false;
    }
    QPointer<QWidget> window_;
};

} // namespace

void ShowAndBringToFront(QWidget* w) {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || modal == w) {
        w->show();
        BringToFront(w);
        return;
    }
    // Below the box, not in front of it.
    w->setAttribute(Qt::WA_ShowWithoutActivating);
    w->show();
    w->setAttribute(Qt::WA_ShowWithoutActivating, false);
    ModalHold::Hold(w);
    modal->raise();
}

// ---- Alarm windows ----------------------------------------------------------------------------

bool AlarmTakesKeyboard(bool programActive, bool typingHere, platform::ActiveWindow desktop) {
    switch (desktop) {
    case platform::ActiveWindow::Other:
        return false;
    case platform::ActiveWindow::Nobody:
        return true;
    case platform::ActiveWindow::Ours:
        return !typingHere;
    case platform::ActiveWindow::Unknown:
        break;
    }
    return programActive && !typingHere;
}

namespace {
// The keyboard is in a field of ours where the user may be writing (a new reminder's text, a
// date, the sync window's address): keys meant for it must not land in an alarm.
bool typingInOurs() {
    QWidget* f = QApplication::focusWidget();
    return f && (qobject_cast<QLineEdit*>(f) || qobject_cast<QTextEdit*>(f) ||
                 qobject_cast<QPlainTextEdit*>(f) || qobject_cast<QAbstractSpinBox*>(f) ||
                 (qobject_cast<QComboBox*>(f) && static_cast<QComboBox*>(f)->isEditable()));
}
} // namespace

void SetActiveWindowProbe(std::function<platform::ActiveWindow()> probe) {
    activeWindowProbe() = std::move(probe);
}

void ShowAlarm(QWidget* w) {
    // Asked before anything is shown: a window shown may already have moved the keyboard.
    const bool take = AlarmTakesKeyboard(QGuiApplication::focusWindow() != nullptr, typingInOurs(),
                                         activeWindowProbe() ? activeWindowProbe()()
                                                             : platform::ActiveWindow::Unknown);
    restoreApplication(false, !take);
    QWidget* modal = QApplication::activeModalWidget();
    if (take && (!modal || modal == w)) {
        w->show();
        BringToFront(w);
        return;
    }
    // On top (an alarm window stays above the others), the keyboard left where it is; a click
    // gives it the keyboard.
    showQuietly(w);
    w->raise();
    if (modal && modal != w) {
        ModalHold::Hold(w);
        modal->raise();
    }
}

bool StoreFreeNowOrLater(QObject* context, std::function<void()> later) {
    if (!StoreBusy && !IndexInUse) return true;
    QPointer<QObject> guard(context);
    // Polled: the holder lets go only after this call has returned to its event loop.
    QTimer::singleShot(50, context, [guard, later = std::move(later)]() mutable {
        if (!guard) return;
        if (StoreFreeNowOrLater(guard, later)) later();
    });
    return false;
}

bool TrayAvailable() {
    if (trayProbe()) return trayProbe()();
    return QSystemTrayIcon::isSystemTrayAvailable();
}
void SetTrayAvailableProbe(std::function<bool()> probe) {
    trayProbe() = std::move(probe);
}
