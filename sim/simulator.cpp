#include "simulator.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace plxsim {

namespace {

#define PLXSIM_NAME(name) #name,
constexpr std::array<std::string_view, kOpCount> kOpNames = {PLXSIM_OPERATIONS(PLXSIM_NAME)};
#undef PLXSIM_NAME

constexpr std::size_t index_of(Op op) { return static_cast<std::size_t>(op); }
constexpr std::uint32_t bit_of(Op op) { return std::uint32_t{1} << index_of(op); }
static_assert(kOpCount <= 32, "one bit per operation in the armed mask");

static_assert(sizeof(DeviceKey) <= kMaxRecordSize && sizeof(HostBuffer) <= kMaxRecordSize &&
              sizeof(DmaParameters) <= kMaxRecordSize && sizeof(InterruptDescriptor) <= kMaxRecordSize);

}  // namespace

std::optional<Op> op_named(const char *name) {
    if (name == nullptr) return std::nullopt;
    const auto it = std::find(kOpNames.begin(), kOpNames.end(), std::string_view(name));
    if (it == kOpNames.end()) return std::nullopt;
    return static_cast<Op>(it - kOpNames.begin());
}

// ---- Registry --------------------------------------------------------------

std::optional<std::uint32_t> Registry::device_of(const DeviceObject *object) const {
    if (object == nullptr) return std::nullopt;
    const auto id = handle_in(*object);
    if (!id) return std::nullopt;
    const auto it = handles.find(*id);
    if (it == handles.end()) return std::nullopt;
    return it->second.device;
}

std::optional<std::uint32_t> Registry::device_for(const DeviceKey &key) const {
    const DeviceIdentity wanted = identity_of(key);
    if (const auto number = device_number_in(key); number && *number < devices.size()) {
        if (devices[*number]->identity == wanted) return *number;
    }
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (devices[i]->identity == wanted) return static_cast<std::uint32_t>(i);
    }
    return std::nullopt;
}

int Registry::add_device(const DeviceIdentity &identity) {
    if (devices.size() >= PLXSIM_MAX_DEVICES) return -1;
    devices.push_back(std::make_unique<Device>(identity));
    return static_cast<int>(devices.size() - 1);
}

// ---- Simulator -------------------------------------------------------------

Simulator &Simulator::instance() {
    // Never destroyed: no call that comes late at process exit (from another
    // library's teardown, or a thread still running) meets a dead simulator.
    static Simulator *const simulator = new Simulator;
    return *simulator;
}

Simulator &Simulator::in_use() {
    Simulator &simulator = instance();
    if (!simulator.initial_devices_settled_.load(std::memory_order_acquire)) simulator.load_initial_devices();
    return simulator;
}

void Simulator::load_initial_devices() {
    std::unique_lock lock(registry.mutex);
    if (initial_devices_settled_.load(std::memory_order_relaxed)) return;
    const char *value = std::getenv("PLXSIM_DEVICES");
    std::vector<DeviceIdentity> devices;
    if (value == nullptr) {
        devices = default_devices();
    } else {
        DeviceList list = parse_device_list(value, PLXSIM_MAX_DEVICES);
        if (!list.error.empty()) {
            const std::string line = "plxsim: PLXSIM_DEVICES: " + list.error + "\n";
            std::fputs(line.c_str(), stderr);
        }
        devices = std::move(list.devices);
    }
    for (const DeviceIdentity &device : devices) registry.add_device(device);
    initial_devices_settled_.store(true, std::memory_order_release);
}

std::optional<PlxStatus> Simulator::begin_call(Op op, RecordView record) {
    OpState &state = ops_[index_of(op)];
    const std::uint32_t call_number = state.calls.fetch_add(1, std::memory_order_relaxed) + 1;
    if (record.bytes != nullptr) {
        const std::size_t size = std::min(record.size, kMaxRecordSize);
        std::lock_guard lock(state.record_mutex);
        std::memcpy(state.record.data(), record.bytes, size);
        state.record_size = size;
    }
    if ((armed_ops_.load(std::memory_order_acquire) & bit_of(op)) == 0) return std::nullopt;
    return take_fault(op, call_number);
}

std::optional<PlxStatus> Simulator::take_fault(Op op, std::uint32_t call_number) {
    std::lock_guard lock(faults_mutex_);
    std::optional<PlxStatus> injected;
    for (const Fault &fault : faults_) {
        if (fault.op == op && (fault.every || fault.call_number == call_number)) {
            injected = fault.status;
            break;
        }
    }
    // A one-shot fault of this operation is spent once its call has come.
    std::erase_if(faults_, [&](const Fault &fault) {
        return fault.op == op && !fault.every &&
               static_cast<std::int32_t>(call_number - fault.call_number) >= 0;
    });
    const bool still_armed =
        std::any_of(faults_.begin(), faults_.end(), [&](const Fault &fault) { return fault.op == op; });
    if (!still_armed) armed_ops_.fetch_and(~bit_of(op), std::memory_order_release);
    return injected;
}

void Simulator::fail_call(Op op, std::uint32_t nth, std::uint32_t status) {
    std::lock_guard lock(faults_mutex_);
    const std::uint32_t calls = ops_[index_of(op)].calls.load(std::memory_order_relaxed);
    faults_.push_back(Fault{op, nth == 0, calls + nth, status});
    armed_ops_.fetch_or(bit_of(op), std::memory_order_release);
}

void Simulator::clear_faults() {
    std::lock_guard lock(faults_mutex_);
    faults_.clear();
    armed_ops_.store(0, std::memory_order_release);
}

std::uint32_t Simulator::call_count(Op op) const {
    return ops_[index_of(op)].calls.load(std::memory_order_relaxed);
}

std::size_t Simulator::last_record(Op op, void *out, std::size_t size) const {
    if (out == nullptr) return 0;
    const OpState &state = ops_[index_of(op)];
    std::lock_guard lock(state.record_mutex);
    const std::size_t copied = std::min(size, state.record_size);
    std::memcpy(out, state.record.data(), copied);
    return copied;
}

void Simulator::reset() {
    // The memory of the released buffers goes after the lock is given back;
    // what is still mapped stays (see BufferTable).
    BufferTable::Released released;
    {
        std::unique_lock lock(registry.mutex);
        initial_devices_settled_.store(true, std::memory_order_release);
        registry.devices.clear();
        registry.handles.clear();
        released = registry.buffers.release_all();
    }
    clear_faults();
    for (OpState &state : ops_) {
        state.calls.store(0, std::memory_order_relaxed);
        std::lock_guard lock(state.record_mutex);
        state.record_size = 0;
    }
}

}  // namespace plxsim
