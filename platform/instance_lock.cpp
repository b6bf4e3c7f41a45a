#include "platform/instance_lock.h"

#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

QString NamedMutex::LockFileFor(const QString& name) {
    QString safe = name;
    for (QChar& c : safe)
        if (!c.isLetterOrNumber() && c != QLatin1Char('_')) c = QLatin1Char('_');
    return UserRuntimeDir() + QLatin1Char('/') + safe + QStringLiteral(".lock");
}

NamedMutex::NamedMutex(const QString& name) {
    const QString path = LockFileFor(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    fd_ = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                 0600);
    if (fd_ < 0) return;
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        alreadyExists_ = (errno == EWOULDBLOCK);
        ::close(fd_);
        fd_ = -1;
    }
}

NamedMutex::~NamedMutex() {
    if (fd_ >= 0) ::close(fd_);
}

} // namespace platform
