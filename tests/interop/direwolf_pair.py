#!/usr/bin/python3
# Two direwolf soundcard TNCs joined back to back by a software audio path,
# as an independent AX.25 peer for interoperation tests.
#
# What instance A transmits, instance B hears, and the other way round: each
# instance reads its receive audio from standard input (raw 16-bit mono) and
# writes its transmit audio through ALSA's "file" plugin (with the "null"
# slave, so no sound card or sound server is involved) into an inherited
# pipe, /dev/fd/N. A relay thread of ours carries each instance's transmit
# pipe into the other's standard input and fills the quiet time with
# silence (see Relay). The path is full duplex and free of collisions, hence
# FULLDUP ON.
#
# Timing: ALSA's null device does not pace playback, so a transmission
# reaches the other instance as soon as direwolf has modulated it; the
# sender still holds its transmitter for the air time the frames would take
# before it sends anything else. 9600 bit/s (the default) keeps that short:
# 4 KiB of I frames hold the channel for about 4 s, against 30 s at 1200.
#
# Each instance gets its own folder, configuration, MYCALL and free loopback
# ports for KISS over TCP and AGW. A port taken by someone else between our
# probe and direwolf's bind shows as "Bind failed" in the log; the pair is
# then started again on fresh ports.
#
# Library use:   with DirewolfPair(workdir) as pair: pair.a.kiss_port ...
# Command line:  direwolf_pair.py --workdir DIR   prints one line
#   READY a_kiss=N a_agw=N b_kiss=N b_agw=N a_call=C b_call=C workdir=DIR
# and keeps the pair up until its standard input ends (or SIGTERM, SIGINT,
# SIGHUP), then ends both instances and exits 0. A failed start prints
# "FAILED <reason>" and exits 1; a missing direwolf prints "SKIP <reason>"
# and exits 77. --self-test starts a pair, checks that a UI frame sent as
# KISS into each instance is heard by the other and exits 0 or 1.
#
# Standard library only; run with /usr/bin/python3.

import argparse
import ctypes
import fcntl
import os
import random
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

START_ATTEMPTS = 5
READY_TIMEOUT_S = 15.0
STOP_GRACE_S = 2.0
PIPE_BYTES = 1 << 20  # about 10 s of audio: a transmitter seldom waits for the relay

_PR_SET_PDEATHSIG = 1


def _die_with_parent():
    """In a child before exec: be killed when the process that started us ends."""
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
    except Exception:
        pass


# direwolf refuses port numbers outside 1024..49151, which rules out the
# kernel's ephemeral range: pick at random below it and check it is free.
PORT_LOW = 20000
PORT_HIGH = 49151


def free_port(taken=()):
    rng = random.SystemRandom()
    while True:
        port = rng.randint(PORT_LOW, PORT_HIGH)
        if port in taken:
            continue
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port


def find_direwolf():
    return shutil.which("direwolf")


class Relay:
    """Carries one instance's transmit audio to the other's receiver.

    Audio is passed on as soon as it comes (ALSA's null device writes a
    whole transmission at once). While the transmitter is quiet the relay
    feeds silence in real time: a receiver that is given no samples at all
    never sees the carrier drop, and direwolf holds its acknowledgements and
    its T1 while it believes the channel busy. Silence starts only after
    IDLE_S without audio, so that a transmitter preempted in the middle of
    a transmission is not cut in two.

    With paced=True the audio itself goes on in real time too, so that the
    receiver hears a transmission over its whole air time as on a radio
    channel (frames, and the answers to them, come as late as they would at
    1200 bit/s); the data is kept meanwhile, so the transmitter never waits.

    With noise > 0, that many hits a second of audio (at random, from the
    seed) each replace HIT_S of the audio with random samples: a frame that
    a hit falls into fails its checksum, so a long frame is lost more often
    than a short one, as with bit errors on a radio channel.
    """

    IDLE_S = 0.1
    TICK_S = 0.02
    HIT_S = 0.004

    def __init__(self, src_fd, dst_fd, rate, paced=False, noise=0.0, seed=None):
        self.src = src_fd
        self.dst = dst_fd
        self.paced = paced
        self.noise = noise
        self.random = random.Random(seed)
        self.next_hit = self.random.expovariate(noise) if noise > 0 else None
        self.audio_s = 0.0  # audio passed on so far, in seconds
        self.bytes_per_s = 2 * rate
        self.silence = bytes(2 * int(rate * self.TICK_S))
        self.wake_r, self.wake_w = os.pipe()
        self.thread = threading.Thread(target=self._run, daemon=True)

    def start(self):
        self.thread.start()

    def stop(self):
        try:
            os.write(self.wake_w, b"x")
        except OSError:
            pass
        self.thread.join(timeout=5)
        for fd in (self.src, self.dst, self.wake_r, self.wake_w):
            try:
                os.close(fd)
            except OSError:
                pass

    def _run(self):
        held = b""  # an odd byte waits for its sample's other half
        backlog = bytearray()  # paced: audio not yet due at the receiver
        line_time = time.monotonic()  # paced: when the receiver has heard all written
        last_audio = time.monotonic()
        try:
            while True:
                r, _, _ = select.select([self.src, self.wake_r], [], [], self.TICK_S)
                if self.wake_r in r:
                    return
                if self.src in r:
                    chunk = os.read(self.src, 65536)
                    if not chunk:
                        return
                    chunk = held + chunk
                    cut = len(chunk) & ~1
                    held = chunk[cut:]
                    if self.paced:
                        backlog += chunk[:cut]
                    else:
                        _write_all(self.dst, self._damage(chunk[:cut]))
                    last_audio = time.monotonic()
                now = time.monotonic()
                if backlog:
                    # One tick ahead of the clock, whole samples only.
                    line_time = max(line_time, now - self.TICK_S)
                    due = int((now + self.TICK_S - line_time) * self.bytes_per_s) & ~1
                    n = min(len(backlog), max(due, 0))
                    if n:
                        _write_all(self.dst, self._damage(bytes(backlog[:n])))
                        del backlog[:n]
                        line_time += n / self.bytes_per_s
                    last_audio = now
                elif self.src not in r and not held and now - last_audio >= self.IDLE_S:
                    _write_all(self.dst, self.silence)
                    self.audio_s += len(self.silence) / self.bytes_per_s
        except OSError:
            return  # one side has gone; the instance check reports it


    def _damage(self, data):
        """Puts the hits that fall into `data` (the next stretch of audio)."""
        if self.next_hit is None:
            return data
        span = len(data) / self.bytes_per_s
        out = None
        while self.next_hit < self.audio_s + span:
            if out is None:
                out = bytearray(data)
            at = int((self.next_hit - self.audio_s) * self.bytes_per_s) & ~1
            n = int(self.HIT_S * self.bytes_per_s) & ~1
            out[at:at + n] = bytes(self.random.getrandbits(8) for _ in range(min(n, len(out) - at)))
            self.next_hit += self.random.expovariate(self.noise)
        self.audio_s += span
        return bytes(out) if out is not None else data


def _write_all(fd, data):
    view = memoryview(data)
    while view:
        n = os.write(fd, view)
        view = view[n:]


class Instance:
    """One direwolf process and what a test needs to reach it."""

    def __init__(self, name, call, folder):
        self.name = name
        self.call = call
        self.folder = folder
        self.config_path = os.path.join(folder, "direwolf.conf")
        self.log_path = os.path.join(folder, "direwolf.log")
        self.kiss_port = 0
        self.agw_port = 0
        self.process = None
        self.rate = 44100
        self.tx_pipe = None
        self.rx_pipe = None

    def log_text(self):
        try:
            with open(self.log_path, "r", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def write_config(self, out_fd, modem, extra):
        rate = 48000 if modem >= 9600 else 44100
        self.rate = rate
        lines = [
            "# Written by direwolf_pair.py for one test run.",
            "ADEVICE stdin file:/dev/fd/%d,raw" % out_fd,
            "ARATE %d" % rate,
            "ACHANNELS 1",
            "CHANNEL 0",
            "MYCALL %s" % self.call,
            "MODEM %d" % modem,
            # Preamble and tail in 10 ms units: enough flags for the other
            # demodulator to lock on and to flush the closing flag through.
            "TXDELAY 10",
            "TXTAIL 5",
            "FULLDUP ON",
            "KISSPORT %d" % self.kiss_port,
            "AGWPORT %d" % self.agw_port,
        ]
        lines += list(extra)
        with open(self.config_path, "w") as f:
            f.write("\n".join(lines) + "\n")


class DirewolfPair:
    """Starts instances A and B joined back to back; stop() ends both.

    calls: MYCALL of A and B. modem: 1200 (AFSK) or 9600 (G3RUH).
    extra_a / extra_b: further configuration lines (FRACK, MAXFRAME, ...).
    debug: direwolf -d letters for both, e.g. "a" for the AGW protocol.
    """

    def __init__(self, workdir, calls=("N0DWA", "N0DWB"), modem=9600,
                 extra_a=(), extra_b=(), debug="", paced=False, noise=0.0, seed=None):
        self.workdir = workdir
        self.modem = modem
        self.paced = paced
        self.noise = noise
        self.seed = seed
        self.extra = (list(extra_a), list(extra_b))
        self.debug = debug
        self.a = Instance("a", calls[0], os.path.join(workdir, "a"))
        self.b = Instance("b", calls[1], os.path.join(workdir, "b"))
        self.direwolf = find_direwolf()
        self.relays = []

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def start(self):
        if not self.direwolf:
            raise RuntimeError("direwolf is not installed")
        reason = "no attempt made"
        for _ in range(START_ATTEMPTS):
            ok, reason = self._start_once()
            if ok:
                return
            self.stop()
            if "Bind failed" not in reason:
                break
        raise RuntimeError(reason)

    def _start_once(self):
        taken = set()
        for inst in (self.a, self.b):
            os.makedirs(inst.folder, exist_ok=True)
            inst.kiss_port = free_port(taken)
            taken.add(inst.kiss_port)
            inst.agw_port = free_port(taken)
            taken.add(inst.agw_port)

        # Each instance writes its transmit audio into tx_pipe and reads rx_pipe;
        # a relay thread carries A's tx_pipe into B's rx_pipe and the other way.
        fds = []
        try:
            for inst in (self.a, self.b):
                inst.tx_pipe = os.pipe()
                inst.rx_pipe = os.pipe()
                fds += list(inst.tx_pipe) + list(inst.rx_pipe)
                for _, w in (inst.tx_pipe, inst.rx_pipe):
                    try:
                        fcntl.fcntl(w, fcntl.F_SETPIPE_SZ, PIPE_BYTES)
                    except (OSError, AttributeError):
                        pass
            for inst, extra in ((self.a, self.extra[0]), (self.b, self.extra[1])):
                self._spawn(inst, stdin_fd=inst.rx_pipe[0], out_fd=inst.tx_pipe[1], extra=extra)
            # Ours are the read ends of tx_pipe and the write ends of rx_pipe.
            for inst in (self.a, self.b):
                os.close(inst.tx_pipe[1])
                os.close(inst.rx_pipe[0])
                fds.remove(inst.tx_pipe[1])
                fds.remove(inst.rx_pipe[0])
            seeds = (None, None) if self.seed is None else (self.seed, self.seed + 1)
            self.relays = [Relay(self.a.tx_pipe[0], self.b.rx_pipe[1], self.a.rate, self.paced,
                                 self.noise, seeds[0]),
                           Relay(self.b.tx_pipe[0], self.a.rx_pipe[1], self.b.rate, self.paced,
                                 self.noise, seeds[1])]
            fds = []
            for relay in self.relays:
                relay.start()
        finally:
            for fd in fds:
                os.close(fd)
        return self._wait_ready()

    def _spawn(self, inst, stdin_fd, out_fd, extra):
        inst.write_config(out_fd, self.modem, extra)
        argv = [self.direwolf, "-c", inst.config_path, "-t", "0"]
        if self.debug:
            argv += ["-d", self.debug]
        env = dict(os.environ)
        env["HOME"] = inst.folder  # no ~/.asoundrc of the user's
        with open(inst.log_path, "w") as log:
            inst.process = subprocess.Popen(
                argv, stdin=stdin_fd, stdout=log, stderr=subprocess.STDOUT,
                cwd=inst.folder, env=env, pass_fds=(out_fd,),
                start_new_session=True, preexec_fn=_die_with_parent)

    def _wait_ready(self):
        deadline = time.monotonic() + READY_TIMEOUT_S
        while time.monotonic() < deadline:
            ready = 0
            for inst in (self.a, self.b):
                text = inst.log_text()
                if "Bind failed" in text:
                    return False, "Bind failed on instance %s" % inst.name
                if "Invalid port number" in text:
                    return False, "instance %s refused its ports: %s" % (inst.name, _tail(text))
                if inst.process.poll() is not None:
                    return False, "instance %s exited with %s: %s" % (
                        inst.name, inst.process.returncode, _tail(text))
                if ("on port %d" % inst.kiss_port) in text and \
                        ("on port %d" % inst.agw_port) in text:
                    ready += 1
            if ready == 2:
                return True, ""
            time.sleep(0.05)
        return False, "direwolf not ready within %.0f s: %s" % (
            READY_TIMEOUT_S, _tail(self.a.log_text() + self.b.log_text()))

    def stop(self):
        for inst in (self.a, self.b):
            p = inst.process
            if p is not None and p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        deadline = time.monotonic() + STOP_GRACE_S
        for inst in (self.a, self.b):
            p = inst.process
            if p is None:
                continue
            try:
                p.wait(timeout=max(0.0, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(p.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                p.wait()
            inst.process = None
        for relay in self.relays:
            relay.stop()
        self.relays = []

    def ready_line(self):
        return ("READY a_kiss=%d a_agw=%d b_kiss=%d b_agw=%d a_call=%s b_call=%s workdir=%s"
                % (self.a.kiss_port, self.a.agw_port, self.b.kiss_port, self.b.agw_port,
                   self.a.call, self.b.call, self.workdir))


def _tail(text, lines=12):
    return " | ".join(text.strip().splitlines()[-lines:])


# ------------------------------------------------------------------ KISS

def ax25_address(call, last, command):
    name, _, ssid = call.partition("-")
    octets = bytes(ord(c) << 1 for c in name.upper().ljust(6))
    flag = 0x60 | (int(ssid or 0) << 1) | (0x80 if command else 0) | (1 if last else 0)
    return octets + bytes([flag])


def ui_frame(source, destination, text):
    return (ax25_address(destination, False, True) + ax25_address(source, True, False)
            + b"\x03\xf0" + text)


def kiss_encode(frame, port=0):
    body = frame.replace(b"\xdb", b"\xdb\xdd").replace(b"\xc0", b"\xdb\xdc")
    return b"\xc0" + bytes([port << 4]) + body + b"\xc0"


def kiss_frames(buffer):
    """Splits whole KISS frames off the front; returns (frames, rest)."""
    frames = []
    while True:
        start = buffer.find(b"\xc0")
        if start < 0:
            return frames, b""
        end = buffer.find(b"\xc0", start + 1)
        if end < 0:
            return frames, buffer[start:]
        body = buffer[start + 1:end]
        buffer = buffer[end:]
        if not body:
            continue
        data = body[1:].replace(b"\xdb\xdc", b"\xc0").replace(b"\xdb\xdd", b"\xdb")
        if body[0] & 0x0F == 0:
            frames.append(data)


def expect_ui(sender_port, receiver_port, frame, timeout_s=10.0):
    """Sends `frame` as KISS into one instance; True when the other hears it."""
    with socket.create_connection(("127.0.0.1", receiver_port), timeout=timeout_s) as rx, \
            socket.create_connection(("127.0.0.1", sender_port), timeout=timeout_s) as tx:
        # direwolf accepts in a thread of its own; give it a moment to add us.
        time.sleep(0.2)
        tx.sendall(kiss_encode(frame))
        deadline = time.monotonic() + timeout_s
        pending = b""
        while time.monotonic() < deadline:
            r, _, _ = select.select([rx], [], [], max(0.0, deadline - time.monotonic()))
            if not r:
                break
            chunk = rx.recv(65536)
            if not chunk:
                break
            frames, pending = kiss_frames(pending + chunk)
            if frame in frames:
                return True
    return False


def self_test(pair):
    ok = True
    for sender, receiver in ((pair.a, pair.b), (pair.b, pair.a)):
        frame = ui_frame("N0TST", "CQ", b"channel check " + sender.name.encode())
        heard = expect_ui(sender.kiss_port, receiver.kiss_port, frame)
        print("%s -> %s: %s" % (sender.name, receiver.name, "heard" if heard else "NOT heard"))
        ok = ok and heard
    return ok


# ------------------------------------------------------------------ main

def main():
    parser = argparse.ArgumentParser(description="Two direwolf TNCs back to back.")
    parser.add_argument("--workdir", help="folder for configs and logs (default: a new temp folder)")
    parser.add_argument("--modem", type=int, default=9600, choices=(1200, 9600))
    parser.add_argument("--call-a", default="N0DWA")
    parser.add_argument("--call-b", default="N0DWB")
    parser.add_argument("--config-a", action="append", default=[],
                        help="extra configuration line for A (repeatable)")
    parser.add_argument("--config-b", action="append", default=[],
                        help="extra configuration line for B (repeatable)")
    parser.add_argument("--debug", default="", help="direwolf -d letters for both instances")
    parser.add_argument("--paced", action="store_true",
                        help="carry the audio in real time (air time as on a radio channel)")
    parser.add_argument("--noise", type=float, default=0.0,
                        help="hits a second of audio that spoil the frames they fall into")
    parser.add_argument("--seed", type=int, help="seed of the hits (default: random)")
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()

    _die_with_parent()
    if not find_direwolf():
        print("SKIP direwolf is not installed", flush=True)
        return 77

    own_dir = args.workdir is None
    workdir = args.workdir or tempfile.mkdtemp(prefix="direwolf-pair-")
    pair = DirewolfPair(workdir, calls=(args.call_a, args.call_b), modem=args.modem,
                        extra_a=args.config_a, extra_b=args.config_b, debug=args.debug,
                        paced=args.paced, noise=args.noise, seed=args.seed)

    stopping = []

    def on_signal(signum, frame):
        stopping.append(signum)

    for s in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(s, on_signal)

    try:
        try:
            pair.start()
        except RuntimeError as e:
            print("FAILED %s" % e, flush=True)
            return 1
        if args.self_test:
            if self_test(pair):
                return 0
            for inst in (pair.a, pair.b):
                print("--- log of %s\n%s" % (inst.name, _tail(inst.log_text(), 40)))
            return 1
        print(pair.ready_line(), flush=True)
        # Up until our standard input ends: the test that started us closes
        # it, or dies and the system closes it for it.
        while not stopping:
            try:
                r, _, _ = select.select([sys.stdin], [], [], 0.5)
            except InterruptedError:
                continue
            if r and not os.read(sys.stdin.fileno(), 4096):
                break
            for inst in (pair.a, pair.b):
                if inst.process is not None and inst.process.poll() is not None:
                    print("EXITED instance %s with %s" % (inst.name, inst.process.returncode),
                          flush=True)
                    stopping.append(0)
        return 0
    finally:
        pair.stop()
        if own_dir:
            shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
