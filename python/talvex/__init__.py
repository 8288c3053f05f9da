"""talvex: the TALVEX board's access library from Python, over its plain C
interface with ctypes.

    import talvex
    boards = talvex.find_boards()
    with talvex.Board(boards[0].number) as board, board.open_channel(0):
        words = board.read_words(100000, channel=0)

The library (talvex_64 or talvex_32, by the interpreter's pointer size) is
loaded on first use, from beside the package, from TALVEX_LIBRARY_DIR or
from the system's search path. It binds to the bridge API library that the
dynamic loader finds for it (a wheel carries the simulator beside it),
unless TALVEX_BRIDGE_LIBRARY or use_bridge_library() names the file of
another, the vendor's library on a machine with boards. talvex.sim drives
the simulated bridge API.
"""
from ._api import (
    DMA_CHANNEL_0,
    DMA_CHANNEL_1,
    HOST_BUFFER_SIZE,
    INTERRUPT_DMA,
    INTERRUPT_LOCAL,
    MAX_BOARDS,
    MAX_WORDS,
    NOTIFY_DMA,
    NOTIFY_LOCAL,
    REPORT_SIZE,
    STATUS_SUCCESS,
    HostBuffer,
    NotifyObject,
    bridge_is_simulator,
    library,
    use_bridge_library,
)
from ._board import (
    AutocalResult,
    Board,
    BoardInfo,
    DmaChannel,
    InterruptSource,
    Notification,
    find_boards,
    parse_report,
    scan,
)
from ._errors import BoardNotFound, TalvexError, bridge_status_name, bridge_status_text, status_name, status_text
from ._events import Event
from ._loader import LibraryNotFound
from ._version import __version__

__all__ = [
    "AutocalResult",
    "Board",
    "BoardInfo",
    "BoardNotFound",
    "DMA_CHANNEL_0",
    "DMA_CHANNEL_1",
    "DmaChannel",
    "Event",
    "HOST_BUFFER_SIZE",
    "HostBuffer",
    "INTERRUPT_DMA",
    "INTERRUPT_LOCAL",
    "InterruptSource",
    "LibraryNotFound",
    "MAX_BOARDS",
    "MAX_WORDS",
    "NOTIFY_DMA",
    "NOTIFY_LOCAL",
    "Notification",
    "NotifyObject",
    "REPORT_SIZE",
    "STATUS_SUCCESS",
    "TalvexError",
    "__version__",
    "bridge_is_simulator",
    "bridge_status_name",
    "bridge_status_text",
    "find_boards",
    "library",
    "parse_report",
    "scan",
    "status_name",
    "status_text",
    "use_bridge_library",
]
