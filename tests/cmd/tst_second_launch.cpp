// The running copy in this process, met by real processes: a second launch of tq30 (from
// another folder too) ends silently and asks it to show its main window (except with MINIMIZE);
// the change of the tq30-cmd beside it is made by it, and its open list lists again.
#include "app/tq30_main.h"
#include "controls/dateedit.h"
#include "platform/msgbox.h"
#include "store/tq30_data.h"
#include "tests/support/testsupport.h"
#include "windows/tq30_list/tq30_list.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <memory>

using namespace testsupport;

class TestSecondLaunch : public QObject {
    Q_OBJECT

    std::unique_ptr<TempProgramDir> dir_;
    std::unique_ptr<MessageBoxRecorder> boxes_;
    std::unique_ptr<FakeClock> clock_;
    QString program_;

    // The second copy, from a folder of its own; returns once it has ended.
    void launch(const QStringList& args) {
        QProcess second;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        second.setProcessEnvironment(env);
        second.start(program_, args);
        QVERIFY(second.waitForStarted());
        // This process answers while the second one waits for it.
        QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 20000);
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(second.readAllStandardOutput(), QByteArray());
        QCOMPARE(second.readAllStandardError(), QByteArray());
    }

private slots:
    void initTestCase() {
        static TempProgramDir install(true);
        program_ = install.path() + QStringLiteral("tq30");
        QVERIFY(QFile::copy(qEnvironmentVariable("TQ30_EXE"), program_));
        QFile::setPermissions(program_, QFile::permissions(qEnvironmentVariable("TQ30_EXE")));
    }

    void init() {
        dir_ = std::make_unique<TempProgramDir>(true);
        boxes_ = std::make_unique<MessageBoxRecorder>();
        clock_ = std::make_unique<FakeClock>(QDateTime(QDate(2024, 3, 14), QTime(7, 30)));
        SetTrayAvailableProbe([] { return true; });
        QVERIFY(StartProgram({QStringLiteral("MINIMIZE")}));
        QTRY_VERIFY(formTQ30->FirstActivationDone());
        QVERIFY(!formTQ30->isVisible());
        QVERIFY(!MainWindowShown);
    }
    void cleanup() {
        if (formTQ30) FinishProgram();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        SetTrayAvailableProbe({});
        clock_.reset();
        boxes_.reset();
        dir_.reset();
    }

    void secondLaunchShowsMainWindow() {
        launch({});
        QVERIFY(formTQ30->isVisible());
        QVERIFY(MainWindowShown);
        QVERIFY(!ApplicationMinimized());
        QVERIFY(boxes_->seen.isEmpty());
        // Hidden again by the user, shown again by the next launch.
        formTQ30->bHideClick();
        QVERIFY(!formTQ30->isVisible());
        launch({QStringLiteral("qualquer")});
        QVERIFY(formTQ30->isVisible());
    }

    void commandRefreshesOpenList() {
        const QString cmd = dir_->path() + QStringLiteral("tq30-cmd");
        formTQ30->bListaClick();
        TformList* list = nullptr;
        for (QWidget* w : WindowInventory())
            if (auto* l = qobject_cast<TformList*>(w)) list = l;
        QVERIFY(list);
        TLembrete first;
        first.DateTime = EncodeDate(2024, 3, 20) + EncodeTime(9, 0);
        first.Text = "antes";
        AddLembrete(first);
        list->eInicio->SetDate(EncodeDate(2024, 3, 1));
        list->eFim->SetDate(EncodeDate(2024, 3, 31));
        list->bListarClick();
        QCOMPARE(list->ListedEntries.Count(), 1);

        // tq30-cmd beside this copy's store: the running copy (this process) answers, whatever
        // the command's environment holds.
        QVERIFY(QFile::copy(qEnvironmentVariable("TQ30_CMD_EXE"), cmd) || QFile::exists(cmd));
        QFile::setPermissions(cmd, QFile::permissions(qEnvironmentVariable("TQ30_CMD_EXE")));
        QProcess p;
        p.setProcessEnvironment(BareEnvironment());
        p.start(cmd, {QStringLiteral("novo"), QStringLiteral("21/03/2024"), QStringLiteral("10:00"),
                      QStringLiteral("pelo terminal")});
        QVERIFY(p.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(p.state() == QProcess::NotRunning, 20000);
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(list->ListedEntries.Count(), 2);
        QCOMPARE(LembreteIndex.Count(), 2);
        TLembrete added;
        ReadLembrete(1, added);
        QCOMPARE(added.Text, QByteArray("pelo terminal"));
        QCOMPARE(added.DateTime, EncodeDate(2024, 3, 21) + EncodeTime(10, 0));
        list->close();
    }

    void minimizeAsksNothing_data() {
        QTest::addColumn<QString>("argument");
        QTest::newRow("MINIMIZE") << QStringLiteral("MINIMIZE");
        QTest::newRow("minimize") << QStringLiteral("minimize");
    }
    void minimizeAsksNothing() {
        QFETCH(QString, argument);
        launch({argument});
        QTest::qWait(300); // a request would have been served by now
        QVERIFY(!formTQ30->isVisible());
        QVERIFY(!MainWindowShown);
    }
};

QTEST_MAIN(TestSecondLaunch)
#include "tst_second_launch.moc"
