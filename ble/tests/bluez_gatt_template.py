'''BlueZ mock with GATT for the bridge program's tests

The bluez5 template of python-dbusmock, plus GATT services and
characteristics (UUID, Flags, MTU, Value), notifications (StartNotify, then
Value changes), writes (recorded, and echoed to a chosen characteristic as
notifications), devices whose Connect also resolves their services, and
adapters that announce their devices when discovery starts.
'''

import time

import dbus

from dbusmock import OBJECT_MANAGER_IFACE, mockobject
from dbusmock.templates import bluez5
from dbusmock.templates.bluez5 import *  # noqa: F401,F403  (the template's methods and names)

BUS_NAME = bluez5.BUS_NAME
MAIN_OBJ = bluez5.MAIN_OBJ
SYSTEM_BUS = True
IS_OBJECT_MANAGER = True

MOCK_IFACE = bluez5.BLUEZ_MOCK_IFACE
DEVICE = bluez5.DEVICE_IFACE
GATT_SERVICE = 'org.bluez.GattService1'
GATT_CHARACTERISTIC = 'org.bluez.GattCharacteristic1'


def load(mock, parameters):
    bluez5.load(mock, parameters)


def _announce(path, interface, properties):
    mockobject.objects['/'].EmitSignal(OBJECT_MANAGER_IFACE, 'InterfacesAdded', 'oa{sa{sv}}', [
        dbus.ObjectPath(path), {interface: properties}])


def _set_connected(device, connected):
    device.connected = connected
    device.UpdateProperties(DEVICE, {
        'Connected': dbus.Boolean(connected),
        'ServicesResolved': dbus.Boolean(connected),
    })


def _connect(device):
    _set_connected(device, True)


def _disconnect(device):
    if not device.connected:
        raise dbus.exceptions.DBusException('Not Connected', name='org.bluez.Error.NotConnected')
    _set_connected(device, False)
    # BlueZ may report the disconnection before it answers the call. The fake
    # always does, a moment ahead, so that a client that watches the signal
    # on another bus connection (Bleak) meets that order every time.
    device.connection.flush()
    time.sleep(0.05)


def _start_notify(characteristic):
    characteristic.UpdateProperties(GATT_CHARACTERISTIC, {'Notifying': dbus.Boolean(True)})


def _stop_notify(characteristic):
    characteristic.UpdateProperties(GATT_CHARACTERISTIC, {'Notifying': dbus.Boolean(False)})


def _write_value(characteristic, value, _options):
    characteristic.writes.append(bytes(value))
    if characteristic.echo_to:
        _notify(mockobject.objects[characteristic.echo_to], value)


def _read_value(characteristic, _options):
    return characteristic.props[GATT_CHARACTERISTIC]['Value']


def _notify(characteristic, value):
    if characteristic.props[GATT_CHARACTERISTIC]['Notifying']:
        characteristic.UpdateProperties(GATT_CHARACTERISTIC, {'Value': dbus.Array(value, signature='y')})


@dbus.service.method(MOCK_IFACE, in_signature='sss', out_signature='s')
def AddGattDevice(self, adapter_name, address, alias):
    '''A device whose Connect resolves its services; returns its path.'''
    path = bluez5.AddDevice(self, adapter_name, address, alias)
    device = mockobject.objects[path]
    # The template gives these dictionaries as arrays of dictionaries, which
    # readers of real BlueZ data (Bleak's scanner) cannot take.
    for name, signature in (('ManufacturerData', 'qv'), ('ServiceData', 'sv'), ('AdvertisingData', 'yv')):
        device.props[DEVICE][name] = dbus.Dictionary({}, signature=signature)
    device.AddMethods(DEVICE, [
        ('Connect', '', '', _connect),
        ('Disconnect', '', '', _disconnect),
    ])
    return path


@dbus.service.method(MOCK_IFACE, in_signature='osq', out_signature='s')
def AddGattService(self, device_path, uuid, handle):
    path = f'{device_path}/service{handle:04x}'
    properties = {
        'UUID': dbus.String(uuid),
        'Device': dbus.ObjectPath(device_path),
        'Primary': dbus.Boolean(True),
        'Includes': dbus.Array([], signature='o'),
    }
    self.AddObject(path, GATT_SERVICE, properties, [])
    _announce(path, GATT_SERVICE, properties)
    # BlueZ lists a device's services among its UUIDs, as scanners show them.
    device = mockobject.objects[device_path]
    uuids = sorted(set(device.props[DEVICE]['UUIDs']) | {uuid})
    device.UpdateProperties(DEVICE, {'UUIDs': dbus.Array(uuids, signature='s')})
    return path


@dbus.service.method(MOCK_IFACE, in_signature='osqasq', out_signature='s')
def AddGattCharacteristic(self, service_path, uuid, handle, flags, mtu):
    path = f'{service_path}/char{handle:04x}'
    properties = {
        'UUID': dbus.String(uuid),
        'Service': dbus.ObjectPath(service_path),
        'Value': dbus.Array([], signature='y'),
        'Notifying': dbus.Boolean(False),
        'Flags': dbus.Array(flags, signature='s'),
        'MTU': dbus.UInt16(mtu),
    }
    self.AddObject(path, GATT_CHARACTERISTIC, properties, [
        ('StartNotify', '', '', _start_notify),
        ('StopNotify', '', '', _stop_notify),
        ('WriteValue', 'aya{sv}', '', _write_value),
        ('ReadValue', 'a{sv}', 'ay', _read_value),
    ])
    characteristic = mockobject.objects[path]
    characteristic.writes = []
    characteristic.echo_to = None
    _announce(path, GATT_CHARACTERISTIC, properties)
    return path


@dbus.service.method(MOCK_IFACE, in_signature='oo', out_signature='')
def EchoWrites(self, tx_path, rx_path):
    '''Writes to tx_path come back as notifications of rx_path.'''
    mockobject.objects[tx_path].echo_to = rx_path


@dbus.service.method(MOCK_IFACE, in_signature='oay', out_signature='')
def Notify(self, path, value):
    _notify(mockobject.objects[path], value)


@dbus.service.method(MOCK_IFACE, in_signature='o', out_signature='aay')
def GetWrites(self, path):
    return [dbus.Array(w, signature='y') for w in mockobject.objects[path].writes]


def _set_discovering(adapter, discovering):
    adapter.UpdateProperties(bluez5.ADAPTER_IFACE, {'Discovering': dbus.Boolean(discovering)})


def _start_discovery(adapter):
    _set_discovering(adapter, True)
    # BlueZ reports a known device that advertises again by a change of its
    # RSSI; scanners that watch signals (Bleak) see devices only that way.
    for obj in list(mockobject.objects.values()):
        device = obj.props.get(DEVICE)
        if device is not None and device['Adapter'] == adapter.path:
            obj.UpdateProperties(DEVICE, {'RSSI': dbus.Int16(device['RSSI'])})


@dbus.service.method(MOCK_IFACE, in_signature='ss', out_signature='s')
def AddGattAdapter(self, device_name, system_name):
    '''An adapter whose discovery works without a discovery filter set and
    announces the adapter's devices once it starts.'''
    path = bluez5.AddAdapter(self, device_name, system_name)
    mockobject.objects[path].AddMethods(bluez5.ADAPTER_IFACE, [
        ('StartDiscovery', '', '', _start_discovery),
        ('StopDiscovery', '', '', lambda adapter: _set_discovering(adapter, False)),
    ])
    return path
