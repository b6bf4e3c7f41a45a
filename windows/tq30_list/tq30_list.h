#pragma once
// The list window (formList): lists, alters, deletes and prints the reminders of a range.
// Contract used by the main window (the window's owner fills in the rest).
#include "controls/shapedwindow.h"
#include "store/tq30_data.h"

#include <QAbstractTableModel>
#include <QTableView>

#include <functional>
#include <vector>

class QPlainTextEdit;
class QPrinter;
class QLabel;
class TDateEdit;
class TFlatButton;
class TformList;

// The grid's rows over ListedEntries: never fewer than one data row (the empty one).
class TListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TListModel(const TIndexArray& entries, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // The text of cell (row, column), both 0-based over data rows; empty on the empty row.
    QString CellText(int row, int column) const;
    // The reminder's text of a data row, for screen readers (empty when it can't be read now).
    std::function<QString(int row)> RowText;
    void Reset(const std::function<void()>& change);

private:
    const TIndexArray& entries_;
};

// gridLembretes: measures word-wrapped cell texts only for the rows it is about to draw and
// grows a row that needs it; rows never get lower while the listing lasts.
class TListGrid : public QTableView {
    Q_OBJECT
public:
    explicit TListGrid(QWidget* parent = nullptr);
    static constexpr int DefaultRowHeight = 18;
    static constexpr int LineWidth = 1;
    // Forgets which rows were measured (a new listing).
    void ForgetMeasures();
    // Measures (and grows) the rows first..last now.
    void MeasureRows(int first, int last);

signals:
    void doubleClickedRow();
    void enterPressed(); // Enter on a row: "Alterar"

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    std::vector<bool> measured_;
};

class TformList : public TShapedWindow {
    Q_OBJECT
public:
    explicit TformList(QWidget* parent = nullptr);
    ~TformList() override;

    TIndexArray ListedEntries;
    TFlatButton* bListar = nullptr; // "Mostrar Lembretes"

    TDateEdit* eInicio = nullptr;
    TDateEdit* eFim = nullptr;
    TListGrid* gridLembretes = nullptr;
    TListModel* model = nullptr;
    QPlainTextEdit* mTexto = nullptr;
    TFlatButton* bPrintList = nullptr;
    TFlatButton* bAlter = nullptr;
    TFlatButton* bDel = nullptr;
    TFlatButton* bCancel = nullptr;
    QWidget* iHide = nullptr;

    // The selected data row (0-based, so grid row r is SelectedRow() + 1).
    int SelectedRow() const;
    void SelectRow(int row);

    // The print dialog step of PrintList. The default shows QPrintDialog; tests install one
    // that sets the printer up (e.g. a PDF file) and answers. Returns false for "cancel".
    using PrintDialogHook = std::function<bool(QPrinter& printer, QWidget* parent)>;
    static PrintDialogHook SetPrintDialogHook(PrintDialogHook hook);

public slots:
    void bListarClick();
    void eInicioExit();
    void eFimExit();
    void eInicioAcceptDate();
    void eFimAcceptDate();
    void gridLembretesClick();
    void bAlterClick();
    void bDelClick();
    void bPrintListClick();
    void iHideClick();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void ShowSelectedText();
    QString StoredText(int row); // the text of listed row `row`, read from the store
    void PrintList();
    bool centred_ = false;
    bool listing_ = false;    // selection changes made by the listing itself show no text yet
    bool listBusy_ = false;   // bListarClick under way (its message box may be up)
    bool actionBusy_ = false; // "Alterar", "Excluir" or "Imprimir Lista" under way
    // The listing follows what the user did in this window ("Mostrar Lembretes", "Excluir"):
    // the window is in front, whenever the window manager gives the activation back.
    bool userListing_ = false;
    // The days of the last listing, for the printed heading; negative before the first.
    TDateTime listedFrom_ = -1, listedTo_ = -1;
};

// Whether a reminder stands for another client's series in the synced calendar (the sync's
// state tells; set by the program when sync is on): "Excluir" then asks whether the series goes
// from every device or its reminders only stop here.
void SetOthersSeriesProvider(std::function<bool(const TLembrete&)> provider);
