#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The desktop's notification server (org.freedesktop.Notifications on the session bus,
as the Desktop Notifications Specification 1.2 defines it), recording what it is asked to
show: one line per notification with its time, summary and body."""
import sys
import time

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
IFACE = "org.freedesktop.Notifications"


class Server(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.next_id = 1

    @dbus.service.method(IFACE, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, icon, summary, body, actions, hints, timeout):
        print("%.3f %s | %s | %s" % (time.time(), app_name, summary, body.replace("\n", " ")), flush=True)
        self.next_id += 1
        return self.next_id - 1

    @dbus.service.method(IFACE, in_signature="u", out_signature="")
    def CloseNotification(self, notification_id):
        pass

    @dbus.service.method(IFACE, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["body"]

    @dbus.service.method(IFACE, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("vmtest-notifications", "brackwell", "1", "1.2")


bus = dbus.SessionBus()
name = dbus.service.BusName(IFACE, bus)
server = Server(bus)
if len(sys.argv) > 1:
    open(sys.argv[1], "w").close()
GLib.MainLoop().run()
