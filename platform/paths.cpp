#include "platform/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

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

QString UserRuntimeDir() {
    QString d = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!d.isEmpty() && QDir::isAbsolutePath(d) && QFileInfo(d).isDir()) return QDir::cleanPath(d);
    return UserConfigDir();
}

} // namespace platform
