#include "interrupts.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <shared_mutex>
#include <thread>

#include "talvex_events.h"
#include "simulator.h"

namespace plxsim {

namespace {

// The sources in the order of Interrupts::pending.
constexpr std::array<std::uint8_t, Interrupts::kSources> kSourceBits = {plx::kIrqLocal, plx::kIrqDma0,
                                                                         plx::kIrqDma1};

bool anyone_registered(const Interrupts &interrupts, std::uint8_t source) {
    return std::any_of(interrupts.registrations.begin(), interrupts.registrations.end(),
                       [&](const Registration &r) { return (r.sources & source) != 0; });
}

bool enabled(const Interrupts &interrupts, std::uint8_t source) {
    return (interrupts.enables & plx::kIrqGeneral) != 0 && (interrupts.enables & source) != 0;
}

// Gives an interrupt of `source` the next number and leaves it for the
// delivery, in place of an older one of the same source that still waits.
void pend(Interrupts &interrupts, std::uint8_t source) {
    const std::uint64_t number = ++interrupts.raised;
    for (std::size_t i = 0; i < kSourceBits.size(); ++i) {
        if ((source & kSourceBits[i]) != 0) interrupts.pending[i] = number;
    }
}

bool anything_pending(const Interrupts &interrupts) {
    return std::any_of(interrupts.pending.begin(), interrupts.pending.end(), [](std::uint64_t n) { return n != 0; });
}

// Signals the events of the registrations that were made before an
// interrupt that waits now and whose source is enabled now.
void deliver(Device &device) {
    Interrupts &interrupts = device.interrupts;
    const auto pending = std::exchange(interrupts.pending, {});
    if ((interrupts.enables & plx::kIrqGeneral) == 0) return;
    for (const Registration &r : interrupts.registrations) {
        for (std::size_t i = 0; i < kSourceBits.size(); ++i) {
            const std::uint8_t source = kSourceBits[i];
            if (pending[i] > r.since && (r.sources & source & interrupts.enables) != 0) {
                SetEvent(reinterpret_cast<void *>(static_cast<std::uintptr_t>(r.event)));
                break;
            }
        }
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
        pend(device.interrupts, plx::kIrqLocal);
    }
    return true;
}

}  // namespace

void raise_interrupt(Device &device, std::uint8_t source) {
    if (!enabled(device.interrupts, source) || !anyone_registered(device.interrupts, source)) return;
    pend(device.interrupts, source);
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
        if (anything_pending(device.interrupts)) deliver(device);
    }
    return next;
}

}  // namespace plxsim
