#!/usr/bin/env bash
# a11y_choices (the program in-process, on this Xvfb, its bridge on) moves choices with the keys
# while atspi_listen.py hears and reads them on the accessibility bus as a screen reader would.
#   atspi_choices_test.sh BUILD_DIR A11Y_CHOICES_PROGRAM
. "$(dirname "$0")/atspi_session.sh" "$1"
QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 TQ_A11Y_LISTENER="$here/atspi_listen.py" \
  LANG=pt_BR.UTF-8 LC_ALL= "$2" || fail "a11y_choices"
echo "PASS"
