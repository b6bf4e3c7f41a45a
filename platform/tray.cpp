/*
 * Answers from an installed probe if there is one, else from the session bus, whose first answer
 * is kept until the probe is set again.
 */
#include "platform/tray.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QGuiApplication>

#include <optional>

namespace platform {
namespace {
std::function<bool()>& probe() {
    static std::function<bool()> p;
    return p;
}
// Empty means not asked yet, which a plain bool could not tell from no.
std::optional<bool>& cached() {
    static std::optional<bool> c;
    return c;
}

// The question Qt's own tray asks before it exports the icon over D-Bus.
bool AskSessionBus() {
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusInterface watcher(QStringLiteral("org.kde.StatusNotifierWatcher"),
                           QStringLiteral("/StatusNotifierWatcher"),
                           QStringLiteral("org.kde.StatusNotifierWatcher"), bus);
    // A watcher may run with no host to draw icons, so both must hold.
    return watcher.isValid() && watcher.property("IsStatusNotifierHostRegistered").toBool();
}
} // namespace

bool TrayIsStatusNotifier() {
    // A probe is asked on each call and its answer is not cached.
    if (probe()) return probe()();
    if (!cached()) cached() = AskSessionBus();
    return *cached();
}

void SetStatusNotifierProbe(std::function<bool()> p) {
    probe() = std::move(p);
    cached().reset();
}

} // namespace platform
