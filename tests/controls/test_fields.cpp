// The time field (four characters behind "HH:MM") and the date field with its calendar.
#include "controls/calendarpopup.h"
#include "controls/dateedit.h"
#include "controls/timeedit.h"
#include "tests/support/testsupport.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

using testsupport::DatePattern;
using testsupport::FakeClock;

// Checks the time field, the date field and the calendar popup, partly by setting values from code
// and partly by sending keys, clicks and focus events. The table tests compare what a field
// displays with what it returns, since the time field hides its colon from callers. The rest
// follow signals: acceptDate after a pick, exited when the focus really leaves, and keyPressed
// before a key takes effect. DatePattern and FakeClock objects stand at the top of the tests that
// depend on the date order or on today.
class TestFields : public QObject {
    Q_OBJECT
private slots:
    void timeText_data();
    void timeText();
    void timeTyped_data();
    void timeTyped();
    void dateShownInUserOrder_data();
    void dateShownInUserOrder();
    void emptiedDateReadsAsToday();
    void pickingADayAcceptsIt();
    void calendarNavigation_data();
    void calendarNavigation();
    void calendarTexts();
    void leavingTheField();
    void keyListenerComesFirst();
};

void TestFields::timeText_data() {
    QTest::addColumn<QString>("set");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("repaired"); // TimeToText(TextToTime(text))
    QTest::newRow("plain") << "0930"
                           << "09:30"
                           << "0930"
                           << "0930";
    QTest::newRow("midnight") << "0000"
                              << "00:00"
                              << "0000"
                              << "0000";
    // Blanks keep their places in the text and count as zero only in the repair, so "  30" becomes
    // 00:30.
    QTest::newRow("blank hour") << "  30"
                                << "  :30"
                                << "  30"
                                << "0030";
    // A single blank digit reads as zero too: " 5" is five minutes past.
    QTest::newRow("blank minute digit") << "12 5"
                                        << "12: 5"
                                        << "12 5"
                                        << "1205";
    QTest::newRow("all blank") << "    "
                               << "  :  "
                               << "    "
                               << "0000";
    // The field accepts any digits and shows 25:61 as typed. Only the repair brings the hour down
    // to 23 and the minute to 59.
    QTest::newRow("hour and minute too big") << "2561"
                                             << "25:61"
                                             << "2561"
                                             << "2359";
    // A refused letter leaves a blank in its place, so the 12 stays in the minutes and does not
    // slide into the hour.
    QTest::newRow("letters become blanks") << "ab12"
                                           << "  :12"
                                           << "  12"
                                           << "0012";
    // Padding goes on the right, so "9" is the first digit of the hour. The repair reads "9 " as
    // nine o'clock, not as ninety.
    QTest::newRow("short text padded") << "9"
                                       << "9 :  "
                                       << "9   "
                                       << "0900";
}

void TestFields::timeText() {
    QFETCH(QString, set);
    QFETCH(QString, shown);
    QFETCH(QString, text);
    QFETCH(QString, repaired);
    TTimeEdit e;
    e.SetText(set);
    // displayText includes the colon and the blanks as the user sees them; Text returns just the
    // four characters.
    QCOMPARE(e.displayText(), shown);
    QCOMPARE(e.Text(), text);
    QCOMPARE(TimeToText(TextToTime(e.Text())), repaired);
    // The repaired text goes back in and reads the same.
    e.SetText(repaired);
    QCOMPARE(e.Text(), repaired);
}

void TestFields::timeTyped_data() {
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("text");
    QTest::newRow("four digits skip the colon") << "1745"
                                                << "1745";
    // Unlike text set from code, a typed letter is dropped without using up a place, so the digits
    // close up to 17:45.
    QTest::newRow("letters refused") << "1x7a45"
                                     << "1745";
    QTest::newRow("two digits") << "08"
                                << "08  ";
}

void TestFields::timeTyped() {
    QFETCH(QString, keys);
    QFETCH(QString, text);
    TTimeEdit e;
    e.show();
    e.setFocus();
    // Typing starts at the cursor, so it is put on the first digit of the hour.
    e.setCursorPosition(0);
    QTest::keyClicks(&e, keys);
    QCOMPARE(e.Text(), text);
}

void TestFields::dateShownInUserOrder_data() {
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("text");
    QTest::newRow("day first") << "dd/MM/yyyy"
                               << "05/03/2024";
    // Only the order is taken from the pattern: the field still pads day and month to two digits,
    // writes the year with four and separates with slashes.
    QTest::newRow("month first") << "M/d/yy"
                                 << "03/05/2024";
    QTest::newRow("year first") << "yyyy-MM-dd"
                                << "2024/03/05";
}

void TestFields::dateShownInUserOrder() {
    QFETCH(QString, pattern);
    QFETCH(QString, text);
    // Kept in a named variable so that it lasts to the end of the test; a temporary would be gone
    // before the field is created.
    DatePattern order(pattern);
    TDateEdit e;
    // Day 5 and month 3 differ, so swapping them would show up in the text.
    const TDateTime day = EncodeDate(2024, 3, 5);
    e.SetDate(day);
    QCOMPARE(e.Text(), text);
    QCOMPARE(e.Text(), DateToText(day));
    QCOMPARE(e.Date(), day);
    // A typed date with blanks in its day keeps its places (the year stays where it is).
    e.SetText(text);
    QCOMPARE(e.Text().size(), 10);
    QCOMPARE(e.Date(), day);
}

void TestFields::emptiedDateReadsAsToday() {
    DatePattern order(QStringLiteral("dd/MM/yyyy"));
    FakeClock clock(QDateTime(QDate(2003, 3, 10), QTime(8, 30)));
    TDateEdit e;
    e.SetText(QString());
    // The slashes stay in place, with blanks for the two, two and four digits.
    QCOMPARE(e.Text(), QStringLiteral("  /  /    "));
    // The clock says 8:30, but the field must return the bare date without a time of day.
    QCOMPARE(e.Date(), EncodeDate(2003, 3, 10));
}

void TestFields::pickingADayAcceptsIt() {
    DatePattern order(QStringLiteral("dd/MM/yyyy"));
    QWidget w;
    auto* e = new TDateEdit(&w);
    e->setGeometry(10, 10, 88, 21);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    e->SetDate(EncodeDate(2024, 3, 5));
    // Created after SetDate, so it counts only what happens once the calendar is in use.
    QSignalSpy accepted(e, &TDateEdit::acceptDate);

    e->DropDown();
    TCalendarPopup* popup = e->Popup();
    QVERIFY(popup && popup->isVisible());
    TCalendarGrid* grid = popup->Grid();
    QCOMPARE(grid->Selected(), QDate(2024, 3, 5)); // opens on the field's day
    // A day of the next month shown greyed in the last week can be picked too.
    const QRect cell = grid->DayRect(QDate(2024, 4, 2));
    QVERIFY(!cell.isEmpty());
    QTest::mouseClick(grid, Qt::LeftButton, {}, cell.center());

    QCOMPARE(accepted.count(), 1);
    QVERIFY(!popup->isVisible());
    QCOMPARE(e->Text(), QStringLiteral("02/04/2024"));
    QCOMPARE(e->Date(), EncodeDate(2024, 4, 2));

    // Escape closes without picking.
    e->DropDown();
    // The count stays at 1 from the earlier pick, which shows that closing this way accepts
    // nothing.
    QTest::keyClick(popup, Qt::Key_Escape);
    QVERIFY(!popup->isVisible());
    QCOMPARE(accepted.count(), 1);
}

void TestFields::calendarNavigation_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<QDate>("selected");
    QTest::addColumn<QString>("month");
    // From 31 January 2024: the day is kept within the shorter month.
    QTest::newRow("previous year") << "prevYear"
                                   << "Ano Anterior" << QDate(2023, 1, 31) << "Janeiro 2023";
    QTest::newRow("previous month")
        << "prevMonth"
        << "M\u00eas Anterior" << QDate(2023, 12, 31) << "Dezembro 2023";
    // February 2024 has 29 days, so the 31st becomes the 29th. The other three rows land on months
    // with 31 days and keep the day.
    QTest::newRow("next month") << "nextMonth"
                                << "Pr\u00f3ximo M\u00eas" << QDate(2024, 2, 29)
                                << "Fevereiro 2024";
    QTest::newRow("next year") << "nextYear"
                               << "Pr\u00f3ximo Ano" << QDate(2025, 1, 31) << "Janeiro 2025";
}

void TestFields::calendarNavigation() {
    QFETCH(QString, button);
    QFETCH(QString, hint);
    QFETCH(QDate, selected);
    QFETCH(QString, month);
    // The popup is used alone, without a date field, so Date() must follow the buttons by itself.
    TCalendarPopup popup;
    popup.SetDate(QDate(2024, 1, 31));
    auto* b = popup.findChild<QToolButton*>(button);
    QVERIFY(b);
    QCOMPARE(b->toolTip(), hint);
    b->click();
    QCOMPARE(popup.Date(), selected);
    QCOMPARE(popup.findChild<QLabel*>(QStringLiteral("calendarMonth"))->text(), month);
}

void TestFields::calendarTexts() {
    TCalendarPopup popup;
    QCOMPARE(popup.findChild<QLabel*>(QStringLiteral("calendarTitle"))->text(),
             QStringLiteral("Escolha uma Data"));
    popup.SetDate(QDate(2024, 3, 5));
    // Weeks start on Sunday: 1 March 2024 is a Friday, so the grid opens on 25 February.
    QCOMPARE(popup.Grid()->FirstShown(), QDate(2024, 2, 25));
    // Qt numbers the days from Monday as 1 to Sunday as 7, so the first column is 7 and not 0.
    QCOMPARE(popup.Grid()->FirstShown().dayOfWeek(), int(Qt::Sunday));
    // DayRect and DayAt must be inverses: the centre of a day's cell has to lead back to that day,
    // or clicks would pick another one.
    QCOMPARE(popup.Grid()->DayAt(popup.Grid()->DayRect(QDate(2024, 3, 16)).center()),
             QDate(2024, 3, 16));
}

void TestFields::leavingTheField() {
    QWidget w;
    auto* e = new TDateEdit(&w);
    auto* t = new TTimeEdit(&w);
    auto* other = new QLineEdit(&w);
    auto* box = new QVBoxLayout(&w);
    box->addWidget(e);
    box->addWidget(t);
    box->addWidget(other);
    w.show();
    w.activateWindow();
    // Focus events reach the fields only while their window is active, so without this wait the
    // counts below could stay at 0.
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QSignalSpy dateLeft(e, &TDateEdit::exited);
    QSignalSpy timeLeft(t, &TTimeEdit::exited);

    e->setFocus();
    e->DropDown(); // opening the calendar is not leaving
    e->Popup()->close();
    QCOMPARE(dateLeft.count(), 0);
    // Another window taking the focus for a while is not leaving either.
    QFocusEvent away(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QApplication::sendEvent(e->Editor(), &away);
    QApplication::sendEvent(t, &away);
    QCOMPARE(dateLeft.count(), 0);
    QCOMPARE(timeLeft.count(), 0);
    other->setFocus();
    QCOMPARE(dateLeft.count(), 1);
    // t has to gain the focus first, as exited can only follow a real stay in the field.
    t->setFocus();
    other->setFocus();
    QCOMPARE(timeLeft.count(), 1);
}

void TestFields::keyListenerComesFirst() {
    TDateEdit e;
    TTimeEdit t;
    int seen = 0;
    // A listener that handles digits: the field never gets them; other keys pass.
    auto eatDigits = [&seen](QKeyEvent* key) {
        ++seen;
        // Accepting the event is how a listener claims a key. It runs directly inside the signal,
        // so the field can look at the result before handling the key.
        if (key->text() == QStringLiteral("7")) key->accept();
    };
    connect(&e, &TDateEdit::keyPressed, this, eatDigits);
    connect(&t, &TTimeEdit::keyPressed, this, eatDigits);
    e.Editor()->setCursorPosition(0);
    QTest::keyClicks(e.Editor(), QStringLiteral("17"));
    t.setCursorPosition(0);
    QTest::keyClicks(&t, QStringLiteral("17"));
    // Two keys in each of two fields: the listener hears the refused 7 as well as the 1 that
    // passes.
    QCOMPARE(seen, 4);
    // Only the 1 arrived, so the second digit of the day is still blank.
    QCOMPARE(e.Text().left(2), QStringLiteral("1 "));
    QCOMPARE(t.Text(), QStringLiteral("1   "));
}

QTEST_MAIN(TestFields)
#include "test_fields.moc"
