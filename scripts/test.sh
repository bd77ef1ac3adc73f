#!/usr/bin/env bash
# Installs what is needed, builds with AddressSanitizer and UBSan, and runs
# the whole suite under a virtual X display.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
build=${BUILD_DIR:-build-test}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DZELMORA_SANITIZE=ON -DZELMORA_TESTS=ON
cmake --build "$build" -j2
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$build"
xvfb-run -a -s '-screen 0 1280x1024x24' ctest --output-on-failure -j1 "$@"
