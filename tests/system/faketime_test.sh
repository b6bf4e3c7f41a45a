#!/usr/bin/env bash
# The real tq30 on Xvfb under a faked wall clock (libfaketime, its offset rewritten while the
# program runs; the steady clocks stay real). A daily reminder missed for three days opens one
# window; "Excluir", "Sim" moves it to its next occurrence still to come, and the checks after
# that open no window for it. Then the clock set back 1 h and on 2 h early in a minute: the
# reminder due at the new time opens before that minute ends.
#   faketime_test.sh BIN_DIR   (the build's bin/: tq30, tq30-cmd and dados/)
# Logs and screenshots stay in BIN_DIR/../faketime-test/.
set -uo pipefail
bin=$(cd "$1" && pwd)
out=$bin/../faketime-test
source "$(dirname "$0")/common.sh"
shot() { [ -n "${DISPLAY:-}" ] && import -display "$DISPLAY" -window root "$1" 2>/dev/null || true; }
# Runs "$@" every 0.2 s until it succeeds, for at most $1 seconds.
wait_for() {
  local limit=$(($1 * 5))
  shift
  for _ in $(seq "$limit"); do
    "$@" && return 0
    sleep 0.2
  done
  return 1
}

for tool in Xvfb openbox xdotool xwininfo faketime; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
libfaketime=$(ls /usr/lib/*/faketime/libfaketime.so.1 2>/dev/null | head -n1)
[ -n "$libfaketime" ] || { echo "SKIP: libfaketime.so.1 not found"; exit 77; }

# ---- A desktop and a program folder of our own ----------------------------------------------
export HOME=$work/home XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"
chmod 700 "$XDG_RUNTIME_DIR"
export DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/no-bus-here
export TZ=America/Sao_Paulo LANG=pt_BR.UTF-8 LC_ALL=
prog=$work/prog
mkdir -p "$prog"
cp "$bin/tq30" "$bin/tq30-cmd" "$prog/" || fail "no programs in $bin"
cp -r "$bin/dados" "$prog/dados" || fail "no dados/ in $bin"
rm -f "$prog"/dados/tq2003.* "$prog"/dados/sincronizacao.*

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >"$out/xvfb.log" 2>&1 &
pids+=($!)
wait_for 30 test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=:$(head -n1 "$work/display") QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY
openbox >"$out/openbox.log" 2>&1 &
pids+=($!)
wait_for 30 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"' \
  || fail "openbox did not start"

# ---- The faked clock: an offset from the real one, in a file read at every reading -----------
clockfile=$work/faketime
export FAKETIME_TIMESTAMP_FILE=$clockfile FAKETIME_NO_CACHE=1 FAKETIME_DONT_FAKE_MONOTONIC=1
offset=0
set_offset() {
  offset=$1
  echo "$( ((offset < 0)) && echo "$offset" || echo "+$offset")" >"$clockfile.new"
  mv "$clockfile.new" "$clockfile"
}
# (A sanitizer build wants its runtime first among the libraries; libfaketime only wraps the
# clock calls, so that order is not needed here.)
faked() {
  LD_PRELOAD=$libfaketime ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 "$@"
}
now() { faked date +%s; }
# The offset that makes the faked clock read $1 (a local date and time) now.
set_offset_to() { set_offset $(($(date -d "$1" +%s) - $(date +%s))); }
cmd() { faked "$prog/tq30-cmd" "$@"; }

# Visible reminder windows (255 pixels wide), one id a line.
reminder_windows() {
  for w in $(xdotool search --onlyvisible --name "Tavolim Quenar 3.0" 2>/dev/null); do
    xdotool getwindowgeometry "$w" 2>/dev/null | grep -q 'Geometry: 255x' && echo "$w"
  done
}
count_is() { [ "$(reminder_windows | wc -l)" -eq "$1" ]; }

# ---- A daily reminder missed for three days ------------------------------------------------
step "store: a daily reminder of 07/08/2024 08:00, seen on 10/08/2024 at 09:00"
set_offset_to "2024-08-10 09:00:05"
cmd novo 07/08/2024 08:00 --repetir diaria "Diário do teste" >"$out/novo.log" 2>&1 || fail "novo"
cmd novo 20/08/2024 10:00 --repetir semanal "Outro lembrete" >>"$out/novo.log" 2>&1 || fail "novo"

step "start tq30: one window"
faked "$prog/tq30" MINIMIZE >"$out/tq30.log" 2>&1 &
app=$!
pids+=($app)
wait_for 60 count_is 1 || fail "no reminder window"
win=$(reminder_windows)
shot "$out/alarm.png"

step "Excluir, Sim"
eval "$(xdotool getwindowgeometry --shell "$win")"
xdotool mousemove $((X + 129 + 44)) $((Y + 181 + 10)) click 1
question() { xdotool search --onlyvisible --name "Tavolim Quenar 3.0" 2>/dev/null | grep -vqx "$win"; }
wait_for 20 question || fail "no question after Excluir"
shot "$out/question.png"
xdotool key --clearmodifiers alt+s
wait_for 20 count_is 0 || fail "the reminder window stayed"
listing() { cmd listar 01/08/2024 31/08/2024; }
listing >"$out/listar.txt" 2>&1 || fail "listar"
cat "$out/listar.txt"
grep -q '^11/08/2024 08:00  Diária  Diário do teste$' "$out/listar.txt" \
  || fail "not moved to 11/08/2024 08:00"
grep -q '^20/08/2024 10:00  Semanal  Outro lembrete$' "$out/listar.txt" \
  || fail "the other reminder changed"

step "three minutes on: the check opens only a reminder of that minute"
set_offset $((offset + 180))
cmd novo "$(faked date +%d/%m/%Y)" "$(faked date +%H:%M)" "Marcador" >>"$out/novo.log" 2>&1 || fail "novo"
wait_for 75 count_is 1 || fail "the marker did not open"
count_is 1 || fail "more than one window"

# ---- The clock set by whole hours early in a minute -----------------------------------------
jump() { # $1: seconds
  local delta=$1 expect=$2
  # Past the tick that checked this minute, with most of the minute left.
  seconds_in() { s=$(faked date +%S); s=${s#0}; [ "$s" -ge 12 ] && [ "$s" -le 20 ]; }
  wait_for 70 seconds_in || fail "no moment early in a minute"
  local due
  due=$(($(now) + delta - 60))
  cmd novo "$(date -d "@$due" +%d/%m/%Y)" "$(date -d "@$due" +%H:%M)" "Depois do salto $delta" \
    >>"$out/novo.log" 2>&1 || fail "novo"
  local minute t0 seen
  minute=$(date -d "@$(($(now) + delta))" +%H:%M)
  t0=$(date +%s%N)
  set_offset $((offset + delta))
  wait_for 40 count_is "$expect" || fail "no window after the clock moved by $delta s"
  seen=$(faked date +%H:%M)
  echo "window $((($(date +%s%N) - t0) / 1000000)) ms after the jump (faked minute $minute, seen in $seen)"
  [ "$seen" = "$minute" ] || fail "the check waited for the next minute after a jump of $delta s"
}
step "clock set back 1 h"
jump -3600 2
step "clock set on 2 h"
jump 7200 3
shot "$out/end.png"
kill -0 $app 2>/dev/null || fail "tq30 ended"
echo "PASS"
