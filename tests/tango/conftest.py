"""The boards of a test module: a shared segment of simulated boards of the
module's own name, made here from BOARDS before any server starts, and
removed at the end."""
import os

import pytest

from harness import Recorder, Server, unique_name

# Two boards (simulator devices 0 and 2) with another vendor's device between them.
BOARDS = "10B5:2306@01.04,8086:1533@01.05,10B5:3100@02.08"
BOARD_1, BOARD_2 = 0, 2
# The device of a board that is not there (DISABLE), which only the harness
# touches: the server's sync device (Server.sync).
SYNC_DEVICE = "lab/talvex/10"


def shared_boards(devices):
    """Makes a segment of boards of a fresh name; returns (name, the talvex.sim module)."""
    name = unique_name("tango")
    os.environ["PLXSIM_SHARED"] = name
    os.environ["PLXSIM_DEVICES"] = devices
    from talvex import sim

    sim.read_register(0, 0)  # makes the segment, with the devices above
    return name, sim


@pytest.fixture(scope="session")
def sim():
    name, module = shared_boards(BOARDS)
    yield module
    module.remove_shared(name)


@pytest.fixture(scope="module")
def server(sim):
    with Server(["lab/talvex/1", "lab/talvex/2", SYNC_DEVICE], instance="nodb", sync_device=SYNC_DEVICE) as running:
        yield running


@pytest.fixture
def events(server):
    """A recorder of the module's server's events, whose subscriptions end
    with the test (settle() before what the test checks)."""
    recorder = Recorder(server)
    yield recorder
    recorder.close()


@pytest.fixture
def board(server):
    """Board 1's device, ON and initialized, with a fresh status word."""
    proxy = server.proxy("lab/talvex/1")
    proxy.Init()
    proxy.InitializeBoard()
    yield proxy
    if proxy.state().name == "RUNNING":
        proxy.StopStream()
    assert server.alive(), server.output.decode(errors="replace")[-2000:]
