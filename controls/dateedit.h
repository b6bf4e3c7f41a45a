#pragma once
// The date field with its drop-down month calendar: shows the date as the store's date text
// (10 characters, the user's date order, four-digit year). The calendar is titled
// "Escolha uma Data", starts weeks on Sunday, and has the hints "Ano Anterior",
// "Mês Anterior", "Próximo Mês", "Próximo Ano".
#include "store/tq30_data.h"

#include <QWidget>

class QLineEdit;
class QToolButton;
class TCalendarPopup;

class TDateEdit : public QWidget {
    Q_OBJECT
public:
    explicit TDateEdit(QWidget* parent = nullptr);

    QString Text() const; // the field's text as typed
    void SetText(const QString& text);
    // The day shown, read with TextToDate (repair rules); SetDate shows DateToText(day).
    TDateTime Date() const;
    void SetDate(TDateTime day);

    // The name screen readers read for the field, its text and its drop-down button (the
    // label on screen is tied to the field as its buddy by the window).
    void SetFieldName(const QString& name);

    QLineEdit* Editor() const { return edit_; }
    // Opens the calendar (also Alt+Down or the button); for tests.
    void DropDown();
    // The calendar, once it has been opened (null before).
    TCalendarPopup* Popup() const;

signals:
    void exited();     // the field lost the focus
    void acceptDate(); // a day was picked in the calendar
    // Before the field handles the key; a listener that handles it accepts the event and the
    // field then leaves it alone.
    void keyPressed(QKeyEvent* event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void UpdateMask();

    QLineEdit* edit_ = nullptr;
    QToolButton* button_ = nullptr;
    TCalendarPopup* popup_ = nullptr;
};
