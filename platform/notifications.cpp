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

QDBusMessage BusCall(const QString& method) {
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                          QStringLiteral("/org/freedesktop/DBus"),
                                          QStringLiteral("org.freedesktop.DBus"), method);
}

} // namespace

QDBusPendingCallWatcher* DesktopNotifications::watch(const QDBusPendingCall& call) {
    auto* w = new QDBusPendingCallWatcher(call, this);
    inFlight_.removeAll(nullptr);
    inFlight_ << w;
    return w;
}

void DesktopNotifications::Settle() {
    // Bounded: each round waits for one call; an answer may add one more call (a post after
    // the server's capabilities).
    for (int round = 0; round < 1000; ++round) {
        QPointer<QDBusPendingCallWatcher> next;
        for (const QPointer<QDBusPendingCallWatcher>& w : std::as_const(inFlight_))
            if (w && !w->isFinished()) {
                next = w;
                break;
            }
        if (!next) break;
        next->waitForFinished(); // also delivers its finished signal
    }
    inFlight_.removeAll(nullptr);
    // Closes expect no answer: once the bus itself has answered, it holds every message sent
    // before, and delivers them after this process is gone.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (closesSent_ && bus.isConnected())
        bus.call(BusCall(QStringLiteral("GetId")), QDBus::Block, CallTimeoutMs);
    closesSent_ = false;
}

void DesktopNotifications::send(const DesktopNotification& n, const QStringList& capabilities,
                                std::function<void(uint)> done) {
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
    auto* w = watch(QDBusConnection::sessionBus().asyncCall(m, CallTimeoutMs));
    connect(w, &QDBusPendingCallWatcher::finished, this, [this, w, done = std::move(done)] {
        const QDBusPendingReply<uint> reply = *w;
        w->deleteLater();
        const uint id = reply.isValid() ? reply.value() : 0u;
        // The reply's sender is the server's unique name on this bus.
        if (id != 0 && !busId_.isEmpty())
            server_ = busId_ + QLatin1Char(' ') + reply.reply().service();
        done(id);
    });
}

void DesktopNotifications::whoServes(std::function<void(const QString&)> then) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    auto* w =
        watch(bus.asyncCall(BusCall(QStringLiteral("GetNameOwner")) << Service, CallTimeoutMs));
    connect(w, &QDBusPendingCallWatcher::finished, this, [this, w, then = std::move(then)] {
        const QDBusPendingReply<QString> reply = *w;
        w->deleteLater();
        then(reply.isValid() && !busId_.isEmpty() ? busId_ + QLatin1Char(' ') + reply.value()
                                                  : QString());
    });
}

void DesktopNotifications::CloseLeftovers(const QString& server, const QList<uint>& ids) {
    if (server.isEmpty() || ids.isEmpty() || !QDBusConnection::sessionBus().isConnected()) return;
    whoServes([this, server, ids](const QString& now) {
        if (now != server) return; // another bus or server: those ids are not ours there
        for (uint id : ids)
            Close(id);
    });
}

DesktopNotifications::DesktopNotifications(QObject* parent) : QObject(parent) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    bus.connect(Service, Path, Interface, QStringLiteral("ActionInvoked"), this,
                SLOT(onActionInvoked(uint, QString)));
    bus.connect(Service, Path, Interface, QStringLiteral("NotificationClosed"), this,
                SLOT(onClosed(uint, uint)));
    // The bus's id, asked first: every later answer comes after it.
    auto* w = watch(bus.asyncCall(BusCall(QStringLiteral("GetId")), CallTimeoutMs));
    connect(w, &QDBusPendingCallWatcher::finished, this, [this, w] {
        const QDBusPendingReply<QString> reply = *w;
        w->deleteLater();
        if (reply.isValid()) busId_ = reply.value();
    });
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
    auto* w = watch(bus.asyncCall(Call(QStringLiteral("GetCapabilities")), CallTimeoutMs));
    connect(w, &QDBusPendingCallWatcher::finished, this, [this, w, n, done = std::move(done)] {
        const QDBusPendingReply<QStringList> reply = *w;
        w->deleteLater();
        if (!reply.isValid()) {
            done(0);
            return;
        }
        send(n, reply.value(), done);
    });
}

void DesktopNotifications::Close(uint id) {
    if (id == 0) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    QDBusMessage m = Call(QStringLiteral("CloseNotification"));
    m << id;
    // Nothing to do with the answer; Settle sees it delivered to the bus.
    bus.asyncCall(m, CallTimeoutMs);
    closesSent_ = true;
}

void DesktopNotifications::onActionInvoked(uint id, const QString& key) {
    emit actionInvoked(id, key);
}

void DesktopNotifications::onClosed(uint id, uint reason) {
    emit closed(id, reason);
}

} // namespace platform
