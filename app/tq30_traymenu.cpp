/*
 * A menu with a painted strip down its left side. The constructor reserves the strip as a contents
 * margin so that the entries are laid out beside it; on each paint QMenu draws first, then
 * PopupMenuDrawMargin fills the rectangle MarginRect gives.
 */
#include "app/tq30_traymenu.h"

#include <QPaintEvent>
#include <QPainter>
#include <QStyle>

TPopupMenu::TPopupMenu(QWidget* parent) : QMenu(parent) {
    setContentsMargins(MarginWidth, 0, 0, 0);
    setSeparatorsCollapsible(false);
}

QRect TPopupMenu::MarginRect() const {
    const int fw = style()->pixelMetric(QStyle::PM_MenuPanelWidth, nullptr, this);
    // The frame is left out at top and bottom: height 200 with a frame of 2 gives (2, 2, 32, 196).
    return QRect(fw, fw, MarginWidth, height() - 2 * fw);
}

void TPopupMenu::PopupMenuDrawMargin(QPainter& painter, const QRect& rect) {
    painter.save();
    painter.setClipRect(rect);

    // 32 bands from the buttons' tan down to a quarter of it, leaving 3 pixels on the right:
    // one of menu background, then the shadow and highlight lines.
    const QColor top(213, 194, 132);
    const QColor bottom(top.red() / 4, top.green() / 4, top.blue() / 4);
    constexpr int bands = 32;
    const int fillWidth = rect.width() - 3;
    for (int i = 0; i < bands; ++i) {
        // Each band ends where the next starts, so rounding leaves no gaps: at height 100 they run
        // 0-3, 3-6, up to 96-100.
        const int y0 = rect.top() + rect.height() * i / bands;
        const int y1 = rect.top() + rect.height() * (i + 1) / bands;
        // Dividing by bands - 1 makes the last band exactly bottom, (53, 48, 33).
        const QColor c(top.red() + (bottom.red() - top.red()) * i / (bands - 1),
                       top.green() + (bottom.green() - top.green()) * i / (bands - 1),
                       top.blue() + (bottom.blue() - top.blue()) * i / (bands - 1));
        painter.fillRect(QRect(rect.left(), y0, fillWidth, y1 - y0), c);
    }
    const QPalette pal;
    const int right = rect.left() + rect.width(); // one past the last column
    painter.setPen(pal.color(QPalette::Dark));
    painter.drawLine(right - 2, rect.top(), right - 2, rect.bottom());
    painter.setPen(pal.color(QPalette::Light));
    painter.drawLine(right - 1, rect.top(), right - 1, rect.bottom());

    // The name, running upwards from 5 pixels above the bottom edge.
    QFont font(QStringLiteral("Times New Roman"));
    font.setPointSize(18);
    font.setBold(true);
    font.setItalic(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // Move first, then turn: afterwards x runs up the screen and y to the right, so the ascent
    // offsets the baseline from the left edge.
    painter.translate(rect.left(), rect.top() + rect.height() - 5);
    painter.rotate(-90);
    const QFontMetrics fm(font);
    painter.drawText(QPoint(0, fm.ascent()), QStringLiteral("Tavolim"));
    painter.restore();
}

void TPopupMenu::paintEvent(QPaintEvent* event) {
    QMenu::paintEvent(event);
    const QRect margin = MarginRect();
    // Repaints that touch only entries skip the gradient and text.
    if (!event->rect().intersects(margin)) return;
    QPainter painter(this);
    PopupMenuDrawMargin(painter, margin);
}
