/*
 * Keeps the simulated devices, arms and takes injected faults, and answers queries about past
 * calls. The first in_use() loads the initial devices, into this process or into a segment shared
 * with others; a reset that comes first leaves the list empty instead. Device objects are
 * published once and kept, while the count and the present flags tell which boards exist.
 * Statistics lie partly in the devices and partly in unbound_, so the queries look through both.
 */
#include "simulator.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "interrupts.h"
#include "shared_boards.h"

namespace plxsim {

namespace {

#define PLXSIM_NAME(name) #name,
// op_named turns a position in this table into an Op, so the names must stand in the enum's order.
constexpr std::array<std::string_view, kOpCount> kOpNames = {TALVEX_BRIDGE_OPERATIONS(PLXSIM_NAME)};
#undef PLXSIM_NAME

constexpr std::uint32_t bit_of(Op op) { return std::uint32_t{1} << index_of(op); }
static_assert(kOpCount <= 32, "one bit per operation in the armed mask");

void complain(const std::string &what) {
    const std::string line = "plxsim: " + what + "\n";
    std::fputs(line.c_str(), stderr);
}

}  // namespace

std::optional<Op> op_named(const char *name) {
    if (name == nullptr) return std::nullopt;
    const auto it = std::find(kOpNames.begin(), kOpNames.end(), std::string_view(name));
    if (it == kOpNames.end()) return std::nullopt;
    return static_cast<Op>(it - kOpNames.begin());
}

// ---- Registry -------------------------------------------------------------------

Device &Registry::slot(std::uint32_t number) {
    if (Device *device = this->device(number)) return *device;
    auto made = std::make_unique<Device>(number);
    if (shared != nullptr) {
        made->shared = &shared->record(number);
        made->shared_lock = shared->device_lock(number);
        if (!made->shared_lock) throw std::runtime_error("no lock for a shared device");
        made->lock.share(made->shared_lock.get());
    }
    Device *expected = nullptr;
    // Publishes the finished object, its record and lock already set, to the lock-free device().
    // If another thread was first, expected now holds that thread's device, and made frees the
    // spare one.
    if (slots_[number].compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel)) {
        return *made.release();  // lives as long as the process
    }
    return *expected;
}

std::uint32_t Registry::count() const {
    return shared != nullptr ? shared->header().device_count : count_.load(std::memory_order_acquire);
}

// The number must be below count(), as the device is not checked for null. With a segment the
// record is read, since this process may have no Device yet for a board another one added.
DeviceIdentity Registry::identity_at(std::uint32_t number) const {
    if (shared != nullptr) {
        const SharedDevice &record = shared->record(number);
        return {record.vendor_id, record.sub_device_id, record.bus, record.slot};
    }
    return device(number)->identity;
}

std::optional<std::uint32_t> Registry::device_for(const DeviceKey &key) const {
    const DeviceIdentity wanted = identity_of(key);
    const std::uint32_t devices = count();
    // The number tells boards of equal identity apart: with two such boards at 0 and 1, a key
    // carrying 1 gets 1, while the scan below would give 0.
    if (const auto number = device_number_in(key); number && *number < devices) {
        if (identity_at(*number) == wanted) return *number;
    }
    for (std::uint32_t i = 0; i < devices; ++i) {
        if (identity_at(i) == wanted) return i;
    }
    return std::nullopt;
}

int Registry::add_device(const DeviceIdentity &identity) {
    const std::uint32_t number = count();
    if (number >= PLXSIM_MAX_DEVICES) return -1;
    Device &device = slot(number);
    if (shared != nullptr) {
        // Storage comes first, so that a failure returns -1 with the record and the count
        // untouched.
        const auto storage = shared->allocate(std::uint64_t{PLXSIM_DEFAULT_OUTPUT_DEPTH} + PLXSIM_INPUT_DEPTH);
        if (!storage) return -1;
        DeviceGuard lock(device.lock);
        SharedDevice &record = shared->record(number);
        record.vendor_id = identity.vendor_id;
        record.sub_device_id = identity.sub_device_id;
        record.bus = identity.bus;
        record.slot = identity.slot;
        record.present = 1;
        record.holder = 0;
        record.holder_opens = 0;
        // A fresh generation makes sync() drop what a process still keeps for the board that had
        // this number before.
        record.generation = shared->header().next_generation++;
        record.storage_offset = *storage;
        record.board.output_depth = PLXSIM_DEFAULT_OUTPUT_DEPTH;
        record.board.input_depth = PLXSIM_INPUT_DEPTH;
        Board::clear_state(record.board);
        ++shared->header().device_count;
        return static_cast<int>(number);
    }
    DeviceGuard lock(device.lock);
    // The board's storage, made once per device object and kept over resets
    // while its depth stays the default.
    if (!device.own_state || device.own_state->output_depth != PLXSIM_DEFAULT_OUTPUT_DEPTH) {
        // Both parts are made before either is moved in, so a failed allocation leaves the device
        // as it was.
        auto state = std::make_unique<BoardState>();
        state->output_depth = PLXSIM_DEFAULT_OUTPUT_DEPTH;
        state->input_depth = PLXSIM_INPUT_DEPTH;
        PortStorage words = PortStorage::make(std::size_t{PLXSIM_DEFAULT_OUTPUT_DEPTH} + PLXSIM_INPUT_DEPTH);
        if (!words) return -1;
        device.own_state = std::move(state);
        device.own_words = std::move(words);
    }
    device.identity = identity;
    device.present = true;
    Board::clear_state(*device.own_state);
    device.board.attach({device.own_state.get(), device.own_words.words(),
                         device.own_words.words() + device.own_state->output_depth});
    count_.store(number + 1, std::memory_order_release);
    return static_cast<int>(number);
}

BufferTable::Released Registry::reset() {
    if (shared != nullptr) {
        SharedHeader &header = shared->header();
        for (std::uint32_t number = 0; number < PLXSIM_MAX_DEVICES; ++number) {
            Device &device = slot(number);
            DeviceGuard lock(device.lock);
            SharedDevice &record = shared->record(number);
            // Records in use get a new generation, which makes other processes drop their state at
            // their next sync(). This process drops its own here, so it notes the generation as
            // seen.
            if (record.present != 0 || number < header.device_count) {
                record.present = 0;
                record.holder = 0;
                record.holder_opens = 0;
                record.generation = header.next_generation++;
            }
            device.forget_process_state();
            device.stats.clear();
            device.present = false;
            device.generation_seen = record.generation;
        }
        header.device_count = 0;
        header.arena_used = 0;
    } else {
        each_slot([](Device &device) {
            DeviceGuard lock(device.lock);
            device.forget_process_state();
            device.stats.clear();
            device.present = false;
        });
        count_.store(0, std::memory_order_release);
    }
    return buffers.release_all();
}

// The process's mutex comes first because shared is set under it; the destructor gives the two
// back in reverse order. The segment's lock is taken the same way for reading and writing.
template <bool Exclusive>
RegistryLock<Exclusive>::RegistryLock(Registry &registry) : registry_(registry) {
    if constexpr (Exclusive) {
        registry.mutex.lock();
    } else {
        registry.mutex.lock_shared();
    }
    if (registry.shared != nullptr) registry.shared->registry_lock().lock();
}

template <bool Exclusive>
RegistryLock<Exclusive>::~RegistryLock() {
    if (registry_.shared != nullptr) registry_.shared->registry_lock().unlock();
    if constexpr (Exclusive) {
        registry_.mutex.unlock();
    } else {
        registry_.mutex.unlock_shared();
    }
}

template class RegistryLock<false>;
template class RegistryLock<true>;

// ---- Simulator ------------------------------------------------------------------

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

namespace {

// An unset variable gives the default devices. A parse error is only reported, and whatever
// devices the list still holds are used.
std::vector<DeviceIdentity> initial_devices() {
    const char *value = std::getenv("PLXSIM_DEVICES");
    if (value == nullptr) return default_devices();
    DeviceList list = parse_device_list(value, PLXSIM_MAX_DEVICES);
    if (!list.error.empty()) complain("PLXSIM_DEVICES: " + list.error);
    return std::move(list.devices);
}

}  // namespace

// False means either no segment or one that another process laid out; registry.shared tells the
// two apart. The first call settles it: a bad name or a failed open is reported once, and the
// process keeps its own boards.
bool Simulator::attach_shared() {
    if (shared_tried_) return false;
    shared_tried_ = true;
    const char *name = std::getenv("PLXSIM_SHARED");
    if (name == nullptr || *name == '\0') return false;
    std::string error;
    bool created = false;
    std::unique_ptr<SharedBoards> shared;
    if (!valid_shared_name(name)) {
        error = "not a name of 1 to 64 letters, digits, '.', '_' or '-'";
    } else {
        shared = SharedBoards::open(name, created, error);
    }
    if (!shared) {
        complain(std::string("PLXSIM_SHARED=") + name + ": " + error + "; the boards are this process's own");
        return false;
    }
    registry.shared = shared.release();  // mapped for the life of the process
    return created;
}

void Simulator::load_initial_devices() {
    std::unique_lock lock(registry.mutex);
    if (initial_devices_settled_.load(std::memory_order_relaxed)) return;
    // The boards of a segment that another process laid out are the ones
    // it holds; a segment made here gets this process's initial devices.
    const bool created = attach_shared();
    if (registry.shared == nullptr) {
        for (const DeviceIdentity &device : initial_devices()) registry.add_device(device);
    } else if (created) {
        // Locked directly, since a RegistryWrite would lock registry.mutex a second time on this
        // thread. setup_done() follows once the devices are in, so that a process waiting for the
        // set-up finds the finished list.
        registry.shared->registry_lock().lock();
        for (const DeviceIdentity &device : initial_devices()) registry.add_device(device);
        registry.shared->registry_lock().unlock();
        registry.shared->setup_done();
    }
    initial_devices_settled_.store(true, std::memory_order_release);
}

// Takes no lock and does not check that the handle is still open: the caller locks the device,
// calls sync() and asks holds(). handle is written only when the object carries one.
Device *Simulator::device_named(const DeviceObject *object, Handle &handle) {
    if (object == nullptr) return nullptr;
    const auto found = handle_in(*object);
    if (!found) return nullptr;
    handle = *found;
    return registry.device(handle.device);
}

void Simulator::sync(Device &device) {
    if (device.shared == nullptr) return;
    const SharedDevice &record = *device.shared;
    // If 5 was seen here and the record says 6, the board was reset or replaced, perhaps by
    // another process, so the state kept for it is stale and goes.
    if (device.generation_seen != record.generation) {
        device.forget_process_state();
        device.generation_seen = record.generation;
    }
    device.present = record.present != 0;
    device.identity = {record.vendor_id, record.sub_device_id, record.bus, record.slot};
    if (device.present) {
        const BoardMemory memory = registry.shared->memory_of(device.number);
        // A new board under the same number may have its storage elsewhere, so a changed output
        // address means attaching again.
        if (memory.output != device.board.memory().output || !device.board.attached()) device.board.attach(memory);
    }
}

Device *Simulator::device_for_control(int number) {
    if (number < 0 || number >= PLXSIM_MAX_DEVICES) return nullptr;
    const auto n = static_cast<std::uint32_t>(number);
    if (registry.shared == nullptr) {
        return n < registry.count() ? registry.device(n) : nullptr;
    }
    // An existing object is returned without the registry's lock, even if its board is gone.
    // Otherwise another process may have added the board, so its object is made here under the
    // write lock.
    if (Device *device = registry.device(n)) return device;
    RegistryWrite lock(registry);
    return n < registry.count() ? &registry.slot(n) : nullptr;
}

std::optional<PlxStatus> Simulator::count_unbound(Op op, RecordView record, const Arguments &arguments) {
    {
        std::lock_guard lock(unbound_mutex_);
        unbound_.count(op, record, arguments);
    }
    return injected(op);
}

std::optional<PlxStatus> Simulator::take_fault(Op op) {
    std::lock_guard lock(faults_mutex_);
    std::optional<PlxStatus> status;
    // Every armed fault of the operation sees the call; the first armed of
    // those it ends decides.
    for (Fault &fault : faults_) {
        if (fault.op != op) continue;
        // For a fault on every call the short circuit keeps remaining from wrapping below 0. The
        // others count down together: armed with 1 and 2, they end the first and the second call;
        // armed with 1 and 1, one call spends both and gets the first status.
        const bool ends = fault.every || --fault.remaining == 0;
        if (ends && !status) status = fault.status;
    }
    std::erase_if(faults_, [&](const Fault &fault) { return fault.op == op && !fault.every && fault.remaining == 0; });
    const bool still_armed =
        std::any_of(faults_.begin(), faults_.end(), [&](const Fault &fault) { return fault.op == op; });
    // Cleared while faults_mutex_ is held, so that a fail_call() in another thread cannot have its
    // new bit wiped out.
    if (!still_armed) armed_ops_.bits.fetch_and(~bit_of(op), std::memory_order_release);
    return status;
}

// Counts from the moment of arming: nth 3 lets two calls of op through and ends the third, while 0
// ends every call until clear_faults().
void Simulator::fail_call(Op op, std::uint32_t nth, std::uint32_t status) {
    std::lock_guard lock(faults_mutex_);
    faults_.push_back(Fault{op, nth == 0, nth, status});
    armed_ops_.bits.fetch_or(bit_of(op), std::memory_order_release);
}

void Simulator::clear_faults() {
    std::lock_guard lock(faults_mutex_);
    faults_.clear();
    armed_ops_.bits.store(0, std::memory_order_release);
}

std::uint32_t Simulator::call_count(Op op) {
    std::uint32_t calls = unbound_.ops[index_of(op)].calls.load(std::memory_order_relaxed);
    registry.each_slot(
        [&](Device &device) { calls += device.stats.ops[index_of(op)].calls.load(std::memory_order_relaxed); });
    return calls;
}

// Finds the newest entry by stamps alone, then locks only its owner to copy it: with 7 in
// unbound_, 12 in device 0 and 9 in device 1, device 0 is copied. A call that slips in before the
// lock may replace the entry, so the copy can be newer than the stamp found.
template <typename Copy>
std::size_t Simulator::copy_latest(Op op, std::atomic<std::uint64_t> CallStats::Entry::*stamp, Copy &&copy) {
    std::uint64_t latest = (unbound_.ops[index_of(op)].*stamp).load(std::memory_order_relaxed);
    Device *owner = nullptr;
    registry.each_slot([&](Device &device) {
        const std::uint64_t time = (device.stats.ops[index_of(op)].*stamp).load(std::memory_order_relaxed);
        if (time > latest) {
            latest = time;
            owner = &device;
        }
    });
    if (latest == 0) return 0;
    if (owner == nullptr) {
        std::lock_guard lock(unbound_mutex_);
        return copy(unbound_.ops[index_of(op)]);
    }
    DeviceGuard lock(owner->lock);
    return copy(owner->stats.ops[index_of(op)]);
}

std::size_t Simulator::last_record(Op op, void *out, std::size_t size) {
    if (out == nullptr) return 0;
    return copy_latest(op, &CallStats::Entry::record_time, [&](const CallStats::Entry &entry) {
        const std::size_t copied = std::min(size, entry.record_size);
        std::memcpy(out, entry.record.data(), copied);
        return copied;
    });
}

// Returns the full count, not the number copied: with 5 arguments and max 3, three are copied and
// 5 is returned. A null out just asks for the count.
std::size_t Simulator::last_arguments(Op op, std::uint64_t *out, std::size_t max) {
    return copy_latest(op, &CallStats::Entry::call_time, [&](const CallStats::Entry &entry) {
        if (out != nullptr) std::copy_n(entry.arguments.values.begin(), std::min<std::size_t>(max, entry.arguments.count), out);
        return std::size_t{entry.arguments.count};
    });
}

void Simulator::reset() {
    // The memory of the released buffers goes after the lock is given back;
    // what is still mapped stays (see BufferTable).
    BufferTable::Released released;
    {
        std::unique_lock lock(registry.mutex);
        // A reset may be the process's first call, so the segment is joined here too; the flag set
        // below keeps the initial devices from being loaded into the emptied list later.
        const bool created = attach_shared();
        if (registry.shared != nullptr) registry.shared->registry_lock().lock();
        initial_devices_settled_.store(true, std::memory_order_release);
        released = registry.reset();
        if (registry.shared != nullptr) {
            registry.shared->registry_lock().unlock();
            if (created) registry.shared->setup_done();
        }
    }
    // Runs after the registry's lock is given back, so a call in another thread can still meet an
    // old fault on the emptied list.
    clear_faults();
    Deliveries::instance().end_hold();
    std::lock_guard lock(unbound_mutex_);
    unbound_.clear();
}

}  // namespace plxsim
