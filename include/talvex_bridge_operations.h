/*
 * talvex_bridge_operations.h - the bridge API's operations, each once.
 *
 * TALVEX_BRIDGE_OPERATIONS(X) expands X(name) for each operation of the
 * bridge vendor's user-mode API that the library calls, in this order. Part
 * of the bridge's interface (bridge_api.h declares the operations); it is
 * installed beside plxsim.h, whose PLXSIM_OPERATIONS is this list, for the
 * names that the simulator's control functions take.
 *
 * Plain macros: C89 and C++98 on.
 */
#ifndef TALVEX_BRIDGE_OPERATIONS_H
#define TALVEX_BRIDGE_OPERATIONS_H

#define TALVEX_BRIDGE_OPERATIONS(X)                                                                \
    X(PlxPci_DeviceFind)                                                                           \
    X(PlxPci_DeviceOpen)                                                                           \
    X(PlxPci_DeviceClose)                                                                          \
    X(PlxPci_PciBarSpaceRead)                                                                      \
    X(PlxPci_PciBarSpaceWrite)                                                                     \
    X(PlxPci_InterruptEnable)                                                                      \
    X(PlxPci_InterruptDisable)                                                                     \
    X(ZK_RegisterForNotification)                                                                  \
    X(ZK_CancelNotification)                                                                       \
    X(PlxPci_PhysicalMemoryAllocate)                                                               \
    X(PlxPci_PhysicalMemoryMap)                                                                    \
    X(PlxPci_PhysicalMemoryUnmap)                                                                  \
    X(PlxPci_PhysicalMemoryFree)                                                                   \
    X(PlxPci_DmaChannelOpen)                                                                       \
    X(PlxPci_DmaTransferBlock)                                                                     \
    X(PlxPci_DmaChannelClose)

#endif /* TALVEX_BRIDGE_OPERATIONS_H */
