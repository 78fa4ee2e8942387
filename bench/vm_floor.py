#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The floor of an unlock on the real stack, for the real-stack suite's guest (tests/vm).

The least a central can do over bluetoothd to get a paired phone's answer: a discovery
filtered on the phone's login service, Connect, ServicesResolved, StartNotify on the login
characteristic, the phone's "EOUR", a login key written back with "EOUR", the phone's payload
up to "EOL", then "EOLW" and Disconnect. No password check, no envelope opened, no session
to unlock: what brackwell's Lock-to-Unlock time is compared with.

usage: vm_floor.py ADAPTER SERVICE_UUID [--runs N] [--limit SECONDS]
Run as root in the guest while `brackwell-phone serve --auto` serves on another controller.
Prints one line per run and a last line "floor median S.SSSs over N runs"; exits 1 when a
run did not reach "EOL" within the limit.
"""

import argparse
import secrets
import statistics
import string
import sys
import time

import dbus
import dbus.mainloop.glib
from gi.repository import GLib

BLUEZ = "org.bluez"
ADAPTER = "org.bluez.Adapter1"
DEVICE = "org.bluez.Device1"
CHARACTERISTIC = "org.bluez.GattCharacteristic1"
SERVICE = "org.bluez.GattService1"
PROPERTIES = "org.freedesktop.DBus.Properties"
OBJECT_MANAGER = "org.freedesktop.DBus.ObjectManager"
LOGIN_CHARACTERISTIC = "c123dd67-9ba0-429b-9dec-83b18fb24cef"
CHUNK = 20  # the ATT default, as the computer writes


class Run:
    """One exchange, driven by bluetoothd's signals on the GLib loop."""

    def __init__(self, bus, adapter, service, limit):
        self.bus, self.service, self.limit = bus, service.lower(), limit
        self.adapter_path = "/org/bluez/" + adapter
        self.adapter = dbus.Interface(bus.get_object(BLUEZ, self.adapter_path), ADAPTER)
        self.manager = dbus.Interface(bus.get_object(BLUEZ, "/"), OBJECT_MANAGER)
        self.loop = GLib.MainLoop()
        self.device = None
        self.characteristic = None
        self.received = []
        self.error = None
        self.times = {}
        self.key_sent = False

    # --- the steps ---------------------------------------------------------------------------
    def start(self):
        self.started = time.monotonic()
        self.adapter.SetDiscoveryFilter({"Transport": "le", "UUIDs": [self.service]})
        self.adapter.StartDiscovery()

    def heard(self, path, properties):
        if self.device or not path.startswith(self.adapter_path + "/") or "RSSI" not in properties:
            return
        uuids = [str(u).lower() for u in properties.get("UUIDs", [])]
        data = [str(u).lower() for u in properties.get("ServiceData", {}).keys()]
        if self.service not in uuids + data:
            return
        self.device = path
        self.times["found"] = time.monotonic()
        self.adapter.StopDiscovery(reply_handler=lambda: None, error_handler=lambda e: None)
        device = dbus.Interface(self.bus.get_object(BLUEZ, path), DEVICE)
        device.Connect(reply_handler=self.connected, error_handler=self.failed, timeout=self.limit)

    def connected(self):
        self.times["connected"] = time.monotonic()
        self.resolved_if_ready()

    def resolved_if_ready(self):
        if self.characteristic or self.device is None:
            return
        props = dbus.Interface(self.bus.get_object(BLUEZ, self.device), PROPERTIES)
        if not props.Get(DEVICE, "ServicesResolved"):
            return
        self.times["resolved"] = time.monotonic()
        objects = self.manager.GetManagedObjects()
        for path, interfaces in objects.items():
            c = interfaces.get(CHARACTERISTIC)
            if not c or not path.startswith(self.device + "/") or str(c["UUID"]).lower() != LOGIN_CHARACTERISTIC:
                continue
            service = objects.get(c["Service"], {}).get(SERVICE, {})
            if str(service.get("UUID", "")).lower() == self.service:
                self.characteristic = path
        if not self.characteristic:
            return self.failed("the login characteristic is not in service " + self.service)
        char = dbus.Interface(self.bus.get_object(BLUEZ, self.characteristic), CHARACTERISTIC)
        char.StartNotify(reply_handler=lambda: None, error_handler=self.failed)

    def value(self, data):
        self.received.append(data)
        if data == b"EOUR" and not self.key_sent:
            self.key_sent = True
            self.times["asked"] = time.monotonic()
            key = "".join(secrets.choice(string.ascii_letters + string.digits) for _ in range(32)).encode()
            for i in range(0, len(key), CHUNK):
                self.write(key[i:i + CHUNK])
            self.write(b"EOUR")
        elif data == b"EOL":
            self.times["answered"] = time.monotonic()
            self.write(b"EOLW")
            self.loop.quit()

    def write(self, data):
        char = dbus.Interface(self.bus.get_object(BLUEZ, self.characteristic), CHARACTERISTIC)
        char.WriteValue(dbus.Array(data, signature="y"), {"type": "command"},
                        reply_handler=lambda: None, error_handler=self.failed)

    def failed(self, error):
        self.error = str(error)
        self.loop.quit()

    # --- the signals -------------------------------------------------------------------------
    def interfaces_added(self, path, interfaces):
        if DEVICE in interfaces:
            self.heard(str(path), interfaces[DEVICE])

    def properties_changed(self, interface, changed, invalidated, path=None):
        if interface == DEVICE and path == self.device and changed.get("ServicesResolved"):
            self.resolved_if_ready()
        elif interface == DEVICE and self.device is None:
            props = dbus.Interface(self.bus.get_object(BLUEZ, path), PROPERTIES).GetAll(DEVICE)
            self.heard(str(path), props)
        elif interface == CHARACTERISTIC and path == self.characteristic and "Value" in changed:
            self.value(bytes(changed["Value"]))

    def run(self):
        self.bus.add_signal_receiver(self.interfaces_added, "InterfacesAdded", OBJECT_MANAGER, BLUEZ)
        self.bus.add_signal_receiver(self.properties_changed, "PropertiesChanged", PROPERTIES, BLUEZ,
                                     path_keyword="path")
        GLib.timeout_add(int(self.limit * 1000), lambda: self.failed("no EOL within %ss" % self.limit))
        GLib.idle_add(lambda: self.start() and False)
        self.loop.run()
        self.bus.remove_signal_receiver(self.interfaces_added, "InterfacesAdded", OBJECT_MANAGER, BLUEZ)
        self.bus.remove_signal_receiver(self.properties_changed, "PropertiesChanged", PROPERTIES, BLUEZ,
                                        path_keyword="path")
        # bluetoothd keeps a subscription across links and renews it before the next link's
        # services are resolved: it ends with this run, so the next run hears "EOUR".
        if self.characteristic:
            try:
                dbus.Interface(self.bus.get_object(BLUEZ, self.characteristic), CHARACTERISTIC).StopNotify()
            except dbus.DBusException:
                pass
        if self.device:
            try:
                dbus.Interface(self.bus.get_object(BLUEZ, self.device), DEVICE).Disconnect()
            except dbus.DBusException:
                pass
        try:
            self.adapter.StopDiscovery()
        except dbus.DBusException:
            pass
        steps = " ".join("%s %.2fs" % (name, at - self.started) for name, at in sorted(self.times.items(), key=lambda x: x[1]))
        if self.error:
            raise RuntimeError("%s (%s)" % (self.error, steps or "nothing heard"))
        return self.times["answered"] - self.started, steps


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("adapter")
    parser.add_argument("service")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--limit", type=float, default=60.0)
    parser.add_argument("--pause", type=float, default=5.0, help="seconds between runs (the link winds down)")
    args = parser.parse_args()
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SystemBus()
    times = []
    for n in range(args.runs):
        try:
            seconds, steps = Run(bus, args.adapter, args.service, args.limit).run()
        except (RuntimeError, dbus.DBusException) as e:
            print("floor run %d failed: %s" % (n + 1, e), flush=True)
            return 1
        times.append(seconds)
        print("floor run %d: %.3fs from the discovery's start to EOL (%s)" % (n + 1, seconds, steps), flush=True)
        time.sleep(args.pause)
    print("floor median %.3fs over %d runs" % (statistics.median(times), len(times)), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
