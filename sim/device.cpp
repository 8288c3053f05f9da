#include "device.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

namespace plxsim {

// ---- The bookkeeping of calls ---------------------------------------------------

// Every record that an operation is given fits in what CallStats keeps.
static_assert(sizeof(DeviceKey) <= kMaxRecordSize && sizeof(HostBuffer) <= kMaxRecordSize &&
              sizeof(DmaParameters) <= kMaxRecordSize && sizeof(InterruptDescriptor) <= kMaxRecordSize);

namespace {

using StampClock = std::chrono::steady_clock;

// The shared state of the calls' order stamps (CallStats::stamp), read by
// every call and written seldom, on a cache line of its own: the
// generation, which every fresh stamp outside the shared regime moves, and
// the shared regime with the time it ends.
struct alignas(64) CallOrder {
    std::atomic<std::uint64_t> generation{1};
    std::atomic<bool> shared{false};
    std::atomic<StampClock::rep> shared_until{0};
};
CallOrder order;
// How long the shared regime lasts once entered; a call that finds it over
// leaves it, and it is entered again as soon as calls on two parts meet.
constexpr StampClock::duration kSharedLease = std::chrono::milliseconds(10);

std::uint64_t clock_stamp() { return static_cast<std::uint64_t>(StampClock::now().time_since_epoch().count()) | 1u; }

}  // namespace

std::uint64_t CallStats::stamp() {
    if (order.shared.load(std::memory_order_acquire)) {
        const std::uint64_t now = clock_stamp();
        if (static_cast<StampClock::rep>(now) < order.shared_until.load(std::memory_order_relaxed)) return now;
        // Over: the generation moves first, so that a part that sees the
        // regime ended also sees that it may not reuse its stamp.
        stamp_generation_ = order.generation.fetch_add(1, std::memory_order_acq_rel) + 1;
        order.shared.store(false, std::memory_order_release);
        last_stamp_ = now;
        return now;
    }
    const std::uint64_t generation = order.generation.load(std::memory_order_acquire);
    if (generation == stamp_generation_) return last_stamp_;
    std::uint64_t now = clock_stamp();
    if (now <= last_stamp_) now = last_stamp_ + 2;  // odd, and after this part's last
    if (stamp_generation_ != 0) {
        // Another part took a fresh stamp since this one's last: calls on
        // parts meet, and every call reads the clock for a while.
        order.shared_until.store(static_cast<StampClock::rep>(now) +
                                     std::chrono::duration_cast<StampClock::duration>(kSharedLease).count(),
                                 std::memory_order_relaxed);
        order.shared.store(true, std::memory_order_release);
        stamp_generation_ = generation;
    } else {
        stamp_generation_ = order.generation.fetch_add(1, std::memory_order_acq_rel) + 1;
    }
    last_stamp_ = now;
    return now;
}

void CallStats::count(Op op, RecordView record, const Arguments &arguments) {
    Entry &entry = ops[index_of(op)];
    const std::uint64_t now = stamp();
    // Written only under the owner's lock: a plain increment, published
    // for the readers that do not take it.
    entry.calls.store(entry.calls.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    if (record.bytes != nullptr) {
        const std::size_t size = std::min(record.size, kMaxRecordSize);
        std::memcpy(entry.record.data(), record.bytes, size);
        entry.record_size = size;
        entry.record_time.store(now, std::memory_order_relaxed);
    }
    entry.arguments = arguments;
    entry.call_time.store(now, std::memory_order_relaxed);
}

void CallStats::clear() {
    for (Entry &entry : ops) {
        entry.calls.store(0, std::memory_order_relaxed);
        entry.record_time.store(0, std::memory_order_relaxed);
        entry.call_time.store(0, std::memory_order_relaxed);
        entry.record_size = 0;
        entry.arguments = {};
    }
}

// ---- The storage of a board's ports -----------------------------------------------

namespace {
constexpr std::align_val_t kPageAlignment{4096};
}  // namespace

PortStorage PortStorage::make(std::size_t words) {
    PortStorage storage;
    storage.base_ =
        static_cast<std::byte *>(::operator new(kSkew + words * sizeof(std::uint32_t), kPageAlignment, std::nothrow));
    return storage;
}

PortStorage::~PortStorage() {
    if (base_ != nullptr) ::operator delete(base_, kPageAlignment);
}

// ---- Device ---------------------------------------------------------------------------

void Device::forget_process_state() {
    std::fill(open_ids.begin(), open_ids.end(), 0);
    opens = 0;
    interrupts = {};
    calibration.scheduled = false;
    board.forget_calibration();
    autocal = {};
    bus_rate = 0;
    map_shortfall = {};
    buffers.clear();
    interrupt_raised = false;
    calibration_timed = false;
    direct_window = {};
    direct_spent = {};
}

}  // namespace plxsim
