#pragma once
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

} // namespace platform
