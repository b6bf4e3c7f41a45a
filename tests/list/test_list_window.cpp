// The list window: listing a range, the date fields, the text box, alter and delete, refresh.
#include "controls/dateedit.h"
#include "tests/list/listfixture.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>

// Each test gets a fresh ListFixture, calls the window's handlers directly and compares what it
// then holds: ListedEntries for the reminders found, model for the grid's cells, mTexto for the
// text box. Message boxes are recorded in fx->boxes.seen and take their replies from
// fx->boxes.answers. A reply has to be queued before the click that asks, because the box is
// answered inside that call.
class TestListWindow : public QObject {
    Q_OBJECT
    std::unique_ptr<ListFixture> fx;

    // The store every range test lists from (10 March 2024 is the day in the middle).
    static void AddRangeStore() {
        // Repeats daily from 1 March, so it would turn up in each range below if repeats counted;
        // the expected texts have it just where 1 March itself is in range.
        Add(At(2024, 3, 1, 8, 0), "diario", RepeatDaily);
        // One minute before the middle day begins; with the next line it pins the lower bound of a
        // range to 00:00.
        Add(At(2024, 3, 9, 23, 59), "antes");
        Add(At(2024, 3, 10, 0, 0), "inicio");
        Add(At(2024, 3, 10, 12, 0), "meio");
        // The last minute of the middle day and, on the next line, the first of the day after:
        // together they pin the upper bound.
        Add(At(2024, 3, 10, 23, 59), "fim");
        Add(At(2024, 3, 11, 0, 0), "depois");
    }

private slots:
    void initTestCase() { InstallFontSubstitutes(); }
    void init() { fx = std::make_unique<ListFixture>(); }
    // Runs after a failed test too, so no window or store state reaches the next init(). After
    // closeMarkAndVoltarClose the list pointer in the fixture is already null here.
    void cleanup() { fx.reset(); }

    void opensWithTodayAndAWeekAndNothingListed() {
        // The fixture's day is 10 March 2024, and the end is that plus 7. As the end day is listed
        // in full, the opening range covers eight dates, 10 to 17 March; many tests below list
        // with it unchanged.
        QCOMPARE(fx->list->eInicio->Date(), At(2024, 3, 10));
        QCOMPARE(fx->list->eFim->Date(), At(2024, 3, 17));
        QCOMPARE(fx->list->ListedEntries.Count(), 0);
        // With nothing listed the grid still holds one blank row, so rowCount() is 1 for no
        // reminder as well as for one. ListedEntries.Count() tells the two apart.
        QCOMPARE(fx->list->model->rowCount(), 1);
        QVERIFY(fx->list->mTexto->toPlainText().isEmpty());
        QCOMPARE(fx->list->size(), QSize(417, 278));
    }

    void emptyStoreListsHeaderAndOneEmptyRowSilently() {
        fx->list->bListarClick();
        QCOMPARE(fx->list->ListedEntries.Count(), 0);
        QCOMPARE(fx->list->model->rowCount(), 1);
        for (int c = 0; c < 3; ++c)
            QVERIFY(fx->list->model->CellText(0, c).isEmpty());
        QCOMPARE(fx->list->model->headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(),
                 QStringLiteral("Repetição"));
        QVERIFY(fx->boxes.seen.isEmpty());
        // Listing has to leave IndexInUse down again when it returns, on the path that finds
        // nothing as well.
        QVERIFY(!IndexInUse);
    }

    void listsWholeDays_data() {
        QTest::addColumn<TDateTime>("start");
        QTest::addColumn<TDateTime>("end");
        QTest::addColumn<QStringList>("texts");
        // Both fields hold 00:00 of 10 March, yet "fim" at 23:59 is in and "depois" at 00:00 on
        // the 11th is out: the end reaches up to, and leaves out, 00:00 of the day after it.
        QTest::newRow("one day, 00:00 in, next 00:00 out")
            << At(2024, 3, 10) << At(2024, 3, 10) << QStringList{"inicio", "meio", "fim"};
        // Moving the end to the 11th moves the excluded bound to 00:00 on the 12th, which takes in
        // "depois".
        QTest::newRow("two days") << At(2024, 3, 10) << At(2024, 3, 11)
                                  << QStringList{"inicio", "meio", "fim", "depois"};
        // "diario" recurs on all of these days, but its stored date, 1 March, lies before the
        // start.
        QTest::newRow("stored day only, not later repeats")
            << At(2024, 3, 2) << At(2024, 3, 9) << QStringList{"antes"};
        QTest::newRow("from the repeating one's day")
            << At(2024, 3, 1) << At(2024, 3, 9) << QStringList{"diario", "antes"};
    }
    // Comparing rowCount() with the number of texts works because no data row expects an empty
    // result; that would give one blank row against zero texts.
    void listsWholeDays() {
        QFETCH(TDateTime, start);
        QFETCH(TDateTime, end);
        QFETCH(QStringList, texts);
        AddRangeStore();
        fx->Range(start, end);
        fx->list->bListarClick();
        QCOMPARE(fx->list->model->rowCount(), texts.size());
        QCOMPARE(fx->ShownTexts(), texts);
        QVERIFY(fx->boxes.seen.isEmpty());
        QVERIFY(!IndexInUse);
    }

    void cellsShowDateTimeAndRepetition() {
        // 10 March is the first day of the opening range, so no range has to be set. The
        // single-digit hour and minute, 9:05, show that the time cell pads to two digits.
        Add(At(2024, 3, 10, 9, 5), "x", RepeatWeekly);
        fx->list->bListarClick();
        QCOMPARE(fx->list->model->CellText(0, 0), QStringLiteral("10/03/2024"));
        QCOMPARE(fx->list->model->CellText(0, 1), QStringLiteral("09:05"));
        QCOMPARE(fx->list->model->CellText(0, 2), QStringLiteral("Semanal"));
        QCOMPARE(fx->list->model->data(fx->list->model->index(0, 1), Qt::TextAlignmentRole).toInt(),
                 int(Qt::AlignCenter));
    }

    // Reminders with the same date and time keep their places from LembreteIndex; the list must
    // not sort them again by text or by Id.
    void equalDateTimesInIndexOrder() {
        for (const char* t : {"primeiro", "segundo", "terceiro"})
            Add(At(2024, 3, 12, 10, 0), t);
        fx->list->bListarClick();
        QCOMPARE(fx->list->ListedEntries.Count(), 3);
        // The three are the whole store and all in range, so row i of the list and position i of
        // the index are the same reminder.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(fx->list->ListedEntries[i].Id, LembreteIndex[i].Id);
        // Each add goes in front of the equal ones.
        QCOMPARE(fx->ShownTexts(), (QStringList{"terceiro", "segundo", "primeiro"}));
    }

    void nothingFoundMessageOnlyInFront_data() {
        QTest::addColumn<bool>("inFront");
        QTest::addColumn<TDateTime>("start");
        QTest::addColumn<TDateTime>("end");
        QTest::newRow("empty range, in front") << true << At(2024, 3, 20) << At(2024, 3, 25);
        QTest::newRow("empty range, behind") << false << At(2024, 3, 20) << At(2024, 3, 25);
        // A start after the end is not refused or swapped: it lists as an empty range and gives
        // the same message.
        QTest::newRow("start after end, in front") << true << At(2024, 3, 11) << At(2024, 3, 10);
    }
    // A listing that finds nothing says so just when the list window is the active one. Both ways
    // it must clear what the earlier listing left: entries, rows and text.
    void nothingFoundMessageOnlyInFront() {
        QFETCH(bool, inFront);
        QFETCH(TDateTime, start);
        QFETCH(TDateTime, end);
        AddRangeStore();
        fx->list->bListarClick(); // lists something first, so that the grid has to clear
        // The opening range, 10 to 17 March, holds "inicio", "meio", "fim" and "depois"; "antes"
        // and "diario" lie before it.
        QCOMPARE(fx->list->ListedEntries.Count(), 4);
        // Takes the active state away from the list. It is declared outside the branch so that it
        // is still there, and active, during the second listing.
        QWidget other;
        if (!inFront) {
            other.show();
            QApplication::setActiveWindow(&other);
        } else {
            QApplication::setActiveWindow(fx->list);
        }
        // Checks the setup itself: if the activation had not taken effect, the message checks
        // below would be testing the wrong case.
        QCOMPARE(fx->list->isActiveWindow(), inFront);
        fx->Range(start, end);
        fx->list->bListarClick();
        QCOMPARE(fx->list->ListedEntries.Count(), 0);
        QCOMPARE(fx->list->model->rowCount(), 1);
        QVERIFY(fx->list->mTexto->toPlainText().isEmpty());
        if (inFront) {
            QCOMPARE(fx->boxes.texts(), QStringList{"Nenhum lembrete encontrado"});
            QCOMPARE(fx->boxes.seen[0].flags,
                     unsigned(platform::MB_SYSTEMMODAL | platform::MB_ICONERROR));
            QCOMPARE(fx->boxes.seen[0].caption, QStringLiteral("Tavolim Quenar 3.0"));
        } else {
            QVERIFY(fx->boxes.seen.isEmpty());
        }
        QVERIFY(!IndexInUse);
    }

    // The two fields are not treated alike. Leaving the end field raises an end that lies before
    // the start, while leaving the start field does not touch the end.
    void dateFieldsNormalise_data() {
        QTest::addColumn<QString>("startText");
        QTest::addColumn<QString>("endText");
        QTest::addColumn<QString>("how"); // which field is left, and how
        QTest::addColumn<TDateTime>("start");
        QTest::addColumn<TDateTime>("end");
        QTest::newRow("end before start raised on leaving")
            << "10/03/2024"
            << "05/03/2024"
            << "exitFim" << At(2024, 3, 10) << At(2024, 3, 10);
        QTest::newRow("end before start raised on Enter")
            << "10/03/2024"
            << "05/03/2024"
            << "enterFim" << At(2024, 3, 10) << At(2024, 3, 10);
        QTest::newRow("end after start kept") << "10/03/2024"
                                              << "12/03/2024"
                                              << "exitFim" << At(2024, 3, 10) << At(2024, 3, 12);
        // Two steps in order: 31 February is first made a real date, as 31/04 becomes 30/04 in the
        // last row, and the end of February, still being before 10 March, is then raised to the
        // start.
        QTest::newRow("end repaired then raised")
            << "10/03/2024"
            << "31/02/2024"
            << "exitFim" << At(2024, 3, 10) << At(2024, 3, 10);
        // The fields stay at 20 and 12 March, a range that lists nothing, until the end field is
        // left.
        QTest::newRow("start after end left alone")
            << "20/03/2024"
            << "12/03/2024"
            << "exitInicio" << At(2024, 3, 20) << At(2024, 3, 12);
        QTest::newRow("start repaired on Enter")
            << "31/04/2024"
            << "12/05/2024"
            << "enterInicio" << At(2024, 4, 30) << At(2024, 5, 12);
    }
    void dateFieldsNormalise() {
        QFETCH(QString, startText);
        QFETCH(QString, endText);
        QFETCH(QString, how);
        QFETCH(TDateTime, start);
        QFETCH(TDateTime, end);
        fx->list->eInicio->SetText(startText);
        fx->list->eFim->SetText(endText);
        // The ending of "how" picks the field and its beginning picks the way out: Enter is sent
        // as a key to the field's editor, while leaving calls the exit handler, so the test needs
        // no real change of focus.
        TDateEdit* field = how.endsWith(QLatin1String("Fim")) ? fx->list->eFim : fx->list->eInicio;
        if (how.startsWith(QLatin1String("enter")))
            QTest::keyClick(field->Editor(), Qt::Key_Return);
        else if (field == fx->list->eFim)
            fx->list->eFimExit();
        else
            fx->list->eInicioExit();
        QCOMPARE(fx->list->eInicio->Date(), start);
        QCOMPARE(fx->list->eFim->Date(), end);
        // The text shown has to be rewritten along with the value; after "31/04/2024" the field
        // must read 30/04/2024 and not keep what was typed.
        QCOMPARE(field->Text(), DateToText(field == fx->list->eFim ? end : start));
    }

    void alterAndDeleteOnTheEmptyRowDoNothing() {
        Add(At(2024, 3, 10, 10, 0), "fora");
        fx->Range(At(2024, 3, 1), At(2024, 3, 2));
        // With no window active the listing that finds nothing stays silent, so a box seen further
        // down could only come from altering or deleting.
        QApplication::setActiveWindow(nullptr);
        fx->list->bListarClick(); // nothing in range: the empty row
        fx->list->bAlterClick();
        fx->list->bDelClick();
        QVERIFY(fx->boxes.seen.isEmpty());
        QVERIFY(ReminderWindows().isEmpty());
        // "fora" is in the store but outside the range; the blank row must not stand for it or for
        // any other reminder.
        QCOMPARE(LembreteIndex.Count(), 1);
        QVERIFY(!IndexInUse);
    }

    // The question, then only the deleted reminder's window goes: the others (an alarm, a
    // reminder being altered, a new one being written) stay, each over its reminder as stored.
    void deleteAsksAndClosesOnlyItsWindow_data() {
        QTest::addColumn<int>("answer");
        QTest::newRow("yes") << int(platform::IDYES);
        QTest::newRow("no") << int(platform::IDNO);
    }
    void deleteAsksAndClosesOnlyItsWindow() {
        QFETCH(int, answer);
        Add(At(2024, 3, 10, 8, 0), "um");
        Add(At(2024, 3, 11, 8, 0), "dois");
        Add(At(2024, 3, 12, 8, 0), "tres");
        fx->list->bListarClick();
        // The first argument is a position in the index, which runs by date: 0 is "um", 1 is
        // "dois", 2 is "tres".
        OpenReminderWindow(0, ModeAlarm); // the deleted reminder's own
        OpenReminderWindow(1, ModeAlarm);
        OpenReminderWindow(2, ModeEdit);
        auto* fresh = new TformLembrete(nullptr);
        fresh->setAttribute(Qt::WA_DeleteOnClose);
        fresh->show();
        QCOMPARE(ReminderWindows().size(), 4);
        // These pointers turn null when their window is deleted, so the checks below can ask
        // whether a window is gone without touching a freed object.
        QPointer<TformLembrete> own, alarm, edit, novo = fresh;
        for (TformLembrete* w : ReminderWindows()) {
            if (w->Mode == ModeNew) continue;
            // The text is tested before the mode because the window of "um" is in ModeAlarm too;
            // the other way round it could be taken for the alarm that has to stay.
            if (w->Lembrete.Text == "um")
                own = w;
            else if (w->Mode == ModeAlarm)
                alarm = w;
            else
                edit = w;
        }
        QVERIFY(own && alarm && edit && novo);
        QApplication::setActiveWindow(fx->list);
        fx->list->SelectRow(0);
        fx->boxes.answers << answer;
        fx->list->bDelClick();
        QCOMPARE(fx->boxes.seen.size(), 1);
        QCOMPARE(
            fx->boxes.seen[0].text,
            QStringLiteral("Deseja realmente excluir este lembrete?\n\n10/03/2024 às 08:00: um"));
        // The flags are compared whole. MB_DEFBUTTON2 makes "no" the default button, so pressing
        // Enter by reflex deletes nothing.
        QCOMPARE(fx->boxes.seen[0].flags,
                 unsigned(platform::MB_SYSTEMMODAL | platform::MB_DEFBUTTON2 |
                          platform::MB_ICONQUESTION | platform::MB_YESNO));
        if (answer == platform::IDYES) {
            // The window is deleted through the event loop some time after the click, so this
            // waits instead of checking once.
            QTRY_VERIFY(!own);
            QCOMPARE(LembreteIndex.Count(), 2);
            // Listed again with its dates.
            QCOMPARE(fx->ShownTexts(), (QStringList{"dois", "tres"}));
        } else {
            QVERIFY(own && own->isVisible());
            QCOMPARE(LembreteIndex.Count(), 3);
        }
        // Carries out the deletions still waiting, so that a window closed by mistake is already
        // null at the next checks instead of passing as visible.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(alarm && alarm->isVisible() && alarm->Mode == ModeAlarm);
        QVERIFY(edit && edit->isVisible() && edit->Mode == ModeEdit);
        QVERIFY(novo && novo->isVisible());
        // After "yes" the index has closed up: "dois" went from position 1 to 0 and "tres" from 2
        // to 1. A window that held on to its old position would now stand over the wrong reminder.
        QCOMPARE(alarm->Lembrete.Text, QByteArray("dois"));
        QCOMPARE(edit->Lembrete.Text, QByteArray("tres"));
        // Still over their reminders: an answer there acts on the stored one.
        fx->boxes.answers << platform::IDYES;
        // In ModeAlarm this button reads "Excluir", so it deletes the alarm's own reminder,
        // "dois". What is left is "tres" after an earlier "yes", and "um" and "tres" after "no".
        alarm->bAlternateClick();
        QTRY_VERIFY(!alarm);
        const QStringList left =
            answer == platform::IDYES ? QStringList{"tres"} : QStringList{"um", "tres"};
        QCOMPARE(fx->ShownTexts(), left);
        QVERIFY(!IndexInUse);
    }

    // The question names the reminder of the selected row by its text's first line, cut when
    // long; the answer "no" leaves every reminder as it was.
    void deleteQuestionNamesTheReminder_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("named");
        // The name ends at the line break, and the CR before the LF must not be left at its end.
        QTest::newRow("first line of several")
            << QByteArray("Dentista\r\nlevar exames") << QStringLiteral("Dentista");
        // Byte E3 is "ã" in Windows-1252, so the stored bytes have to be converted for the
        // question. The two blanks at the end are dropped.
        QTest::newRow("accents") << QByteArray("Reuni\xe3o  ") << QStringLiteral("Reunião");
        // 80 letters come out as 59 and an ellipsis, 60 characters in all.
        QTest::newRow("long line cut")
            << QByteArray(80, 'a') << QString(59, QLatin1Char('a')) + QChar(0x2026);
    }
    void deleteQuestionNamesTheReminder() {
        QFETCH(QByteArray, text);
        QFETCH(QString, named);
        Add(At(2024, 3, 10, 8, 0), "um");
        Add(At(2024, 3, 11, 21, 5), text, RepeatWeekly);
        fx->list->bListarClick();
        fx->list->SelectRow(1);
        fx->boxes.answers << int(platform::IDNO);
        fx->list->bDelClick();
        QCOMPARE(fx->boxes.seen.size(), 1);
        QCOMPARE(
            fx->boxes.seen[0].text,
            QStringLiteral("Deseja realmente excluir este lembrete?\n\n11/03/2024 às 21:05: ") +
                named);
        // Shortening is for the question alone: after "no" the stored text must match byte for
        // byte, line break and trailing blanks included.
        QCOMPARE(LembreteIndex.Count(), 2);
        TLembrete kept;
        ReadLembrete(1, kept);
        QCOMPARE(kept.Text, text);
        QCOMPARE(kept.Repeat, uint8_t(RepeatWeekly));
        ReadLembrete(0, kept);
        QCOMPARE(kept.Text, QByteArray("um"));
    }

    // No row is highlighted while nothing is listed; a listing selects its first reminder.
    void emptyRowNeverHighlighted() {
        // The blank row exists in the model, but it must be neither current nor selected, or
        // altering and deleting would have a row to act on.
        QVERIFY(!fx->list->gridLembretes->currentIndex().isValid());
        QVERIFY(!fx->list->gridLembretes->selectionModel()->hasSelection());
        Add(At(2024, 3, 10, 8, 0), "um");
        Add(At(2024, 3, 11, 8, 0), "dois");
        fx->list->bListarClick();
        QCOMPARE(fx->list->gridLembretes->currentIndex().row(), 0);
        QVERIFY(fx->list->gridLembretes->selectionModel()->isRowSelected(0, {}));
        QCOMPARE(fx->list->mTexto->toPlainText(), QStringLiteral("um"));
        fx->Range(At(2024, 3, 20), At(2024, 3, 21));
        // Keeps the message for an empty listing away, so that the later check on boxes.seen
        // speaks for the delete button alone.
        QApplication::setActiveWindow(nullptr);
        fx->list->bListarClick(); // nothing found
        QCOMPARE(fx->list->ListedEntries.Count(), 0);
        QVERIFY(!fx->list->gridLembretes->currentIndex().isValid());
        QVERIFY(!fx->list->gridLembretes->selectionModel()->hasSelection());
        QVERIFY(fx->list->mTexto->toPlainText().isEmpty());
        // No answer is queued on purpose: without a selected row the question must not come up.
        fx->list->bDelClick(); // nothing to delete, nothing asked
        QVERIFY(fx->boxes.seen.isEmpty());
        QCOMPARE(LembreteIndex.Count(), 2);
    }

    // Another client's series: whether it goes from every device or only stops here is asked,
    // and noted for the sync; the other reminder stays as it was.
    void deletingAnotherClientsSeriesAsks_data() {
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<int>("chosen"); // a TAlteration::Series, or -1: nothing deleted
        // "Yes" to the first question settles it, so just one answer is queued, and the check on
        // boxes.seen makes sure that no second question follows.
        QTest::newRow("the whole series")
            << QList<int>{platform::IDYES} << int(TAlteration::Series::Everywhere);
        // "No" to deleting everywhere leads to the second question, whether to stop the series on
        // this computer alone.
        QTest::newRow("here only")
            << QList<int>{platform::IDNO, platform::IDYES} << int(TAlteration::Series::HereOnly);
        QTest::newRow("neither") << QList<int>{platform::IDNO, platform::IDNO} << -1;
    }
    void deletingAnotherClientsSeriesAsks() {
        QFETCH(QList<int>, answers);
        QFETCH(int, chosen);
        Add(At(2024, 3, 10, 8, 0), "um");
        Add(At(2024, 3, 11, 8, 0), "serie", RepeatWeekly);
        // Makes the store see "serie" as another client's, while "um" stays an ordinary reminder.
        SetOthersSeriesProvider([](const TLembrete& r) { return r.Text == "serie"; });
        // The notes have to be running before the deletion, or there would be none to read
        // afterwards.
        QVERIFY(StartAlterationNotes());
        fx->list->bListarClick();
        QApplication::setActiveWindow(fx->list);
        fx->list->SelectRow(1);
        fx->boxes.answers << answers;
        fx->list->bDelClick();
        // The provider and the notes are put back before the comparisons, since a failing QCOMPARE
        // leaves the function at once and would pass them on to later tests.
        SetOthersSeriesProvider({});
        const std::vector<TAlteration> notes = ReadAlterationNotes();
        StopAlterationNotes();
        QCOMPARE(fx->boxes.seen.size(), answers.size());
        QVERIFY(fx->boxes.seen[0].text.contains(QStringLiteral("em todos os aparelhos?")));
        // The far-reaching question has "no" as its default. The second one, about this computer
        // alone, has its first button as the default.
        QVERIFY(fx->boxes.seen[0].flags & platform::MB_DEFBUTTON2);
        if (answers.size() > 1) {
            QVERIFY(fx->boxes.seen[1].text.contains(QStringLiteral("só neste computador?")));
            QVERIFY(!(fx->boxes.seen[1].flags & platform::MB_DEFBUTTON2));
        }
        const QStringList left = chosen < 0 ? QStringList{"um", "serie"} : QStringList{"um"};
        QCOMPARE(fx->ShownTexts(), left);
        QCOMPARE(LembreteIndex.Count(), chosen < 0 ? 2 : 1);
        // Answering "no" twice must leave no note at all, or the sync would be told of a deletion
        // that did not happen.
        QCOMPARE(notes.size(), size_t(chosen < 0 ? 0 : 1));
        if (chosen >= 0) {
            QCOMPARE(int(notes[0].SeriesDeletion), chosen);
            // By now the reminder is gone from the store, so the note has to carry a copy of it as
            // it was, its repetition included.
            QCOMPARE(notes[0].Before.Text, QByteArray("serie"));
            QCOMPARE(int(notes[0].Before.Repeat), int(RepeatWeekly));
        }
        QVERIFY(!IndexInUse);
    }

    void deletingTheLastOneInRangeClearsTheList() {
        Add(At(2024, 3, 10, 8, 0), "um");
        fx->list->bListarClick();
        // No SelectRow() is needed here, because a listing selects its first reminder.
        fx->boxes.answers << platform::IDYES;
        QApplication::setActiveWindow(fx->list);
        fx->list->bDelClick();
        QCOMPARE(LembreteIndex.Count(), 0);
        QCOMPARE(fx->list->ListedEntries.Count(), 0);
        QCOMPARE(fx->list->model->rowCount(), 1);
        QVERIFY(fx->list->mTexto->toPlainText().isEmpty());
    }

    void alterSwitchesAnOpenAlarmWindow() {
        Add(At(2024, 3, 10, 8, 0), "um");
        Add(At(2024, 3, 11, 8, 0), "dois");
        fx->list->bListarClick();
        OpenReminderWindow(1, ModeAlarm);
        QCOMPARE(ReminderWindows().size(), 1);
        TformLembrete* alarm = ReminderWindows().first();
        QCOMPARE(alarm->Mode, uint8_t(ModeAlarm));
        // Fetched once and read again after the switch: the same button changes its text from
        // "Excluir" to "Cancelar", which shows that the window was changed in place and not
        // replaced.
        auto* alternate = alarm->findChild<QPushButton*>(QStringLiteral("bAlternate"));
        QVERIFY(alternate);
        QCOMPARE(alternate->text(), QStringLiteral("Excluir"));
        fx->list->SelectRow(1);
        fx->list->bAlterClick();
        // Still one window: altering must take over the open alarm of "dois" and not put a second
        // window over the same reminder.
        QCOMPARE(ReminderWindows().size(), 1);
        QCOMPARE(alarm->Mode, uint8_t(ModeEdit));
        QCOMPARE(alternate->text(), QStringLiteral("Cancelar"));
        QVERIFY(!IndexInUse);
    }

    void alterOrDoubleClickOpensAnEditWindow_data() {
        QTest::addColumn<bool>("doubleClick");
        QTest::newRow("Alterar") << false;
        QTest::newRow("double click") << true;
    }
    void alterOrDoubleClickOpensAnEditWindow() {
        QFETCH(bool, doubleClick);
        Add(At(2024, 3, 10, 8, 0), "um");
        Add(At(2024, 3, 11, 8, 0), "dois");
        fx->list->bListarClick();
        TformLembrete* newOne = nullptr;
        {
            // A new-reminder window never counts as the reminder's window.
            newOne = new TformLembrete;
            // Made before the click, so that altering meets an open window which it must pass
            // over; the count of 2 below means that an edit window was opened beside it.
            newOne->Mode = ModeNew;
            newOne->show();
        }
        if (doubleClick) {
            QTableView* grid = fx->list->gridLembretes;
            const QPoint p = grid->visualRect(fx->list->model->index(1, 0)).center();
            // The events go to the viewport because visualRect() gives its coordinates. The single
            // click comes first, as with a real mouse, and makes row 1 the current one.
            QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, p);
            QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, p);
        } else {
            fx->list->SelectRow(1);
            fx->list->bAlterClick();
        }
        QCOMPARE(fx->list->SelectedRow(), 1);
        const auto windows = ReminderWindows();
        QCOMPARE(windows.size(), 2);
        // The order of ReminderWindows() is not relied on; the edit window is the one that is not
        // newOne.
        TformLembrete* edit = windows[0] == newOne ? windows[1] : windows[0];
        QCOMPARE(edit->Mode, uint8_t(ModeEdit));
        QCOMPARE(edit->Lembrete.Text, QByteArray("dois"));
        QCOMPARE(newOne->Mode, uint8_t(ModeNew));
    }

    // One run through add, alter and delete. While something is listed, a change in the store
    // lists the same range again; once the list is empty, before the first listing or after the
    // last entry is gone, changes no longer show.
    void refreshesAfterStoreChangesOnlyWhileListing() {
        // Nothing listed: a change elsewhere leaves the window empty.
        Add(At(2024, 3, 10, 8, 0), "um");
        QCOMPARE(fx->list->ListedEntries.Count(), 0);
        fx->list->bListarClick();
        QCOMPARE(fx->list->ListedEntries.Count(), 1);

        Add(At(2024, 3, 11, 8, 0), "dois"); // add
        QCOMPARE(fx->ShownTexts(), (QStringList{"um", "dois"}));

        TLembrete old;
        ReadLembrete(1, old);
        TLembrete changed = old;
        // The opening range begins on 10 March, so moving the reminder to the 9th has to take it
        // off the list, not just change its cells.
        changed.DateTime = At(2024, 3, 9, 8, 0); // out of range now
        changed.Text = "dois alterado";
        AlterLembrete(old, changed); // alter
        QCOMPARE(fx->ShownTexts(), QStringList{"um"});

        TLembrete one;
        // The position is looked up because altering has reordered the index: "dois alterado", now
        // on the 9th, comes before "um".
        ReadLembrete(SearchIndex(At(2024, 3, 10, 8, 0)), one);
        QCOMPARE(one.Text, QByteArray("um"));
        // A listing that comes out empty speaks up just in front, and the last check of this test
        // wants no boxes.
        QApplication::setActiveWindow(nullptr);
        DeleteLembrete(one); // delete: the range is empty now
        QCOMPARE(fx->list->ListedEntries.Count(), 0);

        // 12 March is inside the range, so it is the empty list and not the date that keeps "tres"
        // from showing.
        Add(At(2024, 3, 12, 8, 0), "tres"); // nothing listed: no refresh
        QCOMPARE(fx->list->ListedEntries.Count(), 0);
        QVERIFY(fx->boxes.seen.isEmpty());
    }

    void textBoxFollowsTheSelectedRow() {
        Add(At(2024, 3, 10, 8, 0), "um");
        Add(At(2024, 3, 11, 8, 0), "dois\r\nlinhas");
        fx->list->bListarClick();
        QCOMPARE(fx->list->mTexto->toPlainText(), QStringLiteral("um"));
        // Moves the selection by keyboard, so the text box has to follow the grid's current row
        // and not just mouse clicks.
        QTest::keyClick(fx->list->gridLembretes, Qt::Key_Down);
        QCOMPARE(fx->list->SelectedRow(), 1);
        QCOMPARE(fx->list->mTexto->toPlainText(), QStringLiteral("dois\nlinhas"));
        // The selected row is kept by a new listing, limited to the last row.
        fx->Range(At(2024, 3, 10), At(2024, 3, 10));
        // Row 1 was selected, but the new range holds just "um"; the selection drops to row 0, the
        // last there is, and the text box goes with it.
        fx->list->bListarClick();
        QCOMPARE(fx->list->SelectedRow(), 0);
        QCOMPARE(fx->list->mTexto->toPlainText(), QStringLiteral("um"));
    }

    void textBoxColoursFromSettings() {
        const QPalette pal = fx->list->mTexto->palette();
        // The settings keep a colour with red in the lowest byte, then green, then blue: 0x102030
        // means red 48, green 32, blue 16. Passing the number to QColor as it is would swap red
        // and blue.
        QCOMPARE(pal.color(QPalette::Text),
                 QColor(Config.FrontColor & 0xFF, (Config.FrontColor >> 8) & 0xFF,
                        (Config.FrontColor >> 16) & 0xFF));
        QCOMPARE(pal.color(QPalette::Base),
                 QColor(Config.BackColor & 0xFF, (Config.BackColor >> 8) & 0xFF,
                        (Config.BackColor >> 16) & 0xFF));
    }

    void rowsGrowToTheirTextAndNeverShrink() {
        Add(At(2024, 3, 10, 8, 0), "um", RepeatWeekly);
        Add(At(2024, 3, 11, 8, 0), "dois", RepeatWeekly);
        fx->list->bListarClick();
        TListGrid* grid = fx->list->gridLembretes;
        // Rows are measured while they are drawn, and repaint() draws before it returns, so the
        // height can be read on the next line.
        grid->viewport()->repaint();
        QCOMPARE(grid->rowHeight(0), TListGrid::DefaultRowHeight);
        // A taller font: the rows drawn grow to the text's height and two line widths.
        QFont big = grid->font();
        big.setPixelSize(24);
        grid->setFont(big);
        // The new font does not undo the measures already taken; they have to be dropped so that
        // the next drawing measures the rows again.
        grid->ForgetMeasures();
        grid->viewport()->repaint();
        const int grown = grid->rowHeight(0);
        QCOMPARE(grown, QFontMetrics(big).height() + 2 * TListGrid::LineWidth);
        QCOMPARE(grid->rowHeight(1), grown);
        // Back to the small font: drawing never lowers a row.
        QFont small = big;
        small.setPixelSize(11);
        grid->setFont(small);
        grid->ForgetMeasures();
        grid->viewport()->repaint();
        // Measuring afresh with 11 pixels would ask for less, but the row keeps the height it got
        // from 24.
        QCOMPARE(grid->rowHeight(0), grown);
    }

    // With many reminders, listing must not measure them all: a row gets its height when it is
    // first drawn, and until then it has the default.
    void onlyRowsInViewAreMeasured() {
        for (int i = 0; i < 120; ++i)
            Add(At(2024, 3, 10, 8, 0) + i / 1440.0, "x");
        fx->list->bListarClick();
        TListGrid* grid = fx->list->gridLembretes;
        QFont big = grid->font();
        big.setPixelSize(24);
        grid->setFont(big);
        grid->ForgetMeasures();
        grid->viewport()->repaint();
        QVERIFY(grid->rowHeight(0) > TListGrid::DefaultRowHeight);
        QCOMPARE(grid->rowHeight(119), TListGrid::DefaultRowHeight);
        grid->scrollToBottom();
        grid->viewport()->repaint();
        QVERIFY(grid->rowHeight(119) > TListGrid::DefaultRowHeight);
        // Going straight to the bottom skips the middle, so row 60 has not been drawn yet.
        QCOMPARE(grid->rowHeight(60), TListGrid::DefaultRowHeight);
    }

    void closeMarkAndVoltarClose_data() {
        QTest::addColumn<QString>("control");
        QTest::newRow("iHide") << "iHide";
        QTest::newRow("Voltar") << "bCancel";
    }
    void closeMarkAndVoltarClose() {
        QFETCH(QString, control);
        auto* w = fx->list->findChild<QWidget*>(control);
        QVERIFY(w);
        QTest::mouseClick(w, Qt::LeftButton);
        // The window is deleted through the event loop, hence the wait; the fixture's pointer
        // turning null is the sign that it was destroyed and not just hidden.
        QTRY_VERIFY(fx->list.isNull());
        QVERIFY(!WindowInventory().contains(static_cast<QWidget*>(nullptr)));
    }
};

// Brings a QApplication, which widgets need. The .moc include after it is required because the
// Q_OBJECT class is defined in a .cpp.
QTEST_MAIN(TestListWindow)
#include "test_list_window.moc"
