#pragma once
// Which window system the programs talk to. They place their own windows (the cascade of
// reminder windows, centring, shaped windows dragged by their background), which Wayland
// compositors refuse to clients: in a Wayland session with XWayland at hand they run on X11.
#include <QByteArray>
#include <QString>

#include <functional>

namespace platform {

struct DisplayEnvironment {
    std::function<QByteArray(const char* name)> variable; // empty when unset
    std::function<bool(const QString& path)> exists;      // a file-system entry exists
    bool platformArgument = false;                        // "-platform" on the command line
};

// The platform plugin to ask for: "xcb" in a Wayland session whose XWayland display is there,
// unless the user chose (QT_QPA_PLATFORM, or -platform); otherwise empty (Qt's own choice,
// which on Wayland is native and leaves placement to the compositor).
QByteArray ChoosePlatform(const DisplayEnvironment& env);

// Applies ChoosePlatform to this process; called before the application object is made.
void ChoosePlatformForProcess(int argc, char** argv);

} // namespace platform
