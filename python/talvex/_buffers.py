"""Buffers of 32-bit words, seen through the buffer protocol."""
import sys
from array import array

WORD_TYPECODE = "I"
if array(WORD_TYPECODE).itemsize != 4:
    raise ImportError("talvex: array('I') does not hold 32-bit words here")
# A status word (int32_t) in an array of one: array('i').
STATUS_TYPECODE = "i"
if array(STATUS_TYPECODE).itemsize != 4:
    raise ImportError("talvex: array('i') does not hold 32-bit status words here")

_WORD_FORMATS = ("I", "L")
_BYTE_FORMATS = ("B", "b", "c")
_NATIVE_ORDER = "@=" + ("<" if sys.byteorder == "little" else ">")
_KINDS = "32-bit unsigned words (array('I'), a numpy uint32 array) or bytes (bytearray)"


def is_buffer(obj):
    try:
        memoryview(obj)
    except TypeError:
        return False
    return True


def word_view(obj, what, writable):
    """A contiguous memoryview of `obj`, which must hold 32-bit unsigned
    words in native byte order, or bytes. TypeError for another kind of
    object or a read-only one when `writable`, ValueError when not contiguous."""
    try:
        view = memoryview(obj)
    except TypeError:
        raise TypeError(f"{what} must be a buffer of {_KINDS}, not {type(obj).__name__}") from None
    kind = view.format.lstrip(_NATIVE_ORDER)
    if not ((kind in _WORD_FORMATS and view.itemsize == 4) or (kind in _BYTE_FORMATS and view.itemsize == 1)):
        raise TypeError(f"{what} must hold {_KINDS}, not items of format {view.format!r}")
    if writable and view.readonly:
        raise TypeError(f"{what} must be writable: {type(obj).__name__} is read-only")
    if not view.c_contiguous:
        raise ValueError(f"{what} must be contiguous")
    return view


def new_words(count):
    """A zero-filled array('I') of `count` words."""
    return array(WORD_TYPECODE, [0]) * count


def words_from(values):
    """An array('I') of the integers `values`."""
    return array(WORD_TYPECODE, values)
