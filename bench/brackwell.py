#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
'''The brackwell program on the mocked desktop: idle cost, start-up, and lock-to-unlock time.

  bench/brackwell.py [--runs 5] [--unlock-runs 7] [--idle 10] [--settle 2] [--no-fixture]

It runs itself under tests/system/with-private-buses.sh and tests/gui/with-desktop.sh
(private buses, Xvfb, QT_QPA_PLATFORM=xcb) and starts the stand-ins of the system tests:
gnome-keyring (unlocked), the BlueZ stand-in (tests/system/bluez/bluez_phone.py) with two
link-speaking phones already paired, PAM through pam_wrapper for the unlock runs, logind (python-dbusmock) with session c1 whose
Session.Unlock is obeyed and stamped, the GNOME screensaver, and the StatusNotifierWatcher
with a host. The two phones' keys are in the keyring and the registry in the defaults file,
as a pairing leaves them. Then:

  1. idle cost and start-up (bench/desktop.py's measurement), for `brackwell --background`
     and, side by side, for build/bin/gui-fixture-app --background (a bare Qt Widgets
     program with a tray icon): start to RegisterStatusNotifierItem at the watcher, VmRSS
     and Pss once settled, voluntary wake-ups over --idle seconds.
  2. session lock to Unlock: one `brackwell --background` runs; each run sets the session's
     LockedHint (CLOCK_MONOTONIC stamp just before) and the logind mock stamps the Unlock
     call it receives (same clock). The phones' own fixed delays (advertising 20 ms,
     resolving 20 ms, two answers 30 ms each, from bluez_phone.py) and the phone's sealing of
     its answer (timed here as `brackwell-tool seal`) are subtracted. The computer's
     envelope work is reported beside: `brackwell-tool open` timed the same way, minus a
     `brackwell-tool keygen 10` run (build/bin/bench-envelope gives the in-process figures).

Accessibility is off for the programs (as for a user without a screen reader).
'''

import argparse
import base64
import glob
import json
import os
import pwd
import statistics
import subprocess
import sys
import tempfile
import time

import dbus

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop  # noqa: E402  (bench/desktop.py: the idle and start-up measurement)

ROOT = desktop.ROOT
BIN = os.path.join(ROOT, 'build', 'bin')
INSIDE = 'BRACKWELL_BENCH_BRACKWELL_INSIDE'
SESSION = 'c1'
SESSION_PATH = '/org/freedesktop/login1/session/' + SESSION
MOCK = 'org.freedesktop.DBus.Mock'
KEYRING_PASSWORD = b'keyring password'
ACCOUNT_PASSWORD = 'Corr3ct-horse'
PHONES = [
    # address, name, vendor UUID, random UUID, device key
    ('5A:11:22:33:44:55', "Ada's phone", '5C1D2E3F-4A5B-4C6D-8E7F-901A2B3C4D5E',
     'E2C56DB5-DFFB-48D2-B060-D0F5A71096E0', 'Qx7LmT2vR9wKp4Z'),
    ('5A:11:22:33:44:66', "Ben's phone", '6D2E3F40-5B6C-4D7E-9F80-A12B3C4D5E6F',
     'F3D67EC6-E0AC-49E3-C171-E1A6B82107F1', 'Rz8MnU3wS0xLq5A'),
]
# bluez_phone.py's own delays on the unlock path: the scan hears the phone after
# ADVERTISING_DELAY_MS, its services resolve after RESOLVE_DELAY_MS, and it answers the
# subscription and the key after NOTIFY_DELAY_MS each.
PHONE_DELAYS_MS = 20 + 20 + 30 + 30


def parse():
    parser = argparse.ArgumentParser(usage=__doc__.split('\n\n', 1)[0])
    parser.add_argument('--runs', type=int, default=5, help='start-up and idle runs per program')
    parser.add_argument('--unlock-runs', type=int, default=7)
    parser.add_argument('--idle', type=float, default=10.0)
    parser.add_argument('--settle', type=float, default=2.0)
    parser.add_argument('--timeout', type=float, default=10.0)
    parser.add_argument('--no-fixture', action='store_true', help='skip the fixture program')
    return parser.parse_args()


def wait_for_name(bus_flag, name):
    subprocess.run(['gdbus', 'wait', bus_flag, name, '--timeout', '15'], check=True)


def dbusmock(bus_flag, *arguments):
    return subprocess.Popen(['/usr/bin/python3', '-m', 'dbusmock', bus_flag] + list(arguments),
                            stdout=subprocess.DEVNULL)


def write_defaults():
    registry = {vendor: [random, name] for _, name, vendor, random, _ in PHONES}
    path = os.path.join(os.environ['XDG_CONFIG_HOME'], 'brackwell', 'defaults.json')
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'w', encoding='utf-8') as defaults:
        json.dump({'version': 1, 'UUIDDictionary': registry}, defaults)


def start_services(unlock_log, watcher_log):
    services = []
    keyring = subprocess.Popen(['gnome-keyring-daemon', '--foreground', '--unlock', '--components=secrets'],
                               stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    keyring.stdin.write(KEYRING_PASSWORD)
    keyring.stdin.close()
    services.append(keyring)
    services.append(dbusmock('--system', '-t', os.path.join(ROOT, 'tests/system/bluez/bluez_phone.py'), '-p',
                             json.dumps({'adapters': [['hci0', True]],
                                         'seal_tool': os.path.join(BIN, 'brackwell-tool')})))
    services.append(dbusmock('--system', '-t', 'logind'))
    services.append(dbusmock('--session', '-t', 'gnome_screensaver'))
    services.append(dbusmock('--session', '-t', os.path.join(ROOT, 'tests/gui/status_notifier_watcher.py'),
                             '-p', json.dumps({'log': watcher_log})))
    for flag, name in (('--session', 'org.freedesktop.secrets'), ('--system', 'org.bluez'),
                       ('--system', 'org.freedesktop.login1'), ('--session', 'org.gnome.ScreenSaver'),
                       ('--session', 'org.kde.StatusNotifierWatcher')):
        wait_for_name(flag, name)

    system = dbus.SystemBus()
    login = system.get_object('org.freedesktop.login1', '/org/freedesktop/login1')
    login.AddSession(SESSION, 'seat0', dbus.UInt32(1000), 'alice', True, dbus_interface=MOCK)
    # The lock screen obeys Session.Unlock; the call is stamped on CLOCK_MONOTONIC first.
    system.get_object('org.freedesktop.login1', SESSION_PATH).AddMethod(
        'org.freedesktop.login1.Session', 'Unlock', '', '',
        f"import time; open({unlock_log!r}, 'a').write('%.6f\\n' % time.monotonic()); "
        "self.EmitSignal('', 'Unlock', '', []); "
        "self.UpdateProperties('', {'LockedHint': dbus.Boolean(False)})",
        dbus_interface=MOCK)

    bluez = system.get_object('org.bluez', '/')
    for address, name, vendor, random, key in PHONES:
        device = bluez.AddLinkPhone('/org/bluez/hci0', address, name, vendor, random, dbus_interface='org.bluez.Mock')
        bluez.PairLinkPhone(device, ACCOUNT_PASSWORD, key, dbus_interface='org.bluez.Mock')
        subprocess.run(['secret-tool', 'store', f'--label=Brackwell: {random}', 'service', 'Quenvault',
                        'account', random], input=key.encode(), check=True)
    write_defaults()
    return services


def phones_state():
    bluez = dbus.SystemBus().get_object('org.bluez', '/')
    states = []
    for address, *_ in PHONES:
        device = '/org/bluez/hci0/dev_' + address.replace(':', '_')
        states.append(str(bluez.GetLinkPhone(device, dbus_interface='org.bluez.Mock')))
    return '; '.join(states)


def pam_environment():
    '''pam_wrapper with a service "brackwell" of pam_matrix that knows the account password,
    as the system tests have it: the controller checks the password a phone gives back
    before it unlocks.'''
    services = os.path.join(os.environ['XDG_RUNTIME_DIR'], 'bench-pam-services')
    os.makedirs(services, exist_ok=True)
    matrix = glob.glob('/usr/lib/*/pam_wrapper/pam_matrix.so')[0]
    passdb = os.path.join(services, 'passdb')
    with open(passdb, 'w', encoding='utf-8') as db:
        db.write(f'{pwd.getpwuid(os.getuid()).pw_name}:{ACCOUNT_PASSWORD}:brackwell\n')
    with open(os.path.join(services, 'brackwell'), 'w', encoding='utf-8') as service:
        service.write(f'auth required {matrix} passdb={passdb}\naccount required {matrix} passdb={passdb}\n')
    deny = glob.glob('/usr/lib/*/security/pam_deny.so') + glob.glob('/lib/*/security/pam_deny.so')
    with open(os.path.join(services, 'other'), 'w', encoding='utf-8') as other:
        other.write(f'auth required {deny[0]}\naccount required {deny[0]}\n')
    return {'LD_PRELOAD': 'libpam_wrapper.so', 'PAM_WRAPPER': '1', 'PAM_WRAPPER_SERVICE_DIR': services}


def environment(extra=None):
    env = dict(os.environ)
    env.update(extra or {})
    env.pop('QT_LINUX_ACCESSIBILITY_ALWAYS_ON', None)
    env['QT_ACCESSIBILITY'] = '0'
    env['XDG_SESSION_ID'] = SESSION
    return env


def idle_runs(args, program, watcher_log):
    options = argparse.Namespace(program=program, timeout=args.timeout, settle=args.settle, idle=args.idle)
    results = [desktop.one_run(options, watcher_log, environment()) for _ in range(args.runs)]

    def median(key):
        return statistics.median(r[key] for r in results)
    return {key: median(key) for key in ('start_ms', 'rss_mib', 'pss_mib', 'wakeups', 'runs', 'threads')}, results


def stamps(path):
    try:
        with open(path, encoding='ascii') as log:
            return [float(line) for line in log if line.strip()]
    except FileNotFoundError:
        return []


def unlock_runs(args, watcher_log, unlock_log):
    program = subprocess.Popen([os.path.join(BIN, 'brackwell'), '--background'], env=environment(pam_environment()),
                               stdout=subprocess.DEVNULL)
    session = dbus.SystemBus().get_object('org.freedesktop.login1', SESSION_PATH)
    latencies = []
    try:
        before = len(desktop.registrations(watcher_log))
        deadline = time.monotonic() + args.timeout
        while len(desktop.registrations(watcher_log)) == before:
            if time.monotonic() > deadline or program.poll() is not None:
                raise RuntimeError('brackwell did not register its tray icon')
            time.sleep(0.01)
        time.sleep(args.settle)
        for _ in range(args.unlock_runs):
            count = len(stamps(unlock_log))
            locked_at = time.monotonic()
            session.SetLockedHint(True, dbus_interface='org.freedesktop.login1.Session')
            deadline = locked_at + 30.0
            while len(stamps(unlock_log)) == count:
                if time.monotonic() > deadline:
                    raise RuntimeError('no Unlock within 30 s of the lock; the phones: ' + phones_state())
                time.sleep(0.001)
            latencies.append((stamps(unlock_log)[count] - locked_at) * 1000.0)
            # The link closes and the controller settles before the next lock.
            time.sleep(2.0)
    finally:
        desktop.stop(program)
    return latencies


def timed(command, stdin=b'', runs=9):
    '''Median wall time of a command in ms, and its last output.'''
    times = []
    output = b''
    for _ in range(runs):
        start = time.monotonic()
        run = subprocess.run(command, input=stdin, capture_output=True, check=True)
        times.append((time.monotonic() - start) * 1000.0)
        output = run.stdout
    return statistics.median(times), output


def envelope_work():
    tool = os.path.join(BIN, 'brackwell-tool')
    start_ms, _ = timed([tool, 'keygen', '10'])
    key = 'K3yK3yK3y'
    with tempfile.NamedTemporaryFile('w', prefix='key.') as key_file:
        key_file.write(key)
        key_file.flush()
        # What the phone seals on the unlock path: the envelope it keeps, in base64.
        inner = subprocess.run([tool, 'seal', '--key-file', key_file.name], input=ACCOUNT_PASSWORD.encode(),
                               capture_output=True, check=True).stdout
        seal_ms, sealed = timed([tool, 'seal', '--key-file', key_file.name], base64.b64encode(inner))
    open_ms, _ = timed([tool, 'open', '--key', key], sealed)
    return {'tool_start_ms': start_ms, 'seal_ms': seal_ms, 'open_ms': open_ms}


def report(args, watcher_log, unlock_log):
    rows = [('brackwell --background', [os.path.join(BIN, 'brackwell'), '--background'])]
    if not args.no_fixture:
        rows.append(('gui-fixture-app --background', [os.path.join(BIN, 'gui-fixture-app'), '--background']))
    print(f'idle and start-up: {args.runs} runs each, settle {args.settle} s, idle {args.idle} s, '
          f'xcb on Xvfb, accessibility off, two phones paired; medians')
    print(f'{"program":<30} {"start→tray ms":>14} {"VmRSS MiB":>10} {"Pss MiB":>8} {"wake-ups":>9} '
          f'{"runs":>6} {"threads":>8}')
    for label, program in rows:
        m, results = idle_runs(args, program, watcher_log)
        print(f'{label:<30} {m["start_ms"]:>14.1f} {m["rss_mib"]:>10.1f} {m["pss_mib"]:>8.1f} '
              f'{m["wakeups"]:>9g} {m["runs"]:>6g} {m["threads"]:>8g}', flush=True)
        print(f'{"":<30} start→tray each run: ' + ' '.join(f'{r["start_ms"]:.0f}' for r in results)
              + '; wake-ups: ' + ' '.join(str(r['wakeups']) for r in results))

    work = envelope_work()
    latencies = unlock_runs(args, watcher_log, unlock_log)
    total = statistics.median(latencies)
    seal_work = work['seal_ms']
    print(f'\nsession lock to Unlock ({len(latencies)} runs, ms): '
          + ' '.join(f'{x:.0f}' for x in latencies))
    print(f'  median total                          {total:8.1f} ms')
    print(f'  the phone\'s fixed delays               {PHONE_DELAYS_MS:8.1f} ms')
    print(f'  the phone sealing its answer          {seal_work:8.1f} ms  (brackwell-tool seal, process included)')
    print(f'  left: the computer, buses, stand-ins  {total - PHONE_DELAYS_MS - seal_work:8.1f} ms')
    print(f'  of which envelope work (open)         {work["open_ms"] - work["tool_start_ms"]:8.1f} ms  '
          f'(brackwell-tool open {work["open_ms"]:.1f} ms minus a start of it {work["tool_start_ms"]:.1f} ms)')
    print(f'  beyond the envelope work              '
          f'{total - PHONE_DELAYS_MS - seal_work - (work["open_ms"] - work["tool_start_ms"]):8.1f} ms')


def measure(args):
    runtime = os.environ['XDG_RUNTIME_DIR']
    watcher_log = os.path.join(runtime, 'bench-brackwell-watcher.log')
    unlock_log = os.path.join(runtime, 'bench-brackwell-unlock.log')
    services = start_services(unlock_log, watcher_log)
    try:
        report(args, watcher_log, unlock_log)
    finally:
        for service in reversed(services):
            desktop.stop(service)
    return 0


def main():
    args = parse()
    status = desktop.rerun_on_the_desktop(__file__, INSIDE)
    if status is not None:
        return status
    try:
        return measure(args)
    except (RuntimeError, subprocess.CalledProcessError, dbus.DBusException) as error:
        print(f'brackwell.py: {error}', file=sys.stderr)
        return 1


if __name__ == '__main__':
    sys.exit(main())
