"""What the Tango tests share: TalvexServer started on a free loopback port
over simulated boards shared with the test (PLXSIM_SHARED), waited for by
its own words, and stopped again whatever happens; and event recorders whose
waits are bounded.

The boards: the test process makes the shared segment from PLXSIM_DEVICES
before the server starts, so that talvex.sim, in the test, drives and looks
at the very boards that the server opens.
"""
import os
import secrets
import signal
import socket
import subprocess
import threading
import time

SERVER = os.environ.get("TALVEX_TANGO_SERVER", "")
READY = b"Ready to accept request"
START_TIMEOUT = 60.0
# Events from a stream of many small blocks wait in the client's queue too.
os.environ.setdefault("TANGO_EVENT_BUFFER_HWM", "200000")

import tango  # noqa: E402  (after the queue's size is set)


def unique_name(prefix):
    """A name no other run on this machine uses at the same time."""
    return f"{prefix}-{os.getpid()}-{secrets.token_hex(4)}"


def free_port(host="127.0.0.1"):
    """A TCP port that nothing listens on now (the server may still lose it: start() retries)."""
    with socket.socket() as probe:
        probe.bind((host, 0))
        return probe.getsockname()[1]


class ServerFailed(RuntimeError):
    pass


class Server:
    """TalvexServer INSTANCE -nodb on a free port of `host`, with the devices named.

    env: the server's environment additions (PLXSIM_SHARED, PLXSIM_DEVICES ...).
    prefix: a command put in front (ip netns exec NAME, for the deployment test).
    """

    def __init__(self, devices, env=None, instance="test", host="127.0.0.1", extra=(), prefix=(), nodb=True):
        self.devices = list(devices)
        self.env = dict(os.environ)
        self.env.update(env or {})
        self.instance = instance
        self.host = host
        self.extra = list(extra)
        self.prefix = list(prefix)
        self.nodb = nodb
        self.process = None
        self.port = None
        self.output = b""

    def command(self, port):
        args = [*self.prefix, SERVER, self.instance]
        if self.nodb:
            args += ["-nodb", "-dlist", ",".join(self.devices)]
        args += ["-ORBendPoint", f"giop:tcp:{self.host}:{port}", *self.extra]
        return args

    def start(self, attempts=5, port=None):
        for _ in range(attempts):
            chosen = port or free_port("127.0.0.1" if self.prefix == [] else "0.0.0.0")
            self.process = subprocess.Popen(self.command(chosen), env=self.env, stdout=subprocess.PIPE,
                                            stderr=subprocess.STDOUT, start_new_session=True)
            if self._wait_ready():
                self.port = chosen
                threading.Thread(target=self._drain, daemon=True).start()
                return self
            self.stop()
            if port is not None:
                break
        raise ServerFailed(f"TalvexServer did not start: {self.output.decode(errors='replace')[-2000:]}")

    def _wait_ready(self):
        """Reads the server's output until it says it is ready, or ends, or the time-out passes."""
        done = threading.Event()
        ready = []

        def read():
            for line in iter(self.process.stdout.readline, b""):
                self.output += line
                if READY in line:
                    ready.append(True)
                    break
            done.set()

        reader = threading.Thread(target=read, daemon=True)
        reader.start()
        done.wait(START_TIMEOUT)
        return bool(ready)

    def _drain(self):
        try:
            for line in iter(self.process.stdout.readline, b""):
                self.output += line
        except (OSError, ValueError):
            pass

    def url(self, device, host=None):
        return f"tango://{host or self.host}:{self.port}/{device}#dbase=no"

    def proxy(self, device=None, host=None, timeout_ms=15000):
        proxy = tango.DeviceProxy(self.url(device or self.devices[0], host))
        proxy.set_timeout_millis(timeout_ms)
        return proxy

    def alive(self):
        return self.process is not None and self.process.poll() is None

    def kill(self):
        """SIGKILL, as a crash would end it."""
        if self.alive():
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait(timeout=30)

    def stop(self):
        if self.process is None:
            return
        if self.alive():
            try:
                os.killpg(self.process.pid, signal.SIGTERM)
                self.process.wait(timeout=20)
            except (subprocess.TimeoutExpired, ProcessLookupError):
                self.kill()
        if self.process.stdout is not None:
            self.process.stdout.close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


class Recorder:
    """Events of any kind, in the order they came, with bounded waits."""

    def __init__(self):
        self.items = []
        self.errors = []
        self.condition = threading.Condition()

    def callback(self, kind, value_of):
        def push(event):
            with self.condition:
                if event.err:
                    self.errors.append((kind, event.errors[0].reason))
                else:
                    self.items.append((kind, value_of(event)))
                self.condition.notify_all()

        return push

    def of(self, kind):
        with self.condition:
            return [value for k, value in self.items if k == kind]

    def wait_for(self, predicate, timeout=120.0, what="the events"):
        deadline = time.monotonic() + timeout
        with self.condition:
            while not predicate(self):
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"timed out waiting for {what}; have {self.items[-5:]}, errors {self.errors[-5:]}")
                self.condition.wait(left)


def state_of(event):
    return event.attr_value.value


def value_of(event):
    value = event.attr_value.value
    return tuple(int(v) for v in value) if hasattr(value, "__len__") and not isinstance(value, str) else value


def counter_of(event):
    return event.ctr


def wait_until(predicate, what, timeout=60.0):
    """Polls until predicate() holds (for a change the test cannot subscribe to)."""
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError(f"not within {timeout} s: {what}")
        time.sleep(0.02)


def wait_state(proxy, state, timeout=60.0):
    """Polls the device's state until it is `state` (for a change the test cannot subscribe to)."""
    deadline = time.monotonic() + timeout
    while proxy.state() != state:
        if time.monotonic() > deadline:
            raise AssertionError(f"{proxy.dev_name()} stayed {proxy.state()}, not {state}")
        time.sleep(0.02)
