"""Feeds the public headers, preprocessed as C99 by the C compiler, to
cffi's parser, then calls the library and the simulator through what cffi
made of them: the records' layouts, and a discovery on the simulator.

Usage: python3 cffi_check.py CC INCLUDE_DIR LIBRARY SIMULATOR"""
import subprocess
import sys

import cffi

cc, include_dir, library_path, simulator_path = sys.argv[1:5]


def preprocessed(*headers):
    return subprocess.run(
        [cc, "-E", "-P", "-std=c99", f"-I{include_dir}", "-x", "c", "-"],
        input="".join(f"#include <{header}>\n" for header in headers),
        capture_output=True,
        text=True,
        check=True,
    ).stdout


ffi = cffi.FFI()
ffi.cdef(preprocessed("talvex.h", "plxsim.h"))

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

status = ffi.new("int32_t *", 0x200)
assert library.TALVEX_Get_Handle(status, 1) == 1 and status[0] == 0x200
buffer = ffi.new("HostBuffer *")
buffer.Size = 4096
assert library.TALVEX_Get_Physical_Memory(1, buffer, 0, status) == 4096 and buffer.UserAddress != 0
assert simulator.PlxSim_BuffersHeld() == 3
assert library.TALVEX_Free_Physical_Memory(1, buffer, status) == 0x200
assert library.TALVEX_Close_Handle(1, status) == 0x200 and status[0] == 0x200
assert simulator.PlxSim_BuffersHeld() == 0 and simulator.PlxSim_DevicesOpen() == 0
print("cffi: ok")
