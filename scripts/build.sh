#!/usr/bin/env bash
# Configures and builds into ${BUILD_DIR:-build}. SANITIZE=1 builds with AddressSanitizer and
# UndefinedBehaviorSanitizer. Used by run.sh, test.sh and package.sh.
#   build.sh            everything: the programs, the tests, the benchmarks, the package's files
#   build.sh programs   tq30, tq30-cmd and tq99import only (a new build folder is configured
#                       without tests and benchmarks, whose packages run.sh does not install)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
# Line tables only (-g1): enough for stack traces and debuggers' line numbers, and the build
# takes much less time than with full debug information.
args=(-G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo}
      "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")
targets=()
if [ "${1:-}" = programs ]; then
  targets=(--target tq30 tq30-cmd tq99import)
  [ -f "$build/CMakeCache.txt" ] || args+=(-DTQ_TESTS=OFF -DTQ_BENCH=OFF)
else
  args+=(-DTQ_TESTS=ON -DTQ_BENCH=ON)
fi
if [ "${SANITIZE:-0}" = 1 ]; then
  args+=(-DTQ_SANITIZE=ON -DTQ_BENCH=OFF "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1")
fi
cmake -S . -B "$build" "${args[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)" "${targets[@]}"
