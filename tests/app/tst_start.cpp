// The real program started twice, and started without a display.
#include "platform/instance_lock.h"
#include "tests/support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

using namespace testsupport;

namespace {

// True when process pid holds a flock (the program's instance lock).
bool holdsFlock(qint64 pid) {
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly)) return false;
    const QByteArray needle = " " + QByteArray::number(pid) + " ";
    for (const QByteArray& line : locks.readAll().split('\n'))
        if (line.contains("FLOCK") && line.contains(needle)) return true;
    return false;
}

} // namespace

class TestStart : public QObject {
    Q_OBJECT

    QString exe_;

    // A program folder of its own: the executable with the shipped dados/ beside it.
    QString install(const TempProgramDir& dir) {
        const QString target = dir.path() + QStringLiteral("tq30");
        if (!QFile::copy(exe_, target)) return {};
        QFile::setPermissions(target, QFile::permissions(exe_));
        return target;
    }

private slots:
    void initTestCase() {
        exe_ = qEnvironmentVariable("TQ30_EXE");
        QVERIFY2(QFile::exists(exe_), qPrintable(exe_));
    }

    // The second copy in this test's environment, and in a bare one (as from cron, su or
    // env -i: no XDG_RUNTIME_DIR): either way it meets the first one's lock and ends.
    void secondCopyEndsSilently_data() {
        QTest::addColumn<bool>("bare");
        QTest::newRow("same environment") << false;
        QTest::newRow("env -i") << true;
    }
    void secondCopyEndsSilently() {
        QFETCH(bool, bare);
        TempProgramDir dir(true);
        const QString program = install(dir);
        QVERIFY(!program.isEmpty());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        const QProcessEnvironment bareEnv = BareEnvironment(QStringLiteral("offscreen"));

        QProcess first;
        first.setProcessEnvironment(env);
        first.start(program, {QStringLiteral("MINIMIZE")});
        QVERIFY(first.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(holdsFlock(first.processId()), 20000);
        // The store opened before the lock was taken.
        QVERIFY(QFile::exists(dir.dados() + QStringLiteral("tq2003.idx")));

        QProcess second;
        second.setProcessEnvironment(bare ? bareEnv : env);
        second.start(program, {});
        QVERIFY(second.waitForFinished(20000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(second.readAllStandardOutput(), QByteArray());
        // Qt's own word about the missing variable is all a bare environment may add.
        QByteArrayList err = second.readAllStandardError().split('\n');
        err.removeIf([bare](const QByteArray& line) {
            return line.isEmpty() ||
                   (bare && line.startsWith("QStandardPaths: XDG_RUNTIME_DIR not set"));
        });
        QCOMPARE(err, QByteArrayList());
        // The first goes on untouched.
        QCOMPARE(first.state(), QProcess::Running);
        QVERIFY(holdsFlock(first.processId()));
        first.terminate();
        QVERIFY(first.waitForFinished(20000));
    }

    void noDisplay_data() {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<bool>("runs");
        QTest::newRow("nothing set") << QString() << false;
        QTest::newRow("xcb without DISPLAY") << QStringLiteral("xcb") << false;
        QTest::newRow("wayland without socket") << QStringLiteral("wayland") << false;
        QTest::newRow("offscreen") << QStringLiteral("offscreen") << true;
    }
    void noDisplay() {
        QFETCH(QString, platform);
        QFETCH(bool, runs);
        TempProgramDir dir(true);
        const QString program = install(dir);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        if (!platform.isEmpty()) env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(program, {});
        QVERIFY(p.waitForStarted());
        if (runs) {
            QVERIFY(!p.waitForFinished(1500)); // still running: it found its screen
            p.terminate();
            QVERIFY(p.waitForFinished(20000));
            return;
        }
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 1);
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QVERIFY2(err.contains(QStringLiteral("nenhuma tela gráfica")), qPrintable(err));
        // Told before anything else happened: not even the store was opened.
        QVERIFY(!QFile::exists(dir.dados() + QStringLiteral("tq2003.idx")));
    }
};

QTEST_GUILESS_MAIN(TestStart)
#include "tst_start.moc"
