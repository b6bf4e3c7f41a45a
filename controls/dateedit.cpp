#include "controls/dateedit.h"

#include "controls/artwork.h"
#include "controls/calendarpopup.h"
#include "controls/maskedtext.h"
#include "controls/timeedit.h"
#include "platform/clock.h"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QToolButton>

namespace {

constexpr int ButtonWidth = 15;

// Positions of the year in the 10-character date text: first for year-month-day, else last.
bool YearFirst() {
    const QString p = platform::ShortDatePattern();
    for (QChar c : p) {
        const QChar l = c.toLower();
        if (l == u'd' || l == u'm') return false;
        if (l == u'y' || l == u'e') return true;
    }
    return false;
}

QDate ToQDate(TDateTime day) {
    int y = 0, m = 0, d = 0;
    DecodeDate(day, y, m, d);
    return QDate(y, m, d);
}

// A small calendar drawn on the drop-down button.
QIcon CalendarGlyph() {
    QPixmap pm(QSize(24, 24));
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(2, 2);
    p.setPen(QPen(QColor(83, 64, 30), 1));
    p.setBrush(QColor(251, 246, 230));
    p.drawRect(QRectF(1.5, 2.5, 9, 8));
    p.fillRect(QRectF(1.5, 2.5, 9, 2.5), QColor(134, 107, 57));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(83, 64, 30));
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c)
            p.drawRect(QRectF(3 + c * 2.3, 6 + r * 2, 1.3, 1.2));
    p.end();
    pm.setDevicePixelRatio(2);
    return QIcon(pm);
}

} // namespace

TDateEdit::TDateEdit(QWidget* parent) : QWidget(parent) {
    edit_ = new QLineEdit(this);
    edit_->setObjectName(QStringLiteral("edit"));
    // The button sits inside the field's frame, at its right, as one control.
    button_ = new QToolButton(edit_);
    button_->setObjectName(QStringLiteral("dropDown"));
    button_->setFocusPolicy(Qt::NoFocus);
    button_->setIcon(CalendarGlyph());
    button_->setIconSize(QSize(12, 12));
    button_->setAutoRaise(true);
    button_->setCursor(HandCursor());
    edit_->setTextMargins(0, 0, ButtonWidth, 0);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(edit_);
    setFocusProxy(edit_);
    setFocusPolicy(Qt::StrongFocus);

    UpdateMask();
    edit_->installEventFilter(this);
    connect(button_, &QToolButton::clicked, this, &TDateEdit::DropDown);
}

void TDateEdit::SetFieldName(const QString& name) {
    setAccessibleName(name);
    edit_->setAccessibleName(name);
    edit_->setAccessibleDescription(QStringLiteral("Alt+Seta para baixo abre o calendário"));
    button_->setAccessibleName(QStringLiteral("Abrir calendário: %1").arg(name));
}

void TDateEdit::UpdateMask() {
    // Two day or month digits, two more, four year digits; an untyped position is a blank,
    // so every field keeps its place and the text is always 10 characters.
    const QString mask = YearFirst() ? QStringLiteral("9999/99/99") : QStringLiteral("99/99/9999");
    // A space is the mask's default blank (and inputMask() reads back without it).
    if (edit_->inputMask() != mask) edit_->setInputMask(mask);
}

QString TDateEdit::Text() const {
    return edit_->displayText();
}

void TDateEdit::SetText(const QString& text) {
    UpdateMask();
    SetMaskedText(edit_, text.leftJustified(10, u' ', true));
}

TDateTime TDateEdit::Date() const {
    return TextToDate(Text());
}

void TDateEdit::SetDate(TDateTime day) {
    SetText(DateToText(day));
}

void TDateEdit::DropDown() {
    if (!popup_) {
        popup_ = new TCalendarPopup(this);
        connect(popup_, &TCalendarPopup::accepted, this, [this](QDate day) {
            SetDate(EncodeDate(day.year(), day.month(), day.day()));
            edit_->setFocus(Qt::PopupFocusReason);
            emit acceptDate();
        });
    }
    popup_->SetDate(ToQDate(Date()));
    popup_->PopupBelow(QRect(mapToGlobal(QPoint(0, 0)), size()));
}

TCalendarPopup* TDateEdit::Popup() const {
    return popup_;
}

bool TDateEdit::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edit_) {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            // Listeners see the key first; one that handles it accepts the event.
            key->ignore();
            emit keyPressed(key);
            if (key->isAccepted()) return true;
            if (key->key() == Qt::Key_Down && (key->modifiers() & Qt::AltModifier)) {
                DropDown();
                return true;
            }
            // The editor gets the key as it came: accepted until it says otherwise. Left
            // ignored, a Tab the editor has already used to move the focus would go on to the
            // window and move it a second step.
            key->accept();
        } else if (event->type() == QEvent::Resize) {
            const int frame = 2;
            button_->setGeometry(edit_->width() - frame - ButtonWidth, frame, ButtonWidth,
                                 edit_->height() - 2 * frame);
        } else if (event->type() == QEvent::FocusOut) {
            if (TTimeEdit::IsLeaving(static_cast<QFocusEvent*>(event)->reason())) emit exited();
        }
    }
    return QWidget::eventFilter(watched, event);
}
