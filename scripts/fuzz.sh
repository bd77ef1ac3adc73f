#!/usr/bin/env bash
# Builds every fuzz target (tests/fuzz) with clang, libFuzzer, ASan and UBSan
# in its own build folder and runs each for a bounded time:
#   scripts/fuzz.sh [seconds per target, default 30]
# A crash or a broken property fails the script; the input that did it is
# kept in $build/artifacts. What a run learns stays in $build/corpus; the
# committed seeds in tests/fuzz/corpus/<target> are only read.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
build=${FUZZ_BUILD_DIR:-build-fuzz}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DZELMORA_FUZZ=ON -DZELMORA_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target fuzzers
mkdir -p "$build/artifacts"
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
for target in "$build"/fuzz/*; do
  [ -f "$target" ] && [ -x "$target" ] || continue
  name=$(basename "$target")
  mkdir -p "$build/corpus/$name"
  echo "== $name: ${seconds} s"
  "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$name-" "$build/corpus/$name" "tests/fuzz/corpus/$name"
done
