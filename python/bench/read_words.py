"""Benchmark (not a test): Board.read_words into a preallocated buffer,
beside the C tool's `talvex capture` of the same words.

    TALVEX_LIBRARY_DIR=build/ci/lib /usr/bin/python3 python/bench/read_words.py [--words N] [--tool build/ci/bin/talvex]

Board 1 of the simulated boards, DMA channel 0; MB/s of 32-bit words
(medians over the rounds). The stream, N words (default 16 Mi, 64 MiB):
  - read_words(N, out=) into a preallocated array('I') (and numpy uint32);
  - read_words(N), a new array('I') each time, for contrast;
  - Python capture: what `talvex capture` does, in Python: open the board
    and channel, clear the input, read_words into the preallocated buffer,
    write it to a file, close;
  - C capture: `talvex capture --words N --out FILE`, the whole process
    (its start included), timed from outside. Its file is checked to hold
    the same words as the Python capture's buffer.
One transfer of 32768 words, over and over into one 128 KiB buffer:
  - read_words(32768, out=); the C call through ctypes alone, without the
    package's checks; and `talvex bench`'s input row (the C library in a C loop).
One transfer of 16 words, per call (--call-words): Board.read_words and
DmaChannel.read_words into an array('I'), Board.read_words into a numpy
uint32 array, beside the bare ctypes call of TALVEX_DMA_FROM_Buffer with its
array and status pointer made once (the floor of a call from Python), in
turn in each of --call-rounds rounds of 2000 calls each; the ratios are the
medians of the rounds' ratios to the bare call.

--json prints every figure as one JSON object instead of the table.
"""
import argparse
import ctypes
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))

import talvex  # noqa: E402
from talvex._buffers import new_words  # noqa: E402


def seconds(step, minimum=0.2):
    """Seconds per call of `step`, over at least `minimum` seconds."""
    calls, elapsed = 0, 0.0
    start = time.perf_counter()
    while elapsed < minimum:
        step()
        calls += 1
        elapsed = time.perf_counter() - start
    return elapsed / calls


def mb_per_s(words, step, rounds):
    return words * 4 / statistics.median(seconds(step) for _ in range(rounds)) / 1e6


def per_call(words, rounds, calls=2000):
    """ns per call of each way to read `words` words, and its ratio to the bare
    ctypes call: medians over `rounds` rounds, the ways in turn in each."""
    with talvex.Board(1) as board, board.open_channel(0) as channel:
        out = new_words(words)
        raw = talvex.library().TALVEX_DMA_FROM_Buffer
        status = ctypes.pointer(ctypes.c_int32(talvex.STATUS_SUCCESS))
        array_words = (ctypes.c_uint32 * words).from_buffer(out)
        ways = {
            "bare ctypes call": lambda: raw(1, 0, words, array_words, status),
            "Board.read_words(out=array('I'))": lambda: board.read_words(words, 0, out),
            "DmaChannel.read_words(out=array('I'))": lambda: channel.read_words(words, out=out),
        }
        try:
            import numpy
        except ImportError:
            numpy = None
        if numpy is not None:
            numbers = numpy.zeros(words, dtype=numpy.uint32)
            ways["Board.read_words(out=numpy uint32)"] = lambda: board.read_words(words, 0, numbers)
        times = {way: [] for way in ways}
        for _ in range(rounds):
            for way, step in ways.items():
                start = time.perf_counter_ns()
                for _ in range(calls):
                    step()
                times[way].append((time.perf_counter_ns() - start) / calls)
        del array_words
    bare = times["bare ctypes call"]
    return {
        way: {"ns": statistics.median(ns), "ratio": statistics.median(a / b for a, b in zip(ns, bare))}
        for way, ns in times.items()
    }


def python_capture(n, out, path):
    with talvex.Board(1) as board, board.open_channel(0) as channel:
        board.clear_input()
        channel.read_words(n, out=out)
    with open(path, "wb") as file:
        file.write(out)


def main():
    library_dir = os.environ.get("TALVEX_LIBRARY_DIR")
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--words", type=int, default=1 << 24, help="words of the stream (default 16 Mi)")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--call-words", type=int, default=16, help="words of the per-call figures (default 16)")
    parser.add_argument("--call-rounds", type=int, default=41)
    parser.add_argument("--json", action="store_true", help="the figures as one JSON object")
    parser.add_argument(
        "--tool", type=Path, default=Path(library_dir).parent / "bin" / "talvex" if library_dir else None
    )
    args = parser.parse_args()
    if not args.tool or not args.tool.exists():
        sys.exit("the talvex tool is needed for the C figures: --tool PATH")
    if not talvex.find_boards():
        sys.exit("no board found")
    n, block_words = args.words, talvex.MAX_WORDS
    rows = []
    with tempfile.TemporaryDirectory() as scratch:
        stream = new_words(n)
        python_file, tool_file = Path(scratch) / "python.bin", Path(scratch) / "tool.bin"
        rows.append(
            (
                "Python capture (open, clear, read_words, file)",
                mb_per_s(n, lambda: python_capture(n, stream, python_file), args.rounds),
            )
        )
        command = [str(args.tool), "capture", "--words", str(n), "--out", str(tool_file)]
        rows.append(
            (
                "C: talvex capture (the whole process)",
                mb_per_s(n, lambda: subprocess.run(command, check=True, capture_output=True), args.rounds),
            )
        )
        if tool_file.read_bytes() != python_file.read_bytes() or stream[-1] != n - 1:
            sys.exit("the tool's capture and Python's differ")

        with talvex.Board(1) as board, board.open_channel(0) as channel:
            rows.append(
                (
                    f"read_words({n}, out=array('I'))",
                    mb_per_s(n, lambda: channel.read_words(n, out=stream), args.rounds),
                )
            )
            try:
                import numpy
            except ImportError:
                numpy = None
            if numpy is not None:
                array = numpy.zeros(n, dtype=numpy.uint32)
                rows.append(
                    (
                        f"read_words({n}, out=numpy uint32)",
                        mb_per_s(n, lambda: channel.read_words(n, out=array), args.rounds),
                    )
                )
            rows.append(
                (
                    f"read_words({n}), a new array('I')",
                    mb_per_s(n, lambda: channel.read_words(n), args.rounds),
                )
            )
            block = new_words(block_words)
            rows.append(
                (
                    f"read_words({block_words}, out=array('I'))",
                    mb_per_s(block_words, lambda: channel.read_words(block_words, out=block), args.rounds),
                )
            )
            raw, status = talvex.library().TALVEX_DMA_FROM_Buffer, ctypes.pointer(
                ctypes.c_int32(talvex.STATUS_SUCCESS)
            )
            words = (ctypes.c_uint32 * block_words).from_buffer(block)
            rows.append(
                (
                    f"ctypes alone: TALVEX_DMA_FROM_Buffer, {block_words}",
                    mb_per_s(block_words, lambda: raw(1, 0, block_words, words, status), args.rounds),
                )
            )
            del words
    bench = subprocess.run(
        [str(args.tool), "bench", "--json", "--rounds", str(args.rounds)],
        capture_output=True,
        text=True,
        check=True,
    )
    (row,) = [
        r for r in json.loads(bench.stdout)["rows"] if r["what"] == "input" and r["words"] == block_words
    ]
    rows.append((f"C: talvex bench, input of {block_words}", row["library_mb_s"]))
    calls = per_call(args.call_words, args.call_rounds)
    if args.json:
        print(json.dumps({"mb_s": dict(rows), "per_call_words": args.call_words, "per_call": calls}))
        return
    width = max(len(what) for what, _ in rows)
    for what, rate in rows:
        print(f"{what:<{width}}  {rate:9.1f} MB/s")
    print(f"\n{args.call_words} words a call, {args.call_rounds} rounds, medians:")
    width = max(len(way) for way in calls)
    for way, figures in calls.items():
        print(f"{way:<{width}}  {figures['ns']:7.0f} ns  {figures['ratio']:5.2f} x the bare call")


if __name__ == "__main__":
    main()
