// One simulated device as this process sees it: the board, its lock, what
// the process keeps of it (open handles, interrupts, calibration timing,
// host buffers allocated through it, the bookkeeping of its calls), and,
// when boards are shared between processes, the place of its board in the
// shared segment.
//
// Every Device object lives as long as the process: a reset empties it, and
// a later PlxSim_AddDevice fills it again. So a call that holds a pointer to
// one never meets freed memory, and a per-device call needs no process-wide
// lock: it takes the device's own lock, and the handle in its device object
// (checked against the device's open table) says whether it is still open.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "board.h"
#include "bridge_api.h"
#include "devices.h"
#include "plxsim.h"
#include "shared_memory.h"

namespace plxsim {

// The bridge API's operations, in the order of the bridge's list.
#define PLXSIM_ENUMERATOR(name) name,
enum class Op : std::uint8_t { TALVEX_BRIDGE_OPERATIONS(PLXSIM_ENUMERATOR) };
#undef PLXSIM_ENUMERATOR
#define PLXSIM_ONE(name) +1
inline constexpr std::size_t kOpCount = 0 TALVEX_BRIDGE_OPERATIONS(PLXSIM_ONE);
#undef PLXSIM_ONE
constexpr std::size_t index_of(Op op) { return static_cast<std::size_t>(op); }

// The bytes of the record an operation was given.
struct RecordView {
    const void *bytes = nullptr;
    std::size_t size = 0;
};
inline constexpr RecordView kNoRecord{};
template <typename Record>
RecordView record_of(const Record *record) {
    return {record, record != nullptr ? sizeof(Record) : 0};
}
// The buffer of a register access: the 4 bytes of the one access the board
// serves, or fewer when the call says so. Never more: the byte count is the
// caller's word, and a larger one than its buffer holds is refused after
// the call is recorded, so the record must not read past those 4 bytes.
inline constexpr std::uint32_t kRegisterBytes = 4;
inline RecordView bytes_of(const void *buffer, std::uint32_t byte_count) {
    return {buffer, buffer != nullptr ? (byte_count < kRegisterBytes ? byte_count : kRegisterBytes) : 0};
}
// The largest record an operation keeps (the device key).
inline constexpr std::size_t kMaxRecordSize = 64;

// The plain-number arguments of a call, in the call's order.
inline constexpr std::size_t kMaxArguments = 5;
struct Arguments {
    std::array<std::uint64_t, kMaxArguments> values{};
    std::uint8_t count = 0;
};
template <typename... Values>
Arguments arguments_of(Values... values) {
    static_assert(sizeof...(Values) <= kMaxArguments);
    return {{static_cast<std::uint64_t>(values)...}, static_cast<std::uint8_t>(sizeof...(Values))};
}

// The bookkeeping of calls, one part per device and one for the calls that
// name no open device, so that two boards' calls never write the same
// memory. PlxSim_CallCount adds the parts up; PlxSim_LastRecord and
// PlxSim_LastArguments take the part whose call came last, by the time
// stamp of the call. Written under the lock of its owner (the device's, or
// the registry's own); the counts and time stamps may be read without it.
struct CallStats {
    struct Entry {
        std::atomic<std::uint32_t> calls{0};
        std::atomic<std::uint64_t> record_time{0};  // 0: no record kept
        std::atomic<std::uint64_t> call_time{0};    // 0: never called
        std::array<std::byte, kMaxRecordSize> record{};
        std::size_t record_size = 0;
        Arguments arguments;
    };
    std::array<Entry, kOpCount> ops;

    // Counts a call and keeps what it was given; the owner's lock is held.
    void count(Op op, RecordView record, const Arguments &arguments);
    void clear();
};

// The time stamp of a call: the steady clock in its own ticks, never 0.
inline std::uint64_t call_time_now() {
    return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) | 1u;
}

// An application's NotifyObject registered for some of the bridge's
// interrupt sources, with the event handle it carried at registration, and
// the handle id of the device object that registered it: closing that
// object ends the registration, as a driver ends what a handle set up when
// the handle closes. `since` is the device's count of raised interrupts
// when the registration was made: only interrupts numbered above it signal
// the event.
struct Registration {
    const NotifyObject *object;
    std::uint8_t sources;
    std::uint64_t event;
    std::uint64_t handle;
    std::uint64_t since;
};

// The bridge's side of a device's interrupts. Every raised interrupt gets
// the next number of `raised`. What waits for delivery is, per source, the
// number of the latest one of that source: a registration made before it
// is signalled for it, one made after it is not, and one cancelled before
// the delivery has nothing left to be signalled for.
struct Interrupts {
    static constexpr std::size_t kSources = 3;  // local, DMA 0, DMA 1

    std::uint8_t enables = 0;  // the bridge's enable bits (general, local, DMA 0, DMA 1)
    std::uint64_t raised = 0;  // interrupts raised so far
    std::array<std::uint64_t, kSources> pending{};  // per source: the latest undelivered, 0 for none
    std::vector<Registration> registrations;
    std::uint32_t closed_event_cancels = 0;  // cancels that came after their object's event was closed
};

// How the device's calibrations end.
struct AutocalSettings {
    std::uint32_t delay_ms = 20;
    bool result = true;
    bool raises_interrupt = true;
};

// A mapping that provides less than its buffer (PlxSim_SetMapShortfall):
// `bytes` fewer, on the nth successful map from the setting (0: every one).
struct MapShortfall {
    std::uint32_t bytes = 0;  // 0: none
    std::uint32_t nth = 0;
};

// A host buffer allocated through this device, as its DMA engine finds it
// without the registry: a copy of the buffer table's entry.
struct BufferView {
    std::uint32_t bus_address;
    std::uint32_t size;
    std::byte *memory;
    bool mapped;
};

// The words of a board's two ports, when the board is the process's own:
// page-aligned memory with the words a quarter of a kilobyte into it, so
// that a copy from the start of a host buffer (also page-aligned) never
// runs a few bytes behind its source in the same page, where a string copy
// of some processors slows to a crawl. Its pages are touched only as words
// are written.
class PortStorage {
public:
    static constexpr std::size_t kSkew = 256;
    PortStorage() = default;
    // Room for `words` words; empty when the host has none.
    static PortStorage make(std::size_t words);
    PortStorage(PortStorage &&other) noexcept : base_(std::exchange(other.base_, nullptr)) {}
    PortStorage &operator=(PortStorage &&other) noexcept {
        std::swap(base_, other.base_);
        return *this;
    }
    ~PortStorage();
    explicit operator bool() const { return base_ != nullptr; }
    std::uint32_t *words() const { return reinterpret_cast<std::uint32_t *>(base_ + kSkew); }

private:
    std::byte *base_ = nullptr;
};

// The fixed-layout record of one device in the shared segment.
struct SharedDevice {
    std::byte lock[talvex_platform::kLockStorage];  // 0: the device's lock
    std::uint16_t vendor_id;                 // 64
    std::uint16_t sub_device_id;             // 66
    std::uint8_t bus;                        // 68
    std::uint8_t slot;                       // 69
    std::uint8_t present;                    // 70
    std::uint8_t reserved_71;                // 71
    std::uint32_t holder;                    // 72: the process that has it open, 0 for none
    std::uint32_t holder_opens;              // 76: its device objects open on it
    std::uint64_t generation;                // 80: changes whenever the device is made anew
    std::uint64_t storage_offset;            // 88: its port words in the arena
    std::uint8_t reserved_96[32];            // 96
    BoardState board;                        // 128
    std::uint8_t reserved_448[64];           // 448
};
static_assert(sizeof(SharedDevice) == 512 && alignof(SharedDevice) == 8);
static_assert(offsetof(SharedDevice, holder) == 72 && offsetof(SharedDevice, generation) == 80);
static_assert(offsetof(SharedDevice, board) == 128);

// The lock of one device: a mutex of the process, or the shared segment's
// lock of the device when boards are shared.
class DeviceLock {
public:
    void lock() {
        if (shared_ != nullptr) {
            shared_->lock();
        } else {
            mutex_.lock();
        }
    }
    void unlock() {
        if (shared_ != nullptr) {
            shared_->unlock();
        } else {
            mutex_.unlock();
        }
    }
    void share(talvex_platform::ProcessLock *lock) { shared_ = lock; }

private:
    std::mutex mutex_;
    talvex_platform::ProcessLock *shared_ = nullptr;
};

struct alignas(64) Device {
    explicit Device(std::uint32_t number_) : number(number_) {}
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;

    const std::uint32_t number;
    DeviceLock lock;
    // Guarded by lock (and, where the registry changes them, its lock too):
    DeviceIdentity identity;   // in shared mode a copy of the segment's, taken under the lock
    bool present = false;
    // Only a device of the bridge maker's vendor ID has a board behind BAR 2.
    bool is_board() const { return identity.vendor_id == plx::kVendorPlx; }

    Board board;
    std::vector<std::uint64_t> open_ids;  // by entry: the handle id open there, 0 for a free entry
    std::uint32_t opens = 0;
    CallStats stats;
    Interrupts interrupts;
    AutocalSettings autocal;
    struct {
        bool scheduled = false;
        std::chrono::steady_clock::time_point due;
        std::uint32_t number = 0;  // the board's calibration it ends
    } calibration;
    std::uint32_t bus_rate = 0;    // megabytes per second; 0: no bus time
    MapShortfall map_shortfall;
    std::vector<BufferView> buffers;
    bool wake_pending = false;     // an interrupt for the delivery thread, once the lock is given back

    // The board's own storage when it is not shared.
    std::unique_ptr<BoardState> own_state;
    PortStorage own_words;

    // When boards are shared: the device's record in the segment, and what
    // of it this process last saw.
    SharedDevice *shared = nullptr;
    std::unique_ptr<talvex_platform::ProcessLock> shared_lock;
    std::uint64_t generation_seen = 0;

    // Whether `handle` is open on this device now (lock held).
    bool holds(const Handle &handle) const {
        return handle.id != 0 && handle.entry < open_ids.size() && open_ids[handle.entry] == handle.id;
    }
    // The host memory behind `bytes` bytes from `bus_address`, when one
    // mapped buffer allocated through this device holds all of them.
    std::byte *resolve(std::uint32_t bus_address, std::uint32_t bytes) const {
        for (const BufferView &b : buffers) {
            const std::uint64_t offset = static_cast<std::uint64_t>(bus_address) - b.bus_address;
            if (bus_address >= b.bus_address && offset < b.size && offset + bytes <= b.size) {
                return b.mapped ? b.memory + offset : nullptr;
            }
        }
        return nullptr;
    }
    // Forgets what this process kept of the device (lock held).
    void forget_process_state();
};

using DeviceGuard = std::unique_lock<DeviceLock>;

}  // namespace plxsim
