"""Every figure of bench/README.md from one run on this machine: runs the
benchmarks of a Release build in turn, in one session, and writes their
figures beside their anchors (dd, memcpy, memset, a bare wake, the untraced
call, the bare ctypes call, the library's own input) as the README's
"Figures on this machine" part.

    cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release && cmake --build build/release -j8
    python3 bench/figures.py --build build/release --readme bench/README.md

Without --readme the part goes to the standard output. --quick runs every
benchmark briefly, to see that all of them run (its figures mean nothing).
A benchmark that the build does not have (or a helper that the machine does
not have: taskset, numpy, GNU time) leaves its rows saying so. The run takes
about half an hour; take it when `uptime` shows a low load: the figures are
medians of interleaved rounds, ratios within one run, but a loaded machine
still moves them.

Exits 1 when a benchmark failed (its rows say which), 0 otherwise: a goal
that is not met is a figure, not a failure.
"""
import argparse
import datetime
import json
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
BEGIN = "<!-- figures: begin (written by bench/figures.py from one run; edit the script, not these lines) -->"
END = "<!-- figures: end -->"
UNITS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


class Run:
    """The settings of this run, and what failed in it."""

    def __init__(self, args):
        self.build = Path(args.build).resolve()
        self.quick = args.quick
        self.repetitions = 1 if args.quick else args.repetitions
        self.min_time = 0.01 if args.quick else 0.2
        self.wake_rounds = 300 if args.quick else 100000
        self.failures = []
        self.env = dict(os.environ)
        self.env.pop("PLXSIM_DEVICES", None)  # the simulator's default boards
        for name in ("TALVEX_TRACE_FILE", "TALVEX_TRACE_FORMAT", "TALVEX_TRACE_BRIDGE"):
            self.env.pop(name, None)

    def binary(self, name):
        path = self.build / "bin" / name
        return path if path.is_file() else None

    def command(self, command, env=None, what=None):
        """The standard output of a command, or None (noted as a failure)."""
        try:
            result = subprocess.run([str(c) for c in command], capture_output=True, text=True,
                                    env=env or self.env, timeout=3600)
        except (OSError, subprocess.TimeoutExpired) as error:
            self.failures.append(f"{what or command[0]}: {error}")
            return None
        if result.returncode != 0:
            self.failures.append(f"{what or command[0]}: exit {result.returncode}: {result.stderr.strip()[-300:]}")
            return None
        return result.stdout

    def has(self, binary, pattern):
        """Whether the program has a benchmark that `pattern` matches."""
        path = self.binary(binary)
        if path is None:
            return False
        listed = subprocess.run([str(path), f"--benchmark_filter={pattern}", "--benchmark_list_tests"],
                                capture_output=True, text=True, env=self.env)
        return listed.returncode == 0 and bool(listed.stdout.strip())

    def gbench(self, binary, pattern, repetitions=None, extra=(), env=None, prefix=()):
        """Medians of a Google Benchmark program's benchmarks that match
        `pattern`, by name: {"ns": real time per iteration, counters...}.
        Nothing for a program or benchmark that the build does not have."""
        path = self.binary(binary)
        if path is None or not self.has(binary, pattern):
            return {}
        repetitions = repetitions or self.repetitions
        out = self.command(
            [*prefix, path, f"--benchmark_filter={pattern}", f"--benchmark_repetitions={repetitions}",
             "--benchmark_enable_random_interleaving=true", "--benchmark_report_aggregates_only=true",
             f"--benchmark_min_time={self.min_time}", "--benchmark_format=json", *extra],
            env=env, what=binary)
        if out is None:
            return {}
        found = {}
        for entry in json.loads(out)["benchmarks"]:
            if entry.get("error_occurred"):
                self.failures.append(f"{binary} {entry['name']}: {entry.get('error_message')}")
                continue
            if entry.get("run_type") == "aggregate" and entry.get("aggregate_name") != "median":
                continue
            figures = {k: v for k, v in entry.items() if isinstance(v, (int, float)) and not isinstance(v, bool)}
            figures["ns"] = entry["real_time"] * UNITS[entry.get("time_unit", "ns")]
            found[entry["run_name"]] = figures
        return found


# ---- Formatting ------------------------------------------------------------------------------

def ns(value):
    if value is None:
        return "n/a"
    if value < 100:
        return f"{value:.1f} ns"
    if value < 10000:
        return f"{value:.0f} ns"
    return f"{value / 1000:.1f} µs"


def us(value):
    return "n/a" if value is None else f"{value:.1f} µs"


def rate(bytes_per_second):
    return "n/a" if bytes_per_second is None else f"{bytes_per_second / 1e6:.0f} MB/s"


def times(value, digits=3):
    return "n/a" if value is None else f"{value:.{digits}f}"


def table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "|".join("---" if i == 0 else "---:" for i in range(len(header))) + "|"]
    lines += ["| " + " | ".join(str(cell) for cell in row) + " |" for row in rows]
    return lines


def goal_cell(met, text):
    if met is None:
        return f"{text}: not measured"
    return f"{text}: **met**" if met else f"{text}: **not met**"


def get(results, name, key="ns"):
    entry = results.get(name)
    return None if entry is None else entry.get(key)


def ratio(a, b):
    return None if a is None or b is None or b == 0 else a / b


# ---- The runs ------------------------------------------------------------------------------------

def machine():
    model = "unknown processor"
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    memory = ""
    try:
        kib = int(re.search(r"MemTotal:\s+(\d+)", Path("/proc/meminfo").read_text()).group(1))
        memory = f", {kib / 2**20:.0f} GiB"
    except (OSError, AttributeError):
        pass
    libc = " ".join(platform.libc_ver())
    return f"{os.cpu_count()} cores ({model}){memory}, {platform.system()} {platform.release()}, {libc}"


def build_info(build):
    cache = {}
    try:
        for line in (build / "CMakeCache.txt").read_text().splitlines():
            match = re.match(r"(\w+):\w+=(.*)", line)
            if match:
                cache[match.group(1)] = match.group(2)
    except OSError:
        pass
    compiler = cache.get("CMAKE_CXX_COMPILER", "c++")
    try:
        version = subprocess.run([compiler, "--version"], capture_output=True, text=True).stdout.splitlines()[0]
    except (OSError, IndexError):
        version = compiler
    try:
        commit = subprocess.run(["git", "-C", str(ROOT), "describe", "--always", "--dirty"], capture_output=True,
                                text=True).stdout.strip()
    except OSError:
        commit = "unknown"
    return cache.get("CMAKE_BUILD_TYPE") or "no build type", version, commit


def python_figures(run):
    python = "/usr/bin/python3" if os.access("/usr/bin/python3", os.X_OK) else sys.executable
    env = dict(run.env, TALVEX_LIBRARY_DIR=str(run.build / "lib"))
    arguments = ["--json", "--tool", run.build / "bin" / "talvex"]
    arguments += ["--words", "65536", "--rounds", "1", "--call-rounds", "5"] if run.quick else ["--call-rounds", "41"]
    out = run.command([python, ROOT / "python" / "bench" / "read_words.py", *arguments], env=env, what="read_words.py")
    return json.loads(out) if out else None


def panel_figures(run):
    tool, bench = run.binary("talvex"), run.binary("talvex_bench")
    if tool is None or bench is None:
        return None
    built = subprocess.run([str(tool), "panel", "--help"], capture_output=True, env=run.env)
    if built.returncode != 0:  # a build of the tool without the panel
        return None
    arguments = ["--rounds", "2", "--seconds", "0.3"] if run.quick else ["--rounds", "15"]
    out = run.command([sys.executable, HERE / "panel_stream.py", "--tool", tool, "--bench", bench, "--json",
                       *arguments], what="panel_stream.py")
    return json.loads(out) if out else None


def tool_files_output(run):
    tool, bench = run.binary("talvex"), run.binary("talvex_bench")
    if tool is None or bench is None or not (HERE / "tool_files.py").is_file():
        return None
    arguments = ["--mib", "16", "--rounds", "1"] if run.quick else ["--mib", "1024", "--rounds", "15"]
    return run.command([sys.executable, HERE / "tool_files.py", "--tool", tool, "--bench", bench, *arguments],
                       what="tool_files.py")


def parse_tool_files(text):
    """{row: (tool MB/s, reference MB/s, ratio)} from tool_files.py's table, and its memory line."""
    rows = {}
    for line in (text or "").splitlines():
        match = re.match(r"(capture to a file on \S+|capture to /dev/null|send from a file on \S+)\s+(\d+)\s+.*?"
                         r"\s(\d+)\s+([\d.]+)$", line)
        if match:
            rows[match.group(1)] = (float(match.group(2)), float(match.group(3)), float(match.group(4)))
    memory = next((line for line in (text or "").splitlines() if line.startswith("peak resident memory")), None)
    return rows, memory


def offsets_output(run):
    path = run.binary("talvex_offset_ratio")
    if path is None:
        return None
    return run.command([path, "3" if run.quick else "41"], what="talvex_offset_ratio")


def parse_offsets(text):
    """{offset: (hot ns, hot x, cold ns, cold x)} from talvex_offset_ratio's table."""
    rows = {}
    for line in (text or "").splitlines():
        match = re.match(r"\s*(\d+)\s+(\d+)\s+([\d.]+)\s+(\d+)\s+([\d.]+)\s*$", line)
        if match:
            rows[int(match.group(1))] = tuple(float(match.group(i)) for i in range(2, 6))
    return rows


def fill_ratio_output(run):
    path = run.binary("talvex_fill_ratio")
    if path is None:
        return None
    return run.command([path, "32768", "5" if run.quick else "41"], what="talvex_fill_ratio")


def tool_bench(run):
    path = run.binary("talvex")
    if path is None:
        return None
    out = run.command([path, "bench", "--json", "--rounds", "2" if run.quick else "9"], what="talvex bench")
    return json.loads(out)["rows"] if out else None


# ---- The part of the README ------------------------------------------------------------------

def write_part(run, figures):
    b, t_text, t_json = figures["bench"], figures["trace_text"], figures["trace_json"]
    wakes, pinned = figures["wakes"], figures["wakes_pinned"]
    lines = []
    add = lines.append
    build_type, compiler, commit = figures["build"]
    add("## Figures on this machine")
    add("")
    add(f"One run of `python3 bench/figures.py` on {figures['date']} (UTC): {figures['machine']}; "
        f"a {build_type} build by {compiler}, of `{commit}`. Load average (1 min) {figures['load'][0]:.1f} at the "
        f"start and {figures['load'][1]:.1f} at the end: other developers' builds share this machine, so absolute "
        "times move from run to run; each figure is a median of interleaved rounds and each ratio is taken within "
        f"the run. `talvex_bench` and `talvex_trace_bench`: {run.repetitions} repetition"
        f"{'s' if run.repetitions != 1 else ''} in random interleaving, their medians.{' **A --quick run: these figures mean nothing.**' if run.quick else ''}")
    add("")
    if run.failures:
        add("Benchmarks that failed in this run:")
        add("")
        lines.extend(f"- `{failure}`" for failure in run.failures)
        add("")

    # -- The goals
    add("### The goals, each beside its anchor")
    add("")
    rows = []
    tool_rows, memory = parse_tool_files(figures["tool_files"])
    for label, anchor, goal in (("capture to a file on", "`dd if=/dev/zero` to the same place", 0.8),
                                ("capture to /dev/null", "the library's input, `BM_Input_Library/32768`", 0.5),
                                ("send from a file on", "`dd of=/dev/null` from the same file", 0.8)):
        key = next((k for k in tool_rows if k.startswith(label)), None)
        if key is None:
            rows.append([f"`talvex {label.split()[0]}`, {label}", "n/a", anchor, "n/a", goal_cell(None, f"at least {goal}")])
        else:
            tool, reference, r = tool_rows[key]
            rows.append([f"`talvex {key}`", f"{tool:.0f} MB/s", f"{anchor}: {reference:.0f} MB/s", times(r),
                         goal_cell(r >= goal, f"at least {goal}")])
    plain16, notified16 = get(b, "BM_Input_Library/16"), get(b, "BM_Input_Notified/16")
    r = ratio(notified16, plain16)
    rows.append(["16-word input with a DMA notification registered (`BM_Input_Notified/16`)", ns(notified16),
                 f"without one (`BM_Input_Library/16`): {ns(plain16)}", times(r), goal_cell(None if r is None else r <= 1.5, "at most 1.5")])
    one = get(b, "BM_Boards_Notified/16/real_time/threads:1", "items_per_second")
    ten = get(b, "BM_Boards_Notified/16/real_time/threads:10", "items_per_second")
    r = ratio(ten, one)
    rows.append(["ten boards at 16 words, notifications registered, transfers/s", "n/a" if ten is None else f"{ten / 1e6:.2f} M/s",
                 f"one board: {'n/a' if one is None else f'{one / 1e6:.2f} M/s'}", times(r, 2),
                 goal_cell(None if r is None else r >= 4, "at least 4")])
    for label, results in (("15 cores", wakes), ("pinned to 2 cores", pinned)):
        for interval in (200, 2000):
            entry = next((v for k, v in results.items() if k.startswith(f"BM_InterruptInterval/{interval}/")), None)
            if entry is None:
                rows.append([f"interrupt every {interval} µs to its waiter, {label}", "n/a", "a bare condition-variable wake", "n/a",
                             goal_cell(None, "median at most 3x, p99 under 100 µs, p99.9 under 1 ms")])
                continue
            met = entry["ratio"] <= 3 and entry["p99_us"] < 100 and entry["p999_us"] < 1000
            rows.append([f"interrupt every {interval} µs to its waiter, {label}: median, p99, p99.9",
                         f"{us(entry['median_us'])}, {us(entry['p99_us'])}, {us(entry['p999_us'])}",
                         f"bare wake: {us(entry['cv_median_us'])}, {us(entry['cv_p99_us'])}, {us(entry['cv_p999_us'])}",
                         times(entry["ratio"], 2), goal_cell(met, "median at most 3x, p99 under 100 µs, p99.9 under 1 ms")])
    entry = next((v for k, v in wakes.items() if k.startswith("BM_InterruptInterval/1000/")), None)
    rows.append(["processor time of the whole process at one interrupt a millisecond",
                 "n/a" if entry is None else f"{entry['cpu_pct']:.1f} % of a core", "", "",
                 goal_cell(None if entry is None else entry["cpu_pct"] <= 10, "at most 10 %")])
    offsets = parse_offsets(figures["offsets"])
    if offsets:
        worst = max(max(v[1], v[3]) for k, v in offsets.items() if k != 0)
        rows.append(["input of 32768 words into an array 16, 64 or 2048 bytes into its page, hot and cold (the worst)",
                     times(worst), "the same at offset 0", times(worst), goal_cell(worst <= 1.05, "at most 1.05")])
    else:
        rows.append(["input at an offset in the page", "n/a", "offset 0", "n/a", goal_cell(None, "at most 1.05")])
    call = get(b, "BM_SimulatorCall_Transfer")
    rows.append(["the simulator's fixed cost of a call (`BM_SimulatorCall_Transfer`)", ns(call), "", "",
                 goal_cell(None if call is None else call <= 40, "at most 40 ns")])
    open_close, memset = get(b, "BM_OpenClose"), get(b, "BM_Memset/32768")
    rows.append(["open and close of a board (`BM_OpenClose`)", ns(open_close),
                 f"`memset` of its two host buffers: {ns(None if memset is None else 2 * memset)}",
                 times(ratio(open_close, None if memset is None else 2 * memset), 2), "no fresh buffers zero-filled"])
    for form, results in (("text", t_text), ("JSON lines", t_json)):
        entry = results.get("BM_Input/32768/manual_time")
        if entry is None:
            rows.append([f"traced input of 32768 words, {form}", "n/a", "untraced", "n/a", goal_cell(None, "at most 1.1")])
            continue
        rows.append([f"traced input of 32768 words, {form}: the call, and what the tracer adds to it",
                     f"{ns(entry['traced_ns'])}, +{ns(entry['added_ns'])}", f"the untraced call: {ns(entry['untraced_ns'])}",
                     times(entry["ratio"]), goal_cell(entry["ratio"] <= 1.1, "at most 1.1")])
    python = figures["python"]
    if python:
        calls = python["per_call"]
        bare = calls["bare ctypes call"]
        for way in ("Board.read_words(out=array('I'))", "DmaChannel.read_words(out=array('I'))"):
            rows.append([f"`{way.split('(')[0]}` of {python['per_call_words']} words, per call", ns(calls[way]["ns"]),
                         f"the bare ctypes call: {ns(bare['ns'])}", times(calls[way]["ratio"], 2),
                         goal_cell(calls[way]["ratio"] <= 1.5, "at most 1.5")])
    else:
        rows.append(["`Board.read_words` of 16 words, per call", "n/a", "the bare ctypes call", "n/a", goal_cell(None, "at most 1.5")])
    panel = figures["panel"]
    if panel:
        r = panel["ratio"]
        rows.append([f"talvex panel's stream of {panel['words']}-word blocks, every word checked", f"{panel['stream_mb_s']:.0f} MB/s",
                     f"the library's input of the same blocks: {panel['library_mb_s']:.0f} MB/s", times(r),
                     goal_cell(r >= 0.8, "at least 0.8")])
        own = r / (1 - r) if r < 1 else None
        rows.append(["the panel's own work a block (its check and bookkeeping), as a rate", "n/a" if own is None else
                     f"{own * panel['library_mb_s']:.0f} MB/s", f"the library's input: {panel['library_mb_s']:.0f} MB/s",
                     times(own), goal_cell(None if own is None else own >= 0.8, "at least 0.8")])
    else:
        rows.append(["talvex panel's checked stream", "n/a", "the library's input", "n/a", goal_cell(None, "at least 0.8")])
    lines.extend(table(["measurement", "figure", "anchor", "ratio", "goal"], rows))
    add("")
    if memory:
        add(f"The tool's {memory} (GNU time's figure for the finished process).")
        add("")
    add("How each is measured is in [The benchmarks](#the-benchmarks); every figure of a program is in its own")
    add("table below.")
    add("")

    # -- Transfers
    add("### Transfers and registers (`talvex_bench`)")
    add("")
    add("The library beside the direct path (the simulated bridge API called by hand, then one `memcpy`) and "
        "the copy limit (`memcpy` alone between two page-aligned blocks); `allocs` are heap allocations per call.")
    add("")
    rows = []
    for direction in ("Input", "Output"):
        for words in (16, 256, 4096, 32768):
            library, direct = (get(b, f"BM_{direction}_{kind}/{words}") for kind in ("Library", "Direct"))
            copy = get(b, f"BM_CopyLimit/{words}")
            allocs = get(b, f"BM_{direction}_Library/{words}", "allocs")
            mb = get(b, f"BM_{direction}_Library/{words}", "bytes_per_second")
            rows.append([f"{direction.lower()}, {words} words", ns(library), ns(direct), times(ratio(library, direct)),
                         rate(mb), times(ratio(copy, library)), "n/a" if allocs is None else f"{allocs:g}"])
    for what, library, direct in (("register read", "BM_Read_Library", "BM_Read_Direct"),
                                  ("register write", "BM_Write_Library", "BM_Write_Direct")):
        rows.append([what, ns(get(b, library)), ns(get(b, direct)), times(ratio(get(b, library), get(b, direct))), "", "",
                     "n/a" if get(b, library, "allocs") is None else f"{get(b, library, 'allocs'):g}"])
    lines.extend(table(["measurement", "library", "direct path", "x direct", "library rate", "of memcpy", "allocs"], rows))
    add("")
    rmw = [get(b, n) for n in ("BM_Set_Input_Mode", "BM_Set_Output_Mode", "BM_Clear_Input_Buffer", "BM_Clear_Output_Buffer")]
    rmw = [v for v in rmw if v is not None]
    finds = [ns(get(b, f"BM_FindBoards/{n}")) for n in (1, 10, 255)]
    add(f"The read-modify-write operations (two register accesses each): {ns(statistics.median(rmw)) if rmw else 'n/a'} "
        f"(median of the four). `TALVEX_FindBoards` over 1, 10 and 255 devices: {', '.join(finds)}. "
        f"`TALVEX_Get_Handle` with `TALVEX_Close_Handle`: {ns(get(b, 'BM_OpenClose'))}.")
    add("")
    rows = []
    for notified in ("", "_Notified"):
        for words in (16, 32768):
            base = get(b, f"BM_Boards{notified}/{words}/real_time/threads:1", "items_per_second")
            for threads in (1, 2, 4, 8, 10):
                items = get(b, f"BM_Boards{notified}/{words}/real_time/threads:{threads}", "items_per_second")
                if items is None:
                    continue
                rows.append([f"{threads} board{'s' if threads > 1 else ''}, {words} words" + (", notification registered" if notified else ""),
                             f"{items / 1e6:.3f} M/s", f"{items * words / 1e9:.2f} G words/s", times(ratio(items, base), 2)])
    add("Boards streamed each from a thread of its own (`BM_Boards`; with a DMA notification registered on each, "
        "`BM_Boards_Notified`): transfers a second of all threads, and the multiple of one board.")
    add("")
    lines.extend(table(["boards", "transfers", "words", "x one board"], rows))
    add("")

    # -- Simulator
    add("### The simulator by itself")
    add("")
    rows = []
    for words in (4096, 32768):
        fill, memset = get(b, f"BM_SampleFill/{words}"), get(b, f"BM_Memset/{words}")
        rows.append([f"sample fill of {words} words (`BM_SampleFill`)", ns(fill), f"`memset` of the same words: {ns(memset)}",
                     times(ratio(fill, memset))])
    rows.append(["fixed cost of a block transfer (`BM_SimulatorCall_Transfer`)", ns(get(b, "BM_SimulatorCall_Transfer")), "", ""])
    rows.append(["fixed cost of a register read (`BM_SimulatorCall_Register`)", ns(get(b, "BM_SimulatorCall_Register")), "", ""])
    lines.extend(table(["measurement", "median", "anchor", "ratio"], rows))
    add("")
    if figures["fill_ratio"]:
        add(f"`talvex_fill_ratio 32768`: {figures['fill_ratio'].strip()}")
        add("")

    # -- Interrupts
    add("### Interrupts")
    add("")
    rows = []
    for name, label in (("BM_InterruptWake/real_time", "interrupt to a thread in `WaitForSingleObject`"),
                        ("BM_ConditionVariableWake/real_time", "bare condition-variable wake"),
                        ("BM_RelayWake/real_time", "relay: a condition variable, then the event, no simulator")):
        entry = b.get(name)
        rows.append([label, us(None if entry is None else entry.get("median_us")), us(None if entry is None else entry.get("p99_us"))])
    add("One wake at a time, the waiter given 200 µs to block again between them (`BM_InterruptWake` and its references):")
    add("")
    lines.extend(table(["measurement", "median", "p99"], rows))
    add("")
    rows = []
    for label, results in (("15 cores", wakes), ("pinned to 2 cores", pinned)):
        for key in sorted(results, key=lambda k: int(k.split("/")[1])):
            e = results[key]
            rows.append([f"every {key.split('/')[1]} µs, {label}", us(e["median_us"]), us(e["p99_us"]), us(e["p999_us"]),
                         us(e["max_us"]), f"{us(e['cv_median_us'])}, {us(e['cv_p99_us'])}, {us(e['cv_p999_us'])}",
                         times(e["ratio"], 2), f"{e['cpu_pct']:.1f} %"])
    if rows:
        add(f"Interrupts raised at fixed intervals (`BM_InterruptInterval`, {run.wake_rounds} rounds each, in turn with a "
            "bare condition-variable wake on the same schedule; the processor time is the whole process's, as a share "
            "of one core):")
        add("")
        lines.extend(table(["interval", "median", "p99", "p99.9", "largest", "bare wake: median, p99, p99.9", "x bare",
                            "processor"], rows))
    else:
        add("Interrupts at fixed intervals: `BM_InterruptInterval` is not in this build.")
    add("")

    # -- Tracing
    add("### Tracing (`talvex_trace_bench`)")
    add("")
    add("The direct path once through the tracer and once straight on the simulator in each iteration, in turn "
        "first; the trace goes to a file in the system's temporary directory.")
    add("")
    rows = []
    for name, label in (("BM_Input/16/manual_time", "input, 16 words"), ("BM_Input/32768/manual_time", "input, 32768 words"),
                        ("BM_Read/manual_time", "register read"), ("BM_Write/manual_time", "register write")):
        te, je = t_text.get(name), t_json.get(name)
        rows.append([label, ns(None if te is None else te["untraced_ns"]),
                     ns(None if te is None else te["traced_ns"]), ns(None if te is None else te["added_ns"]),
                     times(None if te is None else te["ratio"]), ns(None if je is None else je["traced_ns"]),
                     ns(None if je is None else je["added_ns"]), times(None if je is None else je["ratio"])])
    lines.extend(table(["measurement", "untraced", "traced, text", "added", "ratio", "traced, JSON", "added", "ratio"], rows))
    add("")
    add(f"The library through the tracer: `TALVEX_DMA_FROM_Buffer` of 32768 words "
        f"{ns(get(t_text, 'BM_Input_Library_Traced/32768'))} (untraced {ns(get(b, 'BM_Input_Library/32768'))}), "
        f"`TALVEX_Read_Local32` {ns(get(t_text, 'BM_Read_Library_Traced'))} (untraced {ns(get(b, 'BM_Read_Library'))}).")
    add("")

    # -- Python
    add("### Python (`python/bench/read_words.py`)")
    add("")
    if python:
        rows = [[way, ns(f["ns"]), times(f["ratio"], 2)] for way, f in python["per_call"].items()]
        add(f"{python['per_call_words']} words a call, the ways in turn in each round:")
        add("")
        lines.extend(table(["call", "per call", "x the bare ctypes call"], rows))
        add("")
        rows = [[what, f"{mb:.0f} MB/s"] for what, mb in python["mb_s"].items()]
        lines.extend(table(["stream", "rate"], rows))
    else:
        add("Not measured in this run.")
    add("")

    # -- The tool
    add("### The tool's files (`bench/tool_files.py`) and the caller's array in its page (`talvex_offset_ratio`)")
    add("")
    for text in (figures["tool_files"], figures["offsets"]):
        if text:
            add("```text")
            lines.extend(text.rstrip().splitlines())
            add("```")
        else:
            add("Not measured in this run.")
        add("")
    if figures["tool_bench"]:
        rows = [[r["what"], r.get("words") or "", ns(r["library_ns"]), ns(r["direct_ns"]), times(r["ratio"]),
                 "" if "library_mb_s" not in r else f"{r['library_mb_s']:.0f} MB/s",
                 "" if "of_copy_limit" not in r else f"{100 * r['of_copy_limit']:.1f} %"] for r in figures["tool_bench"]]
        add("`talvex bench` (the library and the direct path in turn over the rounds; the ratio is the median of the "
            "rounds' ratios):")
        add("")
        lines.extend(table(["measurement", "words", "library", "direct", "ratio", "library rate", "of copy"], rows))
        add("")
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="a Release build directory")
    parser.add_argument("--readme", help="the README whose figures part is rewritten")
    parser.add_argument("--repetitions", type=int, default=5)
    parser.add_argument("--quick", action="store_true", help="every benchmark briefly: to see that they all run")
    args = parser.parse_args()
    run = Run(args)
    if run.binary("talvex_bench") is None:
        sys.exit(f"{run.build}/bin/talvex_bench is not there: build the benchmarks first")
    load_start = os.getloadavg()[0]
    figures = {"date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M"),
               "machine": machine(), "build": build_info(run.build)}
    figures["bench"] = run.gbench("talvex_bench", "-BM_InterruptInterval")
    wake = [f"--wake_rounds={run.wake_rounds}"]
    figures["wakes"] = run.gbench("talvex_bench", "BM_InterruptInterval", repetitions=1, extra=wake)
    taskset = shutil.which("taskset")
    figures["wakes_pinned"] = (run.gbench("talvex_bench", "BM_InterruptInterval", repetitions=1, extra=wake,
                                          prefix=(taskset, "-c", "0,1")) if taskset else {})
    trace_env = dict(run.env)
    figures["trace_text"] = run.gbench("talvex_trace_bench", ".", env=trace_env)
    figures["trace_json"] = run.gbench("talvex_trace_bench", ".", env=dict(trace_env, TALVEX_TRACE_FORMAT="json"))
    figures["fill_ratio"] = fill_ratio_output(run)
    figures["tool_bench"] = tool_bench(run)
    figures["python"] = python_figures(run)
    figures["panel"] = panel_figures(run)
    figures["offsets"] = offsets_output(run)
    figures["tool_files"] = tool_files_output(run)
    figures["load"] = (load_start, os.getloadavg()[0])

    part = "\n".join([BEGIN, "", *write_part(run, figures), END]) + "\n"
    if args.readme:
        readme = Path(args.readme)
        text = readme.read_text()
        if BEGIN not in text or END not in text:
            sys.exit(f"{readme} has no figures part ({BEGIN} ... {END})")
        head, rest = text.split(BEGIN, 1)
        tail = rest.split(END, 1)[1].lstrip("\n")
        readme.write_text(head + part + "\n" + tail)
        print(f"{readme}: figures written", file=sys.stderr)
    else:
        sys.stdout.write(part)
    for failure in run.failures:
        print(f"figures.py: {failure}", file=sys.stderr)
    # Every program that the build has gave figures.
    missing = [name for name in ("bench", "trace_text", "trace_json", "tool_bench", "python") if not figures[name]]
    if missing and run.binary("talvex_trace_bench") is not None:
        print(f"figures.py: no figures from {', '.join(missing)}", file=sys.stderr)
        return 1
    return 1 if run.failures else 0


if __name__ == "__main__":
    sys.exit(main())
