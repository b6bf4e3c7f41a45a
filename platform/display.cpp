/*
 * Decides whether Qt should be told to use X11 and passes the answer on through QT_QPA_PLATFORM.
 * The decision sees the system only through the callbacks in DisplayEnvironment, which the
 * process-wide function fills with the real environment and file system.
 */
#include "platform/display.h"

#include <QFileInfo>

#include <cstring>

namespace platform {

QByteArray ChoosePlatform(const DisplayEnvironment& env) {
    if (env.platformArgument || !env.variable("QT_QPA_PLATFORM").isEmpty()) return {};
    const bool wayland =
        !env.variable("WAYLAND_DISPLAY").isEmpty() || env.variable("XDG_SESSION_TYPE") == "wayland";
    if (!wayland) return {};
    const QByteArray display = env.variable("DISPLAY");
    if (display.isEmpty()) return {}; // no XWayland: native Wayland
    // A local display ":N" (or "unix:N") is XWayland's socket; a stale variable without it
    // would leave the program without any screen.
    const qsizetype colon = display.lastIndexOf(':');
    // Any other host, as in "localhost:10.0", skips the socket check below and gets "xcb"
    // directly.
    const QByteArray host = display.left(colon);
    if (colon >= 0 && (host.isEmpty() || host == "unix")) {
        QByteArray number = display.mid(colon + 1);
        // Drops the screen number, since the socket is named by display alone: ":0.0" leaves "0"
        // and looks for X0.
        number.truncate(number.indexOf('.') < 0 ? number.size() : number.indexOf('.'));
        bool ok = false;
        number.toInt(&ok);
        if (ok && !env.exists(QStringLiteral("/tmp/.X11-unix/X") + QString::fromLatin1(number)))
            return {};
    }
    return "xcb";
}

void ChoosePlatformForProcess(int argc, char** argv) {
    DisplayEnvironment env;
    env.variable = [](const char* name) { return qgetenv(name); };
    env.exists = [](const QString& path) { return QFileInfo::exists(path); };
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0) env.platformArgument = true;
    const QByteArray chosen = ChoosePlatform(env);
    if (!chosen.isEmpty()) qputenv("QT_QPA_PLATFORM", chosen);
}

} // namespace platform
