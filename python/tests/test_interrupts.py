"""Autocalibration, interrupt waits on events of the platform layer, and the events themselves."""
import sys

import pytest
from conftest import run_python

import talvex
from talvex import AutocalResult, InterruptSource

LOCAL, DMA = InterruptSource.LOCAL, InterruptSource.DMA
INTERRUPT_CONTROL = 0x04
linux_only = pytest.mark.skipif(
    sys.platform == "win32", reason="the kernel's events take no injected failure"
)


@pytest.mark.parametrize(
    "result_bit, fail_event, expected",
    [
        (1, False, AutocalResult.PASSED),
        (0, False, AutocalResult.FAILED),
        pytest.param(1, True, AutocalResult.NO_EVENT, marks=linux_only),
    ],
)
def test_autocal_reports_how_the_calibration_ended(board, sim, result_bit, fail_event, expected):
    sim.set_autocal(0, delay_ms=20, result_bit=result_bit)
    events = sim.events_open() if sys.platform != "win32" else 0
    if fail_event:
        sim.fail_next_event_create()
    assert board.autocal() is expected
    assert sim.notifications(0) == 0
    assert sim.read_register(0, INTERRUPT_CONTROL) & 0xF == 0
    if sys.platform != "win32":
        assert sim.events_open() == events


def enable(board, source, selection):
    if source == LOCAL:
        board.enable_local_interrupt(selection)
    else:
        board.enable_dma_interrupt(selection)


def disable(board, source, selection):
    if source == LOCAL:
        board.disable_local_interrupt(selection)
    else:
        board.disable_dma_interrupt(selection)


def notify(board, event, source, channel):
    return board.notify_local(event) if source == LOCAL else board.notify_dma(event, channel)


@pytest.mark.parametrize(
    "source, channel, selection, enabled",
    [(LOCAL, 0, 0x001, 0x04), (DMA, 0, 0, 0x40), (DMA, 1, 1, 0x80)],
    ids=["local", "dma0", "dma1"],
)
def test_an_interrupt_signals_the_registered_event(board, sim, source, channel, selection, enabled):
    with talvex.Event() as event:
        enable(board, source, selection)
        assert sim.interrupt_enables(0) & enabled
        with notify(board, event, source, channel) as notification:
            assert sim.notifications(0) == 1
            assert notification.record.Event == event.handle
            if source == LOCAL:
                sim.raise_interrupt(0, sim.INTERRUPT_LOCAL)
            else:
                with board.open_channel(channel) as dma:
                    dma.read_words(16)
            assert event.wait(10) is True
        assert not notification.active and sim.notifications(0) == 0
        disable(board, source, selection)
        assert sim.interrupt_enables(0) & enabled == 0


def test_closing_the_board_cancels_its_notifications(board, sim):
    with talvex.Event() as event:
        board.notify_dma(event, 1)
        board.notify_local(event)
        assert sim.notifications(0) == 2
        board.close()
        assert sim.notifications(0) == 0


@pytest.mark.parametrize(
    "manual_reset, actions, waits",
    [
        (False, [], [False]),
        (False, ["set"], [True, False]),
        (True, ["set"], [True, True]),
        (False, ["set", "set"], [True, False]),
    ],
)
def test_events_behave_as_the_kernels(manual_reset, actions, waits):
    with talvex.Event(manual_reset=manual_reset) as event:
        for action in actions:
            getattr(event, action)()
        assert [event.wait(0) for _ in waits] == waits


def test_a_closed_event_is_refused():
    event = talvex.Event()
    event.close()
    event.close()
    assert event.closed
    with pytest.raises(ValueError, match="closed"):
        event.wait(0)


@pytest.mark.parametrize(
    "timeout, error",
    [(-1, ValueError), (-0.001, ValueError), (float("nan"), ValueError), ("1", TypeError)],
)
def test_a_wait_refuses_a_timeout_that_is_no_time(timeout, error):
    with talvex.Event(signalled=True) as event:
        with pytest.raises(error, match="timeout"):
            event.wait(timeout)
        assert event.wait(0) is True  # the refused wait did not take the signal


@pytest.mark.parametrize("timeout, signalled", [(0, False), (0.12, False), (float("inf"), True), (None, True)])
def test_a_wait_in_slices_still_ends_as_it_should(timeout, signalled):
    with talvex.Event(manual_reset=not signalled, signalled=signalled) as event:
        assert event.wait(timeout) is signalled


# SIGINT while a long wait is under way, sent from another thread once the
# wait has begun: KeyboardInterrupt must end the wait, not its time-out.
SIGINT_SCRIPT = """
import os, signal, sys, threading, time
import talvex
from talvex import sim

def interrupt_when(started):
    def send():
        while not started():
            time.sleep(0.005)
        time.sleep(0.1)
        os.kill(os.getpid(), signal.SIGINT)
    threading.Thread(target=send, daemon=True).start()

if sys.argv[1] == "event":
    event = talvex.Event()
    waiting = threading.Event()
    interrupt_when(waiting.is_set)
    waiting.set()
    start = time.monotonic()
    try:
        event.wait(60)
        print("not interrupted")
    except KeyboardInterrupt:
        print("interrupted", "before" if time.monotonic() - start < 30 else "after", "the time-out")
else:
    sim.reset()
    sim.add_device(sim.VENDOR_PLX, 0x2306, 1, 4)
    sim.set_autocal(0, delay_ms=2000)
    talvex.find_boards()
    with talvex.Board(1) as board:
        interrupt_when(lambda: sim.read_register(0, 0) & 0x2000)
        try:
            print("calibration", board.autocal())
        except KeyboardInterrupt:
            running = bool(sim.read_register(0, 0) & 0x2000)
            print("interrupted, calibration", "still running" if running else "over")
    # The close waited for the calibration to end in the library.
    print("closed", sim.devices_open(), sim.buffers_held(), sim.notifications(0))
"""


@pytest.mark.parametrize(
    "wait, expected",
    [
        ("event", "interrupted before the time-out\n"),
        ("autocal", "interrupted, calibration still running\nclosed 0 0 0\n"),
    ],
)
def test_ctrl_c_ends_a_long_wait(wait, expected):
    result = run_python("-c", SIGINT_SCRIPT, wait)
    assert (result.stdout, result.stderr, result.returncode) == (expected, "", 0)
