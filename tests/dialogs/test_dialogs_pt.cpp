// Every dialog that Qt draws for the program speaks Portuguese, whatever the user's locale:
// each is opened through the program's own code and its buttons and labels are read.
#include "app/backup/tq30_backup.h"
#include "app/tq30_main.h"
#include "controls/flatbutton.h"
#include "platform/translations.h"
#include "store/tq30_data.h"
#include "tests/support/testsupport.h"
#include "windows/tq30_config/colorselector.h"
#include "windows/tq30_config/tq30_config.h"
#include "windows/tq30_list/tq30_list.h"
#include "windows/tq30_sincronizacao/tq30_sincronizacao.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>
#include <QTreeView>
#include <QtTest>

#include <functional>
#include <memory>

using namespace testsupport;

namespace {

// Waits for the next modal dialog, reads what it shows, and cancels it.
class DialogReader : public QObject {
public:
    // Stays empty until a dialog has been read, which is how the test tells that one came up at
    // all.
    QString className;
    QStringList texts;

    // A modal dialog holds the caller in its own event loop, so the reading is done by a timer
    // that keeps firing inside that loop. The reader must therefore exist before the call that
    // opens the dialog.
    explicit DialogReader(QObject* parent = nullptr) : QObject(parent) {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
        timer_.start();
    }

private:
    void poll() {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        // A dialog can be the active modal widget before it is on screen; the next tick, 20 ms
        // later, looks again.
        if (!dialog || !dialog->isVisible()) return;
        // One reader serves one dialog: a second one opened later would be neither read nor closed
        // by it.
        timer_.stop();
        className = QString::fromLatin1(dialog->metaObject()->className());
        // The search goes through all levels of children and keeps the text as set, mnemonic mark
        // included, so the expected lists say "&Salvar" and not "Salvar".
        for (auto* b : dialog->findChildren<QAbstractButton*>())
            if (!b->text().isEmpty()) texts << b->text();
        for (auto* l : dialog->findChildren<QLabel*>())
            if (!l->text().isEmpty()) texts << l->text();
        for (auto* g : dialog->findChildren<QGroupBox*>())
            if (!g->title().isEmpty()) texts << g->title();
        texts << dialog->windowTitle();
        // Ends the dialog's event loop with a cancel, which lets the blocked call in the test go
        // on.
        dialog->reject();
    }
    QTimer timer_;
};

// Waits for the next file dialog, turns it to `where` (it opens where the last one was left)
// and waits for the folder `folder` there to be listed, reads the detail view's header and that
// folder's row, and cancels it.
class FileDialogReader : public QObject {
public:
    // Stays false both when no file dialog came up and when the folder was not listed in time.
    bool found = false;
    QStringList headers;
    QList<int> widths, needs; // each column's width and what its header needs
    QStringList folderRow;    // the folder's row, column by column

    FileDialogReader(const QString& where, const QString& folder, QObject* parent = nullptr)
        : QObject(parent), where_(where), folder_(folder) {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
        timer_.start();
        waited_.start();
    }

private:
    // Takes several ticks for one dialog: the first visible one turns it to the folder, and later
    // ones look for the row, because QFileSystemModel reads folders in the background.
    void poll() {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) return;
        // Done once only, so that later ticks leave the listing under way alone.
        if (!turned_) {
            turned_ = true;
            dialog->setDirectory(where_);
        }
        // "treeView" is the object name of the detail view in the dialog Qt draws itself. Without
        // that view or the model the row stays invalid, and the wait below runs out.
        auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
        auto* model = dialog->findChild<QFileSystemModel*>();
        QModelIndex row;
        if (view && model) {
            const QModelIndex root = view->rootIndex();
            for (int r = 0; r < model->rowCount(root); ++r)
                if (model->fileName(model->index(r, 0, root)) == folder_)
                    row = model->index(r, 0, root);
        }
        // Past ten seconds the code goes on with no row: it skips the reading but still cancels
        // the dialog, so the test fails on `found` instead of hanging.
        if (!row.isValid() && waited_.elapsed() < 10000) return; // still being read
        timer_.stop();
        if (row.isValid()) {
            found = true;
            QHeaderView* header = view->header();
            // The four lists are filled together, so one column number indexes them all.
            for (int c = 0; c < model->columnCount(row.parent()); ++c) {
                headers << model->headerData(c, Qt::Horizontal).toString();
                widths << header->sectionSize(c);
                needs << header->sectionSizeHint(c);
                folderRow << model->index(row.row(), c, row.parent()).data().toString();
            }
        }
        dialog->reject();
    }
    QString where_, folder_;
    bool turned_ = false;
    QTimer timer_;
    QElapsedTimer waited_;
};

} // namespace

// The slots init and cleanup run around each data row, so every dialog starts from a new folder
// whose store holds one reminder.
class TestDialogsPt : public QObject {
    Q_OBJECT

    std::unique_ptr<TempProgramDir> dir_;
    std::unique_ptr<MessageBoxRecorder> boxes_;

private slots:
    void initTestCase() {
        // Under a Portuguese locale the texts could come out right by themselves and the checks
        // would prove nothing.
        QVERIFY(QLocale::system().name().startsWith(QLatin1String("en"))); // an English desktop
        QVERIFY(platform::InstallQtTranslations());
    }
    void init() {
        dir_ = std::make_unique<TempProgramDir>(true);
        boxes_ = std::make_unique<MessageBoxRecorder>();
        OpenStore();
        TLembrete r;
        r.DateTime = EncodeDate(2030, 5, 6);
        r.Text = "Consulta";
        AddLembrete(r);
        CloseGuard = true;
    }
    void cleanup() {
        // Windows that asked for deleteLater go now, while the store and the folder still exist;
        // outside an event loop those deletions would stay pending.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        CloseStore();
        boxes_.reset();
        dir_.reset();
    }

    // All the texts in `shown` must be there and none of those in `notShown`. Whole texts are
    // compared, so the English list needs both "Cancel" and "&Cancel".
    void dialogsInPortuguese_data() {
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("notShown");
        const QStringList english{
            "Cancel",      "&Cancel",        "&Save",        "&Open",         "Look in:",
            "File &name:", "Files of type:", "Basic colors", "&Basic colors", "&Custom colors",
            "Print",       "&Print",         "Properties",   "P&roperties",   "&Options >>"};
        QTest::newRow("Gravar Backup")
            << "save" << QStringList{"&Salvar", "Cancelar", "Procurar em:", "&Nome do arquivo:"}
            << english;
        QTest::newRow("Restaurar Backup")
            << "open" << QStringList{"&Abrir", "Cancelar", "Procurar em:", "&Nome do arquivo:"}
            << english;
        QTest::newRow("[Outro som...]")
            << "sound" << QStringList{"&Abrir", "Cancelar", "Arquivos do tipo:"} << english;
        QTest::newRow("Imprimir Lista")
            << "print" << QStringList{"&Imprimir", "Cancelar", "P&ropriedades", "&Opções >>"}
            << english;
        QTest::newRow("Outras cores...")
            << "colour" << QStringList{"Cores &básicas", "&Cores personalizadas", "Cancelar"}
            << english;
    }
    void dialogsInPortuguese() {
        QFETCH(QString, dialog);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, notShown);
        // Made before any dialog opens. For "save", DoBackup blocks in its dialog, a tick collects
        // "&Salvar" and the rest and rejects it, and only then does DoBackup return to the checks
        // below.
        DialogReader reader;
        if (dialog == QLatin1String("save")) {
            DoBackup();
        } else if (dialog == QLatin1String("open")) {
            RestoreBackup();
        } else if (dialog == QLatin1String("sound")) {
            // The QPointer turns null if the window is destroyed on the way, and the delete below
            // then does nothing.
            QPointer<TformConfig> w = new TformConfig;
            w->show();
            auto* list = w->findChild<QListWidget*>(QStringLiteral("lbWave"));
            QVERIFY(list);
            // The entry that opens the file dialog is the last one. Its rectangle is in viewport
            // coordinates, so the click goes to the viewport and not to the list.
            const QRect r = list->visualItemRect(list->item(list->count() - 1)); // [Outro som...]
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
            delete w;
        } else if (dialog == QLatin1String("print")) {
            QPointer<TformList> w = new TformList;
            w->show();
            w->bPrintListClick();
            delete w;
        } else {
            TColorSelector selector;
            selector.ChooseOtherColor();
        }
        QVERIFY2(!reader.className.isEmpty(), "no dialog came up");
        for (const QString& t : std::as_const(shown))
            QVERIFY2(reader.texts.contains(t), qPrintable(t));
        for (const QString& t : std::as_const(notShown))
            QVERIFY2(!reader.texts.contains(t), qPrintable(t));
        // Cancelling must not bring up a message box either.
        QVERIFY(boxes_->seen.isEmpty());
        QCOMPARE(LembreteIndex.Count(), 1); // cancelled: nothing changed
    }

    // Qt's file dialog opened by the running program, on an English desktop: its columns fit
    // their Portuguese headers ("Data de modificação" not cut) and a folder is a "Pasta".
    void fileDialogsFitTheirHeaders_data() {
        QTest::addColumn<QString>("dialog");
        QTest::newRow("Gravar Backup") << "save";
        QTest::newRow("Restaurar Backup") << "open";
        QTest::newRow("[Outro som...]") << "sound";
        QTest::newRow("Importar calendário...") << "calendar";
    }
    void fileDialogsFitTheirHeaders() {
        QFETCH(QString, dialog);
        const QString folder = QStringLiteral("Fotos da viagem");
        QVERIFY(QDir(dir_->path()).mkpath(folder));
        // Qt keeps the dialog's last layout (its columns' widths) in QtProject.conf: each case
        // starts from Qt's own.
        const QString layout =
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
            QStringLiteral("/QtProject.conf");
        QVERIFY(!QFileInfo::exists(layout) || QFile::remove(layout));
        // init left the store open; it is closed so that the program starts with none open.
        CloseStore();
        QVERIFY(StartProgram({}));
        // The ten seconds count from here, so the program's start does not use them up.
        FileDialogReader reader(dir_->path(), folder);
        if (dialog == QLatin1String("save")) {
            formTQ30->bDoBackupClick();
        } else if (dialog == QLatin1String("open")) {
            formTQ30->bRestoreBackupClick();
        } else if (dialog == QLatin1String("sound")) {
            formTQ30->bConfigClick();
            QListWidget* list = nullptr;
            for (QWidget* w : WindowInventory())
                if (!list) list = w->findChild<QListWidget*>(QStringLiteral("lbWave"));
            QVERIFY(list);
            const QRect r = list->visualItemRect(list->item(list->count() - 1)); // [Outro som...]
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
        } else {
            formTQ30->pmSincronizacaoClick();
            TformSincronizacao* sync = nullptr;
            for (QWidget* w : WindowInventory())
                if (auto* found = qobject_cast<TformSincronizacao*>(w)) sync = found;
            QVERIFY(sync);
            sync->bImportar->click();
        }
        // Comes before the checks on what was read, because a failed check returns from the
        // function at once and would leave the program running.
        FinishProgram();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        QVERIFY2(reader.found, "no file dialog listed the folder");
        // Also guards the loop below: with a different number of columns the test ends here.
        QCOMPARE(reader.headers, (QStringList{"Nome", "Tamanho", "Tipo", "Data de modificação"}));
        // A column 100 pixels wide whose header needs 130 fails, with "100 of 130 pixels" in the
        // message.
        for (int c = 0; c < reader.headers.size(); ++c)
            QVERIFY2(reader.widths[c] >= reader.needs[c],
                     qPrintable(QStringLiteral("%1: %2 of %3 pixels")
                                    .arg(reader.headers[c])
                                    .arg(reader.widths[c])
                                    .arg(reader.needs[c])));
        // Column 2 is "Tipo" in the order checked above; value() gives an empty string, not a
        // crash, if the row is shorter.
        QCOMPARE(reader.folderRow.value(2), QStringLiteral("Pasta"));
        for (const char* english : {"Folder", "File Folder"})
            QVERIFY2(!reader.folderRow.contains(QLatin1String(english)),
                     qPrintable(reader.folderRow.join(u'|')));
    }
};

// The dialogs are widgets, so this main makes a full QApplication, which a GUI-less one would not.
QTEST_MAIN(TestDialogsPt)
#include "test_dialogs_pt.moc"
