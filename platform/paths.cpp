#include "platform/paths.h"

#include "platform/codepage.h"
#include "platform/syserror.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <cerrno>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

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

QString HomeDir() {
    // $HOME unset (env -i) or another user's (setpriv, sudo -u without -H): the password
    // database's, so every environment of this user reaches the same files.
    const QByteArray env = qgetenv("HOME");
    struct stat st;
    if (env.startsWith('/') && (::stat(env.constData(), &st) != 0 || st.st_uid == ::geteuid()))
        return QDir::cleanPath(QFile::decodeName(env));
    std::vector<char> buffer(16384);
    struct passwd pw, *found = nullptr;
    if (::getpwuid_r(::geteuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/')
        return QDir::cleanPath(QFile::decodeName(found->pw_dir));
    return env.startsWith('/') ? QDir::cleanPath(QFile::decodeName(env)) : QString();
}

QString UserConfigDir() {
    QString d = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (d.isEmpty() || !QDir::isAbsolutePath(d)) d = HomeDir() + QStringLiteral("/.config");
    return QDir::cleanPath(d);
}

bool IsPrivateFolder(const QString& path) {
    struct stat st;
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0700;
}

namespace {
// Why path is no private folder of ours ("pertence a outro usuário"), empty when it is one.
QString notPrivate(const QString& path) {
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return SystemReason(errno);
    if (S_ISLNK(st.st_mode)) return QStringLiteral("é um link simbólico");
    if (!S_ISDIR(st.st_mode)) return QStringLiteral("não é uma pasta");
    if (st.st_uid != ::geteuid()) return QStringLiteral("pertence a outro usuário");
    if ((st.st_mode & 07777) != 0700)
        return QStringLiteral("outros usuários podem entrar nela (modo %1)")
            .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
    return {};
}

// Made 0700 here when missing; why it is not private otherwise.
QString madePrivate(const QString& path) {
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST)
        return SystemReason(errno);
    return notPrivate(path);
}

struct TRuntime {
    QString dir;
    QString problem;
};

TRuntime findRuntime() {
    // No environment variable (not even TMPDIR): every process of the user must meet here.
    const QString uid = QString::number(::geteuid());
    const QString run = QStringLiteral("/run/user/") + uid;
    if (IsPrivateFolder(run)) return {run, {}};
    // /tmp is everybody's: another user may have made this name first. Then a folder in the
    // home, which nobody else can make; every process of the user sees the same and goes on
    // to the same one.
    const QString tmp = QStringLiteral("/tmp/tq30-") + uid;
    const QString tmpWhy = madePrivate(tmp);
    if (tmpWhy.isEmpty()) return {tmp, {}};
    const QString home = HomeDir();
    QString homeWhy = QStringLiteral("não há pasta pessoal");
    QString inHome;
    if (!home.isEmpty()) {
        const QString cache = home + QStringLiteral("/.cache");
        ::mkdir(QFile::encodeName(cache).constData(), 0700);
        inHome = cache + QStringLiteral("/tq30-") + uid;
        homeWhy = madePrivate(inHome);
        if (homeWhy.isEmpty()) return {inHome, {}};
    }
    return {{},
            QStringLiteral("nenhuma pasta particular: %1 %2; %3 %4")
                .arg(tmp, tmpWhy, inHome.isEmpty() ? home : inHome, homeWhy)};
}
} // namespace

QString PrivateRuntimeDir() {
    return findRuntime().dir;
}

QString PrivateRuntimeProblem() {
    return findRuntime().problem;
}

QString UserRuntimeDir() {
    const QString d = QDir::cleanPath(qEnvironmentVariable("XDG_RUNTIME_DIR"));
    if (QDir::isAbsolutePath(d) && IsPrivateFolder(d)) return d;
    return PrivateRuntimeDir();
}

QString UserDataDir() {
    QString d = qEnvironmentVariable("XDG_DATA_HOME");
    if (d.isEmpty() || !QDir::isAbsolutePath(d)) d = HomeDir() + QStringLiteral("/.local/share");
    return QDir::cleanPath(d);
}

QString StoreFolderRefusal(const QString& path, bool portable) {
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return SystemReason(errno);
    if (!S_ISDIR(st.st_mode)) return QStringLiteral("não é uma pasta");
    if (st.st_uid != ::geteuid()) return QStringLiteral("pertence a outro usuário");
    // A portable folder may be shared for reading, and one in a sticky folder's manner keeps
    // each user's names his own; ours in the user's data folder is his alone.
    if ((st.st_mode & 022) != 0 && !(portable && (st.st_mode & S_ISVTX)))
        return QStringLiteral("outros usuários podem gravar nela (modo %1)")
            .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
    return {};
}

namespace {
QString refusalSentence(const QString& path, const QString& why) {
    return QStringLiteral("A pasta dos lembretes %1 não pode ser usada: %2.")
        .arg(QDir::toNativeSeparators(path), why);
}
} // namespace

DataFolders FindDataFolders() {
    const QString program = ProgramDir();
    const QFileInfo beside(program + QStringLiteral("dados"));
    if (beside.isDir() && beside.isWritable()) {
        DataFolders portable{program, program + QStringLiteral("dados/"), {}};
        const QString why = StoreFolderRefusal(beside.filePath(), true);
        if (!why.isEmpty()) portable.problem = refusalSentence(beside.filePath(), why);
        return portable;
    }

    // Installed: <prefix>/bin/tq30 reads <prefix>/share/tavolim-quenar/dados/. A read-only
    // dados/ beside the executable (an older system-wide install) still serves its files.
    const QString shared =
        QDir::cleanPath(program + QStringLiteral("../share/tavolim-quenar")) + QLatin1Char('/');
    const QString shippedRoot =
        QFileInfo(shared + QStringLiteral("dados")).isDir() || !beside.isDir() ? shared : program;
    const QString data = UserDataDir();
    const QString store = data + QStringLiteral("/Ostrel/TavolimQuenar3/dados");
    // Each missing folder made 0700 (mkdir's mode, which no umask widens); a failure to make one
    // shows when the store creates its files.
    const QStringList parts = store.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString made;
    for (const QString& part : parts) {
        made += QLatin1Char('/') + part;
        ::mkdir(QFile::encodeName(made).constData(), 0700);
    }
    // Another user who can change one of our folders could put his own dados/ there.
    DataFolders installed{shippedRoot, store + QLatin1Char('/'), {}};
    for (const QString& folder : {data + QStringLiteral("/Ostrel"),
                                  data + QStringLiteral("/Ostrel/TavolimQuenar3"), store}) {
        const QString why = StoreFolderRefusal(folder, false);
        if (!why.isEmpty() && QFileInfo::exists(folder)) {
            installed.problem = refusalSentence(folder, why);
            break;
        }
    }
    return installed;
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
