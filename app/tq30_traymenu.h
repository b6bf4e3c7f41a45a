#pragma once
// The tray icon's menu: a plain menu with a 32-pixel margin on its left, painted with a
// tan-to-dark gradient and the word "Tavolim" written upwards.
#include <QMenu>

class TPopupMenu : public QMenu {
    Q_OBJECT
public:
    static constexpr int MarginWidth = 32;

    explicit TPopupMenu(QWidget* parent = nullptr);

    // The margin's rectangle in the menu's coordinates.
    QRect MarginRect() const;
    // Paints the margin into rect (also used to look at it outside a menu).
    static void PopupMenuDrawMargin(QPainter& painter, const QRect& rect);

protected:
    void paintEvent(QPaintEvent* event) override;
};
