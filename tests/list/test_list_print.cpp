// Printing the list: through the same code as a real printer, into a PDF read back as text.
#include "tests/list/listfixture.h"
#include "windows/tq30_list/status.h"

#include <QLabel>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

namespace {

// The pages of a PDF as text (pdftotext separates them with form feeds).
QStringList PdfPages(const QString& pdf) {
    // The last argument sends the text to standard output. A tool that cannot start, or that runs
    // past 30 seconds, gives an empty list.
    QProcess p;
    p.start(QStringLiteral("pdftotext"),
            {QStringLiteral("-enc"), QStringLiteral("UTF-8"), pdf, QStringLiteral("-")});
    if (!p.waitForFinished(30000)) return {};
    QStringList pages = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\f'));
    // A form feed ends each page, the last one too, so three pages split into four pieces with the
    // fourth empty. Just that one piece is dropped: a printed page without text keeps its place
    // and still counts.
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty())
        pages.removeLast(); // after the last page
    return pages;
}

int PdfPageCount(const QString& pdf) {
    QProcess p;
    p.start(QStringLiteral("pdfinfo"), {pdf});
    if (!p.waitForFinished(30000)) return -1;
    // The label takes six characters, so mid(6) leaves the padded number. A missing line or a
    // failed run gives -1, which no page count can equal.
    for (const QString& line :
         QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("Pages:"))) return line.mid(6).trimmed().toInt();
    return -1;
}

// The page size of a PDF's first page and the box of every word printed on it, in points.
struct PdfInk {
    QSizeF page;
    QRectF words;
};
PdfInk FirstPageInk(const QString& pdf) {
    QProcess p;
    p.start(QStringLiteral("pdftotext"),
            {QStringLiteral("-bbox"), QStringLiteral("-f"), QStringLiteral("1"),
             QStringLiteral("-l"), QStringLiteral("1"), pdf, QStringLiteral("-")});
    if (!p.waitForFinished(30000)) return {};
    const QString html = QString::fromUtf8(p.readAllStandardOutput());
    PdfInk ink;
    static const QRegularExpression page(
        QStringLiteral("<page width=\"([0-9.]+)\" height=\"([0-9.]+)\""));
    static const QRegularExpression word(QStringLiteral(
        "<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\""));
    const auto m = page.match(html);
    if (m.hasMatch()) ink.page = QSizeF(m.captured(1).toDouble(), m.captured(2).toDouble());
    for (auto it = word.globalMatch(html); it.hasNext();) {
        const auto w = it.next();
        const QRectF box(QPointF(w.captured(1).toDouble(), w.captured(2).toDouble()),
                         QPointF(w.captured(3).toDouble(), w.captured(4).toDouble()));
        ink.words = ink.words.isNull() ? box : ink.words.united(box);
    }
    return ink;
}

QByteArray Numbered(int i) {
    // The zeros make each text unique as a substring: "Lembrete 1" would also be found inside
    // "Lembrete 10", but "Lembrete 0001" is not inside "Lembrete 0010".
    return "Lembrete " + QByteArray::number(i).rightJustified(4, '0');
}

} // namespace

class TestListPrint : public QObject {
    Q_OBJECT
    std::unique_ptr<ListFixture> fx;
    QString pdf;
    bool dialogShown = false;

    // The print dialog answered with a PDF file (or `file`), A4.
    void AnswerDialog(bool accept, const QString& file = {}) {
        // The hook runs later, inside bPrintListClick, so accept and file are captured by value.
        // QVERIFY leaves its function without a value when it fails, which a lambda giving bool
        // cannot do; the two checks warn instead.
        TformList::SetPrintDialogHook([this, accept, file](QPrinter& printer, QWidget* parent) {
            dialogShown = true;
            if (parent != fx->list.data()) qWarning("print dialog not owned by the list window");
            if (printer.pageLayout().orientation() != QPageLayout::Portrait)
                qWarning("printer not set to portrait");
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(file.isEmpty() ? pdf : file);
            printer.setPageSize(QPageSize(QPageSize::A4));
            // The printer is set up for a refused dialog as well, so what stops the job in the
            // cancelled case is this answer and not a missing file name.
            return accept;
        });
    }

private slots:
    void initTestCase() { InstallFontSubstitutes(); }
    void init() {
        fx = std::make_unique<ListFixture>();
        pdf = fx->dir.path() + QStringLiteral("lista.pdf");
        // One test object serves all the tests, so the mark of the test before has to be taken
        // back.
        dialogShown = false;
    }
    void cleanup() {
        // The hook is static and reaches into fx, so it goes before the fixture does.
        TformList::SetPrintDialogHook({});
        fx.reset();
    }

    void printsTwoPagesAtMostWithHeadingsThenAnEmptyPage() {
        // A day counts as 1 and a minute as 1/1440, so number 1 falls at 00:01 and number 200 at
        // 03:20. All lie on 10 March, the first day of the range the window opens with.
        for (int i = 1; i <= 200; ++i)
            Add(At(2024, 3, 10, 0, 0) + i / 1440.0, Numbered(i));
        fx->list->bListarClick();
        QCOMPARE(fx->list->ListedEntries.Count(), 200);
        AnswerDialog(true);
        fx->list->bPrintListClick();
        QVERIFY(dialogShown);
        QVERIFY(fx->boxes.seen.isEmpty());
        const QStringList pages = PdfPages(pdf);
        // Rows stop at the end of page 2; the closing space then passes the bottom: page 3, empty.
        QCOMPARE(PdfPageCount(pdf), 3);
        QCOMPARE(pages.size(), 3);
        for (int p = 0; p < 2; ++p) {
            const QString& page = pages[p];
            QVERIFY2(page.contains(QStringLiteral("Tavolim Quenar 3.0 - Página: %1").arg(p + 1)),
                     qPrintable(page.left(300)));
            for (const char* h : {"Data", "Hora", "Repetição", "Texto do Lembrete"})
                QVERIFY2(page.contains(QString::fromUtf8(h)), h);
        }
        QVERIFY(pages[0].contains(QStringLiteral("Lembrete 0001")));
        QVERIFY(pages[0].contains(QStringLiteral("10/03/2024")));
        QVERIFY(pages[0].contains(QStringLiteral("00:01")));
        QVERIFY(pages[0].contains(QStringLiteral("Nenhuma")));
        // Every row up to the last printed one, in order, each once.
        int last = 0;
        // Stops at the first number that neither page holds, so last ends an unbroken run. The
        // bounds below show that the run goes well past a few rows and is cut before 200; the loop
        // after them shows that nothing beyond the cut was printed, so there is no gap.
        for (int i = 1; i <= 200; ++i) {
            const QString t = QString::fromLatin1(Numbered(i));
            const int onPage = pages[0].contains(t) ? 0 : pages[1].contains(t) ? 1 : -1;
            if (onPage < 0) break;
            last = i;
        }
        QVERIFY2(last > 60 && last < 200, qPrintable(QString::number(last)));
        QVERIFY(pages[1].contains(QString::fromLatin1(Numbered(last))));
        for (int i = last + 1; i <= 200; ++i)
            QVERIFY(!pages.join(QString()).contains(QString::fromLatin1(Numbered(i))));
        QVERIFY(pages[2].trimmed().isEmpty());
        QVERIFY(fx->list->isEnabled());
        QVERIFY(!IndexInUse);
    }

    // A full page keeps 15 mm (42.5 points) of paper free on every side.
    void fullPageKeepsItsMargins() {
        for (int i = 1; i <= 200; ++i)
            Add(At(2024, 3, 10, 0, 0) + i / 1440.0, Numbered(i));
        fx->list->bListarClick();
        AnswerDialog(true);
        fx->list->bPrintListClick();
        const PdfInk ink = FirstPageInk(pdf);
        QVERIFY(!ink.words.isEmpty());
        QCOMPARE(qRound(ink.page.width()), 595); // A4
        const double margin = 15 / 25.4 * 72 - 0.5;
        QVERIFY2(ink.words.left() >= margin && ink.words.top() >= margin &&
                     ink.words.right() <= ink.page.width() - margin &&
                     ink.words.bottom() <= ink.page.height() - margin,
                 qPrintable(QStringLiteral("%1 %2 %3 %4")
                                .arg(ink.words.left())
                                .arg(ink.words.top())
                                .arg(ink.words.right())
                                .arg(ink.words.bottom())));
        // The rows reach near the bottom margin: the page is used, not only shifted.
        QVERIFY(ink.words.bottom() > ink.page.height() - 3 * margin);
    }

    // The heading says which days the list holds: those listed, even when the fields have
    // been changed since; before a listing, those of the fields.
    void headingNamesTheDaysListed_data() {
        QTest::addColumn<bool>("listed");
        QTest::addColumn<QString>("range");
        QTest::newRow("listed") << true << QStringLiteral("Lembretes de 11/03/2024 a 20/03/2024");
        QTest::newRow("one day") << true << QStringLiteral("Lembretes de 11/03/2024");
        QTest::newRow("not listed yet")
            << false << QStringLiteral("Lembretes de 10/03/2024 a 17/03/2024");
    }
    void headingNamesTheDaysListed() {
        QFETCH(bool, listed);
        QFETCH(QString, range);
        Add(At(2024, 3, 11, 14, 30), "Consulta");
        if (listed) {
            fx->Range(At(2024, 3, 11), range.size() > 25 ? At(2024, 3, 20) : At(2024, 3, 11));
            fx->list->bListarClick();
            fx->Range(At(2024, 4, 1), At(2024, 4, 2)); // changed, not listed
        }
        AnswerDialog(true);
        fx->list->bPrintListClick();
        const QStringList pages = PdfPages(pdf);
        QCOMPARE(pages.size(), 1);
        QVERIFY2(pages[0].contains(QStringLiteral("Tavolim Quenar 3.0 - Página: 1\n") + range),
                 qPrintable(pages[0].left(300)));
    }

    void shortListIsOnePage() {
        // An ampersand marks a shortcut key in Qt's label texts and can vanish when drawn that
        // way; on paper it has to come out as itself.
        Add(At(2024, 3, 11, 14, 30), "Consulta & exame", RepeatMonthly);
        fx->list->bListarClick();
        AnswerDialog(true);
        fx->list->bPrintListClick();
        const QStringList pages = PdfPages(pdf);
        QCOMPARE(PdfPageCount(pdf), 1);
        QVERIFY(pages[0].contains(QStringLiteral("Tavolim Quenar 3.0 - Página: 1")));
        QVERIFY(pages[0].contains(QStringLiteral("Consulta & exame")));
        QVERIFY(pages[0].contains(QStringLiteral("14:30")));
        QVERIFY(pages[0].contains(QStringLiteral("Mensal")));
    }

    void emptyListPrintsHeadingsAndOneEmptyRow() {
        // Nothing was listed before the click, so the job starts from the grid's one blank row.
        AnswerDialog(true);
        fx->list->bPrintListClick();
        const QStringList pages = PdfPages(pdf);
        QCOMPARE(PdfPageCount(pdf), 1);
        QVERIFY(pages[0].contains(QStringLiteral("Tavolim Quenar 3.0 - Página: 1")));
        QVERIFY(pages[0].contains(QStringLiteral("Texto do Lembrete")));
        QVERIFY(fx->boxes.seen.isEmpty());
    }

    void statusWindowWhileTheJobRuns() {
        Add(At(2024, 3, 11, 14, 30), "um");
        fx->list->bListarClick();
        AnswerDialog(true);
        QString statusText;
        bool listEnabled = true, indexHeld = false, statusVisible = false;
        // Runs in the one moment the job lets events through: once the note is up.
        QTimer::singleShot(0, fx->list, [&] {
            auto* status = fx->list->findChild<TformStatus*>();
            if (!status) return;
            statusVisible = status->isVisible();
            statusText = status->lStatus->text();
            listEnabled = fx->list->isEnabled();
            indexHeld = IndexInUse;
        });
        fx->list->bPrintListClick();
        QVERIFY(statusVisible);
        QCOMPARE(statusText, QStringLiteral("Aguarde. Imprimindo..."));
        QVERIFY(!listEnabled);
        // The index is taken only after that moment: what those events start (a click on a
        // reminder window's OK) finishes instead of waiting for the end of the job.
        QVERIFY(!indexHeld);
        // The note is gone as soon as the click returns, without another turn of the event loop.
        QVERIFY(!fx->list->findChild<TformStatus*>());
        QVERIFY(fx->list->isEnabled());
        QVERIFY(!IndexInUse);
    }

    void cancelOrProgramEndingPrintsNothing_data() {
        QTest::addColumn<bool>("accept");
        QTest::addColumn<bool>("closeGuard");
        QTest::newRow("cancelled") << false << true;
        // The dialog is accepted here, and it is CloseGuard being false that keeps the job from
        // starting.
        QTest::newRow("program ending") << true << false;
    }
    void cancelOrProgramEndingPrintsNothing() {
        QFETCH(bool, accept);
        QFETCH(bool, closeGuard);
        Add(At(2024, 3, 11, 14, 30), "um");
        fx->list->bListarClick();
        AnswerDialog(accept);
        // Changed for the click alone and put back before the checks, since a failing QVERIFY
        // leaves the function at once and cleanup would then run with the flag still false.
        CloseGuard = closeGuard;
        fx->list->bPrintListClick();
        CloseGuard = true;
        QVERIFY(dialogShown);
        // The hook has named the file, but QPrinter creates it when painting begins, so its
        // absence shows that no job was started.
        QVERIFY(!QFile::exists(pdf));
        QVERIFY(fx->boxes.seen.isEmpty());
        QVERIFY(fx->list->isEnabled());
        QVERIFY(!IndexInUse);
    }

    void failingPrinterReportsAndFreesTheWindow() {
        Add(At(2024, 3, 11, 14, 30), "um");
        fx->list->bListarClick();
        // The folder does not exist, so the PDF cannot be opened and the job fails as it would
        // with a printer that cannot start.
        AnswerDialog(true, fx->dir.path() + QStringLiteral("no/such/folder/lista.pdf"));
        bool enabledAtMessage = false, indexFreeAtMessage = false, statusGone = false;
        // Looks at the window while the message is up, which the checks after the click could not
        // do. All three values start as false, so each check also proves that the box was shown.
        fx->boxes.onShow = [&](const platform::MessageBoxRequest&) {
            enabledAtMessage = fx->list->isEnabled();
            indexFreeAtMessage = !IndexInUse;
            statusGone = !fx->list->findChild<TformStatus*>();
        };
        fx->list->bPrintListClick();
        QCOMPARE(
            fx->boxes.texts(),
            QStringList{
                "Erro ao imprimir. Verifique se há uma impressora instalada em seu computador"});
        const auto& box = fx->boxes.seen[0];
        QCOMPARE(box.owner, static_cast<QObject*>(fx->list.data()));
        QCOMPARE(box.flags, unsigned(platform::MB_TASKMODAL | platform::MB_ICONERROR));
        QCOMPARE(box.caption, QStringLiteral("Tavolim Quenar 3.0"));
        QVERIFY(enabledAtMessage);
        QVERIFY(indexFreeAtMessage);
        QVERIFY(statusGone);
        // Usable again: it lists.
        Add(At(2024, 3, 12, 8, 0), "dois");
        // No click on the list button is needed: Add reaches the store-changed handler, which
        // lists again because one reminder was already listed.
        QCOMPARE(fx->list->ListedEntries.Count(), 2);
    }
};

// The widgets need the QApplication made here. The moc include has to follow the class, because a
// Q_OBJECT class in a .cpp file has no header to be processed from.
QTEST_MAIN(TestListPrint)
#include "test_list_print.moc"
