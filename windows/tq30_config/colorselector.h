#pragma once
// The colour selector of the settings window: a button showing its colour; a click opens a
// small palette just below it (a grid of useful colours and "Outras cores...", which opens the
// colour dialog). Picking a colour other than the current one sets it and reports a change;
// setting it from the program reports nothing.
#include <QColor>
#include <QFrame>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>

// Colours as the settings store them: red in bits 0-7, green 8-15, blue 16-23.
QColor ColorFromRGB(int32_t color);
int32_t RGBFromColor(const QColor& color);
// The colour's name as read aloud: the palette's own names ("Vermelho", "Azul-marinho"), else
// its red, green and blue parts.
QString ColorName(const QColor& color);

class TColorSelector;

// The palette that drops down below a selector.
class TColorPalette : public QFrame {
    Q_OBJECT
public:
    explicit TColorPalette(TColorSelector* selector);
    static const QList<QColor>& Colors();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The arrows move between the swatches (the first press goes to the current colour's), Enter
    // picks the one with the focus. True when the key was taken.
    bool MoveOrPick(QKeyEvent* event);
    QList<QWidget*> swatches_;
};

class TColorSelector : public QWidget {
    Q_OBJECT
public:
    explicit TColorSelector(QWidget* parent = nullptr);

    int32_t Color() const { return color_; }
    void SetColor(int32_t color); // reports nothing
    // What the user does: the new colour is set and reported when it differs.
    void PickColor(int32_t color);

    // Opens the palette below the selector (a click, Space, Enter or Alt+Down).
    void DropDown();
    TColorPalette* Palette() const { return palette_.data(); }

    // "Outras cores...": returns the chosen colour, or an invalid one when cancelled. Tests
    // install their own; an empty function brings the real dialog back.
    using OtherColorDialog = std::function<QColor(const QColor& current, QWidget* parent)>;
    static void SetOtherColorDialog(OtherColorDialog dialog);
    void ChooseOtherColor();

signals:
    void changeColor();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    int32_t color_ = 0;
    QPointer<TColorPalette> palette_;
};
