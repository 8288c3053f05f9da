"""Calls the SWIG module: a discovery on the simulator, an open and close
with the status word passed in and out, the records as SWIG sees them, and
the statuses named through talvex_status.h."""
import sys

import talvex_swig as t

t.PlxSim_Reset()
assert t.PlxSim_AddDevice(0x10B5, 0x3100, 2, 8) == 0
boards, report = t.TALVEX_FindBoards()
assert boards == 1, (boards, report)
assert report == "Board # - 1 : Bus - 2 : Slot - 8 : SSID - 3100 : Type - TALVEX-HSI32\n", report

opened, status = t.TALVEX_Get_Handle(t.TALVEX_STATUS_SUCCESS, 1)
assert (opened, status) == (1, t.TALVEX_STATUS_SUCCESS), (opened, status)
assert t.PlxSim_DevicesOpen() == 1
result, status = t.TALVEX_Close_Handle(1, status)
assert (result, status) == (t.TALVEX_STATUS_SUCCESS, t.TALVEX_STATUS_SUCCESS), (result, status)
assert t.PlxSim_DevicesOpen() == 0 and t.PlxSim_BuffersHeld() == 0

# A refused board number comes back through the status word.
opened, status = t.TALVEX_Get_Handle(t.TALVEX_STATUS_SUCCESS, 11)
assert (opened, status) == (-1, t.TALVEX_STATUS_INVALID_BOARD), (opened, status)

buffer = t.HostBuffer()
buffer.Size = 4096
assert buffer.Size == 4096 and buffer.UserAddress == 0
notify = t.NotifyObject()
notify.Event = 0xFFFFFFFF80000000
assert notify.Event == 0xFFFFFFFF80000000
# A status by name, the library's and the simulator's, and one that no table
# names.
assert t.TALVEX_STATUS_TEXT_SIZE == 64 and t.TALVEX_OTHER_STATUS_NAME == "bridge API status"
assert t.talvex_status_name(status) == "invalid board number", t.talvex_status_name(status)
assert t.talvex_status_name(t.TALVEX_STATUS_NO_RESOURCE) == "resource not obtained"
assert t.talvex_status_name(t.PLXSIM_STATUS_NO_DEVICE) == "no such device"
assert t.talvex_status_name(0x2AB) is None
assert t.talvex_status_text(t.PLXSIM_STATUS_BAD_ADDRESS) == "0x2E9 (no mapped buffer at the DMA address)"
assert t.talvex_status_text(0x2AB) == "bridge API status 0x2AB", t.talvex_status_text(0x2AB)
print("swig module: ok")
sys.exit(0)
