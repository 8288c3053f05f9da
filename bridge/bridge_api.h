// The bridge vendor's user-mode API, release 5.22, as both sides of it see
// it: the records that cross it, with the byte layouts that both builds
// share, the constants of its encoding, and its operations (their list,
// TALVEX_BRIDGE_OPERATIONS, in the public talvex_bridge_operations.h).
//
// The library calls these operations (src/registry/plx_api.h is its
// binding) and the simulator in sim/ implements them under the same names,
// so either the vendor's library or the simulator sits behind the library.
// The records that also cross the boundary with the application,
// HostBuffer and NotifyObject, are the public records header's
// (talvex_records.h); the library's own header is not this interface's.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "talvex_bridge_operations.h"
#include "talvex_records.h"

// The bridge API's calling convention, in this one place, so that the
// binding can follow the vendor's DLL.
#if defined(_WIN32)
#  define PLXAPI_CALL __cdecl
#else
#  define PLXAPI_CALL
#endif

#if defined(PLXAPI_BUILDING_SIMULATOR)
#  if defined(_WIN32)
#    define PLXAPI_DECL __declspec(dllexport)
#  else
#    define PLXAPI_DECL __attribute__((visibility("default")))
#  endif
#elif defined(_WIN32)
#  define PLXAPI_DECL __declspec(dllimport)
#else
#  define PLXAPI_DECL
#endif

static_assert(std::endian::native == std::endian::little,
              "the bridge records are read as little-endian");

using PlxStatus = std::uint32_t;

namespace plx {
inline constexpr PlxStatus kSuccess = 0x200;
inline constexpr std::uint8_t kBar2 = 2;          // BAR of the board's local registers
inline constexpr std::uint32_t kAccess32Bit = 2;  // access type of a 32-bit access
inline constexpr std::uint16_t kVendorPlx = 0x10B5;
}  // namespace plx

// The API's 60-byte device key. The bytes marked api_ are the API's own; the
// library fills the whole key with 0xFF before a find ("any device") and
// hands a copy of the found key to the open.
struct DeviceKey {
    std::uint8_t api_0[4];        // 0-3
    std::uint8_t bus;             // 4
    std::uint8_t slot;            // 5
    std::uint8_t api_6[2];        // 6-7
    std::uint16_t vendor_id;      // 8-9, little-endian
    std::uint8_t api_10[4];       // 10-13
    std::uint16_t sub_device_id;  // 14-15, little-endian
    std::uint8_t api_16[44];      // 16-59
};
static_assert(sizeof(DeviceKey) == 60);
static_assert(offsetof(DeviceKey, bus) == 4 && offsetof(DeviceKey, slot) == 5);
static_assert(offsetof(DeviceKey, vendor_id) == 8 && offsetof(DeviceKey, sub_device_id) == 14);

// The API's device object: opaque to the library, which only needs room for
// one per board and passes its address to every call for that board.
struct DeviceObject {
    alignas(8) std::uint8_t opaque[256];
};
static_assert(sizeof(DeviceObject) == 256 && alignof(DeviceObject) == 8);

// Interrupt selection record, 12 bytes; only byte 4 carries source bits.
struct InterruptDescriptor {
    std::uint32_t api_0;     // 0-3
    std::uint8_t sources;    // 4: bits of the sources below
    std::uint8_t api_5[7];   // 5-11
};
static_assert(sizeof(InterruptDescriptor) == 12 && offsetof(InterruptDescriptor, sources) == 4);

namespace plx {
inline constexpr std::uint8_t kIrqGeneral = 0x01;
inline constexpr std::uint8_t kIrqLocal = 0x04;
inline constexpr std::uint8_t kIrqDma0 = 0x40;
inline constexpr std::uint8_t kIrqDma1 = 0x80;
}  // namespace plx

// Notification record (24 bytes): bytes 0-15 the API's, 16-23 the event
// handle; it crosses the boundary with the application, so
// talvex_records.h defines it, as it does HostBuffer.

// DMA channel properties, 3 bytes of flag bits.
struct DmaProperties {
    std::uint8_t bits[3];
};
static_assert(sizeof(DmaProperties) == 3);

// One block transfer, 24 bytes.
struct DmaParameters {
    std::uint32_t host_address;   // 0-3: low 32 bits of the host buffer's bus address
    std::uint8_t api_4[8];        // 4-11
    std::uint32_t local_address;  // 12-15: the board's local-bus address
    std::uint32_t byte_count;     // 16-19
    std::uint32_t flags;          // 20-23: bit 1 set moves local to host
};
static_assert(sizeof(DmaParameters) == 24);
static_assert(offsetof(DmaParameters, host_address) == 0 && offsetof(DmaParameters, local_address) == 12);
static_assert(offsetof(DmaParameters, byte_count) == 16 && offsetof(DmaParameters, flags) == 20);

extern "C" {

PLXAPI_DECL PlxStatus PLXAPI_CALL PlxPci_DeviceFind(DeviceKey *key, std::uint16_t device_number);
PLXAPI_DECL PlxStatus PLXAPI_CALL PlxPci_DeviceOpen(DeviceKey *key, DeviceObject *device);
PLXAPI_DECL PlxStatus PLXAPI_CALL PlxPci_DeviceClose(DeviceObject *device);

PLXAPI_DECL PlxStatus PLXAPI_CALL PlxPci_PciBarSpaceRead(DeviceObject *device, std::uint8_t bar,
                                                         std::uint32_t offset, void *buffer,
                                                         std::uint32_t byte_count,
                                                         std::uint32_t access_type,
                                                         std::uint8_t offset_is_local);
PLXAPI_DECL PlxStatus PLXAPI_CALL PlxPci_PciBarSpaceWrite(DeviceObject *device, std::uint8_t bar,
                                                          std::uint32_t offset, void *buffer,
                                                          std::uint32_t byte_count,
                                                          std::uint32_t access_type,
                                                          std::uint8_t offset_is_local);

PLXAPI_DECL PlxStatus PLXAPI_CALL PlxPci_InterruptEnable(DeviceObject *device,
                                                         InterruptDescriptor *sources);
PLXAPI_DECL PlxStatus PLXAPI_CALL PlxPci_InterruptDisable(DeviceObject *device,
                                                          InterruptDescriptor *sources);
PLXAPI_DECL PlxStatus PLXAPI_CALL ZK_RegisterForNotification(DeviceObject *device,
                                                             InterruptDescriptor *sources,
                                                             NotifyObject *notify);
PLXAPI_DECL PlxStatus PLXAPI_CALL ZK_CancelNotification(DeviceObject *device, NotifyObject *notify);

PLXAPI_DECL PlxStatus PLXAPI_CALL PlxPci_PhysicalMemoryAllocate(DeviceObject *device,
                                                                HostBuffer *buffer,
                                                                std::uint8_t flag);
PLXAPI_DECL PlxStatus PLXAPI_CALL PlxPci_PhysicalMemoryMap(DeviceObject *device, HostBuffer *buffer);
PLXAPI_DECL PlxStatus PLXAPI_CALL PlxPci_PhysicalMemoryUnmap(DeviceObject *device,
                                                             HostBuffer *buffer);
PLXAPI_DECL PlxStatus PLXAPI_CALL PlxPci_PhysicalMemoryFree(DeviceObject *device, HostBuffer *buffer);

PLXAPI_DECL PlxStatus PLXAPI_CALL PlxPci_DmaChannelOpen(DeviceObject *device, std::uint8_t channel,
                                                        DmaProperties *properties);
PLXAPI_DECL PlxStatus PLXAPI_CALL PlxPci_DmaTransferBlock(DeviceObject *device, std::uint8_t channel,
                                                          DmaParameters *parameters,
                                                          std::uint64_t timeout_ms);
PLXAPI_DECL PlxStatus PLXAPI_CALL PlxPci_DmaChannelClose(DeviceObject *device, std::uint8_t channel);

}  // extern "C"
