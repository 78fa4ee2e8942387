#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
'''Idle cost and start-up time of a desktop program, on a desktop of its own.

  bench/desktop.py [options] -- PROGRAM [ARGS...]
  bench/desktop.py --runs 5 -- build/bin/gui-fixture-app --background

It runs itself under tests/system/with-private-buses.sh and tests/gui/with-desktop.sh
(private system and session buses, Xvfb with the xcb platform), starts the
StatusNotifierWatcher stand-in (tests/gui/status_notifier_watcher.py) with a tray host, and
then, once per run, starts the program and measures:

  start to tray registered  from just before the program is started to the watcher's
                            receiving RegisterStatusNotifierItem (both on CLOCK_MONOTONIC)
  VmRSS, Pss                resident memory from /proc/PID/status, and its proportional
                            share (shared pages divided among the processes mapping them)
                            from /proc/PID/smaps_rollup, once the program has settled
  wake-ups while idle       over --idle seconds, the increase of voluntary context switches
                            summed over all its threads (/proc/PID/task/*/status): a thread
                            that sleeps in poll() and wakes up for a timer or an event
                            switches out voluntarily when it sleeps again, so each wake-up
                            counts once. Also the increase of the kernel's count of times
                            its threads ran (third field of /proc/PID/task/*/schedstat),
                            which counts preemptions too. An idle program with no timers
                            shows 0 for both; reading /proc does not wake it.

and prints each run and the medians. Accessibility is off for the program (as for a user
without a screen reader) unless --accessibility is given: with it on, Qt keeps a bridge to
the AT-SPI bus that costs memory.

--with 'COMMAND' (repeatable) starts a service on the buses before the runs and stops it
after them: stand-ins the program needs, e.g. a BlueZ stand-in with two paired phones.
--env NAME=VALUE (repeatable) is set for the program only.
'''

import argparse
import os
import shlex
import signal
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
INSIDE = 'BRACKWELL_BENCH_DESKTOP_INSIDE'


def parse():
    parser = argparse.ArgumentParser(usage=__doc__.split('\n\n', 1)[0])
    parser.add_argument('--runs', type=int, default=5)
    parser.add_argument('--settle', type=float, default=2.0,
                        help='seconds after the tray registered before memory is read (default 2)')
    parser.add_argument('--idle', type=float, default=5.0,
                        help='seconds over which wake-ups are counted (default 5)')
    parser.add_argument('--timeout', type=float, default=10.0,
                        help='seconds to wait for the tray registration (default 10)')
    parser.add_argument('--accessibility', action='store_true')
    parser.add_argument('--with', dest='services', action='append', default=[], metavar='COMMAND')
    parser.add_argument('--env', action='append', default=[], metavar='NAME=VALUE')
    parser.add_argument('program', nargs=argparse.REMAINDER)
    args = parser.parse_args()
    if args.program and args.program[0] == '--':
        args.program = args.program[1:]
    if not args.program:
        parser.error('no program given (after --)')
    return args


def registrations(log_path):
    try:
        with open(log_path, encoding='utf-8') as log:
            return [line.split() for line in log if line.startswith('item ')]
    except FileNotFoundError:
        return []


def threads(pid):
    try:
        return os.listdir(f'/proc/{pid}/task')
    except FileNotFoundError:
        return []


def switches(pid):
    '''(voluntary context switches, times run) summed over the threads.'''
    voluntary = runs = 0
    for tid in threads(pid):
        try:
            with open(f'/proc/{pid}/task/{tid}/status', encoding='ascii') as status:
                for line in status:
                    if line.startswith('voluntary_ctxt_switches:'):
                        voluntary += int(line.split()[1])
            with open(f'/proc/{pid}/task/{tid}/schedstat', encoding='ascii') as schedstat:
                runs += int(schedstat.read().split()[2])
        except (FileNotFoundError, ProcessLookupError):
            continue  # a thread that ended meanwhile
    return voluntary, runs


def memory_kib(pid):
    values = {}
    with open(f'/proc/{pid}/status', encoding='ascii') as status:
        for line in status:
            if line.startswith('VmRSS:'):
                values['rss'] = int(line.split()[1])
    with open(f'/proc/{pid}/smaps_rollup', encoding='ascii') as rollup:
        for line in rollup:
            if line.startswith('Pss:'):
                values['pss'] = int(line.split()[1])
    return values


def stop(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def one_run(args, log_path, environment):
    before = len(registrations(log_path))
    start = time.monotonic()
    program = subprocess.Popen(args.program, env=environment, stdout=subprocess.DEVNULL)
    try:
        deadline = start + args.timeout
        while len(registrations(log_path)) == before:
            if program.poll() is not None:
                raise RuntimeError(f'the program ended (status {program.returncode}) before its tray registered')
            if time.monotonic() > deadline:
                raise RuntimeError(f'no RegisterStatusNotifierItem within {args.timeout} s')
            time.sleep(0.002)
        registered = float(registrations(log_path)[before][1])
        time.sleep(args.settle)
        memory = memory_kib(program.pid)
        first = switches(program.pid)
        time.sleep(args.idle)
        last = switches(program.pid)
        if program.poll() is not None:
            raise RuntimeError(f'the program ended (status {program.returncode}) while idle')
        return {
            'start_ms': (registered - start) * 1000.0,
            'rss_mib': memory['rss'] / 1024.0,
            'pss_mib': memory['pss'] / 1024.0,
            'wakeups': last[0] - first[0],
            'runs': last[1] - first[1],
            'threads': len(threads(program.pid)),
        }
    finally:
        stop(program)


def measure(args):
    log_path = os.path.join(os.environ['XDG_RUNTIME_DIR'], 'bench-status-notifier-watcher.log')
    services = [subprocess.Popen(shlex.split(command)) for command in args.services]
    watcher = subprocess.Popen(
        ['/usr/bin/python3', '-m', 'dbusmock', '--session', '-t',
         os.path.join(ROOT, 'tests/gui/status_notifier_watcher.py'), '-p', f'{{"log": "{log_path}"}}'],
        stdout=subprocess.DEVNULL)
    services.append(watcher)
    try:
        subprocess.run(['gdbus', 'wait', '--session', 'org.kde.StatusNotifierWatcher', '--timeout', '10'],
                       check=True)
        environment = dict(os.environ)
        if not args.accessibility:
            environment.pop('QT_LINUX_ACCESSIBILITY_ALWAYS_ON', None)
            environment['QT_ACCESSIBILITY'] = '0'
        for setting in args.env:
            name, _, value = setting.partition('=')
            environment[name] = value
        print(f'{" ".join(args.program)}: {args.runs} runs, settle {args.settle} s, idle {args.idle} s, '
              f'QT_QPA_PLATFORM={environment.get("QT_QPA_PLATFORM")}, '
              f'accessibility {"on" if args.accessibility else "off"}')
        print(f'{"run":>4} {"start→tray ms":>14} {"VmRSS MiB":>10} {"Pss MiB":>8} '
              f'{"wake-ups":>9} {"runs":>6} {"threads":>8}')
        results = []
        for run in range(1, args.runs + 1):
            r = one_run(args, log_path, environment)
            results.append(r)
            print(f'{run:>4} {r["start_ms"]:>14.1f} {r["rss_mib"]:>10.1f} {r["pss_mib"]:>8.1f} '
                  f'{r["wakeups"]:>9} {r["runs"]:>6} {r["threads"]:>8}', flush=True)

        def median(key):
            return statistics.median(r[key] for r in results)
        print(f'{"med":>4} {median("start_ms"):>14.1f} {median("rss_mib"):>10.1f} {median("pss_mib"):>8.1f} '
              f'{median("wakeups"):>9g} {median("runs"):>6g} {median("threads"):>8g}')
        print(f'wake-ups and runs are counted over {args.idle} s of idling; '
              f'per second: {median("wakeups") / args.idle:.2f} wake-ups')
    finally:
        for service in reversed(services):
            stop(service)
    return 0


def rerun_on_the_desktop(script, inside):
    """Runs `script` again with this command line on private buses, Xvfb and an AT-SPI bus
    and returns its exit status; None when this process already runs there."""
    if os.environ.get(inside) == '1':
        return None
    os.environ[inside] = '1'
    wrapped = [os.path.join(ROOT, 'tests/system/with-private-buses.sh'),
               os.path.join(ROOT, 'tests/gui/with-desktop.sh'),
               '/usr/bin/python3', os.path.abspath(script)] + sys.argv[1:]
    return subprocess.call(wrapped)


def main():
    args = parse()
    status = rerun_on_the_desktop(__file__, INSIDE)
    if status is not None:
        return status
    try:
        return measure(args)
    except RuntimeError as error:
        print(f'desktop.py: {error}', file=sys.stderr)
        return 1


if __name__ == '__main__':
    sys.exit(main())
