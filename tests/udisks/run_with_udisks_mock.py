#!/usr/bin/python3
'''Runs a command against a udisks2 mock on a private system bus, as an ordinary user.

usage: run_with_udisks_mock.py --fixtures DIR [--no-disks] -- COMMAND [ARG...]

It starts a dbus-daemon of type "system" that any user may connect to, serves udisks2_mock.py on it
with two USB sticks ("SanDisk Ultra" over a copy of mbr.img as sdb, "Kingston DataTraveler 3.0" over
a copy of gpt.img as sdc; --no-disks leaves them out) and runs COMMAND with DBUS_SYSTEM_BUS_ADDRESS
pointing at the bus. The mock's device files are copies of fixture images owned by root with mode
0600 in ZANTRO_MOCK_IMAGES (beside them mmcblk0, a copy of fat16.img, for disks the tests add), and
COMMAND runs as the user nobody, so it cannot open them itself: what it reads of them comes through
the descriptors udisks2 hands over. Their partitions are described to the mock as sfdisk and blkid
see them. python-dbusmock's polkitd template serves polkit's authority beside it, for text agents
to register with. Needs root, like the fixture builders.
'''

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import dbus

HERE = os.path.dirname(os.path.abspath(__file__))
NOBODY = 65534
# The mock's disks: device name, fixture image, vendor, model, bus, medium.
STICKS = [
    ('sdb', 'mbr.img', 'SanDisk', 'Ultra', 'usb', 'thumb'),
    ('sdc', 'gpt.img', 'Kingston', 'DataTraveler 3.0', 'usb', 'thumb'),
]
SPARE = [('mmcblk0', 'fat16.img')]

BUS_CONFIG = '''<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:dir={dir}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
  </policy>
</busconfig>
'''

CONTAINER_TYPES = {'5', 'f', '85'}


def partitions_of(image):
    '''The image's partitions as sfdisk reads its table, with blkid's file system and label of each.'''
    table = json.loads(subprocess.run(['sfdisk', '-J', image], check=True, capture_output=True,
                                      text=True).stdout)['partitiontable']
    sector = table.get('sectorsize', 512)
    result = []
    for p in table.get('partitions', []):
        number = int(p['node'][len(image):].lstrip('p'))
        offset, size = p['start'] * sector, p['size'] * sector
        probe = subprocess.run(['blkid', '-p', '-O', str(offset), '-S', str(size), '-o', 'export', image],
                               capture_output=True, text=True).stdout
        fields = dict(line.split('=', 1) for line in probe.splitlines() if '=' in line)
        result.append({'number': number, 'offset': offset, 'size': size, 'type': p.get('type', ''),
                       'container': p.get('type', '') in CONTAINER_TYPES,
                       'idType': fields.get('TYPE', ''), 'label': fields.get('LABEL', '')})
    return result


def wait_for_name(address, name, timeout=10):
    bus = dbus.bus.BusConnection(address)
    deadline = time.monotonic() + timeout
    while not bus.name_has_owner(name):
        if time.monotonic() > deadline:
            raise SystemExit(f'run_with_udisks_mock: {name} did not appear on the bus')
        time.sleep(0.05)
    bus.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--fixtures', required=True)
    parser.add_argument('--no-disks', action='store_true')
    parser.add_argument('command', nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ['--'] else args.command
    if os.geteuid() != 0:
        raise SystemExit('run_with_udisks_mock: needs root, to make device files the test user cannot read')

    # A stopped run still takes its bus, mock and files with it.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    work = tempfile.mkdtemp(prefix='zantro-udisks-')
    processes = []
    try:
        os.chmod(work, 0o755)
        images = os.path.join(work, 'dev')
        home = os.path.join(work, 'home')
        os.mkdir(images, 0o755)
        os.mkdir(home, 0o700)
        os.chown(home, NOBODY, NOBODY)
        disks = []
        for name, fixture, vendor, model, bus, media in STICKS:
            image = os.path.join(images, name)
            shutil.copyfile(os.path.join(args.fixtures, fixture), image)
            os.chmod(image, 0o600)
            disks.append({'name': name, 'image': image, 'vendor': vendor, 'model': model, 'bus': bus,
                          'media': media, 'removable': True, 'open': 'grant', 'partitions': partitions_of(image)})
        for name, fixture in SPARE:
            image = os.path.join(images, name)
            shutil.copyfile(os.path.join(args.fixtures, fixture), image)
            os.chmod(image, 0o600)

        config = os.path.join(work, 'bus.conf')
        with open(config, 'w', encoding='utf-8') as f:
            f.write(BUS_CONFIG.format(dir=work))
        # Its complaints (it may not raise its descriptor limit here) go to a log, not into the test's output.
        with open(os.path.join(work, 'bus.log'), 'w', encoding='utf-8') as log:
            daemon = subprocess.Popen(['dbus-daemon', '--nofork', '--print-address=1', '--config-file=' + config],
                                      stdout=subprocess.PIPE, stderr=log, text=True)
        processes.append(daemon)
        address = daemon.stdout.readline().strip()
        if not address:
            raise SystemExit('run_with_udisks_mock: dbus-daemon did not start')
        env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=address)
        parameters = json.dumps({'disks': json.dumps([] if args.no_disks else disks)})
        mock = subprocess.Popen([sys.executable, '-m', 'dbusmock', '--system', '-t',
                                 os.path.join(HERE, 'udisks2_mock.py'), '-p', parameters,
                                 '-l', os.path.join(work, 'mock.log')], env=env)
        processes.append(mock)
        # polkitd, for the text agent zantro-cli starts on a terminal to register with.
        polkit = subprocess.Popen([sys.executable, '-m', 'dbusmock', '--system', '-t', 'polkitd',
                                   '-l', os.path.join(work, 'polkit.log')], env=env)
        processes.append(polkit)
        wait_for_name(address, 'org.freedesktop.UDisks2')
        wait_for_name(address, 'org.freedesktop.PolicyKit1')

        env.update(ZANTRO_MOCK_IMAGES=images, HOME=home, XDG_CONFIG_HOME=home, XDG_RUNTIME_DIR=home)
        user = ['setpriv', f'--reuid={NOBODY}', f'--regid={NOBODY}', '--clear-groups']
        return subprocess.run(user + command, env=env, check=False).returncode
    finally:
        for process in reversed(processes):
            process.terminate()
            process.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main())
