// The doors around the store: which runtime folder is trusted, where a store's command socket
// lies whatever the environment, and locks that fail closed.
#include "platform/instance_lock.h"
#include "platform/localsocket.h"
#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// XDG_RUNTIME_DIR set (or unset, for a null value) while it lives.
class RuntimeVar {
public:
    // An empty old_ could mean the variable was unset or set to nothing, so had_ records which it
    // was. Both are read before the variable is changed.
    explicit RuntimeVar(const QString& value) : old_(qgetenv("XDG_RUNTIME_DIR")) {
        had_ = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
        if (value.isNull())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(value));
    }
    // QVERIFY and QCOMPARE return from the test function on failure, so restoring here keeps a
    // failed check from leaking its environment into the next test.
    ~RuntimeVar() {
        if (had_)
            qputenv("XDG_RUNTIME_DIR", old_);
        else
            qunsetenv("XDG_RUNTIME_DIR");
    }

private:
    QByteArray old_;
    bool had_ = false;
};

// chmod sets the mode exactly, whereas the mode of a folder made by mkdir depends on the umask of
// whoever runs the tests.
bool setMode(const QString& path, mode_t mode) {
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

} // namespace

// Qt Test runs each slot that has a `_data` partner once per row, and every row builds its own
// temporary folder, so no row sees what another left behind.
class TestLocks : public QObject {
    Q_OBJECT

private slots:
    void privateFolder_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("trusted");
        QTest::newRow("ours, 0700") << "0700" << true;
        QTest::newRow("ours, 0755") << "0755" << false;
        QTest::newRow("shared, 1777") << "1777" << false;
        QTest::newRow("a link to ours") << "link" << false;
        QTest::newRow("another user's, 0700") << "nobody" << false;
        QTest::newRow("missing") << "missing" << false;
    }
    void privateFolder() {
        QFETCH(QString, kind);
        QFETCH(bool, trusted);
        QTemporaryDir root;
        QString dir = root.filePath(QStringLiteral("run"));
        QVERIFY(QDir().mkdir(dir));
        // The kinds "link", "nobody" and "missing" fall through to 0700, so the mode bits cannot
        // be what gets them refused.
        QVERIFY(setMode(dir, kind == "0755" ? 0755 : kind == "1777" ? 01777 : 0700));
        if (kind == "link") {
            // The link's target is the same 0700 folder that the first row accepts, so only being
            // a link can make the answer false.
            QVERIFY(QFile::link(dir, root.filePath(QStringLiteral("link"))));
            dir = root.filePath(QStringLiteral("link"));
        } else if (kind == "nobody") {
            // Only root may give a folder away. For an ordinary user this row is skipped and the
            // others still run.
            if (::geteuid() != 0) QSKIP("needs root to give a folder to another user");
            QVERIFY(::chown(QFile::encodeName(dir).constData(), 65534, 65534) == 0);
        } else if (kind == "missing") {
            dir += QStringLiteral("/nada");
        }
        QCOMPARE(platform::IsPrivateFolder(dir), trusted);
        // As $XDG_RUNTIME_DIR: used only when private, else the private folder of our own.
        RuntimeVar var(dir);
        QCOMPARE(platform::UserRuntimeDir(), trusted ? dir : platform::PrivateRuntimeDir());
    }

    // The private runtime folder, and the socket of a store in it, are the same whatever the
    // environment holds; the socket's name follows the store folder itself.
    void socketFoundFromTheStore() {
        // Taken before the loop touches the variable, as the reference that each environment is
        // compared with.
        const QString privateDir = platform::PrivateRuntimeDir();
        QVERIFY(platform::IsPrivateFolder(privateDir));
        QTemporaryDir stores, run;
        // Mode 0700 makes this folder one that could be accepted as a runtime folder, so the loop
        // shows that PrivateRuntimeDir ignores even a usable value.
        QVERIFY(setMode(run.path(), 0700));
        const QString store = stores.filePath(QStringLiteral("dados"));
        QVERIFY(QDir().mkdir(store));
        QVERIFY(QFile::link(store, stores.filePath(QStringLiteral("atalho"))));
        QVERIFY(QDir().mkdir(stores.filePath(QStringLiteral("outros"))));

        const QString socket = platform::CommandSocketPath(store);
        QVERIFY(socket.startsWith(privateDir + QLatin1Char('/')));
        // The limit is in bytes, hence the encoded name: an accented letter can take more than
        // one. Staying strictly below 108 leaves room for the closing null.
        QVERIFY(QFile::encodeName(socket).size() < 108); // sun_path
        // The null QString makes RuntimeVar unset the variable; the other two set it to a private
        // folder and to a path that does not exist.
        for (const QString& env : {QString(), run.path(), QStringLiteral("/nao/existe")}) {
            RuntimeVar var(env);
            QCOMPARE(platform::PrivateRuntimeDir(), privateDir);
            QCOMPARE(platform::CommandSocketPath(store), socket);
            QCOMPARE(platform::CommandSocketPath(store + QLatin1Char('/')), socket);
            QCOMPARE(platform::CommandSocketPath(stores.filePath(QStringLiteral("atalho"))),
                     socket);
        }
        QVERIFY(platform::CommandSocketPath(stores.filePath(QStringLiteral("outros"))) != socket);
    }

    // Held here, held elsewhere, or impossible to take: never taken as free.
    void fileLock_data() {
        QTest::addColumn<QString>("atPath");
        QTest::addColumn<QString>("reason"); // empty: it can be held
        QTest::newRow("nothing") << ""
                                 << "";
        QTest::newRow("a folder") << "folder" << QStringLiteral("é uma pasta");
        QTest::newRow("a link") << "link" << QStringLiteral("link simbólico");
        QTest::newRow("a FIFO") << "fifo" << QStringLiteral("não é um arquivo comum");
        QTest::newRow("another user's file") << "nobody" << QStringLiteral("outro usuário");
    }
    void fileLock() {
        QFETCH(QString, atPath);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("tq2003.lock"));
        const QByteArray native = QFile::encodeName(path);
        if (atPath == "folder") QVERIFY(QDir().mkdir(path));
        // The target "alvo" is never created, so the link dangles. A lock that followed it would
        // create the target, and the isFile() check below would then see a file.
        if (atPath == "link") QVERIFY(QFile::link(dir.filePath(QStringLiteral("alvo")), path));
        if (atPath == "fifo") QVERIFY(::mkfifo(native.constData(), 0600) == 0);
        if (atPath == "nobody") {
            if (::geteuid() != 0) QSKIP("needs root to give a file to another user");
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.close();
            // Mode 0666 lets anyone write to the file, so the refusal has to come from its owner
            // and not from its permissions.
            QVERIFY(::chown(native.constData(), 65534, 65534) == 0 && setMode(path, 0666));
        }
        platform::FileLock lock(path);
        if (!reason.isEmpty()) {
            QCOMPARE(lock.Status(), platform::FileLock::State::Failed);
            QVERIFY2(lock.Reason().contains(reason), qPrintable(lock.Reason()));
            QVERIFY(!QFileInfo(path).isFile() || atPath == "nobody"); // nothing made in its place
            return;
        }
        QVERIFY(lock.Held());
        // The second lock is taken in the same process while the first is alive, so the locking
        // must conflict between two opens of one process. Per-process fcntl record locks would
        // not.
        QCOMPARE(platform::FileLock(path).Status(), platform::FileLock::State::HeldElsewhere);
        struct stat st;
        QVERIFY(::stat(native.constData(), &st) == 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
        // The holder's note, read by anyone who finds the lock held.
        QVERIFY(lock.WriteNote("/run/x.sock"));
        // The second note is shorter on purpose: written over "/run/x.sock" without cutting the
        // file, "/run/y" would read back as "/run/y.sock".
        QVERIFY(lock.WriteNote("/run/y"));
        QCOMPARE(platform::FileLock::ReadNote(path), QByteArray("/run/y"));
    }

    // The per-user lock fails closed: a folder at its path is "another copy", and says why.
    void namedMutexFailsClosed() {
        QTemporaryDir run;
        QVERIFY(setMode(run.path(), 0700));
        RuntimeVar var(run.path());
        const QString path = platform::NamedMutex::LockFileFor(QStringLiteral("Nome-Teste"));
        // The hyphen in the name becomes an underscore in the file name.
        QCOMPARE(path, run.path() + QStringLiteral("/Nome_Teste.lock"));
        {
            // The block ends both mutexes before the lock file is replaced by a folder.
            platform::NamedMutex first(QStringLiteral("Nome-Teste"));
            QVERIFY(!first.AlreadyExists());
            platform::NamedMutex second(QStringLiteral("Nome-Teste"));
            // AlreadyExists() is also true when the lock could not be taken at all; Failed() tells
            // that case from a real other holder.
            QVERIFY(second.AlreadyExists() && !second.Failed());
        }
        // remove() must succeed, so the test also relies on the lock file staying on disk after
        // its holders are gone.
        QVERIFY(QFile::remove(path) && QDir().mkdir(path));
        platform::NamedMutex blocked(QStringLiteral("Nome-Teste"));
        QVERIFY(blocked.AlreadyExists());
        QVERIFY(blocked.Failed());
        QCOMPARE(blocked.Reason(),
                 QStringLiteral("é uma pasta")); // in Portuguese, not the C library's
    }
};

// The guiless main creates a QCoreApplication, so these tests run without a display.
QTEST_GUILESS_MAIN(TestLocks)
#include "test_locks.moc"
