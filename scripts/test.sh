#!/usr/bin/env bash
# Installs what building and running every test needs (only what is missing), builds
# everything, and runs every test.
# BUILD_DIR and SANITIZE=1 as in build.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh test
./scripts/build.sh
build=${BUILD_DIR:-build}
if [ "${SANITIZE:-0}" = 1 ]; then
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=0}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
fi
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 900
