#!/usr/bin/env bash
# The program on Wayland itself, no XWayland: a compositor of the test's own (weston's headless
# backend), tq30 with QT_QPA_PLATFORM=wayland and no DISPLAY. It must start (Qt's wayland
# plugin, qt6-wayland), show its main window and, for a reminder already due, an alarm window;
# every window tied to its launcher (app_id). Seen in the program's own protocol log
# (WAYLAND_DEBUG=1) and, for the cut corners, in what weston draws (its screenshot of a plain
# desktop: the corners show the desktop, not boxes). Logs and the screenshot stay in
# BIN_DIR/../wayland-test/.
#   wayland_test.sh BIN_DIR   (the build's bin/: tq30, tq30-cmd and dados/)
set -uo pipefail
bin=$(cd "$1" && pwd)
out=$bin/../wayland-test
source "$(dirname "$0")/common.sh"
shot() { :; }
need_tools weston weston-screenshooter convert
plugins=$(ls /usr/lib/*/qt6/plugins/platforms/libqwayland-*.so 2>/dev/null | head -n1)
[ -n "$plugins" ] || fail "Qt's wayland platform plugin is not installed (qt6-wayland)"

private_home
export TZ=America/Sao_Paulo LANG=pt_BR.UTF-8 LC_ALL=
unset DISPLAY XDG_SESSION_TYPE
program_folder tq30 tq30-cmd

step "weston, headless"
# A plain desktop without a panel: whatever is not its colour is our window. Pixman draws;
# --debug lets a client take the screenshot.
desktop=4a6f8a
printf '[shell]\nbackground-color=0xff%s\npanel-position=none\n' "$desktop" >"$work/weston.ini"
weston --backend=headless-backend.so --use-pixman --debug --config="$work/weston.ini" \
  --socket=tq30-wayland --idle-time=0 --width=1280 --height=800 >"$out/weston.log" 2>&1 &
pids+=($!)
wait_for 30 test -S "$XDG_RUNTIME_DIR/tq30-wayland" || fail "weston did not start"
export WAYLAND_DISPLAY=tq30-wayland QT_QPA_PLATFORM=wayland

step "a reminder due since yesterday, then tq30 on Wayland"
"$prog/tq30-cmd" novo "$(date -d yesterday +%d/%m/%Y)" 12:00 "Lembrete no Wayland" \
  >"$out/cmd.log" 2>&1 || fail "tq30-cmd novo: $(cat "$out/cmd.log")"
log=$out/tq30.log
WAYLAND_DEBUG=1 "$prog/tq30" >"$log" 2>&1 &
app=$!
pids+=($app)
wait_for 20 sh -c "[ \$(grep -cE 'xdg_toplevel@[0-9]+\.configure\(' '$log') -ge 1 ]" \
  || fail "no window configured by the compositor ($(grep -m1 -i 'qt.qpa\|could not' "$log"))"
kill -0 "$app" 2>/dev/null || fail "tq30 ended: $(grep -v '^\[' "$log" | head -n3)"

step "the main window's corners show the desktop"
sleep 1
(cd "$work" && weston-screenshooter >"$out/screenshooter.log" 2>&1) || fail "no screenshot"
mv "$work"/wayland-screenshot-*.png "$out/main.png" || fail "no screenshot"
# Where the compositor put it: the box of what is not the desktop.
box=$(convert "$out/main.png" -bordercolor "#$desktop" -border 1 -trim -format '%w %h %X %Y' info:)
read -r w h x y <<<"$box"
[ "$w $h" = "417 278" ] || fail "the window's box on screen: $box"
x=$((x - 1)) y=$((y - 1))
pixel() { convert "$out/main.png" -format "%[hex:p{$1,$2}]" info: | cut -c1-6 | tr A-F a-f; }
for corner in "0 0" "416 0" "0 277" "416 277" "1 1"; do
  read -r cx cy <<<"$corner"
  got=$(pixel $((x + cx)) $((y + cy)))
  [ "$got" = "$desktop" ] || fail "corner $cx,$cy of the window drawn as $got, not the desktop"
done
[ "$(pixel $((x + 208)) $((y + 139)))" != "$desktop" ] || fail "the window's middle is not drawn"

step "the alarm window at the first check"
wait_for 30 sh -c "[ \$(grep -cE 'xdg_toplevel@[0-9]+\.configure\(' '$log') -ge 2 ]" \
  || fail "no alarm window after 30 s"
kill -0 "$app" 2>/dev/null || fail "tq30 ended"
# The reminder window's width (255) beside the main window's (417).
grep -qE 'create_buffer\(new id wl_buffer@[0-9]+, [0-9]+, 255, ' "$log" \
  || fail "no buffer of the reminder window's size"
grep -qE 'create_buffer\(new id wl_buffer@[0-9]+, [0-9]+, 417, 278, ' "$log" \
  || fail "no buffer of the main window's size"

step "each window tied to its launcher and drawn with alpha"
ids=$(grep -cE 'xdg_toplevel@[0-9]+\.set_app_id\("tavolim-quenar"\)' "$log")
[ "$ids" -ge 2 ] || fail "app_id set on $ids windows: $(grep -m2 set_app_id "$log")"
# wl_shm formats: 0 is ARGB8888; an opaque XRGB8888 (1) buffer shows its cut corners as boxes.
formats=$(grep -oE 'create_buffer\(new id wl_buffer@[0-9]+, [0-9]+, [0-9]+, [0-9]+, [0-9]+, [0-9]+\)' "$log" |
  sed -E 's/.*, ([0-9]+)\)$/\1/' | sort -u | tr '\n' ' ')
[ "$formats" = "0 " ] || fail "buffer formats: $formats(ARGB8888 is 0)"

step "ended by SIGTERM"
kill "$app"
for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app" 2>/dev/null && fail "tq30 still runs 10 s after SIGTERM"
echo "PASS"
