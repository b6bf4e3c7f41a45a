// The reminder window driven as the user drives it: fields, buttons, keys and the store behind.
#include "app/tq30_main.h"
#include "calendar/eventos.h"
#include "calendar/feriados.h"
#include "controls/artwork.h"
#include "controls/calendarpopup.h"
#include "controls/dateedit.h"
#include "controls/timeedit.h"
#include "platform/activewindow.h"
#include "platform/codepage.h"
#include "shell/tq30_shell.h"
#include "store/tq30_data.h"
#include "tests/support/testsupport.h"
#include "windows/tq30_lembrete/tq30_lembrete.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

#include <memory>

using namespace testsupport;
using namespace platform;

namespace {

// Expected when a new reminder is confirmed with nothing but blanks; the window then closes.
// DigiteTexto is its counterpart for a stored reminder, where the window stays open and the stored
// text is kept.
const QString Vazio = QStringLiteral("Lembrete vazio. Inclusão cancelada");
const QString DigiteTexto =
    QStringLiteral("Digite algum texto no lembrete ou clique em Excluir, para removê-lo");
const QString ExcluirSimples = QStringLiteral("Deseja realmente excluir este lembrete?");
// Expected when the stored repeat is not 0: "Sim" then moves the reminder to a later occurrence
// instead of deleting it. With a stored repeat of 0 the question is ExcluirSimples and "Sim"
// removes the reminder.
const QString ExcluirRepetido =
    QStringLiteral("Ao confirmar a exclusão, você só será lembrado novamente deste compromisso "
                   "após o período de repetição determinado. Confirma?");
// Flag sets are compared whole, so a changed icon or modality fails a test as much as a changed
// text does.
constexpr unsigned InfoBox = MB_OK | MB_ICONINFORMATION | MB_SYSTEMMODAL;
// MB_DEFBUTTON2 puts the default on "Não", so Enter pressed without reading neither deletes nor
// stores anything.
constexpr unsigned Question = MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 | MB_TASKMODAL;

// A TDateTime counts days, with the time of day as the fraction, so date and time are simply
// added: 08:30 adds 8.5 / 24, about 0.354.
TDateTime At(int y, int mo, int d, int h = 0, int mi = 0) {
    return EncodeDate(y, mo, d) + EncodeTime(h, mi);
}

// Date-times compared as the user sees them (and exactly enough for minutes).
QString Show(TDateTime t) {
    // The time is written without a separator and without seconds, as in "15/03/2003 0945". Two
    // moments within the same minute therefore look alike here, which is why some tests also
    // compare the number itself.
    return DateToText(t) + QLatin1Char(' ') + TimeToText(t);
}

// The text is in the single-byte code page of the store, not UTF-8. Accented letters in a literal
// must be written as escapes, such as \xe9 for é, or the bytes stored would be different ones.
TLembrete Rec(TDateTime when, const QByteArray& text, uint8_t repeat = 0) {
    TLembrete r;
    r.DateTime = when;
    r.Text = text;
    r.Repeat = repeat;
    return r;
}

// The argument is a position in the index, not the reminder's Id. Adding, deleting or moving a
// reminder can change which one a position means, so read again after each change.
TLembrete ReadAt(int i) {
    TLembrete r;
    ReadLembrete(i, r);
    return r;
}

// Every stored reminder as "date time|repeat|text", in index order.
QStringList Dump() {
    // Tests compare this list before and after an action, so an unwanted change to a neighbouring
    // reminder shows up too. The text goes in with the last arg() call, so a percent sign followed
    // by a digit inside it is not taken for a placeholder.
    QStringList out;
    for (int i = 0; i < LembreteIndex.Count(); ++i) {
        const TLembrete r = ReadAt(i);
        out << QStringLiteral("%1|%2|%3").arg(Show(r.DateTime)).arg(r.Repeat).arg(FromAnsi(r.Text));
    }
    return out;
}

// Runs the deletes that closing windows left pending.
void Settle() {
    // processEvents() alone does not carry out deleteLater() requests when it is called outside an
    // event loop, so they are sent explicitly first. Without that line a closed window would still
    // exist and closed() would answer false.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

} // namespace

// Each test opens real TformLembrete windows over a store in a temporary folder, acts on their
// controls, and then compares the message boxes recorded, whether the window is gone, and the
// store as Dump() lists it. QtTest calls init() before and cleanup() after every test and every
// data row, so each starts with an empty store, the same fixed time and no windows. The helpers
// open() and openStored() register the windows that cleanup() closes.
class TestLembrete : public QObject {
    Q_OBJECT

    DatePattern pattern{QStringLiteral("dd/MM/yyyy")};
    std::unique_ptr<TempProgramDir> dir;
    std::unique_ptr<EndProgramTrap> trap;
    // Stands in for the message boxes: "seen" holds the requests in order, "answers" the replies
    // to give, and "onShow" runs while a box is up. Replies must be queued before the click,
    // because the box is answered inside it.
    std::unique_ptr<MessageBoxRecorder> boxes;
    // Fixes the present at Monday 10/03/2003, 08:30:15. The 15 seconds matter: a reminder set for
    // 08:30 that day is already past.
    std::unique_ptr<FakeClock> clock;
    // Guarded pointers, because windows are deleted when they close. An entry turns null by
    // itself, and cleanup() can tell the windows still open from those a test has already closed.
    QList<QPointer<TformLembrete>> opened;

    // Mode and entry are set between construction and show(), since the constructor receives
    // neither and the window has to know them when it appears. An entry of -1 means there is no
    // stored reminder behind it. The caller must not delete the result: closing does that.
    TformLembrete* open(uint8_t mode, int entry = -1) {
        auto* w = new TformLembrete;
        w->Mode = mode;
        w->EntryIndex = entry;
        w->show();
        opened << w;
        return w;
    }
    // A stored reminder and its window in ModeAlarm (or ModeEdit).
    TformLembrete* openStored(uint8_t mode, const TLembrete& r) {
        // The new reminder's position is looked up by its date-time, so a test that stores several
        // gives each a different one. Otherwise the window might open on the wrong reminder.
        AddLembrete(r);
        return open(mode, SearchIndex(r.DateTime));
    }
    // Finds a control by its object name and type together. A renamed control, or one that changed
    // its class, stops the whole program through qFatal() instead of handing a null pointer to the
    // test.
    template <class T> static T* child(QWidget* w, const char* name) {
        auto* c = w->findChild<T*>(QLatin1String(name));
        if (!c) qFatal("no control %s", name);
        return c;
    }
    static QPlainTextEdit* memo(QWidget* w) { return child<QPlainTextEdit>(w, "mLembrete"); }
    static TDateEdit* eData(QWidget* w) { return child<TDateEdit>(w, "eData"); }
    static TTimeEdit* eHora(QWidget* w) { return child<TTimeEdit>(w, "eHora"); }
    static QComboBox* cbRepeat(QWidget* w) { return child<QComboBox>(w, "cbRepeat"); }
    static QPushButton* button(QWidget* w, const char* name) { return child<QPushButton>(w, name); }
    // Not a plain query: it runs the pending deletes, so a window that was closed is destroyed
    // here and w becomes null. Anything that still has to be read from the window must be read
    // before this call.
    static bool closed(const QPointer<TformLembrete>& w) {
        Settle();
        return w.isNull();
    }

private slots:
    void initTestCase() {
        // The positions expected in cascade() come from this size, so they hold on whatever
        // desktop the tests run.
        SetReminderScreenSize([] { return QSize(1024, 768); });
    }
    void cleanupTestCase() { SetReminderScreenSize({}); }

    void init() {
        // The order matters: the folder has to exist before the store is opened in it, and the
        // clock has to be set before a window proposes the current date and time. cleanup() takes
        // the pieces down in roughly the reverse order.
        dir = std::make_unique<TempProgramDir>(true);
        trap = std::make_unique<EndProgramTrap>();
        clock = std::make_unique<FakeClock>(QDateTime(QDate(2003, 3, 10), QTime(8, 30, 15)));
        OpenStore();
        LoadDayEvents();
        Config.ShowInfo = true;
        // This global is shared by all reminder windows and moves as they open and close. A
        // negative coordinate asks for a centred window, so each test begins a new cascade.
        LembreteWindowPos = QPoint(-1, -1);
        boxes = std::make_unique<MessageBoxRecorder>();
    }
    void cleanup() {
        // The windows go first, and their deletes are run while the store, the day's events and
        // the box recorder are still there. Closing the store first would leave live windows
        // holding a reminder with no store behind them.
        for (const auto& w : opened)
            if (w) w->close();
        Settle();
        opened.clear();
        boxes.reset();
        ReleaseDayEvents();
        CloseStore();
        clock.reset();
        trap.reset();
        dir.reset();
    }

    // ---- A new reminder ------------------------------------------------------------------

    void newReminderProposesNow() {
        TformLembrete* w = open(ModeNew);
        QCOMPARE(w->windowTitle(), ApplicationTitle());
        QCOMPARE(eData(w)->Text(), QStringLiteral("10/03/2003"));
        // The clock stands at 08:30:15; the seconds are dropped, not rounded.
        QCOMPARE(eHora(w)->Text(), QStringLiteral("0830"));
        QCOMPARE(cbRepeat(w)->currentIndex(), 0);
        QCOMPARE(cbRepeat(w)->currentText(), QStringLiteral("Nenhuma"));
        // The list position is also the value stored in Repeat: 0 none, 1 daily, 2 weekly, 3
        // monthly, 4 yearly. Reordering the items would change the meaning of reminders already
        // stored.
        QCOMPARE(cbRepeat(w)->count(), 5);
        QCOMPARE(cbRepeat(w)->itemText(1), QStringLiteral("Diária"));
        QVERIFY(memo(w)->toPlainText().isEmpty());
        QCOMPARE(button(w, "bAlternate")->text(), QStringLiteral("Cancelar"));
        QCOMPARE(w->focusWidget(), memo(w));
        QVERIFY(WindowInventory().contains(w));
    }

    void colorsFromSettings() {
        Config.BackColor = 0x00336699; // 0x00BBGGRR
        Config.FrontColor = 0x00102030;
        TformLembrete* w = open(ModeNew);
        // The lowest byte is red, so 0x00336699 gives red 0x99, green 0x66 and blue 0x33. Reading
        // the number as RRGGBB would swap red and blue.
        QCOMPARE(memo(w)->palette().color(QPalette::Base), QColor(0x99, 0x66, 0x33));
        QCOMPARE(memo(w)->palette().color(QPalette::Text), QColor(0x30, 0x20, 0x10));
        QCOMPARE(child<QWidget>(w, "pLembrete")->palette().color(QPalette::Window),
                 QColor(0x99, 0x66, 0x33));
    }

    void okStoresTrimmedText_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("trailing blank lines") << "Dentista\n\n\n" << QByteArray("Dentista");
        // The literal is split after \xe9 because the "d" that follows is a hexadecimal digit and
        // would be read as part of the escape. "\xe0s" needs no split, as "s" is not one.
        QTest::newRow("blanks and tabs around") << " \t Médico às 9 \t "
                                                << QByteArray("M\xe9"
                                                              "dico \xe0s 9");
        // Only the ends are trimmed. The leading break and the trailing blank line go, while the
        // two spaces that indent "Linha 2" stay, and the inner break is stored as CR LF.
        QTest::newRow("inner line break kept") << "\nLinha 1\n  Linha 2\n \n"
                                               << QByteArray("Linha 1\r\n  Linha 2");
    }
    void okStoresTrimmedText() {
        QFETCH(QString, typed);
        QFETCH(QByteArray, stored);
        QPointer<TformLembrete> w = open(ModeNew);
        memo(w)->setPlainText(typed);
        eData(w)->SetText(QStringLiteral("15/03/2003"));
        eHora(w)->SetText(QStringLiteral("0945"));
        cbRepeat(w)->setCurrentIndex(RepeatWeekly);
        QTest::mouseClick(button(w, "bOK"), Qt::LeftButton);
        QVERIFY(boxes->seen.isEmpty());
        QVERIFY(closed(w));
        QCOMPARE(LembreteIndex.Count(), 1);
        const TLembrete r = ReadAt(0);
        QCOMPARE(r.Text, stored);
        // The text form comes first because it makes a failure readable; the next comparison
        // checks the number, including anything below a minute that the text would hide.
        QCOMPARE(Show(r.DateTime), QStringLiteral("15/03/2003 0945"));
        QCOMPARE(r.DateTime, At(2003, 3, 15, 9, 45));
        QCOMPARE(int(r.Repeat), int(RepeatWeekly));
    }

    // Characters the reminder files can't hold are named before anything is stored: "Não"
    // leaves the window open with the text as typed, "Sim" stores them as '?'; in an alteration
    // the other reminders stay as they were.
    void okAsksBeforeStoringWhatCantBeKept_data() {
        // QtTest checks that each value has exactly the type of its column, hence the int(...)
        // around modes and answers here and in the other tables.
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("answer");
        QTest::newRow("new, no") << int(ModeNew) << int(IDNO);
        QTest::newRow("new, yes") << int(ModeNew) << int(IDYES);
        QTest::newRow("edit, no") << int(ModeEdit) << int(IDNO);
        QTest::newRow("edit, yes") << int(ModeEdit) << int(IDYES);
    }
    void okAsksBeforeStoringWhatCantBeKept() {
        QFETCH(int, mode);
        QFETCH(int, answer);
        // A second reminder that is not being edited, so that Dump() also shows whether the action
        // touched anything else.
        AddLembrete(Rec(At(2003, 3, 14, 8, 0), "Outro"));
        QPointer<TformLembrete> w = mode == ModeEdit
                                        ? openStored(ModeEdit, Rec(At(2003, 3, 15, 9, 0), "Festa"))
                                        : open(ModeNew);
        const QStringList before = Dump();
        // The emoji takes two UTF-16 units in a QString but must be reported once and stored as a
        // single "?". The letters of "ação" exist in the code page, so they are neither listed nor
        // replaced.
        const QString typed = QStringLiteral("Festa 🎉 会議 Ωmega, ação");
        memo(w)->setPlainText(typed);
        eData(w)->SetText(QStringLiteral("15/03/2003"));
        eHora(w)->SetText(QStringLiteral("0900"));
        boxes->answers << answer;
        QTest::mouseClick(button(w, "bOK"), Qt::LeftButton);
        QCOMPARE(boxes->texts(),
                 QStringList{QStringLiteral("O texto do lembrete não comporta estes caracteres, "
                                            "que seriam gravados como \"?\": 🎉 会 議 "
                                            "Ω\n\nGravar assim mesmo?")});
        QCOMPARE(boxes->seen[0].flags, Question);
        // "Não" must leave everything open to correction: the window stays, the memo keeps the
        // original characters and not the question marks, and the store is unchanged.
        if (answer == IDNO) {
            QVERIFY(!closed(w));
            QCOMPARE(memo(w)->toPlainText(), typed);
            QCOMPARE(Dump(), before);
            return;
        }
        QVERIFY(closed(w));
        QStringList after = before;
        // An edit replaces the reminder "Festa", the last entry, so its old line goes before the
        // new one is added. For a new reminder there is nothing to take out, and the list grows by
        // one.
        if (mode == ModeEdit) after.removeLast();
        after << QStringLiteral("15/03/2003 0900|0|Festa ? ?? ?mega, ação");
        QCOMPARE(Dump(), after);
    }

    void okRepairsDateAndTime_data() {
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("stored");
        // Each part is limited on its own: day 31 becomes 30, the last of April, hour 25 becomes
        // 23 and minute 75 becomes 59. Nothing carries over into the next hour or month.
        QTest::newRow("day and time too large") << "31/04/2003"
                                                << "2575"
                                                << "30/04/2003 2359";
        QTest::newRow("29 February of a common year") << "29/02/2003"
                                                      << "1200"
                                                      << "28/02/2003 1200";
        // Blank fields don't get the same treatment: an empty date becomes today by the fixed
        // clock, while an empty time becomes midnight and not the current time.
        QTest::newRow("blank fields") << "  /  /    "
                                      << "    "
                                      << "10/03/2003 0000";
    }
    void okRepairsDateAndTime() {
        QFETCH(QString, date);
        QFETCH(QString, time);
        QFETCH(QString, stored);
        QPointer<TformLembrete> w = open(ModeNew);
        memo(w)->setPlainText(QStringLiteral("x"));
        eData(w)->SetText(date);
        eHora(w)->SetText(time);
        // Called directly, so no focus moves and no field is left on the way. The repaired values
        // must be in place when OK stores, whether or not the user went through the fields.
        w->bOKClick();
        QVERIFY(closed(w));
        QCOMPARE(Dump(), QStringList{stored + QStringLiteral("|0|x")});
    }

    void emptyTextIsRefused_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("closes");
        // A new reminder with no text has nothing to lose, so its window closes after the message.
        // In the other two modes an empty text could mean the user wants to delete, so the window
        // stays and points to Excluir.
        QTest::newRow("new, nothing") << int(ModeNew) << "" << Vazio << true;
        QTest::newRow("new, blanks and line breaks") << int(ModeNew) << " \n\t\n " << Vazio << true;
        QTest::newRow("alarm") << int(ModeAlarm) << "  " << DigiteTexto << false;
        QTest::newRow("edit") << int(ModeEdit) << "\n\n" << DigiteTexto << false;
    }
    void emptyTextIsRefused() {
        QFETCH(int, mode);
        QFETCH(QString, typed);
        QFETCH(QString, message);
        QFETCH(bool, closes);
        QPointer<TformLembrete> w =
            mode == ModeNew ? open(ModeNew)
                            : openStored(uint8_t(mode), Rec(At(2003, 3, 10, 8), "antes"));
        const QStringList before = Dump();
        memo(w)->setPlainText(typed);
        w->bOKClick();
        QCOMPARE(boxes->texts(), QStringList{message});
        QCOMPARE(boxes->seen[0].flags, InfoBox);
        // This message has no owner window, unlike the questions, which belong to the reminder
        // window that asks them.
        QCOMPARE(boxes->seen[0].owner, static_cast<QObject*>(nullptr));
        QCOMPARE(boxes->seen[0].caption, ApplicationTitle());
        QCOMPARE(closed(w), closes);
        QCOMPARE(Dump(), before);
    }

    void okAltersTheShownReminder_data() {
        QTest::addColumn<int>("mode");
        QTest::newRow("alarm") << int(ModeAlarm);
        QTest::newRow("edit") << int(ModeEdit);
    }
    void okAltersTheShownReminder() {
        QFETCH(int, mode);
        AddLembrete(Rec(At(2003, 3, 1, 7), "outro"));
        QPointer<TformLembrete> w = openStored(uint8_t(mode), Rec(At(2003, 3, 10, 8), "antes", 1));
        // Kept from before the change, to show at the end that OK altered the same record.
        // Deleting and adding again could give the same date and text but a different Id, and the
        // sync identifies a reminder by its Id.
        const int32_t id = w->Lembrete.Id;
        QCOMPARE(memo(w)->toPlainText(), QStringLiteral("antes"));
        QCOMPARE(eData(w)->Text(), QStringLiteral("10/03/2003"));
        QCOMPARE(eHora(w)->Text(), QStringLiteral("0800"));
        QCOMPARE(cbRepeat(w)->currentIndex(), 1);
        QCOMPARE(button(w, "bAlternate")->text(),
                 mode == ModeAlarm ? QStringLiteral("Excluir") : QStringLiteral("Cancelar"));
        memo(w)->setPlainText(QStringLiteral("depois"));
        eHora(w)->SetText(QStringLiteral("0600"));
        w->bOKClick();
        QVERIFY(closed(w));
        QCOMPARE(Dump(), (QStringList{"01/03/2003 0700|0|outro", "10/03/2003 0600|1|depois"}));
        QCOMPARE(ReadAt(1).Id, id);
    }

    void storedLineBreaksShowAsLines() {
        TformLembrete* w =
            openStored(ModeEdit, Rec(At(2003, 3, 10, 8), "um\r\ndois\r\n\r\ntr\xeas"));
        // Each CR LF must become one line break. Four blocks are expected: "um", "dois", the empty
        // line and "três"; a CR treated as a break of its own would give more.
        QCOMPARE(memo(w)->toPlainText(), QStringLiteral("um\ndois\n\ntrês"));
        QCOMPARE(memo(w)->document()->blockCount(), 4);
    }

    // ---- Excluir, Cancelar and the next occurrence ---------------------------------------

    void nextOccurrence_data() {
        QTest::addColumn<double>("from");
        QTest::addColumn<int>("repeat");
        QTest::addColumn<double>("next");
        QTest::newRow("daily") << At(2003, 3, 10, 8, 30) << 1 << At(2003, 3, 11, 8, 30);
        QTest::newRow("daily, end of year")
            << At(2003, 12, 31, 23, 59) << 1 << At(2004, 1, 1, 23, 59);
        QTest::newRow("weekly") << At(2003, 3, 10, 8, 30) << 2 << At(2003, 3, 17, 8, 30);
        // The day is limited to the length of the target month: 31 January gives 28 February, or
        // 29 February in a leap year as in the next row.
        QTest::newRow("monthly, 31 Jan common year")
            << At(2003, 1, 31, 9) << 3 << At(2003, 2, 28, 9);
        QTest::newRow("monthly, 31 Jan leap year") << At(2004, 1, 31, 9) << 3 << At(2004, 2, 29, 9);
        QTest::newRow("monthly, 31 Mar") << At(2003, 3, 31, 9) << 3 << At(2003, 4, 30, 9);
        // 2100 is divisible by 4 but is not a leap year, as it is a century not divisible by 400.
        // 29 January therefore goes to 28 February.
        QTest::newRow("monthly, 29 Jan 2100") << At(2100, 1, 29) << 3 << At(2100, 2, 28);
        QTest::newRow("monthly, December") << At(2003, 12, 15, 10) << 3 << At(2004, 1, 15, 10);
        QTest::newRow("monthly, 31 December") << At(2003, 12, 31) << 3 << At(2004, 1, 31);
        QTest::newRow("yearly, 29 Feb") << At(2004, 2, 29, 7) << 4 << At(2005, 2, 28, 7);
        QTest::newRow("yearly") << At(2003, 6, 10, 18, 5) << 4 << At(2004, 6, 10, 18, 5);
        // The day number is kept, not the idea of "last day of the month": 28 February 2003 gives
        // the 28th in 2004, although that February has 29 days.
        QTest::newRow("yearly, 28 Feb before leap") << At(2003, 2, 28) << 4 << At(2004, 2, 28);
        // A repeat of 0 returns the date unchanged. Code that steps repeatedly until the date is
        // past the present must not do so with 0, or it would never get there.
        QTest::newRow("none stays") << At(2003, 6, 10) << 0 << At(2003, 6, 10);
    }
    void nextOccurrence() {
        QFETCH(double, from);
        QFETCH(int, repeat);
        QFETCH(double, next);
        const TDateTime got = NextOccurrence(from, uint8_t(repeat));
        QCOMPARE(Show(got), Show(next));
        // The tolerance is in days: 1e-9 is under a tenth of a millisecond, enough for rounding in
        // the fractions and far less than a second.
        QVERIFY(qAbs(got - next) < 1e-9);
    }

    void excluirDecidesByStoredRepeat_data() {
        QTest::addColumn<double>("when");
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("selected");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("question");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<bool>("closes");
        const double due = At(2003, 3, 10, 8, 30);
        // The stored repeat decides, not the one selected in the window. Stored is 0 and weekly is
        // selected, so the simple question appears and the reminder is really deleted.
        QTest::newRow("not repeating, weekly selected, yes")
            << due << 0 << 2 << int(IDYES) << ExcluirSimples << QStringList() << true;
        QTest::newRow("not repeating, no") << due << 0 << 0 << int(IDNO) << ExcluirSimples
                                           << QStringList{"10/03/2003 0830|0|texto"} << false;
        // The opposite case: "none" is selected but weekly is stored, so the reminder is not
        // deleted. It moves from the 10th to the 17th.
        QTest::newRow("weekly, none selected, yes")
            << due << 2 << 0 << int(IDYES) << ExcluirRepetido
            << QStringList{"17/03/2003 0830|2|texto"} << true;
        QTest::newRow("daily, no") << due << 1 << 1 << int(IDNO) << ExcluirRepetido
                                   << QStringList{"10/03/2003 0830|1|texto"} << false;
        // Past every occurrence already due (now: 10/03/2003 08:30:15), so it comes back once.
        QTest::newRow("daily three days overdue: the next one still to come")
            << At(2003, 3, 7, 8, 30) << 1 << 1 << int(IDYES) << ExcluirRepetido
            << QStringList{"11/03/2003 0830|1|texto"} << true;
        // With 09:00 the stepping stops a day sooner: the 10th at 09:00 is still to come when the
        // clock shows 08:30:15.
        QTest::newRow("daily three days overdue, later today")
            << At(2003, 3, 7, 9, 0) << 1 << 1 << int(IDYES) << ExcluirRepetido
            << QStringList{"10/03/2003 0900|1|texto"} << true;
        QTest::newRow("monthly from 31 January: February's 28th stays")
            << At(2003, 1, 31, 9) << 3 << 3 << int(IDYES) << ExcluirRepetido
            << QStringList{"28/03/2003 0900|3|texto"} << true;
        // At least one step is made even when the date is still ahead, otherwise confirming would
        // leave the reminder where it was. 31 March goes to 30 April.
        QTest::newRow("monthly, not yet due: one month on")
            << At(2003, 3, 31, 9) << 3 << 3 << int(IDYES) << ExcluirRepetido
            << QStringList{"30/04/2003 0900|3|texto"} << true;
    }
    void excluirDecidesByStoredRepeat() {
        QFETCH(double, when);
        QFETCH(int, stored);
        QFETCH(int, selected);
        QFETCH(int, answer);
        QFETCH(QString, question);
        QFETCH(QStringList, after);
        QFETCH(bool, closes);
        QPointer<TformLembrete> w = openStored(ModeAlarm, Rec(when, "texto", uint8_t(stored)));
        // Edits in the fields are not what Excluir stores.
        cbRepeat(w)->setCurrentIndex(selected);
        memo(w)->setPlainText(QStringLiteral("editado"));
        eHora(w)->SetText(QStringLiteral("1111"));
        boxes->answers << answer;
        QTest::mouseClick(button(w, "bAlternate"), Qt::LeftButton);
        QCOMPARE(boxes->texts(), QStringList{question});
        QCOMPARE(boxes->seen[0].flags, Question);
        // Compared before closed(w): up to that call the window is only marked for deletion, and w
        // still points to it. Afterwards w may be null and the comparison would be wrong.
        QCOMPARE(boxes->seen[0].owner, static_cast<QObject*>(w.data()));
        QCOMPARE(boxes->seen[0].caption, ApplicationTitle());
        QCOMPARE(closed(w), closes);
        QCOMPARE(Dump(), after);
    }

    void cancelarClosesWithoutSaving_data() {
        QTest::addColumn<int>("mode");
        QTest::newRow("new") << int(ModeNew);
        QTest::newRow("edit") << int(ModeEdit);
        QTest::newRow("alarm switched to edit") << int(ModeAlarm);
    }
    void cancelarClosesWithoutSaving() {
        QFETCH(int, mode);
        QPointer<TformLembrete> w =
            mode == ModeNew ? open(ModeNew)
                            : openStored(uint8_t(mode), Rec(At(2003, 3, 10, 8), "antes"));
        // SwitchToEdit() turns an open alarm into an edit window: the second button changes from
        // "Excluir" to "Cancelar", so the same click that would have asked about deleting now just
        // closes.
        if (mode == ModeAlarm) {
            QCOMPARE(button(w, "bAlternate")->text(), QStringLiteral("Excluir"));
            w->SwitchToEdit();
            QCOMPARE(w->Mode, uint8_t(ModeEdit));
        }
        QCOMPARE(button(w, "bAlternate")->text(), QStringLiteral("Cancelar"));
        const QStringList before = Dump();
        memo(w)->setPlainText(QStringLiteral("novo texto"));
        QTest::mouseClick(button(w, "bAlternate"), Qt::LeftButton);
        QVERIFY(boxes->seen.isEmpty());
        QVERIFY(closed(w));
        QCOMPARE(Dump(), before);
    }

    void windowGoneWhileQuestionIsUp() {
        QPointer<TformLembrete> w = openStored(ModeAlarm, Rec(At(2003, 3, 10, 8), "texto", 2));
        // A restore or the list closes every reminder window while the question waits.
        boxes->onShow = [&](const MessageBoxRequest&) { delete w.data(); };
        // The answer is "Sim", yet the weekly reminder must stay on the 10th. After the box
        // returns, bAlternateClick() has to notice that its own window is gone, touch none of its
        // members and change nothing in the store.
        boxes->answers << IDYES;
        w->bAlternateClick();
        QVERIFY(w.isNull());
        QCOMPARE(Dump(), QStringList{"10/03/2003 0800|2|texto"});
    }

    // ---- Changes arriving from elsewhere (a sync) while the window is open -----------------

    void changedUnderTheWindow_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("change"); // what arrives while the window is open
        QTest::addColumn<QString>("press");  // "ok" (after typing "meu texto") or "excluir"
        QTest::addColumn<int>("presses");
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<QStringList>("said");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<QStringList>("after"); // besides "01/03/2003 0700|0|outro"
        QTest::addColumn<QString>("shown");     // the window's text when it stays

        // Every message has one of two beginnings, deleted or altered, and an ending that says
        // what follows. The endings with "Deseja" are questions whose answer decides the outcome;
        // the other two only inform.
        const QString gone = QStringLiteral("Este lembrete foi excluído em outro computador "
                                            "enquanto esta janela estava aberta.");
        const QString altered = QStringLiteral("Este lembrete foi alterado em outro computador "
                                               "enquanto esta janela estava aberta.");
        const QString goneDone = gone + QStringLiteral(" Nada mais foi feito.");
        const QString goneAgain = gone + QStringLiteral(" Deseja incluí-lo novamente?");
        const QString shownNow = altered + QStringLiteral(" A janela mostra agora o lembrete como "
                                                          "ele está.");
        const QString replace = altered + QStringLiteral(" Deseja substituí-lo pelo que está "
                                                         "nesta janela?");
        const QStringList none;
        const QList<int> noAnswer;
        // The store is checked before the usual question: a reminder already deleted brings only
        // the information, and the window closes. It is not stored again on a later date, even
        // though its repeat is weekly.
        QTest::newRow("alarm, deleted, Excluir: said, nothing brought back")
            << int(ModeAlarm) << "delete"
            << "excluir" << 1 << noAnswer << QStringList{goneDone} << true << none << "";
        QTest::newRow("alarm, deleted, OK, not again")
            << int(ModeAlarm) << "delete"
            << "ok" << 1 << QList<int>{IDNO} << QStringList{goneAgain} << true << none << "";
        QTest::newRow("edit, deleted, OK, again")
            << int(ModeEdit) << "delete"
            << "ok" << 1 << QList<int>{IDYES} << QStringList{goneAgain} << true
            << QStringList{"10/03/2003 0830|2|meu texto"} << "";
        // The first press changes nothing in the store; it only loads the text from elsewhere. The
        // second press asks about the reminder now shown, so the move to the 17th keeps "de lá"
        // and not the old text.
        QTest::newRow("alarm, text altered, Excluir: shows it, then decides on it")
            << int(ModeAlarm) << "text"
            << "excluir" << 2 << QList<int>{IDOK, IDYES} << QStringList{shownNow, ExcluirRepetido}
            << true << QStringList{"17/03/2003 0830|2|de lá"} << "";
        // The reminder already stands on the 17th. Applying Excluir at once would carry it to the
        // 24th and skip an occurrence, so the press only shows the new state.
        QTest::newRow("alarm, moved on elsewhere, Excluir: not moved twice")
            << int(ModeAlarm) << "moved on"
            << "excluir" << 1 << noAnswer << QStringList{shownNow} << false
            << QStringList{"17/03/2003 0830|2|texto"} << "texto";
        // The reminder has moved to 3 March, 06:00, so the date-time the window opened with no
        // longer finds it. OK must still reach the same record; adding a new one would leave two.
        QTest::newRow("alarm, moved earlier, OK replaces it: one reminder, not two")
            << int(ModeAlarm) << "earlier"
            << "ok" << 1 << QList<int>{IDYES} << QStringList{replace} << true
            << QStringList{"10/03/2003 0830|2|meu texto"} << "";
        QTest::newRow("edit, text altered, OK keeps theirs and shows it")
            << int(ModeEdit) << "text"
            << "ok" << 1 << QList<int>{IDNO} << QStringList{replace} << false
            << QStringList{"10/03/2003 0830|2|de lá"} << "de lá";
        // The store is checked a second time after the answer. "Sim" was given for a reminder that
        // vanished while the question was up, so a second box says so and nothing is stored.
        QTest::newRow("alarm, deleted while the question is up")
            << int(ModeAlarm) << "delete during question"
            << "excluir" << 1 << QList<int>{IDYES} << QStringList{ExcluirRepetido, goneDone} << true
            << none << "";
        // Here too the "Sim" is not applied, because it was given for a text the user no longer
        // has in front of them. The window stays and shows the new text, with the date unchanged.
        QTest::newRow("alarm, altered while the question is up: not applied unseen")
            << int(ModeAlarm) << "text during question"
            << "excluir" << 1 << QList<int>{IDYES} << QStringList{ExcluirRepetido, shownNow}
            << false << QStringList{"10/03/2003 0830|2|de lá"} << "de lá";
    }
    void changedUnderTheWindow() {
        QFETCH(int, mode);
        QFETCH(QString, change);
        QFETCH(QString, press);
        QFETCH(int, presses);
        QFETCH(QList<int>, answers);
        QFETCH(QStringList, said);
        QFETCH(bool, closes);
        QFETCH(QStringList, after);
        QFETCH(QString, shown);
        AddLembrete(Rec(At(2003, 3, 1, 7), "outro"));
        QPointer<TformLembrete> w =
            openStored(uint8_t(mode), Rec(At(2003, 3, 10, 8, 30), "texto", RepeatWeekly));
        // A copy, because the window replaces its own Lembrete when it reloads and may be gone by
        // the end, while the lambda and the last checks need the reminder as first shown.
        const TLembrete shownFirst = w->Lembrete;
        // What a sync does to the store: the same operations, the reminder keeping its Id.
        auto arrive = [&] {
            const int at = FindLembrete(shownFirst);
            // Inside a lambda QVERIFY marks the test as failed but leaves only the lambda; the
            // test function itself goes on.
            QVERIFY(at >= 0);
            TLembrete now = ReadAt(at);
            TLembrete next = now;
            if (change.startsWith(QLatin1String("delete"))) {
                DeleteLembrete(now);
                return;
            }
            // Matching by prefix lets "text" and "text during question" share one change, as the
            // two "delete" variants do above. The suffix only decides when the change arrives.
            if (change.startsWith(QLatin1String("text"))) next.Text = "de l\xe1";
            if (change == QLatin1String("moved on")) next.DateTime = At(2003, 3, 17, 8, 30);
            if (change == QLatin1String("earlier")) next.DateTime = At(2003, 3, 3, 6);
            AlterLembrete(now, next);
        };
        if (change.endsWith(QLatin1String("during question")))
            boxes->onShow = [&](const MessageBoxRequest&) {
                // Only the first box brings the change. The message that follows also calls
                // onShow, and by then a deleted reminder could no longer be found.
                if (boxes->seen.size() == 1) arrive();
            };
        else
            arrive();
        boxes->answers = answers;
        if (press == QLatin1String("ok")) {
            memo(w)->setPlainText(QStringLiteral("meu texto"));
            QTest::mouseClick(button(w, "bOK"), Qt::LeftButton);
        } else {
            // A window that stays shows the reminder as it is now; the user presses again.
            for (int i = 0; i < presses && w; ++i)
                QTest::mouseClick(button(w, "bAlternate"), Qt::LeftButton);
        }
        QCOMPARE(boxes->texts(), said);
        for (const MessageBoxRequest& box : std::as_const(boxes->seen)) {
            QCOMPARE(box.owner, static_cast<QObject*>(w.data()));
            QCOMPARE(box.caption, ApplicationTitle());
        }
        QCOMPARE(closed(w), closes);
        QCOMPARE(Dump(), QStringList{"01/03/2003 0700|0|outro"} + after);
        if (!closes) {
            QCOMPARE(memo(w)->toPlainText(), shown);
            // Only the first ten characters, the date, are compared. Every row whose window stays
            // must list a reminder in "after", as first() needs one.
            QCOMPARE(Show(w->Lembrete.DateTime).left(10), after.first().left(10));
            QVERIFY(IsReminderWindowOpen(shownFirst.Id));
        }
    }

    // ---- Keys ----------------------------------------------------------------------------

    void keys_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("saved");
        QTest::addColumn<bool>("closes");
        const int ctrl = Qt::ControlModifier;
        QTest::newRow("Ctrl+Enter in the text")
            << int(ModeNew) << "mLembrete" << int(Qt::Key_Return) << ctrl << true << true;
        // Enter on the numeric keypad arrives with an extra modifier, which must not prevent the
        // shortcut. Shift, in a row further down, must.
        QTest::newRow("Ctrl+keypad Enter in the date")
            << int(ModeNew) << "eData" << int(Qt::Key_Enter) << int(ctrl | Qt::KeypadModifier)
            << true << true;
        // Ctrl+Enter means OK wherever the focus is, so even on "Cancelar" it saves instead of
        // pressing that button.
        QTest::newRow("Ctrl+Enter on Cancelar")
            << int(ModeNew) << "bAlternate" << int(Qt::Key_Return) << ctrl << true << true;
        QTest::newRow("Ctrl+Enter, alarm")
            << int(ModeAlarm) << "eHora" << int(Qt::Key_Return) << ctrl << true << true;
        QTest::newRow("Ctrl+Shift+Enter is not OK")
            << int(ModeNew) << "mLembrete" << int(Qt::Key_Return) << int(ctrl | Qt::ShiftModifier)
            << false << false;
        QTest::newRow("Ctrl+Break, new")
            << int(ModeNew) << "mLembrete" << int(Qt::Key_Cancel) << ctrl << false << true;
        QTest::newRow("Ctrl+Pause, new")
            << int(ModeNew) << "cbRepeat" << int(Qt::Key_Pause) << ctrl << false << true;
        // Ctrl+Break discards only a new reminder. With a stored one it neither saves nor closes,
        // in an alarm as in an edit.
        QTest::newRow("Ctrl+Break, alarm")
            << int(ModeAlarm) << "mLembrete" << int(Qt::Key_Cancel) << ctrl << false << false;
        QTest::newRow("Ctrl+Break, edit")
            << int(ModeEdit) << "mLembrete" << int(Qt::Key_Cancel) << ctrl << false << false;
    }
    void keys() {
        QFETCH(int, mode);
        QFETCH(QString, control);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, saved);
        QFETCH(bool, closes);
        QPointer<TformLembrete> w =
            mode == ModeNew ? open(ModeNew)
                            : openStored(uint8_t(mode), Rec(At(2003, 3, 10, 8), "antes"));
        memo(w)->setPlainText(QStringLiteral("abc"));
        QWidget* target = w->findChild<QWidget*>(control);
        QVERIFY(target);
        // The date control is made of several widgets and the keyboard focus is in its inner
        // editor, so the key has to be sent there to take the path a typed key takes.
        if (auto* date = qobject_cast<TDateEdit*>(target)) target = date->Editor();
        // Sent as the window system sends it (QTest can't type the Cancel key).
        QKeyEvent press(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers));
        QKeyEvent release(QEvent::KeyRelease, key, Qt::KeyboardModifiers(modifiers));
        QApplication::sendEvent(target, &press);
        // The press may already have ended the window, and target with it, so the release is sent
        // only while the window still exists.
        if (w) QApplication::sendEvent(target, &release);
        QVERIFY(boxes->seen.isEmpty());
        QCOMPARE(closed(w), closes);
        // Searched by text because the store may already hold "antes": counting reminders would
        // not tell an altered one from one left alone.
        bool found = false;
        for (int i = 0; i < LembreteIndex.Count(); ++i)
            found = found || ReadAt(i).Text == "abc";
        QCOMPARE(found, saved);
    }

    void enterInFieldsRepairs() {
        QPointer<TformLembrete> w = open(ModeNew);
        eData(w)->SetText(QStringLiteral("35/01/2003"));
        QTest::keyClick(eData(w)->Editor(), Qt::Key_Return);
        QCOMPARE(eData(w)->Text(), QStringLiteral("31/01/2003"));
        eHora(w)->SetText(QStringLiteral("2575"));
        QTest::keyClick(eHora(w), Qt::Key_Return);
        QCOMPARE(eHora(w)->Text(), QStringLiteral("2359"));
        // Enter without Ctrl only repairs the field it is pressed in: the window is still open and
        // nothing was stored.
        QVERIFY(!closed(w));
        QCOMPARE(LembreteIndex.Count(), 0);
    }

    // ---- The day's information -----------------------------------------------------------

    void dayInformation_data() {
        QTest::addColumn<QString>("date");
        QTest::addColumn<bool>("red");
        QTest::newRow("Sunday") << "16/03/2003" << true;
        QTest::newRow("Christmas, a Thursday") << "25/12/2003" << true;
        QTest::newRow("Easter Sunday") << "20/04/2003" << true;
        QTest::newRow("Tiradentes, a Monday") << "21/04/2003" << true;
        QTest::newRow("a Monday") << "17/03/2003" << false;
        // An ordinary Saturday is black, as the next row shows, so this one is red only because of
        // the holiday. The Easter row falls on a Sunday and would be red in any case.
        QTest::newRow("Proclamação, a Saturday") << "15/11/2003" << true;
        QTest::newRow("a plain Saturday") << "22/03/2003" << false;
    }
    void dayInformation() {
        QFETCH(QString, date);
        QFETCH(bool, red);
        TformLembrete* w = open(ModeNew);
        auto* label = child<QLabel>(w, "lEventos");
        auto* scroll = child<QScrollArea>(w, "scroll");
        // Scrolled to the end beforehand, so that the zero checked at the bottom shows that a new
        // date takes the box back to its first line.
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        eData(w)->SetText(date);
        // SetText() does not move the focus, so the handler that runs when the date field is left
        // is called by hand.
        w->eDataExit();

        const TDateTime d = TextToDate(date);
        // The expected text is built from the same two sources the window draws on. This checks
        // how they are joined, with a line break only when the day has events, and not whether the
        // events are right.
        QByteArray info = CalendarText(d);
        if (!DayEvents(d).isEmpty()) info += "\r\n" + DayEvents(d);
        QCOMPARE(label->text(),
                 FromAnsi(info).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
        QCOMPARE(label->palette().color(QPalette::WindowText),
                 red ? QColor(255, 0, 0) : QColor(Qt::black));
        // The scroll area is 236 pixels wide, so a label of at most 216 leaves 20 for the scroll
        // bar and long lines wrap instead of running under it.
        QVERIFY(label->width() <= 216);
        const int lines = int(label->text().count(QLatin1Char('\n'))) + 1;
        // At least, not exactly: a line that wraps takes more than one row, and a label too short
        // would cut off the last ones.
        QVERIFY(label->height() >= lines * label->fontMetrics().height());
        QCOMPARE(scroll->verticalScrollBar()->value(), 0);
        QCOMPARE(label->pos(), QPoint(0, 0));
    }

    void pickingADayRefreshesTheInformation() {
        TformLembrete* w = open(ModeNew);
        eData(w)->SetText(QStringLiteral("01/12/2003"));
        eData(w)->DropDown();
        TCalendarGrid* grid = eData(w)->Popup()->Grid();
        // Picking a day must refresh the information by itself; unlike in dayInformation(),
        // eDataExit() is not called here.
        QTest::mouseClick(grid, Qt::LeftButton, {}, grid->DayRect(QDate(2003, 12, 25)).center());
        QCOMPARE(eData(w)->Text(), QStringLiteral("25/12/2003"));
        auto* label = child<QLabel>(w, "lEventos");
        QVERIFY(label->text().startsWith(QStringLiteral("Quinta-feira")));
        QVERIFY(label->text().contains(QStringLiteral("\nNatal")));
        QCOMPARE(label->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    }

    // With the information box or without it, "OK" and the other button stand whole on the
    // paper: a few rows of paper below them, above the window's frame.
    void buttonsClearTheBottomEdge_data() {
        QTest::addColumn<bool>("showInfo");
        QTest::newRow("shown") << true;
        QTest::newRow("hidden") << false;
    }
    void buttonsClearTheBottomEdge() {
        QFETCH(bool, showInfo);
        Config.ShowInfo = showInfo;
        TformLembrete* w = open(ModeAlarm);
        const QImage picture = w->grab().toImage();
        for (const char* name : {"bOK", "bAlternate"}) {
            auto* button = child<QWidget>(w, name);
            QVERIFY(button->isVisible());
            const QRect r = button->geometry();
            QVERIFY2(r.bottom() + 8 < w->height(), name);
            // bottom() is the button's own last row, so the check starts one below it. Three rows
            // are sampled at the left, middle and right; a grey level of 200 or more counts as
            // light paper, and a frame or a shadow would be darker.
            for (int y = r.bottom() + 1; y <= r.bottom() + 3; ++y)
                for (int x : {r.left(), r.center().x(), r.right()})
                    QVERIFY2(qGray(picture.pixel(x, y)) >= 200,
                             qPrintable(QStringLiteral("%1 at (%2, %3): %4")
                                            .arg(QLatin1String(name))
                                            .arg(x)
                                            .arg(y)
                                            .arg(qGray(picture.pixel(x, y)))));
        }
    }

    void infoBoxHeights_data() {
        QTest::addColumn<bool>("showInfo");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("toggled");
        // The information box accounts for the 56 pixels between 266 and 210. "toggled" is the
        // height after one click on the mark, which is the other row's starting height.
        QTest::newRow("shown") << true << 266 << 210;
        QTest::newRow("hidden") << false << 210 << 266;
    }
    void infoBoxHeights() {
        QFETCH(bool, showInfo);
        QFETCH(int, height);
        QFETCH(int, toggled);
        Config.ShowInfo = showInfo;
        TformLembrete* w = open(ModeNew);
        QCOMPARE(w->width(), 255);
        QCOMPARE(w->height(), height);
        QCOMPARE(w->InfoShown(), showInfo);
        // Clicks on the expand mark, its far corner included.
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(238, 193));
        QCOMPARE(w->height(), toggled);
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(226, 180));
        QCOMPARE(w->height(), height);
        // A double click is two clicks: two toggles.
        const QPoint at(240, 190);
        QTest::mouseClick(w, Qt::LeftButton, {}, at);
        QTest::mousePress(w, Qt::LeftButton, {}, at);
        QMouseEvent dbl(QEvent::MouseButtonDblClick, at, w->mapToGlobal(at), Qt::LeftButton,
                        Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w, &dbl);
        QTest::mouseRelease(w, Qt::LeftButton, {}, at);
        // If the second click of the pair were swallowed, a single toggle would remain and the
        // window would stand at the other height, 210 instead of 266 in the first row.
        QCOMPARE(w->height(), height);
        // A click beside it drags, it doesn't toggle.
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(220, 193));
        QCOMPARE(w->height(), height);
        // The scroll area keeps its place in both states. Its top, 211, lies just below the folded
        // height of 210, and its end, 265, just inside 266, so changing the window's height is
        // enough to hide or show it.
        QCOMPARE(child<QScrollArea>(w, "scroll")->geometry(), QRect(12, 211, 236, 54));
    }

    // ---- Placement -----------------------------------------------------------------------

    void cascade() {
        QList<QPointer<TformLembrete>> w;
        for (int i = 0; i < 3; ++i)
            w << open(ModeNew);
        // Halves are cut down: 769 / 2 gives 384. Each further window opens 20 pixels to the right
        // of and below the last one.
        QCOMPARE(w[0]->pos(), QPoint(384, 251)); // (1024 - 255) / 2, (768 - 266) / 2
        QCOMPARE(w[1]->pos(), QPoint(404, 271));
        QCOMPARE(w[2]->pos(), QPoint(424, 291));
        // Closing the newest gives its place to the next one.
        w[2]->close();
        QCOMPARE(LembreteWindowPos, QPoint(404, 271));
        QCOMPARE(open(ModeNew)->pos(), QPoint(424, 291));
        // Closing an older one whose place is at or above the cascade point steps it back.
        w[1]->close();
        // The point is set from the place of the window that closed, less 20 each way, and not
        // from its own last value. It stood at (424, 291); closing the window at (404, 271) gives
        // (384, 251), so the next one opens exactly where that window was.
        QCOMPARE(LembreteWindowPos, QPoint(384, 251));
        QCOMPARE(open(ModeNew)->pos(), QPoint(404, 271));
        // A window dragged beyond the cascade point leaves it alone.
        w[0]->move(700, 500);
        w[0]->close();
        QCOMPARE(LembreteWindowPos, QPoint(404, 271));
    }

    void placement_data() {
        QTest::addColumn<QPoint>("from");
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QPoint>("placed");
        QTest::newRow("centred") << QPoint(-1, -1) << QSize(700, 600) << QPoint(222, 167);
        QTest::newRow("centred, one coordinate negative")
            << QPoint(50, -1) << QSize(700, 600) << QPoint(222, 167);
        // On a screen smaller than the window the centred position is negative: (200 - 255) / 2 is
        // cut to -27 and (200 - 266) / 2 is -33. It is used as it is, not moved to 0.
        QTest::newRow("centred on a screen smaller than the window")
            << QPoint(-1, -1) << QSize(200, 200) << QPoint(-27, -33);
        // 440 + 20 = 460, and 460 + 255 = 715 goes past 700, so x returns to 0. Only that axis
        // wraps; y goes on to 120.
        QTest::newRow("right edge wraps") << QPoint(440, 100) << QSize(700, 600) << QPoint(0, 120);
        // 425 + 20 + 255 is exactly 700 and still fits: a window may touch the edge, and one pixel
        // more would wrap.
        QTest::newRow("exactly at the right edge")
            << QPoint(425, 100) << QSize(700, 600) << QPoint(445, 120);
        QTest::newRow("bottom edge wraps") << QPoint(100, 320) << QSize(700, 600) << QPoint(120, 0);
        // The same limit downwards: 314 + 20 + 266 = 600 fits, whereas 320 in the row above
        // reaches 606 and wraps to 0.
        QTest::newRow("exactly at the bottom edge")
            << QPoint(100, 314) << QSize(700, 600) << QPoint(120, 334);
        QTest::newRow("both wrap") << QPoint(500, 400) << QSize(700, 600) << QPoint(0, 0);
    }
    void placement() {
        QFETCH(QPoint, from);
        QFETCH(QSize, screen);
        QFETCH(QPoint, placed);
        SetReminderScreenSize([screen] { return screen; });
        LembreteWindowPos = from;
        TformLembrete* w = open(ModeNew);
        // Put back before the comparisons, because a failing QCOMPARE leaves the function at once
        // and later tests would then run with this row's screen.
        SetReminderScreenSize([] { return QSize(1024, 768); });
        QCOMPARE(w->pos(), placed);
        QCOMPARE(LembreteWindowPos, placed);
    }

    void restoreKeepsTheWindowAsItWas() {
        TformLembrete* w = open(ModeNew);
        memo(w)->setPlainText(QStringLiteral("a meio"));
        eHora(w)->SetText(QStringLiteral("1015"));
        const QPoint at = w->pos();
        // With the clock an hour on, filling the fields again would show 0930 instead of the typed
        // 1015, and placing the window again would move it by 20 pixels. Either would show that
        // the second show() was treated as a first one.
        clock->advanceSeconds(3600);
        w->hide(); // the application minimised, then restored
        w->show();
        QCOMPARE(w->pos(), at);
        QCOMPARE(LembreteWindowPos, at);
        QCOMPARE(memo(w)->toPlainText(), QStringLiteral("a meio"));
        QCOMPARE(eHora(w)->Text(), QStringLiteral("1015"));
    }

    // ---- An alarm opens by itself: on top, the keyboard left where the user types ---------

    void alarmTakesKeyboardOnlyFromUsOrNobody_data() {
        using platform::ActiveWindow;
        // Together the rows give the rule. Typing in a field of ours always refuses; otherwise
        // another program's window refuses, while ours or nobody's accepts. Qt's own idea of being
        // active, programActive, counts only when the window system gives no answer.
        QTest::addColumn<bool>("programActive");
        QTest::addColumn<bool>("typingHere");
        QTest::addColumn<int>("desktop");
        QTest::addColumn<bool>("takes");
        QTest::newRow("another program has it")
            << false << false << int(ActiveWindow::Other) << false;
        // The window system knows better: a window of ours that closed may leave Qt "active".
        QTest::newRow("another program, Qt says ours")
            << true << false << int(ActiveWindow::Other) << false;
        QTest::newRow("nobody has it") << false << false << int(ActiveWindow::Nobody) << true;
        QTest::newRow("a window of ours has it")
            << false << false << int(ActiveWindow::Ours) << true;
        // Writing a new reminder, a date, the server's address: those keys stay there.
        QTest::newRow("a field of ours has it") << true << true << int(ActiveWindow::Ours) << false;
        QTest::newRow("not known, ours") << true << false << int(ActiveWindow::Unknown) << true;
        QTest::newRow("not known, a field of ours")
            << true << true << int(ActiveWindow::Unknown) << false;
        QTest::newRow("not known") << false << false << int(ActiveWindow::Unknown) << false;
    }
    void alarmTakesKeyboardOnlyFromUsOrNobody() {
        QFETCH(bool, programActive);
        QFETCH(bool, typingHere);
        QFETCH(int, desktop);
        QFETCH(bool, takes);
        QCOMPARE(AlarmTakesKeyboard(programActive, typingHere, platform::ActiveWindow(desktop)),
                 takes);
    }

    // The check's alarm is kept above the other windows (the foreground window it always was);
    // a window the user opens from the list is not; the quiet show leaves nothing behind.
    void alarmWindowIsKeptOnTop() {
        AddLembrete(Rec(At(2003, 3, 10, 8, 0), "Alarme"));
        AddLembrete(Rec(At(2003, 3, 11, 9, 0), "Da lista"));
        // Pretends another program has the keyboard, so the alarm opens by the quiet path that
        // does not activate it. The probe is taken away right after the two windows open.
        SetActiveWindowProbe([] { return platform::ActiveWindow::Other; });
        OpenReminderWindow(0, ModeAlarm);
        OpenReminderWindow(1, ModeEdit);
        SetActiveWindowProbe({});
        TformLembrete *alarm = nullptr, *edit = nullptr;
        for (QWidget* w : WindowInventory())
            if (auto* r = qobject_cast<TformLembrete*>(w)) {
                // These windows were not made by open(), so they are registered here for cleanup()
                // to close them before the store goes.
                opened << r;
                (r->Mode == ModeAlarm ? alarm : edit) = r;
            }
        QVERIFY(alarm && edit);
        QCOMPARE(alarm->Lembrete.Text, QByteArray("Alarme"));
        QVERIFY(alarm->isVisible() && edit->isVisible());
        QVERIFY(alarm->windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(alarm->windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(!(edit->windowFlags() & Qt::WindowStaysOnTopHint));
        // The attribute is needed only for the first quiet show. Left on, it would keep the window
        // from being activated each time it is shown again, for example after the application is
        // restored.
        QVERIFY(!alarm->testAttribute(Qt::WA_ShowWithoutActivating));
        QCOMPARE(memo(alarm)->toPlainText(), QStringLiteral("Alarme"));
    }

    // ---- Pictures to look at: TQ_SNAPSHOT_DIR=folder ---------------------------------------

    void snapshots() {
        const QString out = qEnvironmentVariable("TQ_SNAPSHOT_DIR");
        // Without the variable the test is reported as skipped, so an ordinary run writes no
        // files.
        if (out.isEmpty()) QSKIP("TQ_SNAPSHOT_DIR not set");
        InstallFontSubstitutes();
        AddLembrete(Rec(At(2003, 12, 25, 8, 30),
                        "Ceia de Natal na casa da v\xf3. Levar o vinho e os presentes das "
                        "crian\xe7"
                        "as.\r\nLigar antes para confirmar o hor\xe1rio.",
                        RepeatYearly));
        AddLembrete(Rec(At(2003, 3, 17, 14, 0), "Reuni\xe3o com o contador", RepeatMonthly));
        const struct {
            uint8_t mode;
            int entry;
            bool info;
            const char* name;
            // Null leaves the date the window proposes or has stored; otherwise the text is set
            // and the field's exit handler called, so that the information for that day is in the
            // picture.
            const char* date; // typed into eData, then left
        } shots[] = {{ModeNew, -1, true, "new", nullptr},
                     {ModeAlarm, 1, true, "alarm", nullptr},
                     {ModeEdit, 0, true, "edit", nullptr},
                     {ModeAlarm, 1, false, "alarm-noinfo", nullptr},
                     {ModeNew, -1, true, "long-events", "25/07/2003"},
                     {ModeNew, -1, true, "mothers-day", "11/05/2003"}};
        for (const auto& s : shots) {
            Config.ShowInfo = s.info;
            TformLembrete* w = open(s.mode, s.entry);
            QVERIFY(QTest::qWaitForWindowExposed(w));
            if (s.date) {
                eData(w)->SetText(QLatin1String(s.date));
                w->eDataExit();
            }
            QCoreApplication::processEvents(); // the box shows its scroll bar
            // save() returns false when it cannot write, so the folder must already exist or the
            // test fails here.
            QVERIFY(w->grab().save(out + QStringLiteral("/lembrete-%1.png").arg(s.name)));
            w->close();
        }
    }

    // ---- The text's limit ----------------------------------------------------------------

    void typingStopsAtTheLimit() {
        TformLembrete* w = open(ModeNew);
        // Inserted through the memo as the user's typing is, so the limit applies; the excess is
        // cut and what fits is kept.
        memo(w)->insertPlainText(QString(1100, u'x'));
        QCOMPARE(memo(w)->toPlainText().size(), MaxLembreteText);
        // A line break is stored as CR LF: two of the limit's characters.
        memo(w)->clear();
        memo(w)->insertPlainText(QString(1000, u'y') + QString(20, u'\n'));
        const QString t = memo(w)->toPlainText();
        // size() already counts each break once, so adding the number of breaks gives the length
        // with CR LF. The attempt weighs 1000 + 2 * 20 = 1040, and only as many breaks as fit
        // remain.
        QCOMPARE(t.size() + t.count(u'\n'), MaxLembreteText);
        memo(w)->insertPlainText(QStringLiteral("z"));
        QCOMPARE(memo(w)->toPlainText(), t);
    }

    void longerStoredTextIsKept() {
        const QByteArray longText(1500, 'q');
        QPointer<TformLembrete> w = openStored(ModeEdit, Rec(At(2003, 3, 10, 8), longText));
        // The limit holds for what is typed, not for what is loaded: 1500 characters arrive whole.
        // Cutting them on opening would lose text when the user merely presses OK.
        QCOMPARE(memo(w)->toPlainText().size(), 1500);
        w->bOKClick();
        QVERIFY(closed(w));
        QCOMPARE(ReadAt(0).Text, longText);
    }
};

// Supplies main() with a QApplication, which the widgets need. The .moc file is included after it
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestLembrete)
#include "test_lembrete.moc"
