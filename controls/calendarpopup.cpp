/*
 * Draws and runs a month calendar that drops down from a field: a grid of 42 days inside a popup
 * frame with step buttons. The grid alone holds the shown month and the selected day. The popup's
 * buttons and Page keys work out a new day and hand it to the grid, which signals back so that the
 * popup rewrites its month label. A completed click, Enter or Space makes the grid emit picked;
 * the popup then selects that day, closes and emits accepted. PopupBelow only places, shows and
 * focuses, so a caller sets the date first.
 */
#include "controls/calendarpopup.h"

#include "controls/accessible.h"
#include "controls/artwork.h"
#include "platform/clock.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
const QColor Tan(213, 194, 132);
const QColor Brown(134, 107, 57);
const QColor DeepBrown(83, 64, 30);
const QColor Paper(251, 246, 230);
const QColor Sunday(192, 0, 0);

// The least size of a cell in pixels; CellRect enlarges cells when the grid is given more room.
constexpr int CellWidth = 24;
constexpr int CellHeight = 18;

// Indexed by grid column, so Sunday must stay first: FirstShown opens each week on it and
// paintEvent reddens column 0.
const char* const DayHeads[7] = {"Dom", "Seg", "Ter", "Qua", "Qui", "Sex", "S\u00e1b"};
} // namespace

// Months count from 1; a number outside 1 to 12 gives an empty string instead of reading past the
// table.
QString TCalendarPopup::MonthName(int month) {
    static const char* const names[12] = {"Janeiro",  "Fevereiro", "Mar\u00e7o", "Abril",
                                          "Maio",     "Junho",     "Julho",      "Agosto",
                                          "Setembro", "Outubro",   "Novembro",   "Dezembro"};
    return month >= 1 && month <= 12 ? QString::fromUtf8(names[month - 1]) : QString();
}

// ---- The grid of days --------------------------------------------------------------------

TCalendarGrid::TCalendarGrid(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("calendarGrid"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(HandCursor());
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(11);
    setFont(f);
    accessible::SetRole(this, QAccessible::List);
    setAccessibleDescription(QStringLiteral(
        "Setas mudam o dia; Page Up e Page Down, o mês; Ctrl+Page Up e Ctrl+Page Down, o ano; "
        "Enter escolhe o dia; Esc fecha"));
}

// The locale is fixed, so the words are Portuguese whatever the system language. The quotes keep
// 'de' literal; unquoted, its d would be read as the day number.
QString TCalendarGrid::SpokenDay(QDate day) {
    return QLocale(QLocale::Portuguese, QLocale::Brazil)
        .toString(day, QStringLiteral("dddd, d 'de' MMMM 'de' yyyy"));
}

// Has to run after year_, month_ or selected_ has changed, because the spoken day, the 42 items
// and the focused index are worked out from them.
void TCalendarGrid::TellSelected() {
    const QString spoken = selected_.isValid() ? SpokenDay(selected_) : QString();
    setAccessibleName(spoken);
    accessible::SetValue(this, spoken);
    // The six weeks shown are its items: a screen reader speaks the day the focus moves to.
    QStringList days;
    const QDate first = FirstShown();
    for (int i = 0; i < 42; ++i)
        days << SpokenDay(first.addDays(i));
    // Index -1 stands for no selected day. The rectangles are computed when asked for, so they
    // follow the month and size the grid has at that moment.
    accessible::SetItems(this, days, selected_.isValid() ? int(first.daysTo(selected_)) : -1,
                         [this](int i) { return DayRect(FirstShown().addDays(i)); });
}

// With the least cells this is 170 x 128: seven columns of 24, a head and six rows of 18, and one
// pixel of border on each side.
QSize TCalendarGrid::sizeHint() const {
    return {CellWidth * 7 + 2, HeaderHeight() + CellHeight * 6 + 2};
}

int TCalendarGrid::HeaderHeight() const {
    return CellHeight;
}

// Out-of-range values are clamped, not refused. The selection stays as it is, and the signal goes
// out even if the month is the same, which is how the popup's label gets its first text.
void TCalendarGrid::SetMonth(int year, int month) {
    year_ = qBound(1, year, 9999);
    month_ = qBound(1, month, 12);
    update();
    TellSelected();
    emit shownMonthChanged();
}

void TCalendarGrid::SetSelected(QDate day) {
    if (!day.isValid()) return;
    // Set before SetMonth, which announces selected_; the other way round the previous day would
    // be read aloud.
    selected_ = day;
    SetMonth(day.year(), day.month()); // tells the day, in its month
}

// 1 March 2025 is a Saturday (6), so the grid opens six days earlier, on 23 February. A month that
// starts on a Sunday gives 7 % 7 = 0 and opens on its own first day. At most 6 + 31 = 37 cells are
// needed, so 42 hold any month.
QDate TCalendarGrid::FirstShown() const {
    const QDate first(year_, month_, 1);
    // dayOfWeek: Monday 1 .. Sunday 7; weeks here start on Sunday.
    return first.addDays(-(first.dayOfWeek() % 7));
}

QRect TCalendarGrid::CellRect(int row, int column) const {
    // Cells share the width and height the popup gives the grid.
    const int w = qMax(CellWidth, (width() - 2) / 7);
    // Whole-number division can leave a few pixels unused at the right and bottom; DayAt treats
    // them as no day.
    const int h = qMax(CellHeight, (height() - 2 - HeaderHeight()) / 6);
    return {1 + column * w, 1 + HeaderHeight() + row * h, w, h};
}

QRect TCalendarGrid::DayRect(QDate day) const {
    // With March 2025 shown, the 12th is 17 days after 23 February: row 17 / 7 = 2, column 17 % 7
    // = 3, a Wednesday.
    const qint64 n = FirstShown().daysTo(day);
    if (n < 0 || n >= 42) return {};
    return CellRect(int(n / 7), int(n % 7));
}

QDate TCalendarGrid::DayAt(const QPoint& pos) const {
    const QRect first = CellRect(0, 0);
    // Checked before dividing, because division rounds toward zero: a point just left of or above
    // the cells would otherwise count as column or row 0.
    if (pos.x() < first.left() || pos.y() < first.top()) return {};
    const int column = (pos.x() - first.left()) / first.width();
    const int row = (pos.y() - first.top()) / first.height();
    if (column > 6 || row > 5) return {};
    return FirstShown().addDays(row * 7 + column);
}

void TCalendarGrid::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Paper);

    // Week-day heads on a tan band; Sunday in red.
    const QRect head(1, 1, CellRect(0, 0).width() * 7, HeaderHeight());
    p.fillRect(head, Tan);
    QFont bold = font();
    bold.setBold(true);
    p.setFont(bold);
    for (int c = 0; c < 7; ++c) {
        p.setPen(c == 0 ? Sunday : DeepBrown);
        const QRect cell = CellRect(0, c);
        p.drawText(QRect(cell.x(), head.y(), cell.width(), head.height()), Qt::AlignCenter,
                   QString::fromUtf8(DayHeads[c]));
    }
    p.setPen(Brown);
    p.drawLine(head.bottomLeft(), head.bottomRight());

    const QDate today = platform::Now().date();
    const QDate first = FirstShown();
    for (int i = 0; i < 42; ++i) {
        const QDate d = first.addDays(i);
        const QRect cell = CellRect(i / 7, i % 7);
        const bool inMonth = d.month() == month_;
        const bool selected = d == selected_;
        // The selected day's filled cell takes the place of today's outline when both are the same
        // day.
        if (selected) {
            p.fillRect(cell.adjusted(1, 1, -1, -1), Brown);
        } else if (d == today) {
            p.setPen(Brown);
            p.drawRect(cell.adjusted(1, 1, -2, -2));
        }
        // Later lines win: white on the selected day, then grey for neighbouring months, then red
        // for Sundays. A Sunday of another month is therefore grey.
        QColor ink = i % 7 == 0 ? Sunday : Qt::black;
        if (!inMonth) ink = QColor(170, 160, 135);
        if (selected) ink = Qt::white;
        p.setFont(selected ? bold : font());
        p.setPen(ink);
        p.drawText(cell, Qt::AlignCenter, QString::number(d.day()));
    }
    p.setPen(Brown);
    p.setBrush(Qt::NoBrush);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    // Drawn last, in tan, to show on the selected cell's brown fill. DayRect is empty if the
    // selected day is not among the weeks shown.
    if (hasFocus() && selected_.isValid()) {
        const QRect cell = DayRect(selected_);
        if (!cell.isEmpty()) {
            QPen pen(Tan);
            pen.setStyle(Qt::DotLine);
            p.setPen(pen);
            p.drawRect(cell.adjusted(2, 2, -3, -3));
        }
    }
}

void TCalendarGrid::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    pressed_ = DayAt(event->position().toPoint());
    if (pressed_.isValid()) {
        // Set directly, not through SetSelected, so the month does not change under the pointer.
        // Pressing 23 February in March's first cell would otherwise switch to February, whose
        // first cell is 26 January, and the release would no longer match.
        selected_ = pressed_;
        TellSelected();
        update();
    }
}

void TCalendarGrid::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const QDate day = DayAt(event->position().toPoint());
    const QDate was = pressed_;
    // Cleared before the signal, so each press can pick at most once. Releasing on another day
    // picks nothing, though the pressed day stays selected.
    pressed_ = QDate();
    if (day.isValid() && day == was) emit picked(day);
}

void TCalendarGrid::keyPressEvent(QKeyEvent* event) {
    // With nothing selected, keys start from the first of the shown month, and Enter picks that
    // day.
    QDate d = selected_.isValid() ? selected_ : QDate(year_, month_, 1);
    switch (event->key()) {
    case Qt::Key_Left:
        d = d.addDays(-1);
        break;
    case Qt::Key_Right:
        d = d.addDays(1);
        break;
    case Qt::Key_Up:
        d = d.addDays(-7);
        break;
    case Qt::Key_Down:
        d = d.addDays(7);
        break;
    case Qt::Key_Home:
        d = QDate(d.year(), d.month(), 1);
        break;
    case Qt::Key_End:
        d = QDate(d.year(), d.month(), d.daysInMonth());
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        emit picked(d);
        return;
    default:
        // The base class leaves the key unaccepted, so it travels on to the popup, which handles
        // Page Up, Page Down and Esc.
        QWidget::keyPressEvent(event);
        return;
    }
    // A day past 31/12/9999 falls in year 10000, which SetMonth would clamp to 9999 while
    // selected_ kept the other year. Such steps are dropped.
    if (d.year() >= 1 && d.year() <= 9999) SetSelected(d);
}

// ---- The popup ----------------------------------------------------------------------------

namespace {
QToolButton* NavButton(const QString& glyph, const QString& hint, const QString& name,
                       QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setText(glyph);
    b->setToolTip(hint);
    b->setAccessibleName(hint);
    b->setAutoRaise(true);
    // A click leaves the keyboard focus on the grid, so the arrow keys go on working; auto-repeat
    // keeps stepping while the button is held.
    b->setFocusPolicy(Qt::NoFocus);
    b->setAutoRepeat(true);
    b->setFixedSize(22, 20);
    b->setCursor(HandCursor());
    return b;
}
} // namespace

TCalendarPopup::TCalendarPopup(QWidget* parent) : QFrame(parent, Qt::Popup) {
    setObjectName(QStringLiteral("calendarPopup"));
    setWindowTitle(QStringLiteral("Escolha uma Data"));
    // A dialog among the application's windows while it is open, not an unlisted pop-up.
    accessible::SetRole(this, QAccessible::Dialog);
    setAccessibleName(windowTitle());
    accessible::ListAsWindow(this);
    setFrameShape(QFrame::Box);
    setLineWidth(1);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Paper);
    pal.setColor(QPalette::WindowText, DeepBrown);
    pal.setColor(QPalette::Button, Tan);
    pal.setColor(QPalette::ButtonText, DeepBrown);
    setPalette(pal);
    setAutoFillBackground(true);

    title_ = new QLabel(QStringLiteral("Escolha uma Data"), this);
    title_->setObjectName(QStringLiteral("calendarTitle"));
    title_->setAlignment(Qt::AlignCenter);
    title_->setAutoFillBackground(true);
    QPalette tp = title_->palette();
    tp.setColor(QPalette::Window, Brown);
    tp.setColor(QPalette::WindowText, QColor(250, 243, 222));
    title_->setPalette(tp);
    QFont tf(QStringLiteral("Arial"));
    tf.setPixelSize(12);
    tf.setBold(true);
    title_->setFont(tf);
    title_->setContentsMargins(4, 2, 4, 2);

    auto* prevYear = NavButton(QStringLiteral("\u00ab"), QStringLiteral("Ano Anterior"),
                               QStringLiteral("prevYear"), this);
    auto* prevMonth = NavButton(QStringLiteral("\u2039"), QString::fromUtf8("M\u00eas Anterior"),
                                QStringLiteral("prevMonth"), this);
    auto* nextMonth =
        NavButton(QStringLiteral("\u203a"), QString::fromUtf8("Pr\u00f3ximo M\u00eas"),
                  QStringLiteral("nextMonth"), this);
    auto* nextYear = NavButton(QStringLiteral("\u00bb"), QString::fromUtf8("Pr\u00f3ximo Ano"),
                               QStringLiteral("nextYear"), this);
    QFont nf(QStringLiteral("Arial"));
    nf.setPixelSize(15);
    nf.setBold(true);
    for (QToolButton* b : {prevYear, prevMonth, nextMonth, nextYear})
        b->setFont(nf);
    connect(prevYear, &QToolButton::clicked, this, &TCalendarPopup::PreviousYear);
    connect(prevMonth, &QToolButton::clicked, this, &TCalendarPopup::PreviousMonth);
    connect(nextMonth, &QToolButton::clicked, this, &TCalendarPopup::NextMonth);
    connect(nextYear, &QToolButton::clicked, this, &TCalendarPopup::NextYear);

    month_ = new QLabel(this);
    month_->setObjectName(QStringLiteral("calendarMonth"));
    month_->setAlignment(Qt::AlignCenter);
    QFont mf(QStringLiteral("Arial"));
    mf.setPixelSize(12);
    mf.setBold(true);
    month_->setFont(mf);

    grid_ = new TCalendarGrid(this);
    // ShowMonth writes to month_ and reads grid_, so both must exist before the grid first
    // signals.
    connect(grid_, &TCalendarGrid::shownMonthChanged, this, &TCalendarPopup::ShowMonth);
    connect(grid_, &TCalendarGrid::picked, this, [this](QDate day) {
        // Selecting first makes Date() agree with the picked day, even if Enter was pressed with
        // none selected. Closing before accepted lets a listener move the focus, as TDateEdit does
        // to its editor.
        grid_->SetSelected(day);
        close();
        emit accepted(day);
    });

    auto* nav = new QHBoxLayout;
    nav->setContentsMargins(2, 2, 2, 2);
    nav->setSpacing(0);
    nav->addWidget(prevYear);
    nav->addWidget(prevMonth);
    // The stretch gives the label all the spare width, so the buttons stay put as month names
    // change length.
    nav->addWidget(month_, 1);
    nav->addWidget(nextMonth);
    nav->addWidget(nextYear);

    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(1, 1, 1, 1);
    box->setSpacing(0);
    box->addWidget(title_);
    box->addLayout(nav);
    box->addWidget(grid_);
    setFocusProxy(grid_);
    // Comes after the connections, so that the grid's signal fills in the month label.
    SetDate(platform::Now().date());
}

void TCalendarPopup::SetDate(QDate day) {
    // An invalid day becomes today; passed on as it is, SetSelected would ignore it and leave the
    // previous day selected.
    grid_->SetSelected(day.isValid() ? day : platform::Now().date());
}

QDate TCalendarPopup::Date() const {
    return grid_->Selected();
}

// Runs on every shownMonthChanged. The year is padded with zeros: 25 reads 0025.
void TCalendarPopup::ShowMonth() {
    // The month and its four-digit year.
    month_->setText(QStringLiteral("%1 %2")
                        .arg(MonthName(grid_->Month()))
                        .arg(grid_->Year(), 4, 10, QChar(u'0')));
}

// Counts from the first of the month, then puts the day back: 31 March 2025 less one month gives
// 28 February, and 29 February 2024 plus twelve gives 28 February 2025. The original day is not
// remembered, so going forward again gives 28 March. A step outside years 1 to 9999 changes
// nothing.
void TCalendarPopup::MoveMonths(int months) {
    QDate d = grid_->Selected();
    if (!d.isValid()) d = QDate(grid_->Year(), grid_->Month(), 1);
    // The selected day moves along, kept within the shorter month.
    const QDate moved = QDate(d.year(), d.month(), 1).addMonths(months);
    if (!moved.isValid() || moved.year() < 1 || moved.year() > 9999) return;
    grid_->SetSelected(QDate(moved.year(), moved.month(), qMin(d.day(), moved.daysInMonth())));
}

void TCalendarPopup::PreviousYear() {
    MoveMonths(-12);
}
void TCalendarPopup::PreviousMonth() {
    MoveMonths(-1);
}
void TCalendarPopup::NextMonth() {
    MoveMonths(1);
}
void TCalendarPopup::NextYear() {
    MoveMonths(12);
}

// Gets the keys the grid did not use, since the grid holds the focus.
void TCalendarPopup::keyPressEvent(QKeyEvent* event) {
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    switch (event->key()) {
    case Qt::Key_PageUp:
        ctrl ? PreviousYear() : PreviousMonth();
        return;
    case Qt::Key_PageDown:
        ctrl ? NextYear() : NextMonth();
        return;
    case Qt::Key_Escape:
        close();
        return;
    default:
        QFrame::keyPressEvent(event);
    }
}

void TCalendarPopup::PopupBelow(const QRect& anchor) {
    adjustSize();
    const QSize s = sizeHint();
    // QRect's bottom is its last row inside, so one more pixel puts the popup just under the
    // anchor.
    QPoint at = anchor.bottomLeft() + QPoint(0, 1);
    if (QScreen* screen = QGuiApplication::screenAt(anchor.center())) {
        const QRect avail = screen->availableGeometry();
        // An anchor at y 1000, 22 high, puts the popup at 1022; if it is 200 high and the screen
        // ends at 1039, it goes to 800 instead.
        if (at.y() + s.height() > avail.bottom()) at.setY(anchor.top() - s.height());
        if (at.x() + s.width() > avail.right()) at.setX(avail.right() - s.width());
        // The left and top limits come last, so a popup larger than the screen still shows its top
        // left corner. If the anchor's centre is on no screen, the place below is kept unadjusted.
        at.setX(qMax(at.x(), avail.left()));
        at.setY(qMax(at.y(), avail.top()));
    }
    move(at);
    show();
    grid_->setFocus(Qt::PopupFocusReason);
}
