"""The simulated bridge API's control interface (include/plxsim.h), for
tests of applications written in Python.

The simulator is the PlxApi_5.22_64 (or _32) library that the project
builds; it is loaded from where the talvex library came from, or it is the
bridge library named by TALVEX_BRIDGE_LIBRARY (talvex.use_bridge_library),
so that both drive the same simulated devices. Device numbers are the simulator's own
(0, 1, ... in the order added), not board numbers.

    from talvex import sim
    sim.reset()
    sim.add_device(sim.VENDOR_PLX, 0x2306, bus=1, slot=4)
    sim.fail_call("PlxPci_DmaTransferBlock", nth=1, status=0x2AB)
"""
import ctypes
import sys
from ctypes import POINTER, c_char_p, c_int, c_size_t, c_uint8, c_uint16, c_uint32, c_uint64, c_void_p

from . import _api, _events
from ._buffers import is_buffer, new_words, word_view, words_from

SIMULATOR_NAME = _api.BRIDGE_NAME

MAX_DEVICES = 256
VENDOR_PLX = 0x10B5

# Statuses with which the simulated API refuses a call.
STATUS_FAILED = 0x2E0
STATUS_NO_DEVICE = 0x2E1
STATUS_NOT_OPEN = 0x2E2
STATUS_IN_USE = 0x2E3
STATUS_INVALID_ARGUMENT = 0x2E4
STATUS_NO_MEMORY = 0x2E5
STATUS_NOT_ALLOCATED = 0x2E6
STATUS_NOT_MAPPED = 0x2E7
STATUS_CHANNEL = 0x2E8
STATUS_BAD_ADDRESS = 0x2E9
STATUS_TIMED_OUT = 0x2EA
STATUS_HELD = 0x2EB

DEFAULT_OUTPUT_DEPTH = 262144
MAX_OUTPUT_DEPTH = 268435456
INPUT_DEPTH = 65536

# The bridge's interrupt sources, as interrupt_enables reports them.
INTERRUPT_GENERAL = 0x01
INTERRUPT_LOCAL = 0x04
INTERRUPT_DMA0 = 0x40
INTERRUPT_DMA1 = 0x80

# The bridge API operations, by the names fail_call, call_count, last_record
# and last_arguments take (generated from the bridge's list, PLXSIM_OPERATIONS).
from ._operations import OPERATIONS  # noqa: E402

FUNCTIONS = {
    "PlxSim_IsSimulator": (c_int, []),
    "PlxSim_Reset": (None, []),
    "PlxSim_AddDevice": (c_int, [c_uint16, c_uint16, c_uint8, c_uint8]),
    "PlxSim_FailCall": (None, [c_char_p, c_uint32, c_uint32]),
    "PlxSim_ClearFaults": (None, []),
    "PlxSim_CallCount": (c_uint32, [c_char_p]),
    "PlxSim_BuffersHeld": (c_uint32, []),
    "PlxSim_DevicesOpen": (c_uint32, []),
    "PlxSim_MappingsKept": (c_uint32, []),
    "PlxSim_ReleaseKeptMappings": (None, []),
    "PlxSim_LastRecord": (c_size_t, [c_char_p, c_void_p, c_size_t]),
    "PlxSim_LastArguments": (c_size_t, [c_char_p, POINTER(c_uint64), c_size_t]),
    "PlxSim_RemoveShared": (c_int, [c_char_p]),
    "PlxSim_ReadRegister": (c_uint32, [c_int, c_uint32]),
    "PlxSim_WriteRegister": (None, [c_int, c_uint32, c_uint32]),
    "PlxSim_PushInput": (None, [c_int, POINTER(c_uint32), c_uint32]),
    "PlxSim_PopOutput": (c_uint32, [c_int, POINTER(c_uint32), c_uint32]),
    "PlxSim_SetOutputDepth": (None, [c_int, c_uint32]),
    "PlxSim_OutputWritten": (c_uint64, [c_int]),
    "PlxSim_OutputDropped": (c_uint64, [c_int]),
    "PlxSim_SetBusRate": (None, [c_int, c_uint32]),
    "PlxSim_SetAutocal": (None, [c_int, c_uint32, c_int, c_int]),
    "PlxSim_InterruptEnables": (c_uint8, [c_int]),
    "PlxSim_Notifications": (c_uint32, [c_int]),
    "PlxSim_RaiseInterrupt": (None, [c_int, c_uint8]),
    "PlxSim_SetMapShortfall": (None, [c_int, c_uint32, c_uint32]),
    "PlxSim_HoldDeliveries": (None, [c_int]),
    "PlxSim_ClosedEventCancels": (c_uint32, [c_int]),
}


def simulator():
    """The simulator library (a ctypes.CDLL), its control functions declared."""
    try:
        return _api.load_library(SIMULATOR_NAME, FUNCTIONS)[0]
    except AttributeError as error:
        raise RuntimeError(f"the {SIMULATOR_NAME} library found is not the simulator: {error}") from None


def _operation(name):
    if name not in OPERATIONS:
        raise ValueError(f"unknown bridge API operation {name!r}; known: {', '.join(OPERATIONS)}")
    return name.encode("ascii")


def reset():
    """No devices, no faults, zero counters; closes and releases everything
    still held, keeping the memory of buffers still mapped (see mappings_kept)."""
    simulator().PlxSim_Reset()


def add_device(vendor_id, sub_device_id, bus, slot):
    """Appends a device and returns its device number."""
    device = simulator().PlxSim_AddDevice(vendor_id, sub_device_id, bus, slot)
    if device < 0:
        raise RuntimeError(f"the simulator already holds {MAX_DEVICES} devices")
    return device


def fail_call(operation, nth=1, status=STATUS_FAILED):
    """Makes the nth call of `operation` from now (1: the next) return
    `status` and do nothing else; nth 0: every call, until reset or clear_faults."""
    simulator().PlxSim_FailCall(_operation(operation), nth, status)


def clear_faults():
    simulator().PlxSim_ClearFaults()


def call_count(operation):
    """Calls of `operation` since the last reset, failed ones included."""
    return simulator().PlxSim_CallCount(_operation(operation))


def buffers_held():
    """Host buffers allocated and not yet freed."""
    return simulator().PlxSim_BuffersHeld()


def devices_open():
    """Device objects open."""
    return simulator().PlxSim_DevicesOpen()


def mappings_kept():
    """Blocks of memory kept valid because their buffer was released while still mapped."""
    return simulator().PlxSim_MappingsKept()


def release_kept_mappings():
    """Gives the kept blocks back: only when no record still holds one of their addresses."""
    simulator().PlxSim_ReleaseKeptMappings()


def last_record(operation, size=64):
    """The record the last call of `operation` was given (at most `size` bytes), as bytes."""
    buffer = ctypes.create_string_buffer(size)
    count = simulator().PlxSim_LastRecord(_operation(operation), buffer, size)
    return buffer.raw[:count]


def last_arguments(operation):
    """The plain-number arguments of the last call of `operation`, in the call's order, as a tuple."""
    library = simulator()
    count = library.PlxSim_LastArguments(_operation(operation), None, 0)
    values = (c_uint64 * max(count, 1))()
    count = library.PlxSim_LastArguments(_operation(operation), values, count)
    return tuple(values[:count])


def remove_shared(name):
    """Removes the shared boards' segment `name` (PLXSIM_SHARED); True when there was one."""
    return simulator().PlxSim_RemoveShared(name.encode("ascii")) == 0


def read_register(device, offset):
    """A register as the board holds it, with no side effect."""
    return simulator().PlxSim_ReadRegister(device, offset)


def write_register(device, offset, value):
    """Sets a register, with no side effect."""
    simulator().PlxSim_WriteRegister(device, offset, value)


def push_input(device, words):
    """Queues words (a buffer of 32-bit words or an iterable of integers) on the board's input port."""
    view = word_view(words, "words", writable=False) if is_buffer(words) else memoryview(words_from(words))
    if view.readonly:
        view = memoryview(bytearray(view))
    count = view.nbytes // 4
    array = (c_uint32 * count).from_buffer(view) if count else None
    simulator().PlxSim_PushInput(device, array, count)


def pop_output(device, max_words):
    """Takes, oldest first, up to max_words of the words the output port keeps, as an array('I')."""
    out = new_words(max_words)
    array = (c_uint32 * max_words).from_buffer(out) if max_words else None
    count = simulator().PlxSim_PopOutput(device, array, max_words)
    del array
    del out[count:]
    return out


def set_output_depth(device, words):
    """How many words the board's output port keeps (and empties it)."""
    simulator().PlxSim_SetOutputDepth(device, words)


def output_written(device):
    """Words written to the board's output port since the device was made."""
    return simulator().PlxSim_OutputWritten(device)


def output_dropped(device):
    """Of them, the words overwritten before they were taken."""
    return simulator().PlxSim_OutputDropped(device)


def set_bus_rate(device, megabytes_per_second):
    """The device's bus rate (132 for the board's PCI bus); 0: no bus time."""
    simulator().PlxSim_SetBusRate(device, megabytes_per_second)


def set_autocal(device, delay_ms=20, result_bit=1, raises_interrupt=True):
    """How the device's calibrations end: after delay_ms, with result_bit, raising the interrupt or not."""
    simulator().PlxSim_SetAutocal(device, delay_ms, result_bit, int(raises_interrupt))


def interrupt_enables(device):
    """The bridge's interrupt sources now enabled (INTERRUPT_GENERAL, _LOCAL, _DMA0, _DMA1)."""
    return simulator().PlxSim_InterruptEnables(device)


def notifications(device):
    """The notification registrations now active on the device."""
    return simulator().PlxSim_Notifications(device)


def raise_interrupt(device, source):
    """Raises INTERRUPT_LOCAL, INTERRUPT_DMA0 or INTERRUPT_DMA1 on the device now."""
    simulator().PlxSim_RaiseInterrupt(device, source)


def set_map_shortfall(device, nth, bytes_short):
    """The nth successful mapping through the device from now (1: the next; 0: every one) reports
    bytes_short fewer bytes than its buffer holds (0 when that is all of it); bytes_short 0 ends it."""
    simulator().PlxSim_SetMapShortfall(device, nth, bytes_short)


def hold_deliveries(hold):
    """True: interrupts raised from now on wait undelivered. False: what waits is delivered by the
    enables and registrations as they are now, before this returns."""
    simulator().PlxSim_HoldDeliveries(int(bool(hold)))


def closed_event_cancels(device):
    """Cancels through the device whose object's event had been closed before the cancel came."""
    return simulator().PlxSim_ClosedEventCancels(device)


def _event_test_library():
    if sys.platform == "win32":
        raise NotImplementedError("the kernel's events take no injected failure")
    return _events.events_library()


def fail_next_event_create():
    """Makes the next event creation of the talvex_events library fail (not on Windows)."""
    _event_test_library().TalvexEvents_FailNextCreate()


def events_open():
    """Events of the talvex_events library created and not yet closed (not on Windows)."""
    return _event_test_library().TalvexEvents_Open()
