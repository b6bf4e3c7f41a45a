#!/usr/bin/env bash
# The real tq30 on Xvfb under a faked clock (libfaketime), in two runs.
# - Its wall and steady clocks 20 times fast from 10/08/2024 09:00: a daily reminder missed for
#   three days opens one window; "Excluir", "Sim" moves it to its next occurrence still to
#   come, and the checks of the three minutes after that open no window for it, only a marker
#   at its minute.
# - Its wall clock alone moved (an offset from the real one, rewritten while it runs; the steady
#   clocks real): set back 1 h and on 2 h, each right after a check, the reminder due at the new
#   time opens before that minute ends.
# The two need two runs: libfaketime moves the steady clock with the wall clock it speeds up,
# and a steady clock set back stalls every timer of the program.
#   faketime_test.sh BIN_DIR   (the build's bin/: tq30, tq30-cmd and dados/)
# Logs and screenshots stay in BIN_DIR/../faketime-test/.
set -uo pipefail
bin=$(cd "$1" && pwd)
out=$bin/../faketime-test
source "$(dirname "$0")/common.sh"

need_tools Xvfb openbox xdotool xwininfo faketime
fake_clock || fail "libfaketime.so.1 not found (scripts/install-deps.sh test)"

# ---- A desktop and a program folder of our own ----------------------------------------------
x_desktop tq30 tq30-cmd
# Neither "novo" nor "listar" with dates reads the clock: tq30-cmd runs on the real one.
cmd() { "$prog/tq30-cmd" "$@"; }
listing() { cmd listar 01/08/2024 31/08/2024; }

# Visible reminder windows (255 pixels wide), one id a line.
reminder_windows() {
  for w in $(xdotool search --onlyvisible --name "Tavolim Quenar 3.0" 2>/dev/null); do
    xdotool getwindowgeometry "$w" 2>/dev/null | grep -q 'Geometry: 255x' && echo "$w"
  done
}
count_is() { [ "$(reminder_windows | wc -l)" -eq "$1" ]; }

step "store: a daily reminder of 07/08/2024 08:00 and a weekly one of 20/08/2024 10:00"
cmd novo 07/08/2024 08:00 --repetir diaria "Diário do teste" >"$out/novo.log" 2>&1 || fail "novo"
cmd novo 20/08/2024 10:00 --repetir semanal "Outro lembrete" >>"$out/novo.log" 2>&1 || fail "novo"

# ---- Run 1: the clocks fast ---------------------------------------------------------------------
rate=20
start=$(date -d "2024-08-10 09:00:00" +%s)
# The faked moment now (seconds since the epoch), worked out from the real clock and the moment
# tq30 started: the program's own clock starts a little later, so this runs ahead of it by that
# delay times the rate.
fast_now() { echo $((start + ($(date +%s%N) - t0) * rate / 1000000000)); }
hhmmss() { date -d "@$1" +%H:%M:%S; }

step "start tq30 on 10/08/2024 at 09:00, its clocks $rate times fast: one window"
fast_clock "2024-08-10 09:00:00" "$rate"
t0=$(date +%s%N)
"${fast[@]}" "$prog/tq30" MINIMIZE >"$out/tq30.log" 2>&1 &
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
listing >"$out/listar.txt" 2>&1 || fail "listar"
cat "$out/listar.txt"
grep -q '^11/08/2024 08:00  Diária  Diário do teste$' "$out/listar.txt" \
  || fail "not moved to 11/08/2024 08:00"
grep -q '^20/08/2024 10:00  Semanal  Outro lembrete$' "$out/listar.txt" \
  || fail "the other reminder changed"

step "three minutes on: the checks open only a marker at its minute"
marker=$(($(fast_now) + 180))
marker=$((marker - marker % 60))
cmd novo "$(date -d "@$marker" +%d/%m/%Y)" "$(date -d "@$marker" +%H:%M)" "Marcador" \
  >>"$out/novo.log" 2>&1 || fail "novo"
# Every check meanwhile (one each 10 faked seconds) looked at the moved reminder too.
while count_is 0; do
  [ "$(fast_now)" -lt $((marker + 120)) ] || fail "the marker did not open by $(hhmmss $((marker + 120)))"
  sleep 0.1
done
seen=$(fast_now)
echo "marker due at $(hhmmss "$marker"), its window at about $(hhmmss "$seen")"
# Not before its minute, and in it: its check comes within 10 faked seconds, and this clock runs
# ahead of the program's by the time the program took to start (times the rate).
[ "$seen" -ge "$marker" ] && [ "$seen" -lt $((marker + 60)) ] || fail "the marker opened at $(hhmmss "$seen")"
count_is 1 || fail "more than one window"
kill "$app"
wait "$app" 2>/dev/null
listing >"$out/listar-1.txt" 2>&1 || fail "listar"
grep -q '^11/08/2024 08:00  Diária  Diário do teste$' "$out/listar-1.txt" \
  || fail "the daily reminder moved again"

# ---- Run 2: the wall clock moved under the program ----------------------------------------------
now() { faked date +%s; }
second() { local s; s=$(faked date +%S); echo "${s#0}"; }
step "start tq30 again at 10/08/2024 09:10:05 (the wall clock faked alone): the marker again"
set_offset_to "2024-08-10 09:10:05"
LD_PRELOAD=$libfaketime ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 \
  "$prog/tq30" MINIMIZE >"$out/tq30-2.log" 2>&1 &
app=$!
pids+=($app)
wait_for 60 count_is 1 || fail "the marker, still due, did not open"
checked=$(($(now) / 60)) # a window opened: the program checked this minute

# jump SECONDS WINDOWS: moves the clock right after a check of this minute, with most of the
# minute left; a reminder of the minute before the one it lands in must open in that minute.
jump() {
  local delta=$1 expect=$2
  if [ $(($(now) / 60)) -ne "$checked" ] || [ "$(second)" -gt 40 ]; then
    # No window told of this minute's check: one ran by its 11th second (every 10 s).
    in_time() { s=$(second); [ "$s" -ge 11 ] && [ "$s" -le 40 ]; }
    wait_for 70 in_time || fail "no moment early in a minute"
  fi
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
  checked=$(($(now) / 60))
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
