#include "platform/notifications.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace platform {

namespace {

const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString Interface = QStringLiteral("org.freedesktop.Notifications");
constexpr int CallTimeoutMs = 5000; // a server that hangs must not keep a notice pending long

QDBusMessage Call(const QString& method) {
    return QDBusMessage::createMethodCall(Service, Path, Interface, method);
}

// The image-data hint: (iiibiiay), 8-bit RGBA rows.
QVariant ImageData(const QImage& image) {
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    QDBusArgument arg;
    arg.beginStructure();
    arg << rgba.width() << rgba.height() << int(rgba.bytesPerLine()) << true << 8 << 4
        << QByteArray(reinterpret_cast<const char*>(rgba.constBits()), rgba.sizeInBytes());
    arg.endStructure();
    return QVariant::fromValue(arg);
}

void Send(const DesktopNotification& n, const QStringList& capabilities,
          std::function<void(uint)> done, QObject* context) {
    const bool markup = capabilities.contains(QLatin1String("body-markup"));
    QStringList actions;
    if (capabilities.contains(QLatin1String("actions")))
        for (const auto& [key, label] : n.actions)
            actions << key << label;
    QVariantMap hints;
    hints.insert(QStringLiteral("suppress-sound"), true);
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(1)));
    hints.insert(QStringLiteral("category"), QStringLiteral("x-tavolim.reminder"));
    if (!n.desktopEntry.isEmpty()) hints.insert(QStringLiteral("desktop-entry"), n.desktopEntry);
    if (!n.icon.isNull()) hints.insert(QStringLiteral("image-data"), ImageData(n.icon));

    QDBusMessage m = Call(QStringLiteral("Notify"));
    m << QStringLiteral("Tavolim Quenar 3.0") << n.replaces << n.iconName << n.summary
      << (markup ? n.body.toHtmlEscaped() : n.body) << actions << hints << -1;
    auto* w = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(m, CallTimeoutMs),
                                          context);
    QObject::connect(w, &QDBusPendingCallWatcher::finished, context, [w, done = std::move(done)] {
        const QDBusPendingReply<uint> reply = *w;
        w->deleteLater();
        done(reply.isValid() ? reply.value() : 0u);
    });
}

} // namespace

DesktopNotifications::DesktopNotifications(QObject* parent) : QObject(parent) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    bus.connect(Service, Path, Interface, QStringLiteral("ActionInvoked"), this,
                SLOT(onActionInvoked(uint, QString)));
    bus.connect(Service, Path, Interface, QStringLiteral("NotificationClosed"), this,
                SLOT(onClosed(uint, uint)));
}

void DesktopNotifications::Notify(const DesktopNotification& n, std::function<void(uint)> done) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        // Answered later, as a server would be: the caller's bookkeeping is the same either way.
        QMetaObject::invokeMethod(
            this, [done = std::move(done)] { done(0); }, Qt::QueuedConnection);
        return;
    }
    // Asked each time: the server may change (or go) while the program runs.
    auto* w = new QDBusPendingCallWatcher(
        bus.asyncCall(Call(QStringLiteral("GetCapabilities")), CallTimeoutMs), this);
    connect(w, &QDBusPendingCallWatcher::finished, this, [this, w, n, done = std::move(done)] {
        const QDBusPendingReply<QStringList> reply = *w;
        w->deleteLater();
        if (!reply.isValid()) {
            done(0);
            return;
        }
        Send(n, reply.value(), done, this);
    });
}

void DesktopNotifications::Close(uint id) {
    if (id == 0) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    QDBusMessage m = Call(QStringLiteral("CloseNotification"));
    m << id;
    bus.asyncCall(m, CallTimeoutMs); // nothing to do with the answer
}

void DesktopNotifications::onActionInvoked(uint id, const QString& key) {
    emit actionInvoked(id, key);
}

void DesktopNotifications::onClosed(uint id, uint reason) {
    emit closed(id, reason);
}

} // namespace platform
