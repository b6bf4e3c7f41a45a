#!/usr/bin/env bash
# Installs what building and running the programs needs (only what is missing), builds the
# programs (tq30, tq30-cmd, tq99import), and starts tq30 on the current display.
# Arguments go to tq30 (e.g. MINIMIZE).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh run
./scripts/build.sh programs
exe=${BUILD_DIR:-build}/bin/tq30
if [ ! -x "$exe" ]; then
  echo "Built, but $exe does not exist yet." >&2
  exit 1
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "tq30 is built ($exe) but there is no display to start it on: set DISPLAY (X11) or WAYLAND_DISPLAY." >&2
  exit 1
fi
exec "$exe" "$@"
