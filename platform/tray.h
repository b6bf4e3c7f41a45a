#pragma once
// The kind of notification area the session offers. A StatusNotifier host (KDE Plasma; GNOME
// with the AppIndicator extension; Xfce with its plugin) reports single clicks only and draws
// the icon's menu itself; the old X11 tray (XEmbed) reports double clicks too. Qt picks the
// StatusNotifier kind when a host is registered on the session bus as the icon is made.
#include <functional>

namespace platform {

// Whether the tray icon lives in a StatusNotifier host. Asked of the session bus once (call it
// when the icon is made, as Qt decides then), the same answer afterwards.
bool TrayIsStatusNotifier();
// Tests install their own answer; an empty function asks the session bus again.
void SetStatusNotifierProbe(std::function<bool()> probe);

} // namespace platform
