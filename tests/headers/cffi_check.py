"""Feeds the public headers, preprocessed as C99 by the C compiler, to
cffi's parser, then calls the library and the simulator through what cffi
made of them: the records' layouts, and a discovery on the simulator.
talvex_status.h is read with TALVEX_NO_INLINE, and its table, expanded by
the preprocessor into an enum, gives the statuses their names as cffi's
constants; its inline functions, compiled by cffi's API mode, name them.

Usage: python3 cffi_check.py CC INCLUDE_DIRS LIBRARY SIMULATOR (INCLUDE_DIRS
joined by the path separator)"""
import importlib
import os
import subprocess
import sys
import tempfile

import cffi

cc, include_path, library_path, simulator_path = sys.argv[1:5]
include_dirs = include_path.split(os.pathsep)


def preprocessed(*headers, before="", after=""):
    return subprocess.run(
        [cc, "-E", "-P", "-std=c99", *(f"-I{d}" for d in include_dirs), "-x", "c", "-"],
        input=before + "".join(f"#include <{header}>\n" for header in headers) + after,
        capture_output=True,
        text=True,
        check=True,
    ).stdout


ffi = cffi.FFI()
ffi.cdef(preprocessed("talvex.h", "plxsim.h"))
# The status table as cffi's constants: preprocessed on its own, so that the
# macros that its entries name are not expanded.
ffi.cdef(
    preprocessed(
        "talvex_status.h",
        before="#define TALVEX_NO_INLINE\n",
        after="#define TALVEX_CFFI_STATUS(value, macro, name) macro = value,\n"
        "enum talvex_status { TALVEX_STATUS_NAMES(TALVEX_CFFI_STATUS) };\n",
    )
)

layout = {
    "HostBuffer": (ffi.sizeof("HostBuffer"), ffi.offsetof("HostBuffer", "Size")),
    "NotifyObject": (ffi.sizeof("NotifyObject"), ffi.offsetof("NotifyObject", "Event")),
}
assert layout == {"HostBuffer": (32, 24), "NotifyObject": (24, 16)}, layout

simulator = ffi.dlopen(simulator_path)
library = ffi.dlopen(library_path)
simulator.PlxSim_Reset()
assert simulator.PlxSim_AddDevice(0x10B5, 0x2306, 1, 4) == 0
report = ffi.new("char[]", 1024)
boards = library.TALVEX_FindBoards(report)
text = ffi.string(report).decode()
assert boards == 1 and text == "Board # - 1 : Bus - 1 : Slot - 4 : SSID - 2306 : Type - TALVEX-DIO32\n", (boards, text)

status = ffi.new("int32_t *", library.TALVEX_STATUS_SUCCESS)
assert library.TALVEX_STATUS_SUCCESS == 0x200
assert library.TALVEX_Get_Handle(status, 11) == -1 and status[0] == library.TALVEX_STATUS_INVALID_BOARD, status[0]
status[0] = library.TALVEX_STATUS_SUCCESS
assert library.TALVEX_Get_Handle(status, 1) == 1 and status[0] == 0x200
buffer = ffi.new("HostBuffer *")
buffer.Size = 4096
assert library.TALVEX_Get_Physical_Memory(1, buffer, 0, status) == 4096 and buffer.UserAddress != 0
assert simulator.PlxSim_BuffersHeld() == 3
assert library.TALVEX_Free_Physical_Memory(1, buffer, status) == 0x200
assert library.TALVEX_Close_Handle(1, status) == 0x200 and status[0] == 0x200
assert simulator.PlxSim_BuffersHeld() == 0 and simulator.PlxSim_DevicesOpen() == 0
# A simulated bridge's refusal, by the table's name.
simulator.PlxSim_FailCall(b"PlxPci_DeviceOpen", 1, library.PLXSIM_STATUS_IN_USE)
assert library.TALVEX_Get_Handle(status, 1) == -1 and status[0] == library.PLXSIM_STATUS_IN_USE, status[0]

# The inline functions, compiled by cffi from the header as it stands.
api = cffi.FFI()
api.cdef(
    "const char *talvex_status_name(int32_t status);\n"
    "char *talvex_status_text(int32_t status, char *text);\n"
    "#define TALVEX_STATUS_TEXT_SIZE ...\n"
)
api.set_source("_talvex_status_cffi", "#include <talvex_status.h>\n", include_dirs=include_dirs)
with tempfile.TemporaryDirectory() as work:
    api.compile(tmpdir=work, verbose=False)
    sys.path.insert(0, work)
    names = importlib.import_module("_talvex_status_cffi")
    sys.path.remove(work)
named = names.lib
assert named.TALVEX_STATUS_TEXT_SIZE == 64
assert api.string(named.talvex_status_name(library.TALVEX_STATUS_NO_RESOURCE)) == b"resource not obtained"
assert api.string(named.talvex_status_name(library.PLXSIM_STATUS_IN_USE)) == b"already open or registered"
assert named.talvex_status_name(0x2AB) == api.NULL
text = api.new("char[]", named.TALVEX_STATUS_TEXT_SIZE)
assert api.string(named.talvex_status_text(library.TALVEX_STATUS_INVALID_BOARD, text)) == b"0x206 (invalid board number)"
assert api.string(named.talvex_status_text(0x2AB, text)) == b"bridge API status 0x2AB"
print("cffi: ok")
