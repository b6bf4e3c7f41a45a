// Every dialog that Qt draws for the program speaks Portuguese, whatever the user's locale:
// each is opened through the program's own code and its buttons and labels are read.
#include "app/backup/tq30_backup.h"
#include "app/tq30_main.h"
#include "platform/translations.h"
#include "store/tq30_data.h"
#include "tests/support/testsupport.h"
#include "windows/tq30_config/colorselector.h"
#include "windows/tq30_config/tq30_config.h"
#include "windows/tq30_list/tq30_list.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

using namespace testsupport;

namespace {

// Waits for the next modal dialog, reads what it shows, and cancels it.
class DialogReader : public QObject {
public:
    QString className;
    QStringList texts;

    // Must exist before the dialog is opened: a modal dialog holds up its caller in an event loop
    // of its own, and this timer fires inside that loop.
    explicit DialogReader(QObject* parent = nullptr) : QObject(parent) {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
        timer_.start();
    }

private:
    void poll() {
        // While there is no modal widget, or it is not a visible QDialog, the timer simply tries
        // again 20 ms later.
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) return;
        // One reader serves one dialog. Stopping first keeps a second tick from adding the same
        // texts again.
        timer_.stop();
        className = QString::fromLatin1(dialog->metaObject()->className());
        // The search covers nested children too. Texts are kept as set, with the & of the shortcut
        // key, which is why the tables below spell "&Salvar" and "Cancelar" exactly so.
        for (auto* b : dialog->findChildren<QAbstractButton*>())
            if (!b->text().isEmpty()) texts << b->text();
        for (auto* l : dialog->findChildren<QLabel*>())
            if (!l->text().isEmpty()) texts << l->text();
        for (auto* g : dialog->findChildren<QGroupBox*>())
            if (!g->title().isEmpty()) texts << g->title();
        texts << dialog->windowTitle();
        // Cancelling ends the dialog's event loop and lets the code that opened it go on to the
        // test's checks. The texts have to be copied before this.
        dialog->reject();
    }
    QTimer timer_;
};

} // namespace

class TestDialogsPt : public QObject {
    Q_OBJECT

    std::unique_ptr<TempProgramDir> dir_;
    std::unique_ptr<MessageBoxRecorder> boxes_;

private slots:
    void initTestCase() {
        // Under a Portuguese desktop the dialogs could be right without the program's help, so a
        // locale such as pt_BR, or plain C, fails here before any dialog is tried.
        QVERIFY(QLocale::system().name().startsWith(QLatin1String("en"))); // an English desktop
        QVERIFY(platform::InstallQtTranslations());
    }
    void init() {
        dir_ = std::make_unique<TempProgramDir>(true);
        // In place before the store is opened, so that message boxes are recorded from the start;
        // cleanup takes things down in the reverse order.
        boxes_ = std::make_unique<MessageBoxRecorder>();
        OpenStore();
        TLembrete r;
        r.DateTime = EncodeDate(2030, 5, 6);
        r.Text = "Consulta";
        AddLembrete(r);
        CloseGuard = true;
    }
    void cleanup() {
        // Objects given to deleteLater would otherwise wait for an event loop. Here they are
        // destroyed while the store is still open.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        CloseStore();
        boxes_.reset();
        dir_.reset();
    }

    void dialogsInPortuguese_data() {
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("notShown");
        // Texts are compared whole, so a label needs an entry for each spelling, with and without
        // its &.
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
        // Starts polling now, ahead of whichever branch opens the dialog.
        DialogReader reader;
        if (dialog == QLatin1String("save")) {
            DoBackup();
        } else if (dialog == QLatin1String("open")) {
            RestoreBackup();
        } else if (dialog == QLatin1String("sound")) {
            // The pointer becomes null if the form deletes itself when closed, and the delete
            // below then does nothing.
            QPointer<TformConfig> w = new TformConfig;
            w->show();
            auto* list = w->findChild<QListWidget*>(QStringLiteral("lbWave"));
            QVERIFY(list);
            // The entry is found by its place as the last item. Its rectangle is in viewport
            // coordinates, so the click goes to the viewport and not to the list itself.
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
        // Comes first so that a dialog that never opened is reported as such and not as a missing
        // label.
        QVERIFY2(!reader.className.isEmpty(), "no dialog came up");
        for (const QString& t : std::as_const(shown))
            QVERIFY2(reader.texts.contains(t), qPrintable(t));
        for (const QString& t : std::as_const(notShown))
            QVERIFY2(!reader.texts.contains(t), qPrintable(t));
        QVERIFY(boxes_->seen.isEmpty());
        // The one reminder added in init must still be there alone, which matters most after the
        // restore dialog.
        QCOMPARE(LembreteIndex.Count(), 1); // cancelled: nothing changed
    }
};

QTEST_MAIN(TestDialogsPt)
#include "test_dialogs_pt.moc"
