#include "platform/localsocket.h"

#include "platform/paths.h"

#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace platform {

QString CommandSocketPath() {
    return UserRuntimeDir() + QStringLiteral("/Ostrel_Tavolim_Quenar_2003.sock");
}

bool PeerIsSameUser(qintptr socketDescriptor) {
    struct ucred cred {};
    socklen_t size = sizeof cred;
    if (::getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 ||
        size != sizeof cred)
        return false;
    return cred.uid == ::getuid();
}

} // namespace platform
