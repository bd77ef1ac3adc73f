#!/usr/bin/python3
"""What a screen reader finds: every control of the main window and of a
progress window has a role and a name, and the progress is readable (the
bar's value, the percentage's text).

Usage: atspi_check.py SUBJECT [LANGUAGE]  (run inside a D-Bus session on an X display:
dbus-run-session -- atspi_check.py ...). Exit 0 when all is well, 1 when not,
77 when there is nothing to test on (no display, no AT-SPI bindings).
With LANGUAGE (de), the windows are started in that language and their
names must be the translated ones."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

try:
    import pyatspi
except ImportError:
    print("atspi_check: no AT-SPI bindings (Debian: python3-pyatspi)", file=sys.stderr)
    sys.exit(77)

if not os.environ.get("DISPLAY"):
    print("atspi_check: no X display", file=sys.stderr)
    sys.exit(77)

# Roles of things that are controls or say something; containers need no name.
CONTROL_ROLES = {
    "push button", "toggle button", "check box", "radio button", "text", "password text", "entry",
    "label", "progress bar", "menu", "menu item", "check menu item", "radio menu item", "combo box",
    "spin button", "slider", "frame", "dialog",
}


def walk(node, depth=0, found=None):
    found = [] if found is None else found
    try:
        role, name = node.getRoleName(), (node.name or "").strip()
    except Exception:  # a node that went away meanwhile
        return found
    value = None
    if role == "progress bar":
        try:
            value = node.queryValue().currentValue
        except NotImplementedError:
            value = None
    found.append((depth, role, name, value))
    for child in node:
        walk(child, depth + 1, found)
    return found


# What the windows must show, by language: the product's name stays.
EXPECTED = {
    "en": [
        ("frame", "Zelmora File Encryption 1.6"), ("frame", "Encryption"),
        ("push button", "Cancel"), ("push button", "Encrypt"), ("push button", "Decrypt"),
        ("text", "Path of the file or folder"), ("push button", "Visit us on Facebook"),
        ("push button", "Donate to support the product"), ("radio button", "Folder"),
    ],
    "de": [
        ("frame", "Zelmora File Encryption 1.6"), ("frame", "Verschlüsselung"),
        ("push button", "Abbrechen"), ("push button", "Verschlüsseln"), ("push button", "Entschlüsseln"),
        ("text", "Pfad der Datei oder des Ordners"), ("push button", "Besuchen Sie uns auf Facebook"),
        ("push button", "Spenden Sie für das Produkt"), ("radio button", "Ordner"),
        ("push button", "Beenden"), ("push button", "Datei auswählen"), ("radio button", "Datei"),
        ("label", "Auswahl treffen"),
    ],
}


def check(app, language="en"):
    """The problems a screen reader would meet in the program's windows."""
    nodes = walk(app)
    problems = []
    for depth, role, name, value in nodes:
        if role in CONTROL_ROLES and not name:
            problems.append("a %s without a name" % role)
    names = {(role, name) for _, role, name, _ in nodes}
    for item in EXPECTED[language]:
        if item not in names:
            problems.append("no %s named %r" % item)
    bars = [(name, value) for _, role, name, value in nodes if role == "progress bar"]
    percents = [name for _, role, name, _ in nodes if role == "label" and re.fullmatch(r"\d+ %", name)]
    if len(bars) != 1 or bars[0][1] is None:
        problems.append("the progress window has no readable bar: %r" % bars)
    elif not percents:
        problems.append("no percentage label")
    elif abs(bars[0][1] * 100 - int(percents[0].split()[0])) > 1:
        problems.append("the bar says %.2f, the label %s" % (bars[0][1], percents[0]))
    elif not 0 < bars[0][1] < 1:
        problems.append("the bar is not mid-way: %.2f" % bars[0][1])
    return problems


def main():
    subject = sys.argv[1]
    language = sys.argv[2] if len(sys.argv) > 2 else "en"
    scratch = tempfile.mkdtemp(prefix="zel-atspi-")
    env = dict(os.environ, HOME=os.path.join(scratch, "home"), XDG_DATA_HOME=os.path.join(scratch, "data"),
               NO_AT_BRIDGE="0")
    for name in ("LANGUAGE", "LC_ALL", "LC_MESSAGES"):
        env.pop(name, None)
    # English is the untranslated C locale; another language is asked for as a user would.
    env.update({"LANG": "C.UTF-8", "LC_MESSAGES": "C"} if language == "en" else
               {"LANGUAGE": language, "LANG": "de_DE.UTF-8" if language == "de" else "C.UTF-8"})
    os.makedirs(env["HOME"])
    os.makedirs(env["XDG_DATA_HOME"])
    proc = subprocess.Popen([subject, os.path.join(scratch, "work")], stdout=subprocess.PIPE, env=env, text=True)
    try:
        if proc.stdout.readline().strip() != "ready":
            print("atspi_check: the windows did not come up", file=sys.stderr)
            return 1
        # What the bus shows follows the windows with a delay: look again
        # until the program is there and agrees with itself (the bar and its
        # label both mid-way and equal), or the wait is clearly hopeless.
        deadline = time.monotonic() + 90
        while True:
            app = None
            for candidate in pyatspi.Registry.getDesktop(0):
                if candidate is not None and candidate.get_process_id() == proc.pid:
                    app = candidate
            problems = ["the program is not on the accessibility bus"] if app is None else check(app, language)
            if not problems or time.monotonic() > deadline:
                break
            time.sleep(0.1)
        if app is not None:
            for depth, role, name, value in walk(app):
                shown = "%s%s: %s" % ("  " * depth, role, name or "(no name)")
                if value is not None:
                    shown += " [value %.2f]" % value
                print(shown)
        for p in problems:
            print("PROBLEM: " + p, file=sys.stderr)
        return 1 if problems else 0
    finally:
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
