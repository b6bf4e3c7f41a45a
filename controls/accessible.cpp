/*
 * Answers Qt's accessibility queries through a factory that wraps two kinds of object: the
 * application, and widgets that carry a role property. The exported calls store what they are told
 * as dynamic properties on the widget or as entries in a list of pop-ups, and the wrappers read it
 * afresh at each query. SetRole and ListAsWindow install the factory first; value changes and
 * alerts go out as events.
 */
#include "controls/accessible.h"

#include <QAccessibleApplication>
#include <QAccessibleWidget>
#include <QApplication>
#include <QPointer>
#include <QWidget>

namespace {

// The role property doubles as the mark by which Factory picks a widget. One with only a value
// keeps Qt's own account, so SetRole is needed for the value to be read.
const char* const RoleProperty = "tqAccessibleRole";
const char* const ValueProperty = "tqAccessibleValue";

// Qt's account of a widget, with the role and value we give it.
class TWidgetAccessible : public QAccessibleWidget {
public:
    explicit TWidgetAccessible(QWidget* w) : QAccessibleWidget(w) {}

    QAccessible::Role role() const override {
        return QAccessible::Role(widget()->property(RoleProperty).toInt());
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) {
            const QVariant value = widget()->property(ValueProperty);
            if (value.isValid()) return value.toString();
        }
        return QAccessibleWidget::text(t);
    }
};

// Holds guarded pointers and owns nothing: an entry turns null when its widget is destroyed.
QList<QPointer<QWidget>>& Popups() {
    static QList<QPointer<QWidget>> popups;
    return popups;
}

QList<QWidget*> OpenPopups() {
    QList<QWidget*> open;
    for (const QPointer<QWidget>& p : std::as_const(Popups()))
        if (p && p->isVisible()) open << p.data();
    return open;
}

// The application's windows as Qt lists them, then the pop-ups that are open.
class TApplicationAccessible : public QAccessibleApplication {
public:
    int childCount() const override {
        return QAccessibleApplication::childCount() + int(OpenPopups().size());
    }
    // Open pop-ups take the indexes after Qt's own windows. With 2 windows and 1 open pop-up,
    // index 2 gives popups[0] and index 3 gives null. indexOfChild must keep the same numbering.
    QAccessibleInterface* child(int index) const override {
        const int own = QAccessibleApplication::childCount();
        if (index < own) return QAccessibleApplication::child(index);
        const QList<QWidget*> popups = OpenPopups();
        return index - own < popups.size()
                   ? QAccessible::queryAccessibleInterface(popups[index - own])
                   : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const int i = QAccessibleApplication::indexOfChild(child);
        if (i >= 0 || !child) return i;
        const int p = int(OpenPopups().indexOf(qobject_cast<QWidget*>(child->object())));
        return p < 0 ? -1 : QAccessibleApplication::childCount() + p;
    }
};

// A null result leaves the object to Qt's other factories.
QAccessibleInterface* Factory(const QString&, QObject* object) {
    if (object == qApp && qApp) return new TApplicationAccessible;
    if (!object || !object->isWidgetType() || !object->property(RoleProperty).isValid())
        return nullptr;
    return new TWidgetAccessible(static_cast<QWidget*>(object));
}

// An account Qt made before ours applied (while the object was built, or the application's at
// start) is dropped, so that the next question gets ours.
template <class Ours> void Reaccount(QObject* object) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
    if (iface && !dynamic_cast<Ours*>(iface))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(iface));
}

void InstallFactory() {
    static const bool installed = [] {
        QAccessible::installFactory(&Factory);
        if (qApp) Reaccount<TApplicationAccessible>(qApp);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace

namespace accessible {

// The property must be in place before Reaccount, or Factory would pass the widget by again. A
// later role change needs no new account, since role() reads the property at each call.
void SetRole(QWidget* widget, QAccessible::Role role) {
    InstallFactory();
    const bool had = widget->property(RoleProperty).isValid();
    widget->setProperty(RoleProperty, int(role));
    if (!had) Reaccount<TWidgetAccessible>(widget);
}

void SetValue(QWidget* widget, const QString& value) {
    // A missing property also converts to an empty string, so isValid lets a first empty value be
    // stored and reported.
    if (widget->property(ValueProperty).toString() == value &&
        widget->property(ValueProperty).isValid())
        return;
    widget->setProperty(ValueProperty, value);
    QAccessibleValueChangeEvent event(widget, value);
    QAccessible::updateAccessibility(&event);
}

void ListAsWindow(QWidget* popup) {
    InstallFactory();
    if (!Popups().contains(popup)) Popups().append(popup);
    // Entries of destroyed pop-ups are dropped here, so the list does not keep growing.
    Popups().removeIf([](const QPointer<QWidget>& p) { return p.isNull(); });
}

void Announce(QWidget* window) {
    QAccessibleEvent event(window, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
}

} // namespace accessible
