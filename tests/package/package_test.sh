#!/usr/bin/env bash
# The .deb made from this build (CPack, as scripts/package.sh does), unpacked with dpkg-deb -x
# into a temporary root: its launcher and metainfo pass their validators, its dependencies
# were computed, and its tq30, run there by an ordinary user with a fresh HOME on the
# offscreen platform, keeps that user's reminders under XDG_DATA_HOME and reads the shipped
# event files and sounds from the package's own data folder, writing nothing in the package.
#   package_test.sh BUILD_DIR
set -uo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
app=
cleanup() {
  [ -n "$app" ] && stop
  chmod -R u+w "$work" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
step() { echo "== $*"; }
for tool in cpack dpkg-deb dpkg-shlibdeps desktop-file-validate appstreamcli strace groff; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/install-deps.sh)"
done

step "cpack"
cpack --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/pkg/tavolim-quenar_*.deb 2>/dev/null | head -n1)
[ -n "$deb" ] || fail "no .deb made"

step "dependencies"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for d in libqt6core6 libqt6widgets6 libqt6multimedia6 libc6 qt6-translations-l10n qt6-qpa-plugins qt6-wayland; do
  [[ ",$depends," == *[\ ,]"$d"[\ ,\(]* ]] || fail "Depends lacks $d"
done

step "unpack"
root=$work/root
dpkg-deb -x "$deb" "$root" || fail "dpkg-deb -x"
share=$root/usr/share
for f in usr/bin/tq30 usr/bin/tq30-cmd usr/bin/tq99import \
         usr/share/doc/tavolim-quenar/copyright \
         usr/share/man/man1/tq30.1.gz usr/share/man/man1/tq30-cmd.1.gz usr/share/man/man1/tq99import.1.gz \
         usr/share/tavolim-quenar/dados/datas/santos.txt usr/share/tavolim-quenar/dados/datas/datas.txt \
         usr/share/tavolim-quenar/dados/sons/gongo.wav usr/share/tavolim-quenar/dados/sons/carrilhão.wav \
         usr/share/icons/hicolor/scalable/apps/br.com.ostrel.TavolimQuenar3.svg \
         usr/share/icons/hicolor/16x16/apps/br.com.ostrel.TavolimQuenar3.png \
         usr/share/icons/hicolor/256x256/apps/br.com.ostrel.TavolimQuenar3.png; do
  [ -e "$root/$f" ] || fail "the package lacks /$f"
done
[ -e "$root/usr/bin/dados" ] && fail "the package has a dados/ beside the programs"
grep -q '^Exec=tq30$' "$share/applications/br.com.ostrel.TavolimQuenar3.desktop" \
  || fail "the launcher does not start tq30 from PATH"
grep -q '^Icon=br.com.ostrel.TavolimQuenar3$' "$share/applications/br.com.ostrel.TavolimQuenar3.desktop" \
  || fail "the launcher does not name the theme icon"

step "manual pages"
for page in tq30 tq30-cmd tq99import; do
  out=$(zcat "$share/man/man1/$page.1.gz" | LC_ALL=C.UTF-8 groff -k -man -Tutf8 -ww -z 2>&1) \
    || fail "groff on $page.1"
  [ -z "$out" ] || fail "groff warns about $page.1: $out"
  zcat "$share/man/man1/$page.1.gz" | grep -q '^\.SH NOME' || fail "$page.1 is not in Portuguese"
done
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  "$share/doc/tavolim-quenar/copyright" || fail "the copyright file is not machine-readable"

step "validators"
desktop-file-validate "$share/applications/br.com.ostrel.TavolimQuenar3.desktop" \
  "$share/tavolim-quenar/autostart/br.com.ostrel.TavolimQuenar3.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$share/metainfo/br.com.ostrel.TavolimQuenar3.metainfo.xml" \
  || fail "appstreamcli validate"
for exe in "$root"/usr/bin/*; do
  grep -q "<binary>$(basename "$exe")</binary>" "$share/metainfo/br.com.ostrel.TavolimQuenar3.metainfo.xml" \
    || fail "the metainfo does not provide $(basename "$exe")"
done

# ---- An ordinary user with a fresh HOME --------------------------------------------------------
chmod -R a-w "$root"
chmod 755 "$work"
home=$work/home
mkdir -p "$home" "$work/run"
chmod 700 "$work/run"
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  chown 65534:65534 "$home" "$work/run"
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
listing() { (cd "$root" && find . -printf '%p %s %m\n' | sort); }
before=$(listing)
store=$home/.local/share/Ostrel/TavolimQuenar3/dados

# run TRACE: starts the unpacked tq30 MINIMIZE under strace, the user's own environment only.
run() {
  strace -f -qq -e trace=%file -o "$1" \
    "${as_user[@]}" env -i PATH=/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR="$work/run" \
    QT_QPA_PLATFORM=offscreen LANG=pt_BR.UTF-8 ASAN_OPTIONS="${ASAN_OPTIONS:-}" \
    UBSAN_OPTIONS="${UBSAN_OPTIONS:-}" "$root/usr/bin/tq30" MINIMIZE >"$1.out" 2>&1 &
  app=$!
}
# wait_for SECONDS COMMAND...: true once the command succeeds.
wait_for() {
  local n=$(($1 * 5))
  shift
  for _ in $(seq "$n"); do
    "$@" && return 0
    kill -0 "$app" 2>/dev/null || return 1
    sleep 0.2
  done
  return 1
}
# Ends tq30 (strace's child) as the session's end would, then strace with it.
stop() {
  local child
  child=$(ps -o pid= --ppid "$app" 2>/dev/null)
  [ -n "$child" ] && kill $child 2>/dev/null
  wait "$app" 2>/dev/null
  app=
}
opened() { grep -F "$2" "$1" | grep -qv ENOENT; }

step "first start: the reminder files created under XDG_DATA_HOME"
run "$work/trace1"
wait_for 60 opened "$work/trace1" "$share/tavolim-quenar/dados/datas/datas.txt" \
  || { cat "$work/trace1.out"; fail "the event files were not read from the package"; }
opened "$work/trace1" "$share/tavolim-quenar/dados/datas/santos.txt" || fail "santos.txt not read from the package"
wait_for 30 test -f "$store/tq2003.dat" || fail "no reminder files in $store"
[ -f "$store/tq2003.idx" ] || fail "no index file in $store"
[ "$(stat -c %a "$store")" = 700 ] || fail "$store is readable by others"
stop

step "second start: a due reminder sounds the installed gong"
# One reminder, 1 January 2000 12:00, text "teste": due whenever the test runs.
printf '\x00\x00\x00\x00\xd0\xd5\xe1\x40\x01\x00\x00\x00\x00\x00\x00\x00\x05\x00\x00\x00' \
  | "${as_user[@]}" tee "$store/tq2003.idx" >/dev/null
printf 'teste' | "${as_user[@]}" tee "$store/tq2003.dat" >/dev/null
run "$work/trace2"
wait_for 60 opened "$work/trace2" "$share/tavolim-quenar/dados/sons/gongo.wav" \
  || { cat "$work/trace2.out"; fail "the alarm did not look for the package's gongo.wav"; }
stop
[ "$(stat -c %s "$store/tq2003.idx")" = 20 ] || fail "the reminder went away"

step "the package is untouched"
[ "$(listing)" = "$before" ] || fail "files changed under the package's root"
echo "PASS"
