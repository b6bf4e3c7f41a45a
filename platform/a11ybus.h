#pragma once
// The accessibility bus as the running program meets it: the status it announces on the session
// bus (org.a11y.Bus, /org/a11y/bus, org.a11y.Status), followed as it changes, and Qt's own
// AT-SPI bridge, which reads that status only as it starts and so misses a screen reader
// started after the program (the login's `tq30 MINIMIZE` comes up before Orca).
#include "platform/a11ystatus.h"

#include <QObject>

#include <functional>

class QAccessibleEvent;

namespace platform {

// Reads the status once the bus answers (at start and each time org.a11y.Bus appears) and
// follows its PropertiesChanged; `changed` gets each status read.
class TA11yStatusWatcher : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(TA11yStatus)>;
    TA11yStatusWatcher(Handler changed, QObject* parent);
    TA11yStatus Status() const { return status_; }

private slots:
    void propertiesChanged(const QString& interface, const QVariantMap& changed,
                           const QStringList& invalidated);
    void read();

private:
    Handler changed_;
    TA11yStatus status_;
};

// Makes Qt's AT-SPI bridge start over as if the bus had just appeared: it reads the status again
// and, now that it asks for accessibility, connects to the accessibility bus and registers the
// application with its windows. False where the platform has no such bridge (offscreen).
bool WakeAccessibilityBridge();

// Whether Qt's accessibility is on (its bridge connected and registered).
bool AccessibilityActive();

// Follows the bus for the program's life (`owner`): the bridge is woken when the status asks for
// accessibility and the bridge is off (BridgeMustWake).
void FollowAccessibilityBus(QObject* owner);

// Hands an event to the platform's accessibility (the bridge), as QAccessible::
// updateAccessibility does where no update handler is installed; for an update handler that
// passes on what it lets through.
void SendToPlatformAccessibility(QAccessibleEvent* event);

} // namespace platform
