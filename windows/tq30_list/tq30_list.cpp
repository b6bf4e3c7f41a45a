/*
 * Lists the stored reminders between two dates, shows the selected one's text, and alters, deletes
 * or prints from there. bListarClick copies a slice of LembreteIndex into ListedEntries, which
 * TListModel serves to TListGrid; texts are not in that copy and are read from the store row by
 * row through StoredText. The copy can go stale, so alter and delete look the reminder up again
 * with FindLembrete before acting on it. Store handlers start with StoreFreeNowOrLater, which
 * takes a lambda that calls the handler again, and they return when it answers false;
 * IndexInUseGuard is then held just around the index work.
 */
#include "windows/tq30_list/tq30_list.h"

#include "controls/accessible.h"
#include "controls/artwork.h"
#include "controls/dateedit.h"
#include "controls/flatbutton.h"
#include "platform/codepage.h"
#include "platform/msgbox.h"
#include "shell/tq30_shell.h"
#include "windows/tq30_lembrete/tq30_lembrete.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScopedValueRollback>
#include <QStyledItemDelegate>

#include <algorithm>
#include <optional>

namespace {

const QString TextNenhum = QStringLiteral("Nenhum lembrete encontrado");
const QString TextExcluir = QStringLiteral("Deseja realmente excluir este lembrete?");
const QString TextExcluirSerie = QStringLiteral(
    "Este lembrete é de uma série de outro aplicativo no calendário sincronizado. Excluí-lo "
    "apaga a série inteira do servidor, em todos os aparelhos (celulares, outros computadores).\n\n"
    "Excluir a série em todos os aparelhos?");
// Asked after a "no" to the series question; "no" here as well deletes nothing.
const QString TextPararAqui = QStringLiteral(
    "Parar os avisos desta série só neste computador?\n\nO lembrete sai daqui e não volta; a "
    "série continua no servidor e nos outros aparelhos.");

// Empty until SetOthersSeriesProvider is called. bDelClick tests it before calling it, so without
// a provider each reminder gets the ordinary delete question.
std::function<bool(const TLembrete&)> othersSeries;

// The red byte is the lowest one: 0x00FF8000 gives red 0, green 128, blue 255.
QColor FromColorRef(int32_t c) {
    return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

// The close mark of the artwork: a click area of its own, so the window's dragging never
// takes its clicks.
class TClickArea : public QWidget {
public:
    TClickArea(QWidget* parent, std::function<void()> onClick)
        : QWidget(parent), onClick_(std::move(onClick)) {}

protected:
    // Accepting the press keeps it from going on to the parent window and makes this widget
    // receive the matching release.
    void mousePressEvent(QMouseEvent* e) override { e->accept(); }
    void mouseReleaseEvent(QMouseEvent* e) override {
        // The click counts at the release, and only inside the area: pressing the mark and letting
        // go elsewhere cancels it.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onClick_)
            onClick_();
    }

private:
    std::function<void()> onClick_;
};

// gridLembretesDrawCell for the data cells: filled background, the text word-wrapped and
// centred both ways in the cell narrowed by one pixel on each side.
class TCellDelegate : public QStyledItemDelegate {
public:
    // The grid is also the QObject parent, so it deletes the delegate and grid_ needs no separate
    // lifetime check.
    explicit TCellDelegate(TListGrid* grid) : QStyledItemDelegate(grid), grid_(grid) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const bool selected = option.state & QStyle::State_Selected;
        const QPalette& pal = option.palette;
        // The view paints its cells with one shared painter; without save and restore the font and
        // pen set here would leak into the next cell.
        painter->save();
        painter->fillRect(option.rect,
                          selected ? pal.color(QPalette::Highlight) : pal.color(QPalette::Base));
        const QString text = index.data(Qt::DisplayRole).toString();
        if (!text.isEmpty()) {
            painter->setFont(option.font);
            painter->setPen(selected ? pal.color(QPalette::HighlightedText)
                                     : pal.color(QPalette::Text));
            QRect box = option.rect.adjusted(1, 0, -1, 0);
            const int flags = Qt::TextWordWrap | Qt::AlignHCenter | Qt::AlignTop;
            // Measures the wrapped height first, in a box so tall that height is no limit, because
            // word wrap together with vertical centring is done by hand here.
            const int h = painter->fontMetrics()
                              .boundingRect(QRect(0, 0, box.width(), 1 << 20), flags, text)
                              .height();
            // Centres on the full row height, grid line included. With a row of 20 and text 13
            // high, the text starts (20 - 13) / 2 = 3 pixels below the top of the cell.
            const int rowHeight = grid_->rowHeight(index.row());
            box.setTop(option.rect.top() + (rowHeight - h) / 2);
            box.setHeight(h);
            painter->drawText(box, flags, text);
        }
        painter->restore();
    }

private:
    TListGrid* grid_;
};

} // namespace

// ---- TListModel ----------------------------------------------------------------------------

TListModel::TListModel(const TIndexArray& entries, QObject* parent)
    : QAbstractTableModel(parent), entries_(entries) {}

int TListModel::rowCount(const QModelIndex& parent) const {
    // At least 1: an empty list still shows one blank row. A valid row number therefore does not
    // prove there is an entry behind it, and code that reads entries_ must compare with
    // entries_.Count() first.
    return parent.isValid() ? 0 : std::max(entries_.Count(), 1);
}

int TListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 3;
}

QString TListModel::CellText(int row, int column) const {
    // Covers the blank row too: with nothing listed, row 0 is not below Count() and gives an empty
    // text.
    if (row < 0 || row >= entries_.Count()) return {};
    const TIndexEntry& e = entries_[row];
    switch (column) {
    case 0:
        return DateToText(e.DateTime);
    case 1: {
        const QString t = TimeToText(e.DateTime);
        // Puts the colon after the second character, so a time text of "0930" becomes "09:30".
        return t.left(2) + QLatin1Char(':') + t.mid(2);
    }
    case 2:
        // The repeat value indexes a table, so a value outside it leaves the cell blank instead of
        // reading past the end.
        return e.Repeat < RepeatCount ? platform::FromAnsi(RepeatNames[e.Repeat]) : QString();
    }
    return {};
}

QVariant TListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    if (role == Qt::DisplayRole) return CellText(index.row(), index.column());
    // A screen reader on a row (the current cell is in the first column) reads the whole
    // reminder: "data, hora, repetição, texto".
    if (role == Qt::AccessibleTextRole) {
        const int row = index.row();
        // The other columns speak just their own cell, as does the blank row, where reading on
        // would build a sentence of empty parts.
        if (index.column() != 0 || row >= entries_.Count()) return CellText(row, index.column());
        QStringList parts{CellText(row, 0), CellText(row, 1), CellText(row, 2)};
        // simplified() turns line breaks and runs of spaces into single spaces, so the text reads
        // as one line. StoredText answers empty while the store is busy; the row is then read
        // without its text.
        const QString text = RowText ? RowText(row).simplified() : QString();
        if (!text.isEmpty()) parts << text;
        return parts.join(QLatin1String(", "));
    }
    if (role == Qt::TextAlignmentRole) return int(Qt::AlignCenter);
    return {};
}

QVariant TListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) return {};
    if (role == Qt::DisplayRole) {
        static const QString names[3] = {QStringLiteral("Data"), QStringLiteral("Hora"),
                                         QStringLiteral("Repetição")};
        return section >= 0 && section < 3 ? names[section] : QString();
    }
    if (role == Qt::TextAlignmentRole) return int(Qt::AlignCenter);
    if (role == Qt::FontRole) {
        // The parent is the grid, whose font is taken and made bold. The QObject:: prefix is
        // needed because the model's own parent(), which takes an index, hides the plain one.
        if (auto* view = qobject_cast<QWidget*>(QObject::parent())) {
            QFont f = view->font();
            f.setBold(true);
            return f;
        }
    }
    return {};
}

// Changes to the listed entries must run inside `change`, so that the view drops its indexes
// before the array moves under them. The reset also loses the current row, which is why
// bListarClick notes it beforehand.
void TListModel::Reset(const std::function<void()>& change) {
    beginResetModel();
    change();
    endResetModel();
}

// ---- TListGrid -----------------------------------------------------------------------------

TListGrid::TListGrid(QWidget* parent) : QTableView(parent) {
    setItemDelegate(new TCellDelegate(this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setWordWrap(true);
    setShowGrid(true);
    setCornerButtonEnabled(false);
    // Tab goes on to the next control (the window's tab order), arrows move between rows.
    setTabKeyNavigation(false);
    QHeaderView* v = verticalHeader();
    v->setVisible(false);
    // Lowers the style's own minimum, which could otherwise override the small fixed sizes set
    // here and in TformList.
    v->setMinimumSectionSize(1);
    v->setDefaultSectionSize(DefaultRowHeight);
    // Fixed stops the user from dragging the sizes; setRowHeight from MeasureRows still works.
    v->setSectionResizeMode(QHeaderView::Fixed);
    QHeaderView* h = horizontalHeader();
    h->setMinimumSectionSize(1);
    h->setSectionResizeMode(QHeaderView::Fixed);
    h->setSectionsClickable(false);
    h->setHighlightSections(false);
    h->setFixedHeight(DefaultRowHeight);
}

// Marks every row as unmeasured. Needed whenever the texts or the column widths change, as both
// decide how a text wraps; the row heights themselves are not touched here.
void TListGrid::ForgetMeasures() {
    measured_.assign(static_cast<size_t>(model() ? model()->rowCount() : 0), false);
}

// Raises the rows from first to last to fit their wrapped text. Each row is measured once until
// ForgetMeasures, so repeated paints cost little and a long list is measured only as it scrolls
// into view.
void TListGrid::MeasureRows(int first, int last) {
    auto* m = qobject_cast<TListModel*>(model());
    if (!m || first < 0) return;
    // A change in the number of rows makes the flags useless as an index, so they are started
    // afresh.
    if (measured_.size() != static_cast<size_t>(m->rowCount())) ForgetMeasures();
    last = std::min(last, m->rowCount() - 1);
    const QFontMetrics fm(font());
    for (int r = first; r <= last; ++r) {
        if (measured_[static_cast<size_t>(r)]) continue;
        measured_[static_cast<size_t>(r)] = true;
        int h = 0;
        for (int c = 0; c < m->columnCount(); ++c) {
            const QString text = m->CellText(r, c);
            if (text.isEmpty()) continue;
            // The same width the delegate draws in, one pixel less on each side: the 64-pixel date
            // column wraps at 62. If the two differed, a text could take more lines than its row
            // was measured for.
            const int w = std::max(columnWidth(c) - 2, 1);
            h = std::max(h, fm.boundingRect(QRect(0, 0, w, 1 << 20),
                                            Qt::TextWordWrap | Qt::AlignHCenter, text)
                                .height());
        }
        // Rows only grow here. When the text fits exactly, the height set equals the present one
        // and nothing changes.
        if (h >= rowHeight(r) - 2 * LineWidth) setRowHeight(r, h + 2 * LineWidth);
    }
}

void TListGrid::paintEvent(QPaintEvent* event) {
    // Growing a row only pushes later rows out of sight, so one pass over the rows in view
    // covers every row this paint draws.
    const int first = rowAt(0);
    // Measuring comes before the base class paints, so the rows are drawn at their final heights.
    // A negative rowAt means no row lies at the top, and there is nothing to measure.
    if (first >= 0) {
        int last = rowAt(viewport()->height() - 1);
        // rowAt gives -1 below the last row, which happens when the rows do not fill the view; the
        // last row then ends the range.
        if (last < 0) last = model()->rowCount() - 1;
        MeasureRows(first, last);
    }
    QTableView::paintEvent(event);
}

void TListGrid::keyPressEvent(QKeyEvent* event) {
    // Enter on the numeric pad carries KeypadModifier, so it is masked out and both keys count.
    // With Ctrl, Shift or Alt held the key goes on to the table as usual.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        event->accept();
        emit enterPressed();
        return;
    }
    QTableView::keyPressEvent(event);
}

void TListGrid::mouseDoubleClickEvent(QMouseEvent* event) {
    QTableView::mouseDoubleClickEvent(event);
    // The signal carries no row: bAlterClick works on whatever row is current, so the base class
    // handles the event first.
    if (event->button() == Qt::LeftButton) emit doubleClickedRow();
}

// ---- TformList -----------------------------------------------------------------------------

TformList::TformList(QWidget* parent) : TShapedWindow(parent) {
    setObjectName(QStringLiteral("formList"));
    // Closing destroys the window. Code that runs a message box must therefore hold a QPointer to
    // it and test that before touching members again.
    setAttribute(Qt::WA_DeleteOnClose);
    QFont windowFont(QStringLiteral("MS Sans Serif"));
    windowFont.setPixelSize(11);
    setFont(windowFont);

    // FormCreate
    ListedEntries.Items.clear();
    setWindowTitle(platform::ApplicationTitle());
    SetBackground(ListBackground());
    accessible::SetRole(this, QAccessible::Dialog);
    setAccessibleName(QStringLiteral("Ler / Alterar Lembretes"));
    setAccessibleDescription(
        QStringLiteral("Enter na lista altera o lembrete selecionado. Esc volta."));

    iHide = new TClickArea(this, [this] { iHideClick(); });
    iHide->setObjectName(QStringLiteral("iHide"));
    iHide->setGeometry(384, 13, 23, 23); // the mark's edges included
    SetHandCursor(iHide);

    QFont labelFont(QStringLiteral("MS Sans Serif"));
    labelFont.setPixelSize(13);
    auto* label1 = new QLabel(QStringLiteral("Mostrar lembretes entre:"), this);
    label1->setObjectName(QStringLiteral("Label1"));
    label1->setFont(labelFont);
    label1->move(56, 93);
    label1->adjustSize();
    auto* label2 = new QLabel(QStringLiteral("e"), this);
    label2->setObjectName(QStringLiteral("Label2"));
    label2->setFont(labelFont);
    label2->move(152, 113);
    label2->adjustSize();

    eInicio = new TDateEdit(this);
    eInicio->setObjectName(QStringLiteral("eInicio"));
    eInicio->setGeometry(56, 111, 88, 21);
    eFim = new TDateEdit(this);
    eFim->setObjectName(QStringLiteral("eFim"));
    eFim->setGeometry(167, 111, 88, 21);
    eInicio->SetFieldName(QStringLiteral("Mostrar lembretes entre: data inicial"));
    eFim->SetFieldName(QStringLiteral("Data final"));
    label1->setBuddy(eInicio);
    label2->setBuddy(eFim);

    bListar = new TFlatButton(QStringLiteral("Mostrar Lembretes"), this);
    bListar->setObjectName(QStringLiteral("bListar"));
    bListar->setGeometry(258, 111, 151, 20);

    gridLembretes = new TListGrid(this);
    gridLembretes->setObjectName(QStringLiteral("gridLembretes"));
    // The model reads ListedEntries itself, so the array must be changed through model->Reset and
    // not directly. As a child of the grid, the model goes away with it.
    model = new TListModel(ListedEntries, gridLembretes);
    gridLembretes->setModel(model);
    gridLembretes->setGeometry(56, 136, 199, 99);
    // The columns take 64 + 43 + 65 = 172 of the grid's 199 pixels, which leaves 27 for the frame
    // and the vertical scroll bar.
    gridLembretes->setColumnWidth(0, 64);
    gridLembretes->setColumnWidth(1, 43);
    gridLembretes->setColumnWidth(2, 65);
    gridLembretes->ForgetMeasures();
    gridLembretes->setAccessibleName(QStringLiteral("Lembretes"));
    gridLembretes->setAccessibleDescription(
        QStringLiteral("Data, hora, repetição e texto de cada lembrete; Enter altera"));
    // The model knows only the index entries; this lets it fetch a row's text for screen readers
    // without dealing with the store.
    model->RowText = [this](int row) { return StoredText(row); };

    mTexto = new QPlainTextEdit(this);
    mTexto->setObjectName(QStringLiteral("mTexto"));
    mTexto->setGeometry(258, 136, 151, 99);
    mTexto->setReadOnly(true);
    mTexto->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Focus by click only, so Tab passes over the text on its way from the list to the buttons,
    // while the mouse can still select in it.
    mTexto->setFocusPolicy(Qt::ClickFocus);
    mTexto->setAccessibleName(QStringLiteral("Texto do lembrete selecionado"));
    QPalette pal = mTexto->palette();
    pal.setColor(QPalette::Text, FromColorRef(Config.FrontColor));
    pal.setColor(QPalette::Base, FromColorRef(Config.BackColor));
    mTexto->setPalette(pal);

    auto makeButton = [this](const char* name, const QString& caption, QRect geometry) {
        auto* b = new TFlatButton(caption, this);
        b->setObjectName(QLatin1String(name));
        b->SetPixelSize(13);
        b->setGeometry(geometry);
        return b;
    };
    bPrintList = makeButton("bPrintList", QStringLiteral("Imprimir Lista"), {55, 242, 98, 23});
    bAlter = makeButton("bAlter", QStringLiteral("Alterar"), {156, 242, 82, 23});
    bDel = makeButton("bDel", QStringLiteral("Excluir"), {241, 242, 82, 23});
    bCancel = makeButton("bCancel", QStringLiteral("Voltar"), {326, 242, 82, 23});

    setTabOrder(eInicio, eFim);
    setTabOrder(eFim, bListar);
    setTabOrder(bListar, gridLembretes);
    setTabOrder(gridLembretes, bPrintList);
    setTabOrder(bPrintList, bAlter);
    setTabOrder(bAlter, bDel);
    setTabOrder(bDel, bCancel);

    eInicio->SetDate(Today());
    // Both ends count, so the first range covers eight days: today and the seven after it.
    eFim->SetDate(Today() + 7);

    connect(eInicio, &TDateEdit::exited, this, &TformList::eInicioExit);
    connect(eFim, &TDateEdit::exited, this, &TformList::eFimExit);
    connect(eInicio, &TDateEdit::acceptDate, this, &TformList::eInicioAcceptDate);
    connect(eFim, &TDateEdit::acceptDate, this, &TformList::eFimAcceptDate);
    // eKeyDown: Enter leaves the field in place; the key goes on to the field.
    connect(eInicio, &TDateEdit::keyPressed, this, [this](QKeyEvent* e) {
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) eInicioExit();
    });
    connect(eFim, &TDateEdit::keyPressed, this, [this](QKeyEvent* e) {
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) eFimExit();
    });
    connect(bListar, &QPushButton::clicked, this, [this] {
        // Marks the listing as asked for by the user, so that bListarClick reports an empty result
        // even when this window is not the active one. The rollback restores the former value on
        // return.
        QScopedValueRollback<bool> user(userListing_, true);
        bListarClick();
    });
    connect(gridLembretes, &QTableView::clicked, this, &TformList::gridLembretesClick);
    // Follows the arrow keys, which send no click. While bListarClick refills the grid the current
    // row jumps about, so listing_ holds this back and the text is shown once at the end.
    connect(gridLembretes->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] {
        if (!listing_) gridLembretesClick();
    });
    connect(gridLembretes, &TListGrid::doubleClickedRow, this, &TformList::bAlterClick);
    connect(gridLembretes, &TListGrid::enterPressed, this, &TformList::bAlterClick);
    connect(bAlter, &QPushButton::clicked, this, &TformList::bAlterClick);
    connect(bDel, &QPushButton::clicked, this, &TformList::bDelClick);
    connect(bPrintList, &QPushButton::clicked, this, &TformList::bPrintListClick);
    connect(bCancel, &QPushButton::clicked, this, &TformList::iHideClick);

    // Nothing is listed yet, so this clears the selection, and ShowSelectedText below leaves the
    // text box empty.
    SelectRow(0);
    RegisterWindow(this);
    ShowSelectedText();
}

TformList::~TformList() {
    UnregisterWindow(this);
}

void TformList::showEvent(QShowEvent* event) {
    TShapedWindow::showEvent(event);
    // Centres at the first show only, so a window the user has moved stays where it is when shown
    // again.
    if (centred_) return;
    centred_ = true;
    CentreOnScreen(this);
}

void TformList::closeEvent(QCloseEvent* event) {
    SecondaryWindowClosing(this);
    TShapedWindow::closeEvent(event);
}

void TformList::iHideClick() {
    close();
}

void TformList::keyPressEvent(QKeyEvent* event) {
    // Esc, left by the focused control: "Voltar".
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        iHideClick();
        return;
    }
    TShapedWindow::keyPressEvent(event);
}

int TformList::SelectedRow() const {
    const QModelIndex current = gridLembretes->currentIndex();
    // Answers 0 when no row is current, also for an empty list. Callers must therefore still
    // compare the result with ListedEntries.Count().
    return current.isValid() ? current.row() : 0;
}

void TformList::SelectRow(int row) {
    // The empty row that stands for "nothing listed" is never highlighted.
    if (ListedEntries.Count() == 0) {
        gridLembretes->selectionModel()->clear();
        return;
    }
    // The row may come from a longer list: asking for row 9 of 4 gives row 3. The model has at
    // least one row, so the upper bound cannot fall below the lower one, as clamp requires.
    row = std::clamp(row, 0, model->rowCount() - 1);
    gridLembretes->setCurrentIndex(model->index(row, 0));
}

// ---- Date fields ---------------------------------------------------------------------------

void TformList::eInicioExit() {
    // Reads the field as a date and writes that date back. The end date is not adjusted here, so
    // the start may lie after it; bListarClick then finds an empty range.
    eInicio->SetDate(eInicio->Date());
}

void TformList::eFimExit() {
    TDateTime d = eFim->Date();
    const TDateTime start = eInicio->Date();
    // An end before the start is pulled up to it: from the 10th to the 5th becomes the 10th alone.
    if (start > d) d = start;
    eFim->SetDate(d);
}

// The calendar has already put the picked day in the field.
void TformList::eInicioAcceptDate() {
    eInicioExit();
}
void TformList::eFimAcceptDate() {
    eFimExit();
}

// ---- Listing -------------------------------------------------------------------------------

void TformList::bListarClick() {
    if (!StoreFreeNowOrLater(this, [this] { bListarClick(); })) return;
    // Turns away a second listing started while this one waits or has its message box up.
    HandlerGuard running(this, listBusy_);
    if (!running.Entered()) return;
    // Taken before the wait below, so the answer belongs to this call whatever happens to the flag
    // meanwhile.
    const bool inFront = userListing_;
    WaitForBothFlags();
    // A row number, not a reminder: after a delete, the reminder that moves up into the row
    // becomes the selected one. It must be read before Reset, which loses the current row.
    const int keepRow = SelectedRow();
    bool nothingFound = false;
    listing_ = true;
    if (LembreteIndex.Count() <= 0) {
        // With no reminder stored at all the list is just emptied; nothingFound stays false, so no
        // message appears.
        model->Reset([this] { ListedEntries.Items.clear(); });
    } else {
        IndexInUseGuard hold;
        const int first = SearchIndex(eInicio->Date());
        // Searches for the day after the end and steps back one, so the end day's reminders at any
        // hour are included. If the searches give 4 and 9, entries 4 to 8 are listed, five in all;
        // if both give 4, last is 3, below first, and nothing is.
        const int last = SearchIndex(eFim->Date() + 1) - 1;
        if (last < first) {
            model->Reset([this] { ListedEntries.Items.clear(); });
            nothingFound = true;
        } else {
            model->Reset([&] {
                // Copies the entries while the index is held, so the list no longer depends on
                // positions in LembreteIndex that later changes may shift.
                ListedEntries.Items.assign(LembreteIndex.Items.begin() + first,
                                           LembreteIndex.Items.begin() + last + 1);
            });
        }
    }
    // The range the rows now stand for, kept apart from the fields, which the user can edit
    // without listing again.
    listedFrom_ = eInicio->Date();
    listedTo_ = eFim->Date();
    gridLembretes->ForgetMeasures();
    SelectRow(keepRow);
    listing_ = false;
    gridLembretes->viewport()->update();
    // Shown once the index is free again: the box runs its own event loop, in which the other
    // windows may store a change.
    if (nothingFound && (inFront || isActiveWindow())) {
        QPointer<TformList> self(this);
        platform::MessageBox(nullptr, TextNenhum, platform::ApplicationTitle(),
                             platform::MB_SYSTEMMODAL | platform::MB_ICONERROR);
        if (!self) return; // closed while the box was up
    }
    // Needed even when the row number is unchanged: the row may hold another reminder now, and the
    // signal was held back during the refill.
    ShowSelectedText();
}

// ---- Text display --------------------------------------------------------------------------

void TformList::gridLembretesClick() {
    ShowSelectedText();
}

void TformList::ShowSelectedText() {
    if (!StoreFreeNowOrLater(this, [this] { ShowSelectedText(); })) return;
    WaitForBothFlags();
    mTexto->setPlainText(StoredText(SelectedRow())); // empty on the empty row
}

QString TformList::StoredText(int row) {
    // Screen readers ask at any time: nothing while the store is busy (no waiting here).
    if (StoreBusy || IndexInUse || row < 0 || row >= ListedEntries.Count()) return {};
    IndexInUseGuard hold;
    TLembrete copy = LembreteOf(ListedEntries[row]);
    // The entry was copied at the last listing, so the reminder may be gone or have moved since.
    // Its present position is looked up, and a missing one gives an empty text.
    const int position = FindLembrete(copy);
    if (position < 0) return {};
    ReadLembrete(position, copy);
    return platform::FromAnsi(copy.Text);
}

// ---- Alter and delete ----------------------------------------------------------------------

void TformList::bAlterClick() {
    if (!StoreFreeNowOrLater(this, [this] { bAlterClick(); })) return;
    // actionBusy_ is shared by alter, delete and print, so none of them starts while another is
    // under way, for instance during the delete question. Listing has its own flag and can still
    // run then.
    HandlerGuard running(this, actionBusy_);
    if (!running.Entered()) return;
    WaitForBothFlags();
    const int r = SelectedRow();
    // The blank row of an empty list: SelectedRow gives 0 and Count() is 0, so there is nothing to
    // alter.
    if (r >= ListedEntries.Count()) return;
    int position;
    bool switched = false;
    {
        IndexInUseGuard hold;
        const TLembrete copy = LembreteOf(ListedEntries[r]);
        position = FindLembrete(copy);
        if (position < 0) return;
        // OpenReminderWindow does not look for a window already showing the reminder, so it is
        // done here; without it one reminder could be edited in two windows. Windows in ModeNew
        // are passed over.
        for (QWidget* w : WindowInventory()) {
            auto* f = qobject_cast<TformLembrete*>(w);
            if (f && f->Mode != ModeNew && f->Lembrete.Id == copy.Id) {
                f->SwitchToEdit();
                switched = true;
                break;
            }
        }
    }
    // Runs after the block above has released the index.
    if (!switched) OpenReminderWindow(position, ModeEdit);
}

namespace {

// The question names the reminder: its date, time and the first line of its text.
QString DeleteQuestion(const TLembrete& r) {
    constexpr int Longest = 60;
    const QString time = TimeToText(r.DateTime);
    // Cutting at the line feed and trimming also removes the carriage return of a CR LF break.
    QString line = platform::FromAnsi(r.Text).section(QLatin1Char('\n'), 0, 0).trimmed();
    // Room is left for the ellipsis: a line of 75 characters is cut to 59 and becomes at most 60
    // with it.
    if (line.size() > Longest) line = line.left(Longest - 1).trimmed() + QChar(0x2026);
    return TextExcluir +
           QStringLiteral("\n\n%1 às %2: %3")
               .arg(DateToText(r.DateTime), time.left(2) + QLatin1Char(':') + time.mid(2), line);
}

} // namespace

void TformList::bDelClick() {
    if (!StoreFreeNowOrLater(this, [this] { bDelClick(); })) return;
    QPointer<TformList> self(this);
    HandlerGuard running(this, actionBusy_);
    if (!running.Entered()) return;
    WaitForBothFlags();
    const int r = SelectedRow();
    if (r >= ListedEntries.Count()) return;
    // A copy, not a reference: the message boxes below let other events run, and a new listing
    // would replace the array under it.
    const TIndexEntry asked = ListedEntries[r];
    // Another client's series: the whole series everywhere, or its reminders here only (the
    // safe answer, and the default of the second question), or nothing.
    std::optional<bool> everywhere;
    // With its text: the question names it, and the sync's state knows it by it.
    TLembrete full = LembreteOf(asked);
    {
        IndexInUseGuard hold;
        const int at = FindLembrete(full);
        // If the reminder is already gone, `full` stays without its text; the lookup after the
        // question then ends the delete.
        if (at >= 0) ReadLembrete(at, full);
    }
    if (othersSeries && othersSeries(full)) {
        const unsigned question =
            platform::MB_SYSTEMMODAL | platform::MB_ICONQUESTION | platform::MB_YESNO;
        // The second button, "no", is the default here, so a hasty Enter does not delete the
        // series on the server. "No" leads on to the question about this computer alone.
        if (platform::MessageBox(nullptr, TextExcluirSerie, platform::ApplicationTitle(),
                                 question | platform::MB_DEFBUTTON2) == platform::IDYES)
            everywhere = true;
        else if (!self || !CloseGuard)
            return;
        else if (platform::MessageBox(nullptr, TextPararAqui, platform::ApplicationTitle(),
                                      question) == platform::IDYES)
            everywhere = false;
        else
            return;
    } else if (platform::MessageBox(nullptr, DeleteQuestion(full), platform::ApplicationTitle(),
                                    platform::MB_SYSTEMMODAL | platform::MB_DEFBUTTON2 |
                                        platform::MB_ICONQUESTION | platform::MB_YESNO) !=
               platform::IDYES) {
        return;
    }
    // Must come before any use of a member: the message boxes run their own event loop, in which
    // this window can be closed and destroyed.
    if (!self || !CloseGuard) return; // the window went, or the program is ending
    WaitForBothFlags();
    // The list may have been listed again while the question was open: delete the reminder the
    // user was asked about, not whatever now sits in its row.
    const TLembrete copy = LembreteOf(asked);
    {
        IndexInUseGuard hold;
        // The reminder may have been deleted while the question was open; then no window is closed
        // and nothing is noted.
        if (FindLembrete(copy) < 0) return;
        // Only the deleted reminder's own windows go. The others find their reminder by its Id,
        // which a delete leaves alone: an alarm put off stays put off, a text being written stays.
        for (QWidget* w : WindowInventory())
            if (auto* f = qobject_cast<TformLembrete*>(w);
                f && f->Mode != ModeNew && f->Lembrete.Id == copy.Id)
                f->close();
    }
    // The list that follows answers what the user just did here.
    QScopedValueRollback<bool> user(userListing_, true);
    // Tests whether an answer was given, not which: false (stop here only) is passed on as well,
    // and only an ordinary reminder leaves it empty. It passes `full`, because the sync recognises
    // the series with the help of the text.
    if (everywhere) NoteSeriesDeletion(full, *everywhere);
    DeleteLembrete(copy);
}

// Installs the test for a series of another client. An empty function brings back the ordinary
// question for each reminder.
void SetOthersSeriesProvider(std::function<bool(const TLembrete&)> provider) {
    othersSeries = std::move(provider);
}

// ---- Printing (tq30_list_print.cpp) --------------------------------------------------------

void TformList::bPrintListClick() {
    if (!StoreFreeNowOrLater(this, [this] { bPrintListClick(); })) return;
    // Held until PrintList returns, so an alter or delete clicked meanwhile is dropped.
    HandlerGuard running(this, actionBusy_);
    if (!running.Entered()) return;
    PrintList();
}
