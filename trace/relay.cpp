#include "relay.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <thread>

#include "talvex_events.h"

namespace talvex_trace {

namespace {

// A handle as the 64-bit field of a NotifyObject holds it (the records'
// rule, talvex_records.h).
std::uint64_t field_of(void *handle) { return TALVEX_NOTIFY_EVENT(handle); }

void *handle_of(std::uint64_t field) {
    return reinterpret_cast<void *>(static_cast<std::intptr_t>(static_cast<std::int64_t>(field)));
}

constexpr std::size_t kPrivate = sizeof(NotifyObject::ApiPrivate);

}  // namespace

struct Relays::Relay {
    NotifyObject own{};          // what the bridge sees
    void *event = nullptr;       // the tracer's event in `own`
    Notified notified = nullptr;
    // The registration as the program made it; set before it reaches the
    // bridge, read by the relay thread.
    std::atomic<std::uint64_t> target{0};  // the program's handle field
    std::atomic<const DeviceObject *> device{nullptr};
    std::atomic<std::uint8_t> sources{0};

    std::mutex mutex;
    bool stopping = false;  // under mutex; set with the wake-up signal
    std::thread thread;

    void deliver() {
        const std::uint64_t to = target.load(std::memory_order_acquire);
        notified(device.load(std::memory_order_acquire), sources.load(std::memory_order_acquire), to);
        SetEvent(handle_of(to));
    }

    void run() {
        for (;;) {
            const auto result = WaitForSingleObject(event, INFINITE);
            std::lock_guard lock(mutex);
            if (stopping) {
                // Woken by the cancel's wake-up, or by a signal of the bridge
                // that came before it: then the wake-up is still pending.
                if (result == WAIT_OBJECT_0 && WaitForSingleObject(event, 0) == WAIT_OBJECT_0) deliver();
                return;
            }
            if (result != WAIT_OBJECT_0) return;
            deliver();
        }
    }

    // After the bridge ended the registration (or never made it): every
    // signal it gave is relayed before this returns, none after.
    void stop() {
        if (WaitForSingleObject(event, 0) == WAIT_OBJECT_0) deliver();
        {
            std::lock_guard lock(mutex);
            stopping = true;
            SetEvent(event);
        }
        thread.join();
        CloseHandle(event);
        event = nullptr;
    }
};

Relays::Relays(Notified notified) : notified_(notified) {}

// A relay's thread is still waiting: only the end of the process ends it.
Relays::~Relays() {
    for (auto &entry : relays_) entry.second->thread.detach();
}

void Relays::remember(bool registration, std::uint64_t own, std::uint64_t program) noexcept {
    std::lock_guard lock(last_mutex_);
    last_own_[registration ? 1 : 0] = own;
    last_program_[registration ? 1 : 0] = program;
}

void Relays::restore_record(bool registration, std::uint8_t *record, std::size_t size) const noexcept {
    const std::size_t at = (registration ? sizeof(InterruptDescriptor) : 0) + offsetof(NotifyObject, Event);
    if (record == nullptr || size < at + sizeof(std::uint64_t)) return;
    std::uint64_t event = 0;
    std::memcpy(&event, record + at, sizeof event);
    std::lock_guard lock(last_mutex_);
    const int which = registration ? 1 : 0;
    if (last_own_[which] != 0 && event == last_own_[which]) {
        std::memcpy(record + at, &last_program_[which], sizeof event);
    }
}

Relays::Relay *Relays::make_relay(const NotifyObject *notify) noexcept {
    void *event = CreateEventA(nullptr, 0, 0, nullptr);  // auto-reset, not signalled
    if (event == nullptr) return nullptr;
    try {
        auto made = std::make_unique<Relay>();
        made->notified = notified_;
        made->event = event;
        made->own.Event = field_of(event);
        std::unique_ptr<Relay> &slot = relays_[notify];
        try {
            made->thread = std::thread([r = made.get()] { r->run(); });
        } catch (...) {
            relays_.erase(notify);
            throw;
        }
        slot = std::move(made);
        return slot.get();
    } catch (...) {
        CloseHandle(event);
        return nullptr;
    }
}

PlxStatus Relays::register_notification(Register real, DeviceObject *device, InterruptDescriptor *sources,
                                        NotifyObject *notify) noexcept {
    if (notify == nullptr) return real(device, sources, notify);
    std::lock_guard lock(mutex_);
    Relay *relay = nullptr;
    bool fresh = false;
    if (const auto found = relays_.find(notify); found != relays_.end()) {
        relay = found->second.get();
    } else {
        relay = make_relay(notify);
        fresh = relay != nullptr;
    }
    if (relay == nullptr) return real(device, sources, notify);  // no relay: the program's object as it is

    std::memcpy(relay->own.ApiPrivate, notify->ApiPrivate, kPrivate);
    relay->target.store(notify->Event, std::memory_order_release);
    relay->device.store(device, std::memory_order_release);
    relay->sources.store(sources != nullptr ? sources->sources : 0, std::memory_order_release);
    const PlxStatus status = real(device, sources, &relay->own);
    std::memcpy(notify->ApiPrivate, relay->own.ApiPrivate, kPrivate);
    remember(true, relay->own.Event, notify->Event);
    if (status != plx::kSuccess && fresh) {
        relay->stop();
        relays_.erase(notify);
    }
    return status;
}

PlxStatus Relays::cancel_notification(Cancel real, DeviceObject *device, NotifyObject *notify) noexcept {
    if (notify == nullptr) return real(device, notify);
    std::lock_guard lock(mutex_);
    const auto found = relays_.find(notify);
    if (found == relays_.end()) return real(device, notify);
    Relay &relay = *found->second;
    std::memcpy(relay.own.ApiPrivate, notify->ApiPrivate, kPrivate);
    const PlxStatus status = real(device, &relay.own);
    std::memcpy(notify->ApiPrivate, relay.own.ApiPrivate, kPrivate);
    remember(false, relay.own.Event, notify->Event);
    if (status == plx::kSuccess) {
        relay.stop();
        relays_.erase(found);
    }
    return status;
}

}  // namespace talvex_trace
