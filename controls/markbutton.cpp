#include "controls/markbutton.h"

TMarkButton::TMarkButton(const QString& name, QWidget* parent) : QAbstractButton(parent) {
    setAccessibleName(name);
    setFocusPolicy(Qt::NoFocus);
}

void TMarkButton::paintEvent(QPaintEvent*) {
    // The artwork under it is the mark.
}
