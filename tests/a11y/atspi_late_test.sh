#!/usr/bin/env bash
# A tq30 started before any screen reader (the login's `tq30 MINIMIZE`) becomes readable when one
# starts, without a restart: the accessibility bus is up with org.a11y.Status saying no, tq30
# starts without QT_LINUX_ACCESSIBILITY_ALWAYS_ON and is not on the bus; once the status turns
# to yes (IsEnabled, as the desktop and Orca set it, or ScreenReaderEnabled), its application
# must appear in the registry with its main window, read as atspi_read.py reads it.
# Qt's bridge meets two states there: connected at start through the bus's address on the X
# root window, or not connected at all (WHERE: x11 or wayland, as the launcher runs).
#   atspi_late_test.sh BUILD_DIR PROPERTY WHERE   (IsEnabled or ScreenReaderEnabled; x11 or wayland)
[ "${3:-x11}" = wayland ] && launcher_without_x=1
. "$(dirname "$0")/atspi_session.sh" "$1"
property=$2

for p in IsEnabled ScreenReaderEnabled; do
  [ "$(a11y_status $p)" = false ] || fail "the accessibility bus starts with $p already true"
done

prog=$work/prog
portable_tq30 "$prog"
QT_QPA_PLATFORM=xcb start "$prog/tq30"
# Its main window is up (and so its bridge has read the status) before the status changes.
up() {
  local tree
  tree=$(xwininfo -root -tree 2>/dev/null)
  [[ $tree == *'"Tavolim Quenar 3.0": ("tq30"'* ]]
}
for _ in $(seq 600); do up && break; sleep 0.1; done
up || fail "tq30 did not come up"
sleep 2
if /usr/bin/python3 "$here/atspi_apps.py" tq30 "Menu Principal" 3; then
  fail "tq30 is on the accessibility bus before any screen reader asked for it"
fi

set_a11y_status "$property" true || fail "could not set $property"
/usr/bin/python3 "$here/atspi_apps.py" tq30 "Menu Principal" 60 ||
  fail "tq30 did not come onto the accessibility bus after $property turned true"
echo "PASS"
