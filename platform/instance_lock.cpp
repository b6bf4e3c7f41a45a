/*
 * Takes an exclusive flock on a file without waiting and records whether it is held here, held
 * elsewhere or failed for a stated reason. The lock belongs to the open descriptor, which is kept
 * only when the lock was won and closed by the destructor. The holder can leave a note in the
 * file, which others read by path without locking.
 */
#include "platform/instance_lock.h"

#include "platform/paths.h"
#include "platform/syserror.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

FileLock::FileLock(const QString& path) : path_(path) {
    if (path.isEmpty()) {
        // LockFileFor passes an empty path when there is no runtime directory.
        reason_ = PrivateRuntimeProblem();
        if (reason_.isEmpty())
            reason_ = QStringLiteral("não há uma pasta particular do usuário para ele");
        return;
    }
    // No link followed, nothing that blocks (a FIFO planted at the path).
    fd_ = ::open(QFile::encodeName(path).constData(),
                 O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd_ < 0) {
        reason_ = SystemReason(errno);
        return;
    }
    // Examines the open descriptor, not the path, so the file checked is the very one that gets
    // locked.
    struct stat st;
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))
        reason_ = QStringLiteral("não é um arquivo comum");
    else if (st.st_uid != ::geteuid())
        reason_ = QStringLiteral("pertence a outro usuário");
    else if (::flock(fd_, LOCK_EX | LOCK_NB) == 0)
        state_ = State::Held;
    else if (errno == EWOULDBLOCK)
        state_ = State::HeldElsewhere;
    else
        reason_ = SystemReason(errno);
    // Closing comes after the reason is stored, since close() may change errno.
    if (state_ != State::Held) {
        ::close(fd_);
        fd_ = -1;
    }
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);
}

bool FileLock::WriteNote(const QByteArray& note) {
    if (fd_ < 0 || ::ftruncate(fd_, 0) != 0) return false;
    // A partial write counts as failure.
    return ::pwrite(fd_, note.constData(), size_t(note.size()), 0) == note.size();
}

QByteArray FileLock::ReadNote(const QString& path) {
    QFile f(path);
    if (path.isEmpty() || !f.open(QIODevice::ReadOnly)) return {};
    return f.read(4096);
}

QString NamedMutex::LockFileFor(const QString& name) {
    const QString dir = UserRuntimeDir();
    if (dir.isEmpty()) return {};
    // "a/b c" becomes "a_b_c.lock": no slash can lead out of the directory, but names differing
    // only in replaced characters share a lock.
    QString safe = name;
    for (QChar& c : safe)
        if (!c.isLetterOrNumber() && c != QLatin1Char('_')) c = QLatin1Char('_');
    return dir + QLatin1Char('/') + safe + QStringLiteral(".lock");
}

NamedMutex::NamedMutex(const QString& name) : lock_(LockFileFor(name)) {}

} // namespace platform
