# SPDX-License-Identifier: GPL-3.0-or-later
'''bluetoothd stand-in for Brackwell's system tests

Mirrors the stock bluez5 template of python-dbusmock (org.bluez on the system bus, an
ObjectManager on "/", adapters under /org/bluez) and behaves the way bluetoothd does
where the stock template does not:

- StartDiscovery works without a SetDiscoveryFilter first, honours the filter's UUIDs
  (matched against each advertisement's own, org.bluez.Adapter: SetDiscoveryFilter) and
  makes the advertisers in range heard (new devices appear with InterfacesAdded, known
  ones get a fresh RSSI);
- RSSI is removed from every device when a discovery ends and set again only when the
  device is heard (adapter.c, discovery_cleanup and invalidate_rssi_and_tx_power); a
  device remembered from before has none;
- UUIDs only grow from advertisements until the device's services are resolved; from
  then on they are the resolved GATT services and advertisements no longer change them
  (device.c, device_add_eir_uuids and the services' probe);
- Connect sets Connected, then publishes the GATT database and ServicesResolved; Connect
  on a device already connected answers success at once (device.c, dev_connect);
- the GATT objects and the clients' notification sessions stay after a link ends (the GATT
  cache, main.conf Cache=always), and on the next link every session left is subscribed
  again before ServicesResolved (gatt-client.c, notify clients registered again when the
  client is ready); a repeated StartNotify of one client answers success;
- each client's session gets its own Value update for one notification (gatt-client.c,
  notify_cb is registered per client): two subscribers, two signals;
- Disconnect answers once the link is down, after a delay a test may set (about two
  seconds on real links: dev_disconnect waits for the disconnection);
- every object added or removed is announced with InterfacesAdded / InterfacesRemoved;
- powering an adapter off ends its links and its discovery;
- Adapter1.Powered is set by its clients through org.freedesktop.DBus.Properties.Set, and
  PowerState tells the power's way ("off-enabling", "on", "on-disabling", "off", and
  "off-blocked" while rfkill holds the adapter off) (doc/adapter-api.txt, Powered and
  PowerState): the Set is answered once the adapter has changed, after PropertiesChanged;
  switching on an adapter that rfkill holds off fails (bluetoothd logs "Failed to set
  mode: Blocked through rfkill"), and once the block is lifted the adapter stays off until
  it is switched on;
- bluetoothd exiting powers its adapters off and removes them before it leaves the bus
  (main.c, adapter_shutdown); started again, it takes the bus name first, registers the
  adapters powered off, then powers them on (adapter.c, adapter_register; AutoEnable);
- a device that was connected is no longer temporary: bluetoothd stores it with its
  UUIDs and loads it again when it starts (adapter.c, load_devices), listed with those
  UUIDs, no RSSI and no GATT objects until its next link; RemoveDevice forgets it.

A test drives it through org.bluez.Mock on "/": adapters, their rfkill block and the
requests to power them, the phones' GATT
databases, notifications, the writes a phone received, a disconnection from the
phone's side, connection attempts that hang, phones leaving and entering the range,
and bluetoothd itself going away and coming back (Vanish / Return).

A phone added with AddLinkPhone speaks Brackwell's link by itself, as the reference
phone does: it pairs over the setup service and answers unlock requests over the login
service named by its random UUID (see LinkRole below).

Parameters (-p JSON): {"adapters": [["hci0", true]]} adds adapters (name, powered) at start;
"seal_tool" is the path of brackwell-tool, which a link phone seals its login payloads with.
'''

import base64
import json
import subprocess
import tempfile

import dbus
from gi.repository import GLib

from dbusmock import OBJECT_MANAGER_IFACE, mockobject

BUS_NAME = 'org.bluez'
MAIN_OBJ = '/'
SYSTEM_BUS = True
IS_OBJECT_MANAGER = True

MOCK_IFACE = 'org.bluez.Mock'
ADAPTER_IFACE = 'org.bluez.Adapter1'
DEVICE_IFACE = 'org.bluez.Device1'
SERVICE_IFACE = 'org.bluez.GattService1'
CHAR_IFACE = 'org.bluez.GattCharacteristic1'

# Between StartDiscovery and the first advertisements heard, and between a connection and
# its services resolved: short, but never inside the call.
ADVERTISING_DELAY_MS = 20
RESOLVE_DELAY_MS = 20
# Between the steps of bluetoothd starting: the bus name, the adapters, their power.
RESTART_STEP_MS = 100
# Between a client's Set of Powered and the adapter on (or off).
POWER_DELAY_MS = 20


class Phone:
    '''A device in range of an adapter: what it advertises and what its GATT server holds.'''

    def __init__(self, adapter, address, name, uuids, rssi):
        self.adapter = adapter
        self.address = address
        self.name = name
        self.uuids = [u.lower() for u in uuids]
        self.rssi = rssi
        self.services = []          # [(uuid, [characteristic uuid, ...])]
        self.writes = []            # [(characteristic uuid, type, bytes)]
        self.connected = False
        self.hang = False
        self.refusal = None         # (error name, text) Connect answers with, if any
        self.pending_connects = []  # (reply, error) of attempts left hanging
        self.gatt_paths = []        # services and characteristics published, in order
        self.published = None       # the database those objects show
        self.heard_uuids = []       # Device1.UUIDs: grown from advertisements until resolved
        self.frozen = False         # services resolved once: UUIDs no longer follow advertisements
        self.disconnect_delay_ms = 0
        self.disconnecting = False
        self.link = None            # a LinkRole when the phone speaks the link by itself
        self.in_range = True        # out of range, nothing it advertises is heard
        self.stored = False         # connected once: bluetoothd keeps it across restarts
        self.objects_late = False   # a new database's objects announced after ServicesResolved

    @property
    def path(self):
        return self.adapter + '/dev_' + self.address.replace(':', '_').upper()


OBJECTS_LATE_MS = 300

GATT_BUILT_IN = ['00001800-0000-1000-8000-00805f9b34fb', '00001801-0000-1000-8000-00805f9b34fb']

phones = {}    # device path -> Phone
adapters = {}  # adapter path -> {'filter': [uuid, ...], 'name': ..., 'powered': ...}
sessions = {}  # characteristic path -> set of the clients (bus names) subscribed to it


def error(name, text):
    return dbus.exceptions.DBusException(text, name=name)


_root = []  # the main object, known from load() on (before it is listed in objects)


def root():
    return _root[0]


def announce_added(path):
    root().EmitSignal(OBJECT_MANAGER_IFACE, 'InterfacesAdded', 'oa{sa{sv}}',
                      [dbus.ObjectPath(path), mockobject.objects[path].props])


def remove(path):
    interfaces = [i for i in mockobject.objects[path].props.keys()]
    root().RemoveObject(path)
    root().EmitSignal(OBJECT_MANAGER_IFACE, 'InterfacesRemoved', 'oas',
                      [dbus.ObjectPath(path), dbus.Array(interfaces, signature='s')])


def update(path, interface, properties):
    '''Sets the properties (also ones the object lacked, such as an RSSI heard again) and
    announces them in one PropertiesChanged.'''
    obj = mockobject.objects[path]
    obj.props.setdefault(interface, {}).update(properties)
    obj.EmitSignal('org.freedesktop.DBus.Properties', 'PropertiesChanged', 'sa{sv}as',
                   [interface, dbus.Dictionary(properties, signature='sv'), dbus.Array([], signature='s')])


def prop(path, interface, name):
    return mockobject.objects[path].props[interface][name]


def phone_of(path):
    for device_path, phone in phones.items():
        if path == device_path or path.startswith(device_path + '/'):
            return phone
    raise error('org.freedesktop.DBus.Mock.NameError', 'no phone at ' + path)


def is_powered(adapter):
    return bool(prop(adapter, ADAPTER_IFACE, 'Powered'))


def is_discovering(adapter):
    return bool(prop(adapter, ADAPTER_IFACE, 'Discovering'))


def passes_filter(phone):
    wanted = [u.lower() for u in adapters[phone.adapter]['filter']]
    return not wanted or any(u in phone.uuids for u in wanted)


# --- the air: advertisements heard while discovering ------------------------------------

def hear(phone):
    '''One advertisement of the phone reaches its adapter.'''
    if not phone.in_range or phone.adapter not in adapters or phone.adapter not in mockobject.objects:
        return
    if not is_discovering(phone.adapter) or not passes_filter(phone):
        return
    if phone.path not in mockobject.objects:
        phone.heard_uuids = list(phone.uuids)
        add_device_object(phone, heard=True)
        return
    changed = {'RSSI': dbus.Int16(phone.rssi)}
    grown = phone.heard_uuids + [u for u in phone.uuids if u not in phone.heard_uuids]
    if not phone.frozen and grown != phone.heard_uuids:
        phone.heard_uuids = grown
        changed['UUIDs'] = dbus.Array(grown, signature='s')
    update(phone.path, DEVICE_IFACE, changed)


def forget_rssi(adapter):
    '''A discovery ended: no device of the adapter keeps an RSSI (adapter.c,
    discovery_cleanup, invalidate_rssi_and_tx_power).'''
    for phone in phones.values():
        if phone.adapter != adapter or phone.path not in mockobject.objects:
            continue
        props = mockobject.objects[phone.path].props[DEVICE_IFACE]
        if 'RSSI' in props:
            del props['RSSI']
            mockobject.objects[phone.path].EmitSignal(
                'org.freedesktop.DBus.Properties', 'PropertiesChanged', 'sa{sv}as',
                [DEVICE_IFACE, dbus.Dictionary({}, signature='sv'), dbus.Array(['RSSI'], signature='s')])


def hear_all(adapter):
    if adapter in adapters:
        for phone in list(phones.values()):
            if phone.adapter == adapter:
                hear(phone)
    return False


def add_device_object(phone, heard):
    properties = {
        'Address': dbus.String(phone.address),
        'AddressType': dbus.String('random'),
        'Alias': dbus.String(phone.name or phone.address.replace(':', '-')),
        'Adapter': dbus.ObjectPath(phone.adapter),
        'UUIDs': dbus.Array(phone.heard_uuids, signature='s'),
        'Paired': dbus.Boolean(False),
        'Trusted': dbus.Boolean(False),
        'Blocked': dbus.Boolean(False),
        'Connected': dbus.Boolean(False),
        'ServicesResolved': dbus.Boolean(False),
        'ManufacturerData': dbus.Dictionary({}, signature='qv'),
        'ServiceData': dbus.Dictionary({}, signature='sv'),
    }
    if phone.name:
        properties['Name'] = dbus.String(phone.name)
    if heard:
        properties['RSSI'] = dbus.Int16(phone.rssi)
    root().AddObject(phone.path, DEVICE_IFACE, properties, [])
    add_async_method(mockobject.objects[phone.path], DEVICE_IFACE, 'Connect', device_connect)
    add_async_method(mockobject.objects[phone.path], DEVICE_IFACE, 'Disconnect', device_disconnect)
    announce_added(phone.path)


def add_async_method(obj, interface, name, function):
    '''A method that answers when the mock decides (dbusmock's own methods answer at once).'''
    def method(self, reply, error_reply):
        self.log(name)
        self.call_log.append((0, name, []))
        function(self, reply, error_reply)
    method.__name__ = name
    wrapped = dbus.service.method(interface, in_signature='', out_signature='',
                                  async_callbacks=('reply', 'error_reply'))(method)
    obj.methods.setdefault(interface, {})[name] = ('', '', function, wrapped)


def add_property_setter(obj, function):
    '''Properties.Set on the object, answered when the mock decides: function(obj,
    interface, name, value, reply, error_reply).'''
    def method(self, interface, name, value, reply, error_reply):
        self.log(f'Set {self.path} {interface}.{name}')
        self.call_log.append((0, 'Set', [interface, name, value]))
        function(self, str(interface), str(name), value, reply, error_reply)
    method.__name__ = 'Set'
    wrapped = dbus.service.method(dbus.PROPERTIES_IFACE, in_signature='ssv', out_signature='',
                                  async_callbacks=('reply', 'error_reply'))(method)
    obj.methods.setdefault(dbus.PROPERTIES_IFACE, {})['Set'] = ('ssv', '', function, wrapped)


def add_sender_method(obj, interface, name, function):
    '''A method without arguments that is told which client (bus name) called it.'''
    def method(self, sender):
        self.log(name)
        self.call_log.append((0, name, []))
        return function(self, str(sender))
    method.__name__ = name
    wrapped = dbus.service.method(interface, in_signature='', out_signature='',
                                  sender_keyword='sender')(method)
    obj.methods.setdefault(interface, {})[name] = ('', '', function, wrapped)


# --- Adapter1 ------------------------------------------------------------------------------

def adapter_set_discovery_filter(adapter, discovery_filter):
    transport = str(discovery_filter.get('Transport', 'auto'))
    if transport not in ('auto', 'bredr', 'le'):
        raise error('org.bluez.Error.InvalidArguments', 'Invalid arguments in method call')
    adapters[adapter.path]['filter'] = [str(u) for u in discovery_filter.get('UUIDs', [])]
    adapters[adapter.path]['last_filter'] = {
        'Transport': transport,
        'UUIDs': [str(u) for u in discovery_filter.get('UUIDs', [])],
        'DuplicateData': bool(discovery_filter.get('DuplicateData', True)),
    }
    # Phones keep advertising: those the new filter lets through are heard from now on.
    if is_discovering(adapter.path):
        GLib.timeout_add(ADVERTISING_DELAY_MS, hear_all, adapter.path)


def adapter_start_discovery(adapter):
    if not is_powered(adapter.path):
        raise error('org.bluez.Error.NotReady', 'Resource Not Ready')
    if is_discovering(adapter.path):
        raise error('org.bluez.Error.InProgress', 'Operation already in progress')
    update(adapter.path, ADAPTER_IFACE, {'Discovering': dbus.Boolean(True)})
    GLib.timeout_add(ADVERTISING_DELAY_MS, hear_all, adapter.path)


def adapter_stop_discovery(adapter):
    if not is_discovering(adapter.path):
        raise error('org.bluez.Error.Failed', 'No discovery started')
    update(adapter.path, ADAPTER_IFACE, {'Discovering': dbus.Boolean(False)})
    forget_rssi(adapter.path)


def adapter_set_property(adapter, interface, name, value, reply, error_reply):
    '''Powered as bluetoothd sets it (doc/adapter-api.txt); any other property as the mock does.'''
    if interface != ADAPTER_IFACE or name != 'Powered':
        mockobject.DBusMockObject.Set(adapter, interface, name, value)
        reply()
        return
    path = adapter.path
    powered = bool(value)
    adapters[path]['power_requests'].append(powered)
    if powered == is_powered(path):
        reply()
        return
    if powered and adapters[path]['blocked']:
        # The kernel does not power a radio that rfkill holds off; the name of the error
        # bluetoothd answers with differs between its versions, its text is the kernel's.
        error_reply(error('org.bluez.Error.Failed', 'Blocked through rfkill'))
        return
    update(path, ADAPTER_IFACE, {'PowerState': dbus.String('off-enabling' if powered else 'on-disabling')})

    def changed():
        if path in adapters and path in mockobject.objects:
            power(path, powered)
        reply()
        return False
    GLib.timeout_add(POWER_DELAY_MS, changed)


def adapter_remove_device(adapter, path):
    phone = phone_of(str(path))
    end_link(phone)
    forget_device(phone)
    phone.stored = False  # its storage goes too


def forget_device(phone):
    '''The device object goes, with its GATT objects and their sessions.'''
    for path in reversed(phone.gatt_paths):
        sessions.pop(path, None)
        remove(path)
    phone.gatt_paths = []
    phone.published = None
    phone.frozen = False
    phone.heard_uuids = []
    if phone.path in mockobject.objects:
        remove(phone.path)


# --- Device1 -------------------------------------------------------------------------------

def device_connect(device, reply, error_reply):
    phone = phone_of(device.path)
    if not is_powered(phone.adapter):
        error_reply(error('org.bluez.Error.NotReady', 'Resource Not Ready'))
        return
    if phone.connected:
        # Also while a Disconnect is under way: the link drops right after.
        reply()
        return
    if not phone.in_range:
        error_reply(error('org.bluez.Error.Failed', 'le-connection-abort-by-local'))
        return
    if phone.refusal:
        error_reply(error(*phone.refusal))
        return
    if phone.hang:
        phone.pending_connects.append((reply, error_reply))
        return
    phone.connected = True
    phone.stored = True
    update(phone.path, DEVICE_IFACE, {'Connected': dbus.Boolean(True)})
    reply()
    GLib.timeout_add(RESOLVE_DELAY_MS, resolve_services, phone)


def device_disconnect(device, reply, _error_reply):
    '''Answers once the link is down (device.c, dev_disconnect keeps the message until the
    disconnection completes); meanwhile the device stays Connected.'''
    phone = phone_of(device.path)
    if not phone.connected or phone.disconnect_delay_ms <= 0:
        end_link(phone)
        reply()
        return
    phone.disconnecting = True

    def down():
        phone.disconnecting = False
        end_link(phone)
        reply()
        return False
    GLib.timeout_add(phone.disconnect_delay_ms, down)


def resolve_services(phone):
    '''The GATT client is ready: the cached objects are reused (or replaced when the
    database changed), the sessions kept are subscribed again before ServicesResolved
    (gatt-client.c, btd_gatt_client_ready registering the notify clients again), and UUIDs
    become the resolved services (device.c, device_add_eir_uuids ignores advertisements
    from then on).'''
    if not phone.connected:
        return False
    if phone.published != phone.services:
        # The phone's database changed since the cached one: bluetoothd finds out on
        # this link and replaces the objects.
        for path in reversed(phone.gatt_paths):
            sessions.pop(path, None)
            remove(path)
        phone.gatt_paths = []
        if phone.objects_late:
            # The device's property changes and the new objects go out in separate
            # batches, ServicesResolved first: seen under bluetoothd 5.66 in the real-stack
            # suite, where a link that came up at once found none of the phone's services.
            announce_resolved(phone)

            def late():
                if phone.connected and not phone.gatt_paths:
                    publish_services(phone)
                return False
            GLib.timeout_add(OBJECTS_LATE_MS, late)
            return False
        publish_services(phone)
    # The sessions kept from earlier links are subscribed again, before ServicesResolved.
    for path in phone.gatt_paths:
        if sessions.get(path) and phone.link:
            phone.link.subscribed(path, str(prop(path, CHAR_IFACE, 'UUID')))
    announce_resolved(phone)
    return False


def announce_resolved(phone):
    phone.frozen = True
    # Every GATT server also has the Generic Access and Generic Attribute services:
    # bluetoothd lists them in UUIDs, though it keeps them for itself and exports no
    # objects for them (as btvirt's peripherals under bluetoothd 5.66 show).
    phone.heard_uuids = GATT_BUILT_IN + [service_uuid.lower() for service_uuid, _ in phone.services]
    update(phone.path, DEVICE_IFACE, {'UUIDs': dbus.Array(phone.heard_uuids, signature='s')})
    update(phone.path, DEVICE_IFACE, {'ServicesResolved': dbus.Boolean(True)})


def publish_services(phone):
    phone.published = [(s, list(c)) for s, c in phone.services]
    for s, (service_uuid, characteristics) in enumerate(phone.services):
        service_path = f'{phone.path}/service{(s + 1) * 0x10:04x}'
        root().AddObject(service_path, SERVICE_IFACE, {
            'UUID': dbus.String(service_uuid.lower()),
            'Device': dbus.ObjectPath(phone.path),
            'Primary': dbus.Boolean(True),
        }, [])
        phone.gatt_paths.append(service_path)
        announce_added(service_path)
        for c, char_uuid in enumerate(characteristics):
            char_path = f'{service_path}/char{(s + 1) * 0x10 + c + 1:04x}'
            root().AddObject(char_path, CHAR_IFACE, {
                'UUID': dbus.String(char_uuid.lower()),
                'Service': dbus.ObjectPath(service_path),
                'Value': dbus.Array([], signature='y'),
                'Notifying': dbus.Boolean(False),
                'Flags': dbus.Array(['read', 'write', 'write-without-response', 'notify'], signature='s'),
            }, [
                ('WriteValue', 'aya{sv}', '', char_write_value),
                ('ReadValue', 'a{sv}', 'ay', char_read_value),
            ])
            add_sender_method(mockobject.objects[char_path], CHAR_IFACE, 'StartNotify', char_start_notify)
            add_sender_method(mockobject.objects[char_path], CHAR_IFACE, 'StopNotify', char_stop_notify)
            phone.gatt_paths.append(char_path)
            announce_added(char_path)


def end_link(phone):
    '''The link ends (either side): hanging attempts fail; the GATT objects and the
    sessions stay (the GATT cache).'''
    for _reply, error_reply in phone.pending_connects:
        error_reply(error('org.bluez.Error.Failed', 'Software caused connection abort'))
    phone.pending_connects = []
    if not phone.connected:
        return
    phone.connected = False
    update(phone.path, DEVICE_IFACE, {'ServicesResolved': dbus.Boolean(False)})
    update(phone.path, DEVICE_IFACE, {'Connected': dbus.Boolean(False)})


# --- GattCharacteristic1 -------------------------------------------------------------------

def char_start_notify(char, client):
    '''One session per client (gatt-client.c, characteristic_start_notify): a client
    asking again is answered success; only the first session writes the CCC.'''
    phone = phone_of(char.path)
    if not phone.connected:
        raise error('org.bluez.Error.NotConnected', 'Not Connected')
    clients = sessions.setdefault(char.path, set())
    if client in clients:
        return
    clients.add(client)
    if len(clients) > 1:
        return  # notifications are on already: the phone sees nothing new
    update(char.path, CHAR_IFACE, {'Notifying': dbus.Boolean(True)})
    if phone.link:
        phone.link.subscribed(char.path, str(prop(char.path, CHAR_IFACE, 'UUID')))


def char_stop_notify(char, client):
    clients = sessions.get(char.path, set())
    clients.discard(client)
    if not clients and bool(prop(char.path, CHAR_IFACE, 'Notifying')):
        update(char.path, CHAR_IFACE, {'Notifying': dbus.Boolean(False)})


def emit_value(path, value):
    '''One notification, as each subscribed client's session hears it.'''
    for _client in sorted(sessions.get(path, set())):
        update(path, CHAR_IFACE, {'Value': dbus.Array(value, signature='y')})


def char_write_value(char, value, options):
    phone = phone_of(char.path)
    if not phone.connected:
        raise error('org.bluez.Error.NotConnected', 'Not Connected')
    kind = str(options.get('type', 'request'))
    phone.writes.append((str(prop(char.path, CHAR_IFACE, 'UUID')), kind, bytes(value)))
    if phone.link:
        phone.link.written(char.path, bytes(value))


def char_read_value(char, _options):
    return prop(char.path, CHAR_IFACE, 'Value')


# --- a phone that speaks the link ------------------------------------------------------------

SETUP_SERVICE = 'aa507c51-f0e2-4c2f-911a-5caa36525718'
SETUP_CHARACTERISTIC = 'bb54fa4e-dafc-4230-ade1-3f0d8dca327f'
LOGIN_CHARACTERISTIC = 'c123dd67-9ba0-429b-9dec-83b18fb24cef'
# The tags the computer closes its messages with; any other value is part of a message.
COMPUTER_TAGS = (b'EOP', b'EON', b'EOT', b'EOI', b'EOV', b'EOM', b'EOUR', b'EOLW', b'EOPC')
VALUE_SIZE = 20
# Between the subscription's reply and the phone's first notification.
NOTIFY_DELAY_MS = 30

seal_tool = []  # brackwell-tool's path, from the parameters


class LinkRole:
    '''The phone side of the link. Until it is paired the phone advertises the setup
    service: on a subscription to the setup characteristic it sends its identity (vendor
    UUID, random UUID, name) then "EOD", collects what the computer writes until a tag,
    keeps the envelope of "EOP" and confirms "EOM" with "EOS". Paired, it advertises its
    login service instead: on a subscription to the login characteristic it asks with
    "EOUR", and when the key arrives closed by "EOUR" it sends
    seal(base64(envelope), key) then "EOL" and records the computer's answer.'''

    def __init__(self, phone, vendor_uuid, random_uuid):
        self.phone = phone
        self.vendor_uuid = vendor_uuid
        self.random_uuid = random_uuid
        self.received = b''
        self.pending_envelope = None
        self.envelope = None
        self.messages = {}   # the computer's description of itself: tag -> text or size
        self.keys = []       # login keys received
        self.answers = []    # "EOLW" / "EOPC"
        self.sent = []       # the tags this phone sent, in order
        self.problems = []   # what went wrong on the phone's side
        self.cut = []        # the tags of the messages it dropped the link in the middle of
        self.drop_mid_message = False
        self.wait_for_pairing()

    def advertise(self, uuids, services):
        phone = self.phone
        phone.uuids = [u.lower() for u in uuids]
        phone.services = services
        hear(phone)

    def wait_for_pairing(self):
        self.advertise([SETUP_SERVICE], [(SETUP_SERVICE, [SETUP_CHARACTERISTIC])])

    def wait_for_unlock(self):
        self.advertise([self.random_uuid], [(self.random_uuid, [LOGIN_CHARACTERISTIC])])

    def send(self, path, payload, tag):
        '''The payload in values of at most VALUE_SIZE bytes, then the tag as a value of its own.
        Told to drop mid-message, the phone ends the link once half the values of a payload
        of two or more have gone out, and sends neither the rest nor the tag.'''
        values = [payload[offset:offset + VALUE_SIZE] for offset in range(0, len(payload), VALUE_SIZE)]
        if self.drop_mid_message and len(values) >= 2:
            for value in values[:len(values) // 2]:
                self.notify(path, value)
            self.cut.append(tag.decode())
            end_link(self.phone)
            return
        for value in values:
            self.notify(path, value)
        self.notify(path, tag)
        self.sent.append(tag.decode())

    def notify(self, path, value):
        if path in mockobject.objects and self.phone.connected and bool(prop(path, CHAR_IFACE, 'Notifying')):
            emit_value(path, value)

    def later(self, action):
        def run():
            action()
            return False
        GLib.timeout_add(NOTIFY_DELAY_MS, run)

    def subscribed(self, path, uuid):
        self.received = b''
        if uuid == SETUP_CHARACTERISTIC:
            identity = (self.vendor_uuid + self.random_uuid + self.phone.name).encode()
            self.later(lambda: self.send(path, identity, b'EOD'))
        elif uuid == LOGIN_CHARACTERISTIC and self.envelope is not None:
            self.later(lambda: self.send(path, b'', b'EOUR'))

    def written(self, path, value):
        if value not in COMPUTER_TAGS:
            self.received += value
            return
        payload, self.received = self.received, b''
        tag = value.decode()
        if tag == 'EOP':
            self.pending_envelope = payload
        elif tag in ('EON', 'EOT', 'EOV'):
            self.messages[tag] = payload.decode('utf-8', 'replace')
        elif tag == 'EOI':
            self.messages[tag] = len(payload)
        elif tag == 'EOM' and self.pending_envelope is not None:
            self.envelope, self.pending_envelope = self.pending_envelope, None
            self.later(lambda: self.confirm_pairing(path))
        elif tag == 'EOUR':
            key = payload.decode('utf-8', 'replace')
            self.keys.append(key)
            self.later(lambda: self.answer_key(path, key))
        elif tag in ('EOLW', 'EOPC'):
            self.answers.append(tag)

    def confirm_pairing(self, path):
        self.send(path, b'', b'EOS')
        self.wait_for_unlock()

    def answer_key(self, path, key):
        sealed = self.seal(base64.b64encode(self.envelope), key)
        if sealed is not None:
            self.send(path, sealed, b'EOL')

    def seal(self, plaintext, key):
        '''The envelope of the plaintext under the key (brackwell-tool); None when sealing failed.'''
        with tempfile.NamedTemporaryFile('w', prefix='key.') as key_file:
            key_file.write(key)
            key_file.flush()
            run = subprocess.run([seal_tool[0], 'seal', '--key-file', key_file.name], input=plaintext,
                                 capture_output=True, timeout=30, check=False)
        if run.returncode != 0:
            self.problems.append('seal failed: ' + run.stderr.decode('utf-8', 'replace'))
            return None
        return run.stdout

    def paired_with(self, password, device_key):
        '''Paired as if the computer had sent the password sealed under the device key.'''
        envelope = self.seal(password.encode(), device_key)
        if envelope is None:
            raise error('org.freedesktop.DBus.Mock.Failed', 'sealing failed: ' + ' '.join(self.problems))
        self.envelope = envelope
        self.wait_for_unlock()

    def state(self):
        return {
            'paired': self.envelope is not None,
            'envelope': base64.b64encode(self.envelope or b'').decode(),
            'messages': self.messages,
            'keys': self.keys,
            'answers': self.answers,
            'sent': self.sent,
            'problems': self.problems,
            'cut': self.cut,
        }


# --- the test's controls (org.bluez.Mock) ----------------------------------------------------

@dbus.service.method(MOCK_IFACE, in_signature='sb', out_signature='s')
def AddAdapter(self, name, powered):
    '''Adds adapter /org/bluez/NAME, powered or not; returns its path.'''
    path = '/org/bluez/' + name
    index = len(adapters)
    address = ':'.join(f'{index + i:02X}' for i in range(6))
    self.AddObject(path, ADAPTER_IFACE, {
        'Address': dbus.String(address),
        'AddressType': dbus.String('public'),
        'Name': dbus.String('brackwell-test'),
        'Alias': dbus.String('brackwell-test'),
        'Powered': dbus.Boolean(powered),
        'PowerState': dbus.String('on' if powered else 'off'),
        'Discoverable': dbus.Boolean(False),
        'Pairable': dbus.Boolean(True),
        'Discovering': dbus.Boolean(False),
        'UUIDs': dbus.Array([], signature='s'),
    }, [
        ('SetDiscoveryFilter', 'a{sv}', '', adapter_set_discovery_filter),
        ('StartDiscovery', '', '', adapter_start_discovery),
        ('StopDiscovery', '', '', adapter_stop_discovery),
        ('RemoveDevice', 'o', '', adapter_remove_device),
    ])
    adapters[path] = {'filter': [], 'last_filter': None, 'name': name, 'blocked': False, 'power_requests': []}
    add_property_setter(mockobject.objects[path], adapter_set_property)
    announce_added(path)
    return path


@dbus.service.method(MOCK_IFACE, in_signature='sb', out_signature='')
def SetPowered(_self, adapter, powered):
    '''Powers the adapter on or off; off ends its links and its discovery, as bluetoothd does.'''
    power(adapter, powered)


def power(adapter, powered):
    if not powered:
        for phone in phones.values():
            if phone.adapter == adapter:
                end_link(phone)
        if is_discovering(adapter):
            update(adapter, ADAPTER_IFACE, {'Discovering': dbus.Boolean(False)})
            forget_rssi(adapter)
    state = 'on' if powered else ('off-blocked' if adapters[adapter]['blocked'] else 'off')
    update(adapter, ADAPTER_IFACE, {'Powered': dbus.Boolean(powered), 'PowerState': dbus.String(state)})


@dbus.service.method(MOCK_IFACE, in_signature='sb', out_signature='')
def SetBlocked(_self, adapter, blocked):
    '''rfkill blocks the adapter (it powers off) or lifts the block (it stays off), as
    bluetoothd tells it in PowerState.'''
    adapters[adapter]['blocked'] = bool(blocked)
    if blocked and is_powered(adapter):
        power(adapter, False)
    else:
        state = 'off-blocked' if blocked else ('on' if is_powered(adapter) else 'off')
        update(adapter, ADAPTER_IFACE, {'PowerState': dbus.String(state)})


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='ab')
def GetPowerRequests(_self, adapter):
    '''Each value a client set Powered to on the adapter, in order.'''
    return dbus.Array([dbus.Boolean(p) for p in adapters[adapter]['power_requests']], signature='b')


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='')
def RemoveAdapter(_self, adapter):
    for path, phone in list(phones.items()):
        if phone.adapter == adapter:
            end_link(phone)
            forget_device(phone)
            del phones[path]
    remove(adapter)
    del adapters[adapter]


@dbus.service.method(MOCK_IFACE, in_signature='sssasnb', out_signature='s')
def AddPhone(_self, adapter, address, name, uuids, rssi, known):
    '''A phone in range that advertises the UUIDs under the name ("" for none) from now on.
    A known phone is in bluetoothd's device list already; another appears when heard.
    Returns its device path.'''
    phone = Phone(adapter, address, str(name), [str(u) for u in uuids], int(rssi))
    phones[phone.path] = phone
    if known:
        # Remembered from an earlier discovery: listed, with no RSSI until heard again.
        phone.heard_uuids = list(phone.uuids)
        add_device_object(phone, heard=False)
    else:
        hear(phone)
    return phone.path


@dbus.service.method(MOCK_IFACE, in_signature='snas', out_signature='')
def Advertise(_self, device, rssi, uuids):
    '''The phone advertises anew (RSSI and UUIDs), heard by a discovery that runs and lets it through.'''
    phone = phone_of(device)
    phone.rssi = int(rssi)
    phone.uuids = [str(u).lower() for u in uuids]
    hear(phone)


@dbus.service.method(MOCK_IFACE, in_signature='ss', out_signature='')
def SetServices(_self, device, services_json):
    '''The GATT database: JSON [[service uuid, [characteristic uuid, ...]], ...].'''
    phone_of(device).services = [(s, list(c)) for s, c in json.loads(services_json)]


@dbus.service.method(MOCK_IFACE, in_signature='ssay', out_signature='')
def Notify(_self, device, char_uuid, value):
    '''A notification of the characteristic, if a central subscribed to it.'''
    phone = phone_of(device)
    if not phone.connected:
        return
    for path in phone.gatt_paths:
        props = mockobject.objects[path].props.get(CHAR_IFACE)
        if props and str(props['UUID']) == char_uuid.lower() and bool(props['Notifying']):
            emit_value(path, bytes(value))


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='s')
def GetWrites(_self, device):
    '''The writes received, in order: JSON [[characteristic uuid, type, hex value], ...].'''
    return json.dumps([[u, t, v.hex()] for u, t, v in phone_of(device).writes])


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='b')
def IsConnected(_self, device):
    return phone_of(device).connected


@dbus.service.method(MOCK_IFACE, in_signature='ss', out_signature='b')
def IsSubscribed(_self, device, char_uuid):
    '''Whether the phone is asked to notify the characteristic on a link up now.'''
    phone = phone_of(device)
    for path in phone.gatt_paths:
        props = mockobject.objects[path].props.get(CHAR_IFACE)
        if props and str(props['UUID']) == char_uuid.lower():
            return phone.connected and bool(props['Notifying'])
    return False


@dbus.service.method(MOCK_IFACE, in_signature='ss', out_signature='i')
def CountSessions(_self, device, char_uuid):
    '''How many clients hold a notification session on the characteristic (kept across links).'''
    for path in phone_of(device).gatt_paths:
        props = mockobject.objects[path].props.get(CHAR_IFACE)
        if props and str(props['UUID']) == char_uuid.lower():
            return len(sessions.get(path, set()))
    return 0


@dbus.service.method(MOCK_IFACE, in_signature='ss', out_signature='')
def SubscribeOther(_self, device, char_uuid):
    '''Another client of bluetoothd subscribes to the characteristic (the phone must be connected).'''
    for path in phone_of(device).gatt_paths:
        props = mockobject.objects[path].props.get(CHAR_IFACE)
        if props and str(props['UUID']) == char_uuid.lower():
            char_start_notify(mockobject.objects[path], ':other.client')
            return
    raise error('org.freedesktop.DBus.Mock.NameError', 'no characteristic ' + char_uuid)


@dbus.service.method(MOCK_IFACE, in_signature='si', out_signature='')
def SetDisconnectDelay(_self, device, milliseconds):
    '''Disconnect answers (and the link drops) this long after it is called.'''
    phone_of(device).disconnect_delay_ms = int(milliseconds)


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='')
def DisconnectPhone(_self, device):
    '''The phone ends its link.'''
    end_link(phone_of(device))


@dbus.service.method(MOCK_IFACE, in_signature='sb', out_signature='')
def HangConnections(_self, device, hang):
    '''Connection attempts are neither accepted nor refused (until a Disconnect ends them).'''
    phone_of(device).hang = bool(hang)


@dbus.service.method(MOCK_IFACE, in_signature='sss', out_signature='')
def RefuseConnections(_self, device, name, text):
    '''Connection attempts fail with this D-Bus error (an empty name accepts them again).'''
    phone_of(device).refusal = (str(name), str(text)) if name else None


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='s')
def GetDiscoveryFilter(_self, adapter):
    '''The last discovery filter set on the adapter, as JSON (null when none was).'''
    return json.dumps(adapters[adapter]['last_filter'])


@dbus.service.method(MOCK_IFACE, in_signature='sssss', out_signature='s')
def AddLinkPhone(_self, adapter, address, name, vendor_uuid, random_uuid):
    '''A phone in range that speaks the link by itself, waiting to be paired. Returns its
    device path.'''
    if not seal_tool:
        raise error('org.freedesktop.DBus.Mock.NameError', 'no seal_tool among the parameters')
    phone = Phone(adapter, address, str(name), [], -50)
    phone.link = LinkRole(phone, str(vendor_uuid), str(random_uuid))
    phones[phone.path] = phone
    hear(phone)
    return phone.path


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='s')
def GetLinkPhone(_self, device):
    '''What a link phone holds and heard, as JSON: paired (an envelope kept), envelope
    (the password envelope kept, base64), messages (the computer's EON/EOT/EOV texts, EOI's size), keys (login
    keys received), answers ("EOLW"/"EOPC"), sent (its own tags), problems, and cut (the
    tags of the messages it dropped the link in the middle of).'''
    return json.dumps(link_role_of(device).state())


def link_role_of(device):
    phone = phone_of(device)
    if not phone.link:
        raise error('org.freedesktop.DBus.Mock.NameError', 'not a link phone: ' + device)
    return phone.link


@dbus.service.method(MOCK_IFACE, in_signature='sss', out_signature='')
def PairLinkPhone(_self, device, password, device_key):
    '''The link phone becomes paired without a pairing over the air: it keeps the envelope
    of the password sealed under the device key, and offers its login service.'''
    link_role_of(device).paired_with(str(password), str(device_key))


@dbus.service.method(MOCK_IFACE, in_signature='sb', out_signature='')
def DropMidMessage(_self, device, drop):
    '''While set, the link phone ends the link in the middle of every message it sends in
    two or more values.'''
    link_role_of(device).drop_mid_message = bool(drop)


@dbus.service.method(MOCK_IFACE, in_signature='sb', out_signature='')
def SetObjectsLate(_self, device, late):
    '''From the next link on, a changed database's objects are announced only after
    ServicesResolved.'''
    phone_of(device).objects_late = bool(late)


@dbus.service.method(MOCK_IFACE, in_signature='sb', out_signature='')
def SetInRange(_self, device, in_range):
    '''The phone leaves the range (nothing it advertises is heard, a link it has ends) or
    comes back into it (heard at once by a discovery that runs).'''
    phone = phone_of(device)
    phone.in_range = bool(in_range)
    if not phone.in_range:
        end_link(phone)
    elif phone.adapter in mockobject.objects and is_discovering(phone.adapter):
        def heard():
            hear(phone)
            return False
        GLib.timeout_add(ADVERTISING_DELAY_MS, heard)


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='')
def Vanish(self):  # main.c: adapter_shutdown powers off, then the adapters are removed
    '''bluetoothd exits: every link ends, discoveries stop, the devices it knew are
    forgotten, and org.bluez loses its owner. The controls stay reachable at this
    connection's unique name, where Return brings bluetoothd back.'''
    for adapter, state in adapters.items():
        state['filter'] = []
        state['powered'] = is_powered(adapter)
        power(adapter, False)
    for phone in phones.values():
        uuids, frozen = list(phone.heard_uuids), phone.frozen
        forget_device(phone)
        if phone.stored:
            # What bluetoothd wrote to its storage for the device comes back with it.
            phone.heard_uuids, phone.frozen = uuids, frozen
    for adapter in adapters:
        remove(adapter)
    self.bus_name.get_bus().release_name(BUS_NAME)


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='')
def Return(self):
    '''bluetoothd is back on org.bluez, as it was started afresh: the name first, then its
    adapters powered off, then powered on as they were.'''
    self.bus_name.get_bus().request_name(BUS_NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
    known = [(path, dict(state)) for path, state in adapters.items()]
    adapters.clear()

    def register():
        for _path, state in known:
            AddAdapter(self, state['name'], False)
        for phone in phones.values():
            if phone.stored and phone.adapter in adapters and phone.path not in mockobject.objects:
                add_device_object(phone, heard=False)
        GLib.timeout_add(RESTART_STEP_MS, power_on)
        return False

    def power_on():
        for path, state in known:
            if state.get('powered') and path in adapters:
                power(path, True)
        return False
    GLib.timeout_add(RESTART_STEP_MS, register)


def load(mock, parameters):
    _root.append(mock)
    if parameters.get('seal_tool'):
        seal_tool.append(str(parameters['seal_tool']))
    mock.AddObject('/org/bluez', 'org.bluez.AgentManager1', {}, [
        ('RegisterAgent', 'os', '', ''),
        ('RequestDefaultAgent', 'o', '', ''),
        ('UnregisterAgent', 'o', '', ''),
    ])
    for name, powered in parameters.get('adapters', []):
        AddAdapter(mock, name, powered)
