/*
 * Saves whole files through a temporary file and a rename, and opens files for reading without
 * being held up by a FIFO. One writer takes native path bytes and makes the system calls itself;
 * the other takes a QString and leaves the temporary file to QSaveFile. Both sync the folder after
 * the rename and ignore the result, since the new content already has its name by then. Reasons
 * come mostly from errno, so it has to be read before another call can change it.
 */
#include "platform/safefile.h"
#include "platform/syserror.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

bool syncFolder(const QByteArray& dir) {
    // An empty dir stands for the root: "/a.txt" cut at its last slash leaves nothing.
    const int fd =
        ::open(dir.isEmpty() ? "/" : dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool writeAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    // write may take fewer bytes than asked, so the loop goes on from done. A call interrupted
    // before its first byte is repeated; a result of 0 counts as a failure, or the loop could spin
    // for good.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

} // namespace

bool SyncFolderOf(const QString& path) {
    return syncFolder(QFile::encodeName(QFileInfo(path).absolutePath()));
}

bool WriteNativeFileAtomically(const QByteArray& path, const QByteArray& bytes, QString* why) {
    auto failed = [why](int error) {
        if (why) *why = SystemReason(error);
        return false;
    };
    // The C calls stop at a NUL, so a name holding one would reach a different, shorter path.
    if (path.isEmpty() || path.contains('\0')) return failed(ENOENT);
    struct stat old;
    const bool exists = ::stat(path.constData(), &old) == 0;
    QByteArray tmp;
    int fd = -1;
    // O_EXCL refuses a name that already exists, and another random suffix is tried; any other
    // error ends the attempt at once.
    for (int tries = 0; fd < 0 && tries < 100; ++tries) {
        tmp = path + ".tq30-" + QByteArray::number(QRandomGenerator::global()->generate(), 16);
        fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return failed(errno);
    }
    if (fd < 0) return failed(EEXIST);
    // fchmod is not subject to the umask, so an old mode of 0664 comes back whole. The fsync must
    // precede the rename, or a crash could leave the final name on content that never reached the
    // disk.
    bool ok = (!exists || ::fchmod(fd, old.st_mode & 07777) == 0) && writeAll(fd, bytes) &&
              ::fsync(fd) == 0;
    // Kept now because close and unlink may overwrite errno; a failing close sets the reason only
    // when nothing failed before it.
    int error = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::rename(tmp.constData(), path.constData()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(tmp.constData());
        return failed(error);
    }
    syncFolder(path.left(path.lastIndexOf('/')));
    return true;
}

bool WriteFileAtomically(const QString& path, const QByteArray& bytes, bool privateToUser,
                         QString* why) {
    QSaveFile f(path);
    // QSaveFile keeps only an English text; errno is still the failed call's right after it.
    auto failed = [&f, why] {
        const int error = errno;
        if (why) *why = error != 0 ? SystemReason(error) : f.errorString();
        return false;
    };
    // Cleared before each step, so that a nonzero errno in failed() does not stem from an earlier
    // step, and 0 falls back to Qt's text.
    errno = 0;
    if (!f.open(QIODevice::WriteOnly)) return failed();
    if (privateToUser) f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    errno = 0;
    if (f.write(bytes) != bytes.size() || !f.flush()) { // flush: QSaveFile misses a full disk
        // Called for the reason alone, before cancelWriting can change errno.
        failed();
        f.cancelWriting();
        return false;
    }
    errno = 0;
    if (!f.commit()) return failed();
    SyncFolderOf(path);
    return true;
}

const QString NotARegularFile = QStringLiteral("não é um arquivo comum");

QString OpenChosenFile(const QByteArray& path, QFile& file) {
    // O_NONBLOCK: the open of a FIFO without a writer returns at once instead of waiting for
    // one; fstat then tells what it is, and only a plain file is read.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return SystemReason(errno);
    struct stat st;
    // Asking the descriptor, not the path, makes the file that is checked the same one that is
    // read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return NotARegularFile;
    }
    // Reads of a plain file never wait anyway; the flag off keeps the usual semantics.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // On success the descriptor belongs to file, which closes it; on failure it is still ours to
    // close.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return file.errorString();
    }
    return {};
}

QString OpenChosenFile(const QString& path, QFile& file) {
    return OpenChosenFile(QFile::encodeName(path), file);
}

} // namespace platform
