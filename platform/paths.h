#pragma once
#include <QByteArray>
#include <QString>

namespace platform {

// The folder of the running program's executable, with a trailing '/'.
QString ProgramDir();
// Points ProgramDir() somewhere else (tests); an empty text goes back to the executable's folder.
void SetProgramDir(const QString& dir);

// The user's home: $HOME unless it is unset or another user's, else the password database's
// (env -i sets none; setpriv and sudo -u keep the caller's), without trailing '/'.
QString HomeDir();

// The user's configuration folder ($XDG_CONFIG_HOME, else ~/.config), without trailing '/'.
QString UserConfigDir();
// Whether path is a folder (not a link to one) of this user that nobody else may enter:
// owned by the user, mode 0700. A runtime folder is used only when it is one.
bool IsPrivateFolder(const QString& path);
// The user's private runtime folder, found the same way whatever the environment holds (cron,
// su, sudo -u and env -i set no XDG_RUNTIME_DIR, or keep the caller's): /run/user/UID when it is
// private, else /tmp/tq30-UID, made 0700 here, else (another user made that name first)
// ~/.cache/tq30-UID, made 0700 here. Owner and mode are checked at every call. Empty when none
// is private: no socket or lock is then trusted there.
QString PrivateRuntimeDir();
// Why PrivateRuntimeDir() is empty, naming each folder and its reason (Portuguese).
QString PrivateRuntimeProblem();
// The folder of the per-user lock: $XDG_RUNTIME_DIR when it is private, else
// PrivateRuntimeDir(). Empty when there is none.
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
// The store's folders are made 0700 whatever the umask. One that another user could change
// (his own, or one others may write) is refused: problem then names it and why (Portuguese),
// and the store is not opened.
struct DataFolders {
    QString shippedRoot; // the folder whose dados/ holds datas/ and sons/; ends with '/'
    QString storeDir;    // the folder of the reminder files; ends with '/'
    QString problem = {};
};
DataFolders FindDataFolders();
// Why path can't hold the store ("pertence a outro usuário"), empty when it can: it must be a
// folder of this user that no one else may write. A portable dados/ may be written by others
// only with the sticky bit.
QString StoreFolderRefusal(const QString& path, bool portable);

// File paths are the user's own bytes (UTF-8 on this system), never squeezed through the
// Windows-1252 of the stored texts: a name in any script reaches the file system intact.
QByteArray PathToBytes(const QString& path);
// The reverse; bytes that are not UTF-8 are read as Windows-1252 (settings written on
// Windows, or by earlier versions that kept paths in that code page).
QString PathFromBytes(const QByteArray& bytes);

} // namespace platform
