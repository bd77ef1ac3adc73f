#!/usr/bin/python3
"""The file-manager menus as the package installs them.

    filemanager_menus_test.py BUILD_DIR

Installs the build into a scratch prefix with its own install rules, puts a
stand-in program where the menus expect ZelmoraFileEncryption (it records
the arguments it was started with), and then:
  - loads the Nautilus and Caja extensions through GObject introspection,
    asks them for the items of a selection, activates an item and checks
    the stand-in program's arguments;
  - reads the Nemo actions and Dolphin service menus as those file managers
    do (key files) and runs desktop-file-validate on the service menus.
Runs on an X display of its own (tests/support/with-display.sh).
"""
import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import gi

gi.require_version("Nautilus", "4.0")
gi.require_version("Caja", "2.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Caja, Gio, GLib, GObject, Gtk, Nautilus  # noqa: E402

BUILD = None
ROOT = None          # scratch prefix the build was installed into
RECORD_DIR = None    # where the stand-in program leaves its arguments
SHARE = None
PROGRAM = None

STAND_IN = """#!/bin/sh
# Records its arguments (NUL-separated), renamed into place when complete.
dir=%s
out=$(mktemp "$dir/.run-XXXXXX")
for a in "$@"; do printf '%%s\\0' "$a"; done > "$out"
mv "$out" "$dir/run-$(date +%%s%%N)"
"""


def setUpModule():
    global ROOT, RECORD_DIR, SHARE, PROGRAM
    ROOT = tempfile.mkdtemp(prefix="zel-menus-")
    RECORD_DIR = os.path.join(ROOT, "runs")
    os.mkdir(RECORD_DIR)
    prefix = os.path.join(ROOT, "usr")
    subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix],
                   check=True, stdout=subprocess.DEVNULL)
    SHARE = os.path.join(prefix, "share")
    PROGRAM = os.path.join(prefix, "bin", "ZelmoraFileEncryption")
    os.remove(PROGRAM)
    with open(PROGRAM, "w") as f:
        f.write(STAND_IN % GLib.shell_quote(RECORD_DIR))
    os.chmod(PROGRAM, 0o755)


def tearDownModule():
    shutil.rmtree(ROOT, ignore_errors=True)


def load_extension(relative, name):
    found = importlib.util.spec_from_file_location(name, os.path.join(SHARE, relative))
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def wait_for_run():
    """The arguments of the one start the stand-in program recorded."""
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        runs = [n for n in os.listdir(RECORD_DIR) if n.startswith("run-")]
        if runs:
            if len(runs) != 1:
                raise AssertionError("the program was started %d times" % len(runs))
            path = os.path.join(RECORD_DIR, runs[0])
            with open(path, "rb") as f:
                data = f.read()
            os.remove(path)
            return [a.decode() for a in data.split(b"\0")[:-1]]
        time.sleep(0.02)   # polling for the file to appear, not a fixed wait
    raise AssertionError("the program was not started")


# Nautilus and Caja hand extensions their own file objects; outside a running
# file manager none can be made (nautilus_file_info_create_for_uri needs its
# implementation), so these stand-ins implement the FileInfo interface in
# Python. The extension reaches them through the interface's C entry points,
# exactly as it reaches the file manager's own.
def file_info_class(interface, name):
    class File(GObject.Object, interface):
        __gtype_name__ = name

        def __init__(self, location, directory):
            super().__init__()
            self._location = location
            self._directory = directory

        def do_get_location(self):
            return self._location

        def do_get_uri(self):
            return self._location.get_uri()

        def do_get_uri_scheme(self):
            return self._location.get_uri_scheme()

        def do_get_name(self):
            return self._location.get_basename()

        def do_is_directory(self):
            return self._directory

    return File


NautilusFile = file_info_class(Nautilus.FileInfo, "ZelmoraTestNautilusFile")
CajaFile = file_info_class(Caja.FileInfo, "ZelmoraTestCajaFile")


ENCRYPT = "Encrypt with Zelmora"
DECRYPT = "Decrypt with Zelmora"

# (what is selected, the items offered). An entry is (name, is a folder);
# names with a scheme are remote places.
SELECTIONS = [
    ("a file", [("report.txt", False)], [ENCRYPT]),
    ("a folder", [("Photos", True)], [ENCRYPT]),
    ("a .qor file", [("report.txt.qor", False)], [DECRYPT]),
    ("an .age file, any case", [("notes.AGE", False)], [DECRYPT]),
    ("a folder named like an encrypted file", [("old.qor", True)], [ENCRYPT]),
    ("a mixed selection", [("a b.txt", False), ("Photos", True), ("c.qor", False)], [ENCRYPT, DECRYPT]),
    ("two encrypted files", [("one.qor", False), ("two.age", False)], [DECRYPT]),
    ("a remote file", [("sftp://host.example/report.txt", False)], []),
    ("a local and a remote file", [("x.txt", False), ("sftp://host.example/y.txt", False)], []),
]


class ExtensionTests:
    """Shared by the Nautilus and Caja extensions; subclasses say how to
    load one and ask it for items."""
    file_class = None

    def selection(self, entries):
        folder = tempfile.mkdtemp(dir=ROOT)
        files, paths = [], []
        for name, directory in entries:
            if "://" in name:
                location = Gio.File.new_for_uri(name)
            else:
                path = os.path.join(folder, name)
                location = Gio.File.new_for_path(path)
                paths.append(path)
            files.append(self.file_class(location, directory))
        return files, paths

    def test_items_for_each_selection(self):
        for what, entries, expected in SELECTIONS:
            with self.subTest(what):
                files, _ = self.selection(entries)
                items = self.items(files)
                self.assertEqual([i.props.label for i in items], expected)
                for item in items:
                    self.assertTrue(item.props.tip.endswith("."))
                    self.assertEqual(item.props.icon, "ZelmoraFileEncryption")
                names = [i.props.name for i in items]
                self.assertEqual(len(set(names)), len(names))

    def test_activating_an_item_starts_the_program_once_with_every_path(self):
        # Names a shell would misread: spaces, quotes, $, a leading dash.
        entries = [("it's a \"test\" $HOME.txt", False), ("-rf", False), ("Fotos ü", True),
                   ("d.qor", False)]
        for label in (ENCRYPT, DECRYPT):
            with self.subTest(label):
                files, paths = self.selection(entries)
                [item] = [i for i in self.items(files) if i.props.label == label]
                item.activate()
                self.assertEqual(wait_for_run(), ["--"] + paths)


class NautilusExtensionTest(ExtensionTests, unittest.TestCase):
    file_class = NautilusFile

    @classmethod
    def setUpClass(cls):
        module = load_extension("nautilus-python/extensions/zelmora_file_encryption.py", "zel_nautilus")
        cls.provider = module.ZelmoraMenuProvider()
        assert isinstance(cls.provider, Nautilus.MenuProvider)

    def items(self, files):
        # nautilus-python 4 calls the method by name with the list of files.
        return self.provider.get_file_items(files)


class CajaExtensionTest(ExtensionTests, unittest.TestCase):
    file_class = CajaFile

    @classmethod
    def setUpClass(cls):
        module = load_extension("caja-python/extensions/zelmora_file_encryption.py", "zel_caja")
        cls.provider = module.ZelmoraMenuProvider()
        assert isinstance(cls.provider, Caja.MenuProvider)
        cls.window = Gtk.Window()

    def items(self, files):
        # python-caja calls it with Caja's window first.
        return self.provider.get_file_items(self.window, files) or []


def key_file(path):
    keys = GLib.KeyFile()
    keys.load_from_file(path, GLib.KeyFileFlags.NONE)
    return keys


class NemoActionTest(unittest.TestCase):
    # (file, label, extensions the action is shown for)
    ACTIONS = [
        ("zelmora-encrypt.nemo_action", ENCRYPT, ["Any"]),
        ("zelmora-decrypt.nemo_action", DECRYPT, ["qor", "age"]),
    ]

    def test_actions(self):
        for name, label, extensions in self.ACTIONS:
            with self.subTest(name):
                keys = key_file(os.path.join(SHARE, "nemo/actions", name))
                self.assertEqual(keys.get_groups()[0], ["Nemo Action"])
                group = "Nemo Action"
                self.assertEqual(keys.get_string(group, "Name"), label)
                # One start with every selected path, each quoted by Nemo.
                self.assertEqual(keys.get_string(group, "Exec"), PROGRAM + " %F")
                self.assertEqual(keys.get_string(group, "Quote"), "double")
                self.assertEqual(keys.get_string(group, "Selection").lower(), "any")
                self.assertEqual(keys.get_string_list(group, "Extensions"), extensions)
                self.assertTrue(keys.get_string(group, "Comment").endswith("."))
                self.assertNotIn("Terminal", keys.get_keys(group)[0])   # no terminal opens


class DolphinServiceMenuTest(unittest.TestCase):
    # (file, action, label, MIME types)
    MENUS = [
        ("zelmora-encrypt.desktop", "encrypt", ENCRYPT, ["all/all"]),
        ("zelmora-decrypt.desktop", "decrypt", DECRYPT, ["application/x-zelmora-encrypted"]),
    ]
    # What desktop-file-validate says of every KDE service menu: it knows
    # only the types of the desktop entry standard, where "Service", the
    # keys that go with it and KDE's "all/all" do not exist.
    SERVICE_MENU_REPORTS = [
        'key "MimeType" is present in group "Desktop Entry", but the type is "Service"',
        'key "Actions" is present in group "Desktop Entry", but the type is "Service"',
        'value "all/all;" for key "MimeType" in group "Desktop Entry" contains value "all/all"',
    ]

    def test_service_menus(self):
        for name, action, label, mime_types in self.MENUS:
            with self.subTest(name):
                path = os.path.join(SHARE, "kio/servicemenus", name)
                keys = key_file(path)
                entry = "Desktop Entry"
                self.assertEqual(keys.get_string(entry, "Type"), "Service")
                self.assertEqual(keys.get_string(entry, "X-KDE-ServiceTypes"), "KonqPopupMenu/Plugin")
                self.assertEqual(keys.get_string_list(entry, "MimeType"), mime_types)
                self.assertEqual(keys.get_string(entry, "X-KDE-Submenu"), "Zelmora File Encryption")
                self.assertEqual(keys.get_string_list(entry, "Actions"), [action])
                group = "Desktop Action " + action
                self.assertEqual(keys.get_string(group, "Name"), label)
                self.assertEqual(keys.get_string(group, "Exec"), PROGRAM + " %F")

                result = subprocess.run(["desktop-file-validate", path], capture_output=True, text=True)
                reports = [line for line in (result.stdout + result.stderr).splitlines() if line.strip()]
                unexpected = [line for line in reports
                              if not any(known in line for known in self.SERVICE_MENU_REPORTS)]
                self.assertEqual(unexpected, [])


if __name__ == "__main__":
    BUILD = sys.argv.pop(1)
    unittest.main(verbosity=2)
