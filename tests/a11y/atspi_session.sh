# Sourced by the tests that read the real program over AT-SPI: Xvfb, a private session bus, the
# accessibility bus of at-spi2-core and openbox, in a temporary folder; `start` runs a command in
# a process group of its own, stopped (with its children) on exit, also on failure. Each wait
# has a limit of a minute or more: a loaded machine starts everything slower.
#   . atspi_session.sh BUILD_DIR     (sets build, here, work, DISPLAY, a11y_address)
#   launcher_without_x=1 . atspi_session.sh BUILD_DIR
set -uo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
launcher=/usr/libexec/at-spi-bus-launcher
# What it needs is installed by scripts/install-deps.sh test: missing, a skip would pass having
# tested nothing.
missing() { echo "FAIL: $1 is not installed (scripts/install-deps.sh test installs it)"; exit 1; }
for tool in Xvfb dbus-daemon dbus-send dbus-monitor xwininfo setsid openbox; do
  command -v "$tool" >/dev/null || missing "$tool"
done
[ -x "$launcher" ] || missing at-spi2-core
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || missing python3-pyatspi

work=$(mktemp -d)
groups=()
cleanup() {
  local last=$((${#groups[@]} - 1)) i
  for ((i = last; i >= 0; i--)); do kill -TERM -- "-${groups[i]}" 2>/dev/null; done # tq30 first
  sleep 0.5
  for ((i = last; i >= 0; i--)); do kill -KILL -- "-${groups[i]}" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
start() {
  setsid "$@" </dev/null &
  groups+=($!)
}

export HOME=$work/home XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"
chmod 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY SESSION_MANAGER QT_LINUX_ACCESSIBILITY_ALWAYS_ON AT_SPI_BUS_ADDRESS

start dbus-daemon --session --nofork --print-address=1 >"$work/bus"
for _ in $(seq 600); do [ -s "$work/bus" ] && break; sleep 0.1; done
[ -s "$work/bus" ] || fail "no session bus"
export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus")

# Xvfb picks a free display itself and writes its number once it serves it: a display chosen
# here by its lock file could still be taken, since the abstract X socket is shared with every
# process in the network namespace, and the check would then reach another program's server.
start Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log"
xvfb=${groups[-1]}
for _ in $(seq 600); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { cat "$work/xvfb.log" >&2; fail "Xvfb did not start"; }
export DISPLAY=:$(head -n1 "$work/display")
xwininfo -root >/dev/null 2>&1 || { cat "$work/xvfb.log" >&2; fail "Xvfb does not answer"; }
start openbox >"$work/openbox.log" 2>&1

# With DISPLAY the launcher also puts the bus's address on the X root window (as on an X11
# desktop); launcher_without_x=1 leaves it off, as a Wayland desktop does.
if [ -n "${launcher_without_x:-}" ]; then
  start env -u DISPLAY "$launcher" --launch-immediately
else
  start "$launcher" --launch-immediately
fi
# The program and the reader must meet on this one accessibility bus. Asked for it before the
# launcher owns its name, the session bus would start a second launcher (from its service
# file) with a bus of its own, and on a loaded machine the reader then looked for the program on
# the other bus. So both start only once the name is owned (NameHasOwner starts nothing) and the
# bus answers with its address.
owned=
for _ in $(seq 600); do
  owned=$(dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.NameHasOwner string:org.a11y.Bus 2>/dev/null)
  case $owned in *true*) break ;; esac
  sleep 0.1
done
case $owned in *true*) ;; *) fail "the accessibility bus launcher did not start" ;; esac
a11y_address=$(dbus-send --session --reply-timeout=60000 --print-reply=literal \
  --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress 2>/dev/null | tr -d ' ')
[ -n "$a11y_address" ] || fail "the accessibility bus has no address"

# a11y_status NAME: the accessibility bus's org.a11y.Status property NAME (true or false).
a11y_status() {
  dbus-send --session --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus \
    org.freedesktop.DBus.Properties.Get string:org.a11y.Status "string:$1" | awk '{print $NF}'
}
# set_a11y_status NAME VALUE: as a desktop or a screen reader sets it.
set_a11y_status() {
  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
    org.freedesktop.DBus.Properties.Set string:org.a11y.Status "string:$1" "variant:boolean:$2" \
    >/dev/null
}

# portable_tq30 DIR: a portable folder with the programs and the shipped files, no reminders.
portable_tq30() {
  mkdir -p "$1/dados"
  cp "$build/bin/tq30" "$build/bin/tq30-cmd" "$1/" || fail "tq30 and tq30-cmd are not built"
  cp -r "$build/bin/dados/datas" "$build/bin/dados/sons" "$1/dados/"
}
