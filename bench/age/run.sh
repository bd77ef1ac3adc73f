#!/usr/bin/env bash
# Builds the optimised age_bench and compares it with age on a 1 GiB file
# (or the size in MiB given as $1), $2 interleaved runs (default 5), in /tmp
# (or the folder given as $3). Further arguments go to age_bench.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${BUILD_DIR:-build-bench}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZELMORA_BENCH=ON -DZELMORA_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target age_bench zelmora
python3 bench/age/bench_age.py --bench "$build/bin/age_bench" --zelmora "$build/bin/zelmora" \
  --size-mib "${1:-1024}" --runs "${2:-5}" \
  --dir "${3:-/tmp}" -- "${@:4}"
