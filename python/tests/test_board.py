"""Opening and closing a board, its registers and board control, and
failures raising TalvexError with the status the library stored."""
import gc
import threading
import time

import pytest
from conftest import INJECTED, run_python

import talvex
from talvex import InterruptSource


BOARD_CONTROL = 0x00
AUTOCAL_START = 1 << 13


def test_a_board_holds_its_device_and_buffers_while_open(boards, sim):
    with talvex.Board(2) as board:
        assert (sim.devices_open(), sim.buffers_held()) == (1, 2)
        assert sim.call_count("PlxPci_DeviceOpen") == 1
        assert not board.closed
    assert (sim.devices_open(), sim.buffers_held()) == (0, 0)
    assert board.closed
    board.close()  # again: nothing happens
    assert sim.call_count("PlxPci_DeviceClose") == 1
    with pytest.raises(ValueError, match="board 2 is closed"):
        board.read_register(0)


@pytest.mark.parametrize(
    "number, fault, error, status, name",
    [
        (0, None, talvex.TalvexError, 0x206, "invalid board number"),
        (11, None, talvex.TalvexError, 0x206, "invalid board number"),
        (3, None, talvex.BoardNotFound, None, None),
        (1, ("PlxPci_DeviceOpen", 1), talvex.TalvexError, INJECTED, "bridge API status"),
        (1, ("PlxPci_PhysicalMemoryAllocate", 1), talvex.TalvexError, 0x213, "resource not obtained"),
        (1, ("PlxPci_PhysicalMemoryMap", 2), talvex.TalvexError, 0x213, "resource not obtained"),
    ],
)
def test_a_failed_open_raises_and_keeps_nothing(boards, sim, number, fault, error, status, name):
    if fault:
        sim.fail_call(*fault, INJECTED)
    with pytest.raises(error) as caught:
        talvex.Board(number)
    if status is not None:
        assert (caught.value.status, caught.value.name, caught.value.function) == (
            status,
            name,
            "TALVEX_Get_Handle",
        )
    assert (sim.devices_open(), sim.buffers_held()) == (0, 0)


def test_a_board_open_in_this_process_is_not_opened_again(boards, sim):
    with talvex.Board(1) as board:
        with pytest.raises(ValueError, match="board 1 is already open"):
            talvex.Board(1)
        assert sim.call_count("PlxPci_DeviceOpen") == 1
        board.write_register(0x10, 5)
        assert board.read_register(0x10) == 5
    with talvex.Board(1):
        assert sim.devices_open() == 1


def held(sim):
    """Device objects, buffers, notifications of board 1 and its open DMA channels."""
    channels = sim.call_count("PlxPci_DmaChannelOpen") - sim.call_count("PlxPci_DmaChannelClose")
    return sim.devices_open(), sim.buffers_held(), sim.notifications(0), channels


def open_everything():
    """Board 1 with DMA channel 0 open and an event registered for its interrupt."""
    board = talvex.Board(1)
    board.open_channel(0)
    event = talvex.Event()
    board.notify_dma(event, 0)
    return board, event


def drop_in_a_cycle(board):
    board.itself = board  # only the cycle collector finds it


@pytest.mark.parametrize("drop", [lambda board: None, drop_in_a_cycle], ids=["dropped", "in_a_cycle"])
def test_a_board_left_unclosed_is_released_when_collected_and_opens_again(boards, sim, drop):
    board, event = open_everything()
    assert held(sim) == (1, 2, 1, 1)
    drop(board)
    del board
    gc.collect()
    assert held(sim) == (0, 0, 0, 0)
    assert sim.call_count("PlxPci_DeviceClose") == 1
    with talvex.Board(1) as again, again.open_channel(0):  # the channel was closed too
        assert held(sim) == (1, 2, 0, 1)
    event.close()


def test_a_board_is_released_once(boards, sim):
    board, event = open_everything()
    board.close()
    assert held(sim) == (0, 0, 0, 0)
    board.close()
    del board
    gc.collect()
    assert sim.call_count("PlxPci_DeviceClose") == 1
    assert sim.call_count("ZK_CancelNotification") == 1
    event.close()


# At exit, the boards' finalizers run before a handler registered before
# the first of them: it sees what they left.
EXIT_SCRIPT = """
import atexit, weakref
import talvex
from talvex import sim
assert not weakref.finalize._registered_with_atexit
atexit.register(lambda: print("at exit", sim.devices_open(), sim.buffers_held(), sim.notifications(0),
                              sim.call_count("PlxPci_DmaChannelClose"), sim.call_count("PlxPci_DeviceClose")))
sim.reset()
sim.add_device(sim.VENDOR_PLX, 0x2306, 1, 4)
talvex.find_boards()
board = talvex.Board(1)
board.open_channel(0)
board.notify_dma(talvex.Event(), 0)
print("open", sim.devices_open(), sim.buffers_held(), sim.notifications(0))
"""


def test_a_board_left_open_at_exit_is_released():
    result = run_python("-c", EXIT_SCRIPT)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "open 1 2 1\nat exit 0 0 0 1 1\n"
    assert result.stderr == ""


def test_a_close_from_another_thread_waits_for_the_call_in_progress(board, sim):
    sim.set_autocal(0, delay_ms=300)
    outcome = []
    calibration = threading.Thread(target=lambda: outcome.append(board.autocal()))
    calibration.start()
    while not sim.read_register(0, BOARD_CONTROL) & AUTOCAL_START:
        time.sleep(0.001)
    board.close()
    calibration.join()
    assert outcome == [talvex.AutocalResult.PASSED]
    assert held(sim)[:3] == (0, 0, 0)


def test_a_failed_close_raises_and_leaves_the_board_closed(boards, sim):
    board = talvex.Board(1)
    sim.fail_call("PlxPci_DeviceClose", 1, INJECTED)
    with pytest.raises(talvex.TalvexError) as caught:
        board.close()
    assert (caught.value.status, caught.value.function) == (INJECTED, "TALVEX_Close_Handle")
    assert board.closed


@pytest.mark.parametrize("offset, value", [(0x10, 0xDEADBEEF), (0x14, 0), (0x04, 0x777), (0xFC, 0x80000001)])
def test_registers_read_and_write_the_boards_own(board, sim, offset, value):
    board.write_register(offset, value)
    assert sim.read_register(0, offset) == value
    sim.write_register(0, offset, value ^ 0xFFFFFFFF)
    assert board.read_register(offset) == value ^ 0xFFFFFFFF


@pytest.mark.parametrize(
    "call",
    [
        lambda b: b.write_register(0x10, 1 << 32),
        lambda b: b.write_register(0x10, -1),
        lambda b: b.read_register(-4),
        lambda b: b.set_input_mode(-1),
    ],
)
def test_values_beyond_32_bits_are_refused_before_any_call(board, sim, call):
    calls = sim.call_count("PlxPci_PciBarSpaceRead") + sim.call_count("PlxPci_PciBarSpaceWrite")
    with pytest.raises(ValueError, match="32 bits"):
        call(board)
    assert sim.call_count("PlxPci_PciBarSpaceRead") + sim.call_count("PlxPci_PciBarSpaceWrite") == calls


@pytest.mark.parametrize(
    "before, operation, after",
    [
        (0x100, lambda b: b.set_input_mode(0x5), 0x105),
        (0x000, lambda b: b.set_input_mode(0x1F), 0x00F),
        (0x003, lambda b: b.set_output_mode(1), 0x103),
        (0x103, lambda b: b.set_output_mode(2), 0x003),
        (0x123, lambda b: b.initialize(), 0x000),
    ],
)
def test_board_control_sets_its_fields(board, sim, before, operation, after):
    sim.write_register(0, BOARD_CONTROL, before)
    operation(board)
    assert sim.read_register(0, BOARD_CONTROL) == after


@pytest.mark.parametrize(
    "operation, call, function",
    [
        ("PlxPci_PciBarSpaceRead", lambda b: b.read_register(0x10), "TALVEX_Read_Local32"),
        ("PlxPci_PciBarSpaceWrite", lambda b: b.write_register(0x10, 1), "TALVEX_Write_Local32"),
        ("PlxPci_PciBarSpaceWrite", lambda b: b.initialize(), "TALVEX_Initialize"),
        ("PlxPci_PciBarSpaceRead", lambda b: b.set_input_mode(1), "TALVEX_Set_Input_Mode"),
        ("PlxPci_PciBarSpaceWrite", lambda b: b.set_output_mode(1), "TALVEX_Set_Output_Mode"),
        ("PlxPci_PciBarSpaceWrite", lambda b: b.clear_input(), "TALVEX_Clear_Input_Buffer"),
        ("PlxPci_PciBarSpaceWrite", lambda b: b.clear_output(), "TALVEX_Clear_Output_Buffer"),
        ("ZK_CancelNotification", lambda b: b.autocal(), "TALVEX_Autocal"),
        ("PlxPci_InterruptEnable", lambda b: b.enable_dma_interrupt(0), "TALVEX_EnableInterrupt"),
        ("PlxPci_InterruptDisable", lambda b: b.disable_dma_interrupt(0), "TALVEX_DisableInterrupt"),
        (
            "ZK_RegisterForNotification",
            lambda b: b.notify_local(talvex.Event()),
            "TALVEX_Register_Interrupt_Notify",
        ),
        ("PlxPci_DmaChannelOpen", lambda b: b.open_channel(1), "TALVEX_Open_DMA_Channel"),
        ("PlxPci_DmaTransferBlock", lambda b: b.read_words(8, 0), "TALVEX_DMA_FROM_Buffer"),
        ("PlxPci_DmaTransferBlock", lambda b: b.write_words([1, 2, 3], 0), "TALVEX_DMA_TO_Buffer"),
        ("PlxPci_DmaChannelClose", lambda b: b.open_channel(1).close(), "TALVEX_Close_DMA_Channel"),
    ],
)
def test_a_failing_bridge_call_raises_its_status_and_the_next_call_starts_afresh(
    channel, sim, operation, call, function
):
    board = channel.board
    sim.fail_call(operation, 1, INJECTED)
    with pytest.raises(talvex.TalvexError) as caught:
        call(board)
    assert (caught.value.status, caught.value.name, caught.value.function) == (
        INJECTED,
        "bridge API status",
        function,
    )
    assert f"{function} failed: bridge API status 0x2AB" in str(caught.value)
    assert sim.call_count(operation) >= 1
    board.write_register(0x10, 7)
    assert board.read_register(0x10) == 7


def test_a_status_without_a_name_of_its_own_is_a_bridge_api_status():
    assert [talvex.status_name(s) for s in (0x200, 0x213, 0x2E4, 0x2AB, -1)] == [
        "success",
        "resource not obtained",
        "invalid argument",
        "bridge API status",
        "bridge API status",
    ]
    assert [talvex.status_text(s) for s in (0x213, 0x2E8, 0x2AB, -1)] == [
        "0x213 (resource not obtained)",
        "0x2E8 (DMA channel not open, or already open)",
        "bridge API status 0x2AB",
        "bridge API status 0xFFFFFFFF",
    ]


@pytest.mark.parametrize(
    "status, simulator, name, text",
    [
        (0x213, False, "resource not obtained", "0x213 (resource not obtained)"),
        (0x213, True, "resource not obtained", "0x213 (resource not obtained)"),
        (0x2E4, True, "invalid argument", "0x2E4 (invalid argument)"),
        (0x2E4, False, "bridge API status", "bridge API status 0x2E4"),
        (0x2EB, False, "bridge API status", "bridge API status 0x2EB"),
        (0x2AB, True, "bridge API status", "bridge API status 0x2AB"),
    ],
)
def test_the_simulators_statuses_are_named_only_in_front_of_the_simulator(status, simulator, name, text):
    assert talvex.bridge_status_name(status, simulator) == name
    assert talvex.bridge_status_text(status, simulator) == text


def test_the_simulator_says_it_is_the_simulator_and_errors_are_named_so(board):
    assert talvex.bridge_is_simulator()
    with pytest.raises(talvex.TalvexError) as caught:
        board.read(2)
    assert (caught.value.status, caught.value.name) == (0x2E4, "invalid argument")
    assert "TALVEX_Read_Local32 failed: 0x2E4 (invalid argument)" in str(caught.value)


@pytest.mark.parametrize(
    "devices, number, said",
    [
        (0, 1, "no discovery has found a board; call talvex.find_boards() before opening one"),
        (2, 3, "the last discovery found 2 boards, 1 to 2"),
    ],
)
def test_a_board_not_found_is_a_talvex_error_that_says_what_to_do(sim, devices, number, said):
    for slot in range(devices):
        sim.add_device(sim.VENDOR_PLX, 0x2306, 1, slot)
    talvex.find_boards()
    with pytest.raises(talvex.TalvexError) as caught:
        talvex.Board(number)
    error = caught.value
    assert isinstance(error, talvex.BoardNotFound) and isinstance(error, LookupError)
    assert (error.status, error.name, error.function) == (0x206, "invalid board number", "TALVEX_Get_Handle")
    assert (error.board, error.found) == (number, devices)
    assert str(error) == f"TALVEX_Get_Handle failed: 0x206 (invalid board number): board {number} not found: " + said + (
        " (on a machine without boards, run on the simulated boards: plxsim-run python3 ...)" if devices == 0 else ""
    )


@pytest.mark.parametrize(
    "old, call, new",
    [
        ("read", lambda b: b.read(0x10), "read_register"),
        ("write", lambda b: b.write(0x10, 3), "write_register"),
        ("dma_channel", lambda b: b.dma_channel(1).close(), "open_channel"),
        ("enable_interrupt", lambda b: b.enable_interrupt(1, talvex.InterruptSource.DMA), "enable_local_interrupt"),
        ("disable_interrupt", lambda b: b.disable_interrupt(1, talvex.InterruptSource.DMA), "disable_local_interrupt"),
        ("register_notification", lambda b: b.register_notification(talvex.Event()).cancel(), "notify_local"),
    ],
)
def test_the_first_names_still_work_and_warn_with_their_replacement(board, sim, old, call, new):
    with pytest.warns(DeprecationWarning, match=f"Board.{old} is deprecated: use {new}"):
        call(board)
    assert sim.read_register(0, 0x10) == (3 if old == "write" else 0)


def test_the_first_interrupt_names_do_what_the_new_ones_do(board, sim):
    with pytest.warns(DeprecationWarning):
        board.enable_interrupt(1, talvex.InterruptSource.DMA)
    assert sim.interrupt_enables(0) & 0x80
    board.disable_dma_interrupt(1)
    assert sim.interrupt_enables(0) & 0x80 == 0
