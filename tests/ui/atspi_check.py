#!/usr/bin/python3
"""What a screen reader finds: every control of the main window, Settings,
the login, the first run and a progress window has a role and a name, and the progress is readable (the
bar's value, the percentage's text).

Usage: atspi_check.py SUBJECT [LANGUAGE]  (run inside a D-Bus session on an X display:
dbus-run-session -- atspi_check.py ...). Exit 0 when all is well, 1 when not,
77 when there is nothing to test on (no display, no AT-SPI bindings).
With LANGUAGE (de, fr), the windows are started in that language and their
names must be the ones its catalogue (po/LANGUAGE.po) gives."""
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


PRODUCT_TITLE = "Zelmora File Encryption 1.6"

# What each window must show, as English texts (the msgids); in another
# language each is looked up in that language's catalogue. A window passes
# when one top-level window holds all of its names; in another language at
# least one of them must differ from English, so a window left in English fails. The product's name stays.
WINDOWS = {
    "main": [
        ("frame", PRODUCT_TITLE), ("push button", "Encrypt"), ("push button", "Decrypt"),
        ("text", "Path of the file or folder"), ("push button", "Visit us on Facebook"),
        ("push button", "Donate to support the product"), ("radio button", "Folder"),
        ("radio button", "File  "), ("push button", "Exit"), ("push button", "Select File"),
        ("label", "Make A Selection"),
    ],
    "progress": [("frame", "Encryption"), ("push button", "Cancel")],   # the window's name first
    "settings": [
        ("frame", "Settings"), ("push button", "Apply"), ("push button", "Default Settings"),
        ("push button", "Change Password"), ("check box", "Encrypt File Name"),
        ("check box", "Delete Encrypted File After Decryption"),
    ],
    "login": [
        ("frame", PRODUCT_TITLE), ("label", "Enter Password"), ("password text", "Enter Password"),
        ("push button", "Enter"), ("check box", "Show Password"),
    ],
    "first run": [
        ("frame", "%s -     Set A Password"), ("password text", "Enter A Password"),
        ("password text", "Confirm Password"), ("label", "A Password Hint "), ("push button", "Start"),
    ],
}
# Texts the windows show formatted: the placeholder's value.
FORMATTED = {"%s -     Set A Password": PRODUCT_TITLE}
LOCALES = {"de": "de_DE.UTF-8", "fr": "fr_FR.UTF-8"}
PO_FOLDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "po")


def po_unquote(text):
    escapes = {"n": "\n", "t": "\t", '"': '"', "\\": "\\"}
    return re.sub(r'\\(.)', lambda m: escapes.get(m.group(1), m.group(0)), text[1:-1])


def read_catalogue(language):
    """msgid -> msgstr of the language's .po file, without fuzzy, plural or context entries."""
    entries, entry, field, fuzzy = {}, {}, None, False

    def keep():
        if not fuzzy and "msgid" in entry and entry.get("msgstr") and "msgctxt" not in entry:
            entries[entry["msgid"]] = entry["msgstr"]

    with open(os.path.join(PO_FOLDER, language + ".po"), encoding="utf-8") as po:
        for line in po:
            line = line.strip()
            if not line or line.startswith("#"):
                if entry and field is not None:
                    keep()
                    entry, field, fuzzy = {}, None, False
                if line.startswith("#,") and "fuzzy" in line:
                    fuzzy = True
                continue
            if line.startswith('"'):
                if field is not None:
                    entry[field] += po_unquote(line)
                continue
            keyword, _, rest = line.partition(" ")
            if keyword == "msgid" and field is not None:
                keep()
                entry, fuzzy = {}, False
            field = keyword
            entry[field] = po_unquote(rest)
    if entry:
        keep()
    return entries


def expected(language):
    """Per window, the (role, name) pairs to find, and whether one of them differs from English."""
    catalogue = None if language == "en" else read_catalogue(language)
    windows, problems = {}, []
    for window, items in WINDOWS.items():
        shown, translated = [], False
        for role, msgid in items:
            text = msgid
            if catalogue is not None and msgid != PRODUCT_TITLE:
                # An untranslated text shows in English, as gettext does; the
                # completeness of the catalogue is checked elsewhere.
                text = catalogue.get(msgid, msgid)
                translated = translated or text != msgid
            if msgid in FORMATTED:
                text = text.replace("%s", FORMATTED[msgid])
            shown.append((role, text.strip()))
        if catalogue is not None and not translated:
            problems.append("the %s window has no name that differs from English in %s.po" % (window, language))
        windows[window] = shown
    return windows, problems


def check(app, windows):
    """The problems a screen reader would meet in the program's windows."""
    nodes = walk(app)
    problems = []
    for depth, role, name, value in nodes:
        if role in CONTROL_ROLES and not name:
            problems.append("a %s without a name" % role)
    tops = [{(role, name) for _, role, name, _ in walk(top)} for top in app]
    for window, items in windows.items():
        if not any(all(item in names for item in items) for names in tops):
            # Say which names are missing from the window that has the most of them.
            best = max(tops, key=lambda names: sum(item in names for item in items), default=set())
            missing = ", ".join("%s %r" % item for item in items if item not in best)
            problems.append("the %s window lacks: %s" % (window, missing))
    # The progress window's own bar and percentage (the first run has a strength meter).
    progress = [top for top in app if (top.getRoleName(), (top.name or "").strip()) == windows["progress"][0]]
    shown = walk(progress[0]) if len(progress) == 1 else []
    bars = [(name, value) for _, role, name, value in shown if role == "progress bar"]
    percents = [name for _, role, name, _ in shown if role == "label" and re.fullmatch(r"\d+ %", name)]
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
    windows, problems = expected(language)
    if problems:
        for p in problems:
            print("PROBLEM: " + p, file=sys.stderr)
        return 1
    scratch = tempfile.mkdtemp(prefix="zel-atspi-")
    env = dict(os.environ, HOME=os.path.join(scratch, "home"), XDG_DATA_HOME=os.path.join(scratch, "data"),
               NO_AT_BRIDGE="0")
    for name in ("LANGUAGE", "LC_ALL", "LC_MESSAGES"):
        env.pop(name, None)
    # English is the untranslated C locale; another language is asked for as a user would.
    env.update({"LANG": "C.UTF-8", "LC_MESSAGES": "C"} if language == "en" else
               {"LANGUAGE": language, "LANG": LOCALES.get(language, "C.UTF-8")})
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
            problems = ["the program is not on the accessibility bus"] if app is None else check(app, windows)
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
