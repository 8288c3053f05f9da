#!/usr/bin/env python3
"""`talvex panel` under hostile load, on the loopback address only:

    load_test.py --tool build/bin/talvex

With 64 clients that send their heads a byte at a time, 2,000 sockets that
send nothing and 8 open live views, all at once and kept up (a client that
the panel closes comes back), a read of the state with the token is
answered within 100 ms, probe after probe; then, with the slow clients
gone, 1 GiB of header bytes is sent at the panel, and its resident memory
afterwards is within 20 MiB of what it was before (the probes go on through
the flood). Every answer's JSON is parsed strictly. Bounded in count and
time: it stops by itself.

The probes measure the panel, not the machine: where the test may (as
root), the panel and the probing thread run at a real-time priority, so
that other work on a loaded machine does not delay them, while the hostile
clients, from processes of their own, keep a normal one: the panel's own
work for them still counts in every probe. ctest gives the test two
processors of its own.
"""
import argparse
import json
import multiprocessing
import os
import re
import resource
import select
import signal
import socket
import statistics
import subprocess
import sys
import threading
import time

SLOW_CLIENTS = 64
IDLE_SOCKETS = 2000
LIVE_VIEWS = 8
GOAL = 0.100          # seconds for a probe, connection and answer
LOAD_SECONDS = 12     # under the full load: past the idle time-out and the head deadline
FLOOD_BYTES = 1 << 30
FLOOD_SECONDS = 60    # the flood ends here at the latest
MEMORY_GROWTH = 20 << 20
PROBE_EVERY = 0.05


def fail(message):
    print("load test: FAILED: " + message, file=sys.stderr)
    sys.exit(1)


def strict_json(data, what):
    """The bytes as JSON, read as strictly as a browser would not: UTF-8 only."""
    try:
        return json.loads(data.decode("utf-8", errors="strict"))
    except (UnicodeDecodeError, ValueError) as error:
        fail("%s is not strict JSON: %s: %r" % (what, error, data[:200]))


def real_time():
    """A real-time priority for the calling thread (and what it starts), where
    the test may give one; the round-robin kind, under the system's limit of
    real-time work, so that nothing else on the machine starves."""
    try:
        os.sched_setscheduler(0, os.SCHED_RR, os.sched_param(1))
        return True
    except (AttributeError, PermissionError, OSError):
        return False


class Panel:
    def __init__(self, tool):
        env = dict(os.environ)
        env.pop("PLXSIM_DEVICES", None)
        self.process = subprocess.Popen([tool, "panel", "--port", "0"], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=env, preexec_fn=real_time)
        line = b""
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            line = self.process.stdout.readline()
            if not line:
                break
            found = re.fullmatch(rb"http://127\.0\.0\.1:([0-9]+)/\?token=([0-9a-f]{64})\n", line)
            if found:
                self.port = int(found.group(1))
                self.token = found.group(2).decode()
                return
        self.process.kill()
        fail("talvex panel printed no address: %r %r" % (line, self.process.stderr.read()))

    def resident(self):
        with open("/proc/%d/status" % self.process.pid) as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) * 1024
        fail("no VmRSS for the panel")

    def stop(self):
        self.process.send_signal(signal.SIGINT)
        try:
            out, err = self.process.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            fail("talvex panel did not stop on SIGINT")
        return self.process.returncode, out.decode(errors="replace"), err.decode(errors="replace")


def connect(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def read_answer(s, limit):
    """Status and body of one answer on `s`, read within `limit` seconds."""
    s.settimeout(limit)
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(65536)
        if not chunk:
            raise ConnectionError("closed before the answer: %r" % data[:200])
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = int(re.search(rb"\r\nContent-Length: ([0-9]+)", head).group(1))
    while len(body) < length:
        chunk = s.recv(65536)
        if not chunk:
            raise ConnectionError("closed within the body")
        body += chunk
    return int(head[9:12]), head, body[:length]


class Probes:
    """Reads of the state with the token, each on a new connection, every
    PROBE_EVERY seconds, on a thread of their own at a real-time priority
    where the test may give it one (the other threads, and the panel, keep
    theirs: a thread inherits its maker's)."""

    def __init__(self, panel):
        self.panel = panel
        self.request = ("GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nX-Talvex-Token: %s\r\n"
                        "Connection: close\r\n\r\n" % (panel.port, panel.token)).encode()
        self.times = []
        self.failures = []
        self.phase = "before the load"
        self.by_phase = {}
        self.priority = "normal"
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def start(self):
        self.thread.start()

    def stop(self):
        self.stopping.set()
        self.thread.join(30)

    def run(self):
        if real_time():  # this thread alone
            self.priority = "real-time"
        while not self.stopping.wait(PROBE_EVERY):
            self.probe(self.phase)

    def probe(self, phase):
        began = time.monotonic()
        try:
            with connect(self.panel.port) as s:
                s.sendall(self.request)
                status, _, body = read_answer(s, 5)
        except (OSError, ConnectionError, AttributeError) as error:
            self.failures.append("%s: no answer: %s" % (phase, error))
            return
        took = time.monotonic() - began
        self.times.append(took)
        self.by_phase.setdefault(phase, []).append(took)
        if status != 200:
            self.failures.append("%s: status %d" % (phase, status))
        elif "details" not in strict_json(body, "the state"):
            self.failures.append("%s: no state" % phase)
        if took > GOAL:
            self.failures.append("%s: answered in %.0f ms" % (phase, took * 1000))


class PanelAddress:
    def __init__(self, port, token):
        self.port = port
        self.token = token


class Load:
    """The hostile clients, each kind kept up by one thread until stopped,
    in a process of their own (load_process)."""

    def __init__(self, panel, stopping, stop_slow):
        self.panel = panel
        self.stopping = stopping
        self.stop_slow = stop_slow
        self.errors = []
        self.slow_refused = 0
        self.slow_timed_out = 0
        self.idle_closed = 0  # by the panel, at its idle time-out or for a newer connection
        self.views_bytes = [0] * LIVE_VIEWS
        self.view_states = []
        self.threads = [threading.Thread(target=self.guarded, args=(f,), daemon=True)
                        for f in (self.idle, self.slow, self.views)]

    def guarded(self, work):
        try:
            work()
        except Exception as error:  # reported by the main thread
            self.errors.append("%s: %r" % (work.__name__, error))

    def run(self):
        for t in self.threads:
            t.start()
        for t in self.threads:
            t.join()
        return {"errors": self.errors, "slow_refused": self.slow_refused, "slow_timed_out": self.slow_timed_out,
                "idle_closed": self.idle_closed, "views_bytes": self.views_bytes,
                "views_served": len(self.view_states)}

    def idle(self):
        # Connected and connected again at up to 2,000 a second: the idle
        # sockets are kept up, and no storm of the test's own making stands
        # between a probe and the panel.
        poller = select.poll()
        by_fd = {}
        missing = IDLE_SOCKETS
        while not self.stopping.wait(0.05):
            for fd, _ in poller.poll(0):
                old = by_fd.pop(fd)
                poller.unregister(fd)
                old.close()
                self.idle_closed += 1
                missing += 1
            for _ in range(min(missing, 100)):
                new = connect(self.panel.port)
                poller.register(new, select.POLLIN)
                by_fd[new.fileno()] = new
                missing -= 1
        for s in by_fd.values():
            s.close()

    def slow(self):
        start = ("GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nX-Slow: " % self.panel.port).encode()

        def opened():
            s = connect(self.panel.port)
            s.setblocking(False)
            s.send(start)
            return s

        clients = [opened() for _ in range(SLOW_CLIENTS)]
        while not self.stop_slow.wait(0.25):
            for i, s in enumerate(clients):
                try:
                    answer = s.recv(4096)
                except BlockingIOError:
                    answer = None
                except OSError:
                    answer = b""
                if answer is None:
                    try:
                        s.send(b"a")  # one more byte of a head that never ends
                    except (BlockingIOError, OSError):
                        pass
                    continue
                if answer.startswith(b"HTTP/1.1 408 "):
                    self.slow_timed_out += 1
                elif answer.startswith(b"HTTP/1.1 503 "):
                    self.slow_refused += 1
                s.close()
                clients[i] = opened()
        for s in clients:
            s.close()

    def views(self):
        request = ("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nX-Talvex-Token: %s\r\n\r\n"
                   % (self.panel.port, self.panel.token)).encode()
        views = []
        for _ in range(LIVE_VIEWS):
            s = connect(self.panel.port)
            s.sendall(request)
            views.append(s)
        received = [b""] * LIVE_VIEWS
        while not self.stopping.is_set():
            ready, _, _ = select.select(views, [], [], 0.2)
            for s in ready:
                i = views.index(s)
                chunk = s.recv(1 << 20)
                if not chunk:
                    raise ConnectionError("live view %d was closed" % i)
                self.views_bytes[i] += len(chunk)
                if len(received[i]) < (1 << 20):
                    received[i] += chunk
        for i, data in enumerate(received):
            if not data.startswith(b"HTTP/1.1 200 OK\r\n"):
                raise ConnectionError("live view %d was not served: %r" % (i, data[:100]))
            state = re.search(rb"event: state\ndata: ([^\n]*)\n", data)
            if not state:
                raise ConnectionError("live view %d had no state" % i)
            try:
                self.view_states.append(json.loads(state.group(1).decode("utf-8", errors="strict")))
            except (UnicodeDecodeError, ValueError) as error:
                raise ConnectionError("live view %d: its state is not strict JSON: %s" % (i, error))
        for s in views:
            s.close()


def load_process(port, token, stopping, stop_slow, results):
    results.put(Load(PanelAddress(port, token), stopping, stop_slow).run())


def flood_process(port, results):
    results.put(flood(PanelAddress(port, "")))


def flood(panel):
    """1 GiB of header bytes from four threads, in heads that never end."""
    sent = [0]
    refused = [0]
    lock = threading.Lock()
    start = ("GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n" % panel.port).encode()
    chunk = b"X-Flood-" + b"f" * (256 * 1024) + b"\r\n"
    deadline = time.monotonic() + FLOOD_SECONDS

    def flooder():
        while time.monotonic() < deadline:
            with lock:
                if sent[0] >= FLOOD_BYTES:
                    return
            try:
                with connect(panel.port) as s:
                    s.sendall(start)
                    while time.monotonic() < deadline:
                        s.sendall(chunk)
                        with lock:
                            sent[0] += len(chunk)
                            if sent[0] >= FLOOD_BYTES:
                                break
            except OSError:
                pass  # cut off by the panel: a new connection goes on
            with lock:
                refused[0] += 1

    threads = [threading.Thread(target=flooder, daemon=True) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(FLOOD_SECONDS)
    return sent[0], refused[0]


def flood_answer(panel):
    """One flooding head, to see its answer."""
    with connect(panel.port) as s:
        s.sendall(("GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n" % panel.port).encode())
        try:
            for _ in range(64):
                s.sendall(b"X-Flood: " + b"f" * 65536 + b"\r\n")
        except OSError:
            pass
        status, _, body = read_answer(s, 10)
        return status, body


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    args = parser.parse_args()

    # Sockets for the idle, slow and flooding clients, and the panel's own.
    wanted = IDLE_SOCKETS + SLOW_CLIENTS + LIVE_VIEWS + 512
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard != resource.RLIM_INFINITY and hard < wanted and os.geteuid() == 0:
        hard = wanted
    if soft == resource.RLIM_INFINITY or soft < wanted:
        try:
            resource.setrlimit(resource.RLIMIT_NOFILE, (min(wanted, hard) if hard != resource.RLIM_INFINITY
                                                        else wanted, hard))
        except (ValueError, OSError) as error:
            fail("cannot raise the limit of open files to %d: %s" % (wanted, error))

    # The test's threads hand the interpreter to the probing one within a
    # millisecond, not the default 5 ms: the probes measure the panel.
    sys.setswitchinterval(0.0005)
    panel = Panel(args.tool)
    try:
        panel_real_time = os.sched_getscheduler(panel.process.pid) == os.SCHED_RR
    except OSError:
        panel_real_time = False
    spawn = multiprocessing.get_context("spawn")  # the load's processes keep a normal priority
    stopping, stop_slow, results = spawn.Event(), spawn.Event(), spawn.Queue()
    load = spawn.Process(target=load_process, args=(panel.port, panel.token, stopping, stop_slow, results))
    flooding = spawn.Process(target=flood_process, args=(panel.port, results))
    probes = Probes(panel)
    try:
        load.start()
        probes.start()
        time.sleep(2)  # the clients connected
        probes.phase = "under the load"
        time.sleep(LOAD_SECONDS)
        stop_slow.set()
        probes.phase = "with the idle sockets and the live views"
        time.sleep(1)
        before = panel.resident()
        probes.phase = "during the flood"
        flooding.start()
        sent, connections = results.get(timeout=FLOOD_SECONDS + 30)
        flooding.join(30)
        status, body = flood_answer(panel)
        probes.phase = "after the flood"
        time.sleep(1)
        after = panel.resident()
        probes.stop()  # the load's own end is a storm of 2,000 closes: not measured
        stopping.set()
        loaded = results.get(timeout=60)
        load.join(30)
    finally:
        stopping.set()
        stop_slow.set()
        for process in (load, flooding):
            if process.is_alive():
                process.kill()
        code, out, err = panel.stop()
    priority = probes.priority

    times = sorted(probes.times)
    print("load test: %d probes, the panel and the probes at %s priority: median %.1f ms, worst %.1f ms" %
          (len(times), priority if panel_real_time else "the probes' %s, the panel's normal" % priority, statistics.median(times) * 1000 if times else 0, times[-1] * 1000 if times else 0))
    print("load test: slow clients answered 408 %d times, refused 503 %d times; idle sockets closed %d times; "
          "live views took %s bytes" % (loaded["slow_timed_out"], loaded["slow_refused"], loaded["idle_closed"],
                                        loaded["views_bytes"]))
    print("load test: flood of %d MiB over %d connections; resident memory %.1f MiB before, %.1f MiB after" %
          (sent >> 20, connections, before / 2**20, after / 2**20))
    for phase, phase_times in probes.by_phase.items():
        print("load test: %s: %d probes, median %.1f ms, worst %.1f ms" %
              (phase, len(phase_times), statistics.median(phase_times) * 1000, max(phase_times) * 1000))
    failures = list(probes.failures) + loaded["errors"]
    if loaded["views_served"] != LIVE_VIEWS:
        failures.append("%d of %d live views were served" % (loaded["views_served"], LIVE_VIEWS))
    if loaded["slow_timed_out"] == 0:
        failures.append("no slow client was answered 408")
    if sent < FLOOD_BYTES:
        failures.append("the flood sent %d bytes in %d s" % (sent, FLOOD_SECONDS))
    if status != 431 or body != b"431 Request Header Fields Too Large\n":
        failures.append("a flooding head was answered %d %r" % (status, body))
    if after - before > MEMORY_GROWTH:
        failures.append("the flood left the panel %.1f MiB larger" % ((after - before) / 2**20))
    if code != 0:
        failures.append("talvex panel exited with %d: %s" % (code, err))
    if len(times) < LOAD_SECONDS / PROBE_EVERY / 2:
        failures.append("only %d probes" % len(times))
    if failures:
        fail("\n  ".join([""] + failures[:20]))
    print("load test: passed")


if __name__ == "__main__":
    main()
