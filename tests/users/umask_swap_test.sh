#!/bin/bash
# The installed layout's store folders under `umask 000`, and a second local user who puts his
# own in their place. A user of the test's own runs tq30-cmd with umask 000: the folders it makes
# (the data folder, Ostrel/, TavolimQuenar3/, dados/) are 0700 and the store's files 0600. Then,
# wherever a folder above them lets him (made writable by the test), the other user moves one of
# them aside and makes his own there, 0777, holding a store with his own reminder: every command
# of the user refuses the store with the sentence that names the folder and why, opens no file
# below it (strace), shows none of the other user's reminders, and leaves both users' files as
# they were.
# Two users made here with useradd (root only; skipped otherwise), removed at the end.
#   umask_swap_test.sh BIN_DIR
set -uo pipefail
bin=$(cd "$1" && pwd)
[ "$(id -u)" = 0 ] || { echo "SKIP: needs root to add the two local users"; exit 77; }
for tool in useradd userdel setpriv strace sha256sum; do
  command -v "$tool" >/dev/null ||
    { echo "FAIL: $tool is not installed (scripts/install-deps.sh test installs it)"; exit 1; }
done

victim=tq30u$$
other=tq30x$$
prefix=/tmp/tq30-prefix-$$ # the programs, installed
shared=/tmp/tq30-shared-$$ # a data folder anyone may write
trace=$(mktemp)
cleanup() {
  local uid
  uid=$(id -u "$victim" 2>/dev/null) && rm -rf "/tmp/tq30-$uid"
  rm -rf "$prefix" "$shared" "$trace" "/tmp/tq30-export-$$.ics"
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
home=$(getent passwd "$victim" | cut -d: -f6)

# The programs as a package lays them out: root's, read-only to the users, no dados/ beside the
# executable, so that the store goes to the user's data folder.
mkdir -p "$prefix/bin" "$prefix/share/tavolim-quenar"
cp "$bin/tq30-cmd" "$prefix/bin/" && cp -r "$bin/dados" "$prefix/share/tavolim-quenar/" ||
  fail "no tq30-cmd or dados/ in $bin"
rm -f "$prefix"/share/tavolim-quenar/dados/tq2003.* "$prefix"/share/tavolim-quenar/dados/sincronizacao.*
chmod -R go-w,a+rX "$prefix"

# tq30-cmd ARGS... of the user, under umask 000, its data folder $data (~/.local/share when
# empty): its output in $said, its exit code in $code, the files it opened in $trace.
data=
cmd() {
  local env=(PATH=/usr/bin:/bin HOME="$home" LANG=pt_BR.UTF-8)
  [ -n "$data" ] && env+=(XDG_DATA_HOME="$data")
  # A sanitizer build's options go along; LeakSanitizer does not run under strace.
  env+=(ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0")
  [ -n "${UBSAN_OPTIONS:-}" ] && env+=(UBSAN_OPTIONS="$UBSAN_OPTIONS")
  said=$( (umask 000 && exec strace -f -qq -e trace=open,openat,openat2,creat -o "$trace" \
    setpriv --reuid="$victim" --regid="$victim" --clear-groups \
    env -i "${env[@]}" "$prefix/bin/tq30-cmd" "$@") 2>&1)
  code=$?
}
owner_mode() { stat -c '%U %a' "$1"; }
sums() { find "$1" -type f -exec sha256sum {} + | sort; }

# As the other user: a store of his own in the folder $1 (an index entry and its text).
their_store() {
  setpriv --reuid="$other" --regid="$other" --clear-groups /usr/bin/python3 - "$1" <<'PY'
import datetime, os, struct, sys
folder = sys.argv[1]
text = "Lembrete do intruso".encode("cp1252")
when = (datetime.date(2027, 2, 11) - datetime.date(1899, 12, 30)).days + 9 / 24
with open(os.path.join(folder, "tq2003.idx"), "wb") as f:
    f.write(struct.pack("<diiHBB", when, 0, 0, len(text), 0, 0))
with open(os.path.join(folder, "tq2003.dat"), "wb") as f:
    f.write(text)
for name in ("tq2003.idx", "tq2003.dat"):
    os.chmod(os.path.join(folder, name), 0o666)
PY
}

# ---- The folders made under umask 000 ---------------------------------------------------------
cmd novo 10/02/2027 08:00 "Lembrete da vítima"
[ $code -eq 0 ] || fail "novo: $said"
base=$home/.local/share
store=$base/Ostrel/TavolimQuenar3/dados
for folder in "$home/.local" "$base" "$base/Ostrel" "$base/Ostrel/TavolimQuenar3" "$store"; do
  [ "$(owner_mode "$folder")" = "$victim 700" ] ||
    fail "$folder is $(owner_mode "$folder"), not $victim 700"
done
for f in tq2003.idx tq2003.dat tq2003.lock; do
  [ "$(owner_mode "$store/$f")" = "$victim 600" ] ||
    fail "$store/$f is $(owner_mode "$store/$f"), not $victim 600"
done
mine="10/02/2027 08:00  Nenhuma  Lembrete da vítima"
cmd listar 01/01/2027 31/12/2027
[ "$said" = "$mine" ] || fail "listar: $said"

# refused FOLDER WHY: every command of the user refuses the store naming FOLDER for WHY, opens
# nothing below $base/Ostrel, and shows none of the other user's reminders; the files below
# $base stay as they were.
refused() {
  local sentence="Tavolim Quenar 3.0: A pasta dos lembretes $1 não pode ser usada: $2."
  local before command
  before=$(sums "$base")
  for command in "listar 01/01/2027 31/12/2027" "novo 12/02/2027 10:00 Outro" \
    "exportar /tmp/tq30-export-$$.ics" "excluir 11/02/2027 09:00"; do
    # shellcheck disable=SC2086 # the words of the command
    cmd $command
    [ $code -ne 0 ] || fail "tq30-cmd $command went through: $said"
    grep -qxF "$sentence" <<<"$said" || fail "tq30-cmd $command said: $said
expected: $sentence"
    ! grep -q "intruso" <<<"$said" || fail "tq30-cmd $command showed the other user's reminder"
    if grep -E "open[a-z0-9]*\([^\"]*\"$base/Ostrel[^\"]*/[^\"/]*\"" "$trace"; then
      fail "tq30-cmd $command opened a file below $base/Ostrel"
    fi
  done
  [ ! -e "/tmp/tq30-export-$$.ics" ] || fail "exportar wrote its file"
  [ "$(sums "$base")" = "$before" ] || fail "files below $base changed"
}

# ---- dados/ swapped where its parent is writable by all ---------------------------------------
echo "== TavolimQuenar3/ writable by all, the path to it open: the other user's dados/ there"
chmod 0711 "$home" "$home/.local" "$base" "$base/Ostrel"
chmod 0777 "$base/Ostrel/TavolimQuenar3"
setpriv --reuid="$other" --regid="$other" --clear-groups sh -c \
  "umask 000 && mv '$store' '$store.velho' && mkdir '$store'" || fail "the other user could not swap dados/"
their_store "$store" || fail "the other user's store"
[ "$(owner_mode "$store")" = "$other 777" ] || fail "$store is $(owner_mode "$store")"
refused "$base/Ostrel/TavolimQuenar3" "outros usuários podem gravar nela (modo 0777)"

echo "== TavolimQuenar3/ the user's alone again: the other user's dados/ still in it"
chmod 0700 "$base/Ostrel/TavolimQuenar3"
refused "$store" "pertence a outro usuário"

# ---- Ostrel/ swapped in a data folder anyone may write ----------------------------------------
echo "== a data folder anyone may write: the other user's Ostrel/ in place of the user's"
mkdir -m 0777 "$shared" && chmod 0777 "$shared"
data=$shared base=$shared store=$shared/Ostrel/TavolimQuenar3/dados
cmd novo 10/02/2027 08:00 "Lembrete da vítima"
[ $code -eq 0 ] || fail "novo in $shared: $said"
for folder in "$base/Ostrel" "$base/Ostrel/TavolimQuenar3" "$store"; do
  [ "$(owner_mode "$folder")" = "$victim 700" ] ||
    fail "$folder is $(owner_mode "$folder"), not $victim 700"
done
setpriv --reuid="$other" --regid="$other" --clear-groups sh -c \
  "umask 000 && mv '$base/Ostrel' '$base/Ostrel.velho' && mkdir -p '$store'" ||
  fail "the other user could not swap Ostrel/"
their_store "$store" || fail "the other user's store"
refused "$base/Ostrel" "pertence a outro usuário"
echo "PASS"
