"""The library's plain C interface, as ctypes declares it: the records it
shares with the bridge API, its constants, and its 21 functions, declared
once, in FUNCTIONS."""
import ctypes
import os
import sys
import threading
from pathlib import Path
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
# The interrupt sources, notification types and DMA channels of talvex.h.
INTERRUPT_LOCAL = 0
INTERRUPT_DMA = 1
NOTIFY_LOCAL = 0
NOTIFY_DMA = 1
DMA_CHANNEL_0 = 0
DMA_CHANNEL_1 = 1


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


def unconverted(library, name):
    """A second handle on the transfer function `name` of `library` (one of
    FUNCTIONS, the restype as declared there) that converts no argument: each
    call passes the board and the channel as c_uint32 objects, the word array
    and the status word by address as c_void_p objects, and the word count as
    a plain int of at most MAX_WORDS, which ctypes passes as a C int (the
    bits and the place of a uint32_t on every platform the package runs on).
    A call costs less than through the declared argtypes, which convert
    every argument each time."""
    restype, argtypes = FUNCTIONS[name]
    if argtypes != [c_uint32, c_uint32, c_uint32, WORDS, STATUS]:
        raise TypeError(f"{name} is not a transfer function")
    function = library[name]
    function.restype = restype
    return function


def declare(library, functions):
    """Gives each function of `library` named in `functions` its restype and argtypes."""
    for name, (restype, argtypes) in functions.items():
        function = getattr(library, name)
        function.restype = restype
        function.argtypes = argtypes
    return library


BRIDGE_NAME = _loader.BRIDGE_NAME
_BRIDGE_ADVICE = (
    f"{_loader.ENV_BRIDGE} must name the file of a bridge API library whose soname is "
    f"{_loader.file_name(BRIDGE_NAME)} (on a machine with boards, the vendor's)"
)

_lock = threading.RLock()
_loaded = {}
_bridge_file = None
_bridge_loaded = None  # the named bridge library, as loaded before talvex's


def use_bridge_library(path):
    """Makes the talvex library bind to the bridge API library in the file
    `path` (on a machine with boards: the vendor's library), as
    TALVEX_BRIDGE_LIBRARY does; before the library's first use only."""
    global _bridge_file
    with _lock:
        if LIBRARY_NAME in _loaded:
            raise RuntimeError(f"{LIBRARY_NAME} is loaded already: name the bridge library before its first use")
        _bridge_file = Path(path)


def bridge_file():
    """The bridge API library file named for this process, or None: then the
    talvex library binds to the one the dynamic loader finds for it."""
    return _bridge_file if _bridge_file is not None else _loader.bridge_override()


def _load_bridge(path):
    """Loads the named bridge library before the talvex library, which then
    binds to it: the dynamic loader takes an already loaded library of the
    name the talvex library needs (its soname; on Windows its module name)."""
    global _bridge_loaded
    library = _loader.load_file(BRIDGE_NAME, path, _loader.ENV_BRIDGE, _BRIDGE_ADVICE)
    _bridge_loaded = (library, Path(path).parent)


def _check_one_bridge(path):
    """With a bridge library named, no other copy of the bridge library may
    have come into the process with the talvex library (the named file then
    does not carry the bridge library's soname)."""
    found = _loader.mapped_files(_loader.file_name(BRIDGE_NAME))
    if found is None:
        return
    others = found - {os.path.realpath(path)}
    if others:
        raise _loader.LibraryNotFound(
            BRIDGE_NAME,
            [(f"{_loader.ENV_BRIDGE} ({path})", f"{LIBRARY_NAME} bound to {', '.join(sorted(others))} instead")],
            _BRIDGE_ADVICE,
        )


def load_library(name, functions):
    """Library `name`, loaded once and declared with `functions`. Any library
    but talvex's own is looked for first in the directory talvex came from,
    so that the process holds one copy of each; the bridge library (the
    simulator, for talvex.sim), when one is named, is that file."""
    with _lock:
        if name not in _loaded:
            bridge = bridge_file()
            if name == BRIDGE_NAME and bridge is not None:
                load_library(LIBRARY_NAME, FUNCTIONS)
                library, directory = _bridge_loaded
                _loaded[name] = (declare(library, functions), directory)
                return _loaded[name]
            directories = _loader.search_directories()
            if name != LIBRARY_NAME:
                home = load_library(LIBRARY_NAME, FUNCTIONS)[1]
                if home is not None:
                    directories.insert(0, (f"beside {LIBRARY_NAME}", home))
            elif bridge is not None:
                _load_bridge(bridge)
            library, directory = _loader.load(name, directories)
            if name == LIBRARY_NAME and bridge is not None:
                _check_one_bridge(bridge)
            _loaded[name] = (declare(library, functions), directory)
        return _loaded[name]


def library():
    """The talvex library (a ctypes.CDLL), its 21 functions declared."""
    return load_library(LIBRARY_NAME, FUNCTIONS)[0]


_bridge_kind = None


def _bridge_module():
    """The bridge API library that the talvex library is bound to, as this
    process has it loaded; None when it cannot be found."""
    if _bridge_loaded is not None:
        return _bridge_loaded[0]
    name = _loader.file_name(BRIDGE_NAME)
    if sys.platform == "win32":
        kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
        kernel32.GetModuleHandleW.restype = ctypes.c_void_p
        kernel32.GetModuleHandleW.argtypes = [ctypes.c_wchar_p]
        handle = kernel32.GetModuleHandleW(name)
        return ctypes.CDLL(name, handle=handle) if handle else None
    try:
        # By its soname, among the loaded libraries only.
        return ctypes.CDLL(name, mode=os.RTLD_NOLOAD | os.RTLD_LAZY)
    except OSError:
        return None


def bridge_is_simulator():
    """Whether the bridge API library behind the talvex library is the
    simulator, as it tells (PlxSim_IsSimulator, plxsim.h): the vendor's
    library has no such function. Loads the talvex library first; asked once."""
    global _bridge_kind
    with _lock:
        if _bridge_kind is None:
            library()
            bridge = _bridge_module()
            function = getattr(bridge, "PlxSim_IsSimulator", None) if bridge is not None else None
            if function is not None:
                function.restype = ctypes.c_int
                function.argtypes = []
            _bridge_kind = function is not None and function() != 0
        return _bridge_kind
