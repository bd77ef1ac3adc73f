#!/usr/bin/python3
"""The program as a screen reader user drives it, through AT-SPI:
- Tab walks the login window over its named, visible controls only;
- activating Encrypt (the screen reader's "activate", AT-SPI doAction) returns
  while the job still runs: its progress window is found afterwards, with the
  focus on Cancel, and the job ends once the subject lets it go on;
- "Decrypt with Another Password..." asks in a field that has a name.

Usage: keyboard_atspi_check.py SUBJECT  (inside a D-Bus session on an X
display under a window manager). Exit 0 when all is well, 1 when not, 77 when
there is nothing to test on."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

try:
    import pyatspi
except ImportError:
    print("keyboard_atspi_check: no AT-SPI bindings (Debian: python3-pyatspi)", file=sys.stderr)
    sys.exit(77)

if not os.environ.get("DISPLAY"):
    print("keyboard_atspi_check: no X display", file=sys.stderr)
    sys.exit(77)

TITLE = "Zelmora File Encryption 1.6"
TAB = 0xff09
# Where each Tab goes from the password field, in order, back to where it started.
LOGIN_TABS = [
    ("check box", "Show Password"), ("check box", "Hint Password"), ("push button", "Enter"),
    ("push button", "Cancel"), ("password text", "Enter Password"),
]
# A wait that never ends is a failure, not a hang; the bus is slow under sanitizers.
PATIENCE = 90


class Problem(Exception):
    pass


def nodes(node, found=None):
    found = [] if found is None else found
    try:
        found.append(node)
        for child in node:
            nodes(child, found)
    except Exception:  # a node that went away meanwhile
        pass
    return found


def described(node):
    try:
        return (node.getRoleName(), (node.name or "").strip())
    except Exception:
        return ("gone", "")


def wait_for(what, probe):
    deadline = time.monotonic() + PATIENCE
    while True:
        try:
            got = probe()
        except Exception:  # the tree changed under the probe
            got = None
        if got:
            return got
        if time.monotonic() > deadline:
            raise Problem("never seen: " + what)
        time.sleep(0.1)


class Program:
    def __init__(self, proc):
        self.proc = proc

    def app(self):
        for candidate in pyatspi.Registry.getDesktop(0):
            if candidate is not None and candidate.get_process_id() == self.proc.pid:
                return candidate
        return None

    def window(self, name, holding=None):
        """A shown top-level window of the program named `name` (any name: None)
        and holding a node so described."""
        app = self.app()
        for window in app if app is not None else []:
            if name is not None and (window.name or "").strip() != name:
                continue
            if not window.getState().contains(pyatspi.STATE_SHOWING):
                continue
            if holding is None or self.find(window, *holding) is not None:
                return window
        return None

    @staticmethod
    def find(root, role, name):
        for node in nodes(root):
            if described(node) == (role, name):
                return node
        return None

    @staticmethod
    def focused(root):
        for node in nodes(root):
            try:
                if node.getState().contains(pyatspi.STATE_FOCUSED):
                    return node
            except Exception:
                pass
        return None


def activate(node):
    """What a screen reader's "activate" does: the node's first action, run."""
    action = node.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    index = names.index("click") if "click" in names else 0
    return action.doAction(index)


def login_tabs(program):
    login = wait_for("the login window", lambda: program.window(TITLE, ("push button", "Enter")))
    wait_for("the focus in the password field",
             lambda: described(program.focused(login)) == ("password text", "Enter Password"))
    problems = []
    walked = []
    for _ in LOGIN_TABS:
        before = program.focused(login)
        pyatspi.Registry.generateKeyboardEvent(TAB, None, pyatspi.KEY_SYM)

        def moved_on():
            now = program.focused(login)
            return now if now is not None and now != before else None

        try:
            now = wait_for("the focus moving on from %s %r" % described(before), moved_on)
        except Problem as stuck:
            problems.append(str(stuck))
            break
        walked.append(described(now))
        if not now.getState().contains(pyatspi.STATE_SHOWING) or not described(now)[1]:
            problems.append("Tab landed on a %s %r that is hidden or has no name" % described(now))
    if walked != LOGIN_TABS:
        problems.append("Tab walked the login window over %r, not %r" % (walked, LOGIN_TABS))
    return login, problems


def run(subject, scratch):
    env = dict(os.environ, HOME=os.path.join(scratch, "home"), XDG_DATA_HOME=os.path.join(scratch, "data"),
               NO_AT_BRIDGE="0")
    os.makedirs(env["HOME"])
    os.makedirs(env["XDG_DATA_HOME"])
    work = os.path.join(scratch, "work")
    proc = subprocess.Popen([subject, work], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, text=True)
    program = Program(proc)
    problems = []
    try:
        if proc.stdout.readline().strip() != "login":
            return ["the login window did not come up"]
        login, problems = login_tabs(program)

        program.find(login, "password text", "Enter Password").queryEditableText().setTextContents("secret")
        activate(program.find(login, "push button", "Enter"))
        if proc.stdout.readline().strip() != "main":
            return problems + ["the login did not lead to the main window"]
        main = wait_for("the main window", lambda: program.window(TITLE, ("push button", "Encrypt")))

        # The job holds after its first block until told to go on, so a
        # doAction that waited for the job would never return.
        try:
            activate(program.find(main, "push button", "Encrypt"))
        except Exception as failed:
            return problems + ["activating Encrypt did not return while the job ran: %s" % failed]
        progress = wait_for("the progress window after Encrypt returned",
                            lambda: program.window("Encryption", ("push button", "Cancel")))
        try:
            wait_for("the focus on Cancel in the progress window",
                     lambda: described(program.focused(progress)) == ("push button", "Cancel"))
        except Problem:
            problems.append("the progress window opened with the focus on %s %r, not on Cancel"
                            % described(program.focused(progress)))
        proc.stdin.write("go on\n")
        proc.stdin.flush()
        done = wait_for("the success message",
                        lambda: program.window(None, ("label", 'File is encrypted successfully\nas "notes.txt.qor"')))
        activate(program.find(done, "push button", "OK"))
        encrypted = os.path.join(work, "notes.txt.qor")
        if not os.path.exists(encrypted):
            problems.append("the job said it encrypted, but %s is not there" % encrypted)

        # The retry prompt of "Decrypt with Another Password...".
        wait_for("the message closed", lambda: program.window(None, ("push button", "OK")) is None)
        program.find(main, "text", "Path of the file or folder").queryEditableText().setTextContents(encrypted)
        activate(wait_for("the menu item", lambda: program.find(
            main, "menu item", "Decrypt with Another Password\u2026")))
        def password_prompt():
            for window in program.app():
                if not window.getState().contains(pyatspi.STATE_SHOWING):
                    continue
                kinds = {described(n)[0] for n in nodes(window)}
                if "password text" in kinds and program.find(window, "push button", "Cancel") is not None:
                    return window
            return None

        prompt = wait_for("the password prompt", password_prompt)
        fields = [n for n in nodes(prompt) if described(n)[0] == "password text"]
        names = [described(n)[1] for n in fields]
        if len(fields) != 1 or "notes.txt.qor" not in names[0]:
            problems.append("the retry prompt's fields are named %r; expected one naming the file" % names)
        activate(program.find(prompt, "push button", "Cancel"))
        return problems
    except Problem as failed:
        return problems + [str(failed)]
    finally:
        if problems:
            app = program.app()
            for node in nodes(app) if app is not None else []:
                print("%s: %s" % described(node))
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()


def main():
    scratch = tempfile.mkdtemp(prefix="zel-keyboard-")
    try:
        problems = run(sys.argv[1], scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    for p in problems:
        print("PROBLEM: " + p, file=sys.stderr)
    if not problems:
        print("the login, a job and the retry prompt work through the accessibility interface")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
