#pragma once
// What the command socket of the reminder program needs from the system: where the socket
// lives and who is at the other end of a connection.
#include <QString>
#include <QtGlobal>

namespace platform {

// The local socket through which a running tq30 takes commands: in the user's runtime folder
// (private to the user), beside the single-instance lock.
QString CommandSocketPath();

// Whether the process at the other end of a connected local socket runs as this process's
// user (the kernel's credentials of the peer, not anything the peer says).
bool PeerIsSameUser(qintptr socketDescriptor);

} // namespace platform
