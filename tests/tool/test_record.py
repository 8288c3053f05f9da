"""talvex record as a user runs it, on the simulator's default boards: stopped
by SIGINT, SIGTERM or --duration in each format, and each file checked
(HDF5 read back with h5py: the words are the sample sequence, and every
attribute is there; bin and csv hold whole blocks only); a recording onto a
small tmpfs that fills keeps what fit and says so; a failure before the
first block leaves an earlier file as it was.

$TALVEX_TOOL is the tool."""
import os
import signal
import subprocess
import time
import uuid
from pathlib import Path

import numpy
import pytest

try:
    import h5py
except ImportError:  # said as a failure of the HDF5 cases: they must not pass unseen
    h5py = None

TOOL = os.environ.get("TALVEX_TOOL", "talvex")
WAIT = 30
BLOCK = 1000  # words per transfer: not a power of two, so that a cut block shows

ATTRIBUTES = {"board", "model", "bus", "slot", "channel", "input_mode", "output_mode", "autocal", "autocal_bit",
              "start_time", "library_version", "library", "bridge_library", "block_words", "words", "blocks",
              "overruns", "format_version", "stopped_by"}


def env():
    e = dict(os.environ)
    e.pop("PLXSIM_DEVICES", None)
    return e


def hdf5_built():
    result = subprocess.run([TOOL, "record", "-O", "x.h5", "--board", "0"], capture_output=True, text=True,
                            timeout=WAIT)
    return "built without HDF5" not in result.stderr


def read_words(path, fmt):
    """The words of a recording, after checking that it holds whole blocks only."""
    if fmt == "bin":
        data = path.read_bytes()
        assert len(data) % (4 * BLOCK) == 0, len(data)
        return numpy.frombuffer(data, dtype="<u4"), None
    if fmt == "csv":
        text = path.read_bytes()
        assert text == b"" or text.endswith(b"\n")
        lines = text.count(b"\n")
        assert lines % BLOCK == 0, lines
        words = numpy.array(text.split(), dtype=numpy.uint64)
        assert len(words) == lines  # one number a line, and nothing else
        return words, None
    if h5py is None:
        pytest.fail("python3-h5py is not installed (bash scripts/setup.sh tests)")
    with h5py.File(path, "r") as f:
        assert list(f.keys()) == ["words"]
        words = f["words"]
        assert words.dtype == "<u4" and words.maxshape == (None,) and words.chunks == (BLOCK,)
        assert len(words) % BLOCK == 0
        return words[:], dict(words.attrs)


def check_recording(path, fmt, stopped_by):
    words, attrs = read_words(path, fmt)
    assert len(words) > 0
    # The sample sequence from 0: nothing lost or doubled.
    assert (words == numpy.arange(len(words), dtype=numpy.uint64)).all()
    if attrs is not None:
        assert set(attrs) == ATTRIBUTES
        assert attrs["words"] == len(words) and attrs["blocks"] == len(words) // BLOCK
        assert attrs["block_words"] == BLOCK and attrs["overruns"] == 0
        assert attrs["board"] == 1 and attrs["model"] == "TALVEX-DIO32" and (attrs["bus"], attrs["slot"]) == (1, 4)
        assert attrs["stopped_by"] == stopped_by and attrs["autocal"] == "not run"
        assert attrs["start_time"].endswith("Z") and "(the simulator)" in attrs["bridge_library"]
        assert attrs["library_version"].count(".") == 2
    return len(words)


def started(tmp_path, name):
    """True once the recording has written blocks into its temporary file
    (an HDF5 file has a few kilobytes of its own from the start)."""
    return any(p.stat().st_size > 64 * 1024 for p in tmp_path.glob(f"{name}.*.part"))


def wait_for(condition, what):
    deadline = time.monotonic() + WAIT
    while not condition():
        assert time.monotonic() < deadline, f"the tool never got to {what}"
        time.sleep(0.005)


@pytest.mark.parametrize("fmt", ["hdf5", "bin", "csv"])
@pytest.mark.parametrize("stop, code", [(signal.SIGINT, 130), (signal.SIGTERM, 143), ("duration", 0)],
                         ids=["SIGINT", "SIGTERM", "duration"])
def test_a_stopped_recording_is_complete(tmp_path, fmt, stop, code):
    if fmt == "hdf5" and not hdf5_built():
        pytest.skip("this talvex was built without HDF5")
    name = {"hdf5": "rec.h5", "bin": "rec.bin", "csv": "rec.csv"}[fmt]
    # --max-size only as a backstop, far beyond what a signal lets it reach.
    args = [TOOL, "record", "-O", name, "--block", str(BLOCK), "--max-size", "400M"]
    if stop == "duration":
        args += ["--duration", "100ms"]
    process = subprocess.Popen(args, cwd=tmp_path, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env())
    try:
        if stop != "duration":
            wait_for(lambda: started(tmp_path, name), "recording")
            process.send_signal(stop)
        out, err = process.communicate(timeout=WAIT)
    finally:
        process.kill()
        process.wait()
    out, err = out.decode(), err.decode()
    assert process.returncode == code, err
    assert sorted(p.name for p in tmp_path.iterdir()) == [name]  # no temporary file is left
    stopped_by = "duration" if stop == "duration" else signal.Signals(stop).name
    words = check_recording(tmp_path / name, fmt, stopped_by)
    blocks = words // BLOCK
    kept = f"kept {words} words ({blocks} blocks) in {name} ({fmt})"
    if stop == "duration":
        assert err == ""
        assert out.startswith(f"recorded {words} words ({blocks} blocks) from board 1, DMA channel 0, in ")
        assert out.endswith(f" s into {name} ({fmt}): --duration reached\n")
    else:
        assert out == ""
        assert err.startswith(f"talvex: recording stopped by {stopped_by} after {words} words ({blocks} blocks) ")
        assert err.endswith(f"; {kept}\n") and err.count("\n") == 1


def test_limits_end_the_recording_exactly_and_json_sums_it_up(tmp_path):
    result = subprocess.run([TOOL, "record", "-O", "w.csv", "--words", "2500", "--block", str(BLOCK), "--json"],
                            cwd=tmp_path, capture_output=True, text=True, env=env(), timeout=WAIT)
    assert result.returncode == 0, result.stderr
    assert (tmp_path / "w.csv").read_text() == "".join(f"{i}\n" for i in range(2500))
    import json
    summary = json.loads(result.stdout)
    assert summary["words"] == 2500 and summary["blocks"] == 3 and summary["stopped_by"] == "words"
    assert summary["failure"] is None and summary["status"] == 512 and summary["status_name"] == "success"

    result = subprocess.run([TOOL, "record", "-O", "s.bin", "--max-size", "10K"], cwd=tmp_path, capture_output=True,
                            text=True, env=env(), timeout=WAIT)
    assert result.returncode == 0, result.stderr
    assert (tmp_path / "s.bin").stat().st_size == 10240
    assert result.stdout.endswith(": --max-size reached\n")


def test_a_failure_before_the_first_block_leaves_the_old_file(tmp_path):
    (tmp_path / "old.bin").write_bytes(b"old content")
    result = subprocess.run([TOOL, "record", "-O", "old.bin", "--board", "3", "-d", "1"], cwd=tmp_path,
                            capture_output=True, text=True, env=env(), timeout=WAIT)
    assert result.returncode == 1
    assert result.stderr.startswith("talvex: board 3 not found: boards 1 to 2 found")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["old.bin"]
    assert (tmp_path / "old.bin").read_bytes() == b"old content"


@pytest.fixture
def small_disk(tmp_path):
    """A tmpfs of 1 MiB, mounted for the test (root only)."""
    if os.geteuid() != 0:
        pytest.skip("mounting a small tmpfs needs root")
    folder = tmp_path / f"disk-{uuid.uuid4().hex[:8]}"
    folder.mkdir()
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", str(folder)], capture_output=True,
                             text=True)
    if mounted.returncode != 0:
        pytest.skip(f"cannot mount a tmpfs here: {mounted.stderr.strip()}")
    try:
        yield folder
    finally:
        subprocess.run(["umount", "-l", str(folder)], check=True)


@pytest.mark.parametrize("fmt", ["bin", "csv", "hdf5"])
def test_a_full_disk_keeps_what_fit_and_says_so(small_disk, fmt):
    if fmt == "hdf5" and not hdf5_built():
        pytest.skip("this talvex was built without HDF5")
    name = {"hdf5": "full.h5", "bin": "full.bin", "csv": "full.csv"}[fmt]
    result = subprocess.run([TOOL, "record", "-O", name, "--block", str(BLOCK), "-d", "60s"], cwd=small_disk,
                            capture_output=True, text=True, env=env(), timeout=WAIT)
    assert result.returncode == 1, result.stderr
    assert sorted(p.name for p in small_disk.iterdir()) == [name]
    words = check_recording(small_disk / name, fmt, "disk full")
    assert words * (11 if fmt == "csv" else 4) > 256 * 1024  # most of the disk was used
    reason = "no room for the next block" if fmt == "hdf5" else "No space left on device"
    assert result.stderr.startswith("talvex: ") and reason in result.stderr, result.stderr
    assert result.stderr.endswith(f"; kept {words} words ({words // BLOCK} blocks) in {name} ({fmt})\n")
