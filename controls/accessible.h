#pragma once
// What screen readers are told about our own windows and controls where Qt's own account falls
// short: a borderless top-level widget reads as a nameless "filler", a control we draw ourselves
// has no role or value, and a pop-up (Qt::Popup) is not among the application's windows.
// Nothing here changes what is painted.
#include <QAccessible>
#include <QString>

class QWidget;

namespace accessible {

// The role read for `widget`: Window or Dialog for a window (AlertMessage for an alarm), a
// control's kind for one we draw (ComboBox, List...). May change while the widget lives.
void SetRole(QWidget* widget, QAccessible::Role role);

// The value read for a control we draw (a colour's name, the selected day); a change is
// reported to screen readers.
void SetValue(QWidget* widget, const QString& value);

// A pop-up is listed among the application's windows while it is open, so that a screen reader
// finds it and reads it as a window (Qt lists only ordinary windows).
void ListAsWindow(QWidget* popup);

// Tells screen readers that `window` just came up with something to say at once (an alarm):
// they read it as they read a message box.
void Announce(QWidget* window);

} // namespace accessible
