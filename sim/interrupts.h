// Interrupts of the simulated devices. An interrupt signals the event of
// every NotifyObject registered for its source when the bridge's general
// enable and that source's enable are both on at its delivery, and only for
// interrupts raised after the registration was made. Calibrations end on a
// thread of the simulator's own, the delivery thread, when their time has
// come.
//
// Where an interrupt is delivered. A call that raises one marks it on its
// device under the device's lock, and hands it over as it gives the lock
// back (hand_over_interrupts):
//   - on its own: an interrupt of a device whose raising calls have spent
//     less than kDirectShare delivering in the current kDirectWindow, while
//     nothing is held and nothing of the device waits for the delivery
//     thread, is delivered there and then,
//     still under the device's lock. That is one wake for the application's
//     waiter, as a driver's interrupt path costs, and no thread of ours in
//     between; the delivery thread stays blocked.
//   - otherwise to the delivery thread: the device's bit is set in the
//     thread's word of devices, once until the thread takes it (the
//     device's `handed` flag), and the thread is woken only when it is
//     blocked. A stream's further interrupts then find the flag set and cost
//     one load. After a round that delivered something the thread naps for
//     kNap before it looks again, so that a stream's interrupts are
//     gathered into one delivery per nap (as an interrupt moderation does)
//     and the thread takes a busy device's lock seldom; after a round that
//     found nothing it blocks. It never spins.
// Interrupts of one source that wait are delivered as one signal either way.
// A delivery always runs under the device's lock, so a cancel that has
// returned is never followed by a signal of its object's event.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

#include "device.h"

namespace plxsim {

inline constexpr std::uint8_t kIrqSources = plx::kIrqLocal | plx::kIrqDma0 | plx::kIrqDma1;

// Raises `source` on a device whose lock the caller holds. What no enable
// lets through, or nobody is registered for, is dropped at once.
void raise_interrupt(Device &device, std::uint8_t source);

// After a register write (device lock held): a calibration that the write
// started is timed to end after the device's delay.
void time_calibration(Device &device);

class Deliveries {
public:
    static Deliveries &instance();
    // The delivery thread runs from here on. Made at a registration and at
    // the start of a calibration, so that no transfer's hand-over makes it.
    void start();
    // A call's interrupts and calibration, delivered or handed over (see
    // above); the device's lock is held, and may be given back.
    void hand_over(Device &device, DeviceGuard &lock);
    // PlxSim_HoldDeliveries: while held, what is pending stays pending; the
    // end of a hold has the thread deliver it and returns once it has.
    void hold(bool on);
    // PlxSim_Reset: the hold ends, with nothing left to deliver.
    void end_hold() { held_.store(false, std::memory_order_release); }

    // Raising calls deliver a device's interrupts themselves while they
    // have spent less than kDirectShare doing so in the current window of
    // kDirectWindow: a stream's interrupts beyond that go to the thread, so
    // that signalling events costs a stream at most about 5 % of its time
    // (more where one signal is a system call, fewer deliveries), while a
    // waiter that takes each block's signal before the next transfer still
    // has most of them at once.
    static constexpr std::chrono::microseconds kDirectWindow{100};
    static constexpr std::chrono::microseconds kDirectShare{5};
    // The delivery thread's nap after a round that delivered something.
    static constexpr std::chrono::microseconds kNap{50};

private:
    using Clock = std::chrono::steady_clock;
    enum State : int { kRunning, kNapping, kBlocked };
    static constexpr std::size_t kWords = (PLXSIM_MAX_DEVICES + 63) / 64;

    Deliveries() = default;
    void run();
    // Takes the devices handed over since the last look; true if any.
    bool take_handed();
    // Delivers what the device has pending and ends its calibration when
    // due; the time its calibration is due, if one is still to come.
    std::optional<Clock::time_point> serve(Device &device);
    // Between rounds: a nap after one that found work, else blocked until a
    // hand-over; either until `due` at the latest, and until a release.
    void rest(bool found, std::optional<Clock::time_point> due);
    bool release_asked() const { return releases_asked_.load(std::memory_order_acquire) != releases_seen_; }

    // The devices handed over and not yet taken, a bit per device number.
    alignas(64) std::array<std::atomic<std::uint64_t>, kWords> handed_{};
    // The thread's state, for the raising calls: only a blocked thread is woken.
    alignas(64) std::atomic<int> state_{kRunning};
    std::atomic<bool> started_{false};
    std::atomic<bool> held_{false};
    // The device object of every number handed over (they live as long as
    // the process: the thread reaches them without the registry).
    std::array<std::atomic<Device *>, PLXSIM_MAX_DEVICES> devices_{};

    std::mutex mutex_;
    // Notified under mutex_: a hand-over to the blocked thread, a release.
    std::condition_variable wake_;
    // The ends of holds asked for (written under mutex_), and of them the
    // last one the thread has served (guarded by mutex_, notified by served_).
    std::atomic<std::uint64_t> releases_asked_{0};
    std::uint64_t releases_served_ = 0;
    std::condition_variable served_;

    // The thread's own: the releases it has seen, every device ever handed
    // over and those with a calibration to end, by number.
    std::uint64_t releases_seen_ = 0;
    std::array<Device *, PLXSIM_MAX_DEVICES> known_{};
    std::array<Device *, PLXSIM_MAX_DEVICES> timed_{};
};

// Ends a call's hold of its device: what the call raised or timed is
// delivered or handed over before the call returns.
inline void hand_over_interrupts(Device &device, DeviceGuard &lock) {
    if (lock.owns_lock() && (device.interrupt_raised || device.calibration_timed)) {
        Deliveries::instance().hand_over(device, lock);
    }
}

}  // namespace plxsim
