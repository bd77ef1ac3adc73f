#!/usr/bin/env bash
# Builds the optimised engine benchmark and runs it on a 256 MiB file (or the
# size in MiB given as $1) in /tmp (or the folder given as $2).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${BUILD_DIR:-build-bench}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZELMORA_BENCH=ON -DZELMORA_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target engine_bench
"$build/bin/engine_bench" --size "${1:-256}" --dir "${2:-/tmp}"
