#!/usr/bin/env bash
# An alarm that opens while the user types in another program: on Xvfb with openbox, a terminal
# of the test's own (xterm running `cat > FILE`) has the keyboard and is typed into with
# xdotool while a due reminder's alarm window opens (the program's wall clock faked by
# libfaketime). Every key reaches the terminal, the alarm is shown above it without the
# keyboard, and "OK" clicked stores the reminder's text unchanged. The alarm comes back at the
# next check the same way; a click on it gives it the keyboard, and what is typed then is its.
# Then a flood (more due at once than alarm windows open): the ten windows and the box that says
# how many more wait all come up above the terminal without its keyboard; a click on the box
# gives it the keyboard.
#   alarm_focus_test.sh BIN_DIR [tray]   (the build's bin/: tq30, tq30-cmd and dados/)
# With "tray" a notification area (trayer) holds the program; without, it waits minimised on
# the taskbar. Logs and screenshots stay in BIN_DIR/../alarm-focus-test[-tray]/.
set -uo pipefail
bin=$(cd "$1" && pwd)
tray=${2:-}
out=$bin/../alarm-focus-test${tray:+-tray}
source "$(dirname "$0")/common.sh"
need_tools Xvfb openbox xterm xdotool xwininfo xprop import faketime
fake_clock || fail "libfaketime.so.1 not found"

# ---- A desktop and a program folder of our own ----------------------------------------------
x_desktop tq30 tq30-cmd
if [ -n "$tray" ]; then
  need_tools trayer
  start_trayer
fi

# ---- The program's clock: an offset from the real one (set_offset_to) -------------------------
cmd() { faked "$prog/tq30-cmd" "$@"; }

text="Reunião da equipe às 10h"
set_offset_to "2024-08-10 09:00:05"
cmd novo 10/08/2024 09:01 "$text" >"$out/novo.log" 2>&1 || fail "novo"
cmd novo 20/08/2024 10:00 --repetir semanal "Outro lembrete" >>"$out/novo.log" 2>&1 || fail "novo"
listing() { cmd listar 01/08/2024 31/08/2024; }
listing >"$out/before.txt" 2>&1 || fail "listar"
grep -qx "10/08/2024 09:01  Nenhuma  $text" "$out/before.txt" || fail "not stored: $(cat "$out/before.txt")"

# ---- The terminal the user types in ---------------------------------------------------------
typed_file=$work/typed.txt
: >"$typed_file"
xterm -geometry 100x30+0+0 -fa "Liberation Mono" -fs 11 -title terminal-do-teste \
  -e sh -c "cat > '$typed_file'" >"$out/xterm.log" 2>&1 &
pids+=($!)
term_shown() { term=$(xdotool search --onlyvisible --name '^terminal-do-teste$' 2>/dev/null | head -n1); [ -n "$term" ]; }
wait_for 30 term_shown || fail "no terminal"

# A simple command, so that $! is tq30 itself (stopped by its PID at the end).
LD_PRELOAD=$libfaketime ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 \
  "$prog/tq30" MINIMIZE >"$out/tq30.log" 2>&1 &
app=$!
pids+=($app)
wait_for 30 sh -c "ls '$prog'/dados/tq2003.lock >/dev/null 2>&1" || fail "tq30 did not start"
sleep 3
kill -0 $app 2>/dev/null || fail "tq30 ended at start"

# The user back in the terminal (the program's start is not what is tested here).
focus_terminal() {
  xdotool windowactivate --sync "$term" >/dev/null 2>&1
  wait_for 10 sh -c "[ \"\$(xdotool getactivewindow 2>/dev/null)\" = '$term' ]"
}
focus_terminal || fail "the terminal does not get the keyboard"

# A reminder window (255 pixels wide) visible now: its id in $win.
alarm_shown() {
  win=
  for w in $(xdotool search --onlyvisible --name "Tavolim Quenar 3.0" 2>/dev/null); do
    xdotool getwindowgeometry "$w" 2>/dev/null | grep -q 'Geometry: 255x' && win=$w
  done
  [ -n "$win" ]
}
expected=
# Types into whatever has the keyboard, in short words, until an alarm window shows (or what
# "$@" waits for), then a few words more (the keys that meet the new window); for at most about
# 40 s.
type_through_alarm() {
  local n=0 after=-1
  while [ $n -lt 150 ]; do
    n=$((n + 1))
    local word="tecla$n "
    xdotool type --delay 25 "$word"
    expected+=$word
    if [ $after -lt 0 ] && "${@:-alarm_shown}"; then
      after=0
      xwininfo -root -tree >"$out/windows-$(date +%s%N).txt" 2>&1
    fi
    if [ $after -ge 0 ]; then
      after=$((after + 1))
      [ $after -gt 6 ] && return 0
    fi
  done
  return 1
}
# Enter sends the terminal's line to the file; what arrived must be all that was typed.
check_terminal() {
  xdotool key Return
  expected+=$'\n'
  wait_for 10 sh -c "[ \$(wc -c <'$typed_file') -ge ${#expected} ]"
  if [ "$(cat "$typed_file"; echo x)" != "${expected}x" ]; then
    echo "typed:    $(echo "$expected" | tr '\n' '|')" >&2
    echo "received: $(tr '\n' '|' <"$typed_file")" >&2
    fail "keys typed in the terminal went elsewhere ($1)"
  fi
}
# The alarm $win (or the window $2) is viewable, above the terminal in the stacking order, and
# "always above".
check_alarm_on_top() {
  local top=${2:-$win}
  xwininfo -id "$top" | grep -q 'Map State: IsViewable' || fail "the alarm is not viewable ($1)"
  xprop -id "$top" _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE || fail "the alarm is not kept above ($1)"
  local stack
  stack=$(xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*# //; s/, / /g')
  local pos_term=-1 pos_win=-1 i=0
  for w in $stack; do
    [ $((w)) -eq "$term" ] && pos_term=$i
    [ $((w)) -eq "$top" ] && pos_win=$i
    i=$((i + 1))
  done
  [ $pos_win -gt $pos_term ] || fail "the alarm is below the terminal ($1: $stack)"
}
# How many alarm windows (255 pixels wide) are visible now, in $alarms, and the program's box
# (another window of its title), in $box.
count_alarms() {
  alarms=0
  box=
  for w in $(xdotool search --onlyvisible --name "Tavolim Quenar 3.0" 2>/dev/null); do
    if xdotool getwindowgeometry "$w" 2>/dev/null | grep -q 'Geometry: 255x'; then
      alarms=$((alarms + 1))
    else
      box=$w
    fi
  done
}
flood_shown() { count_alarms; [ "$alarms" -ge 10 ] && [ -n "$box" ]; }
active_is() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]; }
active_name() {
  local a
  a=$(xdotool getactivewindow 2>/dev/null)
  echo "$a \"$(xdotool getwindowname "$a" 2>/dev/null)\" $(xdotool getwindowgeometry "$a" 2>/dev/null | sed -n 's/.*Geometry: //p')"
}
click_ok() {
  eval "$(xdotool getwindowgeometry --shell "$win")"
  xdotool mousemove $((X + 31 + 44)) $((Y + 181 + 10)) click 1
}
alarm_gone() { ! xwininfo -id "$win" 2>/dev/null | grep -q 'Map State: IsViewable'; }

# ---- The alarm opens while the user types -----------------------------------------------------
step "typing in the terminal while the reminder of 09:01 falls due"
set_offset_to "2024-08-10 09:00:58"
type_through_alarm || fail "no alarm window while typing"
shot "$out/alarm-over-terminal.png"
active_is "$term" || fail "the alarm took the keyboard (active: $(active_name); alarm $win)"
check_terminal "first alarm"
check_alarm_on_top "first alarm"
echo "$(wc -c <"$typed_file") bytes reached the terminal; alarm $win above it"

step "OK on the alarm: the reminder's text is unchanged"
click_ok
wait_for 10 alarm_gone || fail "OK did not close the alarm"
listing >"$out/after-ok.txt" 2>&1 || fail "listar"
cmp -s "$out/before.txt" "$out/after-ok.txt" || fail "the store changed: $(diff "$out/before.txt" "$out/after-ok.txt")"

# ---- Still due: it comes back at the next minute's check, the same way ---------------------
step "the next check brings it back while the user types"
focus_terminal || fail "the terminal does not get the keyboard back"
set_offset_to "2024-08-10 09:01:58"
type_through_alarm || fail "the alarm did not come back"
shot "$out/alarm-again.png"
active_is "$term" || fail "the alarm that came back took the keyboard (active: $(active_name); alarm $win)"
check_terminal "alarm back"
check_alarm_on_top "alarm back"

# ---- A click on it gives it the keyboard ------------------------------------------------------
step "a click on the alarm's text, then typing goes to it"
eval "$(xdotool getwindowgeometry --shell "$win")"
xdotool mousemove $((X + 130)) $((Y + 130)) click 1
wait_for 10 active_is "$win" || fail "a click did not give the alarm the keyboard"
xdotool key ctrl+End
xdotool type --delay 25 " conferido"
sleep 0.5
shot "$out/alarm-typed.png"
click_ok
wait_for 10 alarm_gone || fail "OK did not close the alarm"
listing >"$out/after-typed.txt" 2>&1 || fail "listar"
grep -qx "10/08/2024 09:01  Nenhuma  $text conferido" "$out/after-typed.txt" \
  || fail "what was typed in the alarm was not stored: $(cat "$out/after-typed.txt")"
grep -qx "20/08/2024 10:00  Semanal  Outro lembrete" "$out/after-typed.txt" || fail "the other reminder changed"
[ "$(cat "$typed_file"; echo x)" = "${expected}x" ] || fail "the terminal received what was typed in the alarm"

# ---- A flood: ten alarm windows and the box that says how many more wait --------------------
step "14 more reminders due at 09:05 (15 with the one of 09:01) while the user types"
for i in $(seq 1 14); do
  cmd novo 10/08/2024 09:05 "Vencido $i" >>"$out/novo.log" 2>&1 || fail "novo $i"
done
focus_terminal || fail "the terminal does not get the keyboard back"
set_offset_to "2024-08-10 09:04:58"
type_through_alarm flood_shown || fail "no flood: $alarms alarm windows, box '$box'"
shot "$out/flood-over-terminal.png"
count_alarms
active_is "$term" || fail "the flood took the keyboard (active: $(active_name); box $box)"
check_terminal "flood"
[ "$alarms" -eq 10 ] || fail "$alarms alarm windows in the flood, not 10"
check_alarm_on_top "the flood's box" "$box"
echo "10 alarm windows and the box $box above the terminal; $(wc -c <"$typed_file") bytes reached it"

step "a click on the box gives it the keyboard; Enter answers it"
eval "$(xdotool getwindowgeometry --shell "$box")"
xdotool mousemove $((X + WIDTH / 2)) $((Y + 10)) click 1
wait_for 10 active_is "$box" || fail "a click did not give the box the keyboard (active: $(active_name))"
xdotool key Return
wait_for 10 sh -c "! xwininfo -id '$box' 2>/dev/null | grep -q 'Map State: IsViewable'" \
  || fail "Enter did not answer the box"
[ "$(cat "$typed_file"; echo x)" = "${expected}x" ] || fail "the terminal received keys meant for the box"
kill -0 $app 2>/dev/null || fail "tq30 ended"
echo "PASS"
