#pragma once
// A borderless window cut to the outline of its background picture and dragged by it. The cut
// is both a translucent background (what compositors draw) and a window mask (what an X server
// without a compositor draws, and where clicks land).
// Presses on the background move the window, except inside the client zones a window
// declares (e.g. its close mark), which receive the click; child widgets get their own clicks.
#include <QPixmap>
#include <QRect>
#include <QWidget>

class TShapedWindow : public QWidget {
    Q_OBJECT
public:
    explicit TShapedWindow(QWidget* parent = nullptr);

    // Sets the background (iFundo): the window takes its size and outline from it. A window
    // made shorter than its picture shows the picture's top and then its last rows, so the
    // outline stays closed (the reminder window without its information box).
    void SetBackground(const QPixmap& background);
    const QPixmap& Background() const { return background_; }

    // Rectangles in client coordinates whose presses are clicks, not drags. Bounds are
    // inclusive on all four sides (a press on the right or bottom edge still counts).
    void AddClientZone(const QRect& zone);
    bool IsClientZone(const QPoint& clientPos) const;
    // The index of the first zone holding clientPos, or -1.
    int ClientZoneAt(const QPoint& clientPos) const;

signals:
    // A click (press and release) inside a client zone; the zone's index in the order added.
    void zoneClicked(int zone, QPoint clientPos);
    void zoneDoubleClicked(int zone, QPoint clientPos);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void UpdateOutline();

    QPixmap background_;
    QList<QRect> zones_;
    QPoint dragOffset_;
    bool dragging_ = false;
    int pressedZone_ = -1;
    bool handShown_ = false;
};
