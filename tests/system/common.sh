# What the scripts here share: $out (made empty) for logs and screenshots, $work (a temporary
# folder), the processes in pids stopped, the file systems in mounts unmounted and $work removed
# on exit, fail and step; then the pieces of a private desktop and a faked clock the scripts
# start as they need them.
#   out=... source common.sh
rm -rf "$out"
mkdir -p "$out"
work=$(mktemp -d)
pids=()
mounts=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  # Once nothing of ours has files open there; lazily should a process of another keep one.
  for m in "${mounts[@]}"; do umount "$m" 2>/dev/null || umount -l "$m"; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  shot "$out/failure.png"
  exit 1
}
step() { echo "== $*"; }
# A screenshot of the whole X screen, where there is one.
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
need_tools() { # tool...: fails the test unless each is on PATH
  local tool
  for tool; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/install-deps.sh test)"
  done
}

# ---- A desktop of the test's own --------------------------------------------------------------
# A home and XDG folders under $work, and no session bus: the user's own keyring and
# StatusNotifier host stay out of the test.
private_home() {
  export HOME=$work/home XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"
  chmod 700 "$XDG_RUNTIME_DIR"
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/no-bus-here
}
# program_folder NAME...: $prog, a portable folder holding the build's programs NAME ($bin/NAME)
# and its dados/ without a store.
program_folder() {
  prog=$work/prog
  mkdir -p "$prog"
  local p
  for p; do cp "$bin/$p" "$prog/" || fail "no $p in $bin"; done
  cp -r "$bin/dados" "$prog/dados" || fail "no dados/ in $bin"
  rm -f "$prog"/dados/tq2003.* "$prog"/dados/sincronizacao.*
}
# x_desktop NAME...: private_home with São Paulo's zone and Brazilian Portuguese,
# program_folder NAME..., Xvfb and openbox.
x_desktop() {
  private_home
  export TZ=America/Sao_Paulo LANG=pt_BR.UTF-8 LC_ALL=
  program_folder "$@"
  start_xvfb
  start_openbox
}
# Xvfb picks a free display itself (a display free by its lock file may still have its abstract
# socket taken by another program's server) and writes the number once it serves it.
start_xvfb() {
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >"$out/xvfb.log" 2>&1 &
  pids+=($!)
  wait_for 30 test -s "$work/display" || fail "Xvfb did not start"
  export DISPLAY=:$(head -n1 "$work/display") QT_QPA_PLATFORM=xcb
  unset WAYLAND_DISPLAY
}
start_openbox() { # and waits until it manages the screen
  openbox >"$out/openbox.log" 2>&1 &
  pids+=($!)
  wait_for 30 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"' \
    || fail "openbox did not start"
}
start_trayer() { # a notification area at the top right
  trayer --edge top --align right --widthtype request --height 24 --transparent false \
    >"$out/trayer.log" 2>&1 &
  pids+=($!)
}
# tray_icon TRIES: tq30's icon, a window of its inside trayer's panel, within TRIES half-seconds;
# its size and place on screen in icon_w, icon_h, icon_x, icon_y.
tray_icon() {
  local icon=
  for _ in $(seq "$1"); do
    icon=$(xwininfo -root -tree | awk '/\("panel" "trayer"\)/ { p = 1; next } p && /\("tq30" "tq30"\)/ { print; exit }')
    [ -n "$icon" ] && break
    sleep 0.5
  done
  [ -n "$icon" ] || return 1
  read -r icon_w icon_h icon_x icon_y < <(echo "$icon" | sed -E 's/.* ([0-9]+)x([0-9]+)[+-][0-9]+[+-][0-9]+ +\+(-?[0-9]+)\+(-?[0-9]+) *$/\1 \2 \3 \4/')
}
# "Encerrar o Programa" in the menu of the icon tray_icon found, then "Sim" to its question
# (screenshots tray-menu.png and exit-question.png).
exit_from_tray() {
  xdotool mousemove $((icon_x + icon_w / 2)) $((icon_y + icon_h / 2)) click 3
  sleep 1
  shot "$out/tray-menu.png"
  xdotool key --clearmodifiers e
  sleep 1
  shot "$out/exit-question.png"
  xdotool key --clearmodifiers alt+s
}

# ---- The program's clock faked (libfaketime): its wall clock alone, or all of its clocks fast --
# fake_clock: returns 1 when libfaketime is not installed. The offset is read from $clockfile
# at every reading.
fake_clock() {
  libfaketime=$(ls /usr/lib/*/faketime/libfaketime.so.1 2>/dev/null | head -n1)
  [ -n "$libfaketime" ] || return 1
  clockfile=$work/faketime
  export FAKETIME_TIMESTAMP_FILE=$clockfile FAKETIME_NO_CACHE=1 FAKETIME_DONT_FAKE_MONOTONIC=1
}
# (A sanitizer build wants its runtime first among the libraries; libfaketime only wraps the
# clock calls, so that order is not needed here.)
faked() {
  LD_PRELOAD=$libfaketime ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 "$@"
}
set_offset() { # seconds from the real clock, kept in $offset
  offset=$1
  echo "$( ((offset < 0)) && echo "$offset" || echo "+$offset")" >"$clockfile.new"
  mv "$clockfile.new" "$clockfile"
}
# The offset that makes the faked clock read $1 (a local date and time) now.
set_offset_to() { set_offset $(($(date -d "$1" +%s) - $(date +%s))); }
# fast_clock START RATE: after fake_clock, "${fast[@]}" COMMAND runs COMMAND with its wall and
# steady clocks reading START (a local date and time) when it starts and running RATE times fast,
# its timers with them (libfaketime shortens the waits of poll and sleep). Nothing may move that
# clock afterwards: its steady clocks would move with it, and set back they stall every timer.
# (An external command, so that "${fast[@]}" tq30 & gives tq30's own PID in $!.)
fast_clock() {
  fast=(env -u FAKETIME_TIMESTAMP_FILE -u FAKETIME_NO_CACHE -u FAKETIME_DONT_FAKE_MONOTONIC
    LD_PRELOAD="$libfaketime" FAKETIME="@$1 x$2"
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0")
}

# A CalDAV server of the test's own: Radicale on a free loopback port, an htpasswd user, its
# storage in $work/radicale; sets dav, dav_port, dav_user, dav_password and server, and waits
# until it answers.
start_radicale() {
  dav=$work/radicale
  mkdir -p "$dav/storage"
  dav_port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  dav_user=ana dav_password=segredo-1
  echo "$dav_user:$(openssl passwd -apr1 "$dav_password")" >"$dav/users"
  cat >"$dav/config" <<EOF
[server]
hosts = 127.0.0.1:$dav_port
[auth]
type = htpasswd
htpasswd_filename = $dav/users
htpasswd_encryption = md5
delay = 0
[rights]
type = owner_only
[storage]
filesystem_folder = $dav/storage
[web]
type = none
[logging]
level = warning
EOF
  /usr/bin/python3 -m radicale --config "$dav/config" >"$out/radicale.log" 2>&1 &
  pids+=($!)
  wait_for 30 bash -c "exec 3<>/dev/tcp/127.0.0.1/$dav_port" 2>/dev/null || fail "Radicale did not start"
  server=http://127.0.0.1:$dav_port/
}
