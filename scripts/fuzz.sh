#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang (AddressSanitizer and UndefinedBehaviorSanitizer)
# and runs each for SECONDS (default 60), starting from the seeds in tests/fuzz/seeds/<name>.
# A finding stops the run with its reproducer in build-fuzz/findings/.
#   scripts/fuzz.sh [SECONDS] [HARNESS...]
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-60}
shift || true
./scripts/install-deps.sh test
build=${FUZZ_BUILD_DIR:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" -DTQ_FUZZ=ON -DTQ_BENCH=OFF >/dev/null
harnesses=("$@")
if [ ${#harnesses[@]} -eq 0 ]; then
  mapfile -t harnesses < <(ninja -C "$build" -t targets all | sed -n "s/^\(fuzz_[a-z_]*\): phony$/\1/p" | grep -v _autogen | sort -u)
fi
cmake --build "$build" -j "$(nproc)" --target "${harnesses[@]}"
mkdir -p "$build/findings" "$build/corpus"
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
for h in "${harnesses[@]}"; do
  corpus="$build/corpus/$h"
  mkdir -p "$corpus"
  seeds="tests/fuzz/seeds/${h#fuzz_}"
  log="$build/findings/$h.log"
  echo "== $h ($secs s)"
  # The calendar reader takes whole files: raw inputs up to 1 MiB besides its repeat marks
  # (deep nesting, lines of megabytes).
  max_len=65536
  [ "$h" = fuzz_ical ] && max_len=1048576
  status=0
  "$build/bin/$h" -max_total_time="$secs" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$build/findings/$h-" -print_final_stats=1 "$corpus" $( [ -d "$seeds" ] && echo "$seeds" ) \
    >"$log" 2>&1 || status=$?
  grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units|==[0-9]+==ERROR|SUMMARY|Done)' "$log" || true
  # A sanitizer report, a crash or a failed check: the run fails, whether or not libFuzzer
  # wrote a reproducer.
  if [ "$status" -ne 0 ] || grep -q -E 'runtime error:|^SUMMARY: .*Sanitizer' "$log" ||
     ls "$build/findings/$h-"* >/dev/null 2>&1; then
    tail -n 40 "$log" >&2
    echo "$h: finding (exit $status), see $log and $build/findings" >&2
    exit 1
  fi
done
