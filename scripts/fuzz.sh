#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang (AddressSanitizer and UndefinedBehaviorSanitizer)
# and runs each for SECONDS (default 60), starting from the seeds in tests/fuzz/seeds/<name>.
# A finding stops the run with its reproducer in build-fuzz/findings/.
#   scripts/fuzz.sh [SECONDS] [HARNESS...]
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-60}
shift || true
./scripts/install-deps.sh
build=${FUZZ_BUILD_DIR:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" -DTQ_FUZZ=ON -DTQ_BENCH=OFF >/dev/null
harnesses=("$@")
if [ ${#harnesses[@]} -eq 0 ]; then
  mapfile -t harnesses < <(ninja -C "$build" -t targets all | sed -n "s/^\(fuzz_[a-z_]*\): phony$/\1/p" | grep -v _autogen | sort -u)
fi
cmake --build "$build" -j "$(nproc)" --target "${harnesses[@]}"
mkdir -p "$build/findings" "$build/corpus"
for h in "${harnesses[@]}"; do
  corpus="$build/corpus/$h"
  mkdir -p "$corpus"
  seeds="tests/fuzz/seeds/${h#fuzz_}"
  echo "== $h ($secs s)"
  "$build/bin/$h" -max_total_time="$secs" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$build/findings/$h-" -print_final_stats=1 "$corpus" $( [ -d "$seeds" ] && echo "$seeds" ) 2>&1 \
    | grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units|==[0-9]+==ERROR|SUMMARY|Done)' || true
  if ls "$build/findings/$h-"* >/dev/null 2>&1; then
    echo "$h: finding in $build/findings" >&2
    exit 1
  fi
done
