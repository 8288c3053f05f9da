"""talvex capture and send beside dd between the same endpoints, and
capture to /dev/null beside the library's own input rate, with the tool's
peak resident memory at two sizes.

    python3 bench/tool_files.py --tool build/bin/talvex --bench build/bin/talvex_bench \
        [--mib 1024] [--rounds 15] [--dir /dev/shm]

Each round runs every command once, the tool and its reference in turn:

- capture into a file on DIR (a tmpfs by default) beside
  `dd if=/dev/zero of=FILE bs=128K`;
- capture to /dev/null beside the library's input of 32768 words into one
  array, as `talvex_bench` measures it (BM_Input_Library/32768);
- send from a file on DIR beside `dd if=FILE of=/dev/null bs=128K`.

A ratio is the tool's throughput over its reference's in the same round;
the figures are the medians over the rounds. Peak resident memory is the
operating system's figure for the finished process, at 1/16 of the
size and at the whole size, as GNU time (/usr/bin/time) reports it: equal
peaks mean memory that stays flat as the files grow. Everything is made in a temporary folder of DIR, which goes at
the end. Exits 1 unless every figure is above zero.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

BLOCK = 128 * 1024  # a host buffer: 32768 words
GNU_TIME = "/usr/bin/time"


def run(command, env=None):
    """Wall seconds of a command that must succeed."""
    start = time.perf_counter()
    result = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    wall = time.perf_counter() - start
    if result.returncode != 0:
        raise SystemExit(f"{' '.join(command)} failed ({result.returncode}): {result.stderr.decode(errors='replace')}")
    return wall


def peak_kib(command, env, folder):
    """Peak resident KiB of a command, as GNU time reports it: a process
    started by Python would count Python's own pages (Linux keeps the peak
    of the image that the process replaced); time's are few."""
    report = os.path.join(folder, "peak.txt")
    run([GNU_TIME, "-f", "%M", "-o", report, *command], env)
    with open(report) as f:
        return int(f.read().split()[-1])


def library_input_rate(bench):
    """Bytes per second of the library's input of 32768 words, from talvex_bench."""
    out = subprocess.run([bench, "--benchmark_filter=^BM_Input_Library/32768$", "--benchmark_min_time=0.2",
                          "--benchmark_format=json"], check=True, capture_output=True).stdout
    return json.loads(out)["benchmarks"][0]["bytes_per_second"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", required=True)
    parser.add_argument("--bench", required=True, help="talvex_bench, for the library's own input rate")
    parser.add_argument("--mib", type=int, default=1024, help="size of each capture and send (a multiple of 1/8)")
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--dir", default="/dev/shm" if os.path.isdir("/dev/shm") else tempfile.gettempdir())
    args = parser.parse_args()

    env = dict(os.environ)
    env.pop("PLXSIM_DEVICES", None)  # the simulator's default boards
    size = args.mib * 1024 * 1024
    blocks = max(1, size // BLOCK)
    size = blocks * BLOCK
    words = size // 4
    folder = tempfile.mkdtemp(prefix="talvex-tool-files-", dir=args.dir)
    try:
        captured, copied, source = (os.path.join(folder, name) for name in ("capture.bin", "dd.bin", "send.bin"))
        with open(source, "wb") as f:  # the words that send sends (their values do not matter)
            block = os.urandom(BLOCK)
            for _ in range(blocks):
                f.write(block)
        rows = {name: [] for name in ("capture_file", "capture_null", "send_file")}
        peaks = {}
        for _ in range(args.rounds):
            tool = run([args.tool, "capture", "-n", str(words), "-O", captured], env)
            dd = run(["dd", "if=/dev/zero", f"of={copied}", f"bs={BLOCK}", f"count={blocks}", "status=none"])
            rows["capture_file"].append((size / tool, size / dd))

            tool = run([args.tool, "capture", "-n", str(words), "-O", "/dev/null", "-f", "bin"], env)
            rows["capture_null"].append((size / tool, library_input_rate(args.bench)))

            tool = run([args.tool, "send", "--in", source], env)
            dd = run(["dd", f"if={source}", "of=/dev/null", f"bs={BLOCK}", "status=none"])
            rows["send_file"].append((size / tool, size / dd))

        # Peak memory: at a sixteenth of the size and at the whole.
        small = max(1, blocks // 16)
        if os.access(GNU_TIME, os.X_OK):
            os.truncate(source, small * BLOCK)
            peaks["send, small"] = peak_kib([args.tool, "send", "--in", source], env, folder)
            peaks["capture, small"] = peak_kib([args.tool, "capture", "-n", str(small * BLOCK // 4), "-O", captured],
                                               env, folder)
            os.truncate(source, size)
            peaks["send"] = peak_kib([args.tool, "send", "--in", source], env, folder)
            peaks["capture"] = peak_kib([args.tool, "capture", "-n", str(words), "-O", captured], env, folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)

    names = {
        "capture_file": ("capture to a file on " + args.dir, "dd if=/dev/zero"),
        "capture_null": ("capture to /dev/null", "library input"),
        "send_file": ("send from a file on " + args.dir, "dd of=/dev/null"),
    }
    figures = []
    print(f"{args.mib} MiB ({words} words) each, {args.rounds} rounds, medians; MB/s = 10^6 bytes per second")
    print(f"{'':40} {'tool MB/s':>10} {'reference':>16} {'ref MB/s':>10} {'ratio':>7}")
    for key, pairs in rows.items():
        tool = statistics.median(a for a, _ in pairs)
        reference = statistics.median(b for _, b in pairs)
        ratio = statistics.median(a / b for a, b in pairs)
        figures += [tool, reference, ratio]
        label, anchor = names[key]
        print(f"{label:40} {tool / 1e6:10.0f} {anchor:>16} {reference / 1e6:10.0f} {ratio:7.3f}")
    if peaks:
        print(f"peak resident memory, KiB: capture {peaks['capture, small']} at {small * BLOCK / 2**20:g} MiB, "
              f"{peaks['capture']} at {size / 2**20:g} MiB; send {peaks['send, small']} and {peaks['send']}")
        figures += peaks.values()
    else:
        print(f"peak resident memory: not measured ({GNU_TIME}, GNU time, is not there)")
    return 0 if all(f > 0 for f in figures) else 1


if __name__ == "__main__":
    sys.exit(main())
