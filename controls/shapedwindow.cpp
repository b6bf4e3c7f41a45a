#include "controls/shapedwindow.h"

#include "controls/accessible.h"
#include "controls/artwork.h"
#include "platform/msgbox.h"

#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QWindow>

namespace {

// Rows at the bottom of a background that always close the window's outline: a window shorter
// than its picture (the reminder window without its information box) shows its picture cut
// above these rows, then these rows, so its outline stays closed at any height.
constexpr int BottomSliceRows = 8;

// The outline as a region in logical pixels: a logical pixel is inside when the picture is
// opaque at its centre (the artwork keeps its alpha either 0 or 255 per logical pixel).
QRegion OutlineOf(const QImage& image, qreal dpr, int width, int height) {
    QRegion region;
    for (int y = 0; y < height; ++y) {
        const int sy = qMin(image.height() - 1, int((y + 0.5) * dpr));
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(sy));
        int runStart = -1;
        for (int x = 0; x <= width; ++x) {
            bool inside = false;
            if (x < width) {
                const int sx = qMin(image.width() - 1, int((x + 0.5) * dpr));
                inside = qAlpha(line[sx]) >= 128;
            }
            if (inside && runStart < 0) runStart = x;
            if (!inside && runStart >= 0) {
                region += QRect(runStart, y, x - runStart, 1);
                runStart = -1;
            }
        }
    }
    return region;
}

} // namespace

TShapedWindow::TShapedWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
    setWindowTitle(platform::ApplicationTitle());
    if (QGuiApplication::windowIcon().isNull()) setWindowIcon(AppIcon());
    setMouseTracking(true); // the hand cursor over client zones
    // The cut corners as a compositor draws them (Wayland, XWayland, a composited X11 desktop):
    // transparent pixels of the painted picture. A window mask alone leaves them drawn as boxes
    // there. Without a compositor the mask (UpdateOutline) is what cuts them; it also keeps
    // clicks on the corners for the window below.
    setAttribute(Qt::WA_TranslucentBackground);
    // A frame, not a nameless filler; each window gives its own name (the caption is the
    // application's title for all of them) and, where it is a dialog, that role.
    accessible::SetRole(this, QAccessible::Window);
}

void TShapedWindow::SetBackground(const QPixmap& background) {
    background_ = background;
    // Not a fixed size: a window may show less than its picture (see BottomSliceRows).
    resize(background_.deviceIndependentSize().toSize());
    UpdateOutline();
    update();
}

void TShapedWindow::AddClientZone(const QRect& zone) {
    zones_.append(zone);
}

int TShapedWindow::ClientZoneAt(const QPoint& p) const {
    for (int i = 0; i < zones_.size(); ++i) {
        const QRect& z = zones_[i];
        // Inclusive on all four sides: x = left + width still counts.
        if (p.x() >= z.x() && p.x() <= z.x() + z.width() && p.y() >= z.y() &&
            p.y() <= z.y() + z.height())
            return i;
    }
    return -1;
}

bool TShapedWindow::IsClientZone(const QPoint& clientPos) const {
    return ClientZoneAt(clientPos) >= 0;
}

void TShapedWindow::UpdateOutline() {
    if (background_.isNull()) {
        clearMask();
        return;
    }
    const qreal dpr = background_.devicePixelRatio();
    const QSize full = background_.deviceIndependentSize().toSize();
    const QImage image = background_.toImage().convertToFormat(QImage::Format_ARGB32);
    const int h = height();
    QRegion region;
    if (h >= full.height()) {
        region = OutlineOf(image, dpr, full.width(), full.height());
    } else {
        const int slice = qMin(BottomSliceRows, h);
        const QRegion whole = OutlineOf(image, dpr, full.width(), full.height());
        region = whole.intersected(QRect(0, 0, full.width(), h - slice));
        region += whole.intersected(QRect(0, full.height() - slice, full.width(), slice))
                      .translated(0, h - full.height());
    }
    if (region.isEmpty())
        clearMask();
    else
        setMask(region);
}

void TShapedWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    UpdateOutline();
}

void TShapedWindow::paintEvent(QPaintEvent*) {
    if (background_.isNull()) return;
    QPainter p(this);
    const qreal dpr = background_.devicePixelRatio();
    const QSize full = background_.deviceIndependentSize().toSize();
    const int h = height();
    if (h >= full.height()) {
        p.drawPixmap(0, 0, background_);
        return;
    }
    const int slice = qMin(BottomSliceRows, h);
    const int top = h - slice;
    p.drawPixmap(QRectF(0, 0, full.width(), top), background_,
                 QRectF(0, 0, full.width() * dpr, top * dpr));
    p.drawPixmap(QRectF(0, top, full.width(), slice), background_,
                 QRectF(0, (full.height() - slice) * dpr, full.width() * dpr, slice * dpr));
}

void TShapedWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // A press anywhere on the window brings it forward, as a press on a title bar would.
    if (!isActiveWindow()) {
        raise();
        activateWindow();
    }
    const QPoint pos = event->position().toPoint();
    pressedZone_ = ClientZoneAt(pos);
    if (pressedZone_ >= 0) {
        dragging_ = false;
        event->accept();
        return;
    }
    // Anywhere else on the background: the window follows the mouse. On Wayland a client can't
    // place its windows, only hand the move to the compositor.
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")) && windowHandle() &&
        windowHandle()->startSystemMove()) {
        dragging_ = false;
        event->accept();
        return;
    }
    dragging_ = true;
    dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
    event->accept();
}

void TShapedWindow::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_ && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPosition().toPoint() - dragOffset_);
        event->accept();
        return;
    }
    if (event->buttons() == Qt::NoButton) {
        const bool overZone = IsClientZone(event->position().toPoint());
        if (overZone && !handShown_) {
            setCursor(HandCursor());
            handShown_ = true;
        } else if (!overZone && handShown_) {
            unsetCursor();
            handShown_ = false;
        }
    }
    QWidget::mouseMoveEvent(event);
}

void TShapedWindow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    dragging_ = false;
    const int zone = pressedZone_;
    pressedZone_ = -1;
    const QPoint pos = event->position().toPoint();
    if (zone >= 0 && ClientZoneAt(pos) == zone) emit zoneClicked(zone, pos);
    event->accept();
}

void TShapedWindow::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    const QPoint pos = event->position().toPoint();
    const int zone = ClientZoneAt(pos);
    if (zone >= 0) {
        // The second click of a double click is reported once, as the double click.
        pressedZone_ = -1;
        dragging_ = false;
        emit zoneDoubleClicked(zone, pos);
        event->accept();
        return;
    }
    mousePressEvent(event); // a second press on the background drags as well
}
