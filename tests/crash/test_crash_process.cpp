// The real store process killed at every file-system call of a series of changes, run into a
// file-size limit (a full disk) and into a read-only folder: the next process must open the
// store without a message and find it as it was before or after the interrupted change.
#include "tests/support/testsupport.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {
struct Run {
    int exitCode = -1;
    bool normalExit = false;
    QStringList states; // "state N: ..." lines, in order
    QByteArray err;
};

Run run(const QString& program, const QStringList& args, const QStringList& env = {}) {
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (const QString& kv : env)
        e.insert(kv.section('=', 0, 0), kv.section('=', 1));
    p.setProcessEnvironment(e);
    p.start(program, args);
    p.waitForFinished(60000);
    Run r;
    r.exitCode = p.exitCode();
    r.normalExit = p.exitStatus() == QProcess::NormalExit;
    r.err = p.readAllStandardError();
    for (const QByteArray& line : p.readAllStandardOutput().split('\n'))
        if (line.startsWith("state"))
            r.states << QString::fromLatin1(line.mid(line.indexOf(':') + 2));
    return r;
}

QString driver() {
    return QString::fromLocal8Bit(qgetenv("TQ_STORE_DRIVER"));
}

struct StoreDir {
    QTemporaryDir dir;
    StoreDir() {
        QDir().mkpath(dir.path() + "/dados");
        QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7755));
    }
    QString path() const { return dir.path(); }
    QStringList files() const { return QDir(dir.path() + "/dados").entryList(QDir::Files); }
};
} // namespace

class TestCrashProcess : public QObject {
    Q_OBJECT
    QStringList reference; // the store after each change, when nothing goes wrong

    // The store in dir opened by a new process: no message, and state i or i + 1 of the series.
    void checkRecovered(const QString& dir, int lastDone, const QString& what) {
        const Run d = run(driver(), {dir, "dump"});
        QVERIFY2(d.normalExit && d.exitCode == 0 && d.err.isEmpty(),
                 qPrintable(what + ": " + d.err));
        QCOMPARE(d.states.size(), 1);
        const int i = reference.indexOf(d.states[0]);
        QVERIFY2(i == lastDone || i == lastDone + 1,
                 qPrintable(QString("%1: found state %2 after state %3 was done: %4")
                                .arg(what)
                                .arg(i)
                                .arg(lastDone)
                                .arg(d.states[0])));
        // Nothing left behind blocks the next changes.
        const Run m = run(driver(), {dir, "more"});
        QVERIFY2(m.normalExit && m.exitCode == 0 && m.err.isEmpty(),
                 qPrintable(what + " then more: " + m.err));
        QVERIFY2(QDir(dir + "/dados").entryList(QDir::Files) ==
                     QStringList({"tq2003.dat", "tq2003.idx", "tq2003.lock"}),
                 qPrintable(QDir(dir + "/dados").entryList(QDir::Files).join(',')));
    }

    static int startupCalls(const QString& strace, const QString& syscall) {
        QTemporaryDir log;
        const QString file = log.path() + "/calls";
        run(strace,
            {"-f", "-qq", "-o", file, "-e", "trace=" + syscall, driver(), log.path(), "start"});
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? int(f.readAll().count('\n')) : 0;
    }

private slots:
    void initTestCase() {
        QVERIFY(QFileInfo(driver()).isExecutable());
        StoreDir d;
        const Run r = run(driver(), {d.path(), "run"});
        QCOMPARE(r.exitCode, 0);
        reference = r.states;
        QCOMPARE(reference.size(), 19);
        QCOMPARE(reference.removeDuplicates(), 0); // every change shows
    }

    void killedAtEveryCall_data() {
        QTest::addColumn<QString>("syscall");
        // Every call the store makes on its files (it writes with write, never pwrite).
        for (const char* s :
             {"openat", "write", "fdatasync", "fsync", "rename", "renameat2", "unlink"})
            QTest::newRow(s) << s;
    }
    void killedAtEveryCall() {
        QFETCH(QString, syscall);
        if (!testsupport::RequireTools({QStringLiteral("strace")})) return;
        const QString strace = QStandardPaths::findExecutable("strace");
        // Calls made before the store is touched (loading libraries opens many files) can't
        // hurt it: start just before the first call that can.
        const int first = std::max(1, startupCalls(strace, syscall) - 1);
        int points = 0;
        for (int k = first; k < first + 2000; ++k) {
            StoreDir d;
            const Run r =
                run(strace, {"-f", "-qq", "-o", "/dev/null", "-e", "trace=" + syscall, "-e",
                             QString("inject=%1:signal=KILL:when=%2").arg(syscall).arg(k), driver(),
                             d.path(), "run"});
            if (r.normalExit && r.exitCode == 0 && r.states.size() == reference.size())
                break; // ran to the end
            ++points;
            QVERIFY2(!r.err.contains("message:"), r.err.constData());
            checkRecovered(d.path(), int(r.states.size()) - 1,
                           QString("%1 #%2").arg(syscall).arg(k));
        }
        qInfo("%s: %d crash points tried, all recovered", qPrintable(syscall), points);
    }

    // A second process started while the first is half-way through a change (stopped before
    // each of its file steps in turn) must leave that change alone: the first one finishes it,
    // and the store ends as it would have without the second.
    void secondProcessDuringAChange() {
        StoreDir ref;
        QCOMPARE(run(driver(), {ref.path(), "run"}).exitCode, 0);
        const Run whole = run(driver(), {ref.path(), "pause", "0"});
        QCOMPARE(whole.exitCode, 0);
        int points = 0;
        for (int k = 1; k < 100; ++k) {
            StoreDir d;
            QCOMPARE(run(driver(), {d.path(), "run"}).exitCode, 0);
            QProcess first;
            first.start(driver(), {d.path(), "pause", QString::number(k)});
            QVERIFY(first.waitForStarted());
            QByteArray out;
            while (!out.contains("paused") && first.state() == QProcess::Running &&
                   first.waitForReadyRead(20000))
                out += first.readAllStandardOutput();
            if (!out.contains("paused")) {
                first.waitForFinished();
                break; // the change has fewer steps
            }
            ++points;
            const QStringList before = d.files();
            const Run second = run(driver(), {d.path(), "dump"});
            QVERIFY2(second.exitCode == 0 && second.err.isEmpty(), second.err.constData());
            QCOMPARE(d.files(), before); // nothing of the first one's deleted, moved or made
            first.write("\n");
            first.closeWriteChannel();
            QVERIFY(first.waitForFinished(20000));
            const QByteArray err = first.readAllStandardError();
            QVERIFY2(first.exitCode() == 0 && err.isEmpty(),
                     qPrintable(QString("step %1: %2").arg(k).arg(QString::fromLatin1(err))));
            const Run now = run(driver(), {d.path(), "dump"});
            QCOMPARE(now.states.value(0), whole.states.value(0));
            QCOMPARE(d.files(), QStringList({"tq2003.dat", "tq2003.idx", "tq2003.lock"}));
        }
        QVERIFY(points > 10);
    }

    // Settings are saved in one replace of their file: killed at any rename or link, the key holds
    // the old settings (none) or all the new ones, never a part that silences the alarm.
    void settingsSavedWhole() {
        if (!testsupport::RequireTools({QStringLiteral("strace")})) return;
        const QString strace = QStandardPaths::findExecutable("strace");
        int points = 0;
        for (int k = 1; k < 50; ++k) {
            QTemporaryDir config;
            const QStringList env{"XDG_CONFIG_HOME=" + config.path()};
            const Run r =
                run(strace,
                    {"-f", "-qq", "-o", "/dev/null", "-e", "trace=rename,renameat2,linkat", "-e",
                     QString("inject=rename,renameat2,linkat:signal=KILL:when=%1").arg(k), driver(),
                     config.path(), "config"},
                    env);
            const bool finished = r.normalExit && r.exitCode == 0;
            QProcess p;
            QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
            e.insert("XDG_CONFIG_HOME", config.path());
            p.setProcessEnvironment(e);
            p.start(driver(), {config.path(), "configdump"});
            QVERIFY(p.waitForFinished(20000));
            const QByteArray seen = p.readAllStandardOutput().trimmed();
            const QByteArray saved = "config: 112233|445566|/sons/meu som.wav|0";
            if (finished) {
                QCOMPARE(seen, saved);
                break;
            }
            ++points;
            QVERIFY2(seen == saved || (seen.startsWith("config: 0|ffff|") && seen.endsWith("|1")),
                     qPrintable(QString("killed at rename %1: %2").arg(k).arg(seen.constData())));
        }
        QVERIFY(points >= 1);
    }

    void fullDisk() {
        // A file-size limit makes writes fail as a full disk does.
        int failures = 0;
        for (int kb = 0; kb <= 24; ++kb) {
            StoreDir d;
            const Run r = run("/bin/bash",
                              {"-c", QString("ulimit -f %1; exec \"$0\" \"$@\"").arg(kb), driver(),
                               d.path(), "run"},
                              {"TQ_DRIVER_PAD=2500"});
            if (r.exitCode == 0) continue;
            ++failures;
            QCOMPARE(r.exitCode, 1);
            QVERIFY2(r.err.startsWith("message: Erro ao "), r.err.constData());
            // The reference series with the same padding.
            StoreDir ref;
            const Run full = run(driver(), {ref.path(), "run"}, {"TQ_DRIVER_PAD=2500"});
            const Run now = run(driver(), {d.path(), "dump"});
            QVERIFY2(now.err.isEmpty(), now.err.constData());
            const int i = full.states.indexOf(now.states.value(0));
            const int done = int(r.states.size()) - 1;
            QVERIFY2(
                i == done || i == done + 1,
                qPrintable(QString("limit %1 KiB: state %2 after %3").arg(kb).arg(i).arg(done)));
        }
        QVERIFY(failures > 3);
    }

    void readOnlyFolder() {
        StoreDir d;
        QCOMPARE(run(driver(), {d.path(), "run"}).exitCode, 0);
        const QString dados = d.path() + "/dados";
        QFile::setPermissions(dados, QFileDevice::Permissions(0x5555));
        for (const QString& f : d.files())
            QFile::setPermissions(dados + "/" + f, QFileDevice::Permissions(0x4444));
        // Root writes anyway: run as nobody where we are root.
        QString program = driver();
        QStringList args{d.path(), "more"};
        if (::geteuid() == 0) {
            if (!testsupport::RequireTools({QStringLiteral("setpriv")})) return;
            const QString setpriv = QStandardPaths::findExecutable("setpriv");
            args = QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", driver()} + args;
            program = setpriv;
        }
        const Run r = run(program, args);
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.startsWith("message: Erro ao "), r.err.constData());
        QFile::setPermissions(dados, QFileDevice::Permissions(0x7755));
        const Run now = run(driver(), {d.path(), "dump"});
        QCOMPARE(now.states.value(0), reference.last());
    }
};

QTEST_GUILESS_MAIN(TestCrashProcess)
#include "test_crash_process.moc"
