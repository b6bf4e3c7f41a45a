/*
 * Runs the store's file operations directly on POSIX and Linux calls. An operation wraps its body
 * in noted(), asks step() for leave before it touches the disk, opens its own descriptor through
 * Fd, and reports success only after the sync (where it writes file contents) and the close have
 * succeeded too. The step counter, the hook and the last failure are shared by the whole process,
 * so a failure must be read before another one replaces it. Exists and Size stand apart: they take
 * no step and note nothing.
 */
#include "store/fileops.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace storefs {
namespace {
// Empty until SetStepHook is called; step() tests for that before it calls the hook.
std::function<bool(long)>& hook() {
    static std::function<bool(long)> h;
    return h;
}
long steps = 0;
// A later success does not clear it, so it means something only right after a call that returned
// false.
Failure lastFailure;

// Runs a step's body; a failure notes the file and errno as the body left it.
template <typename Body> bool noted(const QString& path, Body&& body) {
    // An exception thrown by the hook passes straight through here and leaves lastFailure as it
    // was.
    if (body()) return true;
    lastFailure = Failure{path, errno};
    return false;
}

// False when a test makes this step fail (as a full disk would).
bool step() {
    // Raised before the hook runs, so the first step after ResetSteps is number 1.
    ++steps;
    if (hook() && hook()(steps)) {
        errno = ENOSPC;
        return false;
    }
    return true;
}

// The result must outlive the system call that uses its constData(); as a temporary inside the
// call expression it does.
QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

// Every file the store makes is its user's alone, also in a portable dados/ others can read.
constexpr mode_t PrivateFile = 0600;

// Closes on every path out, including a test's simulated crash.
struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    // A copy would close the same descriptor twice, and by then the number could belong to another
    // file.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    bool ok() const { return fd >= 0; }
    // Gives the result of the close, which can bring a late write error that the destructor would
    // drop. The field is cleared first so that the destructor does not close the number again.
    bool close() {
        const int f = fd;
        fd = -1;
        return ::close(f) == 0;
    }
};

bool writeAll(int fd, const char* p, qint64 n) {
    while (n > 0) {
        // A write may take fewer bytes than asked, hence the loop. Requests are capped at 1 GiB:
        // 2.5 GiB takes at least three writes.
        const ssize_t w = ::write(fd, p, static_cast<size_t>(std::min<qint64>(n, 1 << 30)));
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (w == 0) return false;
        p += w;
        n -= w;
    }
    return true;
}

// Reaching the end of the file is a success with got below n: 100 bytes asked at offset 950 of a
// 1000-byte file give got = 50 and true. Callers must look at got.
bool preadAll(int fd, char* p, qint64 n, qint64 off, qint64& got) {
    got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd, p + got, static_cast<size_t>(n - got), off + got);
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (r == 0) break;
        got += r;
    }
    return true;
}

// Gathers what it is given into one buffer and writes it out when the buffer is full, so that a
// file made of many small pieces takes few writes.
struct BufferedOut {
    int fd;
    QByteArray buf{1 << 20, Qt::Uninitialized};
    qint64 used = 0;

    bool flush() {
        const bool ok = writeAll(fd, buf.constData(), used);
        used = 0;
        return ok;
    }
    bool bytes(const char* p, qint64 n) {
        // With 1,000,000 bytes held in the 1,048,576-byte buffer, 100,000 more do not fit: the
        // buffer is written out and the new bytes start it again. A piece as large as the buffer
        // goes straight to the file, but only after the flush, or it would land ahead of earlier
        // bytes.
        if (used + n > buf.size()) {
            if (!flush()) return false;
            if (n >= buf.size()) return writeAll(fd, p, n);
        }
        std::memcpy(buf.data() + used, p, static_cast<size_t>(n));
        used += n;
        return true;
    }
    // Copies up to len bytes of `from` at off; fewer where it ends.
    bool copy(int from, qint64 off, qint64 len) {
        while (len > 0) {
            // Flushing a full buffer here keeps the read below from asking for 0 bytes, which
            // would look like the end of the source.
            if (used == buf.size() && !flush()) return false;
            qint64 got = 0;
            if (!preadAll(from, buf.data() + used, std::min<qint64>(len, buf.size() - used), off,
                          got))
                return false;
            if (got == 0) break; // the source is shorter than it claimed: keep what exists
            used += got;
            off += got;
            len -= got;
        }
        return true;
    }
};
} // namespace

// Leaves the step count alone; ResetSteps starts the numbering again.
void SetStepHook(std::function<bool(long)> h) {
    hook() = std::move(h);
}
long StepsTaken() {
    return steps;
}
void ResetSteps() {
    steps = 0;
}

bool Exists(const QString& path) {
    struct stat st;
    return ::stat(native(path).constData(), &st) == 0;
}

// Callers in the store take the reason for a -1 from errno, since LastFailure knows nothing of it.
qint64 Size(const QString& path) {
    struct stat st;
    if (::stat(native(path).constData(), &st) != 0) return -1;
    return st.st_size;
}

bool ReadAll(const QString& path, QByteArray& out) {
    return noted(path, [&] {
        if (!step()) return false;
        Fd f(::open(native(path).constData(), O_RDONLY | O_CLOEXEC));
        if (!f.ok()) return false;
        struct stat st;
        if (::fstat(f.fd, &st) != 0) return false;
        out.resize(st.st_size);
        qint64 got = 0;
        if (!preadAll(f.fd, out.data(), st.st_size, 0, got)) return false;
        // The file may have shrunk since fstat; without this the end of out would be bytes never
        // read.
        out.resize(got);
        return f.close();
    });
}

bool ReadAt(const QString& path, qint64 off, qint64 len, QByteArray& out) {
    return noted(path, [&] {
        if (!step()) return false;
        Fd f(::open(native(path).constData(), O_RDONLY | O_CLOEXEC));
        if (!f.ok()) return false;
        out.resize(len);
        qint64 got = 0;
        if (len > 0 && !preadAll(f.fd, out.data(), len, off, got)) return false;
        out.resize(got);
        return f.close();
    });
}

// buf must have room for len bytes. got is set only once reading starts, so the caller gives it a
// value beforehand.
bool ReadAtInto(const QString& path, qint64 off, char* buf, qint64 len, qint64& got) {
    return noted(path, [&] {
        if (!step()) return false;
        Fd f(::open(native(path).constData(), O_RDONLY | O_CLOEXEC));
        return f.ok() && preadAll(f.fd, buf, len, off, got) && f.close();
    });
}

bool CreateEmpty(const QString& path) {
    return noted(path, [&] {
        if (!step()) return false;
        Fd f(::open(native(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, PrivateFile));
        return f.ok() && f.close();
    });
}

bool Append(const QString& path, const QByteArray& bytes, qint64& off) {
    return noted(path, [&] {
        if (!step()) return false;
        // No O_CREAT: a missing file is a failure here, not a new file.
        Fd f(::open(native(path).constData(), O_WRONLY | O_CLOEXEC));
        if (!f.ok()) return false;
        off = ::lseek(f.fd, 0, SEEK_END);
        if (off < 0) return false;
        return writeAll(f.fd, bytes.constData(), bytes.size()) && ::fdatasync(f.fd) == 0 &&
               f.close();
    });
}

bool WriteAt(const QString& path, qint64 off, const QByteArray& bytes) {
    return noted(path, [&] {
        if (!step()) return false;
        if (off < 0) return false; // a failed seek gives -1 too: never compare with it
        Fd f(::open(native(path).constData(), O_WRONLY | O_CLOEXEC));
        // WriteAt does not check the file's size: an offset past the end would leave a gap of
        // zeros, so recover() compares the range with the size first.
        if (!f.ok() || ::lseek(f.fd, off, SEEK_SET) != off) return false;
        return writeAll(f.fd, bytes.constData(), bytes.size()) && ::fdatasync(f.fd) == 0 &&
               f.close();
    });
}

bool WriteNew(const QString& path, const QByteArray& bytes) {
    return noted(path, [&] {
        if (!step()) return false;
        // O_TRUNC drops the old contents at once, so the index and the journal are written under a
        // temporary name and renamed afterwards.
        Fd f(::open(native(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                    PrivateFile));
        if (!f.ok()) return false;
        return writeAll(f.fd, bytes.constData(), bytes.size()) && ::fdatasync(f.fd) == 0 &&
               f.close();
    });
}

bool Compose(const QString& src, const QString& path, const std::vector<Piece>& pieces) {
    return noted(path, [&] {
        if (!step()) return false;
        Fd in(::open(native(src).constData(), O_RDONLY | O_CLOEXEC));
        if (!in.ok()) return false;
        struct stat st;
        if (::fstat(in.fd, &st) != 0) return false;
        // O_EXCL makes an existing path a failure. A failure further on leaves the part-written
        // file behind; in a rebuild, recover() renames the backup over it.
        Fd out(
            ::open(native(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, PrivateFile));
        if (!out.ok()) return false;
        BufferedOut w{out.fd};
        for (const Piece& p : pieces) {
            if (p.from < 0) {
                if (!w.bytes(p.bytes.constData(), p.bytes.size())) return false;
            } else if (p.from < st.st_size &&
                       !w.copy(in.fd, p.from, std::min<qint64>(p.length, st.st_size - p.from))) {
                return false;
            }
            if (!step()) return false;
        }
        // The flush must come before the sync, or the bytes still in the buffer would miss it.
        return w.flush() && ::fdatasync(out.fd) == 0 && out.close() && in.close();
    });
}

bool Rename(const QString& from, const QString& to) {
    return noted(to, [&] {
        if (!step()) return false;
        // The folder is not synced here; callers that need the new name to survive a power loss
        // call SyncFolder next.
        return ::rename(native(from).constData(), native(to).constData()) == 0;
    });
}

bool RenameNoReplace(const QString& from, const QString& to) {
    return noted(to, [&] {
        if (!step()) return false;
        if (::renameat2(AT_FDCWD, native(from).constData(), AT_FDCWD, native(to).constData(),
                        RENAME_NOREPLACE) == 0)
            return true;
        // Only these two errors mean the flag is not supported. Others, such as EEXIST, are the
        // real answer and must not reach the fallback.
        if (errno != EINVAL && errno != ENOSYS) return false;
        // A file system without the flag: a hard link fails when `to` exists, as the rename should.
        if (::link(native(from).constData(), native(to).constData()) != 0) return false;
        // Between the link and this unlink both names lead to the same file.
        return ::unlink(native(from).constData()) == 0;
    });
}

bool Remove(const QString& path) {
    return noted(path, [&] {
        if (!step()) return false;
        // A missing file fails with ENOENT and replaces the last failure, which removeIfExists
        // avoids by looking first.
        return ::unlink(native(path).constData()) == 0;
    });
}

bool SyncFolder(const QString& path) {
    return noted(path, [&] {
        if (!step()) return false;
        // Takes the path of a file and syncs the folder that holds it: "a/b.idx" gives "a/", and a
        // bare "b.idx" gives an empty name, opened as ".".
        const QByteArray dir = native(path.left(path.lastIndexOf(QLatin1Char('/')) + 1));
        Fd f(::open(dir.isEmpty() ? "." : dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        return f.ok() && ::fsync(f.fd) == 0 && f.close();
    });
}

// A size above the present one would lengthen the file with zeros; TryApplyBatch calls this only
// when the file has grown.
bool Truncate(const QString& path, qint64 size) {
    return noted(path, [&] {
        if (!step()) return false;
        Fd f(::open(native(path).constData(), O_WRONLY | O_CLOEXEC));
        return f.ok() && ::ftruncate(f.fd, size) == 0 && ::fdatasync(f.fd) == 0 && f.close();
    });
}

Failure LastFailure() {
    return lastFailure;
}

} // namespace storefs
