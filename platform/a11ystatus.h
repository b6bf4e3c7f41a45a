#pragma once
// Whether assistive technology wants programs to be accessible, as the accessibility bus's
// `org.a11y.Status` says (`IsEnabled`, set by the desktop; `ScreenReaderEnabled`, set by a
// screen reader as it starts), and what that means for Qt's own AT-SPI bridge. Plain decisions,
// apart from the D-Bus that carries them (a11ybus).
#include <QVariantMap>

namespace platform {

struct TA11yStatus {
    bool Enabled = false;      // IsEnabled
    bool ScreenReader = false; // ScreenReaderEnabled
};

// The status after a change of some of its properties (a PropertiesChanged or a GetAll answer
// of org.a11y.Status); a property not named, or not a boolean, stays as it was.
TA11yStatus ApplyA11yProperties(TA11yStatus status, const QVariantMap& changed);

// Qt reads the status once, when its bridge starts (or when the bus first appears): a program
// started before a screen reader stays off the bus. The bridge is woken when the status asks
// for accessibility and the bridge is not on.
bool BridgeMustWake(TA11yStatus status, bool bridgeActive);

} // namespace platform
