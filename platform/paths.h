#pragma once
#include <QByteArray>
#include <QString>

namespace platform {

// The folder of the running program's executable, with a trailing '/'.
QString ProgramDir();
// Points ProgramDir() somewhere else (tests); an empty text goes back to the executable's folder.
void SetProgramDir(const QString& dir);

// The user's configuration folder ($XDG_CONFIG_HOME, else ~/.config), without trailing '/'.
QString UserConfigDir();
// A folder only the user can write, for lock files: $XDG_RUNTIME_DIR, else UserConfigDir().
QString UserRuntimeDir();

// The user's data folder ($XDG_DATA_HOME, else ~/.local/share), without trailing '/'.
QString UserDataDir();

// Where the programs find their files. This is the only place that knows the two ways the
// programs can lie on disk:
// - Portable: the executable's folder holds a dados/ the user can write (the build tree, a
//   folder of the user's own). The shipped files (dados/datas/, dados/sons/) and the reminder
//   files are all in it, as on the original system.
// - Installed (a package, or cmake --install into a system prefix): the shipped files are read
//   from <prefix>/share/tavolim-quenar/dados/, found from the executable in <prefix>/bin, and
//   each user's reminder files live in $XDG_DATA_HOME/Ostrel/TavolimQuenar3/dados/, created
//   here when missing.
struct DataFolders {
    QString shippedRoot; // the folder whose dados/ holds datas/ and sons/; ends with '/'
    QString storeDir;    // the folder of the reminder files; ends with '/'
};
DataFolders FindDataFolders();

// File paths are the user's own bytes (UTF-8 on this system), never squeezed through the
// Windows-1252 of the stored texts: a name in any script reaches the file system intact.
QByteArray PathToBytes(const QString& path);
// The reverse; bytes that are not UTF-8 are read as Windows-1252 (settings written on
// Windows, or by earlier versions that kept paths in that code page).
QString PathFromBytes(const QByteArray& bytes);

} // namespace platform
