# SPDX-License-Identifier: GPL-3.0-or-later
'''A StatusNotifierWatcher with a host, for python-dbusmock, on the session bus.

It owns org.kde.StatusNotifierWatcher at /StatusNotifierWatcher and says a host is
registered, which is what Qt's QSystemTrayIcon asks before it puts its icon on D-Bus
(see tests/gui/README.md). Each item that registers is remembered (RegisteredStatusNotifierItems,
StatusNotifierItemRegistered) and forgotten when its connection leaves the bus
(StatusNotifierItemUnregistered).

Parameters (JSON after -p):
  "log": a file that gets one line per registration, written and flushed at once:
         "item <CLOCK_MONOTONIC seconds> <service>" or "host <seconds> <service>".
         The clock is the one Python's time.monotonic() and C++'s steady_clock read on
         Linux, so a test or a benchmark can compare it with its own start time.
  "host": false to say no host is registered (default true).

Run: /usr/bin/python3 -m dbusmock --session -t tests/gui/status_notifier_watcher.py -p '{"log": "FILE"}'
'''

import time

import dbus
import dbus.service

BUS_NAME = 'org.kde.StatusNotifierWatcher'
MAIN_OBJ = '/StatusNotifierWatcher'
MAIN_IFACE = 'org.kde.StatusNotifierWatcher'
SYSTEM_BUS = False


def _record(mock, kind, service):
    if mock.registration_log:
        with open(mock.registration_log, 'a', encoding='utf-8') as log:
            log.write(f'{kind} {time.monotonic():.6f} {service}\n')


def _item_service(service, sender):
    # An item names its bus name, or only its object path (then the bus name is the caller's).
    if service.startswith('/'):
        return sender + service
    return service


def _watch_owner(mock, bus_name, on_gone):
    def changed(new_owner):
        if not new_owner:
            on_gone()
    mock.owner_watches.append(mock.connection.watch_name_owner(bus_name, changed))


def load(mock, parameters):
    mock.registration_log = parameters.get('log', '')
    mock.items = []
    mock.hosts = []
    mock.owner_watches = []
    mock.AddProperties(MAIN_IFACE, {
        'IsStatusNotifierHostRegistered': dbus.Boolean(parameters.get('host', True)),
        'RegisteredStatusNotifierItems': dbus.Array([], signature='s'),
        'ProtocolVersion': dbus.Int32(0),
    })


def _items_changed(self):
    self.UpdateProperties(MAIN_IFACE, {
        'RegisteredStatusNotifierItems': dbus.Array(self.items, signature='s')})


@dbus.service.method(MAIN_IFACE, in_signature='s', out_signature='', sender_keyword='sender')
def RegisterStatusNotifierItem(self, service, sender=None):
    item = _item_service(str(service), str(sender))
    _record(self, 'item', item)
    if item in self.items:
        return
    self.items.append(item)
    _items_changed(self)
    self.EmitSignal(MAIN_IFACE, 'StatusNotifierItemRegistered', 's', [item])

    def gone():
        if item in self.items:
            self.items.remove(item)
            _items_changed(self)
            self.EmitSignal(MAIN_IFACE, 'StatusNotifierItemUnregistered', 's', [item])
    _watch_owner(self, str(sender), gone)


@dbus.service.method(MAIN_IFACE, in_signature='s', out_signature='', sender_keyword='sender')
def RegisterStatusNotifierHost(self, service, sender=None):
    _record(self, 'host', str(service))
    self.hosts.append(str(service))
    self.UpdateProperties(MAIN_IFACE, {'IsStatusNotifierHostRegistered': dbus.Boolean(True)})
    self.EmitSignal(MAIN_IFACE, 'StatusNotifierHostRegistered', '', [])
