/*
 * Runs a board through a table of bridge function pointers, which can be filled by name from a
 * loaded module. The constructor obtains the device, host buffer, mapping and DMA channel in that
 * order, and its flags tell the destructor what to give back. Both transfer directions share the
 * one host buffer, so a second transfer overwrites the words of the first.
 */
#include "direct_path.h"

#include <cstring>

#include "talvex.h"

namespace talvex_direct {

bool module_bridge_calls(talvex_platform::Module *module, BridgeCalls &calls, std::string &missing) {
#define TALVEX_DIRECT_OPERATION(name)                                                                              \
    calls.name = reinterpret_cast<decltype(calls.name)>(talvex_platform::find_symbol(module, #name));             \
    if (calls.name == nullptr) {                                                                                   \
        missing = #name;                                                                                           \
        return false;                                                                                              \
    }
    // The list expands the macro once per operation, so its return leaves this function at the
    // first missing name, with the earlier pointers already set.
    TALVEX_BRIDGE_OPERATIONS(TALVEX_DIRECT_OPERATION)
#undef TALVEX_DIRECT_OPERATION
    return true;
}

DirectPath::DirectPath(std::uint16_t device_number, std::uint8_t channel, const BridgeCalls &calls)
    : calls_(calls), channel_number_(channel) {
    DeviceKey key;
    // With every byte 0xFF the key matches any device, so device_number alone picks the board.
    std::memset(&key, 0xFF, sizeof key);
    if (calls_.PlxPci_DeviceFind(&key, device_number) != plx::kSuccess) return;
    open_ = calls_.PlxPci_DeviceOpen(&key, &device_) == plx::kSuccess;
    if (!open_) return;
    buffer_.Size = TALVEX_HOST_BUFFER_SIZE;
    allocated_ = calls_.PlxPci_PhysicalMemoryAllocate(&device_, &buffer_, 0) == plx::kSuccess;
    // allocated_ stays true when the mapping fails, so the destructor still frees the buffer while
    // ok() reports false.
    if (!allocated_ || calls_.PlxPci_PhysicalMemoryMap(&device_, &buffer_) != plx::kSuccess) return;
    DmaProperties properties{{0x13, 0x60, 0x00}};
    channel_ = calls_.PlxPci_DmaChannelOpen(&device_, channel_number_, &properties) == plx::kSuccess;
    ok_ = channel_;
}

DirectPath::~DirectPath() {
    if (channel_) calls_.PlxPci_DmaChannelClose(&device_, channel_number_);
    if (allocated_) {
        calls_.PlxPci_PhysicalMemoryUnmap(&device_, &buffer_);
        calls_.PlxPci_PhysicalMemoryFree(&device_, &buffer_);
    }
    // The device closes last because the calls above still take its object.
    if (open_) calls_.PlxPci_DeviceClose(&device_);
}

void *DirectPath::host() const { return reinterpret_cast<void *>(static_cast<std::uintptr_t>(buffer_.UserAddress)); }

bool DirectPath::transfer(std::uint32_t local_address, std::uint32_t bytes, std::uint32_t flags) {
    DmaParameters parameters{};
    parameters.host_address = static_cast<std::uint32_t>(buffer_.BusAddress);
    parameters.local_address = local_address;
    parameters.byte_count = bytes;
    parameters.flags = flags;
    return calls_.PlxPci_DmaTransferBlock(&device_, channel_number_, &parameters, 2000) == plx::kSuccess;
}

// Callers keep count within the 128 KiB buffer, at most 32768 words; 64 words make a block of 256
// bytes. Flag 2 sets bit 1, local to host.
bool DirectPath::input(std::uint32_t count, std::uint32_t *words) {
    if (!transfer(talvex::regs::kInputData, count * 4, 2)) return false;
    std::memcpy(words, host(), count * 4u);
    return true;
}

bool DirectPath::output(std::uint32_t count, const std::uint32_t *words) {
    // The copy comes first because the transfer reads the host buffer.
    std::memcpy(host(), words, count * 4u);
    return transfer(talvex::regs::kOutputData, count * 4, 0);
}

std::uint32_t DirectPath::read(std::uint32_t offset) {
    std::uint32_t value = 0;
    calls_.PlxPci_PciBarSpaceRead(&device_, plx::kBar2, offset, &value, 4, plx::kAccess32Bit, 0);
    return value;
}

bool DirectPath::write(std::uint32_t offset, std::uint32_t value) {
    return calls_.PlxPci_PciBarSpaceWrite(&device_, plx::kBar2, offset, &value, 4, plx::kAccess32Bit, 0) == plx::kSuccess;
}

}  // namespace talvex_direct
