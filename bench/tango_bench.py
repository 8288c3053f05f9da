#!/usr/bin/python3
"""TalvexServer's costs, in one run, on simulated boards over loopback:

  - a 32768-word LastBlock read over Tango, against the same 131072 bytes
    over a bare TCP socket on the same link (goal: at least 0.5x);
  - data-ready events a second, with one subscriber and with ten (each a
    process of its own), and how many of them were lost;
  - the server's CPU time per streamed block, at 32768 and at 1024 words.

    /usr/bin/python3 bench/tango_bench.py --server build/ci/bin/TalvexServer [--json]

(`cmake --build build/ci --target tango_bench` runs it.) A benchmark, not a
test: it asserts nothing, and its figures depend on the machine."""
import argparse
import json
import os
import socket
import statistics
import subprocess
import sys
import threading
import time

os.environ.setdefault("TANGO_EVENT_BUFFER_HWM", "500000")
import tango  # noqa: E402

WORDS = 32768
BYTES = WORDS * 4
DEVICE = "bench/talvex/1"


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def start_server(path):
    port = free_port()
    process = subprocess.Popen([path, "bench", "-nodb", "-ORBendPoint", f"giop:tcp:127.0.0.1:{port}", "-dlist",
                                DEVICE], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               env={**os.environ, "PLXSIM_DEVICES": "10B5:2306@01.04"})
    for line in iter(process.stdout.readline, b""):
        if b"Ready to accept request" in line:
            break
    else:
        raise SystemExit(f"the server did not start (exit {process.wait()})")
    threading.Thread(target=lambda: process.stdout.read(), daemon=True).start()
    return process, f"tango://127.0.0.1:{port}/{DEVICE}#dbase=no"


def stream_and_wait(proxy, channel_blocks):
    """Streams and waits for the end through the state's change events, or,
    when a second passes without one, by reading the state: Tango can drop
    the events pushed in the moment after a subscription, and the device is
    RUNNING from StartStream's return until the stream ends."""
    ended = threading.Event()
    seen = []

    def on_state(event):
        if not event.err:
            seen.append(event.attr_value.value)
            if seen[-2:] == [tango.DevState.RUNNING, tango.DevState.ON]:
                ended.set()

    subscription = proxy.subscribe_event("State", tango.EventType.CHANGE_EVENT, on_state)
    try:
        proxy.StartStream(channel_blocks)
        deadline = time.monotonic() + 600
        while not ended.wait(1.0) and proxy.state() == tango.DevState.RUNNING:
            if time.monotonic() > deadline:
                raise SystemExit("a stream did not end within 10 minutes")
    finally:
        proxy.unsubscribe_event(subscription)


def reads_in_turn(proxy, rounds):
    """The Tango read (A) and the bare socket's (B) in turn, round by round,
    so that a slow moment of the machine hits both: their medians, and the
    median of the rounds' ratios B/A (the share of the socket's rate)."""
    proxy.write_attribute("BlockSize", WORDS)
    stream_and_wait(proxy, [0, 1])
    assert len(proxy.read_attribute("LastBlock").value) == WORDS

    # The same bytes on the same link: a request byte, 131072 bytes back.
    payload = os.urandom(BYTES)
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)

    def serve():
        connection, _ = listener.accept()
        with connection:
            connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            while connection.recv(1):
                connection.sendall(payload)

    threading.Thread(target=serve, daemon=True).start()
    client = socket.create_connection(listener.getsockname())
    client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    view = memoryview(bytearray(BYTES))

    def over_socket():
        start = time.perf_counter()
        client.sendall(b"r")
        got = 0
        while got < BYTES:
            got += client.recv_into(view[got:])
        return time.perf_counter() - start

    def over_tango():
        start = time.perf_counter()
        value = proxy.read_attribute("LastBlock").value
        elapsed = time.perf_counter() - start
        assert len(value) == WORDS
        return elapsed

    over_socket()
    tango_times, socket_times, ratios = [], [], []
    for _ in range(rounds):
        a, b = over_tango(), over_socket()
        tango_times.append(a)
        socket_times.append(b)
        ratios.append(b / a)
    client.close()
    listener.close()
    return statistics.median(tango_times), statistics.median(socket_times), statistics.median(ratios)


SUBSCRIBER = r"""
import os, sys, threading, time
os.environ.setdefault("TANGO_EVENT_BUFFER_HWM", "500000")
import tango
url, blocks = sys.argv[1], int(sys.argv[2])
proxy = tango.DeviceProxy(url)
done = threading.Event()
got = []
def on_block(event):
    if not event.err:
        got.append((time.perf_counter(), event.ctr))
        if event.ctr >= blocks:
            done.set()
proxy.subscribe_event("LastBlock", tango.EventType.DATA_READY_EVENT, on_block)
print("ready", flush=True)
done.wait(600)
# The measured stream: from the last event numbered 1 (the one-block stream before it has one too).
start = max(i for i, (_, c) in enumerate(got) if c == 1) if any(c == 1 for _, c in got) else 0
main = got[start:]
counters = [c for _, c in main]
print(len(set(counters)), len(counters) - len(set(counters)), main[-1][0] - main[0][0] if len(main) > 1 else 0.0,
      flush=True)
"""


def event_rates(proxy, url, subscribers, blocks):
    """Each subscriber's events a second, from its first event to its last; the events it lost, and
    those it received twice."""
    proxy.write_attribute("BlockSize", 16)
    processes = [subprocess.Popen([sys.executable, "-c", SUBSCRIBER, url, str(blocks)], stdout=subprocess.PIPE,
                                  text=True) for _ in range(subscribers)]
    for process in processes:
        if process.stdout.readline().strip() != "ready":
            raise SystemExit("a subscriber did not start")
    # A first short stream, so that every subscription has reached the server.
    stream_and_wait(proxy, [0, 1])
    started = time.perf_counter()
    stream_and_wait(proxy, [0, blocks])
    server_seconds = time.perf_counter() - started
    results = []
    for process in processes:
        distinct, twice, seconds = process.communicate(timeout=600)[0].split()
        rate = int(distinct) / float(seconds) if float(seconds) > 0 else 0.0
        results.append((rate, blocks - int(distinct), int(twice)))
    return results, blocks / server_seconds


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def cpu_per_block(proxy, pid, words, blocks):
    proxy.write_attribute("BlockSize", words)
    before = cpu_seconds(pid)
    stream_and_wait(proxy, [0, blocks])
    return (cpu_seconds(pid) - before) / blocks


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--server", required=True, help="the TalvexServer to measure")
    parser.add_argument("--rounds", type=int, default=200, help="reads of each kind")
    parser.add_argument("--blocks", type=int, default=20000, help="blocks of each event stream")
    parser.add_argument("--json", action="store_true", help="the figures as JSON")
    args = parser.parse_args()

    server, url = start_server(args.server)
    try:
        proxy = tango.DeviceProxy(url)
        proxy.set_timeout_millis(30000)
        over_tango, over_socket, ratio = reads_in_turn(proxy, args.rounds)
        one, rate_one = event_rates(proxy, url, 1, args.blocks)
        ten, rate_ten = event_rates(proxy, url, 10, args.blocks)
        cpu_large = cpu_per_block(proxy, server.pid, WORDS, 20000)
        cpu_small = cpu_per_block(proxy, server.pid, 1024, 20000)
    finally:
        server.terminate()
        server.wait(timeout=30)

    figures = {
        "lastblock_read_tango_ms": over_tango * 1e3,
        "lastblock_read_socket_ms": over_socket * 1e3,
        "lastblock_tango_MBps": BYTES / over_tango / 1e6,
        "lastblock_socket_MBps": BYTES / over_socket / 1e6,
        "lastblock_ratio": ratio,
        "data_ready_per_s_1_subscriber": one[0][0],
        "data_ready_lost_1_subscriber": one[0][1],
        "data_ready_twice_1_subscriber": one[0][2],
        "server_blocks_per_s_1_subscriber": rate_one,
        "data_ready_per_s_10_subscribers_min": min(r for r, _, _ in ten),
        "data_ready_per_s_10_subscribers_median": statistics.median(r for r, _, _ in ten),
        "data_ready_lost_10_subscribers": sum(lost for _, lost, _ in ten),
        "data_ready_twice_10_subscribers": sum(twice for _, _, twice in ten),
        "server_blocks_per_s_10_subscribers": rate_ten,
        "server_cpu_us_per_block_32768_words": cpu_large * 1e6,
        "server_cpu_us_per_block_1024_words": cpu_small * 1e6,
    }
    if args.json:
        print(json.dumps(figures, indent=2))
        return 0
    print(f"LastBlock, {WORDS} words:  Tango {figures['lastblock_read_tango_ms']:.3f} ms "
          f"({figures['lastblock_tango_MBps']:.0f} MB/s), bare TCP {figures['lastblock_read_socket_ms']:.3f} ms "
          f"({figures['lastblock_socket_MBps']:.0f} MB/s), medians of {args.rounds} rounds in turn: "
          f"{figures['lastblock_ratio']:.2f}x of the socket (goal 0.5x)")
    print(f"data-ready events, 1 subscriber:   {figures['data_ready_per_s_1_subscriber']:.0f}/s, "
          f"{figures['data_ready_lost_1_subscriber']} lost of {args.blocks}, "
          f"{figures['data_ready_twice_1_subscriber']} received twice")
    print(f"data-ready events, 10 subscribers: {figures['data_ready_per_s_10_subscribers_min']:.0f}/s "
          f"each at least (median {figures['data_ready_per_s_10_subscribers_median']:.0f}/s), "
          f"{figures['data_ready_lost_10_subscribers']} lost of {10 * args.blocks}, "
          f"{figures['data_ready_twice_10_subscribers']} received twice")
    print(f"server CPU per streamed block: {figures['server_cpu_us_per_block_32768_words']:.1f} us at 32768 words, "
          f"{figures['server_cpu_us_per_block_1024_words']:.1f} us at 1024 words (one subscriber-free stream each)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
