#!/usr/bin/env bash
# The sync window's password and the accessibility bus: a11y_password (the program in-process,
# on this Xvfb, its bridge on) types, clears and sets the password while atspi_listen.py hears
# the text events as a screen reader would; dbus-monitor records everything on the
# accessibility bus meanwhile, and the password must not be in it.
#   atspi_password_test.sh BUILD_DIR A11Y_PASSWORD_PROGRAM
. "$(dirname "$0")/atspi_session.sh" "$1"
program=$2
password='Zq7#Wk9!xV' # as a11y_password types it

start dbus-monitor --address "$a11y_address" >"$work/monitor.log" 2>&1
sleep 1
QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 TQ_A11Y_LISTENER="$here/atspi_listen.py" \
  LANG=pt_BR.UTF-8 LC_ALL= "$program" || fail "a11y_password"
sleep 1
grep -q 'TextChanged' "$work/monitor.log" || fail "the monitor heard no text event on the bus"
if grep -F -- "$password" "$work/monitor.log" >&2; then
  fail "the password went over the accessibility bus"
fi
echo "PASS"
