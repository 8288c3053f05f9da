"""Benchmark (not a test): Board.read_words into a preallocated buffer,
beside the C tool's figure for the same words.

    TALVEX_LIBRARY_DIR=build/ci/lib /usr/bin/python3 python/bench/read_words.py [--tool build/ci/bin/talvex]

Board 1 of the simulated bridge API, DMA channel 0. Python side, as MB/s
of 32-bit words moved (medians over the rounds):
  - blocks: read_words(32768, out=) into one 128 KiB array('I'), over and
    over: the same words per call as the tool's `talvex bench` input row;
  - ctypes alone: TALVEX_DMA_FROM_Buffer called through ctypes on the same
    array, without the package's checks;
  - stream: read_words(N, out=) into a preallocated N-word buffer
    (array('I'), and a numpy array when numpy is there);
  - new array: read_words(N) returning a fresh array('I'), for contrast.
C side: `talvex bench --json`'s input row of 32768 words (the library's
TALVEX_DMA_FROM_Buffer in a C loop, same transfer size).
"""
import argparse
import ctypes
import json
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))

import talvex  # noqa: E402
from talvex._buffers import new_words  # noqa: E402


def rate(words, step, minimum=0.2):
    """MB/s of `step`, which moves `words` words, over at least `minimum` seconds."""
    calls, elapsed = 0, 0.0
    start = time.perf_counter()
    while elapsed < minimum:
        step()
        calls += 1
        elapsed = time.perf_counter() - start
    return words * 4 * calls / elapsed / 1e6


def median_rate(words, step, rounds):
    return statistics.median(rate(words, step) for _ in range(rounds))


def tool_figure(tool, rounds):
    result = subprocess.run([str(tool), "bench", "--json", "--rounds", str(rounds)], capture_output=True, text=True, check=True)
    rows = json.loads(result.stdout)["rows"]
    (row,) = [r for r in rows if r["what"] == "input" and r["words"] == talvex.MAX_WORDS]
    return row["library_mb_s"]


def main():
    library_dir = os.environ.get("TALVEX_LIBRARY_DIR")
    default_tool = Path(library_dir).parent / "bin" / "talvex" if library_dir else None
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--words", type=int, default=1 << 22, help="words of the stream (default 4 Mi = 16 MiB)")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--tool", type=Path, default=default_tool, help="the talvex tool, for the C figure")
    args = parser.parse_args()

    if not talvex.find_boards():
        sys.exit("no board found")
    n = args.words
    rows = []
    with talvex.Board(1) as board, board.dma_channel(0) as channel:
        block = new_words(talvex.MAX_WORDS)
        raw, status = talvex.library().TALVEX_DMA_FROM_Buffer, ctypes.pointer(ctypes.c_int32(talvex.STATUS_SUCCESS))
        words = (ctypes.c_uint32 * talvex.MAX_WORDS).from_buffer(block)
        rows.append(("ctypes alone: the C call, blocks of 32768", median_rate(talvex.MAX_WORDS, lambda: raw(1, 0, talvex.MAX_WORDS, words, status), args.rounds)))
        del words
        rows.append(("blocks of 32768 into one array('I')", median_rate(talvex.MAX_WORDS, lambda: channel.read_words(talvex.MAX_WORDS, out=block), args.rounds)))
        stream = new_words(n)
        rows.append((f"stream of {n} into array('I')", median_rate(n, lambda: channel.read_words(n, out=stream), args.rounds)))
        try:
            import numpy
        except ImportError:
            numpy = None
        if numpy is not None:
            array = numpy.zeros(n, dtype=numpy.uint32)
            rows.append((f"stream of {n} into numpy uint32", median_rate(n, lambda: channel.read_words(n, out=array), args.rounds)))
        rows.append((f"stream of {n}, new array('I') each", median_rate(n, lambda: channel.read_words(n), args.rounds)))
    if args.tool and args.tool.exists():
        rows.append(("C: talvex bench, input of 32768 words", tool_figure(args.tool, args.rounds)))
    else:
        print("(no talvex tool given or found: no C figure)", file=sys.stderr)
    width = max(len(what) for what, _ in rows)
    for what, mb_s in rows:
        print(f"{what:<{width}}  {mb_s:9.1f} MB/s")


if __name__ == "__main__":
    main()
