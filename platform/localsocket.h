#pragma once
// What the command socket of the reminder program needs from the system: where the socket
// lives and who is at the other end of a connection.
#include <QString>
#include <QtGlobal>

namespace platform {

// The local socket through which the running tq30 of the store in storeDir takes commands: in
// the user's private runtime folder (PrivateRuntimeDir, the same whatever the environment),
// named after the store folder's canonical path, so that every process that opens one store
// finds the same socket. Empty when there is no private runtime folder.
QString CommandSocketPath(const QString& storeDir);

// Whether the process at the other end of a connected local socket runs as this process's
// user (the kernel's credentials of the peer, not anything the peer says).
bool PeerIsSameUser(qintptr socketDescriptor);

// Whether something at path (a socket file left there, or one bound now) belongs to another
// user. False when there is nothing.
bool OwnedByAnotherUser(const QString& path);

} // namespace platform
