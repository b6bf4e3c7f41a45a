#pragma once
// The drop-down month calendar of the date field: a title "Escolha uma Data", buttons for the
// previous and next year and month (hints "Ano Anterior", "Mês Anterior", "Próximo Mês",
// "Próximo Ano"), the month with its four-digit year, and six weeks starting on Sunday.
#include <QDate>
#include <QFrame>
#include <QWidget>

class QLabel;
class QToolButton;

// The grid of days; a click picks a day.
class TCalendarGrid : public QWidget {
    Q_OBJECT
public:
    explicit TCalendarGrid(QWidget* parent = nullptr);

    void SetMonth(int year, int month); // shows that month, days of the neighbours greyed
    void SetSelected(QDate day);        // also shows its month
    QDate Selected() const { return selected_; }
    int Year() const { return year_; }
    int Month() const { return month_; }
    QDate FirstShown() const; // the Sunday that opens the grid
    // Where a day is drawn (an empty rectangle when it is not in the six weeks shown).
    QRect DayRect(QDate day) const;
    QDate DayAt(const QPoint& pos) const;
    QSize sizeHint() const override;
    // The day as read aloud: "quarta-feira, 12 de março de 2025".
    static QString SpokenDay(QDate day);

signals:
    void picked(QDate day);
    void shownMonthChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QRect CellRect(int row, int column) const;
    int HeaderHeight() const;
    // Screen readers read the selected day as the grid's name and value, and as its focused item
    // among the days shown.
    void TellSelected();

    int year_ = 2000;
    int month_ = 1;
    QDate selected_;
    QDate pressed_;
};

class TCalendarPopup : public QFrame {
    Q_OBJECT
public:
    explicit TCalendarPopup(QWidget* parent = nullptr);

    void SetDate(QDate day);
    QDate Date() const;
    TCalendarGrid* Grid() const { return grid_; }
    // Opens below the rectangle (in global coordinates), or above it when the screen ends.
    void PopupBelow(const QRect& globalAnchor);

    void PreviousYear();
    void PreviousMonth();
    void NextMonth();
    void NextYear();

    // "Janeiro" .. "Dezembro".
    static QString MonthName(int month);

signals:
    void accepted(QDate day); // a day was picked; the popup has closed

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void ShowMonth();
    void MoveMonths(int months);

    QLabel* title_ = nullptr;
    QLabel* month_ = nullptr;
    TCalendarGrid* grid_ = nullptr;
};
