// Notifications, seen as they arrive without taking them from the program.
//
// The bridge signals the event of a registered NotifyObject; a tracer that
// waited on the program's own (auto-reset) event would take the signal from
// it. So each registration goes to the bridge with a NotifyObject of the
// tracer's own, whose event a relay thread waits on: for each signal it
// writes a notification line and then signals the program's event. The
// program's object is mapped to the tracer's for as long as it is
// registered, so that its cancel (and a second registration of it) reach
// the bridge as the same object; bytes 0-15, the bridge's, are copied both
// ways, so the program's object holds what the bridge put there.
//
// Once a cancel has returned, the program's event is never signalled again:
// the cancel waits for the relay thread to end, and a signal that the
// bridge gave before its cancel returned is still relayed. The bridge
// promises that its cancel ends its signals, so none can come after.
//
// Where the tracer cannot make a relay (no event, no thread), the
// registration goes to the bridge unchanged, and its notifications do not
// show in the trace.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "bridge_api.h"

namespace talvex_trace {

class Relays {
public:
    using Register = decltype(&::ZK_RegisterForNotification);
    using Cancel = decltype(&::ZK_CancelNotification);
    // Called for each signal relayed, before the program's event is set:
    // the device and sources of the registration and the program's handle
    // field.
    using Notified = void (*)(const DeviceObject *device, std::uint8_t sources, std::uint64_t event);

    explicit Relays(Notified notified);
    ~Relays();
    Relays(const Relays &) = delete;
    Relays &operator=(const Relays &) = delete;

    PlxStatus register_notification(Register real, DeviceObject *device, InterruptDescriptor *sources,
                                    NotifyObject *notify) noexcept;
    PlxStatus cancel_notification(Cancel real, DeviceObject *device, NotifyObject *notify) noexcept;

    // A record that the bridge kept of the last registration (descriptor
    // then object) or cancel (object), as the simulator's PlxSim_LastRecord
    // gives it: the tracer's event put back to the program's.
    void restore_record(bool registration, std::uint8_t *record, std::size_t size) const noexcept;

    struct Relay;

private:
    // A relay for `notify`, its thread waiting; none when that cannot be had.
    Relay *make_relay(const NotifyObject *notify) noexcept;
    void remember(bool registration, std::uint64_t own, std::uint64_t program) noexcept;

    Notified notified_;
    std::mutex mutex_;  // registrations and cancels; never taken by a relay thread
    std::unordered_map<const NotifyObject *, std::unique_ptr<Relay>> relays_;
    mutable std::mutex last_mutex_;
    std::uint64_t last_own_[2] = {};      // [0] cancel, [1] registration
    std::uint64_t last_program_[2] = {};
};

}  // namespace talvex_trace
