// Boards shared between processes (PLXSIM_SHARED=NAME): the device list and
// every device's board (registers, data ports with their words and depth,
// DMA channel state, and which process holds it open) in one segment of
// fixed layout that 32-bit and 64-bit processes read alike. The calls'
// bookkeeping, host buffers, handles, interrupts and calibrations stay
// each process's own.
//
// No other process is trusted with this process's memory: the segment is
// used only when it is this user's alone (see open_segment), and every
// offset, depth, ring position, count and the device count that it holds
// is read once and checked against the layout before it is used, when the
// segment is opened and on every use after. A segment that fails a check is
// refused, with a message: when it is opened, the process has boards of its
// own instead; later, its boards are gone from the process, and nothing is
// read or written through it any more. The bounds of every access are the
// process's own (the arena's size, a port's depth as checked when the
// board was attached), never read again from the segment, so that what
// another process writes there at any time moves no access outside it.
#pragma once

#include <atomic>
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
    std::byte lock[talvex_platform::kLockStorage];  // 64: names the registry's lock
    SharedDevice devices[PLXSIM_MAX_DEVICES];  // 128
};
static_assert(offsetof(SharedHeader, lock) == 64 && offsetof(SharedHeader, devices) == 128);
static_assert(sizeof(SharedHeader) == 128 + 512 * PLXSIM_MAX_DEVICES);

class SharedBoards {
public:
    // "PXLSIMv2", laid out: the locks are the system's, not in the segment
    // (a process of the first layout, which kept them there, refuses it).
    static constexpr std::uint64_t kMagic = 0x32764D49534C5850ull;
    static constexpr std::uint64_t kArenaOffset = (sizeof(SharedHeader) + 4095) / 4096 * 4096;
    static constexpr std::uint64_t kArenaBytes = std::uint64_t{256} << 20;
    static constexpr std::uint64_t kSegmentBytes = kArenaOffset + kArenaBytes;
    static constexpr std::uint64_t kPage = 4096;

    // The segment NAME, made or opened; null, with the reason in `error`,
    // when it cannot be had or is refused. `created` tells the caller to
    // lay out the initial devices and then call setup_done().
    static std::unique_ptr<SharedBoards> open(const std::string &name, bool &created, std::string &error);
    void setup_done();

    // The segment failed a check since it was opened: nothing is read or
    // written through it any more.
    bool refused() const { return refused_.load(std::memory_order_acquire); }

    talvex_platform::ProcessLock &registry_lock() { return registry_lock_; }
    // A device's record, for the Device of this process of that number.
    SharedDevice &record(std::uint32_t number) const { return header_->devices[number]; }
    // The lock of a device's record, for a Device of this process.
    std::unique_ptr<talvex_platform::ProcessLock> device_lock(std::uint32_t number) const;

    // The registry lock held for these:
    // The devices present, checked; 0 once refused.
    std::uint32_t device_count();
    DeviceIdentity identity(std::uint32_t number) const;
    // Appends device `number` (the device count) with its storage, the
    // device's lock held too; false when the arena is full or the segment
    // refused.
    bool add_device(std::uint32_t number, const DeviceIdentity &identity);
    // Empties device `number`'s record (its lock held too); the record's
    // generation after it.
    std::uint64_t clear_device(std::uint32_t number);
    // Then: no devices, the arena empty.
    void clear_devices();
    // New storage for a present device's output port of `depth` words (its
    // lock held too), both ports emptied; the board's memory then, or none
    // when the arena is full or the segment refused.
    std::optional<BoardMemory> set_output_depth(std::uint32_t number, std::uint32_t depth);

    // What a device's record holds now, checked (the device's lock held);
    // none once the segment is refused.
    struct Seen {
        bool present = false;
        DeviceIdentity identity;
        std::uint64_t generation = 0;
        BoardMemory memory;  // where the board of a present device is
    };
    std::optional<Seen> look(std::uint32_t number);

private:
    SharedBoards() = default;
    SharedHeader &header() const { return *header_; }
    std::uint32_t *words_at(std::uint64_t offset) const {
        return reinterpret_cast<std::uint32_t *>(reinterpret_cast<std::byte *>(header_) + kArenaOffset + offset);
    }
    // Room in the arena for `words` words; none when it is full, or when
    // the arena's use is not one the layout allows (then `error` says so).
    std::optional<std::uint64_t> allocate(std::uint64_t words, std::string &error);
    // What is wrong with the segment as a whole, or with the board of a
    // present device, its fields read once (empty when nothing is); what
    // the header says of the devices and the arena in `extent`, the board's
    // memory in `memory`.
    struct Extent {
        std::uint32_t device_count = 0;
        std::uint64_t arena_used = 0;
    };
    std::string check_header(Extent &extent) const;
    std::string check_board(std::uint32_t number, const Extent &extent, BoardMemory &memory) const;
    // From now on the segment is refused; says why, once.
    void refuse(const std::string &why);

    std::string name_;
    SharedHeader *header_ = nullptr;
    talvex_platform::ProcessLock registry_lock_;
    std::atomic<bool> refused_{false};
    bool laid_out_ = false;  // marked so: set before any call but the maker's first
};

// A name that PLXSIM_SHARED may hold: 1 to 64 letters, digits, '.', '_', '-'.
bool valid_shared_name(const std::string &name);

}  // namespace plxsim
