"""Opening and closing a board, its registers and board control, and
failures raising TalvexError with the status the library stored."""
import pytest
from conftest import INJECTED

import talvex
from talvex import InterruptSource

DMA_SOURCE = InterruptSource.DMA

BOARD_CONTROL = 0x00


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
        board.read(0)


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
        board.write(0x10, 5)
        assert board.read(0x10) == 5
    with talvex.Board(1):
        assert sim.devices_open() == 1


def test_a_failed_close_raises_and_leaves_the_board_closed(boards, sim):
    board = talvex.Board(1)
    sim.fail_call("PlxPci_DeviceClose", 1, INJECTED)
    with pytest.raises(talvex.TalvexError) as caught:
        board.close()
    assert (caught.value.status, caught.value.function) == (INJECTED, "TALVEX_Close_Handle")
    assert board.closed


@pytest.mark.parametrize("offset, value", [(0x10, 0xDEADBEEF), (0x14, 0), (0x04, 0x777), (0xFC, 0x80000001)])
def test_registers_read_and_write_the_boards_own(board, sim, offset, value):
    board.write(offset, value)
    assert sim.read_register(0, offset) == value
    sim.write_register(0, offset, value ^ 0xFFFFFFFF)
    assert board.read(offset) == value ^ 0xFFFFFFFF


@pytest.mark.parametrize(
    "call",
    [
        lambda b: b.write(0x10, 1 << 32),
        lambda b: b.write(0x10, -1),
        lambda b: b.read(-4),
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
        ("PlxPci_PciBarSpaceRead", lambda b: b.read(0x10), "TALVEX_Read_Local32"),
        ("PlxPci_PciBarSpaceWrite", lambda b: b.write(0x10, 1), "TALVEX_Write_Local32"),
        ("PlxPci_PciBarSpaceWrite", lambda b: b.initialize(), "TALVEX_Initialize"),
        ("PlxPci_PciBarSpaceRead", lambda b: b.set_input_mode(1), "TALVEX_Set_Input_Mode"),
        ("PlxPci_PciBarSpaceWrite", lambda b: b.set_output_mode(1), "TALVEX_Set_Output_Mode"),
        ("PlxPci_PciBarSpaceWrite", lambda b: b.clear_input(), "TALVEX_Clear_Input_Buffer"),
        ("PlxPci_PciBarSpaceWrite", lambda b: b.clear_output(), "TALVEX_Clear_Output_Buffer"),
        ("ZK_CancelNotification", lambda b: b.autocal(), "TALVEX_Autocal"),
        ("PlxPci_InterruptEnable", lambda b: b.enable_interrupt(0, DMA_SOURCE), "TALVEX_EnableInterrupt"),
        ("PlxPci_InterruptDisable", lambda b: b.disable_interrupt(0, DMA_SOURCE), "TALVEX_DisableInterrupt"),
        (
            "ZK_RegisterForNotification",
            lambda b: b.register_notification(talvex.Event()),
            "TALVEX_Register_Interrupt_Notify",
        ),
        ("PlxPci_DmaChannelOpen", lambda b: b.dma_channel(1), "TALVEX_Open_DMA_Channel"),
        ("PlxPci_DmaTransferBlock", lambda b: b.read_words(8, 0), "TALVEX_DMA_FROM_Buffer"),
        ("PlxPci_DmaTransferBlock", lambda b: b.write_words([1, 2, 3], 0), "TALVEX_DMA_TO_Buffer"),
        ("PlxPci_DmaChannelClose", lambda b: b.dma_channel(1).close(), "TALVEX_Close_DMA_Channel"),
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
    board.write(0x10, 7)
    assert board.read(0x10) == 7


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
