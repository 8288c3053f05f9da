"""The library's plain C interface, as ctypes declares it: the records it
shares with the bridge API, its constants, and its 21 functions, declared
once, in FUNCTIONS."""
import ctypes
import threading
from ctypes import POINTER, c_char_p, c_int32, c_uint8, c_uint32, c_uint64

from . import _loader

LIBRARY_NAME = f"talvex_{_loader.POINTER_BITS}"

STATUS_SUCCESS = 0x200
STATUS_NO_RESOURCE = 0x213
MAX_BOARDS = 10
MAX_WORDS = 32768
HOST_BUFFER_SIZE = 0x20000
MODEL_NAME_MAX = 19
REPORT_SIZE = 592 + MAX_BOARDS * MODEL_NAME_MAX
AUTOCAL_TIMED_OUT = 0xAA
AUTOCAL_NO_EVENT = 0x55


class HostBuffer(ctypes.Structure):
    """One physically contiguous host buffer, as the bridge API describes it."""

    _fields_ = [
        ("UserAddress", c_uint64),
        ("BusAddress", c_uint64),
        ("ApiPrivate", c_uint8 * 8),
        ("Size", c_uint32),
        ("Reserved", c_uint32),
    ]


class NotifyObject(ctypes.Structure):
    """The bridge API's notification record: 16 bytes of its own, then the event."""

    _fields_ = [
        ("ApiPrivate", c_uint8 * 16),
        ("Event", c_uint64),
    ]


# The same layout in 32-bit and 64-bit processes, as the C header has it.
if (ctypes.sizeof(HostBuffer), HostBuffer.Size.offset) != (32, 24) or (
    ctypes.sizeof(NotifyObject),
    NotifyObject.Event.offset,
) != (24, 16):
    raise ImportError("talvex: HostBuffer or NotifyObject does not have the C layout")

STATUS = POINTER(c_int32)
WORDS = POINTER(c_uint32)

# name: (restype, argtypes). All are plain C functions (__cdecl on 32-bit Windows).
FUNCTIONS = {
    "TALVEX_FindBoards": (c_uint32, [c_char_p]),
    "TALVEX_Get_Handle": (c_int32, [STATUS, c_uint32]),
    "TALVEX_Close_Handle": (c_int32, [c_uint32, STATUS]),
    "TALVEX_Get_Physical_Memory": (c_uint32, [c_uint32, POINTER(HostBuffer), c_uint8, STATUS]),
    "TALVEX_Free_Physical_Memory": (c_int32, [c_uint32, POINTER(HostBuffer), STATUS]),
    "TALVEX_Read_Local32": (c_uint32, [c_uint32, STATUS, c_uint32]),
    "TALVEX_Write_Local32": (c_int32, [c_uint32, STATUS, c_uint32, c_uint32]),
    "TALVEX_Initialize": (c_int32, [c_uint32, STATUS]),
    "TALVEX_Set_Input_Mode": (c_int32, [c_uint32, STATUS, c_uint32]),
    "TALVEX_Set_Output_Mode": (c_int32, [c_uint32, STATUS, c_uint32]),
    "TALVEX_Clear_Input_Buffer": (c_int32, [c_uint32, STATUS]),
    "TALVEX_Clear_Output_Buffer": (c_int32, [c_uint32, STATUS]),
    "TALVEX_Autocal": (c_int32, [c_uint32, STATUS]),
    "TALVEX_EnableInterrupt": (c_int32, [c_uint32, c_int32, c_int32, STATUS]),
    "TALVEX_DisableInterrupt": (None, [c_uint32, c_int32, c_int32, STATUS]),
    "TALVEX_Register_Interrupt_Notify": (
        c_int32,
        [c_uint32, POINTER(NotifyObject), c_int32, c_int32, STATUS],
    ),
    "TALVEX_Cancel_Interrupt_Notify": (c_int32, [c_uint32, POINTER(NotifyObject), STATUS]),
    "TALVEX_Open_DMA_Channel": (c_int32, [c_uint32, c_uint32, STATUS]),
    "TALVEX_DMA_FROM_Buffer": (c_uint32, [c_uint32, c_uint32, c_uint32, WORDS, STATUS]),
    "TALVEX_DMA_TO_Buffer": (c_uint32, [c_uint32, c_uint32, c_uint32, WORDS, STATUS]),
    "TALVEX_Close_DMA_Channel": (c_int32, [c_uint32, c_uint32, STATUS]),
}


def declare(library, functions):
    """Gives each function of `library` named in `functions` its restype and argtypes."""
    for name, (restype, argtypes) in functions.items():
        function = getattr(library, name)
        function.restype = restype
        function.argtypes = argtypes
    return library


_lock = threading.RLock()
_loaded = {}


def load_library(name, functions):
    """Library `name`, loaded once and declared with `functions`. Any library
    but talvex's own is looked for first in the directory talvex came from,
    so that the process holds one copy of each."""
    with _lock:
        if name not in _loaded:
            directories = _loader.search_directories()
            if name != LIBRARY_NAME:
                home = load_library(LIBRARY_NAME, FUNCTIONS)[1]
                if home is not None:
                    directories.insert(0, (f"beside {LIBRARY_NAME}", home))
            library, directory = _loader.load(name, directories)
            _loaded[name] = (declare(library, functions), directory)
        return _loaded[name]


def library():
    """The talvex library (a ctypes.CDLL), its 21 functions declared."""
    return load_library(LIBRARY_NAME, FUNCTIONS)[0]
