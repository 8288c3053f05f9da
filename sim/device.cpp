#include "device.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace plxsim {

// ---- The bookkeeping of calls ---------------------------------------------------

// Every record that an operation is given fits in what CallStats keeps.
static_assert(sizeof(DeviceKey) <= kMaxRecordSize && sizeof(HostBuffer) <= kMaxRecordSize &&
              sizeof(DmaParameters) <= kMaxRecordSize && sizeof(InterruptDescriptor) <= kMaxRecordSize);

namespace {

// The counter of call_order, on a cache line of its own, and what this
// thread last took from it and for which part.
struct alignas(64) CallCounter {
    std::atomic<std::uint64_t> latest{0};
};
CallCounter call_counter;
struct LastCall {
    std::uint64_t stamp = 0;
    std::uint32_t owner = UINT32_MAX;  // none yet
};
thread_local LastCall last_call;

}  // namespace

std::uint64_t call_order(std::uint32_t owner) {
    LastCall &last = last_call;
    const std::uint64_t latest = call_counter.latest.load(std::memory_order_relaxed);
    if (latest == last.stamp && owner == last.owner) return latest;
    const std::uint64_t stamp = call_counter.latest.fetch_add(1, std::memory_order_relaxed) + 1;
    last = {stamp, owner};
    return stamp;
}

void CallStats::count(Op op, RecordView record, const Arguments &arguments) {
    Entry &entry = ops[index_of(op)];
    const std::uint64_t now = call_order(owner);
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
    direct_delivery = {};
}

}  // namespace plxsim
