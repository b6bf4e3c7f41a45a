#pragma once
// What screen readers are told about our own windows and controls where Qt's own account falls
// short: a borderless top-level widget reads as a nameless "filler", a control we draw ourselves
// has no role or value, and a pop-up (Qt::Popup) is not among the application's windows.
// Nothing here changes what is painted.
#include <QAccessible>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>

class QLabel;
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
// reported to screen readers. A drop-down list of ours (role ComboBox) reads it as its chosen
// item too, through AT-SPI's Selection, which is where Orca looks for a combo box's choice.
void SetValue(QWidget* widget, const QString& value);

// The items a control we draw shows, one of them current (the calendar's days, "quarta-feira,
// 12 de março de 2025"; -1 for none), and where each is drawn in the control (empty: the whole
// control): read as its children, the current one selected and, while the control has the
// focus, focused. A new current item is told as the focus moving to it: Orca speaks that in a
// list, and nothing of a list's new name or value.
void SetItems(QWidget* widget, const QStringList& items, int current,
              std::function<QRect(int)> rectOf = {});

// A pop-up is listed among the application's windows while it is open, so that a screen reader
// finds it and reads it as a window (Qt lists only ordinary windows).
void ListAsWindow(QWidget* popup);

// Tells screen readers that `window` just came up with something to say at once (an alarm):
// they read it as they read a message box.
void Announce(QWidget* window);

// While held, nothing `window` or its controls report reaches screen readers: a window built
// and shown by itself (an alarm, ten at once in a flood) sends a few events for each control and
// each text set, which a screen reader then works through before it says anything else. Let go,
// a window on screen is reported shown once, as it now reads.
void Hold(QWidget* window, bool hold);

// A label whose text is a result the user waits for (the sync window's outcome lines): read as a
// notification. Qt 6.4 has no announcement event (QAccessibleAnnouncementEvent is 6.8's), and a
// screen reader speaks a name change only on the control it is on; Orca speaks a notification
// as it comes to show, so that is what SayStatus tells.
void MakeStatus(QLabel* label);
// After a status label's text changed: its new text is announced once (nothing while the label
// is hidden or empty).
void SayStatus(QLabel* label);

} // namespace accessible
