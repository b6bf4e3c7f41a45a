#!/usr/bin/env bash
# Configures and builds into ${BUILD_DIR:-build}. SANITIZE=1 builds with AddressSanitizer and
# UndefinedBehaviorSanitizer. Used by run.sh and test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
args=(-G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo})
if [ "${SANITIZE:-0}" = 1 ]; then
  args+=(-DTQ_SANITIZE=ON -DTQ_BENCH=OFF)
fi
cmake -S . -B "$build" "${args[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)"
