#!/usr/bin/env bash
# Installs what is missing, builds, and makes the Debian package with CPack:
# ${BUILD_DIR:-build}/package/tavolim-quenar_VERSION_ARCH.deb. Install it with
#   sudo apt install ./build/package/tavolim-quenar_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh test
./scripts/build.sh
build=${BUILD_DIR:-build}
rm -rf "$build/package"
cpack --config "$build/CPackConfig.cmake" -B "$build/package"
rm -rf "$build/package/_CPack_Packages"
ls "$build"/package/*.deb
