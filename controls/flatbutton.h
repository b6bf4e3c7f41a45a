#pragma once
// The flat button of every window: one face colour RGB(213, 194, 132), disabled
// RGB(134, 107, 57), black Arial text, the hand cursor.
#include <QPushButton>

class TFlatButton : public QPushButton {
    Q_OBJECT
public:
    explicit TFlatButton(const QString& caption, QWidget* parent = nullptr);
    // Text size in pixels (the main window uses 13 px, the reminder window 9 pt).
    void SetPixelSize(int px);
    void SetPointSize(int pt);
    // The colour of the face as painted now (enabled or disabled).
    QColor Face() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};
