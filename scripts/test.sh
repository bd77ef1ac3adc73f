#!/usr/bin/env bash
# Installs what is needed and runs the whole suite, two things at a time
# (the machine has two cores):
#   scripts/test.sh [CTEST ARGS...]
# 1. the layer check;
# 2. every test of the AddressSanitizer/UBSan build (`ctest -j2`; each window
#    test on an X display of its own); extra arguments go to this ctest;
# 3. every fuzz target for a bounded time, two at a time;
# 4. the threaded tests once more under ThreadSanitizer, and meanwhile
# 5. the Debian package, from its own optimised build, checked unpacked.
# Builds go through ccache (scripts/build-settings.sh), so a second run
# compiles only what changed. ZELMORA_SKIP_FUZZ=1, ZELMORA_SKIP_TSAN=1 and
# ZELMORA_SKIP_PACKAGE=1 leave a stage out; ZELMORA_JOBS sets the parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."
stage() { echo "== $* (at ${SECONDS} s)"; }
stage "dependencies"
scripts/deps.sh
scripts/check-layers.sh
. scripts/build-settings.sh
jobs=${ZELMORA_JOBS:-2}
# The tests that check English texts see them untranslated, whatever the
# user's language; the tests of the translations set their own.
unset LANGUAGE
if [ -n "${LC_ALL:-}" ]; then export LANG=$LC_ALL; unset LC_ALL; fi
export LC_MESSAGES=C
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

stage "sanitizer build and tests"
build=${BUILD_DIR:-build-test}
zel_configure "$build" -DCMAKE_BUILD_TYPE=Debug -DZELMORA_SANITIZE=ON -DZELMORA_TESTS=ON
cmake --build "$build" -j"$jobs"
(cd "$build" && ctest --output-on-failure -j"$jobs" "$@")

if [ "${ZELMORA_SKIP_FUZZ:-0}" != 1 ]; then
  stage "fuzz targets"
  FUZZ_PARALLEL=$jobs scripts/fuzz.sh "${ZELMORA_FUZZ_SECONDS:-15}"
fi

# The Debian package is checked while the ThreadSanitizer stage runs: its
# checks are single-threaded and the threaded tests leave a core idle at
# their end. Its output comes after.
package_pid=
if [ "${ZELMORA_SKIP_PACKAGE:-0}" != 1 ]; then
  stage "package (in the background)"
  package_log=$(mktemp "${TMPDIR:-/tmp}/zel-package-XXXXXX.log")
  # Its own session, so that a failure of the stage below ends all of it.
  setsid scripts/check-package.sh >"$package_log" 2>&1 &
  package_pid=$!
  trap 'kill -- -"$package_pid" 2>/dev/null || true' EXIT
fi

# The worker threads and the progress dialogs under ThreadSanitizer.
if [ "${ZELMORA_SKIP_TSAN:-0}" != 1 ]; then
  stage "ThreadSanitizer build and tests"
  tsan=${TSAN_BUILD_DIR:-build-tsan}
  suppressions="$(pwd)/tests/jobs/tsan.supp"
  threaded=(engine_tests age_tests archive_tests jobs_tests jobs_gui_tests instance_channel_tests)
  zel_configure "$tsan" -DCMAKE_BUILD_TYPE=Debug -DZELMORA_TSAN=ON -DZELMORA_TESTS=ON
  cmake --build "$tsan" -j"$jobs" --target "${threaded[@]}"
  pattern="^($(IFS='|'; echo "${threaded[*]}"))(_[0-9]+)?\$"
  (cd "$tsan" && TSAN_OPTIONS="halt_on_error=1:suppressions=$suppressions" \
     ctest --output-on-failure -j"$jobs" -R "$pattern")
fi

if [ -n "$package_pid" ]; then
  stage "package"
  package_status=0
  wait "$package_pid" || package_status=$?
  trap - EXIT
  cat "$package_log"
  rm -f "$package_log"
  [ "$package_status" -eq 0 ] || exit "$package_status"
fi
stage "all passed"
