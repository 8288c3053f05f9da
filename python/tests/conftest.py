"""Shared set-up: the simulator emptied around each test, the simulator's
default devices (two boards, another vendor's device between them), and
board 1 open."""
import os
import subprocess
import sys
from pathlib import Path

import pytest

import talvex
from talvex import sim as simulator

PYTHON_DIR = Path(__file__).resolve().parent.parent
SOURCE_DIR = PYTHON_DIR.parent
INJECTED = 0x2AB  # a bridge status of an injected fault

# The tests' fresh processes run elsewhere: the library directory as an absolute path.
if os.environ.get("TALVEX_LIBRARY_DIR"):
    os.environ["TALVEX_LIBRARY_DIR"] = os.path.abspath(os.environ["TALVEX_LIBRARY_DIR"])


@pytest.fixture
def sim():
    simulator.reset()
    yield simulator
    simulator.reset()


@pytest.fixture
def boards(sim):
    """The simulator's default devices, found: boards 1 and 2 are simulator devices 0 and 2."""
    sim.add_device(sim.VENDOR_PLX, 0x2306, 1, 4)
    sim.add_device(0x8086, 0x1533, 1, 5)
    sim.add_device(sim.VENDOR_PLX, 0x3100, 2, 8)
    return talvex.find_boards()


@pytest.fixture
def board(boards):
    with talvex.Board(1) as opened:
        yield opened


@pytest.fixture
def channel(board):
    with board.open_channel(0) as opened:
        yield opened


def run_python(*args, env=None, cwd=None):
    """Runs this interpreter in a fresh process; the package from the sources."""
    environment = dict(os.environ if env is None else env)
    environment["PYTHONPATH"] = os.pathsep.join(
        filter(None, [str(PYTHON_DIR), environment.get("PYTHONPATH")])
    )
    return subprocess.run(
        [sys.executable, *args], env=environment, cwd=cwd, capture_output=True, text=True, timeout=120
    )
