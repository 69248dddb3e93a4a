'''A udisks2 stand-in for python-dbusmock, on a private system bus.

It exports what the program reads of udisks2 2.9: the ObjectManager at /org/freedesktop/UDisks2, the
Manager object, and per disk a Drive object, a Block object for the whole disk and one for each
partition (with Partition and, when it holds one, Filesystem). A disk's device path is an image file
that the test controls (root-owned and unreadable to the program under test); OpenDevice and
OpenForBackup answer per disk as its "open" field says:
  grant        a read-only descriptor of the image
  refuse       org.freedesktop.UDisks2.Error.NotAuthorized, as polkit's refusal
  writable     a descriptor open for reading and writing (the program must not use it)
  backup-only  no OpenDevice (UnknownMethod), only OpenForBackup

Tests steer it through org.freedesktop.UDisks2.Mock on /org/freedesktop/UDisks2: AddDisk(spec JSON,
emit), RemoveDisk(name, emit), Clear() (no disks, empty log), Restore() (the disks it started with,
empty log), and Requests(), the log of descriptor requests (disk, method, mode, the
interactive-authorization flag). With emit, InterfacesAdded or InterfacesRemoved is sent per object. The template's parameter "disks" is a JSON list
of disk specs added at start:
  {"name": "sdb", "image": PATH, "vendor": "SanDisk", "model": "Ultra", "bus": "usb",
   "media": "thumb", "removable": true, "open": "grant",
   "partitions": [{"number": 1, "offset": BYTES, "size": BYTES, "idType": "vfat", "label": "L",
                   "container": false, "mountPoints": ["/media/x"]}]}
'''

import json
import os

import dbus
import dbus.service

from dbusmock import OBJECT_MANAGER_IFACE, mockobject

BUS_NAME = 'org.freedesktop.UDisks2'
MAIN_OBJ = '/org/freedesktop/UDisks2'
MAIN_IFACE = 'org.freedesktop.UDisks2.Mock'
SYSTEM_BUS = True
IS_OBJECT_MANAGER = True

MANAGER_IFACE = 'org.freedesktop.UDisks2.Manager'
DRIVE_IFACE = 'org.freedesktop.UDisks2.Drive'
BLOCK_IFACE = 'org.freedesktop.UDisks2.Block'
PARTITION_IFACE = 'org.freedesktop.UDisks2.Partition'
TABLE_IFACE = 'org.freedesktop.UDisks2.PartitionTable'
FILESYSTEM_IFACE = 'org.freedesktop.UDisks2.Filesystem'


def byte_string(text):
    return dbus.Array([dbus.Byte(b) for b in text.encode() + b'\0'], signature='y')


class BlockObject(mockobject.DBusMockObject):
    '''A Block object whose descriptor requests answer by the disk's "open" field and are logged.'''

    def __init__(self, bus_name, path, props, disk, requests):
        super().__init__(bus_name, path, BLOCK_IFACE, props)
        self.disk = disk
        self.requests = requests

    def _answer(self, method, mode, message):
        self.requests.append((self.disk['name'], method, mode, bool(message.get_allow_interactive_authorization())))
        behaviour = self.disk.get('open', 'grant')
        if behaviour == 'refuse':
            raise dbus.exceptions.DBusException('Not authorized to perform operation',
                                                name='org.freedesktop.UDisks2.Error.NotAuthorized')
        flags = os.O_RDWR if behaviour == 'writable' else os.O_RDONLY
        fd = os.open(self.disk['image'], flags | os.O_CLOEXEC)
        try:
            return dbus.types.UnixFd(fd)  # takes a copy of the descriptor
        finally:
            os.close(fd)

    @dbus.service.method(BLOCK_IFACE, in_signature='sa{sv}', out_signature='h', message_keyword='message')
    def OpenDevice(self, mode, options, message=None):
        if self.disk.get('open') == 'backup-only':
            self.requests.append((self.disk['name'], 'OpenDevice', str(mode),
                                  bool(message.get_allow_interactive_authorization())))
            raise dbus.exceptions.DBusException('No such method OpenDevice',
                                                name='org.freedesktop.DBus.Error.UnknownMethod')
        return self._answer('OpenDevice', str(mode), message)

    @dbus.service.method(BLOCK_IFACE, in_signature='a{sv}', out_signature='h', message_keyword='message')
    def OpenForBackup(self, options, message=None):
        return self._answer('OpenForBackup', 'r', message)


def block_props(device, size, drive_path, id_type='', label='', partitionable=False):
    return {
        'Device': byte_string(device),
        'PreferredDevice': byte_string(device),
        'Symlinks': dbus.Array([], signature='ay'),
        'Size': dbus.UInt64(size),
        'ReadOnly': dbus.Boolean(False),
        'Drive': dbus.ObjectPath(drive_path),
        'IdUsage': dbus.String('filesystem' if id_type else ''),
        'IdType': dbus.String(id_type),
        'IdLabel': dbus.String(label),
        'HintPartitionable': dbus.Boolean(partitionable),
        'HintSystem': dbus.Boolean(False),
        'HintIgnore': dbus.Boolean(False),
    }


def add_exported(mock, obj):
    obj.logfile = mock.logfile
    obj.is_logfile_owner = False
    obj.object_manager = mock
    mockobject.objects[obj.path] = obj


def disk_paths(name):
    return (MAIN_OBJ + '/drives/' + name, MAIN_OBJ + '/block_devices/' + name)


def add_disk(mock, disk, emit):
    name = disk['name']
    size = os.path.getsize(disk['image'])
    drive_path, block_path = disk_paths(name)
    drive = mockobject.DBusMockObject(mock.bus_name, drive_path, DRIVE_IFACE, {
        'Vendor': dbus.String(disk.get('vendor', '')),
        'Model': dbus.String(disk.get('model', '')),
        'Serial': dbus.String(disk.get('serial', name.upper() + '0001')),
        'Id': dbus.String(disk.get('vendor', '') + '-' + disk.get('model', '') + '-' + name),
        'Size': dbus.UInt64(size),
        'Removable': dbus.Boolean(disk.get('removable', False)),
        'MediaRemovable': dbus.Boolean(disk.get('removable', False)),
        'MediaAvailable': dbus.Boolean(True),
        'Media': dbus.String(disk.get('media', '')),
        'ConnectionBus': dbus.String(disk.get('bus', '')),
        'Ejectable': dbus.Boolean(disk.get('removable', False)),
    })
    add_exported(mock, drive)
    partitions = disk.get('partitions', [])
    block = BlockObject(mock.bus_name, block_path, block_props(disk['image'], size, drive_path, partitionable=True),
                        disk, mock.requests)
    block.props[TABLE_IFACE] = {
        'Type': dbus.String('dos'),
        'Partitions': dbus.Array([dbus.ObjectPath(block_path + str(p['number'])) for p in partitions],
                                 signature='o'),
    }
    add_exported(mock, block)
    added = [drive_path, block_path]
    for p in partitions:
        path = block_path + str(p['number'])
        part = BlockObject(mock.bus_name, path,
                           block_props(disk['image'] + str(p['number']), p['size'], drive_path, p.get('idType', ''),
                                       p.get('label', '')), disk, mock.requests)
        part.props[PARTITION_IFACE] = {
            'Number': dbus.UInt32(p['number']),
            'Type': dbus.String(p.get('type', '')),
            'Offset': dbus.UInt64(p['offset']),
            'Size': dbus.UInt64(p['size']),
            'Table': dbus.ObjectPath(block_path),
            'IsContainer': dbus.Boolean(p.get('container', False)),
            'IsContained': dbus.Boolean(False),
        }
        if p.get('idType'):
            part.props[FILESYSTEM_IFACE] = {
                'MountPoints': dbus.Array([byte_string(m) for m in p.get('mountPoints', [])], signature='ay'),
                'Size': dbus.UInt64(p['size']),
            }
        add_exported(mock, part)
        added.append(path)
    mock.disks[name] = added
    if emit:
        for path in added:
            mock.EmitSignal(OBJECT_MANAGER_IFACE, 'InterfacesAdded', 'oa{sa{sv}}',
                            [dbus.ObjectPath(path), mockobject.objects[path].props])


def remove_disk(mock, name, emit):
    for path in reversed(mock.disks.pop(name, [])):
        interfaces = list(mockobject.objects[path].props.keys())
        mock.RemoveObject(path)
        if emit:
            mock.EmitSignal(OBJECT_MANAGER_IFACE, 'InterfacesRemoved', 'oas',
                            [dbus.ObjectPath(path), dbus.Array(interfaces, signature='s')])


def load(mock, parameters):
    mock.disks = {}
    mock.requests = []
    mock.initial_disks = json.loads(parameters.get('disks', '[]'))
    mock.AddObject(MAIN_OBJ + '/Manager', MANAGER_IFACE, {
        'Version': dbus.String('2.9.4'),
        'SupportedFilesystems': dbus.Array(['vfat', 'ntfs', 'exfat'], signature='s'),
    }, [])
    for disk in mock.initial_disks:
        add_disk(mock, disk, False)


@dbus.service.method(MAIN_IFACE, in_signature='sb', out_signature='')
def AddDisk(mock, spec, emit):
    add_disk(mock, json.loads(spec), bool(emit))


@dbus.service.method(MAIN_IFACE, in_signature='sb', out_signature='')
def RemoveDisk(mock, name, emit):
    remove_disk(mock, str(name), bool(emit))


@dbus.service.method(MAIN_IFACE, in_signature='', out_signature='')
def Clear(mock):
    for name in list(mock.disks):
        remove_disk(mock, name, False)
    mock.requests.clear()


@dbus.service.method(MAIN_IFACE, in_signature='', out_signature='')
def Restore(mock):
    Clear(mock)
    for disk in mock.initial_disks:
        add_disk(mock, disk, False)


@dbus.service.method(MAIN_IFACE, in_signature='', out_signature='a(sssb)')
def Requests(mock):
    return dbus.Array(mock.requests, signature='(sssb)')
