// PrintList: the listed reminders on paper, a table with the grid's proportions plus the text.
#include "controls/dateedit.h"
#include "platform/codepage.h"
#include "platform/msgbox.h"
#include "shell/tq30_shell.h"
#include "windows/tq30_list/status.h"
#include "windows/tq30_list/tq30_list.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>

#include <cmath>
#include <exception>
#include <optional>

namespace {

const QString TextPrintError =
    QStringLiteral("Erro ao imprimir. Verifique se há uma impressora instalada em seu computador");
const QString TextPrinting = QStringLiteral("Aguarde. Imprimindo...");
constexpr int Columns = 4;

struct PrintFailed {};

TformList::PrintDialogHook& DialogHook() {
    static TformList::PrintDialogHook hook;
    return hook;
}

// Lengths on paper are rounded to the nearest integer, halves to even.
int Rounded(double v) {
    return static_cast<int>(std::nearbyint(v));
}

// What PrintList carries from row to row and page to page.
struct PrintState {
    QPrinter* printer = nullptr;
    QPainter* painter = nullptr;
    int pageWidth = 0;
    int pageHeight = 0;
    int page = 1;
    int y = 0;
    double sx = 1, sy = 1;
    int widths[Columns] = {};
    QString range; // the days listed, under the title
};

// The height of a one-line text, as the platform measures it: the font's line height.
int TextHeight(const QFontMetrics& fm) {
    return fm.height();
}

// Row height rule: the tallest of the texts word-wrapped to the full column widths; a row
// that needs more than the grid's default height gets a fifth of a line more.
int RowHeight(const PrintState& st, const QString (&texts)[Columns]) {
    const QFontMetrics fm = st.painter->fontMetrics();
    int m = 0;
    for (int c = 0; c < Columns; ++c) {
        if (texts[c].isEmpty()) continue;
        m = std::max(m,
                     fm.boundingRect(QRect(0, 0, st.widths[c], 1 << 24), Qt::TextWordWrap, texts[c])
                         .height());
    }
    const double defaultHeight = TListGrid::DefaultRowHeight * st.sy;
    if (m >= defaultHeight) return m + Rounded(0.2 * fm.height());
    return Rounded(defaultHeight);
}

void PrintRow(PrintState& st, const QString (&texts)[Columns]) {
    QPainter& p = *st.painter;
    const int h = RowHeight(st, texts);
    const QFontMetrics fm = p.fontMetrics();
    const int padLeft = Rounded(0.3 * fm.horizontalAdvance(QLatin1Char('W')));
    const int padTop = Rounded(0.1 * fm.height());
    int x = 0;
    for (int c = 0; c < Columns; ++c) {
        const QRect frame(x, st.y, st.widths[c], h);
        p.drawRect(frame);
        const QRect box = QRect(QPoint(x + padLeft, st.y + padTop), frame.bottomRight());
        if (!texts[c].isEmpty() && box.isValid())
            p.drawText(box, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, texts[c]);
        x += st.widths[c];
    }
    st.y += h;
}

void SetBold(QPainter& p, bool bold) {
    QFont f = p.font();
    f.setBold(bold);
    p.setFont(f);
}

// "Lembretes de 10/03/2024 a 17/03/2024", or of one day.
QString RangeText(TDateTime from, TDateTime to) {
    if (to <= from) return QStringLiteral("Lembretes de %1").arg(DateToText(from));
    return QStringLiteral("Lembretes de %1 a %2").arg(DateToText(from), DateToText(to));
}

void PrintPageHeader(PrintState& st) {
    QPainter& p = *st.painter;
    SetBold(p, true);
    const QString heading = platform::ApplicationTitle() + QStringLiteral(" - Página: ") +
                            QString::number(st.page) + QLatin1Char('\n') + st.range;
    const QRect box = p.fontMetrics().boundingRect(QRect(0, 0, st.pageWidth, 1 << 24),
                                                   Qt::TextWordWrap | Qt::AlignLeft, heading);
    p.drawText(QRect(0, 0, box.width(), box.height()), Qt::TextWordWrap | Qt::AlignHCenter,
               heading);
    st.y += Rounded(3.5 * TextHeight(p.fontMetrics()));
    const QString headings[Columns] = {QStringLiteral("Data"), QStringLiteral("Hora"),
                                       QStringLiteral("Repetição"),
                                       QStringLiteral("Texto do Lembrete")};
    PrintRow(st, headings);
    SetBold(p, false);
}

void NewPage(PrintState& st) {
    if (!st.printer->newPage()) throw PrintFailed{};
    ++st.page;
}

} // namespace

TformList::PrintDialogHook TformList::SetPrintDialogHook(PrintDialogHook hook) {
    PrintDialogHook old = std::move(DialogHook());
    DialogHook() = std::move(hook);
    return old;
}

void TformList::PrintList() {
    bool failed = false;
    std::optional<IndexInUseGuard> hold;
    TformStatus* status = nullptr;
    QPrinter printer(QPrinter::HighResolution);
    QPainter painter;
    // Whatever way the job ends: the index free, the window usable, the note gone.
    struct Cleanup {
        TformList* window;
        std::optional<IndexInUseGuard>& hold;
        TformStatus*& status;
        QPainter& painter;
        ~Cleanup() {
            if (painter.isActive()) painter.end();
            hold.reset();
            window->setEnabled(true);
            delete status;
            status = nullptr;
        }
    };
    try {
        Cleanup cleanup{this, hold, status, painter};
        printer.setPageOrientation(QPageLayout::Portrait);
        bool accepted;
        if (DialogHook()) {
            accepted = DialogHook()(printer, this);
        } else {
            QPrintDialog dialog(&printer, this);
            accepted = dialog.exec() == QDialog::Accepted;
        }
        if (!accepted) return;
        if (!CloseGuard) return; // the program is ending
        // Room a printer can print in and a hand can hold the sheet by.
        printer.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);

        // The note first, painted by one round of events: nothing is held yet, so whatever
        // those events run (a click on a reminder window's OK, the check) goes through
        // instead of waiting for an index the printing would hold until it ends.
        setEnabled(false);
        status = new TformStatus(this);
        // A window of its own: not greyed out with the disabled list it belongs to.
        status->setEnabled(true);
        status->lStatus->setText(TextPrinting);
        status->show();
        QCoreApplication::processEvents();

        // From here to the end of the job no event runs.
        WaitForBothFlags();
        hold.emplace();

        printer.setDocName(platform::ApplicationTitle());
        if (!painter.begin(&printer)) throw PrintFailed{};

        PrintState st;
        // Before the first listing, the days the fields show.
        st.range = listedFrom_ < 0 ? RangeText(eInicio->Date(), eFim->Date())
                                   : RangeText(listedFrom_, listedTo_);
        st.printer = &printer;
        st.painter = &painter;
        st.pageWidth = printer.width();
        st.pageHeight = printer.height();
        st.sx = double(st.pageWidth) / (3.0 * gridLembretes->width());
        // The grid's font, 8 points, at the printer's resolution against the screen's.
        QFont printFont = gridLembretes->font();
        printFont.setPointSize(8);
        const int printerAC = TextHeight(QFontMetrics(printFont, &printer));
        const int screenAC = TextHeight(gridLembretes->fontMetrics());
        if (printerAC <= 0 || screenAC <= 0) throw PrintFailed{};
        st.sy = double(printerAC) / screenAC;
        for (int c = 0; c < 3; ++c)
            st.widths[c] = Rounded((gridLembretes->columnWidth(c) + 1) * st.sx);
        st.widths[3] = Rounded(gridLembretes->width() * st.sx * 2);
        painter.setFont(printFont);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Qt::black, 1, Qt::SolidLine));
        st.y = 0;

        const int rows = model->rowCount();
        for (int i = 0; i < rows; ++i) {
            const int h = Rounded(gridLembretes->rowHeight(i) * st.sy);
            if (st.y + h > st.pageHeight) {
                if (st.page >= 2) break;
                st.y = 0;
                NewPage(st);
            }
            if (st.y == 0) PrintPageHeader(st);
            QString texts[Columns];
            if (i < ListedEntries.Count()) {
                const TIndexEntry& e = ListedEntries[i];
                TLembrete copy = LembreteOf(e);
                ReadLembrete(FindLembrete(copy), copy);
                for (int c = 0; c < 3; ++c)
                    texts[c] = model->CellText(i, c);
                texts[3] = platform::FromAnsi(copy.Text);
            }
            PrintRow(st, texts);
        }
        st.y += Rounded(1.5 * TextHeight(painter.fontMetrics()));
        if (st.y > st.pageHeight) NewPage(st);
        if (!painter.end() || printer.printerState() == QPrinter::Error) throw PrintFailed{};
    } catch (const PrintFailed&) {
        failed = true;
    } catch (const std::exception&) {
        failed = true;
    }
    if (failed)
        platform::MessageBox(this, TextPrintError, platform::ApplicationTitle(),
                             platform::MB_TASKMODAL | platform::MB_ICONERROR);
}
