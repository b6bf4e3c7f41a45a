#include "platform/a11ybus.h"

#include <QAccessible>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

// Qt's bridge is reached through its private API (Debian's qt6-base-private-dev, the Qt the
// program is built with): the platform's accessibility and the objects connected to it.
#include <QtCore/private/qobject_p.h>
#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

namespace platform {

namespace {

const QString Service = QStringLiteral("org.a11y.Bus");
const QString Path = QStringLiteral("/org/a11y/bus");
const QString StatusInterface = QStringLiteral("org.a11y.Status");
const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

QPlatformAccessibility* PlatformAccessibility() {
    QPlatformIntegration* integration = QGuiApplicationPrivate::platformIntegration();
    return integration ? integration->accessibility() : nullptr;
}

} // namespace

TA11yStatusWatcher::TA11yStatusWatcher(Handler changed, QObject* parent)
    : QObject(parent), changed_(std::move(changed)) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    bus.connect(Service, Path, PropertiesInterface, QStringLiteral("PropertiesChanged"), this,
                SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
    auto* appears =
        new QDBusServiceWatcher(Service, bus, QDBusServiceWatcher::WatchForRegistration, this);
    connect(appears, &QDBusServiceWatcher::serviceRegistered, this, &TA11yStatusWatcher::read);
    read();
}

void TA11yStatusWatcher::read() {
    // Asked without activating the launcher: a session without one has no screen reader either.
    QDBusMessage get = QDBusMessage::createMethodCall(Service, Path, PropertiesInterface,
                                                      QStringLiteral("GetAll"));
    get << StatusInterface;
    get.setAutoStartService(false);
    auto* pending = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(get), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QVariantMap> reply = *w;
        if (reply.isError()) return;
        status_ = ApplyA11yProperties(status_, reply.value());
        if (changed_) changed_(status_);
    });
}

void TA11yStatusWatcher::propertiesChanged(const QString& interface, const QVariantMap& changed,
                                           const QStringList& invalidated) {
    if (interface != StatusInterface) return;
    status_ = ApplyA11yProperties(status_, changed);
    if (!invalidated.isEmpty()) {
        read(); // announced without their values: asked for
        return;
    }
    if (changed_) changed_(status_);
}

bool WakeAccessibilityBridge() {
    // Qt 6.4's QSpiAccessibleBridge keeps its bus connection (class DBusConnection) apart, tied
    // to the bridge by its enabledChanged signal, and its connection to the accessibility bus is
    // the named connection "a11y". Two ways it stays off:
    // - not connected (the status said no at start): DBusConnection's serviceRegistered(), what
    //   runs when the bus appears, reads the status again, fetches the bus's address, connects
    //   and turns the bridge on;
    // - connected at start already, through the bus's address on the X root window (at-spi's
    //   launcher puts it there), but it said so before the bridge listened: the bridge is told.
    auto* bridge = dynamic_cast<QObject*>(PlatformAccessibility());
    if (!bridge || !bridge->inherits("QSpiAccessibleBridge")) return false;
    if (QDBusConnection(QStringLiteral("a11y")).isConnected())
        return QMetaObject::invokeMethod(bridge, "enabledChanged", Qt::QueuedConnection,
                                         Q_ARG(bool, true));
    const QObjectList senders = QObjectPrivate::get(bridge)->senderList();
    for (QObject* sender : senders) {
        if (sender && sender->inherits("DBusConnection") &&
            sender->metaObject()->indexOfSlot("serviceRegistered()") >= 0)
            return QMetaObject::invokeMethod(sender, "serviceRegistered", Qt::QueuedConnection);
    }
    return false;
}

bool AccessibilityActive() {
    return QAccessible::isActive();
}

void FollowAccessibilityBus(QObject* owner) {
    new TA11yStatusWatcher(
        [](TA11yStatus status) {
            if (BridgeMustWake(status, AccessibilityActive())) WakeAccessibilityBridge();
        },
        owner);
}

void SendToPlatformAccessibility(QAccessibleEvent* event) {
    if (QPlatformAccessibility* platform = PlatformAccessibility())
        platform->notifyAccessibilityUpdate(event);
}

} // namespace platform
