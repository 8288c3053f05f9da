"""talvex panel's input stream, which checks every word against the
simulator's sample sequence, beside the library's own input rate.

    python3 bench/panel_stream.py --tool build/bin/talvex --bench build/bin/talvex_bench \
        [--words 32768] [--seconds 1] [--rounds 15] [--json]

One `talvex panel` runs on the simulated boards for the whole benchmark,
asked over its HTTP interface as its page asks (the printed address gives
the port and the run's token). Each round streams blocks of WORDS words
from board 1 for SECONDS seconds (the stream's own figures: words moved over
its time), then has talvex_bench measure the library's input of the same
block into one array (BM_Input_Library/WORDS). The ratio is the stream's
rate over the library's in the same round; the figures are the medians
over the rounds. The stream must report every word in sequence. Exits 1
unless every figure is above zero and the check found nothing wrong.
"""
import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import time
import urllib.request

ADDRESS = re.compile(r"http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+)")


class Panel:
    """A `talvex panel` process on a free port, and requests to it."""

    def __init__(self, tool, env):
        self.process = subprocess.Popen(
            [tool, "panel", "--port", "0"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, text=True
        )
        self.port = self.token = None
        for line in self.process.stdout:
            found = ADDRESS.search(line)
            if found:
                self.port, self.token = int(found.group(1)), found.group(2)
                break
        if self.port is None:
            self.stop()
            raise SystemExit("talvex panel printed no address")

    def ask(self, method, path):
        request = urllib.request.Request(
            f"http://127.0.0.1:{self.port}{path}", method=method, headers={"X-Talvex-Token": self.token}
        )
        with urllib.request.urlopen(request, timeout=30) as answer:
            return json.loads(answer.read())

    def stop(self):
        """Ends the panel as Ctrl-C does; it closes what it opened."""
        if self.process.poll() is None:
            self.process.send_signal(2)  # SIGINT
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def stream_rate(panel, words, seconds):
    """Bytes per second of one stream of `seconds`, and its figures."""
    answer = panel.ask("POST", f"/api/boards/1/stream/start?channel=0&words={words}&clear=1")
    if not answer.get("ok"):
        raise SystemExit(f"the stream did not start: {answer}")
    time.sleep(seconds)
    panel.ask("POST", "/api/boards/1/stream/stop")
    (board,) = [b for b in panel.ask("GET", "/api/state")["details"] if b.get("board") == 1]
    stream = board["stream"]
    if stream["failure"] or not stream["checked"] or stream["mismatches"] != 0:
        raise SystemExit(f"the stream's check did not pass: {stream}")
    return stream["moved"] * 4 / stream["seconds"], stream


def library_rate(bench, words):
    """Bytes per second of the library's input of `words` words, from talvex_bench."""
    out = subprocess.run(
        [bench, f"--benchmark_filter=^BM_Input_Library/{words}$", "--benchmark_min_time=0.2",
         "--benchmark_format=json"],
        check=True, capture_output=True,
    ).stdout
    return json.loads(out)["benchmarks"][0]["bytes_per_second"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", required=True)
    parser.add_argument("--bench", required=True, help="talvex_bench, for the library's own input rate")
    parser.add_argument("--words", type=int, default=32768, help="words a block (BM_Input_Library has 16, 256, "
                        "4096 and 32768)")
    parser.add_argument("--seconds", type=float, default=1.0, help="of each stream")
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--json", action="store_true", help="the figures as one JSON object")
    args = parser.parse_args()

    env = dict(os.environ)
    env.pop("PLXSIM_DEVICES", None)  # the simulator's default boards
    panel = Panel(args.tool, env)
    pairs = []
    try:
        panel.ask("POST", "/api/boards/1/open")
        for _ in range(args.rounds):
            stream, _figures = stream_rate(panel, args.words, args.seconds)
            pairs.append((stream, library_rate(args.bench, args.words)))
    finally:
        panel.stop()
    figures = {
        "words": args.words,
        "rounds": args.rounds,
        "stream_mb_s": statistics.median(a for a, _ in pairs) / 1e6,
        "library_mb_s": statistics.median(b for _, b in pairs) / 1e6,
        "ratio": statistics.median(a / b for a, b in pairs),
    }
    if args.json:
        print(json.dumps(figures))
    else:
        print(f"blocks of {args.words} words, {args.rounds} rounds of {args.seconds:g} s, medians; "
              "MB/s = 10^6 bytes per second")
        print(f"panel stream, every word checked  {figures['stream_mb_s']:10.0f} MB/s")
        print(f"library input (BM_Input_Library) {figures['library_mb_s']:10.0f} MB/s")
        print(f"ratio                             {figures['ratio']:10.3f}")
    return 0 if all(value > 0 for value in figures.values()) else 1


if __name__ == "__main__":
    sys.exit(main())
