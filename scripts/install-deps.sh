#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those that are missing, quietly (apt's
# output goes to a log that is shown only when it fails). Runs as root or through sudo.
#   install-deps.sh run    what building and running tq30, tq30-cmd and tq99import needs
#   install-deps.sh test   that, and what building and running every test, benchmark and check
#                          needs (the default)
set -euo pipefail

run_packages=(
  # build
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-multimedia-dev libqt6opengl6-dev libxkbcommon-dev libgl-dev
  libxcb1-dev         # which window has the keyboard (X11), asked before an alarm opens
  qt6-svg-dev         # the launcher's scalable icon, drawn by the artwork code
  libical-dev         # iCalendar export and import
  qtkeychain-qt6-dev  # the calendar account's password, kept in the user's keyring
  qt6-base-private-dev # Qt's AT-SPI bridge, turned on when a screen reader starts after tq30
  # runtime: metric-compatible substitutes for Arial, Times New Roman and MS Sans Serif, and
  # Qt's own dialogs in Portuguese (installed with the program too)
  fonts-liberation2 fontconfig qt6-translations-l10n
  qt6-wayland         # Wayland sessions without XWayland: Qt's wayland platform plugin
)
test_packages=(
  libbenchmark-dev
  # Paradox tables for the importer's tests; calcurse checks our files against a real calendar
  # program
  pxlib-dev calcurse
  # the keyring's tests run a real Secret Service
  libsecret-1-0
  # fuzzers, checks by eye and the system test
  clang libclang-rt-14-dev
  xvfb xauth x11-utils x11-xserver-utils xdotool trayer openbox imagemagick
  weston  # a headless Wayland compositor: tq30 on Wayland without XWayland
  # a terminal the alarm test types into while an alarm opens
  xterm
  poppler-utils pulseaudio pulseaudio-utils sox strace
  # the reminder check and "Excluir" under a faked wall clock; the zone files a running tq30's
  # zone is changed to
  faketime tzdata
  # the .deb: CPack's dependencies through dpkg-shlibdeps, checks of the launcher, the metainfo
  # and the manual pages
  dpkg-dev desktop-file-utils appstream groff-base
  # a private session bus for the StatusNotifier tray test; a real notification server for the
  # desktop notifications' test
  dbus-daemon dunst
  # the calendar sync's tests: a CalDAV server and another client of it on loopback, a keyring
  # on a private session bus
  python3-radicale openssl vdirsyncer gnome-keyring libsecret-tools dbus-x11
  # the second CalDAV server the sync tests run against, and git to fill its collections for
  # the benchmarks
  xandikos git
  # Cyrus as a third CalDAV server for the sync tests, run by the tests' own master process
  cyrus-imapd cyrus-caldav sasl2-bin
  # SOGo as a CalDAV server for the sync tests, run with its own PostgreSQL and memcached
  sogo memcached postgresql
  # SabreDAV as a CalDAV server that asks for Digest, served by PHP's own web server from SQLite
  php-sabre-dav php-cli php-sqlite3
  # NetworkManager stood in for on a private bus, to tell the program the network came back;
  # and a Secret Service that never answers
  python3-dbus python3-gi
  # the accessibility test over AT-SPI: the accessibility bus, and pyatspi for /usr/bin/python3
  at-spi2-core python3-pyatspi dbus-bin
  # Orca reading tq30, through a speech-dispatcher of the test's own speaking with espeak-ng
  orca speech-dispatcher speech-dispatcher-espeak-ng
  # a second local user, bare environments and the network namespaces of the tests' own (another
  # machine for the sync's set-up, the window's addresses); a small full disk (tmpfs) in a
  # mount namespace of their own
  passwd util-linux mount iproute2
)

case "${1:-test}" in
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing ${#missing[@]} packages: ${missing[*]}"
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "Need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  as_root=(sudo)
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { "${as_root[@]}" apt-get update -qq &&
       "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
         -o Dpkg::Use-Pty=0 --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "Installing the packages failed (above: apt's output)." >&2
  exit 1
fi
# Servers that a package starts system-wide on install (where services may start): the tests run
# their own on loopback, so the ones just installed are stopped and left disabled.
started=()
[[ " ${missing[*]} " == *" cyrus-imapd "* ]] && started+=(cyrus-imapd)
[[ " ${missing[*]} " == *" sasl2-bin "* ]] && started+=(saslauthd)
[[ " ${missing[*]} " == *" speech-dispatcher "* ]] && started+=(speech-dispatcherd)
for s in "${started[@]}"; do
  if command -v systemctl >/dev/null && [ -d /run/systemd/system ]; then
    "${as_root[@]}" systemctl disable --now "$s" >/dev/null 2>&1 || true
  elif [ -x "/etc/init.d/$s" ]; then
    "${as_root[@]}" service "$s" stop >/dev/null 2>&1 || true
    "${as_root[@]}" update-rc.d "$s" disable >/dev/null 2>&1 || true
  fi
done
