#!/usr/bin/env bash
# Runs a command on an X display of its own, so that tests run side by side
# never share windows, focus, key presses or a window manager:
#   with-display.sh [--wm] [--] COMMAND [ARGS...]
# A private Xvfb on a free display number (taken atomically by the server's
# lock file) accepts only clients with this run's cookie, and with --wm
# the openbox window manager runs on it. Both are stopped when the command
# ends; its exit status is the script's (77: no X server to test on).
set -uo pipefail

wm=0
while [ $# -gt 0 ]; do
  case $1 in
    --wm) wm=1; shift ;;
    --) shift; break ;;
    *) break ;;
  esac
done
if [ $# -eq 0 ]; then
  echo "usage: with-display.sh [--wm] [--] COMMAND [ARGS...]" >&2
  exit 2
fi
for tool in Xvfb xauth xprop $([ "$wm" = 1 ] && echo openbox); do
  if ! command -v "$tool" >/dev/null; then
    echo "with-display.sh: $tool is not installed (scripts/deps.sh installs it)" >&2
    exit 77
  fi
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/zel-display-XXXXXX") || exit 1
server=
manager=
stop() {
  [ -n "$manager" ] && kill "$manager" 2>/dev/null && wait "$manager" 2>/dev/null
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$scratch"
}
trap stop EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

# What this script starts ends with it, even when it is killed outright (as
# CTest does at a timeout): no server is left behind.
guard=(setpriv --pdeathsig TERM --)

# A cookie for any display number (family "wild"), as the number is known
# only once the server has chosen it.
export XAUTHORITY="$scratch/Xauthority"
: >"$XAUTHORITY"
cookie=$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')
# Family ffff, no address, no display number; the name MIT-MAGIC-COOKIE-1 in hex.
echo "ffff 0000  0000  0012 4d49542d4d414749432d434f4f4b49452d31 0010 $cookie" | xauth -q -f "$XAUTHORITY" nmerge -
if [ "$(xauth -f "$XAUTHORITY" nlist | wc -l)" != 1 ]; then
  echo "with-display.sh: could not write the X cookie" >&2
  exit 1
fi

# A display number of our own, drawn at random from a large range: a server
# that is going away under a number may still hold one of its sockets after
# its lock file is gone, so numbers in order (as -displayfd alone hands out)
# would give the next test exactly that number, without a listener. The
# server writes the number to the pipe once it accepts clients; one that
# finds the number taken, or lacks a listener, is replaced by another.
start_server() {
  number=$((100 + RANDOM))
  rm -f "$scratch/ready"
  mkfifo "$scratch/ready"
  "${guard[@]}" Xvfb ":$number" -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -auth "$XAUTHORITY" \
    3>"$scratch/ready" >"$scratch/xvfb.log" 2>&1 &
  server=$!
  local ready=
  read -r ready <"$scratch/ready" || true
  [ "$ready" = "$number" ] && ! grep -q 'CreateListener() failed' "$scratch/xvfb.log"
}
attempt=1
until start_server; do
  if [ "$attempt" -ge 20 ]; then
    echo "with-display.sh: Xvfb did not start:" >&2
    cat "$scratch/xvfb.log" >&2
    exit 1
  fi
  kill "$server" 2>/dev/null
  wait "$server" 2>/dev/null
  attempt=$((attempt + 1))
done
export DISPLAY=":$number"
# The server may say it is ready a moment before it lets clients with the
# cookie in: wait until one gets through.
tries=0
until xprop -root -notype _NET_SUPPORTING_WM_CHECK >/dev/null 2>&1; do
  tries=$((tries + 1))
  if ! kill -0 "$server" 2>/dev/null || [ "$tries" -ge 1200 ]; then
    echo "with-display.sh: no client gets through to Xvfb on $DISPLAY:" >&2
    cat "$scratch/xvfb.log" >&2
    exit 1
  fi
  sleep 0.05
done

if [ "$wm" = 1 ]; then
  # A window manager announces itself on the root window once it manages;
  # one that could not connect is started again.
  start_manager() {
    "${guard[@]}" openbox --sm-disable >"$scratch/openbox.log" 2>&1 &
    manager=$!
  }
  attempt=1
  start_manager
  until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
    if ! kill -0 "$manager" 2>/dev/null; then
      wait "$manager" 2>/dev/null
      if [ "$attempt" -ge 5 ]; then
        echo "with-display.sh: openbox did not start:" >&2
        cat "$scratch/openbox.log" >&2
        exit 1
      fi
      attempt=$((attempt + 1))
      start_manager
    fi
    sleep 0.05
  done
fi

"${guard[@]}" "$@" &
child=$!
wait "$child"
exit $?
