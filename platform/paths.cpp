#include "platform/paths.h"

#include "platform/codepage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {
QString& overrideDir() {
    static QString d;
    return d;
}
QString withSlash(QString d) {
    if (!d.endsWith(QLatin1Char('/'))) d += QLatin1Char('/');
    return d;
}
} // namespace

QString ProgramDir() {
    if (!overrideDir().isEmpty()) return overrideDir();
    if (QCoreApplication::instance()) return withSlash(QCoreApplication::applicationDirPath());
    // Before the application object exists (store start-up): read the link ourselves.
    QFileInfo exe(QStringLiteral("/proc/self/exe"));
    return withSlash(QFileInfo(exe.canonicalFilePath()).absolutePath());
}

void SetProgramDir(const QString& dir) {
    overrideDir() = dir.isEmpty() ? dir : withSlash(dir);
}

QString UserConfigDir() {
    QString d = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (d.isEmpty() || !QDir::isAbsolutePath(d)) d = QDir::homePath() + QStringLiteral("/.config");
    return QDir::cleanPath(d);
}

bool IsPrivateFolder(const QString& path) {
    struct stat st;
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0700;
}

QString PrivateRuntimeDir() {
    // No environment variable (not even TMPDIR): every process of the user must meet here.
    const QString uid = QString::number(::geteuid());
    const QString run = QStringLiteral("/run/user/") + uid;
    if (IsPrivateFolder(run)) return run;
    const QString ours = QStringLiteral("/tmp/tq30-") + uid;
    ::mkdir(QFile::encodeName(ours).constData(), 0700); // fails when it exists: checked below
    return IsPrivateFolder(ours) ? ours : QString();
}

QString UserRuntimeDir() {
    const QString d = QDir::cleanPath(qEnvironmentVariable("XDG_RUNTIME_DIR"));
    if (QDir::isAbsolutePath(d) && IsPrivateFolder(d)) return d;
    return PrivateRuntimeDir();
}

QString UserDataDir() {
    QString d = qEnvironmentVariable("XDG_DATA_HOME");
    if (d.isEmpty() || !QDir::isAbsolutePath(d))
        d = QDir::homePath() + QStringLiteral("/.local/share");
    return QDir::cleanPath(d);
}

DataFolders FindDataFolders() {
    const QString program = ProgramDir();
    const QFileInfo beside(program + QStringLiteral("dados"));
    if (beside.isDir() && beside.isWritable()) return {program, program + QStringLiteral("dados/")};

    // Installed: <prefix>/bin/tq30 reads <prefix>/share/tavolim-quenar/dados/. A read-only
    // dados/ beside the executable (an older system-wide install) still serves its files.
    const QString shared =
        QDir::cleanPath(program + QStringLiteral("../share/tavolim-quenar")) + QLatin1Char('/');
    const QString shippedRoot =
        QFileInfo(shared + QStringLiteral("dados")).isDir() || !beside.isDir() ? shared : program;
    const QString store = UserDataDir() + QStringLiteral("/Ostrel/TavolimQuenar3/dados");
    // Only the user reads the reminders; a failure shows when the store creates its files.
    if (!QFileInfo(store).isDir() && QDir().mkpath(store))
        QFile::setPermissions(store, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                         QFileDevice::ExeOwner);
    return {shippedRoot, store + QLatin1Char('/')};
}

QByteArray PathToBytes(const QString& path) {
    return QFile::encodeName(path);
}

QString PathFromBytes(const QByteArray& bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString s = utf8.decode(bytes);
    if (!utf8.hasError()) return s;
    return FromAnsi(bytes);
}

} // namespace platform
