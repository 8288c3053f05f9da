"""Discovery and the Board: the Pythonic layer over the C functions."""
import ctypes
import enum
import functools
import operator
import re
import threading
import weakref
from array import array
from ctypes import c_uint32, c_void_p
from typing import NamedTuple

from . import _api
from ._api import MAX_WORDS, STATUS_NO_RESOURCE, STATUS_SUCCESS, library
from ._buffers import STATUS_TYPECODE, WORD_TYPECODE, is_buffer, new_words, word_view, words_from
from ._errors import BoardNotFound, StatusWord, TalvexError, deprecated, deprecated_alias
from ._events import WAIT_SLICE, notify_value

_READ = "TALVEX_DMA_FROM_Buffer"
_WRITE = "TALVEX_DMA_TO_Buffer"


class AutocalResult(enum.IntEnum):
    """How an autocalibration ended (the value TALVEX_Autocal returned)."""

    FAILED = 0
    PASSED = 1
    TIMED_OUT = _api.AUTOCAL_TIMED_OUT
    NO_EVENT = _api.AUTOCAL_NO_EVENT


class InterruptSource(enum.IntEnum):
    """LOCAL: the board's local interrupt (InterruptControl's fields); DMA: a DMA
    channel's: the `source` of TALVEX_EnableInterrupt (TALVEX_INTERRUPT_LOCAL,
    TALVEX_INTERRUPT_DMA)."""

    LOCAL = _api.INTERRUPT_LOCAL
    DMA = _api.INTERRUPT_DMA


class BoardInfo(NamedTuple):
    """One board of the discovery report."""

    number: int
    bus: int
    slot: int
    sub_device_id: int
    model: str

    def __repr__(self):
        return (
            f"BoardInfo(number={self.number}, bus=0x{self.bus:02X}, slot=0x{self.slot:02X}, "
            f"sub_device_id=0x{self.sub_device_id:04X}, model={self.model!r})"
        )


_REPORT_LINE = re.compile(
    r"Board # - (\d+) : Bus - ([0-9A-F]+) : Slot - ([0-9A-F]+) : SSID - ([0-9A-F]+) : Type - (.*)"
)
_NO_DEVICES = "No Devices Available"


def _discover():
    report = ctypes.create_string_buffer(_api.REPORT_SIZE)
    count = library().TALVEX_FindBoards(report)
    return count, report.value.decode("ascii", "replace")


def parse_report(text):
    """The boards of a discovery report, as BoardInfo records."""
    boards = []
    for line in text.splitlines():
        match = _REPORT_LINE.fullmatch(line)
        if match:
            number, bus, slot, ssid, model = match.groups()
            boards.append(BoardInfo(int(number), int(bus, 16), int(slot, 16), int(ssid, 16), model))
        elif line != _NO_DEVICES:
            raise ValueError(f"not a line of the discovery report: {line!r}")
    return boards


def scan():
    """Runs a discovery and returns its report text, as `talvex scan` prints it."""
    return _discover()[1]


def find_boards():
    """Runs a discovery and returns the boards found, numbered from 1."""
    count, text = _discover()
    boards = parse_report(text)
    if len(boards) != count:
        raise ValueError(f"the discovery found {count} boards but its report lists {len(boards)}")
    return boards


def _u32(value, what):
    value = operator.index(value)
    if not 0 <= value <= 0xFFFFFFFF:
        raise ValueError(f"{what} must fit 32 bits unsigned, not {value}")
    return value


def _i32(value, what):
    value = operator.index(value)
    if not -0x80000000 <= value <= 0x7FFFFFFF:
        raise ValueError(f"{what} must fit 32 bits signed, not {value}")
    return value


def _channel(channel):
    if channel not in (_api.DMA_CHANNEL_0, _api.DMA_CHANNEL_1):
        raise ValueError(f"DMA channel must be 0 or 1, not {channel!r}")
    return int(channel)


# The board numbers that a Board holds open: the library keeps one set of
# resources per board number, so a second open would overwrite the first's.
# Reentrant: a finalizer that the garbage collector runs inside an open of
# the same thread takes it too.
_open_boards = set()
_open_lock = threading.RLock()

def _deprecated(name, replacement):
    deprecated(f"Board.{name}", replacement, stacklevel=3)


class _Holdings:
    """What an open board holds in the library: its DMA channels open and its
    notifications registered, each with the record and event that must stay
    alive until its cancel. Kept apart from the Board, so that the Board's
    finalizer can release it; `lock` is held by every call of the board, and
    by the release, which therefore never runs beside a call."""

    def __init__(self, lib, number):
        self.lib = lib
        self.number = number
        self.lock = threading.RLock()
        self.open = False  # until the board is opened
        self.channels = set()
        self.notifications = []  # (NotifyObject, Event), in the order registered

    def release(self):
        """Cancels the notifications, closes the channels, then the board;
        once. Returns the TalvexError of what failed (the board's close before
        the rest), or None."""
        failures = []
        with self.lock:
            if not self.open:
                return None
            self.open = False
            for record, _event in self.notifications:
                status = StatusWord()
                self.lib.TALVEX_Cancel_Interrupt_Notify(self.number, ctypes.byref(record), status.reset())
                if status.word.value != STATUS_SUCCESS:
                    failures.append(TalvexError(status.word.value, "TALVEX_Cancel_Interrupt_Notify"))
            self.notifications.clear()
            for channel in sorted(self.channels):
                status = StatusWord()
                self.lib.TALVEX_Close_DMA_Channel(self.number, channel, status.reset())
                if status.word.value != STATUS_SUCCESS:
                    failures.append(TalvexError(status.word.value, "TALVEX_Close_DMA_Channel"))
            self.channels.clear()
            result = self.lib.TALVEX_Close_Handle(self.number, StatusWord().reset())
            if result != STATUS_SUCCESS:
                failures.insert(0, TalvexError(result, "TALVEX_Close_Handle"))
        with _open_lock:
            _open_boards.discard(self.number)
        return failures[0] if failures else None


def _board_call(method):
    """A call of the board: none runs beside another one or beside the release."""

    @functools.wraps(method)
    def call(self, *args, **kwargs):
        with self._holdings.lock:
            return method(self, *args, **kwargs)

    return call


class Board:
    """An open board, by its board number (1 to 10) of the last discovery.

    Opening obtains the board's device object and host buffers; close(), the
    end of a `with` block, or else the garbage collector or the interpreter's
    exit releases them, with the DMA channels and notifications still open.
    A failing call raises TalvexError with the status it stored."""

    def __init__(self, number):
        self.number = _u32(number, "board number")
        self._lib = library()
        self._read = _api.unconverted(self._lib, _READ)
        self._write = _api.unconverted(self._lib, _WRITE)
        self._status = StatusWord()
        # The transfers' status word, passed by its address: an array of the
        # board's own that is never resized, so its memory stays where it is.
        # It holds success between calls: the library writes it only when a
        # transfer fails, and _failed() sets it back.
        self._fast_status = array(STATUS_TYPECODE, [STATUS_SUCCESS])
        self._holdings = _Holdings(self._lib, self.number)
        # What a transfer takes, made once: the lock's bound functions, and
        # the arguments of the unconverted handles as ctypes objects (the
        # words' address is set in the object for each call, under the lock).
        self._acquire, self._release = self._holdings.lock.acquire, self._holdings.lock.release
        self._one_transfer = (
            self._holdings,
            self._read,
            c_uint32(self.number),
            (c_uint32(_api.DMA_CHANNEL_0), c_uint32(_api.DMA_CHANNEL_1)),
            c_void_p(),
            self._fast_status,
            c_void_p(self._fast_status.buffer_info()[0]),
        )
        with _open_lock:
            if self.number in _open_boards:
                raise ValueError(f"board {self.number} is already open in this process")
            result = self._lib.TALVEX_Get_Handle(self._status.reset(), self.number)
            if result < 0:
                failure = self._status.word.value
                if failure == STATUS_NO_RESOURCE:
                    # The device object opened but a host buffer did not: release it.
                    self._lib.TALVEX_Close_Handle(self.number, StatusWord().reset())
                raise TalvexError(failure, "TALVEX_Get_Handle")
            if result < self.number:
                raise BoardNotFound(self.number, result)
            _open_boards.add(self.number)
            self._holdings.open = True
            # Run once, by close() or else when the board is collected or the
            # interpreter exits; it holds the holdings, never the board.
            self._finalizer = weakref.finalize(self, self._holdings.release)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __repr__(self):
        return f"<talvex.Board {self.number} {'closed' if self.closed else 'open'}>"

    @property
    def closed(self):
        return not self._holdings.open

    def close(self):
        """Cancels the notifications still registered, closes the DMA channels
        still open, then frees the host buffers and closes the device object.
        Closing again does nothing. Raises the first failure, the board's own
        close before the others; the board is closed all the same."""
        failure = self._holdings.release()
        self._finalizer.detach()
        if failure is not None:
            raise failure

    def _begin(self):
        if not self._holdings.open:
            raise ValueError(f"board {self.number} is closed")
        return self._status.reset()

    def _check(self, function):
        self._status.check(function)

    # ---- registers and board control

    @_board_call
    def read_register(self, offset):
        """The 32-bit register at byte offset `offset` of BAR 2."""
        value = self._lib.TALVEX_Read_Local32(self.number, self._begin(), _u32(offset, "offset"))
        self._check("TALVEX_Read_Local32")
        return value

    @_board_call
    def write_register(self, offset, value):
        """Writes the 32-bit register at byte offset `offset`."""
        self._lib.TALVEX_Write_Local32(
            self.number, self._begin(), _u32(offset, "offset"), _u32(value, "value")
        )
        self._check("TALVEX_Write_Local32")

    @_board_call
    def initialize(self):
        """Initializes (resets) the board."""
        self._lib.TALVEX_Initialize(self.number, self._begin())
        self._check("TALVEX_Initialize")

    @_board_call
    def set_input_mode(self, mode):
        """Sets the input mode (its low 4 bits)."""
        self._lib.TALVEX_Set_Input_Mode(self.number, self._begin(), _u32(mode, "mode"))
        self._check("TALVEX_Set_Input_Mode")

    @_board_call
    def set_output_mode(self, mode):
        """Sets the output mode (its bit 0)."""
        self._lib.TALVEX_Set_Output_Mode(self.number, self._begin(), _u32(mode, "mode"))
        self._check("TALVEX_Set_Output_Mode")

    @_board_call
    def clear_input(self):
        """Empties the board's own input buffer."""
        self._lib.TALVEX_Clear_Input_Buffer(self.number, self._begin())
        self._check("TALVEX_Clear_Input_Buffer")

    @_board_call
    def clear_output(self):
        """Empties the board's own output buffer."""
        self._lib.TALVEX_Clear_Output_Buffer(self.number, self._begin())
        self._check("TALVEX_Clear_Output_Buffer")

    def autocal(self):
        """Runs the autocalibration and waits for its end (up to 10 s).
        Returns an AutocalResult; NO_EVENT when the library could not create
        its event (status 0x213, not raised).

        The library's call runs in a thread of its own while this one waits
        for it in short slices, so that Ctrl-C ends the wait at once; the
        calibration then runs to its end in the library, and the board's
        next call, its close too, waits for that."""
        done = threading.Event()
        outcome = []

        def calibrate():
            try:
                with self._holdings.lock:
                    result = self._lib.TALVEX_Autocal(self.number, self._begin())
                    outcome.append((result, self._status.word.value))
            except BaseException as error:  # handed to the waiting thread
                outcome.append(error)
            finally:
                done.set()

        threading.Thread(target=calibrate, name=f"talvex board {self.number} autocal", daemon=True).start()
        while not done.wait(WAIT_SLICE):
            pass
        if isinstance(outcome[0], BaseException):
            raise outcome[0]
        result, status = outcome[0]
        if result == AutocalResult.NO_EVENT:
            return AutocalResult.NO_EVENT
        if status != STATUS_SUCCESS:
            raise TalvexError(status, "TALVEX_Autocal")
        return AutocalResult(result)

    # ---- interrupts

    def enable_local_interrupt(self, selection):
        """Enables the local interrupt's sources in `selection` (InterruptControl's
        three fields, 0x777; TALVEX_LOCAL_FIELD's values). Returns the fields written."""
        return self._enable_interrupt(selection, InterruptSource.LOCAL)

    def disable_local_interrupt(self, selection):
        """Disables the local interrupt's fields with any bit in `selection` (0xF, 0xF0, 0xF00)."""
        self._disable_interrupt(selection, InterruptSource.LOCAL)

    def enable_dma_interrupt(self, channel):
        """Enables the interrupt of DMA channel 0 or 1."""
        self._enable_interrupt(_channel(channel), InterruptSource.DMA)

    def disable_dma_interrupt(self, channel):
        """Disables the interrupt of DMA channel 0 or 1."""
        self._disable_interrupt(_channel(channel), InterruptSource.DMA)

    @_board_call
    def _enable_interrupt(self, selection, source):
        """TALVEX_EnableInterrupt: the local interrupt's sources in `selection`,
        or with source DMA the DMA interrupt of channel `selection`."""
        result = self._lib.TALVEX_EnableInterrupt(
            self.number, _i32(selection, "selection"), _i32(source, "source"), self._begin()
        )
        self._check("TALVEX_EnableInterrupt")
        return result

    @_board_call
    def _disable_interrupt(self, selection, source):
        """TALVEX_DisableInterrupt, as _enable_interrupt."""
        self._lib.TALVEX_DisableInterrupt(
            self.number, _i32(selection, "selection"), _i32(source, "source"), self._begin()
        )
        self._check("TALVEX_DisableInterrupt")

    def notify_local(self, event):
        """Has `event` (a talvex.Event) signalled on the board's local interrupt.
        Returns a Notification, a context manager that cancels the
        registration. Enable the source separately."""
        return Notification(self, event, InterruptSource.LOCAL, _api.DMA_CHANNEL_0)

    def notify_dma(self, event, channel):
        """Has `event` signalled on DMA channel `channel`'s interrupt (0 or 1),
        as notify_local does for the local interrupt."""
        return Notification(self, event, InterruptSource.DMA, _channel(channel))


    # ---- DMA

    def open_channel(self, channel):
        """Opens DMA channel 0 or 1; the DmaChannel closes it as a context manager."""
        return DmaChannel(self, channel)

    def read_words(self, n, channel=0, out=None):
        """Reads `n` 32-bit words from the board's input port over DMA
        channel `channel` (open), in transfers of at most 32768 words.

        Without `out`, returns a new array('I'). With `out`, a writable
        buffer of 32-bit unsigned words or bytes holding at least n words
        (array('I'), a numpy uint32 array, a bytearray), fills its first n
        words in place, with no copy, and returns it."""
        # A call of the board (none runs beside another one or beside the
        # release), written out, with one transfer into an array('I') taken
        # straight: this is the package's most frequent call.
        self._acquire()
        try:
            if (
                type(out) is array
                and type(n) is int
                and type(channel) is int
                and 0 < n <= MAX_WORDS
                and not channel >> 1
                and n <= len(out)
                and out.typecode == WORD_TYPECODE
            ):
                # Writable words, contiguous; the view keeps the array's
                # memory where it is while the library writes into it.
                view = memoryview(out)
                holdings, read, number, channels, address, status, status_address = self._one_transfer
                if not holdings.open:
                    raise ValueError(f"board {self.number} is closed")
                address.value = out.buffer_info()[0]
                moved = read(number, channels[channel], n, address, status_address)
                if status[0] != STATUS_SUCCESS:
                    raise TalvexError(self._failed(), _READ)
                if moved != n:
                    raise TalvexError(STATUS_SUCCESS, _READ, f"moved {moved} of {n} words")
                return out
            n = operator.index(n)
            if n < 0:
                raise ValueError(f"word count must not be negative, not {n}")
            channel = _channel(channel)
            if out is None:
                out = new_words(n)
            view = word_view(out, "out", writable=True)
            if view.nbytes < 4 * n:
                raise ValueError(f"out holds {view.nbytes} bytes, {n} words need {4 * n}")
            self._transfer(self._read, _READ, channel, out, view, n)
            return out
        finally:
            self._release()

    def _failed(self):
        """The status that a failed transfer stored; the transfers' status
        word is success again, as it is between calls."""
        status = self._fast_status
        failure, status[0] = status[0], STATUS_SUCCESS
        return failure

    def _transfer(self, function, name, channel, owner, view, n):
        """Moves the first n words of `view` (a view of `owner`, which it
        keeps in place) with `function`, the unconverted handle on the C
        function `name`, in transfers of at most MAX_WORDS words, each into
        or from its place in `view`."""
        if not self._holdings.open:
            raise ValueError(f"board {self.number} is closed")
        if n == 0:
            return
        if type(owner) is array:
            start = owner.buffer_info()[0]
        else:
            start = ctypes.addressof(ctypes.c_char.from_buffer(view))
        _holdings, _read, number, channels, address, status, status_address = self._one_transfer
        done = 0
        while done < n:
            count = n - done if n - done < MAX_WORDS else MAX_WORDS
            address.value = start + 4 * done
            moved = function(number, channels[channel], count, address, status_address)
            if status[0] != STATUS_SUCCESS:
                raise TalvexError(self._failed(), name)
            if moved != count:
                raise TalvexError(STATUS_SUCCESS, name, f"moved {moved} of {count} words")
            done += count

    @_board_call
    def write_words(self, words, channel=0):
        """Writes 32-bit words to the board's output port over DMA channel
        `channel` (open), in transfers of at most 32768 words. `words` is a
        buffer of 32-bit unsigned words or bytes (a read-only one is copied
        once) or an iterable of integers. Returns the number of words written."""
        channel = _channel(channel)
        if is_buffer(words):
            owner = words
            view = word_view(words, "words", writable=False)
            if view.readonly:
                owner = bytearray(view)
                view = memoryview(owner)
        else:
            owner = words_from(words)
            view = memoryview(owner)
        if view.nbytes % 4:
            raise ValueError(f"words holds {view.nbytes} bytes, not a whole number of 32-bit words")
        n = view.nbytes // 4
        self._transfer(self._write, _WRITE, channel, owner, view, n)
        return n

    # The names of the first versions, kept for code that uses them: the same
    # operations have these names in C++ (talvex.hpp) and here.
    read = deprecated_alias("read", "read_register")
    write = deprecated_alias("write", "write_register")
    dma_channel = deprecated_alias("dma_channel", "open_channel")

    def enable_interrupt(self, selection, source=InterruptSource.LOCAL):
        """Deprecated: enable_local_interrupt(selection), or enable_dma_interrupt(channel)."""
        _deprecated("enable_interrupt", "enable_local_interrupt or enable_dma_interrupt")
        return self._enable_interrupt(selection, source)

    def disable_interrupt(self, selection, source=InterruptSource.LOCAL):
        """Deprecated: disable_local_interrupt(selection), or disable_dma_interrupt(channel)."""
        _deprecated("disable_interrupt", "disable_local_interrupt or disable_dma_interrupt")
        self._disable_interrupt(selection, source)

    def register_notification(self, event, source=InterruptSource.LOCAL, channel=0):
        """Deprecated: notify_local(event), or notify_dma(event, channel)."""
        _deprecated("register_notification", "notify_local or notify_dma")
        return Notification(self, event, InterruptSource(source), _channel(channel))


class DmaChannel:
    """An open DMA channel of a board; closed by close(), at the end of a
    `with` block, or with the board."""

    def __init__(self, board, channel):
        self.board = board
        self.channel = _channel(channel)
        self._read_words = board.read_words
        with board._holdings.lock:
            board._lib.TALVEX_Open_DMA_Channel(board.number, self.channel, board._begin())
            board._check("TALVEX_Open_DMA_Channel")
            board._holdings.channels.add(self.channel)

    @property
    def closed(self):
        return self.channel not in self.board._holdings.channels

    def read_words(self, n, out=None):
        """Board.read_words on this channel."""
        return self._read_words(n, self.channel, out)

    def write_words(self, words):
        """Board.write_words on this channel."""
        return self.board.write_words(words, self.channel)

    def close(self):
        """Closes the channel; closing again, or after the board, does nothing."""
        board = self.board
        with board._holdings.lock:
            if self.closed:
                return
            board._holdings.channels.discard(self.channel)
            board._lib.TALVEX_Close_DMA_Channel(board.number, self.channel, board._begin())
            board._check("TALVEX_Close_DMA_Channel")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Notification:
    """A registration of an event for a board's interrupt. It holds the
    NotifyObject that the bridge API signals from, until cancel() or the
    board's close (the board keeps the record and the event alive until then)."""

    def __init__(self, board, event, source, channel):
        self.board = board
        self.event = event
        self.record = _api.NotifyObject()
        self.record.Event = notify_value(event.handle)
        source_type = _api.NOTIFY_DMA if source == InterruptSource.DMA else _api.NOTIFY_LOCAL
        with board._holdings.lock:
            board._lib.TALVEX_Register_Interrupt_Notify(
                board.number, ctypes.byref(self.record), channel, source_type, board._begin()
            )
            board._check("TALVEX_Register_Interrupt_Notify")
            board._holdings.notifications.append((self.record, event))

    @property
    def active(self):
        return any(record is self.record for record, _event in self.board._holdings.notifications)

    def cancel(self):
        """Cancels the registration: once it returns the event is no longer
        signalled. Cancelling again does nothing."""
        board = self.board
        with board._holdings.lock:
            if not self.active:
                return
            board._holdings.notifications = [
                (record, event) for record, event in board._holdings.notifications if record is not self.record
            ]
            board._lib.TALVEX_Cancel_Interrupt_Notify(board.number, ctypes.byref(self.record), board._begin())
            board._check("TALVEX_Cancel_Interrupt_Notify")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.cancel()
