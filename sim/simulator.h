// The simulator's process-wide state and the one path that every exported
// function takes.
//
// Every API operation runs through operation():
//   1. shielded(): no exception leaves the call (any one ends it with
//      PLXSIM_STATUS_FAILED);
//   2. the initial devices are loaded, once per process;
//   3. Simulator::begin_call(): the call is counted, the record it was given
//      is kept for PlxSim_LastRecord as it was on entry, and an injected fault
//      armed for this call ends it with its status;
//   4. the operation's own body validates its arguments and acts.
// The PlxSim_ control functions run through control(), steps 1 and 2.
//
// Locks:
//   - Registry::mutex (shared_mutex) guards the device list, the handle
//     table and the buffer table. Lookups take it shared; open, close,
//     allocation, mapping and reset take it exclusive.
//   - Device::mutex guards one board's own state; taken only while the
//     registry lock is held, so boards driven from different threads only
//     share the registry lock in shared mode.
//   - Per-operation counters are atomics; each operation's last record has a
//     small mutex of its own; the fault list has one, and an atomic bit mask
//     of the operations with an armed fault keeps it off the path of calls
//     that have none.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "buffers.h"
#include "devices.h"
#include "bridge_api.h"
#include "plxsim.h"

namespace plxsim {

// The bridge API's operations, in the order of plxsim.h's list.
#define PLXSIM_ENUMERATOR(name) name,
enum class Op : std::uint8_t { PLXSIM_OPERATIONS(PLXSIM_ENUMERATOR) };
#undef PLXSIM_ENUMERATOR
#define PLXSIM_ONE(name) +1
inline constexpr std::size_t kOpCount = 0 PLXSIM_OPERATIONS(PLXSIM_ONE);
#undef PLXSIM_ONE

// The operation of that API name; none for an unknown or null name.
std::optional<Op> op_named(const char *name);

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
// The buffer of a register access: its bytes, at most kMaxRecordSize of them.
inline RecordView bytes_of(const void *buffer, std::uint32_t byte_count) {
    return {buffer, buffer != nullptr ? byte_count : 0};
}
// The largest record an operation keeps (the device key).
inline constexpr std::size_t kMaxRecordSize = 64;

struct OpenHandle {
    std::uint32_t device;  // device number
};

// Devices, open handles and buffers, under one lock (see above).
struct Registry {
    std::shared_mutex mutex;
    std::vector<std::unique_ptr<Device>> devices;  // device number = index
    std::unordered_map<std::uint64_t, OpenHandle> handles;
    BufferTable buffers;
    std::uint64_t next_handle_id = 1;  // never reset, so no handle id is used twice

    // The device number of the live handle in `object`; none when the
    // object is null, was never opened, is closed, or went stale in a reset.
    std::optional<std::uint32_t> device_of(const DeviceObject *object) const;
    // The device a key names: the one whose number the key carries if it
    // still has the key's identity, else the first with that identity.
    std::optional<std::uint32_t> device_for(const DeviceKey &key) const;
    // Appends a device; its number, or -1 when the list is full.
    int add_device(const DeviceIdentity &identity);
};

class Simulator {
public:
    // The one instance, without loading the initial devices.
    static Simulator &instance();
    // The instance, with the initial devices loaded if nothing did so yet.
    static Simulator &in_use();

    Registry registry;

    // Step 3 of every operation: the injected status that ends the call.
    std::optional<PlxStatus> begin_call(Op op, RecordView record);

    void reset();
    void fail_call(Op op, std::uint32_t nth, std::uint32_t status);
    void clear_faults();
    std::uint32_t call_count(Op op) const;
    std::size_t last_record(Op op, void *out, std::size_t size) const;

private:
    Simulator() = default;
    void load_initial_devices();
    std::optional<PlxStatus> take_fault(Op op, std::uint32_t call_number);

    struct Fault {
        Op op;
        bool every;                // every call from now on
        std::uint32_t call_number; // else only this call
        std::uint32_t status;
    };
    struct OpState {
        std::atomic<std::uint32_t> calls{0};
        mutable std::mutex record_mutex;
        std::array<std::byte, kMaxRecordSize> record{};
        std::size_t record_size = 0;
    };

    std::atomic<bool> initial_devices_settled_{false};  // loaded, or a reset came first
    std::array<OpState, kOpCount> ops_;
    std::mutex faults_mutex_;
    std::vector<Fault> faults_;
    std::atomic<std::uint32_t> armed_ops_{0};  // bit per operation with a fault in faults_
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

// One API operation: `body(simulator)` runs after the call has been
// counted and recorded and no injected fault ended it.
template <typename Body>
PlxStatus operation(Op op, RecordView record, Body &&body) noexcept {
    return shielded(
        [&]() -> PlxStatus {
            Simulator &simulator = Simulator::in_use();
            if (const auto injected = simulator.begin_call(op, record)) return *injected;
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
