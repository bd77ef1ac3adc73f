#!/usr/bin/env bash
# Saves a PNG of every window (first run, login with its hint, main window in
# file and folder mode, the three progress dialogs mid-way, settings, change
# password, help, terms, about) into the folder given (default:
# <build>/screenshots), using a throwaway data folder on a virtual X display
# with the openbox window manager (title bars as on a desktop). Needs
# Xvfb, xauth, openbox, xprop and ImageMagick (import, convert). Set GDK_SCALE=2
# or GDK_DPI_SCALE=1.5 to see the windows at a larger scale or text size.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-ui}
out=$(realpath -m "${1:-$build/screenshots}")
for tool in Xvfb xauth import convert openbox xprop; do
  command -v "$tool" >/dev/null || {
    echo "screenshots.sh needs $tool (Debian: xvfb, xauth, imagemagick, openbox, x11-utils)" >&2; exit 1; }
done
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug
fi
cmake --build "$build" -j2 --target zel_window_tour
mkdir -p "$out"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/data"
# No leak report: the tour ends with windows the toolkit frees lazily.
HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" ASAN_OPTIONS=detect_leaks=0 \
  tests/support/with-display.sh --wm -- "$build/bin/zel_window_tour" "$out"
