// Shared set-up of the simulator's tests: an empty simulator for each test,
// and small helpers for keys, device objects and host-buffer records.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bridge_api.h"
#include "plxsim.h"

namespace plxsim_test {

inline constexpr PlxStatus kOk = plx::kSuccess;
inline constexpr PlxStatus kInjected = 0x2F5;  // none of the simulator's own statuses

// The bridge operations' names, from the bridge's list.
#define PLXSIM_TEST_NAME(operation) #operation,
inline constexpr std::array kOperations = {TALVEX_BRIDGE_OPERATIONS(PLXSIM_TEST_NAME)};
#undef PLXSIM_TEST_NAME
#define PLXSIM_TEST_INDEX(operation) k_##operation,
enum OperationIndex : std::size_t { TALVEX_BRIDGE_OPERATIONS(PLXSIM_TEST_INDEX) };
#undef PLXSIM_TEST_INDEX

inline constexpr const char *kFind = kOperations[k_PlxPci_DeviceFind];
inline constexpr const char *kOpen = kOperations[k_PlxPci_DeviceOpen];
inline constexpr const char *kClose = kOperations[k_PlxPci_DeviceClose];
inline constexpr const char *kAllocate = kOperations[k_PlxPci_PhysicalMemoryAllocate];
inline constexpr const char *kMap = kOperations[k_PlxPci_PhysicalMemoryMap];
inline constexpr const char *kUnmap = kOperations[k_PlxPci_PhysicalMemoryUnmap];
inline constexpr const char *kFree = kOperations[k_PlxPci_PhysicalMemoryFree];
inline constexpr const char *kRead = kOperations[k_PlxPci_PciBarSpaceRead];
inline constexpr const char *kWrite = kOperations[k_PlxPci_PciBarSpaceWrite];
inline constexpr const char *kChannelOpen = kOperations[k_PlxPci_DmaChannelOpen];
inline constexpr const char *kTransfer = kOperations[k_PlxPci_DmaTransferBlock];
inline constexpr const char *kChannelClose = kOperations[k_PlxPci_DmaChannelClose];

class SimTest : public ::testing::Test {
protected:
    void SetUp() override { PlxSim_Reset(); }
    void TearDown() override { PlxSim_Reset(); }
};

template <typename Record>
bool same_bytes(const Record &a, const Record &b) {
    return std::memcmp(&a, &b, sizeof(Record)) == 0;
}

// A key that selects any device, as the library hands it to a find.
inline DeviceKey any_key() {
    DeviceKey key;
    std::memset(&key, 0xFF, sizeof key);
    return key;
}

// The key of the nth device of all.
inline DeviceKey found_key(std::uint16_t n) {
    DeviceKey key = any_key();
    EXPECT_EQ(PlxPci_DeviceFind(&key, n), kOk) << "device " << n;
    return key;
}

// A device object open on the nth device of all.
inline DeviceObject opened(std::uint16_t n) {
    DeviceKey key = found_key(n);
    DeviceObject object{};
    EXPECT_EQ(PlxPci_DeviceOpen(&key, &object), kOk) << "device " << n;
    return object;
}

inline HostBuffer wanted(std::uint32_t size) {
    HostBuffer buffer{};
    buffer.Size = size;
    return buffer;
}

inline unsigned char *memory_of(const HostBuffer &buffer) {
    return reinterpret_cast<unsigned char *>(static_cast<std::uintptr_t>(buffer.UserAddress));
}

constexpr std::uint8_t kBar = 2;
constexpr std::uint32_t kType = 2;

// Device 0 a board, open, with a mapped host buffer of 4 KiB and DMA
// channel 0 open; device 1 another vendor's.
class BoardTest : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        PlxSim_AddDevice(0x10B5, 0x2306, 1, 0);  // device 0: a board
        PlxSim_AddDevice(0x8086, 0x1533, 1, 1);  // device 1: another vendor's
        device = opened(0);
        buffer = wanted(0x1000);
        ASSERT_EQ(PlxPci_PhysicalMemoryAllocate(&device, &buffer, 0), kOk);
        ASSERT_EQ(PlxPci_PhysicalMemoryMap(&device, &buffer), kOk);
        DmaProperties properties{{0x13, 0x60, 0}};
        ASSERT_EQ(PlxPci_DmaChannelOpen(&device, 0, &properties), kOk);
    }
    PlxStatus read(std::uint32_t offset, std::uint32_t &value) {
        return PlxPci_PciBarSpaceRead(&device, kBar, offset, &value, 4, kType, 0);
    }
    PlxStatus write(std::uint32_t offset, std::uint32_t value) {
        return PlxPci_PciBarSpaceWrite(&device, kBar, offset, &value, 4, kType, 0);
    }
    PlxStatus transfer(std::uint32_t host, std::uint32_t local, std::uint32_t bytes, std::uint32_t flags,
                       std::uint8_t channel = 0) {
        DmaParameters p{};
        p.host_address = host;
        p.local_address = local;
        p.byte_count = bytes;
        p.flags = flags;
        return PlxPci_DmaTransferBlock(&device, channel, &p, 2000);
    }
    std::uint32_t bus() const { return static_cast<std::uint32_t>(buffer.BusAddress); }
    std::uint32_t *words() const { return reinterpret_cast<std::uint32_t *>(memory_of(buffer)); }

    DeviceObject device{};
    HostBuffer buffer{};
};

}  // namespace plxsim_test
