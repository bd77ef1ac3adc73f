#!/usr/bin/env bash
# Runs a command with the openbox window manager on the current X display
# (stacking, focus and decorations as on a desktop), then stops openbox.
# Usage: with-openbox.sh COMMAND [ARGS...]
set -uo pipefail
if [ -z "${DISPLAY:-}" ]; then
  echo "with-openbox.sh: no X display" >&2
  exit 77
fi
if ! command -v openbox >/dev/null; then
  echo "with-openbox.sh: openbox is not installed (Debian: openbox)" >&2
  exit 77
fi
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
# A window manager announces itself on the root window.
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.05
done
"$@"
status=$?
kill "$wm" 2>/dev/null
wait "$wm" 2>/dev/null
exit $status
