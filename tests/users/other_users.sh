#!/bin/bash
# Another local user and bare environments against a running tq30, with no /run/user folder:
# - another user made /tmp/tq30-UID first (mode 0777, a file inside): tq30 still starts and
#   takes commands, through a private folder of its own, and leaves that folder alone;
# - tq30-cmd from `env -i` (no HOME) and from `setpriv` (root's HOME kept) reaches the same
#   store through the running copy: each reminder lands once.
# Two users made here with useradd (root only; skipped otherwise), removed at the end.
#   other_users.sh BIN_DIR
set -uo pipefail
bin=$(cd "$1" && pwd)
[ "$(id -u)" = 0 ] || { echo "SKIP: needs root to add the second local user"; exit 77; }
for tool in useradd userdel setpriv; do
  command -v "$tool" >/dev/null ||
    { echo "FAIL: $tool is not installed (scripts/install-deps.sh test installs it)"; exit 1; }
done

victim=tq30v$$
other=tq30o$$
pid=
cleanup() {
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  fi
  [ -n "${planted:-}" ] && rm -rf "$planted"
  rm -rf "/tmp/runtime-$victim" # Qt's, without XDG_RUNTIME_DIR
  userdel -r "$victim" >/dev/null 2>&1
  userdel -r "$other" >/dev/null 2>&1
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

useradd -m -s /bin/sh "$victim" || fail "useradd $victim"
useradd -M -s /bin/sh "$other" || fail "useradd $other"
uid=$(id -u "$victim")
home=$(getent passwd "$victim" | cut -d: -f6)
[ -d "/run/user/$uid" ] && { echo "SKIP: /run/user/$uid exists"; exit 77; }

# The programs as a portable folder of the victim's.
copy=$home/tq30
mkdir -p "$copy"
cp "$bin/tq30" "$bin/tq30-cmd" "$copy/"
cp -r "$bin/dados" "$copy/"
chown -R "$victim:" "$copy"

# The other user's folder where ours would be.
planted=/tmp/tq30-$uid
rm -rf "$planted"
setpriv --reuid="$other" --regid="$other" --clear-groups sh -c \
  "mkdir '$planted' && chmod 0777 '$planted' && echo x > '$planted/planted'" ||
  fail "the other user could not make $planted"

# as_victim ENV...: the rest runs as the victim with exactly that environment.
as_victim() { setpriv --reuid="$victim" --regid="$victim" --clear-groups env -i "$@"; }

# Not through the function: $! must be the process that becomes tq30 (setpriv and env exec).
setpriv --reuid="$victim" --regid="$victim" --clear-groups env -i PATH=/usr/bin:/bin \
  QT_QPA_PLATFORM=offscreen "$copy/tq30" MINIMIZE >"$home/tq30.log" 2>&1 &
pid=$!
# Ready once its command socket is in the folder it made itself (up to 60 s on a loaded machine).
private=$home/.cache/tq30-$uid
for _ in $(seq 600); do
  ls "$private"/*.sock >/dev/null 2>&1 && break
  kill -0 "$pid" 2>/dev/null || { cat "$home/tq30.log"; fail "tq30 ended at start"; }
  sleep 0.1
done
ls "$private"/*.sock >/dev/null 2>&1 || { cat "$home/tq30.log"; fail "no command socket in $private"; }
[ "$(stat -c '%U %a' "$private")" = "$victim 700" ] || fail "$private is not private"

# env -i: no HOME at all. setpriv: root's HOME, USER and XDG folders kept.
said=$(as_victim PATH=/usr/bin:/bin "$copy/tq30-cmd" novo 10/02/2027 08:00 "Por env -i" 2>&1) ||
  fail "env -i: $said"
said=$(setpriv --reuid="$victim" --regid="$victim" --clear-groups \
  "$copy/tq30-cmd" novo 11/02/2027 09:00 "Por setpriv" 2>&1) || fail "setpriv: $said"
listed=$(as_victim PATH=/usr/bin:/bin "$copy/tq30-cmd" listar 01/02/2027 28/02/2027 2>&1) ||
  fail "listar: $listed"
expected=$'10/02/2027 08:00  Nenhuma  Por env -i\n11/02/2027 09:00  Nenhuma  Por setpriv'
[ "$listed" = "$expected" ] || fail "listed: $listed"
# They went through the running copy: it holds the store, and its own listing agrees.
kill -0 "$pid" 2>/dev/null || fail "tq30 ended"

# The other user's folder is as it was left.
[ "$(stat -c '%U %a' "$planted")" = "$other 777" ] || fail "$planted was changed"
[ "$(ls "$planted")" = planted ] || fail "something was made in $planted"
[ ! -e "/.local" ] || fail "a store was made under /"
# tq30 ends when asked, and the victim can go with it.
kill "$pid"
wait "$pid"
pid=
ps -u "$victim" >/dev/null && fail "processes of $victim left: $(ps -u "$victim" -o pid=,args=)"
echo "PASS"
