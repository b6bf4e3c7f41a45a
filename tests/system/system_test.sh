#!/usr/bin/env bash
# The real tq30 on a real X server, checked from outside as a user would see it:
# Xvfb with openbox, the tray host trayer and a PulseAudio null sink; the programs installed
# as a portable folder (`cmake --install --component portable`); a store holding a weekly reminder that is due.
#   system_test.sh BUILD_DIR STORE_DRIVER
# Screenshots and logs stay in BUILD_DIR/system-test/.
set -uo pipefail
build=$(cd "$1" && pwd)
driver=$2
out=$build/system-test
rm -rf "$out"
mkdir -p "$out"
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  shot "$out/failure.png"
  exit 1
}
step() { echo "== $*"; }

for tool in Xvfb openbox trayer xdotool xwininfo import pulseaudio parecord pacat sox; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 0; }
done

# ---- A desktop of our own -------------------------------------------------------------------
export HOME=$work/home XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/config
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME"
chmod 700 "$XDG_RUNTIME_DIR"
disp=
for n in $(seq 90 120); do
  [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] || { disp=:$n; break; }
done
[ -n "$disp" ] || fail "no free display"
export DISPLAY=$disp QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY
Xvfb "$disp" -screen 0 1280x800x24 -nolisten tcp >"$out/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done
xwininfo -root >/dev/null 2>&1 || fail "Xvfb did not start"
shot() { import -display "$DISPLAY" -window root "$1" 2>/dev/null || true; }
openbox >"$out/openbox.log" 2>&1 &
pids+=($!)
trayer --edge top --align right --widthtype request --height 24 --transparent false >"$out/trayer.log" 2>&1 &
pids+=($!)
pulseaudio -n --daemonize=no --exit-idle-time=-1 --load=module-native-protocol-unix \
  --load="module-null-sink sink_name=nullsink" --load=module-always-sink >"$out/pulse.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
export PULSE_SERVER=unix:$XDG_RUNTIME_DIR/pulse/native
pacat --playback </dev/zero >/dev/null 2>&1 &
pids+=($!)
sleep 1

# ---- The programs, installed --------------------------------------------------------------------
step "install"
cmake --install "$build" --prefix "$work/inst" --component portable >"$out/install.log" 2>&1 \
  || fail "cmake --install"
bin=$work/inst
[ -x "$bin/tq30" ] && [ -f "$bin/dados/sons/gongo.wav" ] || fail "installed folder incomplete"
"$driver" "$bin" due >"$out/store-before.txt" || fail "could not write the store"
before=$(sed -n 's/^state: \([0-9.]*\)|.*/\1/p' "$out/store-before.txt")
[ -n "$before" ] || fail "no reminder in the store"

step "start tq30 MINIMIZE"
parecord --latency-msec=20 -d nullsink.monitor --file-format=wav "$out/sound.wav" &
rec=$!
"$bin/tq30" MINIMIZE >"$out/tq30.log" 2>&1 &
app=$!
pids+=($app)
sleep 3
kill -0 $app 2>/dev/null || fail "tq30 ended at start"

step "tray icon embedded"
# The icon is a window of tq30's inside trayer's panel; its last field is its place on screen.
icon=
for _ in $(seq 20); do
  icon=$(xwininfo -root -tree | awk '/\("panel" "trayer"\)/ { p = 1; next } p && /\("tq30" "tq30"\)/ { print; exit }')
  [ -n "$icon" ] && break
  sleep 0.5
done
[ -n "$icon" ] || fail "the tray icon is not embedded"
read -r icon_w icon_h icon_x icon_y < <(echo "$icon" | sed -E 's/.* ([0-9]+)x([0-9]+)[+-][0-9]+[+-][0-9]+ +\+(-?[0-9]+)\+(-?[0-9]+) *$/\1 \2 \3 \4/')
echo "tray icon ${icon_w}x${icon_h} at $icon_x,$icon_y"

step "reminder window within 70 s"
win=
for _ in $(seq 70); do
  for w in $(xdotool search --onlyvisible --name "Tavolim Quenar 3.0" 2>/dev/null); do
    geom=$(xdotool getwindowgeometry "$w" 2>/dev/null | sed -n 's/.*Geometry: //p')
    case "$geom" in 255x*) win=$w ;; esac
  done
  [ -n "$win" ] && break
  sleep 1
done
[ -n "$win" ] || fail "no reminder window"
sleep 2
shot "$out/reminder-window.png"
kill $rec 2>/dev/null
wait $rec 2>/dev/null
peak=$(sox "$out/sound.wav" -n stat 2>&1 | sed -n 's/^Maximum amplitude: *//p')
awk -v p="${peak:-0}" 'BEGIN { exit !(p > 0.05) }' || fail "no alarm sound heard (peak ${peak:-none})"
echo "alarm peak $peak"

step "Excluir, Yes: a weekly reminder moves seven days on"
eval "$(xdotool getwindowgeometry --shell "$win")"
xdotool mousemove $((X + 129 + 44)) $((Y + 181 + 10)) click 1
sleep 2
shot "$out/delete-question.png"
xdotool key --clearmodifiers alt+s
sleep 2
"$driver" "$bin" dump >"$out/store-after.txt" 2>&1 || fail "store after Excluir"
after=$(sed -n 's/^state: \([0-9.]*\)|.*/\1/p' "$out/store-after.txt")
awk -v a="$after" -v b="$before" 'BEGIN { exit !(a - b > 6.999 && a - b < 7.001) }' \
  || fail "Excluir did not move the reminder seven days: $before -> $after"

step "a second tq30 ends at once"
start=$(date +%s)
timeout 10 "$bin/tq30" >"$out/second.log" 2>&1
code=$?
[ $code -eq 0 ] || fail "second copy exit code $code"
[ $(($(date +%s) - start)) -le 5 ] || fail "second copy took too long"
kill -0 $app 2>/dev/null || fail "the first copy ended"

step "Encerrar o Programa, Yes"
xdotool mousemove $((icon_x + icon_w / 2)) $((icon_y + icon_h / 2)) click 3
sleep 1
shot "$out/tray-menu.png"
xdotool key --clearmodifiers e
sleep 1
shot "$out/exit-question.png"
xdotool key --clearmodifiers alt+s
for _ in $(seq 20); do kill -0 $app 2>/dev/null || break; sleep 0.5; done
kill -0 $app 2>/dev/null && fail "tq30 did not end"
wait $app
[ $? -eq 0 ] || fail "tq30 exit code not 0"
"$driver" "$bin" dump >"$out/store-end.txt" 2>&1 || fail "store at the end"
cmp -s "$out/store-after.txt" "$out/store-end.txt" || fail "the store changed at the end"
echo "PASS: system test (screenshots in $out)"
