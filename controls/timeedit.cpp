#include "controls/timeedit.h"

#include "controls/maskedtext.h"

#include <QFocusEvent>
#include <QKeyEvent>

namespace {
constexpr QChar Blank = u' ';
} // namespace

bool TTimeEdit::IsLeaving(Qt::FocusReason reason) {
    // A popup (the calendar, a context menu) or another window taking the focus for a while
    // is not leaving the field: the focus comes back to it.
    return reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason;
}

TTimeEdit::TTimeEdit(QWidget* parent) : QLineEdit(parent) {
    // Two hour digits, a fixed colon, two minute digits; an untyped position is a blank.
    setInputMask(QStringLiteral("99:99")); // the blank is a space
    setText(QStringLiteral("  :  "));
}

QString TTimeEdit::Text() const {
    // The shown text keeps every position (text() would drop the blanks and shift the digits).
    QString shown = displayText();
    shown = shown.leftJustified(5, Blank, true);
    QString value = shown.left(2) + shown.mid(3, 2);
    for (QChar& c : value)
        if (!c.isDigit()) c = Blank;
    return value;
}

void TTimeEdit::SetText(const QString& hhmm) {
    const QString four = hhmm.leftJustified(4, Blank, true);
    SetMaskedText(this, four.left(2) + u':' + four.mid(2, 2));
}

void TTimeEdit::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    if (IsLeaving(event->reason())) emit exited();
}

void TTimeEdit::keyPressEvent(QKeyEvent* event) {
    // Listeners see the key first; one that handles it accepts the event and the field
    // leaves it alone.
    event->ignore();
    emit keyPressed(event);
    if (event->isAccepted()) return;
    QLineEdit::keyPressEvent(event);
}
