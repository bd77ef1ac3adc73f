#!/usr/bin/env bash
# Builds every fuzz target (tests/fuzz) with clang, libFuzzer, ASan and UBSan
# in its own build folder and runs each for a bounded time:
#   scripts/fuzz.sh [seconds per target, default 30]
# (FUZZ_PARALLEL targets at a time, default 2)
# A crash or a broken property fails the script; the input that did it is
# kept in $build/artifacts. What a run learns stays in $build/corpus; the
# committed seeds in tests/fuzz/corpus/<target> are only read.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
build=${FUZZ_BUILD_DIR:-build-fuzz}
. scripts/build-settings.sh
zel_configure "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DZELMORA_FUZZ=ON -DZELMORA_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target fuzzers
mkdir -p "$build/artifacts" "$build/logs"
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# One target: its log is shown whole when it fails, its final figures when not.
fuzz_one() {
  local target=$1 name
  name=$(basename "$target")
  mkdir -p "$build/corpus/$name"
  if "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$build/artifacts/$name-" "$build/corpus/$name" "tests/fuzz/corpus/$name" \
      >"$build/logs/$name.log" 2>&1; then
    echo "== $name: ${seconds} s, no failure ($(grep -o 'stat::number_of_executed_units: [0-9]*' "$build/logs/$name.log" | grep -o '[0-9]*$') runs)"
  else
    echo "== $name FAILED:"
    cat "$build/logs/$name.log"
    return 1
  fi
}

# FUZZ_PARALLEL targets at a time (default 2, one per core).
parallel=${FUZZ_PARALLEL:-2}
running=0
failed=0
for target in "$build"/fuzz/*; do
  [ -f "$target" ] && [ -x "$target" ] || continue
  if [ "$running" -ge "$parallel" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
  fuzz_one "$target" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
exit "$failed"
