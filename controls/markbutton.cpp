#include "controls/markbutton.h"

#include <QPainter>
#include <QStyleOptionFocusRect>

TMarkButton::TMarkButton(const QString& name, QWidget* parent) : QAbstractButton(parent) {
    setAccessibleName(name);
    setFocusPolicy(Qt::NoFocus);
}

void TMarkButton::paintEvent(QPaintEvent*) {
    // The artwork under it is the mark; only the focus is drawn, for the keyboard's user.
    if (!hasFocus()) return;
    QPainter painter(this);
    QStyleOptionFocusRect option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
}
