// The importer program run in-process from the store's start to its end: the alias file, the
// question window, the copy with its conversion and duplicate rule, and its failures.
#include "controls/artwork.h"
#include "importer/tq99import_main.h"
#include "platform/instance_lock.h"
#include "platform/paths.h"
#include "store/tq30_data.h"
#include "tests/importer/pxfixture.h"
#include "tests/support/fifo.h"
#include "tests/support/testsupport.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace pxfixture;
using testsupport::MessageBoxRecorder;

namespace {

// The caption expected on the question window and on the boxes that come after the mutex is taken.
// The refusal while the reminder program runs carries a different title and is checked against its
// own literal.
const QString kTitle = QString::fromUtf8(ImportTitle);

// The ways a user can leave the question window. Sim starts the copy; the other four must all
// leave the store without a reminder.
enum class Answer { Sim, Nao, EnterOnNao, Esc, CloseBox };

// Opens the store, reads it through its index and closes it again, so call it once the import has
// ended. The index runs by date and time, and within one moment the reminder stored last comes
// first; the expected positions in the tests rest on that order.
QList<TLembrete> StoredLembretes() {
    OpenStore();
    QList<TLembrete> out;
    for (int i = 0; i < LembreteIndex.Count(); ++i) {
        TLembrete r;
        ReadLembrete(i, r);
        out << r;
    }
    CloseStore();
    return out;
}

// Puts one reminder into the store before an import runs. Repeat keeps the default of TLembrete,
// which skipsOnlyTheReminderEqualToTheStoredOne expects to read back as 0.
void Store(double dateTime, const QByteArray& text) {
    OpenStore();
    TLembrete r;
    r.DateTime = dateTime;
    r.Text = text;
    AddLembrete(r);
    CloseStore();
}

// Text of exactly n bytes, made by going round the first ten bytes of the literal. Each round has
// two bytes above 0x7F, so Accented(3000) is 300 rounds with 600 accented letters, enough to show
// a wrong conversion at any stage of the copy.
QByteArray Accented(int n) {
    QByteArray t;
    for (int i = 0; i < n; ++i)
        t += "Reuni\xE3o a\xE7\xFA"[i % 10];
    return t;
}

} // namespace

// Runs RunImport inside the test process. A typical test writes a table at oldTablePath(), points
// the alias at its folder, sets up a MessageBoxRecorder, calls run() and then reads the store
// back. Each test and each data row gets a new program folder and a new old data folder; the alias
// file has one fixed place and so has to be removed between them.
class TestImporter : public QObject {
    Q_OBJECT
    std::unique_ptr<testsupport::TempProgramDir> program_;
    std::unique_ptr<QTemporaryDir> old_; // the old product's data folder
    bool windowShown_ = false;

    QString oldFolder() const { return old_->path(); }
    QString oldTablePath() const { return old_->filePath(QStringLiteral("lembretes.db")); }
    static QString aliasFile() {
        return platform::UserConfigDir() + QStringLiteral("/bde/aliases.ini");
    }
    // The folder of the alias file need not exist yet, so it is made first. The text goes in as
    // raw bytes, which lets rows control blanks, line ends and letter case.
    static void writeAliases(const QByteArray& text) {
        QDir().mkpath(QFileInfo(aliasFile()).absolutePath());
        WriteAll(aliasFile(), text);
    }
    // The path is written in the file system's own byte encoding, the form in which the alias file
    // is expected to name folders.
    void pointAliasAtOldFolder() {
        writeAliases("[Tavolim]\nTYPE=STANDARD\nPATH=" + QFile::encodeName(oldFolder()) + "\n");
    }

    // The user's answer in the question window, given once it is on screen.
    TQuestionRunner answer(Answer a) {
        // The closure outlives this call, so it takes the answer by value. A failed QVERIFY in
        // here leaves only the closure, not the test: the failure is recorded and RunImport
        // carries on.
        return [this, a](TformTQ99Import& form) {
            windowShown_ = true;
            form.show();
            QVERIFY(QTest::qWaitForWindowExposed(&form));
            switch (a) {
            case Answer::Sim:
                QTest::mouseClick(form.bSim, Qt::LeftButton);
                break;
            case Answer::Nao:
                QTest::mouseClick(form.bNao, Qt::LeftButton);
                break;
            case Answer::EnterOnNao: // tabbed to "&Não": Enter presses the focused button
                // A widget reports focus only while its window is active, so the window is
                // activated first and the focus is waited for. Without the wait the key could
                // arrive before the button has it.
                QApplication::setActiveWindow(&form);
                form.bNao->setFocus(Qt::TabFocusReason);
                QTRY_VERIFY(form.bNao->hasFocus());
                // bSim is the default button of the window, so this case shows that Enter goes to
                // the focused bNao and does not start the copy.
                QTest::keyClick(form.bNao, Qt::Key_Return);
                break;
            case Answer::Esc:
                QTest::keyClick(&form, Qt::Key_Escape);
                break;
            case Answer::CloseBox:
                form.close();
                break;
            }
            // Whatever the answer, the window has to be hidden by the time control goes back to
            // RunImport.
            QVERIFY(!form.isVisible());
        };
    }
    // Clears windowShown_ first, so that after a second run in the same test the flag speaks of
    // that run alone. Tests that hand RunImport a closure of their own bypass this and keep their
    // own flag.
    int run(Answer a = Answer::Sim, const QStringList& args = {}) {
        windowShown_ = false;
        return RunImport(args, answer(a));
    }

private slots:
    void init();
    void cleanup();

    void convertsEachRecord_data();
    void convertsEachRecord();
    void questionWindow();
    void copiesInTableOrderThenReportsSuccess();
    void secondRunAddsNothingForUniqueDateTimes();
    void sameDateTimeDifferentTextsCopiedEachRun();
    void skipsOnlyTheReminderEqualToTheStoredOne();
    void duplicatesWithinOneCopy_data();
    void duplicatesWithinOneCopy();
    void findsTheOldTable_data();
    void findsTheOldTable();
    void refusesWhileTheReminderProgramRuns();
    void holdsTheMutexUntilItEnds();
    void storeStartsFirst();
    void declineCopiesNothing_data();
    void declineCopiesNothing();
    void errorInTheMiddleKeepsWhatWasCopied_data();
    void errorInTheMiddleKeepsWhatWasCopied();
    void importsTablesWithFieldsItDoesNotRead();
    void fifoInsteadOfAFile_data();
    void fifoInsteadOfAFile();
    void codePageFromTheAlias_data();
    void codePageFromTheAlias();
    void realProgramStartsTheStoreAndEndsSilently();
};

// The alias file is removed here as well as in cleanup(), since a test process that was broken off
// may have left one behind, and "no alias file" is a case of its own.
void TestImporter::init() {
    program_ = std::make_unique<testsupport::TempProgramDir>();
    old_ = std::make_unique<QTemporaryDir>();
    QFile::remove(aliasFile());
}

void TestImporter::cleanup() {
    QFile::remove(aliasFile());
    old_.reset();
    program_.reset();
}

// Each row is one record as script values, with the reminder it must become. The repetition moves
// down by one: 1 to 5 in the table are stored as 0 to 4, so 3 (Semanal) becomes 2. An empty field
// or a number outside 1 to 5 becomes 0.
void TestImporter::convertsEachRecord_data() {
    QTest::addColumn<QStringList>("record"); // data, hora, lembrete, repeticao as written
    QTest::addColumn<double>("dateTime");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("repeat");
    const QString day = QString::number(Days(2024, 3, 5));
    const QString time = QString::number(Ms(9, 30));
    const double when = DateTimeOf(2024, 3, 5, 9, 30);
    const QString text = Hex("Consulta");
    // The empty first entry lets the table's own number serve as the index.
    const char* names[] = {"", "Nenhuma", "Di\xE1ria", "Semanal", "Mensal", "Anual"};
    for (int r = 1; r <= 5; ++r)
        QTest::addRow("repeticao %d: %s", r, names[r])
            << QStringList{day, time, text, QString::number(r)} << when << QByteArray("Consulta")
            << r - 1;
    // Both edges of the valid range (0 and 6), a negative number and the largest 16-bit value must
    // all fall back to 0, not wrap or be stored as they are.
    for (int r : {0, -3, 6, 99, 32767})
        QTest::addRow("repeticao %d: Nenhuma", r)
            << QStringList{day, time, text, QString::number(r)} << when << QByteArray("Consulta")
            << 0;
    QTest::newRow("repeticao empty")
        << QStringList{day, time, text, Null()} << when << QByteArray("Consulta") << 0;
    // The record itself holds only ten bytes of a memo of the default size, so this text has to
    // come from the .mb file.
    QTest::newRow("3000 characters with accents")
        << QStringList{day, time, Hex(Accented(3000)), "2"} << when << Accented(3000) << 1;
    QTest::newRow("empty text") << QStringList{day, time, Null(), "1"} << when << QByteArray() << 0;
    QTest::newRow("line breaks kept") << QStringList{day, time, Hex("linha 1\r\nlinha 2"), "1"}
                                      << when << QByteArray("linha 1\r\nlinha 2") << 0;
    // The stored text is limited to 65535 bytes. Of these 70000 the first 65535 stay and the last
    // 4465 are dropped, and the import still reports success.
    QTest::newRow("text over 65535 bytes cut")
        << QStringList{day, time, Hex(QByteArray(70000, 'g')), "1"} << when
        << QByteArray(65535, 'g') << 0;
    // An empty time counts as midnight, so the value is the whole day number.
    QTest::newRow("no time") << QStringList{day, Null(), text, "1"} << DateTimeOf(2024, 3, 5, 0, 0)
                             << QByteArray("Consulta") << 0;
    // An empty date counts as day 0, which leaves only the fraction: 9:30 is 34,200,000 ms, and
    // divided by the 86,400,000 ms of a day that gives about 0.3958.
    QTest::newRow("no date") << QStringList{Null(), time, text, "1"} << Ms(9, 30) / 86400000.0
                             << QByteArray("Consulta") << 0;
    QTest::newRow("last minute of a leap year")
        << QStringList{QString::number(Days(2024, 12, 31)), QString::number(Ms(23, 59)), text, "5"}
        << DateTimeOf(2024, 12, 31, 23, 59) << QByteArray("Consulta") << 4;
    // Days before 30 December 1899 have a negative number, so this row covers a date-time value
    // below zero.
    QTest::newRow("before 1899") << QStringList{QString::number(Days(1850, 7, 1)), time, text, "1"}
                                 << DateTimeOf(1850, 7, 1, 9, 30) << QByteArray("Consulta") << 0;
}

void TestImporter::convertsEachRecord() {
    QFETCH(QStringList, record);
    QFETCH(double, dateTime);
    QFETCH(QByteArray, text);
    QFETCH(int, repeat);
    // A table with a single record, so that a wrong conversion cannot hide behind the order of the
    // reminders.
    Table t(oldTablePath());
    t.add(record);
    QVERIFY(t.write());
    pointAliasAtOldFolder();
    MessageBoxRecorder boxes;
    QCOMPARE(run(), 0);
    QCOMPARE(boxes.texts(), QStringList{QString::fromUtf8(MsgCopyDone)});
    const auto stored = StoredLembretes();
    QCOMPARE(stored.size(), 1);
    // For doubles QCOMPARE allows a relative difference of about 1e-12. At a value near 45356
    // (March 2024) that is some 4 milliseconds, far below the minute that tells two reminders
    // apart here.
    QCOMPARE(stored[0].DateTime, dateTime);
    QCOMPARE(stored[0].Text, text);
    QCOMPARE(int(stored[0].Repeat), repeat);
}

// The table is written without records: the question is asked for a table that merely exists, and
// copying nothing out of it still ends with the success message.
void TestImporter::questionWindow() {
    Table t(oldTablePath());
    QVERIFY(t.write());
    pointAliasAtOldFolder();
    MessageBoxRecorder boxes;
    // Set on the last line of the closure. A failed check or a window that was not offered leaves
    // it false, so the test cannot pass without having looked at the window.
    bool checked = false;
    RunImport({}, [&](TformTQ99Import& form) {
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // The global pointer names the window while the question is open and must be null again
        // once RunImport has returned.
        QCOMPARE(formTQ99Import, &form);
        QCOMPARE(form.objectName(), QStringLiteral("formTQ99Import"));
        QCOMPARE(form.windowTitle(), kTitle);
        // The reminder program's icon, in place of none.
        QVERIFY(!form.windowIcon().isNull());
        // Equal cache keys mean that both icons share the same data, which is stricter than two
        // icons that merely look alike.
        QCOMPARE(form.windowIcon().cacheKey(), AppIcon().cacheKey());
        QCOMPARE(form.size(), QSize(335, 104));
        // Equal minimum and maximum sizes are what keeps the user from resizing the window.
        QCOMPARE(form.minimumSize(), form.maximumSize());
        QVERIFY(
            !(form.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        QVERIFY(form.windowFlags() & Qt::WindowCloseButtonHint);
        auto* lMsg = form.findChild<QLabel*>(QStringLiteral("lMsg"));
        QVERIFY(lMsg);
        QCOMPARE(lMsg->text(),
                 QString::fromUtf8("Foi localizada uma instalação do Tavolim Quenar 99. Deseja "
                                   "copiar os lembretes do programa para a nova versão?"));
        QCOMPARE(lMsg->geometry(), QRect(6, 8, 321, 50));
        QVERIFY(lMsg->wordWrap());
        QCOMPARE(lMsg->alignment(), Qt::AlignCenter);
        QCOMPARE(lMsg->font().pixelSize(), 11);
        QVERIFY(lMsg->font().bold());
        auto* bSim = form.findChild<QPushButton*>(QStringLiteral("bSim"));
        auto* bNao = form.findChild<QPushButton*>(QStringLiteral("bNao"));
        QVERIFY(bSim && bNao);
        QCOMPARE(bSim->text(), QStringLiteral("&Sim"));
        QCOMPARE(bNao->text(), QString::fromUtf8("&Não"));
        QCOMPARE(bSim->geometry(), QRect(55, 69, 106, 25));
        QCOMPARE(bNao->geometry(), QRect(167, 69, 106, 25));
        QVERIFY(bSim->isDefault());
        QVERIFY(!bNao->isDefault());
        QTest::keyClick(&form, Qt::Key_Return); // Enter is "&Sim"
        QVERIFY(!form.isVisible());
        checked = true;
    });
    QVERIFY(checked);
    QCOMPARE(formTQ99Import, nullptr);
    QCOMPARE(boxes.texts(), QStringList{QString::fromUtf8(MsgCopyDone)});
}

// The table is out of date order on purpose. The data file must then show the order of copying,
// while the index shows the order by date, so the two cannot be mistaken for each other.
void TestImporter::copiesInTableOrderThenReportsSuccess() {
    Table t(oldTablePath());
    t.addLembrete(Days(2024, 5, 2), Ms(10, 0), "segundo", 1);
    t.addLembrete(Days(2024, 5, 1), Ms(10, 0), "primeiro", 2);
    t.addLembrete(Days(2024, 5, 3), Ms(10, 0), "terceiro", 3);
    QVERIFY(t.write());
    pointAliasAtOldFolder();
    MessageBoxRecorder boxes;
    // The message comes when every reminder is on disk.
    boxes.onShow = [](const platform::MessageBoxRequest&) {
        // An index entry takes 20 bytes, so three reminders make 60. Looking at the file while the
        // box is open shows that nothing is still waiting to be written at that point.
        QCOMPARE(QFileInfo(IdxPath).size(), 60);
    };
    QCOMPARE(run(), 0);
    QVERIFY(windowShown_);
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen[0].text, QString::fromUtf8(MsgCopyDone));
    QCOMPARE(boxes.seen[0].caption, kTitle);
    QCOMPARE(boxes.seen[0].flags,
             unsigned(platform::MB_SYSTEMMODAL | platform::MB_ICONINFORMATION));
    QCOMPARE(boxes.seen[0].owner, nullptr);
    // Added one by one in the table's order: the texts lie in the data file in that order.
    QCOMPARE(ReadAll(program_->dados() + "tq2003.dat"), QByteArray("segundoprimeiroterceiro"));
    const auto stored = StoredLembretes();
    QCOMPARE(stored.size(), 3);
    // Read through the index the reminders come by date: 1 May, then 2 May, then 3 May.
    QCOMPARE(stored[0].Text, QByteArray("primeiro"));
    QCOMPARE(stored[2].Text, QByteArray("terceiro"));
}

// With one reminder per moment, the first one stored at that moment is the copy from the earlier
// run, so each record finds its equal and is skipped. The third text is longer than the part kept
// in the record, so the comparison has to cover memo text too.
void TestImporter::secondRunAddsNothingForUniqueDateTimes() {
    Table t(oldTablePath());
    t.addLembrete(Days(2024, 5, 1), Ms(8, 0), "um", 1);
    t.addLembrete(Days(2024, 5, 1), Ms(8, 1), "dois", 1);
    t.addLembrete(Days(2025, 1, 1), Ms(0, 0), Accented(500), 4);
    QVERIFY(t.write());
    pointAliasAtOldFolder();
    MessageBoxRecorder boxes;
    run();
    // Kept between the two runs. Comparing the bytes shows more than the count of reminders does:
    // a second run may not even append text that no index entry uses.
    const QByteArray dat = ReadAll(program_->dados() + "tq2003.dat");
    run();
    QCOMPARE(StoredLembretes().size(), 3);
    QCOMPARE(ReadAll(program_->dados() + "tq2003.dat"), dat);
    // A run that skips every record still ends with the success message.
    QCOMPARE(boxes.texts(), QStringList(2, QString::fromUtf8(MsgCopyDone)));
}

// After the first run the reminder stored last, "reuni\xE3o", comes first at 12:00. In the second
// run "almo\xE7o" is compared with it, differs, is added and becomes the first; then "reuni\xE3o"
// differs from that and is added as well, which makes four.
void TestImporter::sameDateTimeDifferentTextsCopiedEachRun() {
    Table t(oldTablePath());
    t.addLembrete(Days(2024, 6, 1), Ms(12, 0), "almo\xE7o", 1);
    t.addLembrete(Days(2024, 6, 1), Ms(12, 0), "reuni\xE3o", 1);
    QVERIFY(t.write());
    pointAliasAtOldFolder();
    MessageBoxRecorder boxes;
    run();
    QCOMPARE(StoredLembretes().size(), 2);
    // Each is compared only with the first stored reminder at that date and time.
    run();
    QCOMPARE(StoredLembretes().size(), 4);
}

// The rule compares date, time and text byte by byte, and leaves the repetition out. The first
// record is skipped although its repetition differs from the stored one; the other two differ in
// letter case or by a minute and are added.
void TestImporter::skipsOnlyTheReminderEqualToTheStoredOne() {
    const double when = DateTimeOf(2024, 7, 1, 14, 0);
    Store(when, "Dentista");
    Table t(oldTablePath());
    t.addLembrete(Days(2024, 7, 1), Ms(14, 0), "Dentista", 3); // same date, time and text
    t.addLembrete(Days(2024, 7, 1), Ms(14, 0), "dentista", 1); // letter case differs
    t.addLembrete(Days(2024, 7, 1), Ms(14, 1), "Dentista", 1); // a minute later
    QVERIFY(t.write());
    pointAliasAtOldFolder();
    MessageBoxRecorder boxes;
    run();
    const auto stored = StoredLembretes();
    QCOMPARE(stored.size(), 3);
    QCOMPARE(stored[0].Text, QByteArray("dentista"));
    QCOMPARE(stored[1].Text, QByteArray("Dentista"));
    QCOMPARE(int(stored[1].Repeat), 0); // the one stored before, untouched
    QCOMPARE(stored[2].DateTime, DateTimeOf(2024, 7, 1, 14, 1));
}

void TestImporter::duplicatesWithinOneCopy_data() {
    // What the store holds at that moment before the copy, the old texts in table order (all
    // at one date and time), and the texts stored at that moment after it, first to last.
    QTest::addColumn<QByteArrayList>("before");
    QTest::addColumn<QByteArrayList>("table");
    QTest::addColumn<QByteArrayList>("after");
    // The first "x" is added and is then the first reminder at that moment, so the second one
    // equals it and is skipped.
    QTest::newRow("the same twice")
        << QByteArrayList{} << QByteArrayList{"x", "x"} << QByteArrayList{"x"};
    // Traced: x is added, y differs from x and is added, x differs from y and is added, and the
    // last x equals the one just copied and is skipped.
    QTest::newRow("compared with the last one copied")
        << QByteArrayList{} << QByteArrayList{"x", "y", "x", "x"} << QByteArrayList{"x", "y", "x"};
    // Traced: x equals the stored one and is skipped, y is added, the second y is skipped, and x
    // differs from y by now and is added although an equal text lies further back.
    QTest::newRow("the stored one first, then the copied ones")
        << QByteArrayList{"x"} << QByteArrayList{"x", "y", "y", "x"}
        << QByteArrayList{"x", "y", "x"};
}

void TestImporter::duplicatesWithinOneCopy() {
    QFETCH(QByteArrayList, before);
    QFETCH(QByteArrayList, table);
    QFETCH(QByteArrayList, after);
    const double when = DateTimeOf(2024, 8, 1, 9, 30);
    for (const QByteArray& text : before)
        Store(when, text);
    Table t(oldTablePath());
    for (const QByteArray& text : table)
        t.addLembrete(Days(2024, 8, 1), Ms(9, 30), text, 1);
    QVERIFY(t.write());
    pointAliasAtOldFolder();
    MessageBoxRecorder boxes;
    run();
    QCOMPARE(boxes.texts(), QStringList{QString::fromUtf8(MsgCopyDone)});
    QByteArrayList stored;
    for (const TLembrete& r : StoredLembretes())
        stored.prepend(r.Text); // the last one stored at a moment comes first
    QCOMPARE(stored, after);
}

// The column found says whether the question window must appear, message whether the "not found"
// box must. The two are not true together, and both are false where NOERROR silences the box.
void TestImporter::findsTheOldTable_data() {
    QTest::addColumn<QByteArray>("aliases"); // %OLD% is the old folder; empty: no alias file
    QTest::addColumn<QString>("tableName");  // empty: no table
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("found");
    QTest::addColumn<bool>("message");
    const QByteArray plain = "[Tavolim]\nPATH=%OLD%\n";
    const QString table = QStringLiteral("lembretes.db");
    QTest::newRow("no alias file") << QByteArray() << table << QStringList() << false << true;
    QTest::newRow("no alias Tavolim")
        << QByteArray("[Outro]\nPATH=%OLD%\n") << table << QStringList() << false << true;
    QTest::newRow("alias in other letter case")
        << QByteArray("[TAVOLIM]\nPATH=%OLD%\n") << table << QStringList() << true << false;
    // The search for PATH has to stay inside the section [Tavolim]; a PATH under another alias
    // does not count, even if it leads to a real table.
    QTest::newRow("PATH of another alias")
        << QByteArray("[Outro]\nPATH=%OLD%\n[Tavolim]\nTYPE=STANDARD\n") << table << QStringList()
        << false << true;
    QTest::newRow("empty PATH") << QByteArray("[Tavolim]\nPATH=\n") << table << QStringList()
                                << false << true;
    QTest::newRow("PATH of blanks")
        << QByteArray("[Tavolim]\nPATH=  \t \n") << table << QStringList() << false << true;
    QTest::newRow("PATH without separator at the end")
        << plain << table << QStringList() << true << false;
    QTest::newRow("PATH with separator at the end")
        << QByteArray("[Tavolim]\nPATH=%OLD%/\n") << table << QStringList() << true << false;
    QTest::newRow("PATH with blanks, CRLF, lower-case key")
        << QByteArray("; aliases\r\n[Tavolim]\r\nTYPE=STANDARD\r\npath =  %OLD%  \r\n") << table
        << QStringList() << true << false;
    // PATH names a folder to which the table's name is added, so the full path of the table itself
    // leads nowhere.
    QTest::newRow("PATH naming the table itself")
        << QByteArray("[Tavolim]\nPATH=%OLD%/lembretes.db\n") << table << QStringList() << false
        << true;
    QTest::newRow("no lembretes.db") << plain << QString() << QStringList() << false << true;
    QTest::newRow("another table only")
        << plain << QStringLiteral("lembrete.db") << QStringList() << false << true;
    // The name is matched without regard to letter case, which matters on file systems that tell
    // the cases apart.
    QTest::newRow("table copied in upper case")
        << plain << QStringLiteral("LEMBRETES.DB") << QStringList() << true << false;
    // NOERROR silences the "not found" box. It is accepted in any letter case, but only as the
    // first argument and as the whole word, as the rows below show.
    QTest::newRow("NOERROR") << QByteArray() << table << QStringList{"NOERROR"} << false << false;
    QTest::newRow("noerror") << QByteArray() << table << QStringList{"noerror"} << false << false;
    QTest::newRow("NoError with more arguments") << QByteArray("[Tavolim]\nPATH=\n") << table
                                                 << QStringList{"NoError", "x"} << false << false;
    QTest::newRow("NOERROR second")
        << QByteArray() << table << QStringList{"x", "NOERROR"} << false << true;
    QTest::newRow("NOERRORS") << QByteArray() << table << QStringList{"NOERRORS"} << false << true;
    // NOERROR concerns the missing table only: when the table is there, the question is asked as
    // usual.
    QTest::newRow("NOERROR with the table there")
        << plain << table << QStringList{"NOERROR"} << true << false;
}

void TestImporter::findsTheOldTable() {
    QFETCH(QByteArray, aliases);
    QFETCH(QString, tableName);
    QFETCH(QStringList, args);
    QFETCH(bool, found);
    QFETCH(bool, message);
    if (!tableName.isEmpty()) {
        Table t(old_->filePath(tableName));
        t.addLembrete(Days(2024, 1, 1), Ms(7, 0), "velho", 1);
        QVERIFY(t.write());
    }
    // %OLD% is filled in here since the temporary folder is not known to the rows. An empty column
    // writes no file at all, which is a different case from a file without the alias.
    if (!aliases.isEmpty()) writeAliases(aliases.replace("%OLD%", QFile::encodeName(oldFolder())));
    MessageBoxRecorder boxes;
    QCOMPARE(run(Answer::Nao, args), 0);
    QCOMPARE(windowShown_, found);
    if (message) {
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen[0].text, QString::fromUtf8(MsgTableNotFound));
        QCOMPARE(boxes.seen[0].caption, kTitle);
        QCOMPARE(boxes.seen[0].flags, unsigned(platform::MB_SYSTEMMODAL | platform::MB_ICONERROR));
        QCOMPARE(boxes.seen[0].owner, nullptr);
    } else {
        QCOMPARE(boxes.texts(), QStringList());
    }
    // The index file exists even in the rows where no table was found, so the store is set up
    // whatever the search yields.
    QVERIFY(QFileInfo::exists(program_->dados() + "tq2003.idx"));
    QCOMPARE(StoredLembretes().size(), 0);
}

void TestImporter::refusesWhileTheReminderProgramRuns() {
    Table t(oldTablePath());
    t.addLembrete(Days(2024, 1, 1), Ms(7, 0), "velho", 1);
    QVERIFY(t.write());
    pointAliasAtOldFolder();
    // Holding the mutex here plays the part of the running reminder program. It must stay in scope
    // until the import has returned, and the check below makes sure that no one else held it
    // before.
    const platform::NamedMutex reminderProgram(QString::fromLatin1(ImportMutexName));
    QVERIFY(!reminderProgram.AlreadyExists());
    MessageBoxRecorder boxes;
    // NOERROR is passed on purpose: it must not silence this refusal.
    QCOMPARE(run(Answer::Sim, {"NOERROR"}), 0);
    QVERIFY(!windowShown_);
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen[0].text, QString::fromUtf8(MsgProgramRunning));
    // The reminder program's title at that point, not the file name "tq99import".
    QCOMPARE(boxes.seen[0].caption, QStringLiteral("Tavolim Quenar 3.0"));
    QCOMPARE(boxes.seen[0].flags, unsigned(platform::MB_SYSTEMMODAL | platform::MB_ICONERROR));
    // The files belong to the program that runs: nothing was created, repaired or copied.
    QVERIFY(!QFileInfo::exists(program_->dados() + "tq2003.idx"));
    QVERIFY(!QFileInfo::exists(program_->dados() + "tq2003.dat"));
}

void TestImporter::holdsTheMutexUntilItEnds() {
    Table t(oldTablePath());
    QVERIFY(t.write());
    pointAliasAtOldFolder();
    MessageBoxRecorder boxes;
    bool heldDuringQuestion = false;
    RunImport({}, [&](TformTQ99Import& form) {
        // The probe is a temporary that ends with this statement, so it is gone before the second
        // probe below and cannot be what that one sees.
        heldDuringQuestion =
            platform::NamedMutex(QString::fromLatin1(ImportMutexName)).AlreadyExists();
        form.bNaoClick();
    });
    QVERIFY(heldDuringQuestion);
    QVERIFY(!platform::NamedMutex(QString::fromLatin1(ImportMutexName)).AlreadyExists());
}

void TestImporter::storeStartsFirst() {
    // The store's own failure comes before the question.
    QVERIFY(QDir(program_->dados()).removeRecursively());
    const testsupport::UncreatableDataHome nowhere; // and no user folder either
    // Turns the end of the program into an exception that the test can catch; otherwise the test
    // process would end with it.
    testsupport::EndProgramTrap trap;
    MessageBoxRecorder boxes;
    bool ended = false;
    try {
        run();
    } catch (const testsupport::ProgramEnded&) {
        ended = true;
    }
    QVERIFY(ended);
    QCOMPARE(boxes.texts(), QStringList{QStringLiteral("Erro ao criar arquivos de dados")});
    QVERIFY(!windowShown_);
    // The import was left by an exception and did not return, so the test closes the store itself
    // before the next one opens it.
    CloseStore();
}

void TestImporter::declineCopiesNothing_data() {
    // The answers travel as plain integers, since a test column needs a type known to Qt's
    // meta-type system, and are cast back in the test.
    QTest::addColumn<int>("answer");
    QTest::newRow("&Não") << int(Answer::Nao);
    QTest::newRow("Enter on &Não") << int(Answer::EnterOnNao);
    QTest::newRow("Esc") << int(Answer::Esc);
    QTest::newRow("close box") << int(Answer::CloseBox);
}

void TestImporter::declineCopiesNothing() {
    QFETCH(int, answer);
    Table t(oldTablePath());
    t.addLembrete(Days(2024, 1, 1), Ms(7, 0), "velho", 1);
    QVERIFY(t.write());
    pointAliasAtOldFolder();
    MessageBoxRecorder boxes;
    QCOMPARE(run(Answer(answer)), 0);
    QVERIFY(windowShown_);
    QCOMPARE(boxes.texts(), QStringList());
    QCOMPARE(QFileInfo(program_->dados() + "tq2003.idx").size(), 0);
    QCOMPARE(QFileInfo(program_->dados() + "tq2003.dat").size(), 0);
}

using Damage = std::function<void(QByteArray& db, QByteArray& mb)>;
// Lets a function be carried in a test column. It has to stand outside any namespace and before
// the first addColumn or QFETCH that uses the type.
Q_DECLARE_METATYPE(Damage)

namespace {
// The total comes as text because the message groups its digits: a count of 2197 appears as
// "2.197".
QString Damaged(int copied, const QString& total) {
    return QString::fromUtf8(MsgTableDamaged).arg(copied).arg(total);
}
QList<int> Range(int from, int to) { // [from, to)
    QList<int> out;
    for (int i = from; i < to; ++i)
        out << i;
    return out;
}
} // namespace

void TestImporter::errorInTheMiddleKeepsWhatWasCopied_data() {
    QTest::addColumn<Damage>("damage");
    QTest::addColumn<QList<int>>("kept"); // the old reminders stored, by their place in the table
    QTest::addColumn<QString>("message");
    // The table: 50 reminders, 23 in the first block (130-byte records in 3 KiB blocks), 23 in
    // the second, 4 in the third; reminder 12 has its text in a shared memo block.
    auto block = [](const QByteArray& db, int n) { return LayoutOf(db).blockStart(n); };
    // Offset of the ten-byte pointer that ends a record's memo field: 6 bytes of block header, the
    // records before it, 8 bytes of date and time, then the 110 bytes of text kept in the record.
    // For record 12 that is 6 + 12 x 130 + 8 + 110 = 1684 bytes into the first block. The 23 is
    // the number of records per block.
    auto memoOf = [](const QByteArray& db, int record) {
        const Layout l = LayoutOf(db);
        return l.blockStart(record / 23 + 1) + 6 + (record % 23) * l.recordSize + 8 + 110;
    };
    const QString unreadable = QString::fromUtf8(MsgTableUnreadable);
    QTest::newRow("intact") << Damage([](QByteArray&, QByteArray&) {}) << Range(0, 50)
                            << QString::fromUtf8(MsgCopyDone);
    // Two whole records (6 + 2 x 130 = 266 bytes) still lie before the cut, but they are not
    // copied: a block that is not all there gives nothing.
    QTest::newRow("cut inside the second block")
        << Damage([=](QByteArray& db, QByteArray&) { db.truncate(block(db, 2) + 300); })
        << Range(0, 23) << Damaged(23, "50");
    // Block 2 now points back to block 1. Its own 23 records are still delivered, and the copy
    // stops instead of reading the first block again.
    QTest::newRow("cycle in the block chain")
        << Damage([=](QByteArray& db, QByteArray&) { SetLe16(db, block(db, 2), 1); })
        << Range(0, 46) << Damaged(46, "50");
    QTest::newRow("first block pointer zeroed")
        << Damage([](QByteArray& db, QByteArray&) { SetLe16(db, 0x0E, 0); }) << QList<int>()
        << Damaged(0, "50");
    // As a signed number 0xFF7E is -130, minus one record, which is how a block without records
    // looks. Block 2 then gives nothing and the chain goes on to block 3, so 23 + 4 = 27 come
    // over; only the header's count tells that some are lost.
    QTest::newRow("negative last-record offset")
        << Damage([=](QByteArray& db, QByteArray&) { SetLe16(db, block(db, 2) + 4, 0xFF7E); })
        << Range(0, 23) + Range(46, 50) << Damaged(27, "50");
    // Every block that is read is sound here, and the loss shows only in the count: 27 delivered
    // against 50 in the header.
    QTest::newRow("next-block link skipping a block")
        << Damage([=](QByteArray& db, QByteArray&) { SetLe16(db, block(db, 1), 3); })
        << Range(0, 23) + Range(46, 50) << Damaged(27, "50");
    // With a header one block longer, each block number leads one block too far. Number 1 reads
    // the records of the old block 2, whose link to block 3 then points past the end of the file,
    // so just reminders 23 to 45 are copied.
    QTest::newRow("header size misaligning the blocks") << Damage([](QByteArray& db, QByteArray&) {
        SetLe16(db, 2, LayoutOf(db).headerSize + LayoutOf(db).blockSize);
    }) << Range(23, 46) << Damaged(23, "50");
    QTest::newRow("header counting more than the chain holds")
        << Damage([](QByteArray& db, QByteArray&) { SetLe32(db, 6, 2197); }) << Range(0, 50)
        << Damaged(50, "2.197");
    // A pointer holds the block's offset with an index in its low byte. The memo file's size is a
    // multiple of 4 KiB, so the low byte of the sum is free for the 0xFF.
    QTest::newRow("memo pointer past the end") << Damage([=](QByteArray& db, QByteArray& mb) {
        SetLe32(db, memoOf(db, 12), quint32(mb.size() + 0x3000) | 0xFF);
    }) << Range(0, 12) << Damaged(12, "50");
    // Masking off the low byte, the index, leaves the offset of the memo block, and the byte
    // changed there is the first of the block. Reminder 12 can no longer be read, and the copy
    // stops there rather than leave out one text and go on.
    QTest::newRow("memo block damaged") << Damage([=](QByteArray& db, QByteArray& mb) {
        mb[(Le16(db, memoOf(db, 12)) | Le16(db, memoOf(db, 12) + 2) << 16) & ~0xFF] = 4;
    }) << Range(0, 12) << Damaged(12, "50");
    // Twelve reminders still come over, because their short texts lie wholly in the records; the
    // memo file is needed only from reminder 12 on.
    QTest::newRow("memo file missing") << Damage([](QByteArray&, QByteArray& mb) { mb.clear(); })
                                       << Range(0, 12) << Damaged(12, "50");
    // Numbers are stored with the top bit inverted, so these bytes are 2,147,483,647 days, while
    // the year 9999 ends at day 3,652,059.
    QTest::newRow("date past the year 9999") << Damage([](QByteArray& db, QByteArray&) {
        const Layout l = LayoutOf(db);
        db.replace(l.blockStart(1) + 6 + 5 * l.recordSize, 4, "\xFF\xFF\xFF\xFF", 4);
    }) << Range(0, 5) << Damaged(5, "50");
    // With the top bit inverted back, the bytes are 0x05F5E100, or 100,000,000 ms, more than the
    // 86,400,000 of a day. The time follows the four bytes of the date in the record.
    QTest::newRow("time past midnight") << Damage([](QByteArray& db, QByteArray&) {
        const Layout l = LayoutOf(db);
        db.replace(l.blockStart(1) + 6 + 7 * l.recordSize + 4, 4, "\x85\xF5\xE1\x00", 4);
    }) << Range(0, 7) << Damaged(7, "50");
    // The new name is as long as the old one, so nothing after it in the header moves. The fields
    // are found by name, and without this one no record can be converted.
    QTest::newRow("field hora missing")
        << Damage([](QByteArray& db, QByteArray&) { db.replace("hora\0", 5, "hour\0", 5); })
        << QList<int>() << Damaged(0, "50");
    // The header lists type and size in pairs from 0x78 on, so 0x7D is the size of the third
    // field. The widths then add up to 129 against records of 130 bytes; the table is refused when
    // opened, and the message has no count to give.
    QTest::newRow("field sizes not adding up") << Damage([](QByteArray& db, QByteArray&) {
        db[0x7D] = char(119); // lembrete one byte narrower than the records are
    }) << QList<int>() << unreadable;
    // Empty bytes are the sign for the test to remove the file instead of writing it.
    QTest::newRow("table gone before the answer")
        << Damage([](QByteArray& db, QByteArray&) { db.clear(); }) << QList<int>() << unreadable;
}

// Whatever stops the copy early, the user hears how much of the table came over; what was
// copied stays, and a second run adds nothing twice.
void TestImporter::errorInTheMiddleKeepsWhatWasCopied() {
    QFETCH(Damage, damage);
    QFETCH(QList<int>, kept);
    QFETCH(QString, message);
    Table t(oldTablePath(), LembretesFields(120));
    // Only reminder 12 is longer than the 110 bytes that a memo field of width 120 keeps in the
    // record, so it alone needs the memo file. The dates are one day apart, which makes the order
    // of the index that of the table.
    for (int i = 0; i < 50; ++i)
        t.addLembrete(Days(2024, 2, 1) + i, Ms(9, 0),
                      i == 12 ? QByteArray(1000, 'm') : "n" + QByteArray::number(i), 1);
    QVERIFY(t.write());
    QByteArray db = ReadAll(t.dbPath()), mb = ReadAll(t.mbPath());
    // The offsets and ranges in the rows rest on this layout. If the fixture came to write another
    // one, the test would fail here and not at some puzzling place further on.
    QCOMPARE(LayoutOf(db).recordSize, 130);
    QCOMPARE(RecordsInBlock(db, 1), 23);
    QCOMPARE(RecordsInBlock(db, 3), 4);
    damage(db, mb);
    // The memo file can be damaged before the run, as the search looks for the table alone. The
    // table is damaged later, in the closure, once it has been found intact.
    WriteAll(t.mbPath(), mb);
    pointAliasAtOldFolder();
    const double stored = DateTimeOf(2023, 1, 1, 0, 0);
    Store(stored, "guardado antes"); // must stay as it is
    // A table that is gone is not found a second time.
    for (int round = 1; round <= (db.isEmpty() ? 1 : 2); ++round) {
        MessageBoxRecorder boxes;
        windowShown_ = false;
        RunImport({}, [&](TformTQ99Import& form) {
            windowShown_ = true;
            // Damaged after the table was found, as a file can be while the question waits.
            if (db.isEmpty())
                QFile::remove(t.dbPath());
            else
                WriteAll(t.dbPath(), db);
            form.bSimClick();
        });
        QVERIFY(windowShown_);
        const auto lembretes = StoredLembretes();
        // One more than the copied ones, for the reminder stored beforehand; its date in 2023 puts
        // it first. In the second round the number must be the same.
        QCOMPARE(lembretes.size(), kept.size() + 1);
        QCOMPARE(lembretes[0].DateTime, stored);
        QCOMPARE(lembretes[0].Text, QByteArray("guardado antes"));
        for (int i = 0; i < kept.size(); ++i) {
            QCOMPARE(lembretes[i + 1].DateTime, DateTimeOf(2024, 2, 1, 9, 0) + kept[i]);
            QCOMPARE(lembretes[i + 1].Text,
                     kept[i] == 12 ? QByteArray(1000, 'm') : "n" + QByteArray::number(kept[i]));
        }
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen[0].text, message);
        QCOMPARE(boxes.seen[0].caption, kTitle);
        QCOMPARE(boxes.seen[0].flags,
                 unsigned(platform::MB_SYSTEMMODAL |
                          (message == QString::fromUtf8(MsgCopyDone) ? platform::MB_ICONINFORMATION
                                                                     : platform::MB_ICONERROR)));
    }
}

// A FIFO where the table or its memo file should be: refused at once as no plain file, the
// import ends saying so, and what was copied before it stays (nothing, for the table).
void TestImporter::fifoInsteadOfAFile_data() {
    QTest::addColumn<bool>("memo");
    QTest::newRow("lembretes.db") << false;
    QTest::newRow("lembretes.mb") << true;
}

void TestImporter::fifoInsteadOfAFile() {
    QFETCH(bool, memo);
    // With a width of 120, "curto" fits in its record and only the 1000-byte text needs the memo
    // file. A FIFO in place of the .mb therefore stops the copy at the second of three reminders,
    // with one copied.
    Table t(oldTablePath(), LembretesFields(120));
    t.addLembrete(Days(2024, 2, 1), Ms(9, 0), "curto", 1);
    t.addLembrete(Days(2024, 2, 2), Ms(9, 0), QByteArray(1000, 'm'), 1); // in the memo file
    t.addLembrete(Days(2024, 2, 3), Ms(9, 0), "outro", 1);
    QVERIFY(t.write());
    const QString fifoPath = memo ? t.mbPath() : t.dbPath();
    // The file has to go first, so that the FIFO can take its name. Opening a FIFO for reading
    // normally waits for a writer, so an import that did not check the kind of file could hang
    // here.
    QVERIFY(QFile::remove(fifoPath));
    testsupport::FifoGuard fifo(fifoPath);
    QVERIFY(fifo.Made());
    pointAliasAtOldFolder();
    MessageBoxRecorder boxes;
    QCOMPARE(run(), 0);
    QVERIFY(!fifo.Unblocked());
    const QString refused =
        QStringLiteral("Não foi possível ler o arquivo %1: não é um arquivo comum.").arg(fifoPath);
    QCOMPARE(boxes.texts(),
             QStringList{memo ? refused + QLatin1Char(' ') +
                                    QString::fromUtf8(MsgTableDamaged).arg(1).arg(3)
                              : refused + QStringLiteral(" Nenhum lembrete foi copiado.")});
    const auto stored = StoredLembretes();
    QCOMPARE(stored.size(), memo ? 1 : 0);
    if (memo) QCOMPARE(stored[0].Text, QByteArray("curto"));
}

// Fields the old product never had, of every layout the engine writes, stand in the way of
// nothing.
void TestImporter::importsTablesWithFieldsItDoesNotRead() {
    using namespace pxfixture::raw;
    const QList<pxfixture::raw::Field> four = raw::Table::Lembretes();
    // The unread fields stand before, between and after the four known ones, so a wrong width for
    // any of them shifts what follows. A BCD field is the trap: its size byte gives the decimals
    // (2 and 0 here), while it takes 17 bytes in the record.
    raw::Table t({{"valor", Bcd, 2},
                  four[0],
                  {"anexo", Blob, 10},
                  four[1],
                  {"foto", Graphic, 10},
                  four[2],
                  {"objeto", Ole, 30},
                  four[3],
                  {"preco", Bcd, 0}});
    QList<TLembrete> expected;
    // A record is 114 bytes wide, so 17 fit in a 2 KiB block and the 60 records spread over four.
    // The texts change in turn between one that fits in the record, one just too long for it, and
    // two of 3000 bytes and more, so that memo text of each size is read.
    for (int i = 0; i < 60; ++i) {
        const QByteArray text = i % 4 == 0   ? QByteArray("curto")
                                : i % 4 == 1 ? "compartilhado " + QByteArray::number(i)
                                             : QByteArray(3000 + i, char('a' + i % 26));
        QList<QByteArray> v = t.lembrete(Days(2024, 4, 1) + i, Ms(10, i % 60), text, i % 5 + 1);
        t.add({QByteArray(17, char(0xC1)), v[0], QByteArray(10, '\x11'), v[1],
               QByteArray(10, '\x22'), v[2], QByteArray(30, '\x33'), v[3], QByteArray()});
        TLembrete r;
        // The day goes up by one with each record, so the expected list, built in table order, can
        // be compared place by place with the index.
        r.DateTime = DateTimeOf(2024, 4, 1, 10, i % 60) + i;
        r.Text = text;
        r.Repeat = static_cast<uint8_t>(i % 5);
        expected << r;
    }
    QVERIFY(t.write(oldTablePath()));
    pointAliasAtOldFolder();
    MessageBoxRecorder boxes;
    QCOMPARE(run(), 0);
    QCOMPARE(boxes.texts(), QStringList{QString::fromUtf8(MsgCopyDone)});
    const auto stored = StoredLembretes();
    QCOMPARE(stored.size(), expected.size());
    for (int i = 0; i < stored.size(); ++i) {
        QCOMPARE(stored[i].DateTime, expected[i].DateTime);
        QCOMPARE(stored[i].Text, expected[i].Text);
        QCOMPARE(stored[i].Repeat, expected[i].Repeat);
    }
}

void TestImporter::codePageFromTheAlias_data() {
    QTest::addColumn<QByteArray>("setting"); // the line in [Tavolim], or none
    QTest::addColumn<int>("version");        // of the table: 3 names no code page
    QTest::addColumn<QByteArray>("text");    // stored; empty: nothing copied
    QTest::addColumn<QString>("message");
    const QString done = QString::fromUtf8(MsgCopyDone);
    // What the bytes 87 C6 6F 20 82 become in Windows-1252. Under code page 850 the second is an a
    // with tilde; under 437 it is a box-drawing character, which Windows-1252 lacks, so a question
    // mark takes its place.
    const QByteArray as850("\xE7\xE3o \xE9"), as437("\xE7?o \xE9");
    QTest::newRow("none: 437") << QByteArray() << 3 << as437 << done;
    QTest::newRow("empty: 437") << QByteArray("CODEPAGE=") << 3 << as437 << done;
    QTest::newRow("850") << QByteArray("CODEPAGE=850") << 3 << as850 << done;
    QTest::newRow("cp850, blanks, lower case")
        << QByteArray("codepage =  cp850 ") << 3 << as850 << done;
    // The table says 850 and the alias 437. The expected text is the one for 850, so the setting
    // counts only for tables that name no code page.
    QTest::newRow("the table's own wins") << QByteArray("CODEPAGE=437") << 12 << as850 << done;
    auto bad = [](const char* v) { return QString::fromUtf8(MsgBadCodePage).arg(v); };
    // A setting that cannot be used ends the import with a message quoting it; falling back to 437
    // could store wrong letters without a word.
    QTest::newRow("not a number") << QByteArray("CODEPAGE=latin") << 3 << QByteArray()
                                  << bad("latin");
    QTest::newRow("unknown number")
        << QByteArray("CODEPAGE=99999") << 3 << QByteArray() << bad("99999");
}

void TestImporter::codePageFromTheAlias() {
    QFETCH(QByteArray, setting);
    QFETCH(int, version);
    QFETCH(QByteArray, text);
    QFETCH(QString, message);
    // Only the newer header version is given a code page. With 0 the table names none, and the
    // alias or the default has to decide.
    raw::Table t(raw::Table::Lembretes(), version, version >= 5 ? 850 : 0);
    t.add(t.lembrete(Days(2024, 1, 1), Ms(8, 0), "\x87\xC6o \x82", 1));
    QVERIFY(t.write(oldTablePath()));
    writeAliases("[Tavolim]\n" + setting + "\nPATH=" + QFile::encodeName(oldFolder()) + "\n");
    MessageBoxRecorder boxes;
    QCOMPARE(run(), 0);
    QCOMPARE(boxes.texts(), QStringList{message});
    const auto stored = StoredLembretes();
    QCOMPARE(stored.size(), text.isEmpty() ? 0 : 1);
    if (!text.isEmpty()) QCOMPARE(stored[0].Text, text);
}

// The program itself: the store starts beside the executable, and with "NOERROR" and no old
// installation it ends at once without a word.
void TestImporter::realProgramStartsTheStoreAndEndsSilently() {
    // The store is set up beside the executable, so the program is copied into the temporary
    // folder; run from where it was built, it would create its data files there.
    const QString exe = program_->path() + QStringLiteral("tq99import");
    QVERIFY(QFile::copy(QStringLiteral(TQ99IMPORT_EXE), exe));
    QProcess p;
    // Both output channels are read as one, so the empty result below covers warnings on the error
    // channel as well as normal output.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(exe, {QStringLiteral("noerror")});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    QCOMPARE(p.readAll(), QByteArray());
    QVERIFY(QFileInfo::exists(program_->dados() + "tq2003.idx"));
    QVERIFY(QFileInfo::exists(program_->dados() + "tq2003.dat"));
}

// Supplies a main() that creates the application object the windows need and calls the private
// slots in order, with init() and cleanup() around each test and each row. The .moc file is
// included below because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestImporter)
#include "tst_importer.moc"
