#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A lock screen as GNOME Shell and KDE's screen locker behave toward logind: on the
session's Lock signal it shows (sets LockedHint through Session.SetLockedHint), on Unlock
it clears LockedHint and ends that lock screen. Each step is logged with its time."""
import os
import sys
import time

import dbus
import dbus.mainloop.glib
from gi.repository import GLib

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SystemBus()
manager = dbus.Interface(bus.get_object("org.freedesktop.login1", "/org/freedesktop/login1"),
                         "org.freedesktop.login1.Manager")
path = manager.GetSession(os.environ["XDG_SESSION_ID"])
session = dbus.Interface(bus.get_object("org.freedesktop.login1", path), "org.freedesktop.login1.Session")
shown = False


def log(what):
    print("%.3f %s" % (time.time(), what), flush=True)


def on_lock():
    global shown
    shown = True
    session.SetLockedHint(True)
    log("lock screen shown")


def on_unlock():
    global shown
    if shown:
        session.SetLockedHint(False)
        shown = False
        log("lock screen ended")


bus.add_signal_receiver(on_lock, "Lock", "org.freedesktop.login1.Session", "org.freedesktop.login1", path)
bus.add_signal_receiver(on_unlock, "Unlock", "org.freedesktop.login1.Session", "org.freedesktop.login1", path)
log("watching %s" % path)
if len(sys.argv) > 1:
    open(sys.argv[1], "w").close()  # the session goes on once the lock screen listens
GLib.MainLoop().run()
