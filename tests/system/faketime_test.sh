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

for tool in Xvfb openbox xdotool xwininfo faketime; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
fake_clock || { echo "SKIP: libfaketime.so.1 not found"; exit 77; }

# ---- A desktop and a program folder of our own ----------------------------------------------
x_desktop tq30 tq30-cmd

# ---- The faked clock: an offset from the real one (set_offset, set_offset_to) ----------------
offset=0
now() { faked date +%s; }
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
