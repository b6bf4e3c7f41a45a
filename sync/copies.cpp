// The side file of other clients' items; see copies.h.
#include "sync/copies.h"

#include "platform/safefile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <array>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace davsync {

// One generation of the side file: mapped when read (Map), or only known by where it lies (a
// generation written by this process, whose copies are still the bytes it wrote).
struct TCopyFile {
    QString Path;
    QString Name;
    QFile File;
    uchar* Map = nullptr;
    qint64 Size = 0; // of the mapping
    dev_t Dev = 0;
    ino_t Ino = 0;
    ~TCopyFile() {
        if (Map) File.unmap(Map);
    }
};

// (Kept small: a state holds one for each other client's item.)
struct TItemCopy::Data {
    QByteArray Bytes;
    std::shared_ptr<TCopyFile> Source; // the mapping Bytes lie in (none: owned)
    // Where the copy lies now (none: in no side file yet), moved on by SaveCopies; for a view,
    // also what Bytes must hash to.
    std::shared_ptr<TCopyFile> File;
    qint64 Offset = 0, Length = 0;
    std::array<char, 20> Hash{}; // SHA-1 of the bytes stored there
    bool StoredReduced = false;
    bool Reduced = false; // Bytes are a reduced copy's
    // A view's bytes against Hash, once: unknown, as stored, damaged. (Atomic: copies may be
    // read on several threads at once.)
    enum : char { Unchecked, Intact, Damaged };
    mutable std::atomic<char> Check{Unchecked};
};

namespace {

TCopyPlace placeOf(const TItemCopy::Data& d) {
    return {d.Offset, d.Length,
            QByteArray::fromRawData(d.Hash.data(), qsizetype(d.Hash.size())).toHex(),
            d.StoredReduced};
}

int hexDigit(char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// False for a hash that is not one (lower-case hex of 20 bytes).
bool setPlace(TItemCopy::Data& d, const std::shared_ptr<TCopyFile>& file, const TCopyPlace& p) {
    if (p.Hash.size() != 2 * qsizetype(d.Hash.size())) return false;
    const char* hex = p.Hash.constData();
    for (size_t i = 0; i < d.Hash.size(); ++i) {
        const int high = hexDigit(hex[2 * i]), low = hexDigit(hex[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        d.Hash[i] = char(high * 16 + low);
    }
    d.File = file;
    d.Offset = p.Offset;
    d.Length = p.Length;
    d.StoredReduced = p.Reduced;
    return true;
}

} // namespace

class TCopiesAccess {
public:
    static TItemCopy::Data* data(const TItemCopy& c) { return c.d_.get(); }
    static TItemCopy make(std::shared_ptr<TItemCopy::Data> d) {
        TItemCopy c;
        c.d_ = std::move(d);
        return c;
    }
};

namespace {

const QByteArray Header = "TQ30 copias 1\n";
// Appends go to the file in pieces of about this size (a first sync appends every item).
constexpr qsizetype WriteChunk = 1024 * 1024;
// Garbage below this is never worth a rewrite.
constexpr qint64 MinGarbage = 64 * 1024;

QString folderOf(const QString& statePath) {
    return QFileInfo(statePath).absolutePath() + QLatin1Char('/');
}

QString prefixOf(const QString& statePath) {
    QString base = QFileInfo(statePath).fileName();
    if (base.endsWith(QLatin1String(".estado"))) base.chop(7);
    return base + QStringLiteral(".itens.");
}

bool sameFile(const TCopyFile& f, const struct stat& st) {
    return st.st_dev == f.Dev && st.st_ino == f.Ino;
}

// Whether the generation still lies at its path (a newer one may have replaced it).
bool stillThere(const TCopyFile& f) {
    struct stat st {};
    return ::stat(QFile::encodeName(f.Path).constData(), &st) == 0 && sameFile(f, st);
}

bool writeAll(int fd, const char* p, qsizetype n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, size_t(n));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= w;
    }
    return true;
}

// A copy as it is stored: a view as it lies (its hash as stored: a damaged one stays damaged),
// an owned one reduced when too large.
struct TStored {
    QByteArray Bytes;
    QByteArray Hash;
    bool Reduced = false;
};

TStored storedOf(const TItemCopy::Data& d) {
    if (d.Source) return {d.Bytes, placeOf(d).Hash, d.Reduced};
    TStored s;
    s.Bytes = d.Bytes.size() > MaxWholeCopy ? ReducedCopy(d.Bytes) : d.Bytes;
    s.Reduced = s.Bytes.size() != d.Bytes.size();
    s.Hash = CopyHash(s.Bytes);
    return s;
}

// Writes the stored copies through fd from `at` on, in pieces, each followed by a NUL (a view
// of it then ends as a QByteArray's own bytes do, for what reads it as a C string: libical);
// their places into places.
bool writeCopies(int fd, qint64 at, const std::vector<TStored>& stored,
                 std::vector<TCopyPlace>& places) {
    QByteArray chunk;
    for (const TStored& s : stored) {
        places.push_back({at, s.Bytes.size(), s.Hash, s.Reduced});
        at += s.Bytes.size() + 1;
        if (s.Bytes.size() >= WriteChunk) {
            if (!writeAll(fd, chunk.constData(), chunk.size()) ||
                !writeAll(fd, s.Bytes.constData(), s.Bytes.size()) || !writeAll(fd, "", 1))
                return false;
            chunk.clear();
            continue;
        }
        chunk += s.Bytes;
        chunk += '\0';
        if (chunk.size() >= WriteChunk) {
            if (!writeAll(fd, chunk.constData(), chunk.size())) return false;
            chunk.clear();
        }
    }
    return writeAll(fd, chunk.constData(), chunk.size());
}

// The highest generation beside the state file, or 0.
int lastGeneration(const QString& statePath) {
    int last = 0;
    const QString prefix = prefixOf(statePath);
    for (const QString& name :
         QDir(folderOf(statePath))
             .entryList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden | QDir::System))
        last = std::max(last, CopiesGeneration(statePath, name));
    return last;
}

// A new generation holding every copy, after every one beside the state and `after`: header,
// copies, synced with its folder entry. Kept open, so that its inode is never another file's
// while a copy names it.
std::shared_ptr<TCopyFile> writeGeneration(const QString& statePath, int after,
                                           const std::vector<TStored>& stored,
                                           std::vector<TCopyPlace>& places) {
    auto f = std::make_shared<TCopyFile>();
    int fd = -1;
    for (int generation = std::max(after, lastGeneration(statePath)) + 1, tries = 0;
         fd < 0 && tries < 100; ++generation, ++tries) {
        f->Name = CopiesName(statePath, generation);
        f->Path = folderOf(statePath) + f->Name;
        fd = ::open(QFile::encodeName(f->Path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                    0600);
        if (fd < 0 && errno != EEXIST) return nullptr;
    }
    if (fd < 0) return nullptr;
    struct stat st {};
    bool ok = ::fchmod(fd, 0600) == 0 && ::fstat(fd, &st) == 0 &&
              writeAll(fd, Header.constData(), Header.size()) &&
              writeCopies(fd, Header.size(), stored, places) && ::fsync(fd) == 0;
    if (::close(fd) != 0) ok = false;
    f->File.setFileName(f->Path);
    if (!ok || !platform::SyncFolderOf(f->Path) || !f->File.open(QIODevice::ReadOnly)) {
        QFile::remove(f->Path);
        return nullptr;
    }
    f->Dev = st.st_dev;
    f->Ino = st.st_ino;
    return f;
}

// The copies appended to the generation in use; false (the file as it was) when they could not
// be written and synced.
bool append(const TCopyFile& f, const std::vector<TStored>& stored,
            std::vector<TCopyPlace>& places) {
    const int fd = ::open(QFile::encodeName(f.Path).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && sameFile(f, st);
    const qint64 end = st.st_size;
    ok = ok && writeCopies(fd, end, stored, places) && ::fdatasync(fd) == 0;
    // A piece written before a failure is cut off again where it can be; left, it is garbage
    // that no JSON names.
    if (!ok && sameFile(f, st)) {
        [[maybe_unused]] const int cut = ::ftruncate(fd, end);
    }
    if (::close(fd) != 0) ok = false;
    return ok;
}

} // namespace

TItemCopy::TItemCopy(const QByteArray& ics) {
    if (ics.isEmpty()) return;
    d_ = std::make_shared<Data>();
    d_->Bytes = ics;
}

const QByteArray& TItemCopy::bytes() const {
    static const QByteArray none;
    if (!d_) return none;
    const Data& d = *d_;
    if (d.Source && d.Check == Data::Unchecked) {
        const QByteArray sha = QCryptographicHash::hash(d.Bytes, QCryptographicHash::Sha1);
        d.Check = QByteArrayView(sha) == QByteArrayView(d.Hash.data(), qsizetype(d.Hash.size()))
                      ? Data::Intact
                      : Data::Damaged;
    }
    return d.Check == Data::Damaged ? none : d.Bytes;
}

bool TItemCopy::isEmpty() const {
    return !d_ || d_->Bytes.isEmpty();
}

qsizetype TItemCopy::size() const {
    return d_ ? d_->Bytes.size() : 0;
}

bool TItemCopy::reduced() const {
    return d_ && d_->Reduced;
}

bool TItemCopy::damaged() const {
    return d_ && d_->Check == Data::Damaged;
}

bool TItemCopy::operator==(const TItemCopy& o) const {
    if (d_ == o.d_) return true;
    if (isEmpty() || o.isEmpty()) return isEmpty() && o.isEmpty();
    const Data &a = *d_, &b = *o.d_;
    if (a.File && a.File == b.File && a.Offset == b.Offset && a.Length == b.Length) return true;
    return a.Bytes.size() == b.Bytes.size() && !damaged() && !o.damaged() && bytes() == o.bytes();
}

QByteArray ReducedCopy(const QByteArray& ics) {
    QByteArray out;
    bool dropped = false, dropping = false;
    for (qsizetype at = 0; at < ics.size();) {
        qsizetype end = ics.indexOf('\n', at);
        end = end < 0 ? ics.size() : end + 1;
        const QByteArrayView line(ics.constData() + at, end - at);
        at = end;
        if (!line.isEmpty() && (line[0] == ' ' || line[0] == '\t')) {
            if (!dropping) out += line; // a continuation goes with its line
            continue;
        }
        // The name and parameters: up to the first ':' outside quotes (the first line of a
        // folded one holds at least the name).
        qsizetype colon = 0;
        for (bool quoted = false; colon < line.size(); ++colon) {
            if (line[colon] == '"') quoted = !quoted;
            if (line[colon] == ':' && !quoted) break;
        }
        const QByteArray head = line.first(colon).toByteArray().toUpper();
        const qsizetype semicolon = head.indexOf(';');
        const QByteArray name = semicolon < 0 ? head : head.left(semicolon);
        dropping = name == "X-ALT-DESC" ||
                   (name == "ATTACH" &&
                    (head.contains(";ENCODING=BASE64") || head.contains(";VALUE=BINARY")));
        dropped = dropped || dropping;
        if (!dropping) out += line;
    }
    return dropped ? out : ics;
}

QByteArray CopyHash(QByteArrayView bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex();
}

QString CopiesName(const QString& statePath, int generation) {
    return prefixOf(statePath) + QString::number(generation);
}

int CopiesGeneration(const QString& statePath, const QString& name) {
    const QString prefix = prefixOf(statePath);
    if (!name.startsWith(prefix)) return -1;
    bool ok = false;
    const int generation = name.mid(prefix.size()).toInt(&ok);
    return ok && generation > 0 && CopiesName(statePath, generation) == name ? generation : -1;
}

std::shared_ptr<TCopyFile> OpenCopies(const QString& statePath, const QString& name) {
    if (CopiesGeneration(statePath, name) < 0) return nullptr;
    auto f = std::make_shared<TCopyFile>();
    f->Name = name;
    f->Path = folderOf(statePath) + name;
    f->File.setFileName(f->Path);
    if (!f->File.open(QIODevice::ReadOnly)) return nullptr;
    struct stat st {};
    if (::fstat(f->File.handle(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < Header.size())
        return nullptr;
    f->Dev = st.st_dev;
    f->Ino = st.st_ino;
    f->Size = st.st_size;
    f->Map = f->File.map(0, f->Size);
    if (!f->Map || QByteArrayView(f->Map, Header.size()) != Header) return nullptr;
    return f;
}

bool CopyAt(const std::shared_ptr<TCopyFile>& file, const TCopyPlace& place, TItemCopy& out) {
    if (!file || !file->Map || place.Offset < Header.size() || place.Length <= 0 ||
        place.Length >= file->Size - place.Offset || file->Map[place.Offset + place.Length] != 0 ||
        place.Hash.isEmpty())
        return false;
    auto d = std::make_shared<TItemCopy::Data>();
    if (!setPlace(*d, file, place)) return false;
    d->Bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(file->Map) + place.Offset,
                                       qsizetype(place.Length));
    d->Source = file;
    d->Reduced = place.Reduced;
    out = TCopiesAccess::make(std::move(d));
    return true;
}

bool Compacts(qint64 size, qint64 live) {
    const qint64 garbage = size - live;
    return garbage > live && garbage > MinGarbage;
}

bool SaveCopies(const QString& statePath, const std::vector<const TItemCopy*>& copies,
                TCopiesSaved& out) {
    using Data = TItemCopy::Data;
    out = {};
    // The generation the copies lie in, if it is still this state's (a state saved elsewhere
    // than it was read from takes its copies along).
    std::shared_ptr<TCopyFile> current;
    for (const TItemCopy* c : copies) {
        const Data* d = c ? TCopiesAccess::data(*c) : nullptr;
        if (d && d->File && d->File->Path == folderOf(statePath) + d->File->Name &&
            CopiesGeneration(statePath, d->File->Name) > 0 && stillThere(*d->File)) {
            current = d->File;
            break;
        }
    }
    // None of them placed yet (all new, or a state read in the older form): the last generation
    // there is, the one the JSON names or one it was about to, takes them; all it holds is
    // garbage then.
    if (!current)
        if (const int last = lastGeneration(statePath); last > 0)
            current = OpenCopies(statePath, CopiesName(statePath, last));
    // The copies in it (each place once), and those to write.
    std::vector<Data*> all, fresh;
    std::set<const Data*> seen;
    std::set<qint64> counted;
    qint64 live = 0;
    int generation = 0; // the last any copy names
    for (const TItemCopy* c : copies) {
        Data* d = c && !c->isEmpty() ? TCopiesAccess::data(*c) : nullptr;
        if (!d || !seen.insert(d).second) continue;
        all.push_back(d);
        if (d->File) generation = std::max(generation, CopiesGeneration(statePath, d->File->Name));
        if (current && d->File == current) {
            if (counted.insert(d->Offset).second) live += d->Length + 1;
        } else {
            fresh.push_back(d);
        }
    }
    auto placesOut = [&] {
        for (const TItemCopy* c : copies) {
            const Data* d = c && !c->isEmpty() ? TCopiesAccess::data(*c) : nullptr;
            out.Places.push_back(d ? placeOf(*d) : TCopyPlace{});
        }
    };
    if (all.empty()) {
        placesOut();
        return true;
    }
    std::vector<TStored> stored;
    qint64 added = 0;
    for (const Data* d : fresh) {
        stored.push_back(storedOf(*d));
        added += stored.back().Bytes.size() + 1;
    }
    struct stat st {};
    const bool rewrite = !current ||
                         ::stat(QFile::encodeName(current->Path).constData(), &st) != 0 ||
                         Compacts(qint64(st.st_size) - Header.size() + added, live + added);
    std::vector<TCopyPlace> places;
    if (rewrite) {
        // Every copy, in the order given (the one in use left behind).
        std::vector<TStored> every;
        for (const Data* d : all)
            every.push_back(storedOf(*d));
        stored.clear();
        const std::shared_ptr<TCopyFile> made =
            writeGeneration(statePath, generation, every, places);
        if (!made) return false;
        for (size_t i = 0; i < all.size(); ++i)
            setPlace(*all[i], made, places[i]);
        out.Name = made->Name;
    } else {
        if (!append(*current, stored, places)) return false;
        for (size_t i = 0; i < fresh.size(); ++i)
            setPlace(*fresh[i], current, places[i]);
        out.Name = current->Name;
    }
    placesOut();
    return true;
}

void DropOtherCopies(const QString& statePath, const QString& keep) {
    const QString folder = folderOf(statePath);
    for (const QString& name : QDir(folder).entryList({prefixOf(statePath) + QLatin1Char('*')},
                                                      QDir::Files | QDir::Hidden | QDir::System))
        if (name != keep && CopiesGeneration(statePath, name) > 0) QFile::remove(folder + name);
}

} // namespace davsync
