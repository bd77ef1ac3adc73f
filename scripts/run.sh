#!/usr/bin/env bash
# Installs what is needed, builds an optimised program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
. scripts/build-settings.sh
build=${BUILD_DIR:-build-release}
zel_configure "$build" -DCMAKE_BUILD_TYPE=Release -DZELMORA_TESTS=OFF
cmake --build "$build" -j2
if [ -x "$build/bin/ZelmoraFileEncryption" ]; then
  exec "$build/bin/ZelmoraFileEncryption"
fi
echo "Built the core libraries in $build; the windowed program is not part of this build yet."
