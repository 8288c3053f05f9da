// The simulator's process-wide state and the paths that every exported
// function takes.
//
// Every API operation runs through device_operation() (the operations on an
// open device object) or plain_operation() (the device find and open):
//   1. shielded(): no exception leaves the call (any one ends it with
//      PLXSIM_STATUS_FAILED);
//   2. the initial devices are loaded, once per process;
//   3. the device object's handle is read and the device's lock taken; the
//      handle must be open in the device's open table;
//   4. the call is counted, its record and plain-number arguments kept
//      (in the device's own CallStats, or the registry's for a call that
//      names no open device), and an injected fault armed for it ends it
//      with its status;
//   5. the operation's own body validates its arguments and acts.
// The PlxSim_ control functions run through control(), steps 1 and 2.
//
// Locks, in the order they are taken:
//   - Registry::mutex (shared_mutex) guards the device list and the buffer
//     table: find, open, allocation, mapping, reset and the control
//     functions that add devices take it; no per-device call does, but for
//     a transfer whose host address lies in a buffer of another device.
//     When boards are shared, the segment's registry lock comes with it.
//   - Device::lock, one per device, guards everything of that device.
//   - the registry's own CallStats have a mutex; the faults have one, and
//     an atomic bit mask of the operations with an armed fault, alone on its
//     cache line and written only when faults are armed or spent, keeps the
//     calls of other operations off it.
//   - the interrupts a call raised are delivered under its device's lock,
//     or handed to the delivery thread with no lock at all (a bit in the
//     thread's word of devices); Deliveries' mutex is taken only to wake the
//     blocked thread, after the device's lock is given back, and for the
//     ends of holds.
//   - the host memory kept for reuse has a mutex of its own, taken with no
//     other lock needed (buffers.cpp).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "buffers.h"
#include "device.h"
#include "interrupts.h"
#include "plxsim.h"

namespace plxsim {

// The operation of that API name; none for an unknown or null name.
std::optional<Op> op_named(const char *name);

// The boards' segment when PLXSIM_SHARED names one (see shared_boards.cpp).
class SharedBoards;

class Registry {
public:
    std::shared_mutex mutex;
    BufferTable buffers;  // guarded by mutex

    // The device object of that number, if the process made one (it never
    // goes away); lock-free.
    Device *device(std::uint32_t number) const {
        return number < PLXSIM_MAX_DEVICES ? slots_[number].load(std::memory_order_acquire) : nullptr;
    }
    // The same, made if need be (mutex held).
    Device &slot(std::uint32_t number);
    // Every device object the process made, for the bookkeeping's sums.
    template <typename Visit>
    void each_slot(Visit &&visit) const {
        for (const auto &slot : slots_) {
            if (Device *device = slot.load(std::memory_order_acquire)) visit(*device);
        }
    }

    // Devices present (mutex held, and the segment's lock when shared).
    std::uint32_t count() const;
    DeviceIdentity identity_at(std::uint32_t number) const;
    // The device a key names: the one whose number the key carries if it
    // still has the key's identity, else the first with that identity.
    std::optional<std::uint32_t> device_for(const DeviceKey &key) const;
    // Appends a device; its number, or -1 when the list is full (mutex held
    // exclusive).
    int add_device(const DeviceIdentity &identity);
    // No devices: every device emptied, every handle stale (mutex held
    // exclusive). Returns the buffers released, for the caller to free
    // after the lock.
    BufferTable::Released reset();

    std::uint64_t next_handle_id() { return next_handle_id_.fetch_add(1, std::memory_order_relaxed); }

    SharedBoards *shared = nullptr;  // set once, before any device is made

private:
    std::array<std::atomic<Device *>, PLXSIM_MAX_DEVICES> slots_{};
    std::atomic<std::uint32_t> count_{0};
    std::atomic<std::uint64_t> next_handle_id_{1};  // never reset, so no handle id is used twice
};

// The registry's lock as a call takes it: the process's, and the segment's
// when boards are shared.
template <bool Exclusive>
class RegistryLock {
public:
    explicit RegistryLock(Registry &registry);
    ~RegistryLock();
    RegistryLock(const RegistryLock &) = delete;
    RegistryLock &operator=(const RegistryLock &) = delete;

private:
    Registry &registry_;
};
using RegistryRead = RegistryLock<false>;
using RegistryWrite = RegistryLock<true>;

class Simulator {
public:
    // The one instance, without loading the initial devices.
    static Simulator &instance();
    // The instance, with the initial devices loaded if nothing did so yet.
    static Simulator &in_use() {
        Simulator &simulator = instance();
        if (!simulator.initial_devices_settled_.load(std::memory_order_acquire)) simulator.load_initial_devices();
        return simulator;
    }

    Registry registry;

    // The device an object's handle names, its lock not yet taken; null
    // when the object carries no handle or names no device of the process.
    Device *device_named(const DeviceObject *object, Handle &handle);
    // After the device's lock is taken: what other processes changed of a
    // shared board is taken over (a no-op for a board of this process).
    void sync(Device &device) {
        if (device.shared != nullptr) sync_shared(device);
    }
    // The device of that number for a control function, present, its lock
    // to be taken by the caller (who then checks `present` after sync).
    Device *device_for_control(int number);

    // Step 4, for a call that names no open device.
    std::optional<PlxStatus> count_unbound(Op op, RecordView record, const Arguments &arguments);
    // The injected status that ends a call of `op`, if any.
    std::optional<PlxStatus> injected(Op op) { return armed(op) ? take_fault(op) : std::nullopt; }
    // Whether a fault is armed for `op`: the calls' path asks this first,
    // a test of one bit, and takes the fault (take_fault) only then.
    bool armed(Op op) const {
        return (armed_ops_.bits.load(std::memory_order_acquire) & (std::uint32_t{1} << index_of(op))) != 0;
    }
    std::optional<PlxStatus> take_fault(Op op);

    void reset();
    void fail_call(Op op, std::uint32_t nth, std::uint32_t status);
    void clear_faults();
    std::uint32_t call_count(Op op);
    std::size_t last_record(Op op, void *out, std::size_t size);
    std::size_t last_arguments(Op op, std::uint64_t *out, std::size_t max);

private:
    Simulator() = default;
    void load_initial_devices();
    void sync_shared(Device &device);
    // Maps the boards' segment when PLXSIM_SHARED names one, the first time
    // it is called (registry mutex held); true when this process made the
    // segment and must lay it out and call setup_done() in this same call.
    bool attach_shared();
    // The part of the bookkeeping whose call of `op` came last by `stamp`,
    // with its lock held, or none.
    template <typename Copy>
    std::size_t copy_latest(Op op, std::atomic<std::uint64_t> CallStats::Entry::*stamp, Copy &&copy);

    struct Fault {
        Op op;
        bool every;               // every call from now on
        std::uint32_t remaining;  // else the calls of op until the one it ends
        std::uint32_t status;
    };

    std::atomic<bool> initial_devices_settled_{false};  // loaded, or a reset came first
    bool shared_tried_ = false;                         // registry mutex held
    std::mutex unbound_mutex_;
    CallStats unbound_;  // the calls that name no open device
    std::mutex faults_mutex_;
    std::vector<Fault> faults_;
    // A bit per operation with a fault in faults_, on a cache line of its
    // own (the struct's alignment pads it to the whole line).
    struct alignas(64) ArmedOps {
        std::atomic<std::uint32_t> bits{0};
    };
    ArmedOps armed_ops_;
};

// Runs the work of an exported function so that no exception leaves it: an
// exception ends the call with `on_failure` (given for all but void
// functions).
template <typename Body, typename... OnFailure>
auto shielded(Body &&body, OnFailure... on_failure) noexcept -> std::invoke_result_t<Body &> {
    using Result = std::invoke_result_t<Body &>;
    static_assert(sizeof...(OnFailure) == (std::is_void_v<Result> ? 0U : 1U));
    try {
        return body();
    } catch (...) {
        if constexpr (!std::is_void_v<Result>) return static_cast<Result>((on_failure, ...));
    }
}

// One API operation on a device object: `body(device, lock, handle)` runs
// with the device's lock held in `lock` (which it may give back and take
// again), after the call has been counted and recorded and no injected
// fault ended it. A device object that is not open ends the call with
// PLXSIM_STATUS_NOT_OPEN.
template <typename Body>
PlxStatus device_operation(Op op, const DeviceObject *object, RecordView record, const Arguments &arguments,
                           Body &&body) noexcept {
    return shielded(
        [&]() -> PlxStatus {
            Simulator &simulator = Simulator::in_use();
            Handle handle{};
            if (Device *device = simulator.device_named(object, handle)) {
                DeviceGuard lock(device->lock);
                simulator.sync(*device);
                if (device->holds(handle)) {
                    device->stats.count(op, record, arguments);
                    if (simulator.armed(op)) {
                        if (const auto status = simulator.take_fault(op)) return *status;
                    }
                    const PlxStatus status = body(*device, lock, handle);
                    hand_over_interrupts(*device, lock);
                    return status;
                }
            }
            if (const auto status = simulator.count_unbound(op, record, arguments)) return *status;
            return PlxStatus{PLXSIM_STATUS_NOT_OPEN};
        },
        PlxStatus{PLXSIM_STATUS_FAILED});
}

// One API operation that names no device object: `body(simulator)` after
// the call has been counted and recorded and no injected fault ended it.
template <typename Body>
PlxStatus plain_operation(Op op, RecordView record, const Arguments &arguments, Body &&body) noexcept {
    return shielded(
        [&]() -> PlxStatus {
            Simulator &simulator = Simulator::in_use();
            if (const auto status = simulator.count_unbound(op, record, arguments)) return *status;
            return body(simulator);
        },
        PlxStatus{PLXSIM_STATUS_FAILED});
}

// One control function: `body(simulator)`, shielded, after the initial
// devices are loaded.
template <typename Body, typename... OnFailure>
auto control(Body &&body, OnFailure... on_failure) noexcept {
    return shielded([&] { return body(Simulator::in_use()); }, on_failure...);
}

}  // namespace plxsim
