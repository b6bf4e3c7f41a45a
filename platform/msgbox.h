#pragma once
// Message boxes with the flags of the classic desktop API. The store and the calendar call
// MessageBox() without knowing about widgets; the GUI programs install the widget handler,
// tests install their own to see and answer each box.
#include <QString>
#include <functional>

class QObject;
class QWidget;

namespace platform {

enum MessageBoxFlags : unsigned {
    MB_OK = 0x0000,
    MB_YESNO = 0x0004,
    MB_ICONERROR = 0x0010,
    MB_ICONQUESTION = 0x0020,
    MB_ICONWARNING = 0x0030,
    MB_ICONINFORMATION = 0x0040,
    MB_DEFBUTTON2 = 0x0100,
    MB_SYSTEMMODAL = 0x1000,
    MB_TASKMODAL = 0x2000,
};
constexpr unsigned MB_TYPEMASK = 0x000F;
constexpr unsigned MB_ICONMASK = 0x00F0;
constexpr unsigned MB_DEFMASK = 0x0F00;
constexpr unsigned MB_MODEMASK = 0x3000;

enum MessageBoxResult : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

struct MessageBoxRequest {
    QObject* owner = nullptr; // a QWidget in the GUI programs, or none
    QString text;
    QString caption;
    unsigned flags = MB_OK;
    // How a box that comes up by itself is shown (one that must not take the keyboard from
    // another program, as the alarms it goes with): called with the box, made and modal but not
    // shown yet, which it shows. Empty: shown in front, with the keyboard.
    std::function<void(QWidget*)> show = {};
};

using MessageBoxHandler = std::function<int(const MessageBoxRequest&)>;

// Shows a box and returns IDOK, IDYES or IDNO.
int MessageBox(QObject* owner, const QString& text, const QString& caption, unsigned flags);
int MessageBox(const MessageBoxRequest& request);

// Installs the handler that shows the boxes; returns the previous one. Without a handler the
// box goes to standard error and the answer is the default button.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);

// The application title: caption of every message box and window.
const QString& ApplicationTitle();
void SetApplicationTitle(const QString& title);

// The platform's standard error report: the text with a full stop, error icon, OK.
void ShowErrorReport(const QString& text);

} // namespace platform
