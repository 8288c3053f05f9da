#include "interrupts.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <thread>

#include "talvex_events.h"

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

// Ends a calibration of the device whose time has come.
void end_calibration(Device &device) {
    auto &timed = device.calibration;
    timed.scheduled = false;
    Board &board = device.board;
    // A reset, or a later calibration, may have overtaken this one.
    if (!board.attached() || !board.calibrating() || board.calibration_number() != timed.number) return;
    const bool selected = board.calibration_interrupt_selected();
    board.finish_calibration(device.autocal.result);
    if (device.autocal.raises_interrupt && selected && enabled(device.interrupts, plx::kIrqLocal)) {
        pend(device.interrupts, plx::kIrqLocal);
    }
}

}  // namespace

void raise_interrupt(Device &device, std::uint8_t source) {
    if (!enabled(device.interrupts, source) || !anyone_registered(device.interrupts, source)) return;
    pend(device.interrupts, source);
    device.interrupt_raised = true;
}

void time_calibration(Device &device) {
    if (!device.board.take_calibration_start()) return;
    Deliveries::instance().start();
    device.calibration.scheduled = true;
    device.calibration.due = std::chrono::steady_clock::now() + std::chrono::milliseconds(device.autocal.delay_ms);
    device.calibration.number = device.board.calibration_number();
    device.calibration_timed = true;
}

Deliveries &Deliveries::instance() {
    static Deliveries *const deliveries = new Deliveries;  // never destroyed, like the simulator
    return *deliveries;
}

void Deliveries::start() {
    if (started_.load(std::memory_order_acquire)) return;
    std::lock_guard lock(mutex_);
    if (started_.load(std::memory_order_relaxed)) return;
    // Detached: it sleeps when idle and lives as long as the process.
    std::thread([this] { run(); }).detach();
    started_.store(true, std::memory_order_release);
}

void Deliveries::hand_over(Device &device, DeviceGuard &lock) {
    const bool timed = device.calibration_timed;
    device.interrupt_raised = false;
    device.calibration_timed = false;
    // Handed over already: the thread clears the flag before it takes the
    // device's lock, so it finds what this call left pending.
    if (device.handed.load(std::memory_order_relaxed)) return;
    if (!timed && !held_.load(std::memory_order_acquire)) {
        const auto now = Clock::now();
        if (now - device.direct_window >= kDirectWindow) {
            device.direct_window = now;
            device.direct_spent = {};
        }
        if (device.direct_spent < kDirectShare) {
            deliver(device);
            device.direct_spent += Clock::now() - now;
            return;
        }
    }
    start();
    const std::uint32_t number = device.number;
    device.handed.store(true, std::memory_order_relaxed);
    if (devices_[number].load(std::memory_order_relaxed) == nullptr) {
        devices_[number].store(&device, std::memory_order_relaxed);  // published by the bit's fetch_or
    }
    handed_[number / 64].fetch_or(std::uint64_t{1} << (number % 64), std::memory_order_seq_cst);
    // The thread never wakes into a lock held for it.
    lock.unlock();
    int blocked = kBlocked;
    if (state_.load(std::memory_order_seq_cst) == kBlocked &&
        state_.compare_exchange_strong(blocked, kRunning, std::memory_order_seq_cst)) {
        // Between its last look at the bits and its wait the thread holds
        // mutex_: taken here, the notify cannot fall into that gap.
        { std::lock_guard gap(mutex_); }
        wake_.notify_one();
    }
}

void Deliveries::hold(bool on) {
    if (on) {
        held_.store(true, std::memory_order_release);
        return;
    }
    if (!held_.exchange(false, std::memory_order_acq_rel)) return;
    // Nothing was ever handed over without the thread: nothing waits.
    if (!started_.load(std::memory_order_acquire)) return;
    // The thread looks at every device ever handed over (what waits was
    // handed over while held) in its next round, and says when it has.
    std::unique_lock lock(mutex_);
    const std::uint64_t release = releases_asked_.load(std::memory_order_relaxed) + 1;
    releases_asked_.store(release, std::memory_order_release);
    wake_.notify_one();
    served_.wait(lock, [&] { return releases_served_ >= release; });
}

bool Deliveries::take_handed() {
    bool found = false;
    for (std::size_t word = 0; word < kWords; ++word) {
        if (handed_[word].load(std::memory_order_relaxed) == 0) continue;
        std::uint64_t bits = handed_[word].exchange(0, std::memory_order_acq_rel);
        while (bits != 0) {
            const auto number = static_cast<std::uint32_t>(word * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
            bits &= bits - 1;
            Device *device = devices_[number].load(std::memory_order_relaxed);
            device->handed.store(false, std::memory_order_relaxed);
            known_[number] = device;
            timed_[number] = device;
            found = true;
        }
    }
    return found;
}

void Deliveries::run() {
    for (;;) {
        const std::uint64_t release = releases_asked_.load(std::memory_order_acquire);
        const bool releasing = release != releases_seen_;
        const bool found = take_handed();
        // The devices handed over, and those whose calibration may be due;
        // at the end of a hold every device ever handed over.
        std::optional<Clock::time_point> due;
        for (std::uint32_t number = 0; number < PLXSIM_MAX_DEVICES; ++number) {
            Device *device = releasing ? known_[number] : timed_[number];
            if (device == nullptr) continue;
            const auto next = serve(*device);
            timed_[number] = next ? device : nullptr;
            if (next && (!due || *next < *due)) due = next;
        }
        if (releasing) {
            std::lock_guard lock(mutex_);
            releases_seen_ = release;
            releases_served_ = release;
            served_.notify_all();
        }
        rest(found, due);
    }
}

void Deliveries::rest(bool found, std::optional<Clock::time_point> due) {
    std::unique_lock lock(mutex_, std::defer_lock);
    if (found) {
        // A stream's next interrupts gather while the thread naps; they are
        // handed over without a wake.
        state_.store(kNapping, std::memory_order_seq_cst);
        auto until = Clock::now() + kNap;
        if (due && *due < until) until = *due;
        lock.lock();
        wake_.wait_until(lock, until, [this] { return release_asked(); });
    } else {
        state_.store(kBlocked, std::memory_order_seq_cst);
        // A hand-over that came before the state changed has set its bit.
        for (const auto &word : handed_) {
            if (word.load(std::memory_order_seq_cst) != 0) {
                state_.store(kRunning, std::memory_order_seq_cst);
                return;
            }
        }
        lock.lock();
        const auto woken = [this] { return state_.load(std::memory_order_seq_cst) != kBlocked || release_asked(); };
        if (due) {
            wake_.wait_until(lock, *due, woken);
        } else {
            wake_.wait(lock, woken);
        }
    }
    state_.store(kRunning, std::memory_order_seq_cst);
}

std::optional<Deliveries::Clock::time_point> Deliveries::serve(Device &device) {
    DeviceGuard lock(device.lock);
    std::optional<Clock::time_point> next;
    if (device.calibration.scheduled) {
        if (device.calibration.due <= Clock::now()) {
            end_calibration(device);
        } else {
            next = device.calibration.due;
        }
    }
    if (!held_.load(std::memory_order_acquire) && anything_pending(device.interrupts)) deliver(device);
    return next;
}

}  // namespace plxsim
