#!/usr/bin/env bash
# Installs what is needed, builds with AddressSanitizer and UBSan, and runs
# the whole suite under a virtual X display.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/check-layers.sh
build=${BUILD_DIR:-build-test}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DZELMORA_SANITIZE=ON -DZELMORA_TESTS=ON
cmake --build "$build" -j2
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
(cd "$build" && xvfb-run -a -s '-screen 0 1280x1024x24' ctest --output-on-failure -j1 "$@")

# The worker threads and the progress dialogs once more under ThreadSanitizer.
if [ "${ZELMORA_SKIP_TSAN:-0}" != 1 ]; then
  tsan=${TSAN_BUILD_DIR:-build-tsan}
  suppressions="$(pwd)/tests/jobs/tsan.supp"
  threaded='^(engine_tests|archive_tests|jobs_tests|jobs_gui_tests|instance_channel_tests)$'
  cmake -S . -B "$tsan" -DCMAKE_BUILD_TYPE=Debug -DZELMORA_TSAN=ON -DZELMORA_TESTS=ON
  cmake --build "$tsan" -j2 --target engine_tests archive_tests jobs_tests jobs_gui_tests instance_channel_tests
  (cd "$tsan" && TSAN_OPTIONS="halt_on_error=1:suppressions=$suppressions" \
     xvfb-run -a -s '-screen 0 1280x1024x24' ctest --output-on-failure -j1 -R "$threaded")
fi

# The Debian package, from its own optimised build, checked without installing it.
scripts/check-package.sh
