/*
 * Swaps the platform layer's message boxes, program end, clocks, date pattern and program folder
 * for test versions, and starts the helper processes tests need. The small classes set a platform
 * hook or an environment variable when built and undo it when destroyed, so each has to stay
 * alive, at one address, for as long as the tested code runs. The process starters wait with a
 * time limit for the helper's first line of output and report failure as an empty result or false.
 * PrivateKeyring builds on them: its bus comes first, then the service that is given the bus's
 * address.
 */
#include "tests/support/testsupport.h"

#include "platform/clock.h"
#include "platform/fatal.h"
#include "platform/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTest>

#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

MessageBoxRecorder::MessageBoxRecorder() {
    // What SetMessageBoxHandler returns is kept and handed back by the destructor, so recorders
    // may nest if they go in reverse order.
    previous_ = platform::SetMessageBoxHandler([this](const platform::MessageBoxRequest& r) {
        seen.append(r);
        // Runs before the answers are looked at, so onShow may still queue the answer for the very
        // box it is shown.
        if (onShow) onShow(r);
        // A queued 0 is returned as it stands, while a fallback of 0 means that none is set.
        if (!answers.isEmpty()) return answers.takeFirst();
        if (fallback) return fallback;
        // A yes/no box whose default is the second button gets IDNO, other yes/no boxes IDYES, and
        // the remaining types IDOK; a test that wants Cancel has to queue it.
        if ((r.flags & platform::MB_TYPEMASK) == platform::MB_YESNO)
            return (r.flags & platform::MB_DEFMASK) == platform::MB_DEFBUTTON2
                       ? int(platform::IDNO)
                       : int(platform::IDYES);
        return int(platform::IDOK);
    });
}
MessageBoxRecorder::~MessageBoxRecorder() {
    platform::SetMessageBoxHandler(std::move(previous_));
}
QStringList MessageBoxRecorder::texts() const {
    QStringList t;
    for (const auto& r : seen)
        t << r.text;
    return t;
}

EndProgramTrap::EndProgramTrap() {
    platform::SetEndProgramHandler([](int code) { throw ProgramEnded{code}; });
}
EndProgramTrap::~EndProgramTrap() {
    // Leaves an empty handler rather than an earlier one, so two traps must not overlap.
    platform::SetEndProgramHandler({});
}

FakeClock::FakeClock(const QDateTime& start) : now(start) {
    // Both hooks read the members at each call, so a change to them counts at once:
    // advanceSeconds(90) moves now by 90 s and steadyMs by 90000.
    platform::SetClock([this] { return now; });
    platform::SetSteadyClock([this] { return steadyMs; });
}
FakeClock::~FakeClock() {
    platform::SetClock({});
    platform::SetSteadyClock({});
}

DatePattern::DatePattern(const QString& p) {
    platform::SetShortDatePattern(p);
}
DatePattern::~DatePattern() {
    platform::SetShortDatePattern({});
}

static void copyTree(const QString& from, const QString& to) {
    QDir().mkpath(to);
    QDirIterator it(from, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString src = it.next();
        // The path below `from` is kept: from/a/b.wav becomes to/a/b.wav. Hidden files are not
        // listed, and QFile::copy leaves a file that is already at the target as it is.
        const QString dst = to + QLatin1Char('/') + QDir(from).relativeFilePath(src);
        if (it.fileInfo().isDir())
            QDir().mkpath(dst);
        else
            QFile::copy(src, dst);
    }
}

TempProgramDir::TempProgramDir(bool withShippedData, const QString& name)
    : dir_(QDir::tempPath() + QLatin1Char('/') +
           (name.isEmpty() ? QCoreApplication::applicationName() : name) +
           QStringLiteral("-XXXXXX")) {
    QDir().mkpath(dados());
    if (withShippedData) {
        copyTree(SourceDadosDir() + QStringLiteral("datas"), dados() + QStringLiteral("datas"));
        copyTree(SourceDadosDir() + QStringLiteral("sons"), dados() + QStringLiteral("sons"));
    }
    // Set last, when the folder already holds its data.
    platform::SetProgramDir(path());
}
TempProgramDir::~TempProgramDir() {
    // Runs before dir_ is destroyed, so the platform layer lets go of the folder before it is
    // removed.
    platform::SetProgramDir({});
}
QString TempProgramDir::path() const {
    return dir_.path() + QLatin1Char('/');
}

UncreatableDataHome::UncreatableDataHome()
    : old_(qgetenv("XDG_DATA_HOME")), had_(qEnvironmentVariableIsSet("XDG_DATA_HOME")) {
    // A path below a plain file fails with ENOTDIR even for root, whom permission bits would not
    // stop.
    QFile file(dir_.path() + QStringLiteral("/arquivo"));
    file.open(QIODevice::WriteOnly);
    qputenv("XDG_DATA_HOME", QFile::encodeName(file.fileName() + QStringLiteral("/dados")));
}
UncreatableDataHome::~UncreatableDataHome() {
    // qgetenv gives empty bytes both for an unset and for an empty variable; had_ tells them
    // apart.
    if (had_)
        qputenv("XDG_DATA_HOME", old_);
    else
        qunsetenv("XDG_DATA_HOME");
}

QByteArray StartPrivateBus(QProcess& bus) {
    bus.start(QStringLiteral("dbus-daemon"),
              {QStringLiteral("--session"), QStringLiteral("--nofork"),
               QStringLiteral("--print-address=1")});
    if (!bus.waitForStarted()) return {};
    // The ten seconds count for each wait, not for the whole loop. After an empty return the
    // daemon may still be running, so the caller stops it in that case too.
    while (!bus.canReadLine())
        if (!bus.waitForReadyRead(10000)) return {};
    return bus.readLine().trimmed();
}

QByteArray StartBareBus(QProcess& bus, const QString& folder, const QString& serviceDir) {
    QFile config(folder + QStringLiteral("/bus.conf"));
    if (!config.open(QIODevice::WriteOnly)) return {};
    const QByteArray services =
        serviceDir.isEmpty() ? QByteArray()
                             : "<servicedir>" + QFile::encodeName(serviceDir) + "</servicedir>";
    // The session bus's own policy (/usr/share/dbus-1/session.conf); a long start limit, so
    // that a service that never comes is the caller's time-out.
    config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                 "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                 "<busconfig><type>session</type><listen>unix:path=" +
                 QFile::encodeName(folder) + "/bus</listen><auth>EXTERNAL</auth>" + services +
                 "<policy context=\"default\"><allow send_destination=\"*\" "
                 "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                 "<limit name=\"service_start_timeout\">60000</limit></busconfig>\n");
    // Closing flushes the file, which the daemon reads as soon as it starts.
    config.close();
    bus.start(QStringLiteral("dbus-daemon"),
              {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
               QStringLiteral("--print-address=1")});
    if (!bus.waitForStarted()) return {};
    while (!bus.canReadLine())
        if (!bus.waitForReadyRead(10000)) return {};
    return bus.readLine().trimmed();
}

void StopProcess(QProcess& p) {
    if (p.state() == QProcess::NotRunning) return;
    p.terminate(); // by its own process id
    if (!p.waitForFinished(10000)) p.kill();
    // Also reaps a killed process; returns at once if it has already ended.
    p.waitForFinished(5000);
}

QString StartXvfb(QProcess& xvfb) {
    // Keeps the server's messages out of standard output, where -displayfd 1 writes the number:
    // "99" and a newline become ":99".
    xvfb.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    xvfb.start(QStringLiteral("Xvfb"),
               {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                QStringLiteral("tcp")});
    if (!xvfb.waitForStarted()) return {};
    while (!xvfb.canReadLine())
        if (!xvfb.waitForReadyRead(15000)) return {};
    const QString number = QString::fromLatin1(xvfb.readLine()).trimmed();
    return number.isEmpty() ? QString() : QLatin1Char(':') + number;
}

QProcessEnvironment BareEnvironment(const QString& qpaPlatform) {
    const QProcessEnvironment all = QProcessEnvironment::systemEnvironment();
    QProcessEnvironment env;
    // Copies only what is set, so an unset variable stays unset instead of becoming empty.
    for (const char* name : {"HOME", "PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS"})
        if (all.contains(QLatin1String(name)))
            env.insert(QLatin1String(name), all.value(QLatin1String(name)));
    if (!qpaPlatform.isEmpty()) env.insert(QStringLiteral("QT_QPA_PLATFORM"), qpaPlatform);
    return env;
}

// QTemporaryDir makes its folder for the owner alone; 01777 lets the other user create the socket
// in it.
OtherUserSocket::OtherUserSocket() : path_(shared_.path() + QStringLiteral("/tq30.sock")) {
    ::chmod(QFile::encodeName(shared_.path()).constData(), 01777);
}

OtherUserSocket::~OtherUserSocket() {
    if (listener_.state() != QProcess::NotRunning) {
        listener_.kill();
        listener_.waitForFinished();
    }
    QFile::remove(path_);
}

bool OtherUserSocket::Available() {
    return ::geteuid() == 0 && !QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty();
}

bool OtherUserSocket::Bind(bool stale) {
    QStringList args{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                     QStringLiteral("--clear-groups"), qEnvironmentVariable("TQ_OTHER_USER_SERVER"),
                     path_};
    if (stale) args << QStringLiteral("stale");
    listener_.start(QStringLiteral("setpriv"), args);
    if (!listener_.waitForStarted()) return false;
    QByteArray out;
    // The word may come in pieces, so the output is gathered until it is whole, or until the
    // listener ends or keeps quiet for ten seconds.
    while (!out.contains("ready\n") && listener_.waitForReadyRead(10000))
        out += listener_.readAllStandardOutput();
    // Once it has ended, nobody listens behind the socket file that stays.
    if (stale) listener_.waitForFinished();
    return out.contains("ready\n");
}

QString OtherUserSocket::Finish() {
    // End of input wakes the listener's poll. A client already waiting still counts first, so the
    // answer is then "got N". Bind() has already read "ready", which leaves only the verdict.
    listener_.closeWriteChannel();
    listener_.waitForFinished(20000);
    return QString::fromLatin1(listener_.readAllStandardOutput()).trimmed();
}

QString SourceDadosDir() {
    return QStringLiteral(TQ_SOURCE_DIR "/dados/");
}

bool PrivateKeyring::Installed() {
    for (const char* tool : {"dbus-daemon", "gnome-keyring-daemon"})
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty()) return false;
    return true;
}

bool PrivateKeyring::start() {
    return startBus() && startService();
}

bool PrivateKeyring::startBus() {
    if (!busDir_.isValid()) return false;
    address_ = StartBareBus(bus_, busDir_.path());
    if (address_.isEmpty()) return false;
    qputenv("DBUS_SESSION_BUS_ADDRESS", address_);
    return true;
}

// Needs the address from startBus(). True means the process started, not that its service is on
// the bus yet.
bool PrivateKeyring::startService() {
    // A fresh login keyring, made and unlocked with the password given on standard input.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromLatin1(address_));
    env.insert(QStringLiteral("HOME"), home_.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home_.path());
    keyring_.setProcessEnvironment(env);
    keyring_.start(QStringLiteral("gnome-keyring-daemon"),
                   {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                    QStringLiteral("--components=secrets")});
    if (!keyring_.waitForStarted()) return false;
    keyring_.write("test-keyring-password");
    // The daemon reads the password up to the end of input, so the channel has to be closed.
    keyring_.closeWriteChannel();
    return true;
}

PrivateKeyring::~PrivateKeyring() {
    // The service goes first, while its bus is still there.
    StopProcess(keyring_);
    StopProcess(bus_);
}

bool RequireTools(const QStringList& tools, std::source_location where) {
    for (const QString& tool : tools) {
        if (QFileInfo(tool).isAbsolute() ? QFileInfo(tool).isExecutable()
                                         : !QStandardPaths::findExecutable(tool).isEmpty())
            continue;
        const QByteArray message =
            QStringLiteral("%1 is not installed (scripts/install-deps.sh test installs it)")
                .arg(tool)
                .toUtf8();
        // `where` is filled in at the caller, so the failure shows the test's own line. qFail only
        // records it; the test has to return by itself.
        QTest::qFail(message.constData(), where.file_name(), int(where.line()));
        return false;
    }
    return true;
}

bool UseZone(const char* zone) {
    qputenv("TZ", zone);
    ::tzset();
    return true;
}

bool UnderCi() {
    const QByteArray ci = qgetenv("CI").toLower();
    // Any other value counts, whatever its case: "TRUE" and "1" do, while "0", "False" and an
    // empty one do not.
    return !ci.isEmpty() && ci != "0" && ci != "false";
}

} // namespace testsupport
