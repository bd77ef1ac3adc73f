#!/usr/bin/python3
"""Stands in for the desktop's side of a job on the test's session bus.

    desktop_session_standin.py gnome|portal|none

Owns org.freedesktop.Notifications (the desktop's notification server) and,
by the argument, org.gnome.SessionManager (GNOME's session manager), the
desktop portal's Inhibit (KDE and others), or neither; listens to the
launcher's Update signals. Writes one line per event on standard output,
fields separated by tabs:
    ready
    notify ID SUMMARY BODY ACTIONS DESKTOP-ENTRY
    inhibit FLAGS REASON        uninhibit
    launcher URI PROGRESS VISIBLE PATH
Standard input takes "click ID" (the user chooses the notification) and
ends the service at its end.
"""
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
loop = GLib.MainLoop()


def say(*fields):
    print("\t".join(str(f) for f in fields), flush=True)


NOTIFICATIONS = "org.freedesktop.Notifications"


class Notifications(dbus.service.Object):
    def __init__(self):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.last = 0

    @dbus.service.method(NOTIFICATIONS, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        self.last += 1
        say("notify", self.last, summary, body, ",".join(actions), hints.get("desktop-entry", ""))
        return self.last

    @dbus.service.method(NOTIFICATIONS, out_signature="as")
    def GetCapabilities(self):
        return ["actions", "body"]

    @dbus.service.method(NOTIFICATIONS, out_signature="ssss")
    def GetServerInformation(self):
        return ("stand-in", "test", "1", "1.2")

    @dbus.service.method(NOTIFICATIONS, in_signature="u")
    def CloseNotification(self, notification):
        self.NotificationClosed(notification, 3)

    @dbus.service.signal(NOTIFICATIONS, signature="us")
    def ActionInvoked(self, notification, action):
        pass

    @dbus.service.signal(NOTIFICATIONS, signature="uu")
    def NotificationClosed(self, notification, reason):
        pass


class SessionManager(dbus.service.Object):
    def __init__(self):
        super().__init__(bus, "/org/gnome/SessionManager")
        self.cookies = 0

    @dbus.service.method("org.gnome.SessionManager", in_signature="susu", out_signature="u")
    def Inhibit(self, app_id, toplevel, reason, flags):
        self.cookies += 1
        say("inhibit", flags, reason)
        return self.cookies

    @dbus.service.method("org.gnome.SessionManager", in_signature="u")
    def Uninhibit(self, cookie):
        say("uninhibit")


class PortalRequest(dbus.service.Object):
    @dbus.service.method("org.freedesktop.portal.Request")
    def Close(self):
        say("uninhibit")
        self.remove_from_connection()


class Portal(dbus.service.Object):
    def __init__(self):
        super().__init__(bus, "/org/freedesktop/portal/desktop")
        self.requests = 0

    @dbus.service.method("org.freedesktop.portal.Inhibit", in_signature="sua{sv}", out_signature="o")
    def Inhibit(self, window, flags, options):
        self.requests += 1
        path = "/org/freedesktop/portal/desktop/request/test/t%d" % self.requests
        PortalRequest(bus, path)
        say("inhibit", flags, options.get("reason", ""))
        return path


def on_launcher(uri, properties, path=None):
    say("launcher", uri, float(properties.get("progress", -1)), bool(properties.get("progress-visible", False)), path)


def on_input(source, condition):
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    words = line.split()
    if words and words[0] == "click":
        notifications.ActionInvoked(dbus.UInt32(int(words[1])), "default")
    return True


notifications = Notifications()
names = [dbus.service.BusName(NOTIFICATIONS, bus)]
services = []
if sys.argv[1] == "gnome":
    services.append(SessionManager())
    names.append(dbus.service.BusName("org.gnome.SessionManager", bus))
elif sys.argv[1] == "portal":
    services.append(Portal())
    names.append(dbus.service.BusName("org.freedesktop.portal.Desktop", bus))
bus.add_signal_receiver(on_launcher, signal_name="Update", dbus_interface="com.canonical.Unity.LauncherEntry",
                        path_keyword="path")
GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, on_input)
# The match rule is in place once the bus has answered a call made after it.
bus.get_unique_name()
bus.call_blocking("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", "", [])
say("ready")
loop.run()
