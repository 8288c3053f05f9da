"""What the Tango tests share: TalvexServer started on a free loopback port
over simulated boards shared with the test (PLXSIM_SHARED), waited for by
its own words, and stopped again whatever happens; and event recorders whose
subscriptions are their own and whose waits are bounded.

The boards: the test process makes the shared segment from PLXSIM_DEVICES
before the server starts, so that talvex.sim, in the test, drives and looks
at the very boards that the server opens.

Three things of Tango's event system (9.3.4, Debian 12's) that the tests
live with:
- Tango's event transport (ZMQ publish-subscribe) drops what a server
  pushes before a new subscription has reached it, and an event pushed
  just before a subscription can still arrive after it: a recorder's
  settle() waits until neither can happen any more.
- A client never recognises the heartbeat of a server without the
  database (-nodb, or a file as database): it listens for
  ".../dserver/EXEC/INSTANCE.heartbeat" and the server sends
  ".../INSTANCE#dbase=no.heartbeat". 10 to 20 s after the first
  subscription to such a server its keep-alive thread reports
  API_EventTimeout and rebuilds the subscriptions, leaving a freed proxy
  behind (the proxy it makes for the server's admin device looks for a
  database), and its next attempt crashes the client with SIGSEGV. So a
  recorder of such a server ends its subscriptions in close(), and its
  waits end EVENT_WINDOW after its first subscription, well before that.
- A proxy freed while subscribed leaves callbacks that the client library
  may still call: every subscription goes through a recorder, and close()
  ends it before the proxy and the callback go.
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
# Seconds that a recorder of a server without the database waits for events
# after its first subscription (the client library's keep-alive thread
# acts from 10 s on).
EVENT_WINDOW = 8.0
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

    def __init__(self, devices, env=None, instance="test", host="127.0.0.1", extra=(), prefix=(), nodb=True,
                 sync_device=None):
        self.devices = list(devices)
        self.env = dict(os.environ)
        self.env.update(env or {})
        self.instance = instance
        self.host = host
        self.extra = list(extra)
        self.prefix = list(prefix)
        self.nodb = nodb
        # A device of the server that only the harness touches, for sync().
        self.sync_device = sync_device
        self._sync_proxy = None
        # How long a subscription to this server may last (see above): a
        # server without the database, or with a file as database.
        self.event_window = EVENT_WINDOW if nodb or any(a.startswith("-file") for a in self.extra) else None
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

    def sync(self, timeout=None):
        """Returns once every event that the server posted before the call has
        reached this process, and every subscription that this process made
        to the server before the call is live.

        The server pushes the events of all its devices from one queue, in
        the order posted, and ZMQ keeps both the subscriptions that a client
        sends on a connection and the messages that come back in order. So a
        subscription made now to the sync device's State, and its Init, which
        posts a state event behind everything posted before, prove both once
        that event arrives. Until the subscription is live the event is lost:
        Init again until one comes."""
        if self.sync_device is None:
            raise RuntimeError("this server has no sync device")
        if self._sync_proxy is None:
            self._sync_proxy = self.proxy(self.sync_device)
        proxy = self._sync_proxy
        marks = Recorder()
        marks.subscribe(proxy, "State", tango.EventType.CHANGE_EVENT, "state", state_of)
        deadline = time.monotonic() + (timeout or (self.event_window or START_TIMEOUT) / 2)
        try:
            while True:
                seen = len(marks.items)
                proxy.Init()
                try:
                    marks.wait_for(lambda r: len(r.items) > seen, timeout=0.5, what="the sync device's state event")
                    return
                except AssertionError:
                    if time.monotonic() > deadline:
                        raise
        finally:
            marks.close()

    def kill(self):
        """SIGKILL, as a crash would end it."""
        if self.alive():
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait(timeout=30)

    def stop(self):
        self._sync_proxy = None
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
    """Events of any kind, in the order they came, of the subscriptions made
    through it, with bounded waits; close() ends the subscriptions.

    server: the Server whose events these are, for settle() and for the
    window of a server without the database (EVENT_WINDOW)."""

    def __init__(self, server=None):
        self.items = []
        self.errors = []
        self.condition = threading.Condition()
        self.server = server
        self.window = server.event_window if server is not None else None
        self.opened = None
        self.subscriptions = []

    def subscribe(self, proxy, attribute, event_type, kind, value_of):
        """Subscribes to an event of the proxy's device; each one is recorded
        as (kind, value_of(event)), or as an error."""
        if self.opened is None:
            self.opened = time.monotonic()
        callback = self.callback(kind, value_of)
        event_id = proxy.subscribe_event(attribute, event_type, callback)
        # The proxy and the callback stay referenced until close().
        self.subscriptions.append((proxy, event_id, callback))
        return event_id

    def close(self):
        """Ends every subscription made through this recorder."""
        while self.subscriptions:
            proxy, event_id, _ = self.subscriptions.pop()
            try:
                proxy.unsubscribe_event(event_id)
            except (tango.DevFailed, KeyError):
                pass  # its server is gone already
        self.opened = None

    def settle(self):
        """Returns once this recorder's subscriptions are live and every event
        that the server posted before has come (Server.sync), and forgets
        what came until then: what is recorded afterwards is what the test
        caused."""
        self.server.sync()
        with self.condition:
            self.items.clear()
            self.errors.clear()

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
        bounded = ""
        if self.window is not None and self.opened is not None and self.opened + self.window < deadline:
            deadline = self.opened + self.window
            bounded = f" (the {self.window:.0f} s that a subscription to a server without the database may last)"
        with self.condition:
            while not predicate(self):
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"timed out waiting for {what}{bounded}; have {self.items[-5:]}, "
                                         f"errors {self.errors[-5:]}")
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
