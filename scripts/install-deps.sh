#!/usr/bin/env bash
# Installs the Debian packages the project needs to build, run and test.
# Only what is missing is installed; runs as root or through sudo.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-multimedia-dev libqt6opengl6-dev libxkbcommon-dev libgl-dev
  qt6-svg-dev  # the launcher's scalable icon, drawn by the artwork code
  libbenchmark-dev
  # runtime: metric-compatible substitutes for Arial, Times New Roman and MS Sans Serif
  fonts-liberation2 fontconfig
  # Paradox tables for the importer's tests
  pxlib-dev
  # iCalendar export and import; calcurse checks our files against a real calendar program
  libical-dev calcurse
  # the sync password in the desktop's keyring; its tests run a real Secret Service
  qtkeychain-qt6-dev libsecret-1-0 gnome-keyring
  # tests, checks by eye and the system test
  clang libclang-rt-14-dev
  xvfb xauth x11-utils x11-xserver-utils xdotool trayer openbox imagemagick
  poppler-utils pulseaudio pulseaudio-utils sox strace
  # Qt's own dialogs in Portuguese (installed with the program too)
  qt6-translations-l10n
  # the .deb: CPack's dependencies through dpkg-shlibdeps, checks of the launcher and metainfo
  dpkg-dev desktop-file-utils appstream
  # a private session bus for the StatusNotifier tray test
  dbus-daemon
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "Need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  as_root=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
