// The library's binding to the bridge vendor's user-mode API, release 5.22.
//
// The library imports the API library by name at load time: PlxApi_5.22_64
// in a 64-bit build, PlxApi_5.22_32 in a 32-bit one; without it, or without
// one of the operations below, the library does not load. The records and
// the operations themselves are the bridge's interface (bridge_api.h), which
// the simulator implements too.
//
// What the library relies on, operation by operation (all but the find take
// the board's device object first; every status but 0x200 is a failure,
// stored unchanged and never retried):
//   PlxPci_DeviceFind              fills the key of device number n; no 0x200 past the last
//   PlxPci_DeviceOpen, _Close      the device object open for every later call; closed
//   PlxPci_PciBarSpaceRead, _Write one 32-bit register access of BAR 2
//   PlxPci_InterruptEnable, _Disable  the sources with bits set switched on or off
//   ZK_RegisterForNotification     the object's event signalled on that source from now on
//   ZK_CancelNotification          no more signals once it returns
//   PlxPci_PhysicalMemoryAllocate  a contiguous buffer; bus address and size filled
//   PlxPci_PhysicalMemoryMap       its user address filled
//   PlxPci_PhysicalMemoryUnmap, _Free  the mapping ended; the buffer released
//   PlxPci_DmaChannelOpen, _Close  channel 0 or 1 ready; closed
//   PlxPci_DmaTransferBlock        returns when the block has moved or failed (2000 ms at most)
#pragma once

#include "bridge_api.h"
