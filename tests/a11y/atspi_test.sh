#!/usr/bin/env bash
# The real tq30 read over AT-SPI, as a screen reader reads it (atspi_session.sh: Xvfb, a private
# session bus and the accessibility bus), tq30 from a portable folder of its own whose store
# holds a due reminder; atspi_read.py checks the main window, the alarm and every control.
#   atspi_test.sh BUILD_DIR
. "$(dirname "$0")/atspi_session.sh" "$1"

prog=$work/prog
portable_tq30 "$prog"
text="Buscar as crianças na escola"
"$prog/tq30-cmd" novo 01/01/2000 08:00 "$text" || fail "tq30-cmd novo"

QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 start "$prog/tq30"
# The first check opens the alarm within ten seconds of the start; a loaded machine may take
# several times that to start tq30 and build its windows.
if ! /usr/bin/python3 "$here/atspi_read.py" tq30 "$text" 90; then
  kill -0 "$xvfb" 2>/dev/null || echo "Xvfb ended during the test" >&2
  cat "$work/xvfb.log" >&2
  fail "read over AT-SPI"
fi
echo "PASS"
