// Boards shared between processes (PLXSIM_SHARED=NAME): the device list and
// every device's board (registers, data ports with their words and depth,
// DMA channel state, and which process holds it open) in one segment of
// fixed layout that 32-bit and 64-bit processes read alike. The calls'
// bookkeeping, host buffers, handles, interrupts and calibrations stay
// each process's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "device.h"
#include "shared_memory.h"

namespace plxsim {

// The segment's header; the device records follow it, then the arena of
// port words.
struct SharedHeader {
    std::uint64_t magic;            // 0: kSharedMagic once laid out
    std::uint32_t layout_bytes;     // 8: sizeof(SharedHeader)
    std::uint32_t device_capacity;  // 12: PLXSIM_MAX_DEVICES
    std::uint64_t arena_bytes;      // 16
    std::uint64_t arena_used;       // 24
    std::uint32_t device_count;     // 32
    std::uint32_t reserved_36;      // 36
    std::uint64_t next_generation;  // 40
    std::uint8_t reserved_48[16];   // 48
    std::byte lock[talvex_platform::kLockStorage];  // 64: the registry's lock
    SharedDevice devices[PLXSIM_MAX_DEVICES];  // 128
};
static_assert(offsetof(SharedHeader, lock) == 64 && offsetof(SharedHeader, devices) == 128);
static_assert(sizeof(SharedHeader) == 128 + 512 * PLXSIM_MAX_DEVICES);

class SharedBoards {
public:
    static constexpr std::uint64_t kMagic = 0x31764D49534C5850ull;  // "PXLSIMv1", laid out
    static constexpr std::uint64_t kArenaOffset = (sizeof(SharedHeader) + 4095) / 4096 * 4096;
    static constexpr std::uint64_t kArenaBytes = std::uint64_t{256} << 20;
    static constexpr std::uint64_t kSegmentBytes = kArenaOffset + kArenaBytes;

    // The segment NAME, made or opened; null, with the reason in `error`,
    // when it cannot be had. `created` tells the caller to lay out the
    // initial devices and then call setup_done().
    static std::unique_ptr<SharedBoards> open(const std::string &name, bool &created, std::string &error);
    void setup_done();

    SharedHeader &header() const { return *header_; }
    SharedDevice &record(std::uint32_t number) const { return header_->devices[number]; }
    talvex_platform::ProcessLock &registry_lock() { return registry_lock_; }
    // The lock of a device's record, for a Device of this process.
    std::unique_ptr<talvex_platform::ProcessLock> device_lock(std::uint32_t number) const;
    // Room in the arena for `words` words (registry lock held).
    std::optional<std::uint64_t> allocate(std::uint64_t words);
    std::uint32_t *words_at(std::uint64_t offset) const {
        return reinterpret_cast<std::uint32_t *>(reinterpret_cast<std::byte *>(header_) + kArenaOffset + offset);
    }
    // The board memory that a device's record describes now.
    BoardMemory memory_of(std::uint32_t number) const;

private:
    SharedBoards() = default;
    std::string name_;
    SharedHeader *header_ = nullptr;
    talvex_platform::ProcessLock registry_lock_;
};

// A name that PLXSIM_SHARED may hold: 1 to 64 letters, digits, '.', '_', '-'.
bool valid_shared_name(const std::string &name);

}  // namespace plxsim
