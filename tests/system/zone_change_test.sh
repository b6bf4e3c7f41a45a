#!/usr/bin/env bash
# The computer's zone changes under a running tq30: São Paulo, then Lisbon, then São Paulo
# again, the way a user's system changes it (/etc/localtime pointing at another zone file, in a
# private mount namespace of the program's own), while its wall and steady clocks run 30 times
# fast (libfaketime). The store holds three synced items of a phone, one in each zone's time
# (São Paulo, Lisbon, New York), received from a Radicale of the test's own on loopback. Each
# rings once at its moment whatever the zone meanwhile (the running program moves the synced
# reminders to the new zone), and a window snoozed just before a change of zone stays away
# for its five minutes, east and west.
#   zone_change_test.sh BIN_DIR   (the build's bin/: tq30, tq30-cmd and dados/)
# Logs and screenshots stay in BIN_DIR/../zone-change-test/.
set -uo pipefail
bin=$(cd "$1" && pwd)
out=$bin/../zone-change-test
source "$(dirname "$0")/common.sh"
need_tools Xvfb openbox xdotool xwininfo import faketime unshare mount openssl
/usr/bin/python3 -c 'import radicale' 2>/dev/null || fail "python3-radicale is not installed"
libfaketime=$(ls /usr/lib/*/faketime/libfaketime.so.1 2>/dev/null | head -n1)
[ -n "$libfaketime" ] || fail "libfaketime.so.1 not found"
zones=/usr/share/zoneinfo
for z in America/Sao_Paulo Europe/Lisbon America/New_York; do
  [ -f "$zones/$z" ] || fail "no zone file $zones/$z (tzdata)"
done

x_desktop tq30 tq30-cmd
cmd() { # tq30-cmd (the real clock, São Paulo's zone through TZ); its output in $said
  said=$(TQ30_SENHA="$dav_password" "$prog/tq30-cmd" "$@" 2>&1)
  local code=$?
  printf '$ tq30-cmd %s\n%s\n' "$*" "$said" >>"$out/cmd.log"
  [ $code -eq 0 ] || fail "tq30-cmd $* (exit $code): $said"
}

# ---- A CalDAV server of our own: Radicale on a free loopback port -----------------------------
start_radicale

# ---- The day: a month from now, the faked clock starting at 08:00 in São Paulo ----------------
day=$(date -d '+30 days' +%Y-%m-%d)
start=$(TZ=America/Sao_Paulo date -d "$day 08:00:00" +%s)
at() { echo $((start + $1 * 60)); }           # the moment $1 faked minutes after the start
local_in() { TZ=$1 date -d "@$2" +%Y%m%dT%H%M%S; } # that moment's wall time in zone $1
sp_minute() { TZ=America/Sao_Paulo date -d "@$1" '+%d/%m/%Y %H:%M'; }
sp_item=$(at 3) lisbon_item=$(at 10) ny_item=$(at 17)
east=$((start + 5 * 60 + 30)) west=$((start + 12 * 60 + 30)) end=$(at 19)

# ---- Three items of a phone, one in each zone, synced into the store ---------------------------
step "set up with a new calendar; a phone's items in São Paulo's, Lisbon's and New York's time"
cmd sincronizacao configurar "$server" "$dav_user" --criar
calendar=$(find "$dav/storage/collection-root/$dav_user" -mindepth 1 -maxdepth 1 -type d | head -n1)
[ -n "$calendar" ] || fail "no calendar on the server"
calendar=${server}$dav_user/$(basename "$calendar")/
vtimezone() { # zone, its VTIMEZONE lines (standard and summer time as the phone writes them)
  case $1 in
  America/Sao_Paulo) printf '%s\r\n' "BEGIN:VTIMEZONE" "TZID:$1" "BEGIN:STANDARD" \
    "DTSTART:19700101T000000" "TZOFFSETFROM:-0300" "TZOFFSETTO:-0300" "TZNAME:-03" \
    "END:STANDARD" "END:VTIMEZONE" ;;
  Europe/Lisbon) printf '%s\r\n' "BEGIN:VTIMEZONE" "TZID:$1" "BEGIN:DAYLIGHT" \
    "DTSTART:19700329T010000" "TZOFFSETFROM:+0000" "TZOFFSETTO:+0100" \
    "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU" "TZNAME:WEST" "END:DAYLIGHT" "BEGIN:STANDARD" \
    "DTSTART:19701025T020000" "TZOFFSETFROM:+0100" "TZOFFSETTO:+0000" \
    "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU" "TZNAME:WET" "END:STANDARD" "END:VTIMEZONE" ;;
  America/New_York) printf '%s\r\n' "BEGIN:VTIMEZONE" "TZID:$1" "BEGIN:DAYLIGHT" \
    "DTSTART:19700308T020000" "TZOFFSETFROM:-0500" "TZOFFSETTO:-0400" \
    "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=2SU" "TZNAME:EDT" "END:DAYLIGHT" "BEGIN:STANDARD" \
    "DTSTART:19701101T020000" "TZOFFSETFROM:-0400" "TZOFFSETTO:-0500" \
    "RRULE:FREQ=YEARLY;BYMONTH=11;BYDAY=1SU" "TZNAME:EST" "END:STANDARD" "END:VTIMEZONE" ;;
  esac
}
put_item() { # name zone moment text
  {
    printf '%s\r\n' "BEGIN:VCALENDAR" "VERSION:2.0" "PRODID:-//Telefone//PT"
    vtimezone "$2"
    printf '%s\r\n' "BEGIN:VEVENT" "UID:$1@exemplo" "DTSTAMP:20260101T000000Z" \
      "DTSTART;TZID=$2:$(local_in "$2" "$3")" "DURATION:PT30M" "SUMMARY:$4" "END:VEVENT" \
      "END:VCALENDAR"
  } >"$work/$1.ics"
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
put_item sao-paulo America/Sao_Paulo "$sp_item" "Consulta em São Paulo"
put_item lisboa Europe/Lisbon "$lisbon_item" "Chamada para Lisboa"
put_item nova-york America/New_York "$ny_item" "Reunião com Nova York"
cmd sincronizar
[ "$said" = "Sincronizado: recebidos 3, enviados 0, alterados 0, excluídos 0, conflitos 0." ] \
  || fail "the first sync: $said"
listed() { # every reminder, as São Paulo's wall clock shows them
  cmd listar 01/01/1900 31/12/9999
  [ "$said" = "$(sp_minute "$sp_item")  Nenhuma  Consulta em São Paulo
$(sp_minute "$lisbon_item")  Nenhuma  Chamada para Lisboa
$(sp_minute "$ny_item")  Nenhuma  Reunião com Nova York" ] || fail "the store holds ($1):
$said"
}
listed "synced"

# ---- /etc of the program's own: each entry the machine's, but localtime and timezone -----------
# A mount on /etc/localtime itself would land on the file it points to: Qt names the zone after
# that link's target, and the C library reads the file. So the program's /etc is a folder of
# links to the machine's own (bound to $work/host-etc inside its namespace), where localtime is
# a link of the test's that it points at another zone with a rename.
etc=$work/etc host_etc=$work/host-etc
mkdir -p "$etc" "$host_etc"
for e in /etc/* /etc/.[!.]*; do
  [ -e "$e" ] || [ -L "$e" ] || continue
  case ${e#/etc/} in localtime | timezone) continue ;; esac
  ln -s "$host_etc/${e#/etc/}" "$etc/${e#/etc/}"
done
zone_to() { # the program's zone from now on
  ln -sfn "$zones/$1" "$etc/localtime.new" && mv -T "$etc/localtime.new" "$etc/localtime"
  echo "$1" >"$etc/timezone.new" && mv -T "$etc/timezone.new" "$etc/timezone"
}
zone_to America/Sao_Paulo

# ---- The faked clock: what tq30 reads, worked out from the real one ------------------------------
rate=30
now_ns() { date +%s%N; }
# The faked moment (in seconds since the epoch, with a tenth) at the real time $1 (ns).
faked_at() { echo $(((start * 10) + ($1 - t0) * rate / 100000000)) | sed 's/.$/.&/'; }
faked_now() { faked_at "$(now_ns)"; }
until_faked() { # sleeps until the faked clock reaches $1 (seconds since the epoch)
  local wait_ns=$(((($1 - start) * 1000000000) / rate - ($(now_ns) - t0)))
  [ $wait_ns -gt 0 ] && sleep "$(printf '%d.%09d' $((wait_ns / 1000000000)) $((wait_ns % 1000000000)))"
  return 0
}
hhmmss() { TZ=UTC date -d "@${1%.*}" +%H:%M:%SZ; }

# ---- The program in its namespace, its zone São Paulo's through /etc ----------------------------
step "start tq30 at $(sp_minute "$start") in São Paulo, its clocks $rate times fast"
ns=(unshare -m --propagation private)
[ "$(id -u)" -eq 0 ] || ns=(unshare -rm --propagation private)
t0=$(now_ns)
# A simple command chain that ends in exec: $! is tq30 itself.
"${ns[@]}" sh -c 'mount --bind /etc "$1" && mount --bind "$2" /etc && shift 2 && exec "$@"' \
  sh "$host_etc" "$etc" env -u TZ -u FAKETIME_DONT_FAKE_MONOTONIC LD_PRELOAD="$libfaketime" \
  FAKETIME="@$day 08:00:00 x$rate" FAKETIME_NO_CACHE=1 \
  ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 \
  "$prog/tq30" MINIMIZE >"$out/tq30.log" 2>&1 &
app=$!
pids+=($app)

# Reminder windows (255 pixels wide) on screen, their ids sorted on one line.
windows() {
  local w ids=()
  for w in $(xdotool search --onlyvisible --name "Tavolim Quenar 3.0" 2>/dev/null); do
    xdotool getwindowgeometry "$w" 2>/dev/null | grep -q 'Geometry: 255x' && ids+=("$w")
  done
  printf '%s\n' "${ids[@]}" | sort -n | tr '\n' ' ' | sed 's/ $//'
}
# Waits until the windows on screen are $1, for at most $2 faked minutes, failing should any
# other set show meanwhile; the faked moment it saw them in $seen.
shown=
windows_become() {
  local limit=$(($(now_ns) + $2 * 60000000000 / rate)) now
  while :; do
    now=$(windows)
    seen=$(faked_now)
    [ "$now" = "$1" ] && { shown=$now; return 0; }
    [ "$now" = "$shown" ] || fail "windows [$now] at $(hhmmss "$seen"), expected [$shown], then [$1]"
    [ "$(now_ns)" -lt $limit ] || fail "still windows [$now] at $(hhmmss "$seen"), expected [$1]"
    sleep 0.02
  done
}
# Waits for one window more beside those shown, for at most $1 faked minutes: its id in $new.
lines() { tr ' ' '\n' <<<"$1" | grep . | sort; }
new_window() {
  local limit=$(($(now_ns) + $1 * 60000000000 / rate)) now added gone
  while :; do
    now=$(windows)
    seen=$(faked_now)
    if [ "$now" != "$shown" ]; then
      added=$(comm -13 <(lines "$shown") <(lines "$now"))
      gone=$(comm -23 <(lines "$shown") <(lines "$now"))
      [ -z "$gone" ] && [ -n "$added" ] && [ "$(wc -l <<<"$added")" -eq 1 ] \
        || fail "windows [$now] at $(hhmmss "$seen"), expected [$shown] and one more"
      new=$added shown=$now
      return 0
    fi
    [ "$(now_ns)" -lt $limit ] || fail "no new window by $(hhmmss "$seen")"
    sleep 0.02
  done
}
# Until the faked clock reaches $1, the windows on screen stay those shown.
unchanged_until() {
  local now
  while [ "$(faked_now | cut -d. -f1)" -lt "$1" ]; do
    now=$(windows)
    [ "$now" = "$shown" ] || fail "windows [$now] at $(hhmmss "$(faked_now)"), expected [$shown]"
    sleep 0.02
  done
}
# It rang at its moment: the faked moment seen lies in the minute of $1, within the check's
# ten seconds and the time it takes to see it.
on_time() { # moment what
  local s=${seen%.*}
  echo "$2: window at $(hhmmss "$seen") (due $(hhmmss "$1"))"
  [ "$s" -ge $(($1 - 2)) ] && [ "$s" -le $(($1 + 40)) ] || fail "$2 rang at $(hhmmss "$seen"), due at $(hhmmss "$1")"
}
# "Adiar 5 minutos" from the menu on the window's OK button: the faked moment of the choice in
# $snoozed_at.
snooze() {
  eval "$(xdotool getwindowgeometry --shell "$1")"
  xdotool mousemove $((X + 31 + 44)) $((Y + 181 + 10)) click 3
  sleep 0.3
  snoozed_at=$(faked_now)
  xdotool key --clearmodifiers Down Return
}
# Back after its five minutes on the steady clock: neither before, nor much after.
back_in_time() { # what
  local s=${seen%.*} due=$((${snoozed_at%.*} + 300))
  echo "$1: back at $(hhmmss "$seen") (snoozed at $(hhmmss "$snoozed_at"))"
  [ "$s" -ge $((due - 10)) ] && [ "$s" -le $((due + 40)) ] \
    || fail "$1 came back at $(hhmmss "$seen"), snoozed at $(hhmmss "$snoozed_at")"
}

wait_for 30 sh -c "ls '$prog'/dados/tq2003.lock >/dev/null 2>&1" || fail "tq30 did not start"
step "São Paulo's item rings at its moment; snoozed, it stays away across the zone moving east"
new_window 6
sp_win=$new
on_time "$sp_item" "São Paulo's item"
shot "$out/sao-paulo.png"
snooze "$sp_win"
windows_become "" 1
until_faked "$east"
zone_to Europe/Lisbon
echo "zone: Lisbon at $(hhmmss "$(faked_now)")"
windows_become "$sp_win" 6
back_in_time "the snoozed window"
shot "$out/back-after-east.png"

step "Lisbon's item rings at its moment, in Lisbon; snoozed, it stays away across the zone moving west"
new_window 4
lisbon_win=$new
on_time "$lisbon_item" "Lisbon's item"
snooze "$lisbon_win"
windows_become "$sp_win" 1
until_faked "$west"
zone_to America/Sao_Paulo
echo "zone: São Paulo at $(hhmmss "$(faked_now)")"
windows_become "$sp_win $lisbon_win" 6
back_in_time "the snoozed window"

step "New York's item rings at its moment, back in São Paulo; nothing else rings"
new_window 4
on_time "$ny_item" "New York's item"
unchanged_until "$end"
shot "$out/end.png"
kill -0 $app 2>/dev/null || fail "tq30 ended"
# Through the running program: each reminder at its item's moment, in São Paulo's time again.
listed "back in São Paulo"
echo "PASS"
