#!/usr/bin/env bash
# A store on a real full disk under a running tq30. The program folder's dados/ is a small file
# system of the test's own (a tmpfs of 512 KB, in a private mount namespace), filled to the last
# block; tq30 runs on Xvfb and its sync receives two items of a Radicale of the test's own on
# loopback. The run fails and its message names the file and "não há espaço", and while the
# disk stays full tq30 still runs, its command socket answers (tq30-cmd listar), its next alarm
# opens, and every file of the store is the same byte for byte. Once there is room the same
# items come in.
#   fulldisk_test.sh BIN_DIR   (the build's bin/: tq30, tq30-cmd and dados/)
# Logs and screenshots stay in BIN_DIR/../fulldisk-test/.
set -uo pipefail
bin=$(cd "$1" && pwd)

# The mount must be seen by nothing else: the script runs again in a mount namespace of its own
# (a user namespace's where we are not root), which goes with its last process however it ends.
if [ -z "${TQ30_FULLDISK_NS:-}" ]; then
  ns=(unshare -m --propagation private)
  [ "$(id -u)" -eq 0 ] || ns=(unshare -rm --propagation private)
  TQ30_FULLDISK_NS=1 exec "${ns[@]}" "$0" "$@"
fi

out=$bin/../fulldisk-test
source "$(dirname "$0")/common.sh"
need_tools Xvfb openbox xdotool xwininfo import faketime unshare mount umount openssl sha256sum
/usr/bin/python3 -c 'import radicale' 2>/dev/null || fail "python3-radicale is not installed"
fake_clock || fail "libfaketime.so.1 not found"

x_desktop tq30 tq30-cmd
dados=$prog/dados
cmd() { # tq30-cmd on the program's clock; its output in $said, its exit code in $code
  said=$(TQ30_SENHA="$dav_password" faked "$prog/tq30-cmd" "$@" 2>&1)
  code=$?
  printf '$ tq30-cmd %s (exit %d)\n%s\n' "$*" "$code" "$said" >>"$out/cmd.log"
}
ok() { cmd "$@"; [ $code -eq 0 ] || fail "tq30-cmd $* (exit $code): $said"; }
set_offset 0

# ---- The small disk over dados/: the shipped day events and the default alarm sound -----------
step "a tmpfs of 512 KB as the program folder's dados/"
mv "$dados" "$work/shipped" && mkdir "$dados" || fail "dados/ could not be set aside"
mount -t tmpfs -o size=512k,mode=0700 tq30-teste "$dados" || fail "tmpfs could not be mounted"
mounts+=("$dados")
mkdir "$dados/sons" && cp -r "$work/shipped/datas" "$dados/" &&
  cp "$work/shipped/sons/gongo.wav" "$dados/sons/" || fail "the shipped files do not fit"

# ---- A CalDAV server of our own: Radicale on a free loopback port -----------------------------
start_radicale

# ---- The program's clock: a day a month on, 08:00:30 when tq30 starts --------------------------
day=$(date -d '+30 days' +%Y-%m-%d)
alarm=$(date -d "$day 08:01:00" +%s)
dmy=$(date -d "@$alarm" +%d/%m/%Y)

step "sync set up with a new calendar; three reminders, one of them due at 08:01"
ok sincronizacao configurar "$server" "$dav_user" --criar
calendar=$(find "$dav/storage/collection-root/$dav_user" -mindepth 1 -maxdepth 1 -type d | head -n1)
[ -n "$calendar" ] || fail "no calendar on the server"
calendar=${server}$dav_user/$(basename "$calendar")/
ok novo "$dmy" 08:01 "Alarme com o disco cheio"
ok novo "$dmy" 15:00 "Reunião à tarde"
ok novo 25/12/2030 09:00 --repetir anual "Natal"
ok sincronizar
listing="$dmy 08:01  Nenhuma  Alarme com o disco cheio
$dmy 15:00  Nenhuma  Reunião à tarde
25/12/2030 09:00  Anual  Natal"
ok listar 01/01/1900 31/12/9999
[ "$said" = "$listing" ] || fail "the store holds: $said"

# ---- The disk filled to the last block ---------------------------------------------------------
step "the disk filled"
dd if=/dev/zero of="$dados/enchimento" bs=4k >/dev/null 2>&1
[ "$(df --output=avail -B1 "$dados" | tail -n1 | tr -d ' ')" = 0 ] || fail "the disk is not full: $(df -k "$dados")"
store_files() { (cd "$dados" && find . -maxdepth 1 -type f ! -name enchimento | sort | xargs sha256sum); }
store_files >"$out/store-before.txt"
cat "$out/store-before.txt"

# ---- Two items of a phone on the server --------------------------------------------------------
put_item() { # name start(YYYYmmddTHHMMSS, local) text
  printf '%s\r\n' "BEGIN:VCALENDAR" "VERSION:2.0" "PRODID:-//Telefone//PT" "BEGIN:VEVENT" \
    "UID:$1@exemplo" "DTSTAMP:20260101T000000Z" "DTSTART:$2" "DURATION:PT30M" "SUMMARY:$3" \
    "END:VEVENT" "END:VCALENDAR" >"$work/$1.ics"
  /usr/bin/python3 - "$calendar$1.ics" "$work/$1.ics" "$dav_user" "$dav_password" <<'PY' \
    || fail "PUT $1.ics"
import base64, sys, urllib.request
url, path, user, password = sys.argv[1:]
req = urllib.request.Request(url, data=open(path, "rb").read(), method="PUT", headers={
    "Content-Type": "text/calendar; charset=utf-8", "If-None-Match": "*",
    "Authorization": "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()})
sys.exit(0 if urllib.request.urlopen(req).status == 201 else 1)
PY
}
put_item consulta "$(date -d "$day 10:00" +%Y%m%dT%H%M%S)" "Consulta marcada no telefone"
put_item viagem "$(date -d "$day 18:30" +%Y%m%dT%H%M%S)" "Viagem marcada no telefone"

# ---- tq30 on the full disk ---------------------------------------------------------------------
step "start tq30 at 08:00:30 on the full disk"
set_offset_to "$day 08:00:30"
LD_PRELOAD=$libfaketime ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 \
  "$prog/tq30" MINIMIZE >"$out/tq30.log" 2>&1 &
app=$!
pids+=($app)
# Ready once its command socket, named after the store, is in the user's private runtime folder.
rt=/run/user/$(id -u)
if [ ! -d "$rt" ] || [ -L "$rt" ] || [ ! -O "$rt" ] || [ "$(stat -c %a "$rt")" != 700 ]; then
  rt=/tmp/tq30-$(id -u)
fi
socket=$rt/tq30-$(printf %s "$(readlink -f "$dados")" | sha256sum | cut -c1-32).sock
wait_for 60 test -S "$socket" || fail "tq30 opened no command socket ($socket)"

step "the sync receives the two items: it fails"
cmd sincronizar
echo "$said"
[ $code -ne 0 ] || fail "the sync went through on a full disk: $said"
failed=$said # its words are checked last: what the program does with the disk full comes first

step "tq30 goes on: its socket answers, the store as it was"
kill -0 $app 2>/dev/null || fail "tq30 ended"
ok listar 01/01/1900 31/12/9999
[ "$said" = "$listing" ] || fail "tq30 lists: $said"

step "its next alarm opens at 08:01"
alarm_window() {
  local w
  for w in $(xdotool search --onlyvisible --name "Tavolim Quenar 3.0" 2>/dev/null); do
    xdotool getwindowgeometry "$w" 2>/dev/null | grep -q 'Geometry: 255x' && return 0
  done
  return 1
}
wait_for 60 alarm_window || fail "no alarm window"
[ "$(faked date +%s)" -ge "$alarm" ] || fail "the alarm opened before 08:01"
shot "$out/alarm.png"
kill -0 $app 2>/dev/null || fail "tq30 ended"
store_files >"$out/store-after.txt"
diff "$out/store-before.txt" "$out/store-after.txt" || fail "the store changed on the full disk"

step "room again: the same two items come in"
rm "$dados/enchimento"
ok sincronizar
[ "$said" = "Sincronizado: recebidos 2, enviados 0, alterados 0, excluídos 0, conflitos 0." ] ||
  fail "the sync with room: $said"
ok listar 01/01/1900 31/12/9999
[ "$said" = "$dmy 08:01  Nenhuma  Alarme com o disco cheio
$dmy 10:00  Nenhuma  Consulta marcada no telefone
$dmy 15:00  Nenhuma  Reunião à tarde
$dmy 18:30  Nenhuma  Viagem marcada no telefone
25/12/2030 09:00  Anual  Natal" ] || fail "the store holds: $said"
kill -0 $app 2>/dev/null || fail "tq30 ended"

step "the failed run's message named the file and the full disk"
# The first write of the run that fails may be the sync's state beside the store, or the store.
grep -q "$dados/[a-z0-9]*\.[a-z.]*\b.*não há espaço no disco" <<<"$failed" ||
  fail "the sync's message names no file of the store and no full disk: $failed"
echo "PASS"
