#include "platform/safefile.h"

#include <QFileInfo>
#include <QSaveFile>

#include <fcntl.h>
#include <unistd.h>

namespace platform {

bool SyncFolderOf(const QString& path) {
    const QByteArray dir = QFile::encodeName(QFileInfo(path).absolutePath());
    const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool WriteFileAtomically(const QString& path, const QByteArray& bytes, bool privateToUser) {
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    if (privateToUser) f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (f.write(bytes) != bytes.size() || !f.flush()) { // flush: QSaveFile misses a full disk
        f.cancelWriting();
        return false;
    }
    if (!f.commit()) return false;
    SyncFolderOf(path);
    return true;
}

} // namespace platform
