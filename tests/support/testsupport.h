#pragma once
// Seams every test uses: answered message boxes, a clock that stands still until moved, the
// end of the program as an exception, and a program folder of its own.
#include "platform/msgbox.h"

#include <QDateTime>
#include <QList>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <source_location>

namespace testsupport {

// Records every message box; answers with the queued answers, then with `fallback`
// (0: the default button, as if the user pressed Enter).
class MessageBoxRecorder {
public:
    MessageBoxRecorder();
    ~MessageBoxRecorder();
    QList<platform::MessageBoxRequest> seen;
    QList<int> answers;
    int fallback = 0;
    QStringList texts() const;
    // Runs while the box is "shown" (before it answers), e.g. to check the window state.
    std::function<void(const platform::MessageBoxRequest&)> onShow;

private:
    platform::MessageBoxHandler previous_;
};

// Thrown instead of ending the program.
struct ProgramEnded {
    int exitCode;
};
class EndProgramTrap {
public:
    EndProgramTrap();
    ~EndProgramTrap();
};

class FakeClock {
public:
    explicit FakeClock(const QDateTime& start);
    ~FakeClock();
    QDateTime now;
    qint64 steadyMs = 0; // platform::SteadyMs; setting `now` alone is a jump of the wall clock
    void advanceSeconds(qint64 s) {
        now = now.addSecs(s);
        steadyMs += s * 1000;
    }
};

// The short date pattern for the duration of a test.
class DatePattern {
public:
    explicit DatePattern(const QString& pattern);
    ~DatePattern();
};

// A fresh program folder with an empty dados/ (optionally with the shipped datas/ and sons/).
// The folder's name starts with `name` when given (e.g. one in another script).
class TempProgramDir {
public:
    explicit TempProgramDir(bool withShippedData = false, const QString& name = {});
    ~TempProgramDir();
    QString path() const; // ends with '/'
    QString dados() const { return path() + QStringLiteral("dados/"); }

private:
    QTemporaryDir dir_;
};

// While it lives, the user's data folder ($XDG_DATA_HOME) lies below a plain file, so that no
// folder can be made there: an installed program cannot create its reminder files.
class UncreatableDataHome {
public:
    UncreatableDataHome();
    ~UncreatableDataHome();

private:
    QTemporaryDir dir_;
    QByteArray old_;
    bool had_;
};

// An environment as bare as cron's or env -i's: HOME and PATH (and the sanitizers' options),
// no XDG_RUNTIME_DIR, no XDG_CONFIG_HOME, no QT_QPA_PLATFORM unless given.
QProcessEnvironment BareEnvironment(const QString& qpaPlatform = {});

// A D-Bus daemon of the test's own (the session configuration) started in `bus`: its address,
// empty when it did not start. The test stops it by its process.
QByteArray StartPrivateBus(QProcess& bus);
// The same, but starting no service on demand except those in serviceDir (the session bus's
// standard folders would start the machine's own gnome-keyring, say); its socket and
// configuration go into folder.
QByteArray StartBareBus(QProcess& bus, const QString& folder, const QString& serviceDir = {});
// Ends a process the test started, by its own id: asked first, killed when it does not go.
void StopProcess(QProcess& p);
// An X server of the test's own (Xvfb, 1280x800) started in `xvfb`: its display (":N"), empty
// when it did not start. It picks a free display itself and says which once it serves it: a
// display free by its lock file may still have its abstract socket taken by another server.
QString StartXvfb(QProcess& xvfb);

// A local socket bound by another user (nobody, through setpriv) in a shared folder (mode 1777):
// what a hostile local user could do. Only where the tests run as root (Available()); the
// program is TQ_OTHER_USER_SERVER (tests/support/other_user_server.cpp).
class OtherUserSocket {
public:
    OtherUserSocket();
    ~OtherUserSocket();
    static bool Available();
    // Binds the socket (in the shared folder) and waits until it listens. stale: the listener
    // ends at once, leaving the socket file behind.
    bool Bind(bool stale = false);
    QString Path() const { return path_; }
    // What the listener saw: "got N" (a client sent N bytes) or "got none" (nobody came).
    QString Finish();

private:
    QTemporaryDir shared_;
    QString path_;
    QProcess listener_;
};

// The folder of the source tree's dados/ (for the shipped event files and sounds).
QString SourceDadosDir();

// A session bus and a Secret Service (gnome-keyring-daemon with a fresh login keyring) of the
// test's own, both stopped by their process ids when it goes. start() sets
// DBUS_SESSION_BUS_ADDRESS: call it before anything in the process reaches the session bus,
// then wait for the service (platform::SecretServiceAvailable).
class PrivateKeyring {
public:
    PrivateKeyring() = default;
    ~PrivateKeyring();
    static bool Installed(); // dbus-daemon and gnome-keyring-daemon are there
    bool start();            // startBus() and startService()
    bool startBus();
    bool startService(); // on the bus of startBus(): a Secret Service that comes later
    QString home() const { return home_.path(); } // where the keyring's files lie

private:
    QProcess bus_, keyring_;
    QByteArray address_;
    QTemporaryDir home_; // the daemon's own home: a new login keyring every time
    QTemporaryDir busDir_;
};

// Every tool a test runs (a name on PATH, or an absolute path) is installed by
// scripts/install-deps.sh test: a test that skipped for a missing one would pass under CTest
// having tested nothing. So it fails instead: false, with the failure recorded for the current
// test (naming the first missing tool), and the test returns.
[[nodiscard]] bool RequireTools(const QStringList& tools,
                                std::source_location where = std::source_location::current());
// Under continuous integration (CI=true, as CI services set it): an ability the machine lacks
// (a user namespace, say) fails the test that needs it rather than skipping it.
bool UnderCi();

// Makes the IANA `zone` this process's zone (TZ, then tzset): a test whose expected wall times
// are in it passes whoever starts it, CTest or a hand. True, for a namespace-scope initialiser
// that runs before main.
bool UseZone(const char* zone);

} // namespace testsupport
