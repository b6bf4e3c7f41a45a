// The sync password through a real Secret Service: gnome-keyring-daemon on a private session
// bus that starts nothing on demand (the service is there only while it runs, as a password
// manager's), both started here and stopped by their process ids. Run with TQ_KEYRING_NO_BUS set (a
// bus address where nothing listens), the same program checks the session-only fallback; with
// TQ_KEYRING_SILENT (silent_secrets.py), a Secret Service on a private bus that never starts,
// then one that never answers: the fallback within a few seconds.
#include "platform/keyring.h"
#include "tests/support/testsupport.h"

#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

using namespace platform;

namespace {

using Call = std::function<void(KeyringDone)>;

// Turns a callback request into a plain return value by spinning the event loop, in slices of up
// to 50 ms, until the answer arrives or 20 seconds pass. An empty optional stands for two
// failures: no answer in time, and an answer delivered before call() returned.
std::optional<TKeyringResult> Await(const Call& call) {
    std::optional<TKeyringResult> got;
    // True just while call() is on the stack. The callback copies it into early, which is how a
    // synchronous answer is told from one delivered later by the event loop.
    bool inside = true;
    bool early = false;
    call([&](const TKeyringResult& r) {
        got = r;
        early = inside;
    });
    inside = false;
    if (early) return std::nullopt; // the answer must come later, never inside the call
    QElapsedTimer t;
    t.start();
    while (!got && t.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return got;
}

// A request that failed in Await comes back as a default TKeyringResult, so the callers below
// compare an outcome without unpacking an optional.
TKeyringResult Write(const QString& account, const QString& password) {
    return Await([&](KeyringDone d) { KeyringWrite(account, password, d); })
        .value_or(TKeyringResult{});
}
TKeyringResult Read(const QString& account) {
    return Await([&](KeyringDone d) { KeyringRead(account, d); }).value_or(TKeyringResult{});
}
TKeyringResult Delete(const QString& account) {
    return Await([&](KeyringDone d) { KeyringDelete(account, d); }).value_or(TKeyringResult{});
}

// Whether any file below `folder` holds `secret` in the clear (UTF-8 or UTF-16).
QString FileHolding(const QString& folder, const QString& secret) {
    const QByteArray utf8 = secret.toUtf8();
    // The length is in bytes, two for each UTF-16 unit: the 15 units of Secret make 30 bytes here,
    // against 20 in UTF-8.
    const QByteArray utf16(reinterpret_cast<const char*>(secret.utf16()), secret.size() * 2);
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        // A file that can't be opened is passed over, not counted as a find.
        if (!f.open(QIODevice::ReadOnly)) continue;
        const QByteArray bytes = f.readAll();
        if (bytes.contains(utf8) || bytes.contains(utf16)) return f.fileName();
    }
    return {};
}

const QString Ana = QStringLiteral("ana@https://cal.example.org/dav/");
const QString Bia = QStringLiteral("bia@https://cal.example.org/dav/");
const QString Secret = QStringLiteral("sênha-çã-€-7Q%k");

} // namespace

class TestKeyring : public QObject {
    Q_OBJECT

    std::unique_ptr<testsupport::PrivateKeyring> keyring_;
    bool noBus_ = false;
    QString silent_; // the never-answering service's script
    QTemporaryDir busDir_;
    QProcess bus_, owner_;

    // A bus of the test's own whose org.freedesktop.secrets is started on demand by `never`.
    bool startSilentBus() {
        if (!busDir_.isValid()) return false;
        const QString services = busDir_.path() + QStringLiteral("/services");
        QDir().mkpath(services);
        QFile service(services + QStringLiteral("/org.freedesktop.secrets.service"));
        if (!service.open(QIODevice::WriteOnly)) return false;
        service.write("[D-BUS Service]\nName=org.freedesktop.secrets\nExec=/usr/bin/python3 " +
                      QFile::encodeName(silent_) + "\n");
        service.close();
        const QByteArray address = testsupport::StartBareBus(bus_, busDir_.path(), services);
        if (address.isEmpty()) return false;
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        return true;
    }

private slots:
    void initTestCase() {
        noBus_ = qEnvironmentVariableIsSet("TQ_KEYRING_NO_BUS");
        if (noBus_) return;
        silent_ = qEnvironmentVariable("TQ_KEYRING_SILENT");
        if (!silent_.isEmpty()) {
            QVERIFY(startSilentBus());
            return;
        }
        if (!testsupport::RequireTools(
                {QStringLiteral("dbus-daemon"), QStringLiteral("gnome-keyring-daemon")}))
            return;
        keyring_ = std::make_unique<testsupport::PrivateKeyring>();
        QVERIFY(keyring_->start());
        QTRY_VERIFY_WITH_TIMEOUT(SecretServiceAvailable(), 15000);
    }

    void cleanupTestCase() {
        keyring_.reset();
        testsupport::StopProcess(owner_);
        testsupport::StopProcess(bus_); // the service it started ends with it
    }

    void storeReadReplaceDelete() {
        if (noBus_ || !silent_.isEmpty()) QSKIP("no Secret Service in this run");
        QCOMPARE(int(Read(Ana).Outcome), int(KeyringOutcome::NotFound));

        QCOMPARE(int(Write(Ana, Secret).Outcome), int(KeyringOutcome::Ok));
        QCOMPARE(int(Write(Bia, QStringLiteral("outra")).Outcome), int(KeyringOutcome::Ok));
        TKeyringResult r = Read(Ana);
        QCOMPARE(int(r.Outcome), int(KeyringOutcome::Ok));
        QCOMPARE(r.Password, Secret);

        // A new password replaces the old one; the other account's stays.
        QCOMPARE(int(Write(Ana, QStringLiteral("nova")).Outcome), int(KeyringOutcome::Ok));
        QCOMPARE(Read(Ana).Password, QStringLiteral("nova"));
        QCOMPARE(Read(Bia).Password, QStringLiteral("outra"));

        QCOMPARE(int(Delete(Ana).Outcome), int(KeyringOutcome::Ok));
        QCOMPARE(int(Read(Ana).Outcome), int(KeyringOutcome::NotFound));
        QCOMPARE(Read(Bia).Password, QStringLiteral("outra"));
        QCOMPARE(int(Delete(Ana).Outcome), int(KeyringOutcome::Ok)); // nothing there: fine
    }

    void neverInTheClearOnDisk() {
        if (noBus_ || !silent_.isEmpty()) QSKIP("no Secret Service in this run");
        QCOMPARE(int(Write(Ana, Secret).Outcome), int(KeyringOutcome::Ok));
        QCOMPARE(Read(Ana).Password, Secret);
        // The keyring's own file is encrypted; nothing of ours holds the password.
        for (const char* var : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"})
            QCOMPARE(FileHolding(qEnvironmentVariable(var), Secret), QString());
        QCOMPARE(FileHolding(keyring_->home(), Secret), QString());
        QVERIFY(
            QDir(keyring_->home() + QStringLiteral("/keyrings")).entryList(QDir::Files).size() >=
            1);
    }

    // A Secret Service that the bus cannot start, then one that takes no call: each known
    // within a few seconds, not D-Bus's 25, and the password kept in memory meanwhile.
    void silentSecretService() {
        if (silent_.isEmpty()) QSKIP("run with TQ_KEYRING_SILENT");
        QElapsedTimer t;
        t.start();
        TKeyringResult r = Write(Ana, Secret);
        QVERIFY2(t.elapsed() < 6000, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(int(r.Outcome), int(KeyringOutcome::SessionOnly));
        QVERIFY(r.NoKeyring);
        QVERIFY(r.Error.isEmpty());

        owner_.start(
            QStringLiteral("/usr/bin/python3"),
            {silent_, qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("own")});
        QVERIFY(owner_.waitForStarted());
        QVERIFY(owner_.waitForReadyRead(15000));
        QCOMPARE(owner_.readLine().trimmed(), QByteArray("ready"));
        t.restart();
        r = Write(Bia, QStringLiteral("outra"));
        QVERIFY2(t.elapsed() < 10000, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(int(r.Outcome), int(KeyringOutcome::SessionOnly));
        QVERIFY(r.NoKeyring);
        // Both kept for this session, and read back at once.
        t.restart();
        QCOMPARE(Read(Ana).Password, Secret);
        QCOMPARE(Read(Bia).Password, QStringLiteral("outra"));
        QVERIFY(t.elapsed() < 1000);
        for (const char* var : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"})
            QCOMPARE(FileHolding(qEnvironmentVariable(var), Secret), QString());
    }

    void sessionOnlyWithoutSecretService() {
        if (!noBus_) QSKIP("run with TQ_KEYRING_NO_BUS");
        QVERIFY(!SecretServiceAvailable());
        QCOMPARE(int(Read(Ana).Outcome), int(KeyringOutcome::NotFound));
        QVERIFY(Read(Ana).NoKeyring);
        QCOMPARE(int(Write(Ana, Secret).Outcome), int(KeyringOutcome::SessionOnly));
        QCOMPARE(int(Write(Bia, QStringLiteral("outra")).Outcome),
                 int(KeyringOutcome::SessionOnly));
        TKeyringResult r = Read(Ana);
        QCOMPARE(int(r.Outcome), int(KeyringOutcome::SessionOnly));
        QCOMPARE(r.Password, Secret);
        QCOMPARE(int(Delete(Ana).Outcome), int(KeyringOutcome::SessionOnly));
        QCOMPARE(int(Read(Ana).Outcome), int(KeyringOutcome::NotFound));
        QCOMPARE(Read(Bia).Password, QStringLiteral("outra"));
        for (const char* var : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"})
            QCOMPARE(FileHolding(qEnvironmentVariable(var), Secret), QString());
    }
};

// The guiless main creates a QCoreApplication, enough for the event loop Await spins, and needs no
// display.
QTEST_GUILESS_MAIN(TestKeyring)
#include "test_keyring.moc"
