#!/usr/bin/python3
"""What a screen reader finds of the strength meter in the first-run and the
change-password windows: typing into the new-password field (through AT-SPI,
as an on-screen keyboard does) moves the level bar named "Password strength"
and its word, a weak password shows a hint and a strong one none.

Usage: password_meter_check.py SUBJECT  (inside a D-Bus session on an X
display). Exit 0 when all is well, 1 when not, 77 when there is nothing to
test on."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

try:
    import pyatspi
except ImportError:
    print("password_meter_check: no AT-SPI bindings (Debian: python3-pyatspi)", file=sys.stderr)
    sys.exit(77)

if not os.environ.get("DISPLAY"):
    print("password_meter_check: no X display", file=sys.stderr)
    sys.exit(77)

FIELDS = {"first-run": "Enter A Password", "change": "Enter New Password"}
HINTS = {"Common words and names are easy to guess.", "Dates and years are easy to guess."}
# What is typed, the bar's value (its share of five steps), the word, whether a hint shows.
STEPS = [
    ("password", 0.2, "very weak", "Common words and names are easy to guess."),
    ("12031998", 0.4, "weak", "Dates and years are easy to guess."),
    ("correct horse battery staple", 1.0, "very strong", None),
]


def nodes(node, found=None):
    found = [] if found is None else found
    try:
        found.append((node.getRoleName(), (node.name or "").strip(), node))
        for child in node:
            nodes(child, found)
    except Exception:  # a node that went away meanwhile
        pass
    return found


def wait_for(what, probe, deadline):
    """Looks again until probe() gives something, or the wait is hopeless."""
    while True:
        got = probe()
        if got or time.monotonic() > deadline:
            return got
        time.sleep(0.1)


def check(kind, subject):
    problems = []
    scratch = tempfile.mkdtemp(prefix="zel-meter-")
    env = dict(os.environ, HOME=os.path.join(scratch, "home"), XDG_DATA_HOME=os.path.join(scratch, "data"),
               NO_AT_BRIDGE="0")
    os.makedirs(env["HOME"])
    os.makedirs(env["XDG_DATA_HOME"])
    proc = subprocess.Popen([subject, kind], stdout=subprocess.PIPE, env=env, text=True)
    try:
        if proc.stdout.readline().strip() != "ready":
            return ["%s: the window did not come up" % kind]
        deadline = time.monotonic() + 90

        def app():
            for candidate in pyatspi.Registry.getDesktop(0):
                if candidate is not None and candidate.get_process_id() == proc.pid:
                    return candidate
            return None

        def find(role, name):
            a = app()
            if a is None:
                return None
            for r, n, node in nodes(a):
                if r == role and n == name:
                    return node
            return None

        field = wait_for("field", lambda: find("password text", FIELDS[kind]), deadline)
        bar = wait_for("bar", lambda: find("progress bar", "Password strength"), deadline)
        if field is None or bar is None:
            return ["%s: no password field %r or no progress bar named 'Password strength'" % (kind, FIELDS[kind])]
        if bar.queryValue().currentValue != 0:
            problems.append("%s: the bar is not empty before anything is typed" % kind)
        for typed, value, word, hint in STEPS:
            field.queryEditableText().setTextContents(typed)

            def shows():
                labels = {n for r, n, _ in nodes(app()) if r == "label"}
                here = abs(bar.queryValue().currentValue - value) < 0.01 and word in labels
                hinted = labels & HINTS
                return here and (hinted == ({hint} if hint else set()))

            if not wait_for("meter", shows, deadline):
                labels = sorted({n for r, n, _ in nodes(app()) if r == "label" and n})
                problems.append("%s, %r: the bar says %.2f and the labels %r; expected %.2f, %r, hint %r"
                                % (kind, typed, bar.queryValue().currentValue, labels, value, word, hint))
        return problems
    finally:
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
        shutil.rmtree(scratch, ignore_errors=True)


def main():
    problems = []
    for kind in ("first-run", "change"):
        problems += check(kind, sys.argv[1])
    for p in problems:
        print("PROBLEM: " + p, file=sys.stderr)
    if not problems:
        print("the meter reads the same to a screen reader in both windows")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
