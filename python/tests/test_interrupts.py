"""Autocalibration, interrupt waits on events of the platform layer, and the events themselves."""
import sys

import pytest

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


@pytest.mark.parametrize(
    "source, channel, selection, enabled",
    [(LOCAL, 0, 0x001, 0x04), (DMA, 0, 0, 0x40), (DMA, 1, 1, 0x80)],
    ids=["local", "dma0", "dma1"],
)
def test_an_interrupt_signals_the_registered_event(board, sim, source, channel, selection, enabled):
    with talvex.Event() as event:
        board.enable_interrupt(selection, source)
        assert sim.interrupt_enables(0) & enabled
        with board.register_notification(event, source, channel) as notification:
            assert sim.notifications(0) == 1
            assert notification.record.Event == event.handle
            if source == LOCAL:
                sim.raise_interrupt(0, sim.INTERRUPT_LOCAL)
            else:
                with board.dma_channel(channel) as dma:
                    dma.read_words(16)
            assert event.wait(10) is True
        assert not notification.active and sim.notifications(0) == 0
        board.disable_interrupt(selection, source)
        assert sim.interrupt_enables(0) & enabled == 0


def test_closing_the_board_cancels_its_notifications(board, sim):
    with talvex.Event() as event:
        board.register_notification(event, DMA, 1)
        board.register_notification(event, LOCAL)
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
