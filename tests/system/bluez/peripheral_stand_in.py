# SPDX-License-Identifier: GPL-3.0-or-later
'''bluetoothd's peripheral side, for Brackwell's system tests

A python-dbusmock template that loads the central side's stand-in (bluez_phone.py,
beside this file: adapters, devices, link phones, the org.bluez.Mock controls) and adds
to every adapter what bluetoothd offers a GATT server and an advertiser, as BlueZ's
doc/gatt-api.txt and doc/advertising-api.txt describe them:

- org.bluez.GattManager1: RegisterApplication(o, a{sv}) reads the application with
  GetManagedObjects on the caller's object (as src/gatt-database.c does through its
  GDBusClient), checks every service and characteristic, and answers; UnregisterApplication.
- org.bluez.LEAdvertisingManager1: RegisterAdvertisement(o, a{sv}) reads the
  advertisement with Properties.GetAll (src/advertising.c), refuses data that does not
  fit in 31 bytes ("org.bluez.Error.InvalidLength") and more advertisements than the
  controller's instances ("org.bluez.Error.NotPermitted", "Maximum advertisements
  reached"); UnregisterAdvertisement; the properties ActiveInstances,
  SupportedInstances and SupportedIncludes.

A test plays a central on a peripheral's adapter through org.bluez.Mock: it connects
(bluetoothd makes a Device1 for the central), subscribes (StartNotify on the
application's characteristic, once for the first central, as bluetoothd does when a
client enables notifications), writes (WriteValue with the options bluetoothd passes:
"type" "command" or "request", "device", "link" "LE", "mtu"), and disconnects (StopNotify
when the last subscriber goes, the Device1 leaves). The application's notifications
(PropertiesChanged of Value) are recorded in order. Release is called on the
advertisements when their adapter goes away, as bluetoothd's advertising manager does.

With "bridge": true among the parameters, each registered advertisement is also heard
on the other adapters as a phone of bluez_phone.py whose GATT database is the
application's, so that a central on one adapter talks through this stand-in to the
application registered on another, as two controllers of one bluetoothd would.
'''

import json
import os

import dbus
from gi.repository import GLib

from dbusmock import mockobject

_here = os.path.dirname(os.path.abspath(__file__))
central = mockobject.load_module(os.path.join(_here, 'bluez_phone.py'))

BUS_NAME = central.BUS_NAME
MAIN_OBJ = central.MAIN_OBJ
SYSTEM_BUS = central.SYSTEM_BUS
IS_OBJECT_MANAGER = central.IS_OBJECT_MANAGER

# The central side's controls, offered here as they are.
for _name, _fn in list(vars(central).items()):
    if hasattr(_fn, '_dbus_interface') and not getattr(_fn, '_dbus_is_signal', False):
        globals()[_name] = _fn

MOCK_IFACE = central.MOCK_IFACE
ADAPTER_IFACE = central.ADAPTER_IFACE
DEVICE_IFACE = central.DEVICE_IFACE
CHAR_IFACE = central.CHAR_IFACE
SERVICE_IFACE = central.SERVICE_IFACE
GATT_MANAGER_IFACE = 'org.bluez.GattManager1'
ADV_MANAGER_IFACE = 'org.bluez.LEAdvertisingManager1'
ADV_IFACE = 'org.bluez.LEAdvertisement1'
PROPS_IFACE = 'org.freedesktop.DBus.Properties'
OM_IFACE = 'org.freedesktop.DBus.ObjectManager'
DEFAULT_MTU = 23
INSTANCES = 4

# adapter path -> peripheral state
peripherals = {}
bridge = []  # [True] when a registered advertisement is heard on the other adapters


def error(name, text):
    return dbus.exceptions.DBusException(text, name=name)


def bus():
    return central.root().bus_name.get_bus() if hasattr(central.root(), 'bus_name') else dbus.SystemBus()


class Peripheral:
    def __init__(self, adapter):
        self.adapter = adapter
        self.app = None              # (sender, path)
        self.services = {}           # path -> uuid
        self.chars = {}              # path -> {'uuid', 'service', 'flags'}
        self.adverts = {}            # path -> {'sender', 'type', 'uuids', 'name'}
        self.instances = INSTANCES
        self.refuse_app = None       # (error name, text)
        self.refuse_adv = None
        self.events = []             # what happened, in order (the test reads them)
        self.centrals = {}           # device path -> {'subscribed': set(char path), 'notifications': [...]}
        self.notifying = set()       # characteristic paths bluetoothd started
        self.signal_match = None
        self.bridged = {}            # other adapter -> device path of the bridged phone


def peripheral(adapter):
    if adapter not in peripherals:
        raise error('org.freedesktop.DBus.Mock.NameError', 'no adapter ' + adapter)
    return peripherals[adapter]


def add_async_method(obj, interface, name, in_sig, out_sig, function):
    '''A method that knows its caller and answers when the stand-in decides.'''
    if in_sig == 'oa{sv}':
        def method(self, path, options, sender=None, reply=None, error_reply=None):
            self.log(name + ' ' + str(path))
            function(self, path, options, sender=sender, reply=reply, error_reply=error_reply)
    else:
        def method(self, path, sender=None, reply=None, error_reply=None):
            self.log(name + ' ' + str(path))
            function(self, path, sender=sender, reply=reply, error_reply=error_reply)
    method.__name__ = name
    wrapped = dbus.service.method(interface, in_signature=in_sig, out_signature=out_sig, sender_keyword='sender',
                                  async_callbacks=('reply', 'error_reply'))(method)
    obj.methods.setdefault(interface, {})[name] = (in_sig, out_sig, function, wrapped)


def set_instances(p):
    active = len(p.adverts)
    central.update(p.adapter, ADV_MANAGER_IFACE, {
        'ActiveInstances': dbus.Byte(active),
        'SupportedInstances': dbus.Byte(max(p.instances - active, 0)),
    })


def make_peripheral(adapter):
    obj = mockobject.objects[adapter]
    p = Peripheral(adapter)
    peripherals[adapter] = p
    # An interface without properties is still listed by GetManagedObjects, as
    # bluetoothd lists GattManager1.
    obj.props.setdefault(GATT_MANAGER_IFACE, {})
    obj.AddProperties(ADV_MANAGER_IFACE, {
        'ActiveInstances': dbus.Byte(0),
        'SupportedInstances': dbus.Byte(p.instances),
        'SupportedIncludes': dbus.Array(['tx-power', 'appearance', 'local-name'], signature='s'),
    })
    add_async_method(obj, GATT_MANAGER_IFACE, 'RegisterApplication', 'oa{sv}', '', register_application)
    add_async_method(obj, GATT_MANAGER_IFACE, 'UnregisterApplication', 'o', '', unregister_application)
    add_async_method(obj, ADV_MANAGER_IFACE, 'RegisterAdvertisement', 'oa{sv}', '', register_advertisement)
    add_async_method(obj, ADV_MANAGER_IFACE, 'UnregisterAdvertisement', 'o', '', unregister_advertisement)


# --- GattManager1 (doc/gatt-api.txt) ------------------------------------------------------------

def register_application(adapter_obj, path, _options, sender=None, reply=None, error_reply=None):
    p = peripheral(adapter_obj.path)
    path = str(path)
    if p.refuse_app:
        p.events.append('RegisterApplication refused')
        error_reply(error(*p.refuse_app))
        return
    if p.app is not None:
        # One application per adapter here; bluetoothd answers a second registration of
        # the same object so (src/gatt-database.c, manager_register_app).
        error_reply(error('org.bluez.Error.AlreadyExists', 'Already Exists'))
        return

    def got(objects):
        services, chars = {}, {}
        for object_path, interfaces in objects.items():
            if SERVICE_IFACE in interfaces:
                services[str(object_path)] = str(interfaces[SERVICE_IFACE].get('UUID', '')).lower()
        for object_path, interfaces in objects.items():
            if CHAR_IFACE in interfaces:
                props = interfaces[CHAR_IFACE]
                service = str(props.get('Service', ''))
                if service not in services or 'UUID' not in props or 'Flags' not in props:
                    p.events.append('RegisterApplication invalid')
                    error_reply(error('org.bluez.Error.Failed', 'Failed to create entry in database'))
                    return
                chars[str(object_path)] = {'uuid': str(props['UUID']).lower(), 'service': service,
                                           'flags': [str(f) for f in props['Flags']]}
        if not services:
            error_reply(error('org.bluez.Error.Failed', 'No object received'))
            return
        p.app = (str(sender), path)
        p.services, p.chars = services, chars
        p.notifying = set()
        p.signal_match = bus().add_signal_receiver(
            lambda interface, changed, _invalidated, path=None: app_properties_changed(p, path, interface, changed),
            signal_name='PropertiesChanged', dbus_interface=PROPS_IFACE, bus_name=str(sender), path_keyword='path')
        p.events.append('RegisterApplication ' + ' '.join(sorted(services.values())))
        reply()
        refresh_bridges(p)

    bus().call_async(str(sender), path, OM_IFACE, 'GetManagedObjects', '', [],
                     reply_handler=got,
                     error_handler=lambda e: error_reply(error('org.bluez.Error.Failed', 'No object received')))


def drop_application(p, why):
    for device in list(p.centrals):
        drop_central(p, device, tell_app=False)
    if p.signal_match is not None:
        p.signal_match.remove()
        p.signal_match = None
    p.app = None
    p.services, p.chars = {}, {}
    p.notifying = set()
    p.events.append(why)


def unregister_application(adapter_obj, path, sender=None, reply=None, error_reply=None):
    p = peripheral(adapter_obj.path)
    if p.app != (str(sender), str(path)):
        error_reply(error('org.bluez.Error.DoesNotExist', 'Does Not Exist'))
        return
    drop_application(p, 'UnregisterApplication')
    reply()
    refresh_bridges(p)


def app_properties_changed(p, path, interface, changed):
    '''A notification: bluetoothd sends each PropertiesChanged of Value to the centrals
    that enabled notifications (src/gatt-database.c, property_changed_cb).'''
    if interface != CHAR_IFACE or 'Value' not in changed or path not in p.chars:
        return
    value = bytes(changed['Value'])
    for device, state in p.centrals.items():
        if path in state['subscribed']:
            state['notifications'].append((p.chars[path]['uuid'], value))
            bridge_notify(p, device, path, value)


# --- LEAdvertisingManager1 (doc/advertising-api.txt) -------------------------------------------

def ad_length(uuids):
    '''Advertising data: the flags (3 bytes) bluetoothd adds for a peripheral, then the
    service UUIDs grouped by size (2 bytes of header per group).'''
    length = 3
    sizes = {}
    for u in uuids:
        size = 2 if len(u) == 4 else 4 if len(u) == 8 else 16
        sizes.setdefault(size, []).append(u)
    for size, group in sizes.items():
        length += 2 + size * len(group)
    return length


def register_advertisement(adapter_obj, path, _options, sender=None, reply=None, error_reply=None):
    p = peripheral(adapter_obj.path)
    path = str(path)
    if p.refuse_adv:
        p.events.append('RegisterAdvertisement refused')
        error_reply(error(*p.refuse_adv))
        return
    if path in p.adverts:
        error_reply(error('org.bluez.Error.AlreadyExists', 'Already Exists'))
        return
    if len(p.adverts) >= p.instances:
        p.events.append('RegisterAdvertisement full')
        error_reply(error('org.bluez.Error.NotPermitted', 'Maximum advertisements reached'))
        return

    def got(props):
        kind = str(props.get('Type', ''))
        if kind not in ('broadcast', 'peripheral'):
            error_reply(error('org.bluez.Error.InvalidArguments', 'Invalid arguments in method call'))
            return
        uuids = [str(u).lower() for u in props.get('ServiceUUIDs', [])]
        if ad_length(uuids) > 31:
            p.events.append('RegisterAdvertisement too long')
            error_reply(error('org.bluez.Error.InvalidLength', 'Advertising data too long.'))
            return
        p.adverts[path] = {'sender': str(sender), 'type': kind, 'uuids': uuids, 'name': str(props.get('LocalName', ''))}
        set_instances(p)
        p.events.append('RegisterAdvertisement ' + ' '.join(uuids))
        reply()
        refresh_bridges(p)

    bus().call_async(str(sender), path, PROPS_IFACE, 'GetAll', 's', [ADV_IFACE],
                     reply_handler=got,
                     error_handler=lambda e: error_reply(error('org.bluez.Error.Failed', 'Failed to parse advertisement.')))


def unregister_advertisement(adapter_obj, path, sender=None, reply=None, error_reply=None):
    p = peripheral(adapter_obj.path)
    advert = p.adverts.get(str(path))
    if advert is None or advert['sender'] != str(sender):
        error_reply(error('org.bluez.Error.DoesNotExist', 'Does Not Exist'))
        return
    del p.adverts[str(path)]
    set_instances(p)
    p.events.append('UnregisterAdvertisement ' + ' '.join(advert['uuids']))
    reply()
    refresh_bridges(p)


def release_advertisements(p):
    '''bluetoothd releases every advertisement when its manager goes (the adapter was
    removed): Release on each, no answer awaited (src/advertising.c, client_release).'''
    for path, advert in list(p.adverts.items()):
        bus().call_async(advert['sender'], path, ADV_IFACE, 'Release', '', [],
                         reply_handler=lambda: None, error_handler=lambda e: None)
        p.events.append('Release ' + ' '.join(advert['uuids']))
    p.adverts = {}


# --- a central on the peripheral's adapter ----------------------------------------------------

def app_call(p, path, interface, method, signature, args, done=None):
    sender, _ = p.app
    bus().call_async(sender, path, interface, method, signature, args,
                     reply_handler=lambda *a: done and done(True),
                     error_handler=lambda e: (p.events.append(method + ' failed: ' + str(e)), done and done(False)))


def char_path(p, uuid):
    '''The characteristic with the UUID; "SERVICE/CHARACTERISTIC" picks it in one service
    (several services may hold a characteristic of the same UUID).'''
    service, _, uuid = uuid.lower().rpartition('/')
    for path, char in p.chars.items():
        if char['uuid'] == uuid and (not service or p.services.get(char['service']) == service):
            return path
    raise error('org.freedesktop.DBus.Mock.NameError', 'no characteristic ' + uuid)


def central_device(p, address):
    path = p.adapter + '/dev_' + address.replace(':', '_').upper()
    if path not in mockobject.objects:
        central.root().AddObject(path, DEVICE_IFACE, {
            'Address': dbus.String(address), 'AddressType': dbus.String('public'),
            'Alias': dbus.String(address.replace(':', '-')), 'Adapter': dbus.ObjectPath(p.adapter),
            'Paired': dbus.Boolean(False), 'Connected': dbus.Boolean(True),
            'UUIDs': dbus.Array([], signature='s'),
        }, [('Disconnect', '', '', lambda device: drop_central(peripheral_of_device(device.path), device.path))])
        central.announce_added(path)
    p.centrals.setdefault(path, {'subscribed': set(), 'notifications': [], 'mtu': DEFAULT_MTU})
    return path


def peripheral_of_device(path):
    for p in peripherals.values():
        if path.startswith(p.adapter + '/'):
            return p
    raise error('org.freedesktop.DBus.Mock.NameError', 'no peripheral for ' + path)


def subscribe(p, device, path):
    state = p.centrals[device]
    state['subscribed'].add(path)
    if path not in p.notifying:
        p.notifying.add(path)
        app_call(p, path, CHAR_IFACE, 'StartNotify', '', [])


def write(p, device, path, value, kind):
    state = p.centrals[device]
    options = {'type': dbus.String(kind), 'device': dbus.ObjectPath(device), 'link': dbus.String('LE'),
               'mtu': dbus.UInt16(state['mtu'])}
    app_call(p, path, CHAR_IFACE, 'WriteValue', 'aya{sv}',
             [dbus.Array(bytes(value), signature='y'), dbus.Dictionary(options, signature='sv')])


def drop_central(p, device, tell_app=True):
    '''The central leaves: notifications it enabled end (StopNotify once nobody listens),
    and its Device1 says it is no longer connected, then goes.'''
    state = p.centrals.pop(device, None)
    if state is None:
        return
    if tell_app and p.app is not None:
        for path in state['subscribed']:
            if not any(path in other['subscribed'] for other in p.centrals.values()):
                p.notifying.discard(path)
                app_call(p, path, CHAR_IFACE, 'StopNotify', '', [])
    if device in mockobject.objects:
        central.update(device, DEVICE_IFACE, {'Connected': dbus.Boolean(False)})
        central.remove(device)
    bridge_dropped(p, device)


# --- the bridge: a registered advertisement heard on the other adapters ---------------------

class BridgeRole:
    '''The link role of a phone of bluez_phone.py whose GATT server is the application
    registered on another adapter of this stand-in.'''

    def __init__(self, p, phone, address):
        self.p = p
        self.phone = phone
        self.address = address
        self.device = None           # the central's Device1 on the peripheral's adapter
        self.paths = {}              # characteristic uuid -> the central's characteristic path

    def subscribed(self, path, uuid):
        if self.p.app is None:
            return
        self.paths[uuid] = path
        self.device = central_device(self.p, self.address)
        subscribe(self.p, self.device, char_path(self.p, uuid))

    def written(self, path, value):
        if self.p.app is None or self.device is None:
            return
        uuid = str(central.prop(path, CHAR_IFACE, 'UUID')).lower()
        write(self.p, self.device, char_path(self.p, uuid), value, 'request')

    def ended(self):
        if self.device is not None:
            device, self.device = self.device, None
            drop_central(self.p, device)


def bridge_notify(p, device, path, value):
    for other, phone_path in p.bridged.items():
        phone = central.phones.get(phone_path)
        if phone is None or not isinstance(phone.link, BridgeRole) or phone.link.device != device:
            continue
        target = phone.link.paths.get(p.chars[path]['uuid'])
        if target and target in mockobject.objects and bool(central.prop(target, CHAR_IFACE, 'Notifying')):
            central.update(target, CHAR_IFACE, {'Value': dbus.Array(value, signature='y')})


def bridge_dropped(p, device):
    '''The peripheral ended the link: the central's side ends too.'''
    for phone_path in p.bridged.values():
        phone = central.phones.get(phone_path)
        if phone is not None and isinstance(phone.link, BridgeRole) and phone.link.device == device:
            phone.link.device = None
            central.end_link(phone)


def refresh_bridges(p):
    if not bridge:
        return
    uuids = []
    name = ''
    for advert in p.adverts.values():
        uuids += advert['uuids']
        name = name or advert['name']
    services = [(uuid, [c['uuid'] for c in p.chars.values() if c['service'] == path])
                for path, uuid in sorted(p.services.items())]
    for other in list(central.adapters):
        if other == p.adapter:
            continue
        phone_path = p.bridged.get(other)
        if phone_path is None or phone_path not in central.phones:
            index = len(p.bridged) + 1
            address = f'B0:0B:00:00:{list(peripherals).index(p.adapter):02X}:{index:02X}'
            phone = central.Phone(other, address, name, uuids, -45)
            phone.link = BridgeRole(p, phone, mockobject.objects[p.adapter].props[ADAPTER_IFACE]['Address'])
            central.phones[phone.path] = phone
            p.bridged[other] = phone.path
        phone = central.phones[p.bridged[other]]
        phone.name = name or phone.name
        phone.uuids = list(uuids)
        phone.services = services
        phone.in_range = bool(uuids)
        if phone.path in mockobject.objects:
            central.update(phone.path, DEVICE_IFACE, {'UUIDs': dbus.Array(phone.uuids, signature='s')})
        central.hear(phone)


_original_end_link = central.end_link


def _end_link(phone):
    was = phone.connected
    _original_end_link(phone)
    if was and isinstance(phone.link, BridgeRole):
        phone.link.ended()


central.end_link = _end_link


# --- the test's controls (org.bluez.Mock) -----------------------------------------------------------

@dbus.service.method(MOCK_IFACE, in_signature='sb', out_signature='s')
def AddAdapter(self, name, powered):
    '''Adds adapter /org/bluez/NAME (central and peripheral roles); returns its path.'''
    return central.AddAdapter(self, name, powered)


def add_adapter_with_roles(add_central):
    '''Every adapter the central side adds (by the test, or by bluetoothd coming back
    after a restart) also serves the peripheral role. bluetoothd registers
    GattManager1 and LEAdvertisingManager1 on an adapter after Adapter1 (adapter.c:
    adapter_register, then btd_gatt_database_new and btd_adv_manager_new), so they are
    announced in an InterfacesAdded of their own.'''
    def add(self, name, powered):
        path = add_central(self, name, powered)
        make_peripheral(path)
        props = mockobject.objects[path].props
        central.root().EmitSignal(central.OBJECT_MANAGER_IFACE, 'InterfacesAdded', 'oa{sa{sv}}', [
            dbus.ObjectPath(path),
            dbus.Dictionary({i: props[i] for i in (GATT_MANAGER_IFACE, ADV_MANAGER_IFACE)},
                            signature='sa{sv}')])
        return path
    return add


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='')
def RemoveAdapter(self, adapter):
    '''The adapter goes: its advertisements are released and its application dropped.'''
    p = peripherals.pop(str(adapter), None)
    if p is not None:
        release_advertisements(p)
        drop_application(p, 'adapter removed')
    central.RemoveAdapter(self, adapter)


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='')
def Vanish(self):
    '''bluetoothd exits: every registration goes with it (nothing is called on the
    applications), then the central side vanishes as bluez_phone.py describes.'''
    for p in peripherals.values():
        p.adverts = {}
        drop_application(p, 'bluetoothd exited')
        set_instances(p)
    central.Vanish(self)


@dbus.service.method(MOCK_IFACE, in_signature='sss', out_signature='')
def RefuseApplication(_self, adapter, name, text):
    '''RegisterApplication answers with this D-Bus error (an empty name accepts again).'''
    peripheral(str(adapter)).refuse_app = (str(name), str(text)) if name else None


@dbus.service.method(MOCK_IFACE, in_signature='sss', out_signature='')
def RefuseAdvertisement(_self, adapter, name, text):
    '''RegisterAdvertisement answers with this D-Bus error (an empty name accepts again).'''
    peripheral(str(adapter)).refuse_adv = (str(name), str(text)) if name else None


@dbus.service.method(MOCK_IFACE, in_signature='sy', out_signature='')
def SetAdvertisingInstances(_self, adapter, count):
    '''How many advertisements the controller holds at once.'''
    p = peripheral(str(adapter))
    p.instances = int(count)
    set_instances(p)


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='')
def ReleaseAdvertisements(_self, adapter):
    '''bluetoothd releases the adapter's advertisements (Release on each).'''
    p = peripheral(str(adapter))
    release_advertisements(p)
    set_instances(p)
    refresh_bridges(p)


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='s')
def GetPeripheral(_self, adapter):
    '''The peripheral side of the adapter as JSON: application (registered or not),
    services (their UUIDs), characteristics (uuid, flags), advertisements (type, uuids,
    name), events (every registration, refusal and release, in order).'''
    p = peripheral(str(adapter))
    return json.dumps({
        'application': p.app is not None,
        'services': sorted(p.services.values()),
        'characteristics': [{'uuid': c['uuid'], 'flags': c['flags']} for c in p.chars.values()],
        'advertisements': sorted(({'type': a['type'], 'uuids': a['uuids'], 'name': a['name']}
                                  for a in p.adverts.values()), key=lambda a: a['uuids']),
        'events': p.events,
    })


@dbus.service.method(MOCK_IFACE, in_signature='ssq', out_signature='s')
def CentralConnect(_self, adapter, address, mtu):
    '''A central connects to the peripheral of the adapter (with this ATT MTU); returns
    its Device1 path on that adapter.'''
    p = peripheral(str(adapter))
    device = central_device(p, str(address))
    p.centrals[device]['mtu'] = int(mtu)
    return device


@dbus.service.method(MOCK_IFACE, in_signature='ss', out_signature='')
def CentralSubscribe(_self, device, char_uuid):
    '''The central enables notifications of the characteristic.'''
    p = peripheral_of_device(str(device))
    subscribe(p, str(device), char_path(p, str(char_uuid)))


@dbus.service.method(MOCK_IFACE, in_signature='ssays', out_signature='')
def CentralWrite(_self, device, char_uuid, value, kind):
    '''The central writes a value ("command": without response, "request": with).'''
    p = peripheral_of_device(str(device))
    write(p, str(device), char_path(p, str(char_uuid)), bytes(value), str(kind))


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='')
def CentralDisconnect(_self, device):
    '''The central leaves.'''
    drop_central(peripheral_of_device(str(device)), str(device))


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='s')
def GetNotifications(_self, device):
    '''The notifications the central received, in order: JSON [[uuid, hex value], ...].'''
    p = peripheral_of_device(str(device))
    state = p.centrals.get(str(device))
    notifications = state['notifications'] if state else []
    return json.dumps([[u, v.hex()] for u, v in notifications])


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='b')
def IsCentralConnected(_self, device):
    return str(device) in peripheral_of_device(str(device)).centrals


def load(mock, parameters):
    # bluez_phone.py's Return adds the adapters again through its module's AddAdapter.
    central.AddAdapter = add_adapter_with_roles(central.AddAdapter)
    central.load(mock, parameters)
    if parameters.get('bridge'):
        bridge.append(True)
