/*
 * Derives a socket path that depends only on the user and the store folder, and tells by user id
 * who owns a socket file or runs the process at the other end. Ids are compared with the effective
 * user id.
 */
#include "platform/localsocket.h"

#include "platform/paths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace platform {

QString CommandSocketPath(const QString& storeDir) {
    const QString dir = PrivateRuntimeDir();
    if (dir.isEmpty()) return {};
    QString store = QFileInfo(storeDir).canonicalFilePath();
    // The canonical path is empty while the folder doesn't exist; the cleaned absolute path stands
    // in.
    if (store.isEmpty()) store = QDir::cleanPath(QDir(storeDir).absolutePath());
    // A fixed-length name: the path of a socket must fit in 108 bytes (sun_path).
    const QByteArray hash =
        QCryptographicHash::hash(QFile::encodeName(store), QCryptographicHash::Sha256).toHex();
    // With /run/user/1000 the path takes 14 + 6 + 32 + 5 = 57 bytes.
    return dir + QStringLiteral("/tq30-") + QString::fromLatin1(hash.left(32)) +
           QStringLiteral(".sock");
}

bool PeerIsSameUser(qintptr socketDescriptor) {
    struct ucred cred {};
    socklen_t size = sizeof cred;
    if (::getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 ||
        size != sizeof cred)
        return false;
    return cred.uid == ::geteuid();
}

bool OwnedByAnotherUser(const QString& path) {
    struct stat st;
    // lstat judges a link by its own owner, not its target's.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && st.st_uid != ::geteuid();
}

} // namespace platform
