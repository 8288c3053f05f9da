"""Operating-system events for interrupt notification: the kernel's on
Windows, the talvex_events library's stand-ins for them elsewhere (loaded
from beside the talvex library)."""
import ctypes
import math
import numbers
import sys
import time
from ctypes import c_char_p, c_int, c_uint32, c_void_p

from . import _api
from ._notify_event import notify_value  # noqa: F401  (the rule for a handle in a NotifyObject)

WAIT_OBJECT_0 = 0x00000000
WAIT_TIMEOUT = 0x00000102
WAIT_FAILED = 0xFFFFFFFF
INFINITE = 0xFFFFFFFF

# The longest wait of the package in one piece: Python looks at its signals
# between two, so that Ctrl-C ends a long wait within this many seconds.
WAIT_SLICE = 0.05
_SLICE_MS = round(WAIT_SLICE * 1000)

EVENTS_LIBRARY_NAME = "talvex_events"

# The kernel's four event functions, under the same names and types in the
# talvex_events library.
FUNCTIONS = {
    "CreateEventA": (c_void_p, [c_void_p, c_int, c_int, c_char_p]),
    "SetEvent": (c_int, [c_void_p]),
    "WaitForSingleObject": (c_uint32, [c_void_p, c_uint32]),
    "CloseHandle": (c_int, [c_void_p]),
}
# Test helpers of the talvex_events library (not on Windows).
TEST_FUNCTIONS = {
    "TalvexEvents_FailNextCreate": (None, []),
    "TalvexEvents_Open": (c_uint32, []),
}

_kernel32 = None


def events_library():
    """The library that provides the event functions."""
    global _kernel32
    if sys.platform == "win32":
        if _kernel32 is None:
            _kernel32 = _api.declare(ctypes.WinDLL("kernel32", use_last_error=True), FUNCTIONS)
        return _kernel32
    return _api.load_library(EVENTS_LIBRARY_NAME, {**FUNCTIONS, **TEST_FUNCTIONS})[0]


def _failure(what):
    if sys.platform == "win32":
        return ctypes.WinError(ctypes.get_last_error(), f"{what} failed")
    return OSError(f"{what} failed")


class Event:
    """An event of the platform layer: auto-reset unless manual_reset.

    Hand it to Board.notify_local or Board.notify_dma; wait(timeout) waits for it."""

    def __init__(self, manual_reset=False, signalled=False):
        self._handle = None
        self._api = events_library()
        handle = self._api.CreateEventA(None, int(manual_reset), int(signalled), None)
        if not handle:
            raise _failure("CreateEventA")
        self._handle = handle

    @property
    def handle(self):
        """The event's handle, as an integer."""
        if self._handle is None:
            raise ValueError("the event is closed")
        return self._handle

    @property
    def closed(self):
        return self._handle is None

    def set(self):
        """Signals the event."""
        if not self._api.SetEvent(self.handle):
            raise _failure("SetEvent")

    def wait(self, timeout=None):
        """Waits until the event is signalled (True) or `timeout` seconds passed
        (False); None (or infinity) waits without limit, and a negative or NaN
        timeout is refused with ValueError. An auto-reset event is reset by the
        wait that sees it signalled. The wait goes in slices of WAIT_SLICE
        seconds, between which Python handles its signals: Ctrl-C ends it at
        once with KeyboardInterrupt."""
        if timeout is not None:
            if not isinstance(timeout, numbers.Real):
                raise TypeError(f"timeout must be None or a number of seconds, not {type(timeout).__name__}")
            if not timeout >= 0:
                raise ValueError(f"timeout must not be negative, not {timeout!r}")
        handle = self.handle
        deadline = None if timeout is None or math.isinf(timeout) else time.monotonic() + timeout
        while True:
            milliseconds = _SLICE_MS
            if deadline is not None:
                milliseconds = min(milliseconds, max(0, math.ceil((deadline - time.monotonic()) * 1000)))
            result = self._api.WaitForSingleObject(handle, milliseconds)
            if result == WAIT_OBJECT_0:
                return True
            if result != WAIT_TIMEOUT:
                raise _failure("WaitForSingleObject")
            if deadline is not None and time.monotonic() >= deadline:
                return False

    def close(self):
        """Closes the event; closing it again does nothing."""
        if self._handle is not None:
            handle, self._handle = self._handle, None
            if not self._api.CloseHandle(handle):
                raise _failure("CloseHandle")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        if getattr(self, "_handle", None) is not None:
            self._api.CloseHandle(self._handle)

    def __repr__(self):
        state = "closed" if self._handle is None else f"handle=0x{self._handle:X}"
        return f"<talvex.Event {state}>"
