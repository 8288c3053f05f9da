"""capture and send as a user runs them, against every kind of place a word
file can be: a regular file, a symbolic link, a FIFO, /dev/null, /dev/full,
standard input and output, a place that cannot be written, and SIGINT or
SIGTERM in the middle. Each case checks the exit code, what the tool said,
and what exists afterwards; no device node, FIFO or link is ever replaced.

The tool is $TALVEX_TOOL, on the simulator's default boards."""
import os
import signal
import stat
import struct
import subprocess
import threading
import time
from pathlib import Path

import pytest

TOOL = os.environ.get("TALVEX_TOOL", "talvex")
WAIT = 30  # seconds that a case may wait for the tool to get somewhere


def env():
    e = dict(os.environ)
    e.pop("PLXSIM_DEVICES", None)
    return e


def run(args, cwd, **kwargs):
    kwargs.setdefault("stdout", subprocess.PIPE)
    return subprocess.run([TOOL, *args], cwd=cwd, stderr=subprocess.PIPE, env=env(), timeout=WAIT, **kwargs)


def sequence(n, fmt="bin"):
    if fmt == "bin":
        return struct.pack(f"<{n}I", *range(n))
    return "".join(f"{i}\n" for i in range(n)).encode()


def kind(path):
    """What a name is, its links not followed."""
    try:
        mode = os.lstat(path).st_mode
    except FileNotFoundError:
        return None
    for test, name in ((stat.S_ISLNK, "link"), (stat.S_ISFIFO, "fifo"), (stat.S_ISCHR, "char device"),
                       (stat.S_ISDIR, "directory"), (stat.S_ISREG, "file")):
        if test(mode):
            return name
    return "other"


def listing(folder):
    """{name: kind, or (kind, where it links) for a link} of a folder."""
    return {p.name: ("link", os.readlink(p)) if p.is_symlink() else kind(p) for p in Path(folder).iterdir()}


def device(path):
    st = os.lstat(path)
    return stat.S_ISCHR(st.st_mode), st.st_rdev, st.st_ino


@pytest.fixture(autouse=True)
def devices_stay_devices():
    """/dev/null, /dev/full and /dev/stdout are the same nodes after every case."""
    before = {p: device(p) for p in ("/dev/null", "/dev/full")}
    link = os.readlink("/dev/stdout")
    yield
    assert {p: device(p) for p in before} == before
    assert kind("/dev/stdout") == "link" and os.readlink("/dev/stdout") == link


class FifoPeer(threading.Thread):
    """The other end of a FIFO: reads all of it, or writes `data` to it."""

    def __init__(self, path, data=None):
        super().__init__(daemon=True)
        self.path, self.data, self.got = path, data, b""
        self.start()

    def run(self):
        if self.data is None:
            with open(self.path, "rb") as f:
                self.got = f.read()
        else:
            with open(self.path, "wb") as f:
                f.write(self.data)


# ---- capture ----------------------------------------------------------------------

def capture_cases():
    """(name, set-up, arguments after capture -n 10, exit code, what stderr says,
    what the folder holds afterwards, a check of the written words)."""

    def nothing(d):
        pass

    def old_file(d):
        (d / "old.bin").write_bytes(b"old content")
        (d / "old.bin").chmod(0o640)

    def link_to_file(d):
        (d / "real.bin").write_bytes(b"old")
        (d / "link.bin").symlink_to("real.bin")

    def dangling_link(d):
        (d / "link.bin").symlink_to("new.bin")

    def link_to_null(d):
        (d / "null.bin").symlink_to("/dev/null")

    def link_chain(d):
        (d / "sub").mkdir()
        (d / "sub" / "real.bin").write_bytes(b"old")
        (d / "sub" / "inner.bin").symlink_to("real.bin")
        (d / "outer.bin").symlink_to("sub/inner.bin")

    def plain_file(d):
        (d / "plain").write_bytes(b"not a folder")

    seq = sequence(10)
    return [
        ("new regular file", nothing, ["-O", "out.bin"], 0, "into out.bin (bin)",
         {"out.bin": "file"}, lambda d, out: (d / "out.bin").read_bytes() == seq),
        ("old regular file: replaced, its mode kept", old_file, ["-O", "old.bin"], 0, "into old.bin",
         {"old.bin": "file"},
         lambda d, out: (d / "old.bin").read_bytes() == seq and stat.S_IMODE((d / "old.bin").stat().st_mode) == 0o640),
        ("link: its target is replaced, the link stays", link_to_file, ["-O", "link.bin"], 0, "into real.bin",
         {"link.bin": ("link", "real.bin"), "real.bin": "file"},
         lambda d, out: (d / "real.bin").read_bytes() == seq),
        ("link to a name not there yet", dangling_link, ["-O", "link.bin"], 0, "into new.bin",
         {"link.bin": ("link", "new.bin"), "new.bin": "file"}, lambda d, out: (d / "new.bin").read_bytes() == seq),
        ("link to a link", link_chain, ["-O", "outer.bin"], 0, "into sub/real.bin",
         {"outer.bin": ("link", "sub/inner.bin"), "sub": "directory"},
         lambda d, out: (d / "sub" / "real.bin").read_bytes() == seq and listing(d / "sub") ==
         {"inner.bin": ("link", "real.bin"), "real.bin": "file"}),
        ("link to /dev/null", link_to_null, ["-O", "null.bin"], 0, "into /dev/null",
         {"null.bin": ("link", "/dev/null")}, None),
        ("/dev/null", nothing, ["-O", "/dev/null", "-f", "bin"], 0, "into /dev/null", {}, None),
        ("/dev/full", nothing, ["-O", "/dev/full", "-f", "bin"], 1,
         "talvex: cannot write /dev/full: No space left on device", {}, None),
        ("- is standard output", nothing, ["-O", "-", "-f", "bin"], 0, "into standard output", {},
         lambda d, out: out == seq),
        ("/dev/stdout", nothing, ["-O", "/dev/stdout", "-f", "csv"], 0, "into /dev/stdout", {},
         lambda d, out: out == sequence(10, "csv")),
        ("under a regular file", plain_file, ["-O", "plain/x.bin"], 1, "Not a directory",
         {"plain": "file"}, lambda d, out: (d / "plain").read_bytes() == b"not a folder"),
        ("a directory", nothing, ["-O", "."], 2, "talvex capture: . is a directory", {}, None),
        ("- without a format", nothing, ["-O", "-"], 2, "cannot tell the format of '-'", {}, None),
    ]


@pytest.mark.parametrize("case", capture_cases(), ids=lambda c: c[0])
def test_capture(tmp_path, case):
    name, setup, args, code, says, afterwards, check = case
    setup(tmp_path)
    result = run(["capture", "-n", "10", *args], tmp_path)
    err = result.stderr.decode()
    assert result.returncode == code, err
    assert says in err + result.stdout.decode(errors="replace"), err
    assert listing(tmp_path) == afterwards
    if check:
        assert check(tmp_path, result.stdout)
    if args[1] in ("-", "/dev/stdout") and code == 0:
        assert "captured 10 words" in err  # the summary keeps off the words


def test_capture_to_dev_stdout_redirected_to_a_file_writes_that_file_in_place(tmp_path):
    out = tmp_path / "redirected.csv"
    with open(out, "wb") as f:
        result = run(["capture", "-n", "5", "-O", "/dev/stdout", "-f", "csv"], tmp_path, stdout=f)
    assert result.returncode == 0, result.stderr
    assert out.read_bytes() == sequence(5, "csv")
    assert listing(tmp_path) == {"redirected.csv": "file"}


def test_capture_to_a_fifo_writes_into_it_and_leaves_it_a_fifo(tmp_path):
    fifo = tmp_path / "words.fifo"
    os.mkfifo(fifo)
    reader = FifoPeer(fifo)
    result = run(["capture", "-n", "70000", "-O", str(fifo), "-f", "bin"], tmp_path)
    reader.join(WAIT)
    assert result.returncode == 0, result.stderr
    assert reader.got == sequence(70000)
    assert listing(tmp_path) == {"words.fifo": "fifo"}


def test_an_unwritable_folder_is_refused_and_left_alone(tmp_path):
    if os.geteuid() == 0:
        pytest.skip("root writes into a folder without write permission; 'under a regular file' is the case "
                    "that fails for root too")
    folder = tmp_path / "locked"
    folder.mkdir()
    folder.chmod(0o500)
    try:
        result = run(["capture", "-n", "10", "-O", "locked/x.bin"], tmp_path)
        assert result.returncode == 1
        assert "Permission denied" in result.stderr.decode()
        assert listing(folder) == {}
    finally:
        folder.chmod(0o700)


# ---- signals ----------------------------------------------------------------------

def catches(process, signum):
    """True once the process runs the tool and has its handler for the signal."""
    try:
        if os.path.realpath(f"/proc/{process.pid}/exe") != os.path.realpath(TOOL):
            return False
        for line in Path(f"/proc/{process.pid}/status").read_text().splitlines():
            if line.startswith("SigCgt:"):
                return int(line.split()[1], 16) >> (signum - 1) & 1 == 1
    except FileNotFoundError:
        pass
    return False


def wait_for(condition, what):
    deadline = time.monotonic() + WAIT
    while not condition():
        assert time.monotonic() < deadline, f"the tool never got to {what}"
        time.sleep(0.01)


@pytest.mark.parametrize(
    "signum, code, old, left",
    [
        (signal.SIGINT, 130, b"old content", "big.bin is as it was"),
        (signal.SIGTERM, 143, b"old content", "big.bin is as it was"),
        (signal.SIGINT, 130, None, "no big.bin was made"),
        (signal.SIGTERM, 143, None, "no big.bin was made"),
        (signal.SIGHUP, 129, b"old content", "big.bin is as it was"),
    ],
    ids=["SIGINT, old file", "SIGTERM, old file", "SIGINT, new file", "SIGTERM, new file", "SIGHUP, old file"],
)
def test_a_signal_mid_capture_leaves_no_partial_file(tmp_path, signum, code, old, left):
    if old is not None:
        (tmp_path / "big.bin").write_bytes(old)
    process = subprocess.Popen([TOOL, "capture", "--words", "1000000000", "--out", "big.bin"], cwd=tmp_path,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env())
    try:
        def writing():
            parts = list(tmp_path.glob("big.bin.*.part"))
            return parts and parts[0].stat().st_size > 0
        wait_for(writing, "writing its temporary file")
        process.send_signal(signum)
        out, err = process.communicate(timeout=WAIT)
    finally:
        process.kill()
        process.wait()
    lines = err.decode().splitlines()
    assert process.returncode == code, err
    assert len(lines) == 1 and lines[0].startswith(f"talvex: capture interrupted by {signal.Signals(signum).name} "
                                                   "after ") and lines[0].endswith(f" of 1000000000 words; {left}")
    assert out == b""
    assert listing(tmp_path) == ({"big.bin": "file"} if old else {})
    if old:
        assert (tmp_path / "big.bin").read_bytes() == old


def test_a_signal_while_a_fifo_waits_for_its_reader_ends_the_capture(tmp_path):
    fifo = tmp_path / "nobody.fifo"
    os.mkfifo(fifo)
    process = subprocess.Popen([TOOL, "capture", "-n", "5", "-O", "nobody.fifo", "-f", "bin"], cwd=tmp_path,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env())
    try:
        wait_for(lambda: catches(process, signal.SIGINT), "catching SIGINT")
        time.sleep(0.2)  # into the open that waits for a reader
        process.send_signal(signal.SIGINT)
        _, err = process.communicate(timeout=WAIT)
    finally:
        process.kill()
        process.wait()
    assert process.returncode == 130, err
    assert err.decode() == ("talvex: capture interrupted by SIGINT after 0 of 5 words; nothing was written to "
                            "nobody.fifo\n")
    assert listing(tmp_path) == {"nobody.fifo": "fifo"}


# ---- send -------------------------------------------------------------------------

def send_cases():
    """(name, set-up, --in, extra arguments, exit code, what stderr or stdout says, afterwards)."""
    words = sequence(70000)

    def regular(d):
        (d / "words.bin").write_bytes(words)

    def link(d):
        regular(d)
        (d / "link.bin").symlink_to("words.bin")

    def odd(d):
        (d / "odd.bin").write_bytes(words + b"\1")

    return [
        ("regular file", regular, "words.bin", [], 0, "sent 70000 words from words.bin (bin)",
         {"words.bin": "file"}),
        ("link", link, "link.bin", [], 0, "sent 70000 words from link.bin",
         {"words.bin": "file", "link.bin": ("link", "words.bin")}),
        ("/dev/null, empty", lambda d: None, "/dev/null", ["-f", "bin"], 0, "sent 0 words from /dev/null", {}),
        ("not there", lambda d: None, "gone.bin", [], 2, "--in: File does not exist: gone.bin", {}),
        ("a directory", lambda d: None, ".", ["-f", "bin"], 2, "--in: File is actually a directory", {}),
        ("a length not of whole words sends nothing", odd, "odd.bin", [], 2,
         "odd.bin: 280001 bytes are not a whole number of 32-bit words", {"odd.bin": "file"}),
    ]


@pytest.mark.parametrize("case", send_cases(), ids=lambda c: c[0])
def test_send(tmp_path, case):
    name, setup, source, extra, code, says, afterwards = case
    setup(tmp_path)
    result = run(["send", "--in", source, *extra], tmp_path)
    assert result.returncode == code, result.stderr
    assert says in result.stdout.decode() + result.stderr.decode()
    assert listing(tmp_path) == afterwards


@pytest.mark.parametrize(
    "data, fmt, code, says",
    [
        (sequence(70000), "bin", 0, "sent 70000 words from standard input (bin)"),
        (b"1\n0x2\n\n 3 \n", "csv", 0, "sent 3 words from standard input (csv)"),
        (sequence(40000, "csv") + b"x\n", "csv", 2,
         "standard input line 40001: 'x' is not a number; give a decimal or 0x-hexadecimal number from 0 to "
         "4294967295 (expected one 32-bit word per line) (32768 words were sent before it)"),
    ],
    ids=["binary", "csv", "bad line after a block"],
)
def test_send_from_standard_input(tmp_path, data, fmt, code, says):
    result = run(["send", "--in", "-", "-f", fmt], tmp_path, input=data)
    assert result.returncode == code, result.stderr
    assert says in result.stdout.decode() + result.stderr.decode()
    assert listing(tmp_path) == {}


def test_send_from_a_fifo_reads_it_and_leaves_it_a_fifo(tmp_path):
    fifo = tmp_path / "words.fifo"
    os.mkfifo(fifo)
    writer = FifoPeer(fifo, sequence(100000))
    result = run(["send", "--in", "words.fifo", "-f", "bin"], tmp_path)
    writer.join(WAIT)
    assert result.returncode == 0, result.stderr
    assert "sent 100000 words from words.fifo" in result.stdout.decode()
    assert listing(tmp_path) == {"words.fifo": "fifo"}


@pytest.mark.parametrize("signum, code", [(signal.SIGINT, 130), (signal.SIGTERM, 143)], ids=["SIGINT", "SIGTERM"])
def test_a_signal_mid_send_stops_it_between_blocks(tmp_path, signum, code):
    process = subprocess.Popen([TOOL, "send", "--in", "-", "-f", "bin"], cwd=tmp_path, stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env())
    try:
        wait_for(lambda: catches(process, signum), "catching the signal")
        process.stdin.write(sequence(3 * 32768))
        process.stdin.flush()
        time.sleep(0.2)  # the blocks are sent; the tool waits for more
        process.send_signal(signum)
        out, err = process.communicate(timeout=WAIT)
    finally:
        process.kill()
        process.wait()
    assert process.returncode == code, err
    assert err.decode() == f"talvex: send interrupted by {signal.Signals(signum).name} after 98304 words sent\n"
    assert out == b""


# ---- standard output that cannot be written ------------------------------------------

@pytest.mark.parametrize(
    "args",
    [["scan"], ["scan", "--json"], ["demo", "--blocks", "1"], ["read", "0"], ["--version"], ["--help"],
     ["capture", "-n", "10", "-O", "out.csv"]],
    ids=" ".join,
)
def test_output_lost_on_a_full_disk_is_a_failure(tmp_path, args):
    with open("/dev/full", "wb") as full:
        result = run(args, tmp_path, stdout=full)
    assert result.returncode == 1
    assert result.stderr.decode().endswith("talvex: cannot write standard output: No space left on device\n")
