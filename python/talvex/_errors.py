"""The package's exceptions and the status word."""
import ctypes
import warnings

from . import _api
from ._api import STATUS_SUCCESS
from ._status_names import OTHER_STATUS_NAME, SIMULATOR_STATUS_NAMES, STATUS_NAMES


def bridge_status_name(status, simulator=None):
    """The name of a status value that a bridge library returned, from
    talvex_status.h's table: the simulated bridge's statuses are named only
    when the bridge is the simulator (`simulator`; None: the bridge library
    of this process, as bridge_is_simulator() tells), since the vendor's
    library may return the same values with other meanings; "bridge API
    status" for a value that no table names for that bridge."""
    value = status & 0xFFFFFFFF
    if simulator is None:
        simulator = _api.bridge_is_simulator()
    if not simulator and value in SIMULATOR_STATUS_NAMES:
        return OTHER_STATUS_NAME
    return STATUS_NAMES.get(value, OTHER_STATUS_NAME)


def bridge_status_text(status, simulator=None):
    """A status as the tool prints it, named as bridge_status_name() names it:
    "0x213 (resource not obtained)", or "bridge API status 0x2AB"."""
    value = status & 0xFFFFFFFF
    if bridge_status_name(value, simulator) == OTHER_STATUS_NAME:
        return f"{OTHER_STATUS_NAME} 0x{value:X}"
    return f"0x{value:X} ({STATUS_NAMES[value]})"


def status_name(status):
    """The name of a status value from talvex_status.h's table, whichever the
    bridge, or "bridge API status"."""
    return bridge_status_name(status, simulator=True)


def status_text(status):
    """A status as the table names it: "0x213 (resource not obtained)", or
    "bridge API status 0x2AB" for one that no table names."""
    return bridge_status_text(status, simulator=True)


class TalvexError(Exception):
    """A call of the library failed: `status` is the value it stored in the
    status word (or the status it returned), `name` that value's name as the
    bridge library of this process tells it (bridge_status_name) and
    `function` the C function."""

    def __init__(self, status, function, detail=None):
        self.status = status
        self.name = bridge_status_name(status)
        self.function = function
        message = f"{function} failed: {bridge_status_text(status)}"
        super().__init__(message + (f": {detail}" if detail else ""))


STATUS_INVALID_BOARD = 0x206


def _not_found(board, found):
    if found <= 0:
        return (
            "no discovery has found a board; call talvex.find_boards() before opening one (on a machine "
            "without boards, run on the simulated boards: plxsim-run python3 ...)"
        )
    return f"the last discovery found {found} board{'s' if found != 1 else ''}, " + (
        "board 1" if found == 1 else f"1 to {found}"
    )


class BoardNotFound(TalvexError, LookupError):
    """The board number names no board of the last discovery: a TalvexError
    with the status 0x206 (invalid board number) that the C++ interface
    throws for it, and a LookupError."""

    def __init__(self, board, found):
        self.board = board
        self.found = found
        detail = f"board {board} not found: {_not_found(board, found)}"
        super().__init__(STATUS_INVALID_BOARD, "TALVEX_Get_Handle", detail)


def deprecated(what, replacement, stacklevel=2):
    """Warns (DeprecationWarning) that `what` is deprecated, and names its replacement."""
    warnings.warn(f"{what} is deprecated: use {replacement}", DeprecationWarning, stacklevel=stacklevel + 1)


def deprecated_alias(name, replacement):
    """A method `name` kept for code that uses it: it warns (DeprecationWarning)
    and calls `replacement`, the method's name now."""

    def alias(self, *args, **kwargs):
        deprecated(f"{type(self).__name__}.{name}", replacement, stacklevel=2)
        return getattr(self, replacement)(*args, **kwargs)

    alias.__name__ = name
    alias.__doc__ = f"Deprecated: {replacement}."
    return alias


class StatusWord:
    """A status word for the library's calls. The library writes it only on
    failure, so each call starts from success and fails when it changed."""

    __slots__ = ("word", "pointer")

    def __init__(self):
        self.word = ctypes.c_int32(STATUS_SUCCESS)
        self.pointer = ctypes.pointer(self.word)

    def reset(self):
        self.word.value = STATUS_SUCCESS
        return self.pointer

    def check(self, function):
        if self.word.value != STATUS_SUCCESS:
            raise TalvexError(self.word.value, function)
