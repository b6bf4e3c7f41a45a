#!/usr/bin/env bash
# a11y_events (the program in-process, on this Xvfb, its bridge on) hears the accessibility
# events its windows send as values and results change.
#   atspi_events_test.sh BUILD_DIR A11Y_EVENTS_PROGRAM
. "$(dirname "$0")/atspi_session.sh" "$1"
QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 LANG=pt_BR.UTF-8 LC_ALL= "$2" ||
  fail "a11y_events"
echo "PASS"
