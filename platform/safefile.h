#pragma once
#include <QByteArray>
#include <QString>

class QFile;

namespace platform {

// Writes the whole file through a temporary file beside it, flushed to disk and renamed over
// the old one, then syncs the folder: afterwards the file is the old one or the new one, never
// half of one. With privateToUser the file is readable only by its owner. On a failure why (when
// given) receives the system's reason in Portuguese ("não há espaço no disco").
bool WriteFileAtomically(const QString& path, const QByteArray& bytes, bool privateToUser = false,
                         QString* why = nullptr);

// The same for a file named by the user's own bytes (a name that is not UTF-8 stays as it is).
// An existing file keeps its mode; a new one gets the usual mode (0666 less the umask). On a
// failure nothing is left behind and why receives the system's reason.
bool WriteNativeFileAtomically(const QByteArray& path, const QByteArray& bytes, QString* why);

// fsync of the folder that holds path (makes a rename or a new file durable).
bool SyncFolderOf(const QString& path);

// Opens a file the user chose (named by his own bytes) for reading, without waiting: a FIFO or a
// device at the path must never stop the program. Empty on success; else why, in Portuguese
// ("não é um arquivo comum" for anything but a plain file, or the system's reason).
QString OpenChosenFile(const QByteArray& path, QFile& file);
QString OpenChosenFile(const QString& path, QFile& file);
extern const QString NotARegularFile; // "não é um arquivo comum"

} // namespace platform
