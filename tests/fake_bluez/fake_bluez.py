'''A fake BlueZ daemon for the collector's tests (a python3-dbusmock template).

It adds to Debian's bluez5 template what the collector needs of a lap counter: advertisements with
manufacturer data and RSSI, a connection that resolves the counter's GATT table (service ffe0 with
ffe1 for requests and ffe4 for notifications), a responder that answers the four requests through
Value changes of ffe4, and a control interface for the tests on "/" (org.bluez.FakeControl):

  AddCounter(adapter, address, name, rssi)     a counter in range; the adapter has not seen it yet
  SetAdvertisement(address, a{qv}, every_ms)   what it broadcasts, every every_ms while discovering
                                               (0: once, now)
  SetStoredName(address, name)                 what "@getname/" answers
  SetReply(address, mode)                      "normal" or "silent"
  FailNext(target, method, error, message)     the next call of method on the counter (an address)
                                               or the adapter ("hci0") fails with that D-Bus error
  SetDelay(target, method, ms)                 calls of method answer ms later; -1: never
  DropLink(address)                            the counter ends its connection
  SetPowered(adapter, powered)
  CounterState(address) -> (name, flashes, connected)
  CallLog() -> a(ss)                           (target, method) of every call, oldest first

AddAdapter, RemoveAdapter and RemoveAdapterWithDevices come from the bluez5 template. The advertisement bytes are made by the
test (the counters encrypt them with the collector's key).
'''

import dbus
from gi.repository import GLib

from dbusmock import OBJECT_MANAGER_IFACE, mockobject
from dbusmock.templates import bluez5 as _base

BUS_NAME = 'org.bluez'
MAIN_OBJ = '/'
SYSTEM_BUS = True
IS_OBJECT_MANAGER = True

CONTROL_IFACE = 'org.bluez.FakeControl'
ADAPTER_IFACE = 'org.bluez.Adapter1'
DEVICE_IFACE = 'org.bluez.Device1'
SERVICE_IFACE = 'org.bluez.GattService1'
CHAR_IFACE = 'org.bluez.GattCharacteristic1'

RemoveAdapter = _base.RemoveAdapter
RemoveAdapterWithDevices = _base.RemoveAdapterWithDevices


@dbus.service.method(_base.BLUEZ_MOCK_IFACE, in_signature='ss', out_signature='s')
def AddAdapter(self, device_name, system_name):
    '''The bluez5 template's adapter, with discovery that knows about power and the counters.'''
    path = _base.AddAdapter(self, device_name, system_name)
    _adapter_methods(_fake(self), mockobject.objects[path])
    return path


def _uuid(short):
    return '0000%04x-0000-1000-8000-00805f9b34fb' % short


# The counter's GATT table: (service path, service uuid, [(char path, char uuid, flags)]).
_GATT = [
    ('service0001', 0x1800, [('char0002', 0x2a00, ['read'])]),
    ('service0010', 0xffe0, [('char0011', 0xffe1, ['write', 'write-without-response']),
                             ('char0014', 0xffe4, ['notify'])]),
]


class _Fake:
    '''The state of every counter and the rules of their calls.'''

    def __init__(self, manager):
        self.manager = manager
        self.counters = {}  # address -> dict
        self.fail = {}      # (target, method) -> [(name, message)]
        self.delay = {}     # (target, method) -> ms
        self.calls = []
        self.filters = []  # every SetDiscoveryFilter argument, as text, in order
        self.stalled = []   # answers that never come (kept so they are not collected)

    # ---- calls: log, injected failures and delays ----

    def run(self, target, method, body, ok, err):
        self.calls.append((target, method))
        queue = self.fail.get((target, method))
        if queue:
            name, message = queue.pop(0)
            err(dbus.exceptions.DBusException(message, name=name))
            return
        ms = self.delay.get((target, method), 0)

        def answer():
            try:
                body()
            except dbus.exceptions.DBusException as e:
                err(e)
                return False
            ok()
            return False

        if ms < 0:
            self.stalled.append((ok, err))
        elif ms > 0:
            GLib.timeout_add(ms, answer)
        else:
            answer()

    # ---- objects ----

    def device_path(self, counter):
        return '/org/bluez/%s/dev_%s' % (counter['adapter'], counter['address'].replace(':', '_').upper())

    def device(self, counter):
        return mockobject.objects.get(self.device_path(counter))

    def emit_added(self, path, iface, props):
        self.manager.EmitSignal(OBJECT_MANAGER_IFACE, 'InterfacesAdded', 'oa{sa{sv}}',
                                [dbus.ObjectPath(path), {iface: props}])

    def changed(self, obj, iface, props):
        for name, value in props.items():
            obj.props[iface][name] = value
        obj.EmitSignal(dbus.PROPERTIES_IFACE, 'PropertiesChanged', 'sa{sv}as', [iface, props, []])

    def adapter(self, name):
        return mockobject.objects.get('/org/bluez/' + name)

    def discovering(self, name):
        adapter = self.adapter(name)
        return adapter is not None and bool(adapter.props[ADAPTER_IFACE]['Discovering'])

    def advertise(self, counter):
        if not self.discovering(counter['adapter']) or counter['advert'] is None:
            return
        mfg = dbus.Dictionary({dbus.UInt16(company): dbus.Array([dbus.Byte(b) for b in data], signature='y',
                                                                 variant_level=1)
                               for company, data in counter['advert']}, signature='qv', variant_level=1)
        rssi = dbus.Int16(counter['rssi'], variant_level=1)
        obj = self.device(counter)
        if obj is None:
            self.add_device(counter, mfg, rssi)
        else:
            self.changed(obj, DEVICE_IFACE, {'RSSI': rssi, 'ManufacturerData': mfg})

    def add_device(self, counter, mfg, rssi):
        path = self.device_path(counter)
        props = {
            'Address': dbus.String(counter['address'], variant_level=1),
            'AddressType': dbus.String('random', variant_level=1),
            'Name': dbus.String(counter['name'], variant_level=1),
            'Alias': dbus.String(counter['name'], variant_level=1),
            'Adapter': dbus.ObjectPath('/org/bluez/' + counter['adapter'], variant_level=1),
            'Paired': dbus.Boolean(False, variant_level=1),
            'Trusted': dbus.Boolean(False, variant_level=1),
            'Blocked': dbus.Boolean(False, variant_level=1),
            'Connected': dbus.Boolean(False, variant_level=1),
            'ServicesResolved': dbus.Boolean(False, variant_level=1),
            'RSSI': rssi,
            'ManufacturerData': mfg,
            'UUIDs': dbus.Array([], signature='s', variant_level=1),
        }
        self.manager.AddObject(path, DEVICE_IFACE, props, [])
        obj = mockobject.objects[path]
        _async_method(obj, DEVICE_IFACE, 'Connect', '', lambda ok, err: self.connect(counter, ok, err))
        _async_method(obj, DEVICE_IFACE, 'Disconnect', '', lambda ok, err: self.disconnect(counter, ok, err))
        self.emit_added(path, DEVICE_IFACE, props)

    def add_gatt(self, counter):
        device = self.device_path(counter)
        if device + '/service0010' in mockobject.objects:
            return  # kept from an earlier connection, like the daemon's attribute cache
        for service, service_uuid, chars in _GATT:
            spath = device + '/' + service
            sprops = {'UUID': dbus.String(_uuid(service_uuid), variant_level=1),
                      'Device': dbus.ObjectPath(device, variant_level=1),
                      'Primary': dbus.Boolean(True, variant_level=1)}
            self.manager.AddObject(spath, SERVICE_IFACE, sprops, [])
            self.emit_added(spath, SERVICE_IFACE, sprops)
            for char, char_uuid, flags in chars:
                cpath = spath + '/' + char
                cprops = {'UUID': dbus.String(_uuid(char_uuid), variant_level=1),
                          'Service': dbus.ObjectPath(spath, variant_level=1),
                          'Flags': dbus.Array(flags, signature='s', variant_level=1),
                          'Value': dbus.Array([], signature='y', variant_level=1),
                          'Notifying': dbus.Boolean(False, variant_level=1)}
                self.manager.AddObject(cpath, CHAR_IFACE, cprops, [])
                obj = mockobject.objects[cpath]
                _async_method(obj, CHAR_IFACE, 'WriteValue', 'aya{sv}',
                              lambda value, options, ok, err, c=cpath: self.write(counter, c, value, options, ok, err))
                _async_method(obj, CHAR_IFACE, 'StartNotify', '',
                              lambda ok, err, c=cpath: self.notify(counter, c, True, ok, err))
                _async_method(obj, CHAR_IFACE, 'StopNotify', '',
                              lambda ok, err, c=cpath: self.notify(counter, c, False, ok, err))
                self.emit_added(cpath, CHAR_IFACE, cprops)

    # ---- the counter's side of a connection ----

    def connect(self, counter, ok, err):
        def body():
            obj = self.device(counter)
            if obj.props[DEVICE_IFACE]['Connected']:
                return
            self.changed(obj, DEVICE_IFACE, {'Connected': dbus.Boolean(True, variant_level=1)})
            self.add_gatt(counter)
            # The daemon reports the services resolved a moment after the connection.
            GLib.idle_add(self.resolved, counter)
        self.run(counter['address'], 'Connect', body, ok, err)

    def resolved(self, counter):
        obj = self.device(counter)
        if obj is not None and obj.props[DEVICE_IFACE]['Connected']:
            self.changed(obj, DEVICE_IFACE, {'ServicesResolved': dbus.Boolean(True, variant_level=1)})
        return False

    def disconnect(self, counter, ok, err):
        def body():
            if not self.device(counter).props[DEVICE_IFACE]['Connected']:
                raise dbus.exceptions.DBusException('Not Connected', name='org.bluez.Error.NotConnected')
            self.drop(counter)
        self.run(counter['address'], 'Disconnect', body, ok, err)

    def drop(self, counter):
        obj = self.device(counter)
        if obj is None or not obj.props[DEVICE_IFACE]['Connected']:
            return
        for path, o in list(mockobject.objects.items()):
            if path.startswith(self.device_path(counter) + '/') and CHAR_IFACE in o.props \
                    and o.props[CHAR_IFACE]['Notifying']:
                self.changed(o, CHAR_IFACE, {'Notifying': dbus.Boolean(False, variant_level=1)})
        self.changed(obj, DEVICE_IFACE, {'ServicesResolved': dbus.Boolean(False, variant_level=1),
                                         'Connected': dbus.Boolean(False, variant_level=1)})

    def connected(self, counter):
        obj = self.device(counter)
        return obj is not None and bool(obj.props[DEVICE_IFACE]['Connected'])

    def notify(self, counter, path, on, ok, err):
        def body():
            if not self.connected(counter):
                raise dbus.exceptions.DBusException('Not connected', name='org.bluez.Error.Failed')
            obj = mockobject.objects[path]
            if on and obj.props[CHAR_IFACE]['Notifying']:
                raise dbus.exceptions.DBusException('In Progress', name='org.bluez.Error.InProgress')
            if not on and not obj.props[CHAR_IFACE]['Notifying']:
                raise dbus.exceptions.DBusException('No notify session started', name='org.bluez.Error.Failed')
            self.changed(obj, CHAR_IFACE, {'Notifying': dbus.Boolean(on, variant_level=1)})
        self.run(counter['address'], 'StartNotify' if on else 'StopNotify', body, ok, err)

    def write(self, counter, path, value, options, ok, err):
        def body():
            if not self.connected(counter):
                raise dbus.exceptions.DBusException('Not connected', name='org.bluez.Error.Failed')
            if not path.endswith('/char0011'):
                raise dbus.exceptions.DBusException('Write not permitted', name='org.bluez.Error.NotPermitted')
            request = bytes(value)
            counter['writes'].append((request, str(options.get('type', 'request'))))
            reply = self.respond(counter, request.decode('utf-8', 'replace'))
            if reply is not None and counter['reply'] == 'normal':
                GLib.idle_add(self.send_reply, counter, reply)
        self.run(counter['address'], 'WriteValue', body, ok, err)

    def respond(self, counter, text):
        if text == '@getname/':
            return '[n]%s[/n]' % counter['stored_name']
        if text == '@flashled/':
            counter['flashes'] += 1
            return 'flashledOK'
        if text.startswith('@date') and text.endswith('/') and len(text) == 20 and text[5:19].isdigit():
            counter['clock'] = text[5:19]
            return 'SetDateOK'
        if text.startswith('@setname') and text.endswith('/') and len(text) > 9:
            counter['stored_name'] = text[8:-1]
            return 'SetNameOK'
        return None

    def send_reply(self, counter, reply):
        path = self.device_path(counter) + '/service0010/char0014'
        obj = mockobject.objects.get(path)
        if obj is not None and self.connected(counter) and obj.props[CHAR_IFACE]['Notifying']:
            data = reply.encode('utf-8')
            self.changed(obj, CHAR_IFACE, {'Value': dbus.Array([dbus.Byte(b) for b in data], signature='y',
                                                               variant_level=1)})
        return False


def _async_method(obj, iface, name, in_sig, impl):
    '''Puts a method on a mock object that may answer later (impl gets ok and err callbacks).'''
    n = len(dbus.Signature(in_sig))
    if n == 0:
        def method(self, ok, err):
            impl(ok, err)
    else:
        def method(self, a1, a2, ok, err):
            impl(a1, a2, ok, err)
    method.__name__ = name
    wrapped = dbus.service.method(iface, in_signature=in_sig, out_signature='', async_callbacks=('ok', 'err'))(method)
    obj.methods.setdefault(iface, {})[name] = (in_sig, '', '', wrapped)


def _adapter_methods(fake, adapter):
    name = adapter.path.rsplit('/', 1)[1]

    def start(ok, err):
        def body():
            props = adapter.props[ADAPTER_IFACE]
            if not props['Powered']:
                raise dbus.exceptions.DBusException('Resource Not Ready', name='org.bluez.Error.NotReady')
            if props['Discovering']:
                raise dbus.exceptions.DBusException('Operation already in progress', name='org.bluez.Error.InProgress')
            fake.changed(adapter, ADAPTER_IFACE, {'Discovering': dbus.Boolean(True, variant_level=1)})
            for counter in fake.counters.values():
                if counter['adapter'] == name:
                    GLib.idle_add(lambda c=counter: fake.advertise(c) and False)
        fake.run(name, 'StartDiscovery', body, ok, err)

    def stop(ok, err):
        def body():
            if not adapter.props[ADAPTER_IFACE]['Discovering']:
                raise dbus.exceptions.DBusException('No discovery started', name='org.bluez.Error.Failed')
            fake.changed(adapter, ADAPTER_IFACE, {'Discovering': dbus.Boolean(False, variant_level=1)})
        fake.run(name, 'StopDiscovery', body, ok, err)

    def set_filter(_filter, ok, err):
        def body():
            fake.filters.append(repr(sorted((str(k), repr(v)) for k, v in _filter.items())))
        fake.run(name, 'SetDiscoveryFilter', body, ok, err)

    _async_method(adapter, ADAPTER_IFACE, 'StartDiscovery', '', start)
    _async_method(adapter, ADAPTER_IFACE, 'StopDiscovery', '', stop)
    n_filter = 'a{sv}'

    def filter_method(self, f, ok, err):
        set_filter(f, ok, err)
    filter_method.__name__ = 'SetDiscoveryFilter'
    wrapped = dbus.service.method(ADAPTER_IFACE, in_signature=n_filter, out_signature='',
                                  async_callbacks=('ok', 'err'))(filter_method)
    adapter.methods.setdefault(ADAPTER_IFACE, {})['SetDiscoveryFilter'] = (n_filter, '', '', wrapped)


def _fake(manager):
    return manager.fake


def load(mock, parameters):
    _base.load(mock, parameters)
    mock.fake = _Fake(mock)


@dbus.service.method(CONTROL_IFACE, in_signature='sssn', out_signature='')
def AddCounter(self, adapter, address, name, rssi):
    fake = _fake(self)
    a = fake.adapter(adapter)
    if a is None:
        raise dbus.exceptions.DBusException('no adapter ' + adapter, name='org.bluez.FakeControl.NoSuchAdapter')
    fake.counters[str(address).upper()] = {
        'adapter': str(adapter), 'address': str(address).upper(), 'name': str(name), 'rssi': int(rssi),
        'advert': None, 'every': 0, 'timer': 0, 'reply': 'normal', 'stored_name': '', 'flashes': 0,
        'clock': '', 'writes': [],
    }


def _counter(self, address):
    counter = _fake(self).counters.get(str(address).upper())
    if counter is None:
        raise dbus.exceptions.DBusException('no counter ' + address, name='org.bluez.FakeControl.NoSuchCounter')
    return counter


@dbus.service.method(CONTROL_IFACE, in_signature='sa{qv}u', out_signature='')
def SetAdvertisement(self, address, mfg, every_ms):
    fake = _fake(self)
    counter = _counter(self, address)
    counter['advert'] = [(int(company), bytes(data)) for company, data in mfg.items()]
    if counter['timer']:
        GLib.source_remove(counter['timer'])
        counter['timer'] = 0
    if every_ms > 0:
        counter['timer'] = GLib.timeout_add(int(every_ms), lambda: fake.advertise(counter) or True)
    fake.advertise(counter)


@dbus.service.method(CONTROL_IFACE, in_signature='ss', out_signature='')
def SetStoredName(self, address, name):
    _counter(self, address)['stored_name'] = str(name)


@dbus.service.method(CONTROL_IFACE, in_signature='ss', out_signature='')
def SetReply(self, address, mode):
    _counter(self, address)['reply'] = str(mode)


@dbus.service.method(CONTROL_IFACE, in_signature='ssss', out_signature='')
def FailNext(self, target, method, error, message):
    _fake(self).fail.setdefault((str(target), str(method)), []).append((str(error), str(message)))


@dbus.service.method(CONTROL_IFACE, in_signature='ssi', out_signature='')
def SetDelay(self, target, method, ms):
    _fake(self).delay[(str(target), str(method))] = int(ms)


@dbus.service.method(CONTROL_IFACE, in_signature='s', out_signature='')
def DropLink(self, address):
    fake = _fake(self)
    fake.drop(_counter(self, address))


@dbus.service.method(CONTROL_IFACE, in_signature='sb', out_signature='')
def SetPowered(self, adapter, powered):
    fake = _fake(self)
    a = fake.adapter(adapter)
    changes = {'Powered': dbus.Boolean(powered, variant_level=1)}
    if not powered and a.props[ADAPTER_IFACE]['Discovering']:
        changes['Discovering'] = dbus.Boolean(False, variant_level=1)
    fake.changed(a, ADAPTER_IFACE, changes)


@dbus.service.method(CONTROL_IFACE, in_signature='s', out_signature='sib')
def CounterState(self, address):
    fake = _fake(self)
    counter = _counter(self, address)
    return (counter['stored_name'], counter['flashes'], fake.connected(counter))


@dbus.service.method(CONTROL_IFACE, in_signature='', out_signature='a(ss)')
def CallLog(self):
    return [(t, m) for t, m in _fake(self).calls]


@dbus.service.method(CONTROL_IFACE, in_signature='', out_signature='as')
def DiscoveryFilters(self):
    return list(_fake(self).filters)
