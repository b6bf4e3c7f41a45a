#!/usr/bin/env bash
# `tq30 MINIMIZE` at login before the panel's tray is there (Xvfb with openbox, no tray): the
# main window waits minimised on the taskbar, never shown normal nor given the keyboard; when
# the tray (trayer) starts later, the icon is embedded and the window leaves the taskbar.
#   tray_later_test.sh BIN_DIR   (the build's bin/: tq30 and dados/)
# Logs and screenshots stay in BIN_DIR/../tray-later-test/.
set -uo pipefail
bin=$(cd "$1" && pwd)
out=$bin/../tray-later-test
source "$(dirname "$0")/../system/common.sh"
need_tools Xvfb openbox trayer xdotool xprop xwininfo import

x_desktop tq30

step "tq30 MINIMIZE without a tray"
# Every window that has the keyboard from now on, as the window manager reports it.
xprop -root -spy _NET_ACTIVE_WINDOW >"$out/active.log" 2>&1 &
pids+=($!)
"$prog/tq30" MINIMIZE >"$out/tq30.log" 2>&1 &
app=$!
pids+=($app)
main_id() { xdotool search --name '^Tavolim Quenar 3\.0$' 2>/dev/null | head -n1; }
wait_for 20 sh -c "xdotool search --name '^Tavolim Quenar 3\.0$' >/dev/null" \
  || fail "no main window"
id=$(main_id)
iconic() { xprop -id "$id" WM_STATE 2>/dev/null | grep -q 'window state: Iconic'; }
wait_for 10 iconic || fail "the main window is not minimised: $(xprop -id "$id" WM_STATE)"
sleep 2
iconic || fail "the main window came up: $(xprop -id "$id" WM_STATE)"
ours=$(printf '0x%x' "$id")
grep -qi "$ours" "$out/active.log" && fail "the main window took the keyboard: $(cat "$out/active.log")"
shot "$out/taskbar.png"

step "the tray starts later"
start_trayer
embedded() { xwininfo -root -tree | grep -A8 '"panel": ("panel" "trayer")' | grep -q '("tq30" "tq30")'; }
wait_for 20 embedded || fail "the icon was not embedded in the tray"
# At the next check (every 10 s) the window leaves the taskbar: no WM_STATE, not mapped.
withdrawn() { ! xprop -id "$id" WM_STATE 2>/dev/null | grep -q 'window state'; }
wait_for 15 withdrawn || fail "still on the taskbar: $(xprop -id "$id" WM_STATE)"
[ -z "$(xdotool search --onlyvisible --name '^Tavolim Quenar 3\.0$')" ] || fail "a window is shown"
grep -qi "$ours" "$out/active.log" && fail "the main window took the keyboard: $(cat "$out/active.log")"
shot "$out/tray.png"
kill -0 "$app" 2>/dev/null || fail "tq30 ended"
echo "PASS"
