#pragma once
// What screen readers are told about our own windows and controls where Qt's own account falls
// short: a borderless top-level widget reads as a nameless "filler", a control we draw ourselves
// has no role or value, and a pop-up (Qt::Popup) is not among the application's windows.
// Nothing here changes what is painted.
#include <QAccessible>
#include <QString>

class QWidget;

namespace accessible {

// Our accounts of windows and controls, and the filter that keeps a password's characters off
// the accessibility bus. Installed by the first call of any function here; the program calls it
// at start, before any field is read.
void Install();

// A range of a field's text [Start, End); -1, -1 for an offset outside it.
struct TTextSpan {
    int Start = -1;
    int End = -1;
};
// The character, word or line of a one-line `text` at, before or after `offset`, as a screen
// reader asks for them (a line is the whole text; a word runs on to the next word's start).
TTextSpan TextItemAt(const QString& text, int offset, QAccessible::TextBoundaryType kind);
TTextSpan TextItemBefore(const QString& text, int offset, QAccessible::TextBoundaryType kind);
TTextSpan TextItemAfter(const QString& text, int offset, QAccessible::TextBoundaryType kind);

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
