#pragma once
#include <QByteArray>
#include <QString>

namespace platform {

// Writes the whole file through a temporary file beside it, flushed to disk and renamed over
// the old one, then syncs the folder: afterwards the file is the old one or the new one, never
// half of one. With privateToUser the file is readable only by its owner.
bool WriteFileAtomically(const QString& path, const QByteArray& bytes, bool privateToUser = false);

// fsync of the folder that holds path (makes a rename or a new file durable).
bool SyncFolderOf(const QString& path);

} // namespace platform
