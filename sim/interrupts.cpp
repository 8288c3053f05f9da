#include "interrupts.h"

#include <algorithm>
#include <shared_mutex>
#include <thread>

#include "talvex_events.h"
#include "simulator.h"

namespace plxsim {

namespace {

bool anyone_registered(const Interrupts &interrupts, std::uint8_t source) {
    return std::any_of(interrupts.registrations.begin(), interrupts.registrations.end(),
                       [&](const Registration &r) { return (r.sources & source) != 0; });
}

bool enabled(const Interrupts &interrupts, std::uint8_t source) {
    return (interrupts.enables & plx::kIrqGeneral) != 0 && (interrupts.enables & source) != 0;
}

// Signals the events registered for what is pending and enabled now.
void deliver(Device &device) {
    Interrupts &interrupts = device.interrupts;
    const std::uint8_t sources = std::exchange(interrupts.pending, std::uint8_t{0});
    if ((interrupts.enables & plx::kIrqGeneral) == 0) return;
    const std::uint8_t live = sources & interrupts.enables;
    for (const Registration &r : interrupts.registrations) {
        if ((r.sources & live) != 0) SetEvent(reinterpret_cast<void *>(static_cast<std::uintptr_t>(r.event)));
    }
}

// Ends a calibration of the device whose time has come; true when one did.
bool end_calibration(Device &device) {
    auto &timed = device.calibration;
    timed.scheduled = false;
    Board &board = device.board;
    // A reset, or a later calibration, may have overtaken this one.
    if (!board.calibrating() || board.calibration_number() != timed.number) return false;
    const bool selected = board.calibration_interrupt_selected();
    board.finish_calibration(device.autocal.result);
    if (device.autocal.raises_interrupt && selected && enabled(device.interrupts, plx::kIrqLocal)) {
        device.interrupts.pending |= plx::kIrqLocal;
    }
    return true;
}

}  // namespace

void raise_interrupt(Device &device, std::uint8_t source) {
    if (!enabled(device.interrupts, source) || !anyone_registered(device.interrupts, source)) return;
    device.interrupts.pending |= source;
    Deliveries::instance().wake();
}

void time_calibration(Device &device) {
    if (!device.board.take_calibration_start()) return;
    device.calibration.scheduled = true;
    device.calibration.due = std::chrono::steady_clock::now() + std::chrono::milliseconds(device.autocal.delay_ms);
    device.calibration.number = device.board.calibration_number();
    Deliveries::instance().wake();
}

Deliveries &Deliveries::instance() {
    static Deliveries *const deliveries = new Deliveries;  // never destroyed, like the simulator
    return *deliveries;
}

void Deliveries::wake() {
    {
        std::lock_guard lock(mutex_);
        work_ = true;
        if (!started_) {
            // Detached: it sleeps when idle and lives as long as the process.
            std::thread([this] { run(); }).detach();
            started_ = true;
        }
    }
    work_arrived_.notify_one();
}

void Deliveries::run() {
    std::optional<Clock::time_point> due;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!work_) {
            if (due) {
                work_arrived_.wait_until(lock, *due);
            } else {
                work_arrived_.wait(lock);
            }
        }
        work_ = false;
        lock.unlock();
        due = scan();
        lock.lock();
    }
}

std::optional<Deliveries::Clock::time_point> Deliveries::scan() {
    std::optional<Clock::time_point> next;
    Registry &registry = Simulator::instance().registry;
    std::shared_lock registry_lock(registry.mutex);
    const auto now = Clock::now();
    for (const auto &entry : registry.devices) {
        Device &device = *entry;
        std::lock_guard device_lock(device.mutex);
        if (device.calibration.scheduled) {
            if (device.calibration.due <= now) {
                end_calibration(device);
            } else if (!next || device.calibration.due < *next) {
                next = device.calibration.due;
            }
        }
        if (device.interrupts.pending != 0) deliver(device);
    }
    return next;
}

}  // namespace plxsim
