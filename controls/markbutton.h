#pragma once
// A mark drawn in a window's artwork (the reminder window's expand mark) as a button for the
// keyboard and for screen readers: it paints only a focus frame and takes no focus unless its
// window gives it a focus policy, but it has a name, may answer a key (setShortcut), and a
// screen reader can press it (a checkable one reads as a button that stays down). Where the window
// takes the mark's mouse clicks itself, the button lets them through
// (Qt::WA_TransparentForMouseEvents).
#include <QAbstractButton>

class TMarkButton : public QAbstractButton {
    Q_OBJECT
public:
    TMarkButton(const QString& name, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};
