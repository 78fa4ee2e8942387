#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The real-stack scenarios, run as root inside the guest by vmtest.service.

The guest is this machine's own userspace on Debian's kernel: btvirt's emulated LE
controllers, bluetoothd with its packaged unit and D-Bus policy, systemd-logind, a user
logged in on the seat's first virtual terminal (a PAM session with its user manager and
session bus), the keyring daemon and a lock-screen stand-in in that session, the
brackwell package installed with dpkg -i, and brackwell-phone as the phone on other
controllers. Every scenario is one row with its own PASS/FAIL line and time; results go
to OUT/results.txt, which ./run vmtest reads on the host."""

import os
import re
import shlex
import statistics
import subprocess
import sys
import threading
import time
import traceback

VMDIR = sys.argv[1]
OUT = "/var/vmtest-out"
LOGS = OUT + "/logs"
SESSION_LOGS = LOGS + "/session"


def read_env(path):
    values = {}
    with open(path) as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if "=" in line:
                key, value = line.split("=", 1)
                values[key] = value.strip().strip('"')
    return values


CONFIG = read_env(OUT + "/config.sh")
LIMITS = {k[len("VMTEST_LIMIT_"):].lower(): float(v) for k, v in read_env(VMDIR + "/limits.env").items()}
USER = CONFIG["VMTEST_USER"]
OTHER_USER = CONFIG["VMTEST_OTHER_USER"]
PASSWORD_FILE = OUT + "/secrets/password"
PHONE_PROGRAM = CONFIG.get("VMTEST_PHONE", "")
# VMTEST_ROWS="1 2" runs only those rows (after the machine's); VMTEST_DEBUG=1 records the
# Bluetooth traffic (btmon) and brackwell's Bluetooth debug lines.
ONLY_ROWS = CONFIG.get("VMTEST_ROWS", "").split()
DEBUG = CONFIG.get("VMTEST_DEBUG", "") not in ("", "0")
BRACKWELL = "env QT_LOGGING_RULES='brackwell.bluetooth.debug=true' brackwell" if DEBUG else "brackwell"


class Failure(Exception):
    pass


def now():
    return time.monotonic()


def say(text):
    line = "vmtest: " + text
    print(line, flush=True)
    with open(LOGS + "/driver.log", "a") as f:
        f.write("%.3f %s\n" % (time.time(), text))


def run(command, limit=None, check=True, **kwargs):
    """Runs a command (a list or a shell line) and returns its output."""
    limit = limit or LIMITS["command"]
    shell = isinstance(command, str)
    try:
        done = subprocess.run(command, shell=shell, capture_output=True, text=True, timeout=limit, **kwargs)
    except subprocess.TimeoutExpired:
        raise Failure("%s did not end within %ds" % (command, limit))
    if check and done.returncode != 0:
        raise Failure("%s failed (%d): %s" % (command, done.returncode, (done.stderr or done.stdout).strip()[-400:]))
    return done.stdout


def wait_for(what, predicate, limit):
    deadline = now() + limit
    while True:
        value = predicate()
        if value:
            return value
        if now() > deadline:
            raise Failure("%s: not within %ds" % (what, limit))
        time.sleep(0.2)


def background(name, command, env=None):
    """Starts a long-running process of the driver's own; its output goes to LOGS/NAME.log."""
    log = open(LOGS + "/" + name + ".log", "a")
    return subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT, env=env, start_new_session=True)


# --- the machine ----------------------------------------------------------------------------

def need_program(path, what):
    if not path or not os.access(path, os.X_OK):
        raise Failure("missing piece: %s (%s)" % (what, path or "not configured"))


def busctl_get(path, interface, prop, service="org.bluez"):
    out = run(["busctl", "--system", "get-property", service, path, interface, prop], check=False)
    return out.strip()


def adapters():
    out = run(["busctl", "--system", "tree", "--list", "org.bluez"], check=False)
    return sorted(set(re.findall(r"^/org/bluez/(hci\d+)$", out, re.M)), key=lambda n: int(n[3:]))


def powered(adapter):
    return busctl_get("/org/bluez/" + adapter, "org.bluez.Adapter1", "Powered") == "b true"


def set_powered(adapter, on):
    run(["busctl", "--system", "set-property", "org.bluez", "/org/bluez/" + adapter, "org.bluez.Adapter1",
         "Powered", "b", "true" if on else "false"])


class Machine:
    def __init__(self):
        self.session_id = None
        self.uid = None
        self.adapters = []
        self.phones = {}

    # The radio: btvirt's controllers under the packaged bluetoothd.
    def start_bluetooth(self):
        run(["modprobe", "hci_vhci"])
        need_program("/usr/bin/btvirt", "btvirt (package bluez-test-tools)")
        self.btvirt = background("btvirt", ["/usr/bin/btvirt", "-L", "-l" + CONFIG.get("VMTEST_CONTROLLERS", "4")])
        wait_for("btvirt's controllers", lambda: len(os.listdir("/sys/class/bluetooth")) >= 3
                 if os.path.isdir("/sys/class/bluetooth") else False, LIMITS["controllers"])
        time.sleep(2)  # the last controllers finish their reset
        if DEBUG:
            self.btmon = background("btmon", ["/usr/bin/btmon", "-T"])
        run(["systemctl", "start", "bluetooth.service"], limit=LIMITS["service"])
        run(["gdbus", "wait", "--system", "org.bluez", "--timeout", str(int(LIMITS["service"]))],
            limit=LIMITS["service"] + 5)
        # A controller whose reset timed out under load never shows up: use those that did.
        wait_for("three powered adapters", lambda: len([a for a in adapters() if powered(a)]) >= 3,
                 LIMITS["controllers"])
        self.adapters = [a for a in adapters() if powered(a)]
        say("adapters in use: " + " ".join(self.adapters))
        need_program("/usr/bin/hcitool", "hcitool (package bluez)")
        threading.Thread(target=self.advertising_pulse, args=(self.adapters[1:],), daemon=True).start()

    # btvirt's controllers send an advertising report only at the moment a scan or the
    # advertising is switched on, where a real radio advertises every 0.1 to 1 s; and the
    # kernel drops reports that come before the discovery it started is under way (the
    # emulated controller answers at once, so that happens often). A phone advertising
    # before a scan started would then not be heard until the scan restarts, 10 s later.
    # As the air would, each phone controller that advertises sends again every second:
    # its advertising is switched off and on again behind bluetoothd's back, and only
    # while bluetoothd holds an advertisement on it and it has no link.
    def advertising_pulse(self, phone_adapters):
        def advertising(adapter):
            out = busctl_get("/org/bluez/" + adapter, "org.bluez.LEAdvertisingManager1", "ActiveInstances")
            return out not in ("", "y 0")

        def linked(adapter):
            return "LE" in run(["hcitool", "-i", adapter, "con"], check=False)

        def enable(adapter, on):
            run(["hcitool", "-i", adapter, "cmd", "0x08", "0x000a", "01" if on else "00"], check=False)

        while True:
            time.sleep(1.0)
            for adapter in phone_adapters:
                try:
                    if not advertising(adapter) or linked(adapter):
                        continue
                    enable(adapter, False)
                    enable(adapter, True)
                    # The phone may have stopped in between: what it ended stays ended.
                    if not advertising(adapter):
                        enable(adapter, False)
                except Exception:  # a pulse missed is a report missed, nothing more
                    pass

    def logind_monitor(self):
        self.monitor = background("logind-signals", ["dbus-monitor", "--system",
                                  "type='signal',interface='org.freedesktop.login1.Session'",
                                  "type='signal',interface='org.freedesktop.DBus.Properties',"
                                  "sender='org.freedesktop.login1'"])

    # The desktop session: autologin on tty1, its login shell starts session.sh.
    def start_session(self):
        home = "/home/" + USER
        uid = int(run(["id", "-u", USER]).strip())
        self.uid = uid
        with open(PASSWORD_FILE) as f:
            password = f.read().strip()
        keyfile = home + "/.vmtest-keyring-password"
        with open(keyfile, "w") as f:
            f.write(password)
        os.chown(keyfile, uid, uid)
        os.chmod(keyfile, 0o600)
        with open(home + "/.profile", "a") as f:
            f.write('\nif [ "$(tty)" = /dev/tty1 ]; then exec /bin/sh %s/guest/session.sh %s; fi\n'
                    % (shlex.quote(VMDIR), shlex.quote(VMDIR)))
        os.makedirs(SESSION_LOGS, exist_ok=True)
        os.chmod(SESSION_LOGS, 0o777)
        run(["systemctl", "start", "getty@tty1.service"])
        wait_for("the session's start-up (session.sh)", lambda: os.path.exists(SESSION_LOGS + "/ready"),
                 LIMITS["session"])
        sessions = run(["loginctl", "list-sessions", "--no-legend"])
        for line in sessions.splitlines():
            fields = line.split()
            if len(fields) >= 3 and fields[2] == USER:
                self.session_id = fields[0]
        if not self.session_id:
            raise Failure("no logind session for %s: %s" % (USER, sessions))
        seat = self.session_property("Seat")
        say("session %s of %s on %s, %s" % (self.session_id, USER, seat,
                                            self.session_property("Type")))

    def session_property(self, name):
        return run(["loginctl", "show-session", self.session_id, "-p", name, "--value"]).strip()

    def session_run(self, name, command, wait=True, limit=None):
        """Runs a shell command inside the desktop session, as the user; returns (rc, output)."""
        rc_path = "%s/%s.rc" % (SESSION_LOGS, name)
        if os.path.exists(rc_path):
            os.unlink(rc_path)
        fifo = "/run/user/%d/vmtest-commands" % self.uid
        with open(fifo, "w") as f:
            f.write("%s %s\n" % (name, command))
        if not wait:
            return None
        wait_for("session command %s" % name, lambda: os.path.exists(rc_path), limit or LIMITS["command"])
        with open(rc_path) as f:
            rc = int(f.read().strip() or "255")
        return rc, self.session_log(name)

    def session_log(self, name):
        try:
            with open("%s/%s.log" % (SESSION_LOGS, name)) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    # Lock and unlock as the desktop does them.
    def locked_hint(self):
        return self.session_property("LockedHint") == "yes"

    def lock(self):
        run(["loginctl", "lock-session", self.session_id])
        wait_for("the lock screen stand-in to set LockedHint", self.locked_hint, LIMITS["service"])

    def signals(self, member):
        """The times (seconds since the epoch) of logind's signal MEMBER for our session."""
        times = []
        # logind's object path escapes a leading digit: session "12" is ".../session/_312".
        sid = self.session_id
        path = "/org/freedesktop/login1/session/" + ("_3" + sid if sid[0].isdigit() else sid)
        with open(LOGS + "/logind-signals.log") as f:
            for line in f:
                m = re.match(r"signal time=([\d.]+) .* path=([^;]+); interface=org.freedesktop.login1.Session; "
                             r"member=(\w+)", line)
                if m and m.group(3) == member and m.group(2) == path:
                    times.append(float(m.group(1)))
        return times


M = Machine()
RESULTS = []


def scenario(number, title):
    def wrap(function):
        function.number = number
        function.title = title
        return function
    return wrap


def record(number, title, passed, seconds, detail=""):
    line = "row %-2s %-4s %7.1fs  %s%s" % (number, "PASS" if passed else "FAIL", seconds, title,
                                           (": " + detail) if detail else "")
    RESULTS.append(line)
    say(line)
    with open(OUT + "/results.txt", "a") as f:
        f.write(line + "\n")


def run_rows(rows):
    for function in rows:
        start = now()
        try:
            detail = function() or ""
            record(function.number, function.title, True, now() - start, detail)
        except Exception as e:  # every row reports, whatever went wrong
            if not isinstance(e, Failure):
                traceback.print_exc()
            record(function.number, function.title, False, now() - start, str(e))
        # The next row starts unlocked, whatever this one left.
        if M.session_id is not None:
            try:
                unlock_by_hand()
            except Exception as e:
                say("could not unlock by hand after row %s: %s" % (function.number, e))


@scenario("S", "the machine: btvirt, bluetoothd, logind, the desktop session")
def setup():
    M.logind_monitor()
    M.start_bluetooth()
    M.start_session()
    return "adapters %s, session %s" % (" ".join(M.adapters), M.session_id)


@scenario("L", "lock and unlock by hand: the lock-screen stand-in follows logind")
def lock_by_hand():
    M.lock()
    run(["loginctl", "unlock-session", M.session_id])
    wait_for("LockedHint cleared", lambda: not M.locked_hint(), LIMITS["service"])


# --- the programs ---------------------------------------------------------------------------

class Phone:
    """brackwell-phone on a controller of its own, as root, keeping its pairings in a file
    under its own XDG_DATA_HOME (no Secret Service runs outside the desktop session)."""

    def __init__(self, key, name, adapter):
        self.key, self.name, self.adapter = key, name, adapter
        self.home = "/var/lib/vmtest-phones/" + key
        os.makedirs(self.home, exist_ok=True)
        self.serving = None
        self.runs = 0

    def env(self):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home,
               "XDG_DATA_HOME": self.home + "/data", "XDG_CONFIG_HOME": self.home + "/config",
               "LANG": "C.UTF-8"}
        return env

    def start(self, *arguments):
        need_program(PHONE_PROGRAM, "brackwell-phone (the phone program)")
        self.runs += 1
        log = "phone-%s-%s-%d" % (self.key, arguments[0], self.runs)
        process = background(log, [PHONE_PROGRAM] + list(arguments) + ["--adapter", self.adapter], env=self.env())
        process.log = LOGS + "/" + log + ".log"
        return process

    def ready(self, process, line):
        """Waits until the phone says it advertises, as a user waits for the phone's screen."""
        def said():
            with open(process.log) as f:
                return line in f.read()
        wait_for("brackwell-phone on %s to say %r" % (self.adapter, line),
                 lambda: said() or process.poll() is not None, LIMITS["service"])
        if process.poll() is not None:
            with open(process.log) as f:
                raise Failure("brackwell-phone ended with %d: %s" % (process.returncode, f.read().strip()[-300:]))
        return process

    def pair(self):
        return self.ready(self.start("pair", "--name", self.name), "Waiting for a computer to pair")

    def serve(self):
        if self.serving is None or self.serving.poll() is not None:
            # --verbose: the computer's answers by their tags ("EOLW", "EOPC"), which the
            # scenarios look for.
            self.serving = self.ready(self.start("serve", "--auto", "--verbose"), "Serving ")
        return self.serving

    def stop(self):
        """Out of range: the phone stops advertising (SIGTERM unregisters its advertisement)."""
        if self.serving is not None and self.serving.poll() is None:
            self.serving.terminate()
            try:
                self.serving.wait(LIMITS["command"])
            except subprocess.TimeoutExpired:
                self.serving.kill()
                raise Failure("brackwell-phone serve on %s did not end on SIGTERM" % self.adapter)
        self.serving = None

    def output(self):
        text = ""
        for process in [self.serving]:
            if process is not None:
                with open(process.log) as f:
                    text += f.read()
        return text


class Desktop:
    """brackwell as the user, inside the desktop session, on its own controller."""

    def __init__(self, adapter):
        self.adapter = adapter
        self.starts = 0

    def write_password(self, password):
        path = "/home/%s/.vmtest-pair-password" % USER
        with open(path, "w") as f:
            f.write(password + "\n")
        os.chown(path, M.uid, M.uid)
        os.chmod(path, 0o600)
        return path

    def pair(self, phone, password):
        """brackwell --pair with the password on standard input, while the phone waits to be paired."""
        pairing = phone.pair()
        path = self.write_password(password)
        try:
            rc, output = M.session_run("brackwell-pair-" + phone.key,
                                       "%s --pair --adapter %s <%s" % (BRACKWELL, self.adapter, shlex.quote(path)),
                                       limit=LIMITS["pairing"])
        finally:
            if os.path.exists(path):
                os.unlink(path)
        if rc != 0:
            pairing.terminate()
            raise Failure("brackwell --pair ended with %d: %s" % (rc, output.strip()[-300:]))
        if phone.name not in output:
            raise Failure("brackwell --pair did not show the phone's name %r: %s" % (phone.name, output.strip()))
        try:
            pairing.wait(LIMITS["command"])
        except subprocess.TimeoutExpired:
            pairing.terminate()
            raise Failure("brackwell-phone pair did not end after the pairing")
        if pairing.returncode != 0:
            raise Failure("brackwell-phone pair ended with %d" % pairing.returncode)
        return output

    def start(self):
        self.starts += 1
        name = "brackwell-%d" % self.starts
        M.session_run(name, "exec %s --background --adapter %s" % (BRACKWELL, self.adapter), wait=False)
        rc, output = M.session_run("brackwell-wait-%d" % self.starts,
                                   "gdbus wait --session org.brackwell.Brackwell --timeout %d"
                                   % int(LIMITS["program_start"]), limit=LIMITS["program_start"] + 10)
        if rc != 0:
            raise Failure("brackwell did not take its D-Bus name: %s" % M.session_log(name).strip()[-400:])

    def stop(self):
        rc, output = M.session_run("brackwell-stop-%d" % self.starts,
                                   "pid=$(gdbus call --session --dest org.freedesktop.DBus "
                                   "--object-path /org/freedesktop/DBus --method "
                                   "org.freedesktop.DBus.GetConnectionUnixProcessID org.brackwell.Brackwell "
                                   "| sed -n 's/.*uint32 \\([0-9]*\\).*/\\1/p') && [ -n \"$pid\" ] && kill -TERM \"$pid\" && "
                                   "while kill -0 \"$pid\" 2>/dev/null; do sleep 0.2; done")
        if rc != 0:
            raise Failure("brackwell could not be stopped: " + output)


def password():
    with open(PASSWORD_FILE) as f:
        return f.read().strip()


def expect_unlock(after, limit=None):
    """Waits for logind's Unlock of the session after time `after` and LockedHint cleared."""
    def unlocked():
        times = [t for t in M.signals("Unlock") if t >= after]
        return times[0] if times and not M.locked_hint() else None
    return wait_for("the phone to unlock the session", unlocked, limit or LIMITS["unlock"])


def lock_and_expect_unlock():
    start = time.time()
    M.lock()
    locks = [t for t in M.signals("Lock") if t >= start - 1]
    unlock = expect_unlock(start)
    return unlock - (locks[0] if locks else start)


def expect_stays_locked(after, seconds, why):
    deadline = now() + seconds
    while now() < deadline:
        if [t for t in M.signals("Unlock") if t >= after] or not M.locked_hint():
            raise Failure("the session was unlocked: " + why)
        time.sleep(0.5)


def unlock_by_hand():
    if M.locked_hint():
        run(["loginctl", "unlock-session", M.session_id])
        wait_for("LockedHint cleared by hand", lambda: not M.locked_hint(), LIMITS["service"])


def journal(since_cursor=None):
    command = ["journalctl", "-b", "--no-pager", "-o", "cat"]
    return run(command, check=False)


class World:
    desktop = None
    phone_a = None
    phone_b = None
    timings = {}


W = World()


def need_world():
    need_program(PHONE_PROGRAM, "brackwell-phone (the phone program)")
    if W.desktop is None:
        raise Failure("the programs were not set up (row 1 did not pass)")


@scenario("P", "brackwell --pair with no phone waiting: no phone answered, exit 1, nothing paired")
def row_pair_without_phone():
    rc, output = M.session_run("brackwell-pair-nobody", "brackwell --pair </dev/null", limit=LIMITS["pairing"])
    if rc != 1 or "no phone answered" not in output:
        raise Failure("brackwell --pair ended with %d: %s" % (rc, output.strip()[-400:]))
    return output.strip().splitlines()[-1]


@scenario(1, "pair, then lock within 2 s: the phone unlocks")
def row_pair_then_lock():
    need_program(PHONE_PROGRAM, "brackwell-phone (the phone program)")
    W.desktop = Desktop(M.adapters[0])
    W.phone_a = Phone("a", "Phone A", M.adapters[1])
    W.phone_b = Phone("b", "Phone B", M.adapters[2])
    output = W.desktop.pair(W.phone_a, password())
    paired_at = now()
    W.phone_a.serve()
    W.desktop.start()
    ready = now() - paired_at
    # The lock follows the program's start-up at once (the pairing itself ran in
    # brackwell --pair, which ends when the pairing does).
    seconds = lock_and_expect_unlock()
    return "Lock to Unlock %.1fs; the program took its name %.1fs after the pairing ended" % (seconds, ready)


# Locks in row 2, and runs of the floor client beside them: where the phone's advertising
# pulse falls moves each single time by up to a second, on both sides. Both wait as long
# between samples, so that each starts with the last link down and the phone advertising
# again (bluetoothd takes about 2.5 s here to end a link).
SPEED_SAMPLES = 5
SPEED_PAUSE_SECONDS = 5.0


@scenario(2, "lock with a paired phone in range: unlocked")
def row_lock_unlock():
    need_world()
    W.phone_a.serve()
    runs = []
    for _ in range(SPEED_SAMPLES):
        runs.append(lock_and_expect_unlock())
        time.sleep(SPEED_PAUSE_SECONDS)
    seconds = statistics.median(runs)
    W.timings["lock_to_unlock"] = seconds
    floor = measure_floor(W.phone_a)
    with open(OUT + "/bench-lock-to-unlock.txt", "w") as f:
        f.write("brackwell Lock to Unlock: %s; median %.3fs\n" % (" ".join("%.3fs" % t for t in runs), seconds))
        f.write("floor: %s\n" % (("median %.3fs; ratio %.2f" % (floor, seconds / floor)) if floor else "not measured"))
    detail = "Lock to Unlock median %.1fs over %d locks" % (seconds, len(runs))
    if floor:
        detail += "; the floor client %.1fs; ratio %.2f" % (floor, seconds / floor)
    return detail


def measure_floor(phone):
    """bench/vm_floor.py against the phone that serves now, from the desktop's adapter: a
    figure, never a verdict (None when it could not be measured, with the reason logged)."""
    script = os.path.join(VMDIR, "..", "..", "bench", "vm_floor.py")
    listed = run([PHONE_PROGRAM, "list"], check=False, env=phone.env())
    found = re.search(r"^([0-9A-Fa-f-]{36})\s", listed, re.M)
    if not found or not os.path.exists(script):
        say("floor: not measured (no service of the phone, or no %s)" % script)
        return None
    try:
        output = run(["/usr/bin/python3", script, W.desktop.adapter, found.group(1), "--runs", str(SPEED_SAMPLES),
                      "--pause", str(SPEED_PAUSE_SECONDS)],
                     check=False, limit=LIMITS["unlock"] * SPEED_SAMPLES)
    except Failure as e:
        say("floor: not measured (%s)" % e)
        return None
    with open(LOGS + "/floor.log", "w") as f:
        f.write(output)
    median = re.search(r"floor median ([0-9.]+)s", output)
    say("floor: " + (output.strip().splitlines() or ["no output"])[-1])
    return float(median.group(1)) if median else None


@scenario(4, "phone out of range at the lock, back 10 s later: the retry unlocks")
def row_out_of_range():
    need_world()
    W.phone_a.stop()
    start = time.time()
    M.lock()
    time.sleep(10)
    if [t for t in M.signals("Unlock") if t >= start]:
        raise Failure("unlocked while the phone was out of range")
    W.phone_a.serve()
    unlock = expect_unlock(start)
    return "unlocked %.1fs after the lock" % (unlock - start)


@scenario(5, "bluetoothd restarted while locked: the program recovers and the phone unlocks")
def row_bluetoothd_restart():
    need_world()
    W.phone_a.stop()
    start = time.time()
    M.lock()
    run(["systemctl", "restart", "bluetooth.service"], limit=LIMITS["service"])
    run(["gdbus", "wait", "--system", "org.bluez", "--timeout", str(int(LIMITS["service"]))],
        limit=LIMITS["service"] + 5)
    wait_for("the adapters back on", lambda: all(a in adapters() and powered(a) for a in M.adapters[:3]),
             LIMITS["controllers"])
    W.phone_a.serve()
    unlock = expect_unlock(start)
    return "unlocked %.1fs after the lock" % (unlock - start)


@scenario(6, "adapter powered off while locked: the status says so; on again: the phone unlocks")
def row_adapter_off():
    need_world()
    W.phone_a.stop()
    before = len(notifications())
    start = time.time()
    M.lock()
    set_powered(W.desktop.adapter, False)
    said = wait_for("a notification that Bluetooth is off",
                    lambda: [n for n in notifications()[before:] if "luetooth" in n], LIMITS["unlock"])
    W.phone_a.serve()
    set_powered(W.desktop.adapter, True)
    unlock = expect_unlock(start)
    return "told %r; unlocked %.1fs after the lock" % (said[0].split("|", 1)[-1].strip(), unlock - start)


def notifications():
    try:
        with open(SESSION_LOGS + "/notifications.log") as f:
            return [line.strip() for line in f if line.strip()]
    except FileNotFoundError:
        return []


@scenario(7, "two phones paired, one in range: it unlocks; the other is not waited for")
def row_two_phones():
    need_world()
    W.phone_a.stop()
    W.desktop.stop()
    W.desktop.pair(W.phone_b, password())
    W.desktop.start()
    W.phone_b.serve()
    seconds = lock_and_expect_unlock()
    if "EOLW" not in W.phone_b.output():
        raise Failure("Phone B did not report the unlock: " + W.phone_b.output()[-300:])
    return "Lock to Unlock %.1fs with Phone B (Phone A out of range)" % seconds


def to_background():
    """The other user's autologin session on tty2 comes to the front of seat0."""
    run(["systemctl", "start", "getty@tty2.service"])
    other = wait_for("the other user's session on tty2", other_session, LIMITS["session"])
    run(["loginctl", "activate", other])
    wait_for("the desktop user's session in the background",
             lambda: M.session_property("Active") == "no", LIMITS["service"])
    return other


def to_front():
    run(["loginctl", "activate", M.session_id])
    wait_for("the desktop user's session in front again", lambda: M.session_property("Active") == "yes",
             LIMITS["service"])


@scenario("V", "the seat: another session on tty2 activated sends the desktop session to the background")
def seat_switch():
    other = to_background()
    to_front()
    return "session %s on tty2 came to the front and left it" % other


@scenario(8, "the session in the background while locked: no unlock is sent")
def row_background_session():
    need_world()
    W.phone_b.serve()
    start = time.time()
    M.lock()
    to_background()
    expect_stays_locked(start, LIMITS["stays_locked"], "a session in the background took the phone")
    to_front()
    unlock_by_hand()
    return "stayed locked for %ds in the background" % LIMITS["stays_locked"]


def other_session():
    for line in run(["loginctl", "list-sessions", "--no-legend"]).splitlines():
        fields = line.split()
        if len(fields) >= 3 and fields[2] == OTHER_USER:
            return fields[0]
    return None


@scenario(9, "a removed phone no longer unlocks; its key is gone from the keyring")
def row_removed_phone():
    need_world()
    # Phone A only, removed the way a machine without a display removes one.
    W.phone_b.stop()
    keys_before = len(keyring_secrets())
    W.desktop.stop()
    rc, output = M.session_run("brackwell-remove-a", "brackwell --remove %s" % shlex.quote(W.phone_a.name))
    if rc != 0 or "Removed " + W.phone_a.name not in output:
        raise Failure("brackwell --remove ended with %d: %s" % (rc, output.strip()[-300:]))
    keys_after = len(keyring_secrets())
    if keys_after != keys_before - 1:
        raise Failure("the keyring held %d keys before the removal and %d after" % (keys_before, keys_after))
    W.desktop.start()
    W.phone_a.serve()
    start = time.time()
    M.lock()
    expect_stays_locked(start, LIMITS["stays_locked"], "a removed phone unlocked it")
    unlock_by_hand()
    W.phone_a.stop()
    return "removed with brackwell --remove; its key left the keyring (%d to %d); stayed locked for %ds" % (
        keys_before, keys_after, LIMITS["stays_locked"])


@scenario(3, "phone holding an out-of-date password: EOPC, stays locked, one failed PAM authentication")
def row_password_changed():
    need_world()
    W.phone_b.serve()
    new_password = password() + "-changed"
    with open(OUT + "/secrets/password-changed", "w") as f:
        f.write(new_password)
    run(["chpasswd"], input="%s:%s\n" % (USER, new_password))
    failures_before = pam_failures()
    start = time.time()
    M.lock()
    wait_for("the phone to be told EOPC", lambda: "EOPC" in W.phone_b.output(), LIMITS["unlock"])
    expect_stays_locked(start, 5, "with an out-of-date password")
    failures = pam_failures() - failures_before
    unlock_by_hand()
    if failures != 1:
        raise Failure("%d failed PAM authentications were recorded, not one" % failures)
    return "EOPC told; one failed PAM authentication"


def pam_failures():
    return len(re.findall(r"pam_unix\(brackwell:auth\): authentication failure", journal()))


@scenario(10, "no password or key appears in any log of the guest")
def row_no_secrets_in_logs():
    secrets = [password()]
    changed = OUT + "/secrets/password-changed"
    if os.path.exists(changed):
        with open(changed) as f:
            secrets.append(f.read().strip())
    secrets += keyring_secrets()
    texts = {"journal": journal()}
    for root, _, files in os.walk(LOGS):
        for name in files:
            path = os.path.join(root, name)
            with open(path, errors="replace") as f:
                texts[os.path.relpath(path, LOGS)] = f.read()
    found = [name for name, text in texts.items() for secret in secrets if secret and secret in text]
    if found:
        raise Failure("a secret appears in: " + ", ".join(sorted(set(found))))
    return "%d secrets looked for in %d logs (journal included)" % (len(secrets), len(texts))


def keyring_secrets():
    """The keys brackwell keeps in the keyring, read in the session into a file outside the logs."""
    if M.uid is None:
        return []
    path = "/run/user/%d/vmtest-keyring-dump" % M.uid
    M.session_run("keyring-dump", "secret-tool search --all --unlock service Quenvault >%s 2>&1" % path)
    values = []
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                if line.startswith("secret = "):
                    values.append(line[len("secret = "):].strip())
        os.unlink(path)
    return values


ROWS = [row_pair_without_phone, row_pair_then_lock, row_lock_unlock, row_out_of_range, row_bluetoothd_restart, row_adapter_off,
        row_two_phones, row_background_session, row_removed_phone, row_password_changed, row_no_secrets_in_logs]


def main():
    with open("/proc/uptime") as f:
        say("boot: the driver runs %.1fs after the kernel started" % float(f.read().split()[0]))
    run_rows([setup])
    if RESULTS and "FAIL" in RESULTS[0]:
        say("the machine did not come up: no scenario can run")
    else:
        rows = [lock_by_hand, seat_switch] + ROWS
        if ONLY_ROWS:
            rows = [row for row in rows if str(row.number) in ONLY_ROWS]
        run_rows(rows)
    with open(LOGS + "/journal.txt", "w") as f:
        subprocess.run(["journalctl", "-b", "--no-pager", "-o", "short-monotonic"], stdout=f)
    with open(OUT + "/done", "w") as f:
        f.write("done\n")


if __name__ == "__main__":
    main()
