#!/usr/bin/env bash
# The desktop notifications outlive no tq30: the real program on Xvfb with openbox and trayer,
# a notification server of the test's own (notification_server.py) on a private session bus,
# the wall clock faked by libfaketime. Each notification posted is closed at SIGTERM, at
# "Encerrar o Programa" in the tray menu and at SIGINT; after a kill (-9) the next start closes
# what the dead process left, so a flood's summary is on the desktop once, not twice.
#   avisos_exit_test.sh BIN_DIR   (the build's bin/: tq30, tq30-cmd and dados/)
# Logs and screenshots stay in BIN_DIR/../avisos-exit-test/.
set -uo pipefail
bin=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
out=$bin/../avisos-exit-test
source "$here/common.sh"
need_tools Xvfb openbox trayer xdotool xwininfo import faketime dbus-daemon dbus-send sha256sum
/usr/bin/python3 -c 'import dbus, gi' 2>/dev/null || fail "python3-dbus or python3-gi is not installed"
fake_clock || fail "libfaketime.so.1 not found"

# ---- A desktop, a session bus and a program folder of our own ----------------------------------
x_desktop tq30 tq30-cmd
start_trayer

# A bus that starts nothing on demand: no notification server of the machine stands in.
cat >"$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$work</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
dbus-daemon --config-file="$work/bus.conf" --nofork --print-address=3 3>"$work/bus-address" \
  >"$out/bus.log" 2>&1 &
pids+=($!)
wait_for 30 test -s "$work/bus-address" || fail "no session bus"
export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus-address")
state=$work/state.json
/usr/bin/python3 "$here/notification_server.py" "$state" >"$out/server.log" 2>&1 &
pids+=($!)
served() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    string:org.freedesktop.Notifications 2>/dev/null | grep -q 'boolean true'
}
wait_for 30 served || fail "the notification server did not start"

# What the server shows: "count|summary|summary..." (summaries sorted).
shown() {
  cp "$state" "$out/state.json" 2>/dev/null
  /usr/bin/python3 -c 'import json, sys
d = json.load(open(sys.argv[1]))
print("|".join([str(len(d["shown"]))] + sorted(d["shown"].values())))' "$state"
}
shown_is() { [ "$(shown)" = "$1" ]; }
# Ids the server gave so far (one a line), and those closed.
posted_ids() { /usr/bin/python3 -c 'import json, sys
for e in json.load(open(sys.argv[1]))["log"]:
    if e[0] == "notify": print(e[1])' "$state" | sort -un; }
closed_ids() { /usr/bin/python3 -c 'import json, sys
for e in json.load(open(sys.argv[1]))["log"]:
    if e[0] == "close": print(e[1])' "$state" | sort -un; }

# ---- The clock, the store, the program -------------------------------------------------------------
set_offset_to "2024-08-10 09:00:05"
cmd() { faked "$prog/tq30-cmd" "$@" >>"$out/cmd.log" 2>&1 || fail "tq30-cmd $*"; }
cmd novo 10/08/2024 08:00 "Primeiro lembrete"
cmd novo 10/08/2024 08:30 "Segundo lembrete"
cmd novo 10/09/2024 08:00 "Lembrete do mês que vem"

# The note of what is shown: beside the command socket, named after the store's path.
hash=$(printf %s "$(realpath "$prog/dados")" | sha256sum | cut -c1-32)
note_exists() {
  local uid
  uid=$(id -u)
  for dir in "/run/user/$uid" "/tmp/tq30-$uid" "$HOME/.cache/tq30-$uid"; do
    [ -e "$dir/tq30-$hash.avisos" ] && return 0
  done
  return 1
}

start() { # a simple command, so that $! is tq30 itself and the signals reach it
  LD_PRELOAD=$libfaketime ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 \
    "$prog/tq30" MINIMIZE >>"$out/tq30.log" 2>&1 &
  app=$!
  pids+=($app)
}
# tq30 ends within 20 s, nothing of it is left on the desktop, and its exit code is 0.
ended() {
  for _ in $(seq 100); do kill -0 $app 2>/dev/null || break; sleep 0.2; done
  kill -0 $app 2>/dev/null && fail "tq30 did not end ($1)"
  wait $app
  local code=$?
  shown_is "0" || fail "left on the desktop after $1: $(shown)"
  [ $code -eq 0 ] || fail "tq30 exit code $code ($1)"
}
two="2|Lembrete: 10/08/2024 08:00|Lembrete: 10/08/2024 08:30"

step "two due reminders, two notifications; SIGTERM withdraws both"
start
wait_for 40 shown_is "$two" || fail "not the two notifications: $(shown)"
wait_for 10 note_exists || fail "no note of what is shown"
kill -TERM $app
ended SIGTERM
note_exists && fail "the note stayed after SIGTERM"

step "started again: the same two, once each; Encerrar o Programa withdraws them"
start
wait_for 40 shown_is "$two" || fail "not the two notifications again: $(shown)"
sleep 2
shown_is "$two" || fail "more than the two: $(shown)"
tray_icon 40 || fail "the tray icon is not embedded"
exit_from_tray
ended Encerrar

step "a flood of 12: one summary; after kill -9 the next start shows it once"
for m in 01 02 03 04 05 06 07 08 09 10; do cmd novo 10/08/2024 "07:$m" "Lembrete das 07:$m"; done
start
wait_for 40 shown_is "1|12 lembretes vencidos" || fail "no summary: $(shown)"
left=$(posted_ids | tail -n1)
wait_for 10 note_exists || fail "no note of the summary"
kill -KILL $app
wait $app 2>/dev/null
shown_is "1|12 lembretes vencidos" || fail "the server lost the summary: $(shown)"
start
# The summary the dead process left goes before the first check posts its own.
posted_after() { [ "$(posted_ids | tail -n1)" -gt "$1" ]; }
wait_for 40 posted_after "$left" || fail "no summary after the restart (tq30 $(kill -0 $app 2>/dev/null && echo runs || echo ended))"
sleep 2
shown_is "1|12 lembretes vencidos" || fail "after the restart: $(shown)"
closed_ids | grep -qx "$left" || fail "the summary of the killed process was not closed"

step "SIGINT withdraws it"
kill -INT $app
ended SIGINT
note_exists && fail "the note stayed after SIGINT"
echo "PASS"
