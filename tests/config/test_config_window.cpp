// The settings window driven as the user drives it, against a sound folder and a settings
// folder of its own.
#include "app/tq30_main.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/sound.h"
#include "store/tq30_data.h"
#include "tests/support/testsupport.h"
#include "windows/tq30_config/colorselector.h"
#include "windows/tq30_config/tq30_config.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>

#include <memory>

using namespace testsupport;
using namespace platform;

namespace {

// Text of the list's last row. Expected lists end with it and currentItem()->text() is compared
// with it, so it has to match the window's wording character for character.
const QString Outro = QStringLiteral("[Outro som...]");

// The deferred deletions are sent explicitly, because processEvents() alone does not deliver them
// when no event loop is running. A deletion that is posted while processEvents() runs stays
// pending until the next call.
void Settle() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// Searches the whole tree below w by object name and type. A missing name or a wrong T ends the
// test program through qFatal, so callers use the result without a null check.
template <class T> T* Child(QWidget* w, const char* name) {
    auto* c = w->findChild<T*>(QLatin1String(name));
    if (!c) qFatal("no control %s", name);
    return c;
}

// Row texts from top to bottom, the closing "[Outro som...]" row included, so the result can be
// compared with a complete expected list.
QStringList Entries(QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

// Makes the parent folders first, since opening a file for writing does not create them. An
// existing file is cut to these four bytes, enough for it to be found but not a playable sound. A
// failing QVERIFY returns from this helper alone; the caller goes on with the test already marked
// as failed.
void Touch(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("RIFF");
}

} // namespace

// Each test row runs between init() and cleanup(). A test sets the global Config, opens a window
// that edits its own WorkingCopy(), works the controls and then compares the two: the choices stay
// in the copy until OK moves them to Config and saves them for LoadConfig(). Windows are destroyed
// some time after they close, so a test that goes on after closing one follows it through a
// QPointer.
class TestConfigWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<TempProgramDir> dir;
    std::unique_ptr<EndProgramTrap> trap;
    std::unique_ptr<MessageBoxRecorder> boxes;
    // Guarded pointers, because a window that was closed deletes itself; cleanup() then finds null
    // instead of a dangling address.
    QList<QPointer<TformConfig>> opened;
    // Paths handed to the play hook, in order. An empty list shows that nothing was asked to play.
    QStringList played;
    QString soundAnswer; // what the "[Outro som...]" dialog answers ("" = cancel)
    // Counts the dialogs opened since init(), which tells a row that is merely selected from one
    // that was activated.
    int soundDialogs = 0;

    // Ends with a slash so that file names can be appended directly. It only builds the path: the
    // folder exists once addSounds() has put a file there or a test has made it.
    QString sons() const { return dir->dados() + QStringLiteral("sons/"); }
    void addSounds(const QStringList& names) {
        for (const QString& n : names)
            Touch(sons() + n);
    }
    // Config has to be filled in before this call, as the window starts from its values. The
    // window is remembered so that cleanup() can close it if a failing check leaves the test
    // early.
    TformConfig* open() {
        auto* w = new TformConfig;
        w->show();
        opened << w;
        return w;
    }
    static TWaveListBox* lbWave(QWidget* w) { return Child<TWaveListBox>(w, "lbWave"); }
    // visualItemRect() answers in viewport coordinates, so the click goes to the viewport and not
    // to the list widget. The row has to exist and be in view.
    static void clickEntry(QWidget* w, int row) {
        QListWidget* list = lbWave(w);
        const QRect r = list->visualItemRect(list->item(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
    }
    static void click(QWidget* w, const char* name) {
        QWidget* c = Child<QWidget>(w, name);
        QTest::mouseClick(c, Qt::LeftButton, {}, c->rect().center());
    }
    // True once the window has really been destroyed, not just hidden: Settle() runs the pending
    // deletion, and that is what clears the QPointer. Raw pointers to the window must not be
    // followed after this returns true.
    static bool closed(const QPointer<TformConfig>& w) {
        Settle();
        return w.isNull();
    }

private slots:
    // Set once for the whole run; namesTheControls() expects the same text as the settings
    // window's title.
    void initTestCase() { SetApplicationTitle(QStringLiteral("Tavolim Quenar 3.0")); }

    void init() {
        dir = std::make_unique<TempProgramDir>();
        trap = std::make_unique<EndProgramTrap>();
        boxes = std::make_unique<MessageBoxRecorder>();
        // Each test starts without settings.
        QFile::remove(platform::RegistryKey::FileFor(ConfigKeyPath));
        // The store is opened after the temporary folder is in place and the old settings file is
        // gone. cleanup() keeps the reverse order, closing the store before the folder is removed.
        OpenStore();
        // otherSound() turns this off inside its dialog. Setting it here and again in cleanup()
        // keeps a test that stops halfway from passing false on to the next one.
        CloseGuard = true;
        played.clear();
        SetPlayWaveHook([this](const QString& p) { played << p; });
        soundAnswer.clear();
        soundDialogs = 0;
        // The answer is read when the dialog is asked for, so a test may set soundAnswer at any
        // time before its click. Left empty, it acts as a cancelled dialog.
        TformConfig::SetWaveFileDialog([this](QWidget*) {
            ++soundDialogs;
            return soundAnswer;
        });
    }
    // Takes things down in dependency order: windows first, while the store and folder they may
    // use still exist, then the hooks, the store and the folder. The message texts are copied
    // before their recorder goes, and the comparison comes last because a failing QCOMPARE returns
    // at once and would skip any step placed after it.
    void cleanup() {
        for (const auto& w : opened)
            if (w) w->close();
        Settle();
        opened.clear();
        TformConfig::SetWaveFileDialog({});
        TColorSelector::SetOtherColorDialog({});
        SetPlayWaveHook({});
        const QStringList shown = boxes->texts();
        boxes.reset();
        CloseStore();
        trap.reset();
        dir.reset();
        CloseGuard = true;
        QCOMPARE(shown, QStringList{}); // the window never shows a message
    }

    // ---- Opening ----------------------------------------------------------------------------

    void opensWithSoundsAndSelection_data() {
        // The selected row is found by file name alone, without regard to folder or case:
        // "/outro/lugar/GONGO.WAV" selects "gongo", row 0, and a backslash also counts as a
        // separator, so "C:\Sons\Sino.wav" selects row 1. A name that is not listed, an empty path
        // or a bare folder falls to the last row, 2 when there are two sounds.
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("wave"); // "@" stands for the sound folder
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<int>("selected");
        const QStringList two{"gongo.wav", "sino.wav"};
        const QStringList shown{"gongo", "sino", Outro};
        QTest::newRow("gongo in the folder") << two << "@gongo.wav" << shown << 0;
        QTest::newRow("GONGO.WAV from elsewhere") << two << "/outro/lugar/GONGO.WAV" << shown << 0;
        QTest::newRow("Windows path") << two << "C:\\Sons\\Sino.wav" << shown << 1;
        QTest::newRow("a sound from elsewhere") << two << "/outro/trovao.wav" << shown << 2;
        QTest::newRow("no sound") << two << "" << shown << 2;
        QTest::newRow("only a folder name") << two << "@" << shown << 2;
        QTest::newRow("empty folder") << QStringList{} << "@gongo.wav" << QStringList{Outro} << 0;
        // Of the five files "leia.txt" is left out, "gongo.WAV" counts despite its capitals, and
        // "b.c.wav" loses just its last suffix. That leaves Alarme, b.c, gongo and sino, so "sino"
        // is row 3.
        QTest::newRow("sorted without regard to case")
            << QStringList{"sino.wav", "Alarme.wav", "gongo.WAV", "leia.txt", "b.c.wav"}
            << "@sino.wav" << QStringList{"Alarme", "b.c", "gongo", "sino", Outro} << 3;
        QTest::newRow("a name with an accent")
            << QStringList{"gongo.wav", "carrilhão.wav"} << "@carrilhão.wav"
            << QStringList{"carrilhão", "gongo", Outro} << 0;
        QTest::newRow("a name in Greek") << QStringList{"gongo.wav", "βροντή.wav"} << "@βροντή.wav"
                                         << QStringList{"gongo", "βροντή", Outro} << 1;
    }
    void opensWithSoundsAndSelection() {
        QFETCH(QStringList, files);
        QFETCH(QString, wave);
        QFETCH(QStringList, entries);
        QFETCH(int, selected);
        // addSounds() creates the folder only as a side effect of writing a file, so the row
        // without files has to make it. Otherwise it would repeat opensWithoutSoundFolder().
        if (files.isEmpty()) QDir().mkpath(sons());
        addSounds(files);
        // sons() ends with a slash, so "@gongo.wav" becomes a full path in the sound folder and
        // "@" alone becomes the folder itself.
        Config.WaveFile = PathToBytes(wave.replace(QLatin1Char('@'), sons()));
        TformConfig* w = open();
        QCOMPARE(Entries(lbWave(w)), entries);
        QCOMPARE(lbWave(w)->currentRow(), selected);
        QCOMPARE(w->WorkingCopy().WaveFile, Config.WaveFile); // opening never changes it
        // Opening may select "[Outro som...]" by itself, and that selection must not bring up its
        // dialog.
        QCOMPARE(soundDialogs, 0);
    }

    // A missing folder gives the same list as an empty one: the last row alone, selected, with no
    // message shown.
    void opensWithoutSoundFolder() {
        TformConfig* w = open();
        QCOMPARE(Entries(lbWave(w)), QStringList{Outro});
        QCOMPARE(lbWave(w)->currentRow(), 0);
    }

    void namesTheControls() {
        TformConfig* w = open();
        QCOMPARE(w->objectName(), QStringLiteral("formConfig"));
        QCOMPARE(w->windowTitle(), QStringLiteral("Tavolim Quenar 3.0"));
        // clickZonesAndDragging() uses fixed window coordinates, so a change of this size or of
        // the layout has to be carried over there.
        QCOMPARE(w->size(), QSize(417, 278));
        QCOMPARE(Child<QLabel>(w, "Label1")->text(), QStringLiteral("Cor do Texto"));
        QCOMPARE(Child<QLabel>(w, "Label2")->text(), QStringLiteral("Cor do Fundo"));
        QCOMPARE(Child<QLabel>(w, "Label3")->text(), QStringLiteral("Som do Alarme"));
        QCOMPARE(Child<QLabel>(w, "lbInfo")->text(),
                 QStringLiteral("Exibir informações adicionais na janela de lembretes"));
        QCOMPARE(Child<QPushButton>(w, "bOuvir")->text(), QStringLiteral("Testar"));
        QCOMPARE(Child<QPushButton>(w, "bOK")->text(), QStringLiteral("OK"));
        QCOMPARE(Child<QPushButton>(w, "bCancel")->text(), QStringLiteral("Cancelar"));
        QCOMPARE(Child<QPlainTextEdit>(w, "mExemplo")->toPlainText(),
                 QStringLiteral("Exemplo de janela do \nTavolim Quenar 3"));
        QVERIFY(Child<QPlainTextEdit>(w, "mExemplo")->isReadOnly());
        QVERIFY(WindowInventory().contains(w));
        QPointer<TformConfig> p(w);
        w->close();
        QVERIFY(closed(p));
        // The window no longer exists here; w serves only as an address to look for and must not
        // be dereferenced.
        QVERIFY(!WindowInventory().contains(w));
    }

    // ---- Sounds -------------------------------------------------------------------------------

    void choosingSinoAndOkStoresItsPath() {
        addSounds({"gongo.wav", "sino.wav"});
        Config.WaveFile = PathToBytes(sons() + "gongo.wav");
        TformConfig* w = open();
        clickEntry(w, 1);
        QCOMPARE(played, QStringList{}); // choosing plays nothing
        QPointer<TformConfig> p(w);
        click(w, "bOK");
        QVERIFY(closed(p));
        // Built from ProgramPath rather than from sons(), which also checks that the sound folder
        // is dados/sons under the program's own folder. The value is then compared both in memory
        // and as read back by LoadConfig().
        const QByteArray expected = PathToBytes(ProgramPath + "dados/sons/sino.wav");
        QCOMPARE(Config.WaveFile, expected);
        QCOMPARE(LoadConfig().WaveFile, expected);
    }

    // The entry stands for the real file, whatever the case of its extension.
    void entryKeepsTheFileRealName() {
        // The list shows names without their suffix, so the path cannot be rebuilt from the row's
        // text: on a case-sensitive file system "SINO.wav" would be another file. Sorting puts
        // "gongo" first, which makes "SINO" row 1.
        addSounds({"SINO.WAV", "gongo.wav"});
        TformConfig* w = open();
        clickEntry(w, 1);
        QCOMPARE(w->WorkingCopy().WaveFile, PathToBytes(sons() + "SINO.WAV"));
        click(w, "bOuvir");
        QCOMPARE(played, QStringList{sons() + "SINO.WAV"});
    }

    void keyboardMovesChooseToo() {
        addSounds({"gongo.wav", "sino.wav"});
        Config.WaveFile = PathToBytes(sons() + "gongo.wav");
        TformConfig* w = open();
        lbWave(w)->setFocus();
        QTest::keyClick(lbWave(w), Qt::Key_Down);
        QCOMPARE(w->WorkingCopy().WaveFile, PathToBytes(sons() + "sino.wav"));
        // Onto "[Outro som...]": only selected, the sound as it was; Enter opens its dialog.
        QTest::keyClick(lbWave(w), Qt::Key_Down);
        QCOMPARE(lbWave(w)->currentItem()->text(), Outro);
        QCOMPARE(soundDialogs, 0);
        QCOMPARE(w->WorkingCopy().WaveFile, PathToBytes(sons() + "sino.wav"));
        // A screen reader is told the sound chosen, not the entry under the focus.
        QCOMPARE(lbWave(w)->accessibleDescription(), QStringLiteral("Som escolhido: sino"));
        // Up goes back to "sino" and End jumps to the last row again, so both ways of reaching
        // "[Outro som...]" by keyboard are shown to leave the dialog closed.
        QTest::keyClick(lbWave(w), Qt::Key_Up);
        QTest::keyClick(lbWave(w), Qt::Key_End);
        QCOMPARE(soundDialogs, 0);
        // Enter activates the row. soundAnswer is still empty, so the cancelled dialog clears the
        // path that was "sino.wav" until now.
        QTest::keyClick(lbWave(w), Qt::Key_Return);
        QCOMPARE(soundDialogs, 1);
        QCOMPARE(w->WorkingCopy().WaveFile, QByteArray()); // the dialog was cancelled
        QCOMPARE(lbWave(w)->accessibleDescription(), QStringLiteral("Som escolhido: nenhum"));
        QVERIFY(w->isVisible()); // Enter on the list is not OK
    }

    // Cancelling means no sound, not the old one. A picked path is kept exactly as given, even
    // when its file name equals a listed one, as with "/musicas/sino.wav". With the guard off when
    // the dialog returns, the answer is dropped and the old path stays.
    void otherSound_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("guard");
        QTest::addColumn<QString>("expected"); // "=" stands for the old value
        QTest::newRow("cancelled: no sound") << "" << true << "";
        QTest::newRow("picked") << "/musicas/trovao.wav" << true << "/musicas/trovao.wav";
        QTest::newRow("picked while the program ends") << "/musicas/trovao.wav" << false << "=";
        QTest::newRow("picked a name of the folder")
            << "/musicas/sino.wav" << true << "/musicas/sino.wav";
        QTest::newRow("picked, a path in Cyrillic")
            << "/музыка/гром.wav" << true << "/музыка/гром.wav";
        QTest::newRow("picked, a path in Chinese") << "/音乐/雷.wav" << true << "/音乐/雷.wav";
    }
    void otherSound() {
        QFETCH(QString, answer);
        QFETCH(bool, guard);
        QFETCH(QString, expected);
        addSounds({"gongo.wav", "sino.wav"});
        Config.WaveFile = PathToBytes(sons() + "gongo.wav");
        const QByteArray old = Config.WaveFile;
        TformConfig* w = open();
        soundAnswer = answer;
        // Replaces the dialog from init() so that CloseGuard changes while the dialog is open,
        // between the click and its answer. The lambda refers to locals of this function, so it
        // must not be called after the test returns; cleanup() removes it.
        TformConfig::SetWaveFileDialog([&](QWidget*) {
            ++soundDialogs;
            CloseGuard = guard;
            return soundAnswer;
        });
        clickEntry(w, 2);
        QCOMPARE(soundDialogs, 1);
        const QByteArray want = expected == "=" ? old : PathToBytes(expected);
        QCOMPARE(w->WorkingCopy().WaveFile, want);
        CloseGuard = true;
        // The row is already current, so no change of selection takes place and the click itself
        // has to open the dialog. The dialog sets CloseGuard to the row's guard value once more,
        // so in the row with false the OK below is clicked with the guard off and still saves the
        // old path.
        clickEntry(w, 2); // again on the selected entry: the dialog again
        QCOMPARE(soundDialogs, 2);
        click(w, "bOK");
        QCOMPARE(Config.WaveFile, want);
        QCOMPARE(LoadConfig().WaveFile, Config.WaveFile);
    }

    void cancelledOtherSoundIsSilentAndSelectedOnReopen() {
        addSounds({"gongo.wav", "sino.wav"});
        Config.WaveFile = PathToBytes(sons() + "gongo.wav");
        TformConfig* w = open();
        clickEntry(w, 2);
        click(w, "bOK");
        QCOMPARE(Config.WaveFile, QByteArray());
        QCOMPARE(LoadConfig().WaveFile, QByteArray());
        // The empty path that was saved has to lead back to the last row, which is 2 with two
        // sounds in the folder, and "Testar" then has nothing to play.
        TformConfig* again = open();
        QCOMPARE(lbWave(again)->currentRow(), 2);
        click(again, "bOuvir");
        QCOMPARE(played, QStringList{});
    }

    void testPlaysTheWindowsChoiceIfItExists_data() {
        QTest::addColumn<QString>("wave");
        QTest::addColumn<bool>("plays");
        QTest::newRow("built-in") << "@sino.wav" << true;
        QTest::newRow("a name in Cyrillic") << "@гром.wav" << true;
        QTest::newRow("missing file") << "@sumiu.wav" << false;
        QTest::newRow("a folder") << "@" << false;
        QTest::newRow("no sound") << "" << false;
    }
    void testPlaysTheWindowsChoiceIfItExists() {
        QFETCH(QString, wave);
        QFETCH(bool, plays);
        addSounds({"gongo.wav", "sino.wav"});
        Config.WaveFile = PathToBytes(sons() + "gongo.wav");
        TformConfig* w = open();
        // The choice goes through the dialog because the list offers only files that exist, while
        // these rows also need a missing file, a folder and an empty path.
        soundAnswer = wave.replace(QLatin1Char('@'), sons());
        // Just the playable rows get a file. For "@" the path is the sound folder, which
        // addSounds() has already made: it exists, but it is not a file to play.
        if (plays) Touch(soundAnswer);
        clickEntry(w, 2); // unsaved choice
        click(w, "bOuvir");
        QCOMPARE(played, plays ? QStringList{soundAnswer} : QStringList{});
        QCOMPARE(Config.WaveFile, PathToBytes(sons() + "gongo.wav"));
    }

    // ---- Colours ------------------------------------------------------------------------------

    void sampleFollowsTheSelectors() {
        Config.FrontColor = 0;
        // Colours are integers with red in the lowest byte, then green, then blue. 65535 is
        // 0x00FFFF: red 255, green 255, blue 0, which is the yellow expected of the sample's
        // background.
        Config.BackColor = 65535;
        TformConfig* w = open();
        auto* sample = Child<QPlainTextEdit>(w, "mExemplo");
        auto* front = Child<TColorSelector>(w, "csFront");
        auto* back = Child<TColorSelector>(w, "csBack");
        QCOMPARE(sample->palette().color(QPalette::Text), QColor(0, 0, 0));
        QCOMPARE(sample->palette().color(QPalette::Base), QColor(255, 255, 0));
        QCOMPARE(front->Color(), 0);
        QCOMPARE(back->Color(), 65535);

        // Pick red from the text colour's palette.
        QSignalSpy changes(front, &TColorSelector::changeColor);
        QTest::mouseClick(front, Qt::LeftButton, {}, front->rect().center());
        QVERIFY(front->Palette());
        // The swatches are named by their index in Colors(), so the index is looked up instead of
        // being written as a number. If red were not in the palette, indexOf() would give -1 and
        // Child() would stop the program at "swatch-1".
        const int red = int(TColorPalette::Colors().indexOf(QColor(255, 0, 0)));
        QTest::mouseClick(
            Child<QToolButton>(front->Palette(), qPrintable(QStringLiteral("swatch%1").arg(red))),
            Qt::LeftButton);
        QCOMPARE(changes.count(), 1);
        QCOMPARE(front->Color(), 0x0000FF);
        QCOMPARE(w->WorkingCopy().FrontColor, 0x0000FF);
        QCOMPARE(sample->palette().color(QPalette::Text), QColor(255, 0, 0));

        // "Outras cores..." for the background.
        TColorSelector::SetOtherColorDialog([](const QColor& current, QWidget*) {
            // Answers according to the current colour, so one function serves both calls. The
            // first finds yellow and returns (1, 2, 3), stored as 1 + 2*256 + 3*65536 = 0x030201.
            // The second finds (1, 2, 3) and returns an invalid QColor, which counts as cancelled.
            return current == QColor(255, 255, 0) ? QColor(1, 2, 3) : QColor();
        });
        back->DropDown();
        click(back->Palette(), "bOutrasCores");
        QCOMPARE(back->Color(), 0x030201);
        QCOMPARE(w->WorkingCopy().BackColor, 0x030201);
        QCOMPARE(sample->palette().color(QPalette::Base), QColor(1, 2, 3));

        // Cancelled dialog and the same colour again: no change.
        back->ChooseOtherColor();
        front->PickColor(0x0000FF);
        QCOMPARE(changes.count(), 1);
        QCOMPARE(back->Color(), 0x030201);
        QCOMPARE(Config.FrontColor, 0); // nothing applied before "OK"
    }

    void cancelKeepsOldColours_data() {
        QTest::addColumn<QByteArray>("how");
        QTest::newRow("Cancelar") << QByteArray("bCancel");
        QTest::newRow("close mark") << QByteArray("iHide");
    }
    void cancelKeepsOldColours() {
        QFETCH(QByteArray, how);
        Config.FrontColor = 0x112233;
        Config.BackColor = 0x445566;
        // init() has removed this file, so its absence after closing shows that neither "Cancelar"
        // nor the close mark saved anything.
        const QString registry = platform::RegistryKey::FileFor(ConfigKeyPath);
        TformConfig* w = open();
        Child<TColorSelector>(w, "csFront")->PickColor(0x0000FF);
        Child<TColorSelector>(w, "csBack")->PickColor(0x00FF00);
        Child<QCheckBox>(w, "cbInfo")->click();
        QPointer<TformConfig> p(w);
        click(w, how.constData());
        QVERIFY(closed(p));
        QCOMPARE(Config.FrontColor, 0x112233);
        QCOMPARE(Config.BackColor, 0x445566);
        // The test does not set ShowInfo and relies on it being true after init(). The click on
        // the box changed just the window's copy.
        QVERIFY(Config.ShowInfo);
        QVERIFY(!QFile::exists(registry)); // nothing saved
        TformConfig* again = open();
        QCOMPARE(Child<TColorSelector>(again, "csFront")->Color(), 0x112233);
        QCOMPARE(Child<TColorSelector>(again, "csBack")->Color(), 0x445566);
    }

    void okSavesAndAppliesTheCopy() {
        addSounds({"gongo.wav", "sino.wav"});
        Config.WaveFile = PathToBytes(sons() + "gongo.wav");
        TformConfig* w = open();
        Child<TColorSelector>(w, "csFront")->PickColor(0x0000FF);
        Child<TColorSelector>(w, "csBack")->PickColor(0xFFFFFF);
        // Clicks the label instead of the box; ShowInfo goes from its starting value of true to
        // false.
        click(w, "lbInfo");
        clickEntry(w, 1);
        click(w, "bOK");
        // Config and a fresh LoadConfig() get the same checks, since OK has two effects: it
        // applies the copy to the running program and it saves it. One could fail without the
        // other.
        const TConfig stored = LoadConfig();
        for (const TConfig& c : {Config, stored}) {
            QCOMPARE(c.FrontColor, 0x0000FF);
            QCOMPARE(c.BackColor, 0xFFFFFF);
            QCOMPARE(c.ShowInfo, false);
            QCOMPARE(c.WaveFile, PathToBytes(sons() + "sino.wav"));
        }
    }

    // ---- The information switch and the window's surface -------------------------------------

    void labelTogglesTheBox() {
        Config.ShowInfo = true;
        TformConfig* w = open();
        auto* box = Child<QCheckBox>(w, "cbInfo");
        QWidget* label = Child<QWidget>(w, "lbInfo");
        QVERIFY(box->isChecked());
        QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(3, 3));
        QVERIFY(!box->isChecked());
        QVERIFY(!w->WorkingCopy().ShowInfo);
        QTest::mouseClick(box, Qt::LeftButton, {}, box->rect().center());
        QVERIFY(box->isChecked());
        QVERIFY(w->WorkingCopy().ShowInfo);
        // A double click (press, release, double click, release) toggles once.
        QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(3, 3));
        QTest::mouseDClick(label, Qt::LeftButton, {}, QPoint(3, 3));
        QTest::mouseRelease(label, Qt::LeftButton, {}, QPoint(3, 3));
        // The box was checked before this sequence, so finding it unchecked means that the presses
        // added up to an odd number of toggles; two would have left it checked.
        QVERIFY(!box->isChecked());
        QVERIFY(!w->WorkingCopy().ShowInfo);
        QCOMPARE(Config.ShowInfo, true);
    }

    void clickZonesAndDragging() {
        TformConfig* w = open();
        // The close mark and the label take clicks, bounds inclusive; the rest drags.
        QVERIFY(w->IsClientZone(QPoint(384, 13)));
        // With both corners counted, the close mark covers x 384 to 406 and y 13 to 35, which is
        // 23 by 23 pixels, and the label covers x 80 to 324 and y 211 to 224, which is 245 by 14.
        // That is why x 79 and x 325 already belong to the dragging area.
        QVERIFY(w->IsClientZone(QPoint(406, 35)));
        QVERIFY(w->IsClientZone(QPoint(80, 211)));
        QVERIFY(w->IsClientZone(QPoint(324, 224)));
        QVERIFY(!w->IsClientZone(QPoint(79, 211)));
        QVERIFY(!w->IsClientZone(QPoint(325, 224)));
        QVERIFY(!w->IsClientZone(QPoint(270, 88))); // "Cor do Texto"
        // The far corners of the zones reach the controls.
        QCOMPARE(w->childAt(QPoint(406, 35)), Child<QWidget>(w, "iHide"));
        QCOMPARE(w->childAt(QPoint(324, 224)), Child<QWidget>(w, "lbInfo"));

        // The press at (2, 2) and the move to (22, 12) differ by (20, 10), and the window has to
        // move by exactly that. The move event is built by hand so that it carries the left button
        // as held and the matching global position.
        QWidget* label = Child<QWidget>(w, "Label1");
        const QPoint before = w->pos();
        QTest::mousePress(label, Qt::LeftButton, {}, QPoint(2, 2));
        QMouseEvent move(QEvent::MouseMove, QPointF(22, 12), label->mapToGlobal(QPointF(22, 12)),
                         Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(label, &move);
        QTest::mouseRelease(label, Qt::LeftButton, {}, QPoint(22, 12));
        QCOMPARE(w->pos(), before + QPoint(20, 10));
    }

    // Closing as the last window beside a hidden main window minimises the program to the tray;
    // with the main window shown, or another window open, it does not.
    void closingMinimisesWhenLastBesideHiddenMain_data() {
        QTest::addColumn<bool>("mainShown");
        QTest::addColumn<bool>("otherOpen");
        QTest::addColumn<bool>("minimised");
        QTest::newRow("main hidden") << false << false << true;
        QTest::newRow("main shown") << true << false << false;
        QTest::newRow("another window open") << false << true << false;
    }
    void closingMinimisesWhenLastBesideHiddenMain() {
        QFETCH(bool, mainShown);
        QFETCH(bool, otherOpen);
        QFETCH(bool, minimised);
        SetTrayAvailableProbe([] { return true; });
        // QFile::copy() does not create folders, so "datas" is made first. Both text files are in
        // place before the main window is constructed.
        QDir().mkpath(dir->dados() + "datas");
        for (const char* f : {"datas/santos.txt", "datas/datas.txt"})
            QVERIFY(QFile::copy(SourceDadosDir() + f, dir->dados() + f));
        // Constructed but not shown. The MainWindowShown flag, set by hand after the settings
        // window opens, plays the part of a visible main window in the second row.
        auto main = std::make_unique<TformTQ30>();
        QWidget other;
        // Registering is enough to count as another open window; the widget itself is never shown.
        if (otherOpen) RegisterWindow(&other);
        TformConfig* w = open();
        MainWindowShown = mainShown;
        QPointer<TformConfig> p(w);
        click(w, "bCancel");
        QVERIFY(closed(p));
        QCOMPARE(ApplicationMinimized(), minimised);
        // The widget lives on the stack and must be off the inventory before it goes out of scope.
        // The call is made in the rows that did not register it as well.
        UnregisterWindow(&other);
        // Undoes the minimised state of the first row so that it does not carry over into the next
        // rows and tests.
        RestoreApplication();
        main.reset();
        SetTrayAvailableProbe({});
    }

    // Tab goes round the controls in the order the window reads (the sound, the colours and
    // their sample, the switch, OK, Cancelar), starting at "Cancelar".
    void focusOrder() {
        TformConfig* w = open();
        // Follows Qt's focus chain and skips what Tab would skip: the window itself, widgets
        // without Tab focus and hidden ones. The chain is a ring, so the loop ends as long as one
        // control accepts Tab.
        auto next = [w](QWidget* from) {
            QWidget* x = from->nextInFocusChain();
            while (x == w || !(x->focusPolicy() & Qt::TabFocus) || !x->isVisible())
                x = x->nextInFocusChain();
            return x;
        };
        // Listed as a ring: after "bOK", index 7, the check wraps to (7 + 1) % 8 = 0, "bCancel",
        // which is also where the focus has to be when the window opens.
        const char* names[] = {"bCancel", "lbWave",   "bOuvir", "csFront",
                               "csBack",  "mExemplo", "cbInfo", "bOK"};
        QCOMPARE(w->focusWidget(), Child<QWidget>(w, names[0]));
        for (size_t i = 0; i < std::size(names); ++i)
            QCOMPARE(next(Child<QWidget>(w, names[i])),
                     Child<QWidget>(w, names[(i + 1) % std::size(names)]));
    }
};

QTEST_MAIN(TestConfigWindow)
#include "test_config_window.moc"
