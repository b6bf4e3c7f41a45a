#!/usr/bin/env bash
# The real tq30 on a real X server, checked from outside as a user would see it:
# Xvfb with openbox, the tray host trayer and a PulseAudio null sink; the programs installed
# as a portable folder (`cmake --install --component portable`); a store holding a weekly reminder that is due.
# Then two users of the programs installed in the system layout (`cmake --install`, each with a
# home and XDG folders of its own, so two stores) sync through a Radicale of the test's own on
# loopback: one copy through tq30-cmd alone, the other with its tq30 running.
#   system_test.sh BUILD_DIR STORE_DRIVER
# Screenshots and logs stay in BUILD_DIR/system-test/.
set -uo pipefail
build=$(cd "$1" && pwd)
driver=$2
out=$build/system-test
source "$(dirname "$0")/common.sh"

for tool in Xvfb openbox trayer xdotool xwininfo import pulseaudio parecord pacat sox openssl sha256sum; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 0; }
done
# Debian's Python: the one on PATH may be a pyenv shim that doesn't see python3-radicale.
/usr/bin/python3 -c 'import radicale' 2>/dev/null || { echo "SKIP: python3-radicale is not installed"; exit 0; }

# ---- A desktop of our own -------------------------------------------------------------------
private_home
start_xvfb
xwininfo -root >/dev/null 2>&1 || fail "Xvfb does not answer"
# A reminder window (255 pixels wide) on screen within 70 s: its id in $win.
reminder_window() {
  win=
  for _ in $(seq 70); do
    for w in $(xdotool search --onlyvisible --name "Tavolim Quenar 3.0" 2>/dev/null); do
      geom=$(xdotool getwindowgeometry "$w" 2>/dev/null | sed -n 's/.*Geometry: //p')
      case "$geom" in 255x*) win=$w ;; esac
    done
    [ -n "$win" ] && return 0
    sleep 1
  done
  return 1
}
# "Excluir" in the reminder window $win, then "Sim" to its question (screenshot NAME.png).
excluir_yes() {
  eval "$(xdotool getwindowgeometry --shell "$win")"
  xdotool mousemove $((X + 129 + 44)) $((Y + 181 + 10)) click 1
  sleep 2
  shot "$out/$1.png"
  xdotool key --clearmodifiers alt+s
  sleep 2
}
start_openbox
start_trayer
pulseaudio -n --daemonize=no --exit-idle-time=-1 --load=module-native-protocol-unix \
  --load="module-null-sink sink_name=nullsink" --load=module-always-sink >"$out/pulse.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
export PULSE_SERVER=unix:$XDG_RUNTIME_DIR/pulse/native
pacat --playback </dev/zero >/dev/null 2>&1 &
pids+=($!)

# A CalDAV server of our own.
start_radicale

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
tray_icon 20 || fail "the tray icon is not embedded"
echo "tray icon ${icon_w}x${icon_h} at $icon_x,$icon_y"

step "reminder window within 70 s"
reminder_window || fail "no reminder window"
sleep 2
shot "$out/reminder-window.png"
kill $rec 2>/dev/null
wait $rec 2>/dev/null
peak=$(sox "$out/sound.wav" -n stat 2>&1 | sed -n 's/^Maximum amplitude: *//p')
awk -v p="${peak:-0}" 'BEGIN { exit !(p > 0.05) }' || fail "no alarm sound heard (peak ${peak:-none})"
echo "alarm peak $peak"

step "Excluir, Yes: a weekly reminder moves seven days on"
excluir_yes delete-question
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
exit_from_tray
for _ in $(seq 20); do kill -0 $app 2>/dev/null || break; sleep 0.5; done
kill -0 $app 2>/dev/null && fail "tq30 did not end"
wait $app
[ $? -eq 0 ] || fail "tq30 exit code not 0"
"$driver" "$bin" dump >"$out/store-end.txt" 2>&1 || fail "store at the end"
cmp -s "$out/store-after.txt" "$out/store-end.txt" || fail "the store changed at the end"

# ---- Two copies synced through the CalDAV server --------------------------------------------
step "install (system layout) for two users, A and B"
cmake --install "$build" --prefix "$work/sys" >"$out/install-sys.log" 2>&1 \
  || fail "cmake --install (system layout; build tq30_icons and tq30_man too)"
for c in A B; do
  mkdir -p "$work/copy-$c"/{home,data,config,run}
  chmod 700 "$work/copy-$c/run"
done
# env_of COPY: the environment of copy A's or B's user, in $copy_env (for env, which execs the
# program: a background one's $! is then the program itself).
env_of() {
  local c=$work/copy-$1
  copy_env=(HOME="$c/home" XDG_DATA_HOME="$c/data" XDG_CONFIG_HOME="$c/config"
            XDG_RUNTIME_DIR="$c/run")
}
# cmd COPY ARGS...: tq30-cmd of that copy, the password in TQ30_SENHA; fails the test unless it
# exits 0. Its output goes to $said and to the copy's log.
cmd() {
  local c=$1
  shift
  env_of "$c"
  said=$(env "${copy_env[@]}" TQ30_SENHA="$dav_password" "$work/sys/bin/tq30-cmd" "$@" 2>&1)
  local code=$?
  printf '$ tq30-cmd %s\n%s\n' "$*" "$said" >>"$out/cmd-$c.log"
  [ $code -eq 0 ] || fail "copy $c: tq30-cmd $* (exit $code): $said"
}
synced() { # synced COPY ["recebidos R, enviados E, alterados A, excluídos X, conflitos C"]
  cmd "$1" sincronizar
  if [ $# -lt 2 ]; then
    [ "${said#Sincronizado: }" != "$said" ] || fail "copy $1 synced \"$said\""
    return
  fi
  [ "$said" = "Sincronizado: $2." ] || fail "copy $1 synced \"$said\", expected \"$2\""
}
# listed COPY EXPECTED NAME: every reminder of that copy, in order, is EXPECTED (the listing is
# kept as listar-COPY-NAME.txt).
listed() {
  cmd "$1" listar 01/01/1900 31/12/9999
  printf '%s\n' "$said" >"$out/listar-$1-$3.txt"
  [ "$said" = "$2" ] || fail "copy $1 holds other reminders ($3):
$said
expected:
$2"
}
on_server() { # the number of items in the account's calendars
  find "$dav/storage/collection-root/$dav_user" -mindepth 2 -maxdepth 2 -name '*.ics' | wc -l
}

# Relative to the real clock, as the due reminder of the first part: one that fell due a
# minute ago, and the others days ahead.
due=$(date -d '-1 minute' '+%d/%m/%Y %H:%M')
week=$(date -d '+10 days' '+%d/%m/%Y')
month=$(date -d '+40 days' '+%d/%m/%Y')
year=$(date -d '+100 days' '+%d/%m/%Y')

step "A: three reminders, set up with a new calendar, synced"
cmd A novo "${due% *}" "${due#* }" "Reunião às 15h — café"
cmd A novo "$week" 07:45 --repetir semanal "Remédio da pressão
depois do café"
cmd A novo "$month" 18:00 --repetir mensal "Pagar o aluguel"
cmd A sincronizacao configurar "$server" "$dav_user" --criar
synced A "recebidos 0, enviados 3, alterados 0, excluídos 0, conflitos 0"
[ "$(on_server)" -eq 3 ] || fail "$(on_server) items on the server after A's sync, expected 3"

step "B: a reminder of its own, set up with A's calendar, tq30 started"
cmd B novo "$year" 09:00 --repetir anual "Aniversário da Bia"
cmd B sincronizacao configurar "$server" "$dav_user" --calendario Lembretes
env_of B
env "${copy_env[@]}" "$work/sys/bin/tq30" MINIMIZE >"$out/tq30-b.log" 2>&1 &
app_b=$!
pids+=("$app_b")
# From here on B's tq30-cmd goes through the running tq30 (which holds B's store): wait for
# its command socket, named after the store, in the user's private runtime folder.
rt=/run/user/$(id -u)
if [ ! -d "$rt" ] || [ -L "$rt" ] || [ ! -O "$rt" ] || [ "$(stat -c %a "$rt")" != 700 ]; then
  rt=/tmp/tq30-$(id -u)
fi
store_b=$(readlink -f "$work/copy-B/data/Ostrel/TavolimQuenar3/dados")
socket_b=$rt/tq30-$(printf %s "$store_b" | sha256sum | cut -c1-32).sock
for _ in $(seq 300); do [ -S "$socket_b" ] && break; sleep 0.1; done
[ -S "$socket_b" ] || fail "B's tq30 opened no command socket ($socket_b)"

step "B syncs through its running tq30: A's reminders arrive, B's own goes up"
synced B "recebidos 3, enviados 1, alterados 0, excluídos 0, conflitos 0"
both="$due  Nenhuma  Reunião às 15h — café
$week 07:45  Semanal  Remédio da pressão | depois do café
$month 18:00  Mensal  Pagar o aluguel
$year 09:00  Anual  Aniversário da Bia"
listed B "$both" first-sync
[ "$(on_server)" -eq 4 ] || fail "$(on_server) items on the server after B's sync, expected 4"

# B's store had nothing due: this window shows that the reminders came into the running
# program's own store, not behind its back.
step "B's tq30 announces A's due reminder"
reminder_window || fail "no window for the reminder that came from A"
shot "$out/synced-reminder-window.png"
excluir_yes synced-delete-question
kill -0 "$app_b" 2>/dev/null || fail "B's tq30 ended"

step "B: the weekly one moved (excluir + novo), synced; A follows"
cmd B excluir "$week" 07:45
cmd B novo "$week" 08:15 --repetir semanal "Remédio da pressão (nova hora)"
# B's tq30 now keeps the password it synced with and syncs a few seconds after each change on
# its own: what this sync itself sends depends on when that ran. The listings and the server
# say what matters.
synced B
after="$week 08:15  Semanal  Remédio da pressão (nova hora)
$month 18:00  Mensal  Pagar o aluguel
$year 09:00  Anual  Aniversário da Bia"
listed B "$after" changed
synced A "recebidos 2, enviados 0, alterados 0, excluídos 2, conflitos 0"
listed A "$after" followed
[ "$(on_server)" -eq 3 ] || fail "$(on_server) items on the server at the end, expected 3"

step "synced again, nothing moves"
synced B "recebidos 0, enviados 0, alterados 0, excluídos 0, conflitos 0"
synced A "recebidos 0, enviados 0, alterados 0, excluídos 0, conflitos 0"
listed B "$after" again
kill -0 "$app_b" 2>/dev/null || fail "B's tq30 ended"
kill "$app_b"
wait "$app_b" 2>/dev/null

echo "PASS: system test (screenshots in $out)"
