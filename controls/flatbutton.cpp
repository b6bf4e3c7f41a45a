#include "controls/flatbutton.h"

#include "controls/artwork.h"

#include <QKeyEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>

namespace {
const QColor FaceColor(213, 194, 132);
const QColor DisabledColor(134, 107, 57);
const QColor EdgeColor(134, 107, 57);   // the outline of an enabled face
const QColor DarkEdgeColor(83, 64, 30); // the outline of a disabled face
const QColor LightColor(236, 225, 188); // top and left inner edge: a slight relief
const QColor ShadeColor(176, 152, 92);  // bottom and right inner edge, or top-left when down
} // namespace

TFlatButton::TFlatButton(const QString& caption, QWidget* parent) : QPushButton(caption, parent) {
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(13);
    setFont(f);
    setCursor(HandCursor());
    setFlat(true);
    setAttribute(Qt::WA_Hover, false);
}

void TFlatButton::SetPixelSize(int px) {
    QFont f = font();
    f.setPixelSize(px);
    setFont(f);
}

void TFlatButton::SetPointSize(int pt) {
    QFont f = font();
    f.setPointSize(pt);
    setFont(f);
}

QColor TFlatButton::Face() const {
    return isEnabled() ? FaceColor : DisabledColor;
}

void TFlatButton::keyPressEvent(QKeyEvent* event) {
    // Enter on the focused button presses it, as Space does.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        click();
        event->accept();
        return;
    }
    QPushButton::keyPressEvent(event);
}

void TFlatButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect r = rect();
    const bool down = isDown() || isChecked();
    p.fillRect(r, Face());

    // A one-pixel outline and a faint relief that sinks while the button is held down.
    p.setPen(isEnabled() ? EdgeColor : DarkEdgeColor);
    p.drawRect(r.adjusted(0, 0, -1, -1));
    if (isEnabled() && r.width() > 4 && r.height() > 4) {
        const QRect in = r.adjusted(1, 1, -2, -2);
        p.setPen(down ? ShadeColor : LightColor);
        p.drawLine(in.topLeft(), in.topRight());
        p.drawLine(in.topLeft(), in.bottomLeft());
        p.setPen(down ? LightColor : ShadeColor);
        p.drawLine(in.bottomLeft(), in.bottomRight());
        p.drawLine(in.topRight(), in.bottomRight());
    }

    QRect textRect = r.adjusted(3, 1, -3, -1);
    if (down) textRect.translate(1, 1);
    p.setPen(Qt::black);
    p.setFont(font());
    p.drawText(textRect, Qt::AlignCenter | Qt::TextShowMnemonic, text());

    if (hasFocus() && r.width() > 8 && r.height() > 8) {
        // The classic dotted focus rectangle, inside the relief.
        QPen pen(QColor(40, 30, 10));
        pen.setStyle(Qt::DotLine);
        pen.setCosmetic(true);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawRect(r.adjusted(2, 2, -3, -3));
    }
}
