"""DMA streams: read_words against the board's sample sequence, into new
arrays and into the caller's buffers in place; write_words to the output port."""
import ctypes
import math
import tracemalloc
from array import array

import pytest

import talvex


N = 40000  # two transfers: 32768 words, then 7232


def numpy_array(shape, dtype="uint32", step=1):
    numpy = pytest.importorskip("numpy")
    return numpy.zeros(shape, dtype=dtype)[::step]


def words_of(buffer):
    return memoryview(buffer).cast("B").cast("I").tolist()


@pytest.mark.parametrize("n", [0, 1, 32768, 32769, 100000])
def test_read_words_returns_the_sample_sequence_in_transfers_of_at_most_32768_words(channel, sim, n):
    channel.board.clear_input()
    words = channel.read_words(n)
    assert isinstance(words, array) and words.typecode == "I"
    assert words == array("I", range(n))
    assert sim.call_count("PlxPci_DmaTransferBlock") == math.ceil(n / talvex.MAX_WORDS)


def test_queued_input_comes_first_then_the_sequence_goes_on_across_calls(channel, sim):
    channel.board.clear_input()
    sim.push_input(0, [0xA, 0xB, 0xFFFFFFFF])
    assert channel.read_words(5).tolist() == [0xA, 0xB, 0xFFFFFFFF, 0, 1]
    assert channel.board.read_words(3, channel=0).tolist() == [2, 3, 4]


@pytest.mark.parametrize(
    "make",
    [
        lambda: array("I", [0xFFFFFFFF]) * N,
        lambda: bytearray(4 * N),
        lambda: memoryview(bytearray(4 * N)),
        lambda: (ctypes.c_uint32 * N)(),
        lambda: numpy_array(N),
        lambda: numpy_array((N // 4, 4)),
        lambda: numpy_array(N, "<u4"),
    ],
    ids=["array", "bytearray", "memoryview", "ctypes", "numpy", "numpy-2d", "numpy-le"],
)
def test_read_words_fills_the_callers_buffer_in_place(channel, make):
    out = make()
    channel.board.clear_input()
    assert channel.read_words(N, out=out) is out
    assert words_of(out) == list(range(N))


def test_a_larger_buffer_has_only_its_first_words_filled(channel):
    out = array("I", [0xDEADBEEF]) * (N + 3)
    channel.board.clear_input()
    channel.read_words(N, out=out)
    assert out[:N] == array("I", range(N)) and out[N:].tolist() == [0xDEADBEEF] * 3


@pytest.mark.parametrize(
    "n, out, error, message",
    [
        (N, lambda: bytes(4 * N), TypeError, "writable"),
        (N, lambda: [0] * N, TypeError, "buffer of 32-bit unsigned words"),
        (N, lambda: array("d", bytes(8 * N)), TypeError, "format 'd'"),
        (N, lambda: array("i", bytes(4 * N)), TypeError, "format 'i'"),
        (N, lambda: array("H", bytes(4 * N)), TypeError, "format 'H'"),
        (N, lambda: numpy_array(N, ">u4"), TypeError, "format '>I'"),
        (N, lambda: bytearray(4 * N - 1), ValueError, "holds 159999 bytes"),
        (N, lambda: array("I", bytes(4 * N - 4)), ValueError, f"{N} words need"),
        (N, lambda: numpy_array(2 * N, step=2), ValueError, "contiguous"),
        (-1, lambda: None, ValueError, "negative"),
    ],
)
def test_an_unfit_buffer_is_refused_before_any_transfer(channel, sim, n, out, error, message):
    with pytest.raises(error, match=message):
        channel.read_words(n, out=out())
    assert sim.call_count("PlxPci_DmaTransferBlock") == 0


@pytest.mark.parametrize("channel_number", [2, -1, "0"])
def test_a_channel_other_than_0_or_1_is_refused(board, channel_number):
    with pytest.raises(ValueError, match="DMA channel must be 0 or 1"):
        board.read_words(1, channel=channel_number)


def test_a_failure_in_a_later_transfer_stops_the_stream(channel, sim):
    sim.fail_call("PlxPci_DmaTransferBlock", 2, 0x2AB)
    with pytest.raises(talvex.TalvexError) as caught:
        channel.read_words(3 * talvex.MAX_WORDS)
    assert caught.value.status == 0x2AB
    assert sim.call_count("PlxPci_DmaTransferBlock") == 2


@pytest.mark.parametrize("n", [16, 3 * talvex.MAX_WORDS], ids=["one transfer", "three transfers"])
@pytest.mark.parametrize(
    "make", [lambda n: array("I", [0]) * n, lambda n: bytearray(4 * n)], ids=["array", "bytearray"]
)
def test_after_a_failed_transfer_the_next_read_starts_from_success(channel, sim, n, make):
    out = make(n)
    sim.fail_call("PlxPci_DmaTransferBlock", 1, 0x2AB)
    with pytest.raises(talvex.TalvexError) as caught:
        channel.read_words(n, out=out)
    assert caught.value.status == 0x2AB and caught.value.function == "TALVEX_DMA_FROM_Buffer"
    channel.board.clear_input()
    assert channel.read_words(n, out=out) is out
    assert words_of(out) == list(range(n))


@pytest.mark.parametrize("n", [16, 3 * talvex.MAX_WORDS], ids=["one transfer", "three transfers"])
def test_the_callers_array_is_its_own_again_after_a_read(channel, n):
    out = array("I", [0]) * n
    channel.read_words(n, out=out)
    out.append(7)  # no view of it is left behind: it can grow
    with pytest.raises(talvex.TalvexError):
        channel.board.read_words(n, channel=1, out=out)  # channel 1 is not open
    out.extend([8, 9])
    assert out[-3:] == array("I", [7, 8, 9])


def test_a_read_on_a_closed_board_is_refused_before_any_transfer(boards, sim):
    board = talvex.Board(1)
    board.open_channel(0)
    board.close()
    for out in (array("I", [0]) * 16, bytearray(64)):
        with pytest.raises(ValueError, match="board 1 is closed"):
            board.read_words(16, out=out)
    assert sim.call_count("PlxPci_DmaTransferBlock") == 0


def test_a_closed_channel_is_refused_by_the_bridge(board, sim):
    with board.open_channel(1):
        pass
    assert sim.call_count("PlxPci_DmaChannelClose") == 1
    with pytest.raises(talvex.TalvexError) as caught:
        board.read_words(4, channel=1)
    assert caught.value.status == sim.STATUS_CHANNEL


VALUES = [(i * 2654435761) & 0xFFFFFFFF for i in range(N)]


@pytest.mark.parametrize(
    "make",
    [
        lambda: array("I", VALUES),
        lambda: VALUES,
        lambda: iter(VALUES),
        lambda: array("I", VALUES).tobytes(),
        lambda: bytearray(array("I", VALUES).tobytes()),
        lambda: pytest.importorskip("numpy").array(VALUES, dtype="uint32"),
    ],
    ids=["array", "list", "iterator", "bytes", "bytearray", "numpy"],
)
def test_write_words_reaches_the_output_port(channel, sim, make):
    assert channel.write_words(make()) == N
    assert sim.pop_output(0, N + 1).tolist() == VALUES
    assert sim.call_count("PlxPci_DmaTransferBlock") == 2


@pytest.mark.parametrize(
    "words, error",
    [
        (array("d", [1.0]), TypeError),
        (b"\0" * 5, ValueError),
        ([1, -1], OverflowError),
        ([1, 1 << 32], OverflowError),
        ("text", TypeError),
    ],
)
def test_unfit_words_are_refused_before_any_transfer(channel, sim, words, error):
    with pytest.raises(error):
        channel.write_words(words)
    assert sim.call_count("PlxPci_DmaTransferBlock") == 0


@pytest.mark.parametrize(
    "make", [lambda: array("I", [0]) * N, lambda: bytearray(4 * N)], ids=["array", "bytearray"]
)
def test_reading_into_a_buffer_allocates_no_copy_of_the_words(channel, make):
    out = make()
    channel.read_words(N, out=out)  # the first call's one-off allocations
    tracemalloc.start()
    try:
        channel.read_words(N, out=out)
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert peak < 4 * 1024  # a copy of one transfer alone would be 128 KiB


def test_the_output_port_keeps_the_most_recent_words_of_its_depth(channel, sim):
    sim.set_output_depth(0, 1000)
    channel.board.clear_output()
    channel.write_words(array("I", range(2500)))
    assert sim.output_written(0) == 2500
    assert sim.output_dropped(0) == 1500
    assert sim.pop_output(0, 2000).tolist() == list(range(1500, 2500))


def test_the_arguments_of_the_last_transfer_and_register_access(channel, sim):
    channel.board.clear_input()
    channel.read_words(16)
    assert sim.last_arguments("PlxPci_DmaTransferBlock") == (0, 2000)
    channel.board.write_register(0x40, 7)
    assert sim.last_arguments("PlxPci_PciBarSpaceWrite") == (2, 0x40, 4, 2, 0)
    assert sim.last_arguments("PlxPci_DeviceClose") == ()
