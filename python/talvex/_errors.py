"""The package's exceptions and the status word."""
import ctypes

from ._api import STATUS_SUCCESS
from ._status_names import OTHER_STATUS_NAME, STATUS_NAMES


def status_name(status):
    """The name of a status value from talvex_status.h's table, or "bridge API status"."""
    return STATUS_NAMES.get(status & 0xFFFFFFFF, OTHER_STATUS_NAME)


def status_text(status):
    """A status as the tool prints it: "0x213 (resource not obtained)", or
    "bridge API status 0x2AB" for one that no table names."""
    value = status & 0xFFFFFFFF
    if value in STATUS_NAMES:
        return f"0x{value:X} ({STATUS_NAMES[value]})"
    return f"{OTHER_STATUS_NAME} 0x{value:X}"


class TalvexError(Exception):
    """A call of the library failed: `status` is the value it stored in the
    status word (or the status it returned), `name` that value's name and
    `function` the C function."""

    def __init__(self, status, function, detail=None):
        self.status = status
        self.name = status_name(status)
        self.function = function
        message = f"{function} failed: {status_text(status)}"
        super().__init__(message + (f": {detail}" if detail else ""))


class BoardNotFound(LookupError):
    """The board number names no board of the last discovery."""

    def __init__(self, board, found):
        self.board = board
        self.found = found
        super().__init__(
            f"board {board} not found: the last discovery found {found} board(s)"
            " (talvex.find_boards() runs one)"
        )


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
