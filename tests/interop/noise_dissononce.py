#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Protocol 2's handshakes against an independent Noise implementation.

dissononce (Debian's python3-dissononce) plays the other side of
`brackwell-tool noise xx|ik`, for both patterns and both roles, with random keys and
with fixed ones, through the handshake and transport messages both ways; a message
changed on the way must be refused by our side. Then the test vectors of
docs/protocol2-vectors.txt are reproduced twice: by dissononce (with fixed ephemerals
through its NoGenDH wrapper) and by brackwell-tool, and the six digits by Python's own
hmac.

usage: noise_dissononce.py BRACKWELL_TOOL VECTORS_FILE
       noise_dissononce.py --write-vectors BRACKWELL_TOOL VECTORS_FILE
(--write-vectors makes the file from dissononce and hashlib alone, then checks it.)
"""

import hashlib
import hmac
import os
import subprocess
import sys

from dissononce.cipher.aesgcm import AESGCMCipher
from dissononce.dh.x25519.private import PrivateKey
from dissononce.dh.x25519.public import PublicKey
from dissononce.dh.x25519.x25519 import X25519DH
from dissononce.exceptions.decrypt import DecryptFailedException
from dissononce.extras.dh.dangerous.dh_nogen import NoGenDH
from dissononce.hash.sha256 import SHA256Hash
from dissononce.processing.handshakepatterns.interactive.IK import IKHandshakePattern
from dissononce.processing.handshakepatterns.interactive.XX import XXHandshakePattern
from dissononce.processing.impl.cipherstate import CipherState
from dissononce.processing.impl.handshakestate import HandshakeState
from dissononce.processing.impl.symmetricstate import SymmetricState

SETUP_SERVICE_UUID = "AA507C51-F0E2-4C2F-911A-5CAA36525718"
FAILURES = []


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAIL: " + what, file=sys.stderr)
    return condition


def prologue(uuid_text):
    """"Brackwell", the version byte 2, the UUID's 16 bytes in the order its text writes them."""
    return b"Brackwell" + bytes([2]) + bytes.fromhex(uuid_text.replace("-", ""))


def keypair(private):
    return X25519DH().generate_keypair(PrivateKey(private))


def their_state(pattern, initiator, prologue_bytes, s, rs=None, ephemeral=None):
    dh = X25519DH() if ephemeral is None else NoGenDH(X25519DH(), PrivateKey(ephemeral))
    state = HandshakeState(SymmetricState(CipherState(AESGCMCipher()), SHA256Hash()), dh)
    handshake = XXHandshakePattern() if pattern == "xx" else IKHandshakePattern()
    state.initialize(handshake, initiator, prologue_bytes, s=s, rs=None if rs is None else PublicKey(rs))
    return state


def pattern_messages(pattern):
    return 3 if pattern == "xx" else 2


class Tool:
    """brackwell-tool noise as a child process, spoken to one line at a time."""

    def __init__(self, tool, args):
        self.process = subprocess.Popen([tool, "noise"] + args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True, bufsize=1)

    def expect(self, kind):
        line = self.process.stdout.readline()
        word, space, value = line.rstrip("\n").partition(" ")
        if word != kind or not space:
            raise AssertionError("expected a '%s' line, got %r (stderr: %r)" % (kind, line, self.error_text()))
        return bytes.fromhex(value)

    def send(self, data):
        self.process.stdin.write(data.hex() + "\n")
        self.process.stdin.flush()

    def close_input(self):
        self.process.stdin.close()

    def error_text(self):
        if self.process.poll() is None:
            return ""
        return self.process.stderr.read()

    def finish(self):
        self.process.stdin.close() if not self.process.stdin.closed else None
        rest = self.process.stdout.read()
        err = self.process.stderr.read()
        status = self.process.wait(timeout=30)
        return status, rest, err


def play(tool, pattern, our_role, ours, theirs, uuid, our_payloads, their_payloads, our_sends, their_sends,
         tamper=None):
    """One handshake: brackwell-tool plays `our_role`, dissononce the other side.

    ours/theirs: dicts with "static" (private bytes) and optionally "ephemeral".
    tamper: None, or ("handshake", n) to change the n-th message dissononce sends,
    or ("transport", n) for its n-th transport message. Returns a dict of what was
    seen, or the tool's (status, stdout rest, stderr) when a tampered message is refused.
    """
    we_initiate = our_role == "initiator"
    our_pair = keypair(ours["static"])
    their_pair = keypair(theirs["static"])
    args = [pattern, "--role", our_role, "--static", ours["static"].hex(), "--prologue-uuid", uuid]
    if "ephemeral" in ours:
        args += ["--ephemeral", ours["ephemeral"].hex()]
    if pattern == "ik" and we_initiate:
        args += ["--remote-static", their_pair.public.data.hex()]
    for payload in our_payloads:
        args += ["--payload", payload.hex()]
    for message in our_sends:
        args += ["--send", message.hex()]
    them = their_state(pattern, not we_initiate, prologue(uuid), their_pair,
                       rs=our_pair.public.data if pattern == "ik" and not we_initiate else None,
                       ephemeral=theirs.get("ephemeral"))
    child = Tool(tool, args)
    seen = {"messages": [], "transport": []}
    check(child.expect("static-public") == our_pair.public.data, "static-public is our static key's public half")
    ours_left, theirs_left = list(our_payloads), list(their_payloads)
    cipherstates = None
    sent = 0
    for index in range(pattern_messages(pattern)):
        initiator_writes = index % 2 == 0
        if initiator_writes == we_initiate:
            message = child.expect("message")
            seen["messages"].append(message)
            payload = bytearray()
            cipherstates = them.read_message(message, payload)
            expected = ours_left.pop(0) if ours_left else b""
            check(bytes(payload) == expected, "%s message %d carries our payload" % (pattern, index + 1))
        else:
            payload = theirs_left.pop(0) if theirs_left else b""
            buffer = bytearray()
            cipherstates = them.write_message(payload, buffer)
            message = bytes(buffer)
            sent += 1
            if tamper == ("handshake", sent):
                changed = bytearray(message)
                changed[-1] ^= 0x01
                child.send(bytes(changed))
                return child.finish()
            seen["messages"].append(message)
            child.send(message)
            check(child.expect("payload") == payload, "%s message %d: the tool reads our payload" % (pattern, index + 1))
            if not (pattern == "ik" and we_initiate) and them.s is not None and index <= 2:
                # The tool shows the remote static key once it has it.
                if (pattern == "xx" and ((we_initiate and index == 1) or (not we_initiate and index == 2))) or \
                        (pattern == "ik" and not we_initiate and index == 0):
                    check(child.expect("remote-static") == their_pair.public.data,
                          "the tool learns dissononce's static key")
    h = child.expect("hash")
    seen["hash"] = h
    check(h == them.symmetricstate.get_handshake_hash(), "%s handshake hashes agree" % pattern)
    # c1 carries initiator -> responder, c2 the other way.
    their_send, their_receive = (cipherstates[1], cipherstates[0]) if we_initiate else (cipherstates[0], cipherstates[1])
    for plaintext in our_sends:
        message = child.expect("transport")
        check(their_receive.decrypt_with_ad(b"", message) == plaintext, "dissononce opens our transport message")
    for number, plaintext in enumerate(their_sends, start=1):
        message = their_send.encrypt_with_ad(b"", plaintext)
        if tamper == ("transport", number):
            changed = bytearray(message)
            changed[0] ^= 0x80
            child.send(bytes(changed))
            return child.finish()
        seen["transport"].append(message)
        child.send(message)
        check(child.expect("received") == plaintext, "the tool opens dissononce's transport message")
    status, rest, err = child.finish()
    check(status == 0, "the tool exits 0 after a whole %s exchange (stderr %r)" % (pattern, err))
    check(rest == "" and err == "", "nothing more on the tool's outputs")
    return seen


def random_side():
    return {"static": os.urandom(32)}


def fixed_side(label):
    return {"static": hashlib.sha256(b"brackwell test static " + label).digest(),
            "ephemeral": hashlib.sha256(b"brackwell test ephemeral " + label).digest()}


def interoperation(tool):
    login_uuid = "5D2B7A04-3C1E-4F6A-9B8D-0E1F2A3B4C5D"
    for pattern in ("xx", "ik"):
        uuid = SETUP_SERVICE_UUID if pattern == "xx" else login_uuid
        for our_role in ("initiator", "responder"):
            for keys in ("random", "fixed"):
                ours = random_side() if keys == "random" else fixed_side(b"ours")
                theirs = random_side() if keys == "random" else fixed_side(b"theirs")
                our_count = (2 if our_role == "initiator" else 1) if pattern == "xx" else 1
                their_count = pattern_messages(pattern) - our_count
                our_payloads = [os.urandom(n + 1) for n in range(our_count)]
                their_payloads = [os.urandom(33 + n) for n in range(their_count)]
                play(tool, pattern, our_role, ours, theirs, uuid, our_payloads, their_payloads,
                     our_sends=[b"from us 1", os.urandom(300)], their_sends=[b"from them", b"", os.urandom(70)])
                print("ok: %s, brackwell-tool as %s, %s keys" % (pattern, our_role, keys))

    # A message changed on the way: our side refuses it with one line and status 1.
    rows = [
        ("xx", "initiator", ("handshake", 1), "message 2 is refused: the message does not decrypt"),
        ("xx", "responder", ("handshake", 2), "message 3 is refused: the message does not decrypt"),
        ("ik", "responder", ("handshake", 1), "message 1 is refused: the message does not decrypt"),
        ("ik", "initiator", ("handshake", 1), "message 2 is refused: the message does not decrypt"),
        ("xx", "initiator", ("transport", 1), "transport message 1 is refused: the message does not decrypt"),
        ("ik", "responder", ("transport", 2), "transport message 2 is refused: the message does not decrypt"),
    ]
    for pattern, our_role, tamper, reason in rows:
        uuid = SETUP_SERVICE_UUID if pattern == "xx" else login_uuid
        status, rest, err = play(tool, pattern, our_role, random_side(), random_side(), uuid, [], [],
                                 our_sends=[], their_sends=[b"one", b"two"], tamper=tamper)
        check(status == 1, "%s %s %s: exit status 1, not %s" % (pattern, our_role, tamper, status))
        check(err == "brackwell-tool: " + reason + "\n", "%s %s %s: one clear line, got %r" % (pattern, our_role, tamper, err))
        check(rest == "", "%s %s %s: nothing written after the refusal" % (pattern, our_role, tamper))
        print("ok: %s %s refuses a changed %s message %d" % (pattern, our_role, tamper[0], tamper[1]))


# --- test vectors ---------------------------------------------------------------------

VECTOR_ORDER = [
    "setup-uuid", "login-uuid", "xx.prologue", "ik.prologue",
    "computer.static.private", "computer.static.public", "phone.static.private", "phone.static.public",
    "xx.computer.ephemeral.private", "xx.phone.ephemeral.private", "nc", "np",
    "xx.message1", "xx.message2", "xx.message3", "xx.hash", "xx.transport1", "xx.digits",
    "ik.computer.ephemeral.private", "ik.phone.ephemeral.private",
    "ik.message1", "ik.message2", "ik.hash", "ik.envelope", "ik.transport1",
]


def read_vectors(path):
    values = {}
    with open(path) as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            name, _, value = line.partition("=")
            values[name.strip()] = value.strip()
    return values


def derive_vectors(fixed):
    """Every derived value, from the fixed inputs, by dissononce and hashlib alone."""
    v = dict(fixed)
    b = lambda name: bytes.fromhex(v[name])
    computer, phone = keypair(b("computer.static.private")), keypair(b("phone.static.private"))
    v["computer.static.public"] = computer.public.data.hex()
    v["phone.static.public"] = phone.public.data.hex()
    v["xx.prologue"] = prologue(v["setup-uuid"]).hex()
    v["ik.prologue"] = prologue(v["login-uuid"]).hex()

    # Pairing: the computer initiates XX; msg2 carries SHA-256(Np), msg3 Nc, the phone's
    # first transport message Np.
    comp = their_state("xx", True, b("xx.prologue"), computer, ephemeral=b("xx.computer.ephemeral.private"))
    ph = their_state("xx", False, b("xx.prologue"), phone, ephemeral=b("xx.phone.ephemeral.private"))
    payloads = [b"", hashlib.sha256(b("np")).digest(), b("nc")]
    writer, reader = comp, ph
    for index, payload in enumerate(payloads, start=1):
        buffer, out = bytearray(), bytearray()
        states = writer.write_message(payload, buffer)
        reader.read_message(bytes(buffer), out)
        assert bytes(out) == payload
        v["xx.message%d" % index] = bytes(buffer).hex()
        writer, reader = reader, writer
    phone_states = states
    v["xx.hash"] = ph.symmetricstate.get_handshake_hash().hex()
    assert comp.symmetricstate.get_handshake_hash() == ph.symmetricstate.get_handshake_hash()
    v["xx.transport1"] = phone_states[1].encrypt_with_ad(b"", b("np")).hex()
    mac = hmac.new(bytes.fromhex(v["xx.hash"]), b("nc") + b("np"), hashlib.sha256).digest()
    v["xx.digits"] = "%06d" % (int.from_bytes(mac[:4], "big") % 1000000)

    # An unlock: the computer initiates IK with the phone's static key; msg1's payload is
    # empty; the phone's first transport message carries the envelope.
    comp = their_state("ik", True, b("ik.prologue"), computer, rs=phone.public.data,
                       ephemeral=b("ik.computer.ephemeral.private"))
    ph = their_state("ik", False, b("ik.prologue"), phone, ephemeral=b("ik.phone.ephemeral.private"))
    buffer, out = bytearray(), bytearray()
    comp.write_message(b"", buffer)
    ph.read_message(bytes(buffer), out)
    v["ik.message1"] = bytes(buffer).hex()
    buffer, out = bytearray(), bytearray()
    phone_states = ph.write_message(b"", buffer)
    comp.read_message(bytes(buffer), out)
    v["ik.message2"] = bytes(buffer).hex()
    v["ik.hash"] = ph.symmetricstate.get_handshake_hash().hex()
    v["ik.transport1"] = phone_states[1].encrypt_with_ad(b"", b("ik.envelope")).hex()
    return v


def tool_vectors(tool, v):
    """The derived values again, from brackwell-tool playing each side in turn."""
    b = lambda name: bytes.fromhex(v[name])
    out = {}

    def run(args, lines):
        done = subprocess.run([tool, "noise"] + args, input="".join(l + "\n" for l in lines), capture_output=True,
                              text=True, timeout=30)
        check(done.returncode == 0, "brackwell-tool %s exits 0 (stderr %r)" % (" ".join(args[:3]), done.stderr))
        return [line.split(" ", 1) for line in done.stdout.splitlines()]

    # XX, the computer's side, then the phone's.
    computer = run(["xx", "--role", "initiator", "--static", v["computer.static.private"], "--ephemeral",
                    v["xx.computer.ephemeral.private"], "--prologue-uuid", v["setup-uuid"], "--payload", "",
                    "--payload", v["nc"]],
                   [v["xx.message2"], v["xx.transport1"]])
    phone = run(["xx", "--role", "responder", "--static", v["phone.static.private"], "--ephemeral",
                 v["xx.phone.ephemeral.private"], "--prologue-uuid", v["setup-uuid"], "--payload",
                 hashlib.sha256(b("np")).hexdigest(), "--send", v["np"]],
                [v["xx.message1"], v["xx.message3"]])
    c = [f for f in computer if f[0] in ("message", "hash", "received", "static-public")]
    p = [f for f in phone if f[0] in ("message", "hash", "transport", "static-public")]
    out["computer.static.public"] = c[0][1]
    out["xx.message1"], out["xx.message3"] = c[1][1], c[2][1]
    check(c[3] == ["hash", v["xx.hash"]], "the computer's XX hash is the vector's")
    check(c[4] == ["received", v["np"]], "the computer reads Np from the phone's first transport message")
    out["phone.static.public"] = p[0][1]
    out["xx.message2"], out["xx.hash"], out["xx.transport1"] = p[1][1], p[2][1], p[3][1]
    digits = subprocess.run([tool, "noise", "digits", "--hash", v["xx.hash"], "--nc", v["nc"], "--np", v["np"]],
                            capture_output=True, text=True, timeout=30)
    out["xx.digits"] = digits.stdout.strip()

    # IK, both sides.
    computer = run(["ik", "--role", "initiator", "--static", v["computer.static.private"], "--ephemeral",
                    v["ik.computer.ephemeral.private"], "--remote-static", v["phone.static.public"],
                    "--prologue-uuid", v["login-uuid"]],
                   [v["ik.message2"], v["ik.transport1"]])
    phone = run(["ik", "--role", "responder", "--static", v["phone.static.private"], "--ephemeral",
                 v["ik.phone.ephemeral.private"], "--prologue-uuid", v["login-uuid"], "--send", v["ik.envelope"]],
                [v["ik.message1"]])
    out["ik.message1"] = [f for f in computer if f[0] == "message"][0][1]
    check(["received", v["ik.envelope"]] in computer, "the computer reads the envelope in the IK transport message")
    check(["remote-static", v["computer.static.public"]] in phone, "the phone learns the computer's static key")
    out["ik.message2"] = [f for f in phone if f[0] == "message"][0][1]
    out["ik.hash"] = [f for f in phone if f[0] == "hash"][0][1]
    out["ik.transport1"] = [f for f in phone if f[0] == "transport"][0][1]
    return out


def write_vectors(path, v):
    notes = {
        "setup-uuid": "the setup service's UUID: the prologue of a pairing",
        "login-uuid": "a phone's login service UUID (random per pairing): the prologue of an unlock",
        "xx.prologue": '"Brackwell", 0x02, the setup service UUID\'s 16 bytes',
        "ik.prologue": '"Brackwell", 0x02, the login service UUID\'s 16 bytes',
        "nc": "the computer's fresh 32-byte pairing nonce",
        "np": "the phone's fresh 32-byte pairing nonce",
        "xx.message1": "computer -> phone: e, empty payload",
        "xx.message2": "phone -> computer: e, ee, s, es; payload SHA-256(np)",
        "xx.message3": "computer -> phone: s, se; payload nc",
        "xx.hash": "the handshake hash h after message 3",
        "xx.transport1": "phone -> computer, the phone's first transport message: np",
        "xx.digits": "first 4 bytes of HMAC-SHA256(key = h, nc || np), big-endian, mod 10^6",
        "ik.message1": "computer -> phone: e, es, s, ss; empty payload",
        "ik.message2": "phone -> computer: e, ee, se; empty payload",
        "ik.hash": "the handshake hash h after message 2",
        "ik.envelope": "the payload of the phone's first transport message: a sealed envelope, from\n"
                       "#   printf 'correct horse battery staple' | brackwell-tool seal --key Kq7vTz2mWp9xRb4\n"
                       "#     --salt 0102030405060708 --hmac-salt 1112131415161718\n"
                       "#     --iv 202122232425262728292a2b2c2d2e2f",
        "ik.transport1": "phone -> computer, the phone's first transport message: the envelope",
    }
    with open(path, "w") as f:
        f.write("# Protocol 2 test vectors: Noise_XX_25519_AESGCM_SHA256 (pairing) and\n"
                "# Noise_IK_25519_AESGCM_SHA256 (an unlock), the computer the initiator of both.\n"
                "# Lines \"name = hex\"; \"#\" begins a note. Private keys are X25519 private keys as\n"
                "# given to the DH (clamped by it); messages are Noise messages without the link's\n"
                "# 2-byte length prefix. tests/interop/noise_dissononce.py reproduces every derived\n"
                "# value with dissononce and with brackwell-tool.\n\n")
        for name in VECTOR_ORDER:
            if name in notes:
                f.write("# %s\n" % notes[name])
            f.write("%s = %s\n" % (name, v[name]))


def vectors(tool, path, write):
    if write:
        fixed = {
            "setup-uuid": SETUP_SERVICE_UUID,
            "login-uuid": "5D2B7A04-3C1E-4F6A-9B8D-0E1F2A3B4C5D",
            "computer.static.private": hashlib.sha256(b"brackwell vector computer static").hexdigest(),
            "phone.static.private": hashlib.sha256(b"brackwell vector phone static").hexdigest(),
            "xx.computer.ephemeral.private": hashlib.sha256(b"brackwell vector computer xx ephemeral").hexdigest(),
            "xx.phone.ephemeral.private": hashlib.sha256(b"brackwell vector phone xx ephemeral").hexdigest(),
            "ik.computer.ephemeral.private": hashlib.sha256(b"brackwell vector computer ik ephemeral").hexdigest(),
            "ik.phone.ephemeral.private": hashlib.sha256(b"brackwell vector phone ik ephemeral").hexdigest(),
            "nc": hashlib.sha256(b"brackwell vector nc").hexdigest(),
            "np": hashlib.sha256(b"brackwell vector np").hexdigest(),
            "ik.envelope": sys.argv[4] if len(sys.argv) > 4 else "",
        }
        write_vectors(path, derive_vectors(fixed))
    given = read_vectors(path)
    missing = [name for name in VECTOR_ORDER if name not in given]
    if not check(not missing, "the vectors file names every value (missing %s)" % missing):
        return
    derived = derive_vectors({k: given[k] for k in given})
    for name in VECTOR_ORDER:
        check(derived[name].lower() == given[name].lower(), "dissononce reproduces %s" % name)
    ours = tool_vectors(tool, given)
    for name, value in ours.items():
        check(value.lower() == given[name].lower(), "brackwell-tool reproduces %s" % name)
    print("ok: the vectors of %s, by dissononce and by brackwell-tool (%d values)" % (os.path.basename(path), len(ours)))


def main():
    args = sys.argv[1:]
    write = bool(args) and args[0] == "--write-vectors"
    if write:
        args = args[1:]
    if len(args) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    tool, path = args[0], args[1]
    if not write:
        interoperation(tool)
    vectors(tool, path, write)
    if FAILURES:
        print("%d checks failed" % len(FAILURES), file=sys.stderr)
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
