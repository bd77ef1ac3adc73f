#!/usr/bin/env python3
"""Runs a command that reads its passphrase from the terminal (`age -p`,
`age -d`) inside a pseudo-terminal, and types the passphrase from the
environment variable ZEL_AGE_PASSWORD (UTF-8) at each prompt.

Usage: drive_age.py [--stats FILE] [--timeout SECONDS] [--quiet] -- command [args...]

Exits with the command's status (124 when it timed out). With --stats, writes
{"seconds": wall time of the command, "max_rss_kib": its peak memory} as JSON.
The command's terminal output is copied to stderr when it fails, unless --quiet.
"""
import json
import os
import pty
import select
import signal
import sys
import termios
import time


def parse_args(argv):
    stats, timeout, quiet = None, 600.0, False
    while argv and argv[0] != "--":
        if argv[0] == "--quiet":
            quiet, argv = True, argv[1:]
        elif argv[0] == "--stats" and len(argv) > 1:
            stats, argv = argv[1], argv[2:]
        elif argv[0] == "--timeout" and len(argv) > 1:
            timeout, argv = float(argv[1]), argv[2:]
        else:
            sys.exit(f"drive_age.py: unknown option {argv[0]}")
    if len(argv) < 2:
        sys.exit(__doc__)
    return stats, timeout, quiet, argv[1:]


def echo_off(fd):
    try:
        return not termios.tcgetattr(fd)[3] & termios.ECHO
    except termios.error:
        return False


def main():
    stats, timeout, quiet, command = parse_args(sys.argv[1:])
    password = os.environb[b"ZEL_AGE_PASSWORD"]
    start = time.perf_counter()
    pid, fd = pty.fork()
    if pid == 0:
        try:
            os.execvp(command[0], command)
        finally:
            os._exit(127)

    output = b""
    answered = 0
    timed_out = False
    while True:
        # A prompt is answered once the command has switched echo off for it,
        # so the passphrase is never shown and never lost to a flush.
        pending = output.count(b"passphrase") > answered and output.rstrip().endswith(b":")
        if pending and echo_off(fd):
            os.write(fd, password + b"\n")
            answered += 1
            continue
        left = start + timeout - time.perf_counter()
        if left <= 0:
            timed_out = True
            os.kill(pid, signal.SIGKILL)
            break
        ready, _, _ = select.select([fd], [], [], min(left, 0.001 if pending else 1.0))
        if not ready:
            continue
        try:
            data = os.read(fd, 4096)
        except OSError:   # EIO: the command has closed its terminal
            data = b""
        if not data:
            break
        output += data

    _, status, usage = os.wait4(pid, 0)
    elapsed = time.perf_counter() - start
    os.close(fd)
    code = 124 if timed_out else os.waitstatus_to_exitcode(status)
    if stats:
        with open(stats, "w") as f:
            json.dump({"seconds": elapsed, "max_rss_kib": usage.ru_maxrss}, f)
    if code != 0 and not quiet:
        sys.stderr.write(output.decode("utf-8", "replace") + "\n")
    return code


if __name__ == "__main__":
    sys.exit(main())
