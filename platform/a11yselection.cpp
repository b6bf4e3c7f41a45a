#include "platform/a11yselection.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QEvent>
#include <QPointer>

// Qt's bridge through its private API (qt6-base-private-dev, the Qt the program is built with):
// its connection to the accessibility bus and the object that serves every accessible there.
#include <QtGui/private/qguiapplication_p.h>
#include <QtGui/private/qspiaccessiblebridge_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

namespace platform {

namespace {

// Where Qt's bridge serves the accessibles: one object for the whole subtree, each accessible
// at the number of its QAccessible::Id, the application at "root".
const QString ObjectsPath = QStringLiteral("/org/a11y/atspi/accessible");
const QString RootPath = QStringLiteral("/org/a11y/atspi/accessible/root");
const QString NullPath = QStringLiteral("/org/a11y/atspi/null");
const QString SelectionInterface = QStringLiteral("org.a11y.atspi.Selection");
const QString AccessibleInterface = QStringLiteral("org.a11y.atspi.Accessible");
const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

const char* const SelectionIntrospection = R"xml(  <interface name="org.a11y.atspi.Selection">
    <property access="read" type="i" name="NSelectedChildren"/>
    <method name="GetSelectedChild">
      <arg direction="in" type="i" name="selectedChildIndex"/>
      <arg direction="out" type="(so)"/>
    </method>
    <method name="SelectChild">
      <arg direction="in" type="i" name="childIndex"/>
      <arg direction="out" type="b"/>
    </method>
    <method name="DeselectSelectedChild">
      <arg direction="in" type="i" name="selectedChildIndex"/>
      <arg direction="out" type="b"/>
    </method>
    <method name="IsChildSelected">
      <arg direction="in" type="i" name="childIndex"/>
      <arg direction="out" type="b"/>
    </method>
    <method name="SelectAll">
      <arg direction="out" type="b"/>
    </method>
    <method name="ClearSelection">
      <arg direction="out" type="b"/>
    </method>
    <method name="DeselectChild">
      <arg direction="in" type="i" name="childIndex"/>
      <arg direction="out" type="b"/>
    </method>
  </interface>
)xml";

TA11ySelectionOf& SelectionOf() {
    static TA11ySelectionOf selectionOf;
    return selectionOf;
}

QString PathOf(QAccessibleInterface* iface) {
    if (!iface || !iface->isValid()) return NullPath;
    if (iface->role() == QAccessible::Application) return RootPath;
    return ObjectsPath + QLatin1Char('/') + QString::number(QAccessible::uniqueId(iface));
}

QAccessibleInterface* InterfaceAt(const QString& path) {
    QAccessibleInterface* iface = nullptr;
    if (path == RootPath) {
        iface = QAccessible::queryAccessibleInterface(qApp);
    } else if (path.startsWith(ObjectsPath + QLatin1Char('/'))) {
        bool ok = false;
        const uint id = QStringView(path).mid(ObjectsPath.size() + 1).toUInt(&ok);
        if (ok) iface = QAccessible::accessibleInterface(QAccessible::Id(id));
    }
    return iface && iface->isValid() ? iface : nullptr;
}

std::optional<TA11ySelection> SelectionAt(const QString& path) {
    QAccessibleInterface* iface = InterfaceAt(path);
    if (!iface || !SelectionOf()) return std::nullopt;
    return SelectionOf()(iface);
}

// An object reference as AT-SPI passes it: (bus name, path).
QVariant Reference(const QDBusConnection& bus, QAccessibleInterface* iface) {
    QDBusArgument ref;
    ref.beginStructure();
    ref << bus.baseService() << QDBusObjectPath(PathOf(iface));
    ref.endStructure();
    return QVariant::fromValue(ref);
}

// Answers the calls that concern the Selection interface of an object that has one: the
// interface itself, its property, and the list of interfaces. False for any other call, which
// Qt's bridge answers.
bool AnswerSelection(const QDBusMessage& call, const QDBusConnection& bus) {
    const QString interface = call.interface();
    const QString member = call.member();
    const QVariantList args = call.arguments();
    const bool selectionCall = interface == SelectionInterface;
    const bool interfacesCall =
        interface == AccessibleInterface && member == QLatin1String("GetInterfaces");
    const bool propertyCall = interface == PropertiesInterface && !args.isEmpty() &&
                              args.at(0).toString() == SelectionInterface;
    if (!selectionCall && !interfacesCall && !propertyCall) return false;
    QAccessibleInterface* iface = InterfaceAt(call.path());
    const std::optional<TA11ySelection> selection =
        iface && SelectionOf() ? SelectionOf()(iface) : std::nullopt;
    if (!selection) return false;

    const QList<QAccessibleInterface*>& selected = selection->Selected;
    auto reply = [&](const QVariant& value) { bus.send(call.createReply(value)); };
    const int index = args.isEmpty() ? -1 : args.at(0).toInt();
    if (interfacesCall) {
        reply(A11yInterfaces(iface, true));
    } else if (propertyCall) {
        const int count = int(selected.size());
        if (member == QLatin1String("Get") && args.size() > 1 &&
            args.at(1).toString() == QLatin1String("NSelectedChildren"))
            reply(QVariant::fromValue(QDBusVariant(count)));
        else if (member == QLatin1String("GetAll"))
            reply(QVariantMap{{QStringLiteral("NSelectedChildren"), count}});
        else
            return false;
    } else if (member == QLatin1String("GetSelectedChild")) {
        reply(Reference(bus, index >= 0 && index < selected.size() ? selected[index] : nullptr));
    } else if (member == QLatin1String("IsChildSelected")) {
        QAccessibleInterface* child = index >= 0 ? iface->child(index) : nullptr;
        reply(child != nullptr && selected.contains(child));
    } else if (member == QLatin1String("SelectChild") || member == QLatin1String("DeselectChild") ||
               member == QLatin1String("DeselectSelectedChild") ||
               member == QLatin1String("SelectAll") || member == QLatin1String("ClearSelection")) {
        reply(false); // read only: the control's own keys choose
    } else {
        return false;
    }
    return true;
}

// Serves the subtree in place of Qt's bridge: the Selection calls here, everything else by
// Qt's own object, which stays its parent (and takes this one along when the bridge ends).
class TSelectionFront : public QDBusVirtualObject {
public:
    explicit TSelectionFront(QDBusVirtualObject* qt) : QDBusVirtualObject(qt), qt_(qt) {}

    QString introspect(const QString& path) const override {
        QString xml = qt_ ? qt_->introspect(path) : QString();
        if (SelectionAt(path)) xml += QLatin1String(SelectionIntrospection);
        return xml;
    }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& bus) override {
        if (AnswerSelection(message, bus)) return true;
        return qt_ && qt_->handleMessage(message, bus);
    }

private:
    QPointer<QDBusVirtualObject> qt_;
};

QSpiAccessibleBridge* Bridge() {
    QPlatformIntegration* integration = QGuiApplicationPrivate::platformIntegration();
    auto* bridge = dynamic_cast<QObject*>(integration ? integration->accessibility() : nullptr);
    return bridge && bridge->inherits("QSpiAccessibleBridge")
               ? static_cast<QSpiAccessibleBridge*>(bridge)
               : nullptr;
}

// Qt's object for the accessibles, once its bridge has registered it on the accessibility bus.
QDBusVirtualObject* QtObjects(QSpiAccessibleBridge* bridge) {
    return bridge ? bridge->findChild<QDBusVirtualObject*>(QString(), Qt::FindDirectChildrenOnly)
                  : nullptr;
}

void Front() {
    QSpiAccessibleBridge* bridge = Bridge();
    QDBusVirtualObject* qt = QtObjects(bridge);
    if (!qt) return;
    QDBusConnection bus = bridge->dBusConnection();
    if (!bus.isConnected() || bus.objectRegisteredAt(ObjectsPath) != qt) return;
    bus.unregisterObject(ObjectsPath);
    auto* front = new TSelectionFront(qt);
    if (!bus.registerVirtualObject(ObjectsPath, front, QDBusConnection::SubPath)) {
        delete front;
        bus.registerVirtualObject(ObjectsPath, qt, QDBusConnection::SubPath);
    }
}

// Qt's bridge makes its object when it connects (at start, or when a screen reader comes) and
// registers it at once: the front goes in as soon as the event loop runs again.
class TFrontWatch : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ChildAdded)
            QMetaObject::invokeMethod(this, &Front, Qt::QueuedConnection);
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

void OfferA11ySelection(TA11ySelectionOf selectionOf) {
    SelectionOf() = std::move(selectionOf);
    QSpiAccessibleBridge* bridge = Bridge();
    if (!bridge) return;
    static QPointer<TFrontWatch> watch;
    if (!watch) {
        watch = new TFrontWatch(bridge);
        bridge->installEventFilter(watch);
    }
    Front();
}

QStringList A11yInterfaces(QAccessibleInterface* iface, bool hasSelection) {
    // As Qt 6.4's bridge lists them (AtSpiAdaptor::accessibleInterfaces), Selection added.
    QStringList list{AccessibleInterface};
    const QObject* o = iface->object();
    const QAccessible::Role role = iface->role();
    if (!iface->rect().isEmpty() || (o && o->isWidgetType()) || role == QAccessible::ListItem ||
        role == QAccessible::Cell || role == QAccessible::TreeItem || role == QAccessible::Row ||
        (o && o->inherits("QSGItem")))
        list << QStringLiteral("org.a11y.atspi.Component");
    if (role == QAccessible::Application) list << QStringLiteral("org.a11y.atspi.Application");
    if (iface->actionInterface() || iface->valueInterface())
        list << QStringLiteral("org.a11y.atspi.Action");
    if (hasSelection) list << SelectionInterface;
    if (iface->textInterface()) list << QStringLiteral("org.a11y.atspi.Text");
    if (iface->editableTextInterface()) list << QStringLiteral("org.a11y.atspi.EditableText");
    if (iface->valueInterface()) list << QStringLiteral("org.a11y.atspi.Value");
    if (iface->tableInterface()) list << QStringLiteral("org.a11y.atspi.Table");
    return list;
}

} // namespace platform
