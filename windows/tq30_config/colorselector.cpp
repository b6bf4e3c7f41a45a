/*
 * Shows a colour as a drop-down field and lets the user change it from a pop-up grid or a colour
 * dialog. DropDown creates a fresh palette each time; a swatch or the last button closes it and
 * calls back into the selector, and both ways end in PickColor, which signals only a real change.
 * Colours travel as packed integers between selector and settings and become QColor for painting,
 * naming and the dialog. The palette deletes itself on closing, so the selector holds it through a
 * guarded pointer.
 */
#include "windows/tq30_config/colorselector.h"

#include "controls/accessible.h"

#include <QColorDialog>
#include <QGridLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStyleOptionFocusRect>
#include <QToolButton>

namespace {

// Both the layout and the Up and Down keys use this width, so a step of one row stays in the same
// column.
constexpr int kColumns = 8;
constexpr int kSwatch = 16;

// One function object shared by all selectors, built at first use. While it is empty
// ChooseOtherColor opens the real dialog.
TColorSelector::OtherColorDialog& otherColorDialog() {
    static TColorSelector::OtherColorDialog d;
    return d;
}

} // namespace

// Red is the lowest byte, the reverse of the usual #RRGGBB order: 0xE1FFFF gives red 255, green
// 255, blue 225. Bits above 23 are ignored.
QColor ColorFromRGB(int32_t color) {
    return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

// Alpha is dropped. Red 255, green 165, blue 0 gives 255 + 165 * 256 = 42495, or 0x00A5FF.
int32_t RGBFromColor(const QColor& color) {
    return int32_t(color.red() | (color.green() << 8) | (color.blue() << 16));
}

namespace {
// The names of the palette's colours, in its order.
const char* const ColorNames[] = {
    "Preto",         "Bordô",   "Verde",      "Verde-oliva", "Azul-marinho", "Roxo",
    "Azul-petróleo", "Cinza",   "Prata",      "Vermelho",    "Verde-limão",  "Amarelo",
    "Azul",          "Fúcsia",  "Ciano",      "Branco",      "Creme",        "Pêssego",
    "Rosa",          "Laranja", "Azul-claro", "Verde-claro", "Lavanda",      "Marrom",
};
} // namespace

QString ColorName(const QColor& color) {
    const QList<QColor>& colors = TColorPalette::Colors();
    // The position in the palette is also the position in ColorNames, so the two tables must keep
    // the same order: (255, 0, 0) is entry 9 in both. The bound below keeps a palette longer than
    // the name table from reading past its end.
    const qsizetype i = colors.indexOf(color);
    if (i >= 0 && i < qsizetype(std::size(ColorNames))) return QString::fromUtf8(ColorNames[i]);
    return QStringLiteral("Vermelho %1, verde %2, azul %3")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue());
}

// ---- TColorPalette ------------------------------------------------------------------------

const QList<QColor>& TColorPalette::Colors() {
    // The sixteen basic colours, then soft ones that read well behind black text.
    static const QList<QColor> colors = {
        QColor(0, 0, 0),       QColor(128, 0, 0),     QColor(0, 128, 0),     QColor(128, 128, 0),
        QColor(0, 0, 128),     QColor(128, 0, 128),   QColor(0, 128, 128),   QColor(128, 128, 128),
        QColor(192, 192, 192), QColor(255, 0, 0),     QColor(0, 255, 0),     QColor(255, 255, 0),
        QColor(0, 0, 255),     QColor(255, 0, 255),   QColor(0, 255, 255),   QColor(255, 255, 255),
        QColor(255, 255, 225), QColor(255, 228, 181), QColor(255, 192, 203), QColor(255, 165, 0),
        QColor(173, 216, 230), QColor(144, 238, 144), QColor(230, 230, 250), QColor(139, 69, 19),
    };
    return colors;
}

TColorPalette::TColorPalette(TColorSelector* selector) : QFrame(selector, Qt::Popup) {
    setObjectName(QStringLiteral("palette"));
    // Closing deletes the palette through the event loop, which also clears the selector's
    // palette_.
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameShape(QFrame::StyledPanel);
    // A dialog among the application's windows while it is open, not an unlisted pop-up.
    accessible::SetRole(this, QAccessible::Dialog);
    setAccessibleName(QStringLiteral("Escolha uma Cor"));
    setAccessibleDescription(
        QStringLiteral("Setas escolhem a cor, Enter ou Espaço a confirmam, Esc fecha"));
    accessible::ListAsWindow(this);
    setFocusPolicy(Qt::StrongFocus); // the keys come here until an arrow reaches a swatch
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(3, 3, 3, 3);
    grid->setSpacing(2);
    const QList<QColor>& colors = Colors();
    for (int i = 0; i < colors.size(); ++i) {
        const QColor c = colors[i];
        auto* b = new QToolButton(this);
        b->setObjectName(QStringLiteral("swatch%1").arg(i));
        b->setFixedSize(kSwatch, kSwatch);
        b->setAutoRaise(true);
        b->setCheckable(true);
        // The check mark shows the current colour and is also where MoveOrPick sends the first
        // arrow key. A colour outside the palette leaves every swatch unchecked.
        b->setChecked(RGBFromColor(c) == selector->Color());
        b->setToolTip(c.name());
        b->setAccessibleName(ColorName(c));
        // The focus sits on a swatch once an arrow was used, so its keys must pass through
        // eventFilter to reach MoveOrPick.
        b->installEventFilter(this);
        swatches_ << b;
        b->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: 1px solid %2; }")
                             .arg(c.name(), b->isChecked() ? QStringLiteral("#ffffff")
                                                           : QStringLiteral("#808080")));
        connect(b, &QToolButton::clicked, this, [this, selector, c] {
            // The pop-up goes first, so it is not in the way of whatever the change sets off. Its
            // deletion is deferred, so this handler may still use what it captured.
            close();
            selector->PickColor(RGBFromColor(c));
        });
        // Filled row by row: swatch 10 goes to row 1, column 2.
        grid->addWidget(b, i / kColumns, i % kColumns);
    }
    auto* other = new QPushButton(QStringLiteral("Outras cores..."), this);
    other->setObjectName(QStringLiteral("bOutrasCores"));
    connect(other, &QPushButton::clicked, this, [this, selector] {
        close();
        selector->ChooseOtherColor();
    });
    // Rounding up puts the button on the first free row: 24 colours give (24 + 7) / 8 = 3, below
    // rows 0 to 2, and a 25th would move it to row 4.
    grid->addWidget(other, (int(colors.size()) + kColumns - 1) / kColumns, 0, 1, kColumns);
}

void TColorPalette::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    if (MoveOrPick(event)) return;
    QFrame::keyPressEvent(event);
}

bool TColorPalette::eventFilter(QObject* watched, QEvent* event) {
    // Runs before the swatch handles the key, so arrows and Enter follow the palette's rules.
    // Other keys, such as Space, go on to the button.
    if (event->type() == QEvent::KeyPress && MoveOrPick(static_cast<QKeyEvent*>(event)))
        return true;
    return QFrame::eventFilter(watched, event);
}

bool TColorPalette::MoveOrPick(QKeyEvent* event) {
    // This is -1 while no swatch has the focus; Enter then falls through to the default case and
    // is not taken.
    const qsizetype at = swatches_.indexOf(focusWidget());
    const int key = event->key();
    if (at >= 0 && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
        static_cast<QToolButton*>(swatches_[at])->click();
        return true;
    }
    int step = 0;
    switch (key) {
    case Qt::Key_Left:
        step = -1;
        break;
    case Qt::Key_Right:
        step = 1;
        break;
    case Qt::Key_Up:
        step = -kColumns;
        break;
    case Qt::Key_Down:
        step = kColumns;
        break;
    default:
        return false;
    }
    // A step that would leave the list keeps the focus where it is: Down from 20 would be 28, past
    // the last swatch, 23. Left and Right run on across rows, so Right from 7 goes to 8.
    qsizetype next = at;
    if (at < 0) {
        // The first arrow goes to the swatch of the current colour (or the first one).
        next = 0;
        for (qsizetype i = 0; i < swatches_.size(); ++i)
            if (static_cast<QToolButton*>(swatches_[i])->isChecked()) next = i;
    } else if (at + step >= 0 && at + step < swatches_.size()) {
        next = at + step;
    }
    swatches_[next]->setFocus(Qt::TabFocusReason);
    return true;
}

// ---- TColorSelector -----------------------------------------------------------------------

TColorSelector::TColorSelector(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    // Read as a drop-down list whose value is the colour's name.
    accessible::SetRole(this, QAccessible::ComboBox);
    setAccessibleDescription(
        QStringLiteral("Espaço, Enter ou Alt+Seta para baixo abre a paleta de cores"));
    // No SetColor call has been made yet, so the starting colour 0 is announced here as "Preto".
    accessible::SetValue(this, ColorName(ColorFromRGB(color_)));
}

void TColorSelector::SetColor(int32_t color) {
    color_ = color;
    accessible::SetValue(this, ColorName(ColorFromRGB(color)));
    update();
}

void TColorSelector::PickColor(int32_t color) {
    // Choosing the current colour again ends here with no signal. Otherwise the colour is stored
    // before changeColor goes out, so a slot can read it with Color().
    if (color == color_) return;
    SetColor(color);
    emit changeColor();
}

void TColorSelector::DropDown() {
    if (palette_) palette_->close();
    palette_ = new TColorPalette(this);
    palette_->adjustSize();
    // A pop-up is a top-level window even with a parent, so it is placed in screen coordinates.
    palette_->move(mapToGlobal(QPoint(0, height())));
    palette_->show();
    palette_->setFocus(Qt::PopupFocusReason);
}

void TColorSelector::SetOtherColorDialog(OtherColorDialog dialog) {
    otherColorDialog() = std::move(dialog);
}

void TColorSelector::ChooseOtherColor() {
    // The dialog runs its own event loop, during which this widget may be deleted; the guard must
    // be tested before any member is used again.
    QPointer<TColorSelector> self(this);
    const QColor current = ColorFromRGB(color_);
    const QColor chosen = otherColorDialog()
                              ? otherColorDialog()(current, this)
                              : QColorDialog::getColor(current, this, QStringLiteral("Cor"));
    if (!self || !chosen.isValid()) return; // cancelled, or the window went away meanwhile
    PickColor(RGBFromColor(chosen));
}

void TColorSelector::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect r = rect();
    p.fillRect(r, palette().button());
    p.setPen(palette().color(QPalette::Dark));
    p.drawRect(r.adjusted(0, 0, -1, -1));
    // The colour, with the drop-down arrow at the right.
    const int arrowWidth = 12;
    // Three pixels of margin, plus the arrow's room at the right: a 62 by 21 selector leaves a
    // colour field of 44 by 15.
    const QRect swatch = r.adjusted(3, 3, -3 - arrowWidth, -3);
    p.fillRect(swatch, ColorFromRGB(color_));
    p.setPen(Qt::black);
    p.drawRect(swatch.adjusted(0, 0, -1, -1));
    const int cx = r.right() - arrowWidth / 2 - 1, cy = r.center().y();
    const QPolygon arrow({QPoint(cx - 3, cy - 1), QPoint(cx + 3, cy - 1), QPoint(cx, cy + 2)});
    p.setBrush(isEnabled() ? Qt::black : Qt::gray);
    p.drawPolygon(arrow);
    if (hasFocus()) {
        p.setPen(QPen(Qt::black, 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRect(r.adjusted(1, 1, -2, -2));
    }
}

void TColorSelector::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        setFocus(Qt::MouseFocusReason);
        DropDown();
        return;
    }
    QWidget::mousePressEvent(event);
}

void TColorSelector::keyPressEvent(QKeyEvent* event) {
    const int k = event->key();
    // Down without Alt is passed on and opens nothing.
    if (k == Qt::Key_Space || k == Qt::Key_Return || k == Qt::Key_Enter || k == Qt::Key_F4 ||
        (k == Qt::Key_Down && (event->modifiers() & Qt::AltModifier))) {
        DropDown();
        return;
    }
    QWidget::keyPressEvent(event);
}
