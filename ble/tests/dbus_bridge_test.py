#!/usr/bin/python3
'''The bridge program over D-Bus: a private dbus-daemon stands in for the
system bus, with a fake org.bluez (python-dbusmock's bluez5 template and
the project's GATT extension). Then the bridge script on the same bus: its
scan and inspect, and its bridge as the station runs it for a "ble:" profile
file (station_test_support, the script run by XRN_BLE_PYTHON), with a UI
frame each way. Also the bridge script's own refusals, which need no bus.
Exit 77 (skipped) when python3-dbusmock is missing.

usage: dbus_bridge_test.py XRN_BLE BRIDGE_SCRIPT STATION_TEST_SUPPORT
'''

import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request

try:
    import dbus
    import dbusmock  # noqa: F401
except ImportError:
    print('SKIP: python3-dbusmock (and python3-dbus) are needed for this test')
    sys.exit(77)

HERE = os.path.dirname(os.path.abspath(__file__))
SERVICE = '6e400001-b5a3-f393-e0a9-e50e24dcca9e'
RX = '6e400003-b5a3-f393-e0a9-e50e24dcca9e'
TX = '6e400002-b5a3-f393-e0a9-e50e24dcca9e'
ADDRESS = 'AA:BB:CC:DD:EE:01'
ADDRESS2 = 'AA:BB:CC:DD:EE:02'
# The interpreter with Debian's Bleak, whatever python3 comes first on PATH.
PYTHON = '/usr/bin/python3'
TOKEN = 'b1e5' * 16

failures = []
passed = 0


def check(name, ok, detail=''):
    global passed
    if ok:
        passed += 1
        print(f'ok   {name}')
    else:
        failures.append(name)
        print(f'FAIL {name} {detail}')


def read_exactly(stream, n, timeout=10.0):
    data = b''
    end = time.monotonic() + timeout
    fd = stream.fileno()
    while len(data) < n and time.monotonic() < end:
        ready, _, _ = select.select([fd], [], [], max(0.0, end - time.monotonic()))
        if not ready:
            break
        chunk = os.read(fd, n - len(data))
        if not chunk:
            break
        data += chunk
    return data


def profile(device, chunk=20):
    return json.dumps({'device': device, 'service': SERVICE, 'rx': RX, 'tx': TX, 'response': False,
                       'pair': False, 'chunk': chunk, 'interval_ms': 0})


def finish(p, timeout=20.0):
    """The exit status and standard error of a process that should end by itself; killed when it does not."""
    try:
        rc = p.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        p.kill()
        rc = p.wait()
    return rc, p.stderr.read()


def wait_until(condition, timeout=30.0):
    end = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() >= end:
            return value
        time.sleep(0.05)


def ax25_address(call, command, last):
    '''An AX.25 address field without SSID; the C bit as given.'''
    return bytes(ord(c) << 1 for c in call.ljust(6)) + bytes([(0x80 if command else 0) | 0x60 | (1 if last else 0)])


def kiss_ui(source, destination, text):
    '''The KISS data frame (port 0) of a UI command frame; the texts used
    here hold no byte that KISS escapes.'''
    frame = ax25_address(destination, True, False) + ax25_address(source, False, True) + b'\x03\xf0' + text
    return b'\xc0\x00' + frame + b'\xc0'


class Station:
    '''station_test_support on a profile folder, reached over its API.'''

    def __init__(self, program, folder, env):
        self.log = open(os.path.join(folder, 'station.err'), 'w+b')
        self.process = subprocess.Popen([program, folder], env=dict(env, STATION_TOKEN=TOKEN), stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=self.log)
        line = read_line(self.process.stdout, 30.0)
        self.port = int(line.decode().strip().rsplit(':', 1)[1]) if line.startswith(b'127.0.0.1:') else 0

    def api(self, path, form=None):
        data = None if form is None else urllib.parse.urlencode(form).encode()
        headers = {'Authorization': 'Bearer ' + TOKEN, 'X-Station-Request': '1'}
        request = urllib.request.Request(f'http://127.0.0.1:{self.port}{path}', data=data, headers=headers,
                                         method='GET' if form is None else 'POST')
        try:
            with urllib.request.urlopen(request, timeout=10) as answer:
                return answer.status, answer.read().decode()
        except urllib.error.HTTPError as error:
            return error.code, error.read().decode()
        except OSError as error:
            return 0, str(error)

    def state(self):
        status, body = self.api('/api/state')
        return json.loads(body) if status == 200 else {}

    def stop(self):
        '''Closes standard input (the station stops) and returns its status.'''
        self.process.stdin.close()
        try:
            return self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            return self.process.wait()

    def errors(self):
        self.log.seek(0)
        return self.log.read().decode(errors='replace')


def read_line(stream, timeout):
    line = b''
    while not line.endswith(b'\n'):
        chunk = read_exactly(stream, 1, timeout)
        if not chunk:
            break
        line += chunk
    return line


def main():
    xrn_ble, script_path, station_program = sys.argv[1], sys.argv[2], sys.argv[3]
    with open(script_path, encoding='utf-8') as f:
        script = f.read()

    def script_run(*args, env=None, timeout=30):
        return subprocess.run([PYTHON, '-I', '-u', '-c', script, *args], capture_output=True, env=env,
                              timeout=timeout, stdin=subprocess.DEVNULL)

    tmp = tempfile.mkdtemp(prefix='ble_dbus_')
    daemon = mock = station = None
    try:
        daemon = subprocess.Popen(['dbus-daemon', '--session', '--nofork', '--print-address=1',
                                   f'--address=unix:path={tmp}/bus'], stdout=subprocess.PIPE)
        address = daemon.stdout.readline().decode().strip()
        env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=address)
        env.pop('XRN_BLE_RESCAN', None)
        mock = subprocess.Popen(['/usr/bin/python3', '-m', 'dbusmock', '--system', '--template',
                                 os.path.join(HERE, 'bluez_gatt_template.py')],
                                env=env, stdout=subprocess.DEVNULL)
        bus = dbus.bus.BusConnection(address)
        for _ in range(500):
            if bus.name_has_owner('org.bluez'):
                break
            time.sleep(0.02)
        fake = dbus.Interface(bus.get_object('org.bluez', '/'), 'org.bluez.Mock')
        fake.AddGattAdapter('hci0', 'station')
        device = fake.AddGattDevice('hci0', ADDRESS, 'TNC')
        service = fake.AddGattService(device, SERVICE, 1)
        rx = fake.AddGattCharacteristic(service, RX, 2, ['read', 'notify'], 247)
        tx = fake.AddGattCharacteristic(service, TX, 4, ['write-without-response', 'write'], 247)
        fake.EchoWrites(tx, rx)

        def run(*args, timeout=30):
            return subprocess.run([xrn_ble, *args], env=env, capture_output=True, timeout=timeout,
                                  stdin=subprocess.DEVNULL)

        # Inspect lists both characteristics, sorted, and disconnects.
        r = run('--inspect', ADDRESS.lower())
        lines = r.stdout.decode().splitlines()
        entries = [json.loads(line) for line in lines] if r.returncode == 0 else []
        check('inspect lists the characteristics', r.returncode == 0 and [e['characteristic'] for e in entries] == [TX, RX],
              f'{r.returncode} {r.stdout!r} {r.stderr!r}')
        check('inspect entry form', entries and entries[1] == {
            'characteristic': RX, 'fast': False, 'notify': True, 'properties': 'READ | NOTIFY',
            'service': SERVICE, 'write': False}, repr(entries))

        # An address the adapter does not know fails in the connection step.
        r = run('--inspect', 'AA:BB:CC:DD:EE:99')
        check('unknown device fails to connect', r.returncode == 1 and
              r.stderr.decode().startswith('Error: "GATT connect: '), repr(r.stderr))

        # The bridge: ready byte, echoed bytes, chunked writes, clean end.
        p = subprocess.Popen([xrn_ble, '--profile', profile(ADDRESS)], env=env, stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        check('bridge writes the ready byte', read_exactly(p.stdout, 1) == b'R')
        payload = bytes(range(45))
        p.stdin.write(payload)
        p.stdin.flush()
        check('bytes come back through GATT', read_exactly(p.stdout, 45) == payload)
        writes = [bytes(w) for w in fake.GetWrites(tx)]
        check('writes are cut to the chunk', [len(w) for w in writes] == [20, 20, 5] and b''.join(writes) == payload,
              repr([len(w) for w in writes]))
        p.stdin.close()
        rc = p.wait(timeout=10)
        err = p.stderr.read()
        check('closing standard input ends the bridge with 0', rc == 0 and err == b'', f'{rc} {err!r}')
        connected = bus.get_object('org.bluez', device).Get('org.bluez.Device1', 'Connected',
                                                            dbus_interface='org.freedesktop.DBus.Properties')
        check('the bridge disconnects at its end', not connected)

        # The device goes away while bridging.
        p = subprocess.Popen([xrn_ble, '--profile', profile(ADDRESS)], env=env, stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        ok = read_exactly(p.stdout, 1) == b'R'
        fake.DisconnectDevice('hci0', ADDRESS)
        rc = p.wait(timeout=10)
        err = p.stderr.read().decode()
        check('a lost device ends the bridge', ok and rc == 1 and
              err in ('BLE device disconnected\nError: "BLE device disconnected"\n',
                      'disconnected\nError: "disconnected"\n'), f'{rc} {err!r}')
        p.stdin.close()

        # Watch answers each query with the adapter's devices.
        p = subprocess.Popen([xrn_ble, '--watch'], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        p.stdin.write(b'?')
        p.stdin.flush()
        line = read_line(p.stdout, 10.0)
        try:
            answer = json.loads(line)
        except ValueError:
            answer = None
        check('watch answers a query', answer == [{'device': ADDRESS, 'name': 'TNC'}], repr(line))
        p.stdin.close()
        check('watch ends with 0 when its input closes', p.wait(timeout=10) == 0)

        # The bridge script with Bleak. A second device, whose writes are
        # kept (not echoed), so that each direction is seen on its own.
        device2 = fake.AddGattDevice('hci0', ADDRESS2, 'TNC2')
        service2 = fake.AddGattService(device2, SERVICE, 1)
        rx2 = fake.AddGattCharacteristic(service2, RX, 2, ['read', 'notify'], 247)
        tx2 = fake.AddGattCharacteristic(service2, TX, 4, ['write-without-response', 'write'], 247)

        def connected(path):
            return bool(bus.get_object('org.bluez', path).Get('org.bluez.Device1', 'Connected',
                                                               dbus_interface='org.freedesktop.DBus.Properties'))

        # Bleak's scanner sees the devices that the adapter announces once
        # discovery runs.
        r = script_run('--scan', env=env)
        try:
            found = json.loads(r.stdout)
        except ValueError:
            found = None
        want = [{'device': a, 'name': n, 'services': [SERVICE]} for a, n in ((ADDRESS, 'TNC'), (ADDRESS2, 'TNC2'))]
        check('script scan lists the devices', r.returncode == 0 and r.stderr == b'' and isinstance(found, list) and
              [{k: d[k] for k in ('device', 'name', 'services')} for d in found] == want and
              all(list(d) == ['device', 'name', 'rssi', 'services'] and isinstance(d['rssi'], int) for d in found),
              f'{r.returncode} {r.stdout!r} {r.stderr!r}')

        r = script_run('--inspect', ADDRESS2, env=env)
        try:
            services = json.loads(r.stdout)
        except ValueError:
            services = None
        check('script inspect prints the characteristics', r.returncode == 0 and r.stderr == b'' and
              isinstance(services, list) and len(services) == 1 and services[0]['service'] == SERVICE and
              sorted(services[0]['characteristics'], key=lambda c: c['uuid']) == [
                  {'uuid': TX, 'properties': ['write', 'write-without-response']},
                  {'uuid': RX, 'properties': ['notify', 'read']}],
              f'{r.returncode} {r.stdout!r} {r.stderr!r}')
        check('script inspect disconnects', not connected(device2))

        # The script's bridge on its own: bytes come back through the echoing
        # device, and closing standard input ends it with 0 and no error line.
        plain = os.path.join(tmp, 'plain.json')
        with open(plain, 'w', encoding='utf-8') as f:
            f.write(profile(ADDRESS))
        p = subprocess.Popen([PYTHON, '-I', '-u', '-c', script, plain], env=env, stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        ok = read_exactly(p.stdout, 1, 30.0) == b'R'
        payload = bytes(range(45))
        p.stdin.write(payload)
        p.stdin.flush()
        ok = ok and read_exactly(p.stdout, 45, 20.0) == payload
        p.stdin.close()
        rc, err = finish(p)
        check('script bridge carries bytes and ends with 0 when its input closes', ok and rc == 0 and err == b'',
              f'{ok} {rc} {err!r}')
        check('script bridge disconnects at its end', not connected(device))

        # A device lost while a paced send waits between its pieces ends the
        # script's bridge quietly.
        paced = os.path.join(tmp, 'paced.json')
        with open(paced, 'w', encoding='utf-8') as f:
            f.write(json.dumps({**json.loads(profile(ADDRESS)), 'interval_ms': 1000}))
        before = len(fake.GetWrites(tx))
        p = subprocess.Popen([PYTHON, '-I', '-u', '-c', script, paced], env=env, stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        ok = read_exactly(p.stdout, 1, 30.0) == b'R'
        p.stdin.write(bytes(100))
        p.stdin.flush()
        ok = ok and wait_until(lambda: len(fake.GetWrites(tx)) > before, 20.0)
        fake.DisconnectDevice('hci0', ADDRESS)
        rc, err = finish(p)
        check('a device lost during a send ends the script quietly', ok and rc == 0 and err == b'', f'{rc} {err!r}')
        p.stdin.close()

        # The station bridges a "ble:" profile file with the script.
        folder = os.path.join(tmp, 'station')
        os.mkdir(folder)
        profile_path = os.path.join(folder, 'tnc.json')
        with open(profile_path, 'w', encoding='utf-8') as f:
            f.write(profile(ADDRESS2, chunk=100))
        with open(os.path.join(folder, 'station.conf'), 'w', encoding='utf-8') as f:
            f.write('callsign=N0XRN\nmyname=Bridge\ncheck_updates=false\nbeacon_enabled=false\n'
                    f'digipeat_enabled=false\ninterface_ble=ble:{profile_path},0\n')
        with open(os.path.join(folder, 'web.conf'), 'w', encoding='utf-8') as f:
            f.write('auth_enabled=false\n')
        station_env = dict(env, XRN_BLE_PYTHON=PYTHON)
        station_env.pop('XRN_BLE_NATIVE', None)
        station = Station(station_program, folder, station_env)

        def interface():
            interfaces = station.state().get('interfaces') or [{}]
            return interfaces[0]

        online = station.port and wait_until(lambda: interface().get('online'), 40.0)
        check('the station opens the script bridge', online, repr(interface()) + ' ' + station.errors())

        # Station to device: the writes, cut to the profile's chunk, join to
        # the KISS frame of the UI frame.
        text = ''.join(chr(0x21 + i % 94) for i in range(150))
        status, body = station.api('/api/broadcast', {'interface': '0', 'destination': 'CQ', 'via': '', 'text': text})
        sent = kiss_ui('N0XRN', 'CQ', text.encode())

        def writes():
            return [bytes(w) for w in fake.GetWrites(tx2)]

        wait_until(lambda: len(b''.join(writes())) >= len(sent), 20.0)
        check('a UI frame reaches the device intact', status == 200 and b''.join(writes()) == sent,
              f'{status} {body} {writes()!r}')
        check('script writes are cut to the chunk', [len(w) for w in writes()] == [100, len(sent) - 100],
              repr([len(w) for w in writes()]))

        # Device to station, in two notifications.
        heard = b'from the device 0123456789'
        frame = kiss_ui('N0PEER', 'CQ', heard)
        fake.Notify(rx2, dbus.Array(frame[:9], signature='y'))
        fake.Notify(rx2, dbus.Array(frame[9:], signature='y'))
        line = f'[ble] N0PEER > CQ [UI C P/F=0] {len(heard)} bytes {heard.decode()}'

        def monitor_rx():
            return [e['text'] for e in station.state().get('monitor', []) if e['kind'] == 'rx']

        check('a UI frame reaches the station intact', wait_until(lambda: any(t.endswith(line) for t in monitor_rx()),
                                                                  20.0), repr(monitor_rx()))
        check('no frame was refused', interface().get('invalidFrames') == 0, repr(interface()))

        rc = station.stop()
        check('the station stops cleanly', rc == 0, f'{rc} {station.errors()}')
        check('the script disconnects when the station stops', wait_until(lambda: not connected(device2), 10.0))
    finally:
        if station and station.process.poll() is None:
            station.process.kill()
            station.process.wait()
        for proc in (mock, daemon):
            if proc and proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    proc.kill()

    # The bridge script's refusals need no bus.
    r = script_run('--profile', profile(ADDRESS))
    check('script refuses an inline profile', r.returncode == 1 and
          r.stderr == b'BLE ValueError: usage: bridge.py --scan | --inspect DEVICE | PROFILE\n', repr(r.stderr))
    cases = [
        (' ' * 4097, 'BLE ValueError: BLE profile exceeds 4096 bytes'),
        (json.dumps({**json.loads(profile(ADDRESS)), 'extra': 1}), 'BLE ValueError: invalid BLE profile keys'),
        (json.dumps({**json.loads(profile(ADDRESS)), 'chunk': True}), 'BLE ValueError: chunk'),
        (json.dumps({**json.loads(profile('   '))}), 'BLE ValueError: missing BLE device identifier'),
        (json.dumps({**json.loads(profile(ADDRESS)), 'interval_ms': 1001}), 'BLE ValueError: interval_ms'),
    ]
    for text, want in cases:
        path = os.path.join(tmp, 'profile.json')
        with open(path, 'w', encoding='utf-8') as f:
            f.write(text)
        r = script_run(path)
        check(f'script profile check: {want}', r.returncode == 1 and r.stderr.decode() == want + '\n',
              repr(r.stderr))
    shutil.rmtree(tmp, ignore_errors=True)

    print(f'{passed} passed, {len(failures)} failed')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
