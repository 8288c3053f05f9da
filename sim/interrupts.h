// Interrupts of the simulated devices, delivered as a driver delivers them:
// from a thread of the simulator's own, never from the caller's, which
// signals the event of every NotifyObject registered for the source when
// the bridge's general enable and that source's enable are both on, and
// only for interrupts raised after the registration was made. The same
// thread ends calibrations when their time has come.
//
// A call that raises an interrupt or starts a calibration marks its device
// (wake_pending) under the device's lock; once the lock is given back the
// device is handed to the thread (wake_deliveries), which then finds the
// lock free. The thread looks only at the devices handed to it and at those
// with a calibration under way.
//
// After it has served a device the thread stays awake for kStayAwake,
// watching for the next hand-over before it blocks again, as a driver's
// interrupt path stays hot while a stream's interrupts keep coming: an
// interrupt in that window costs the application's waiter one wake, not two,
// and a raising call makes no system call to hand it over. An idle
// simulator blocks and costs nothing.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "device.h"

namespace plxsim {

inline constexpr std::uint8_t kIrqSources = plx::kIrqLocal | plx::kIrqDma0 | plx::kIrqDma1;

// Raises `source` on a device whose lock the caller holds. What no enable
// lets through, or nobody is registered for, is dropped at once.
void raise_interrupt(Device &device, std::uint8_t source);

// After a register write (device lock held): a calibration that the write
// started is timed to end after the device's delay.
void time_calibration(Device &device);

// Tells the delivery thread of interrupts and calibrations to look at the
// device.
void wake_deliveries(Device &device);

// Ends a call's hold of its device: when the call left an interrupt for the
// delivery thread, gives the device's lock back first and then hands the
// device over, so that the thread never waits on that lock.
inline void hand_over_interrupts(Device &device, DeviceGuard &lock) {
    if (lock.owns_lock() && std::exchange(device.wake_pending, false)) {
        lock.unlock();
        wake_deliveries(device);
    }
}

class Deliveries {
public:
    static Deliveries &instance();
    // The device has something pending or timed: the thread looks at it.
    void wake(Device &device);
    // PlxSim_HoldDeliveries: while held, what is pending stays pending; the
    // end of a hold has the thread deliver it and returns once it has.
    void hold(bool on);
    // PlxSim_Reset: the hold ends, with nothing left to deliver.
    void end_hold() { held_.store(false, std::memory_order_release); }

private:
    using Clock = std::chrono::steady_clock;
    Deliveries() = default;
    // Under mutex_: the device into the queue, once; true when the thread
    // is to be notified (after mutex_ is given back).
    bool enqueue(Device &device);
    void run();
    // Delivers what the device has pending and ends its calibration when
    // due; the time its calibration is due, if one is still to come.
    std::optional<Clock::time_point> serve(Device &device);

    static constexpr std::chrono::microseconds kStayAwake{1000};

    std::mutex mutex_;
    // Notified, after mutex_ is given back, when the queue goes from empty
    // to not empty while the thread is blocked: one wake per batch, and the
    // thread never wakes into a held lock.
    std::condition_variable work_arrived_;
    bool blocked_ = false;  // guarded by mutex_: the thread waits on work_arrived_
    // Set (under mutex_) with each hand-over, for the thread that stays awake.
    std::atomic<bool> handed_over_{false};
    // Guarded by mutex_: the devices handed over, each once (a device
    // object lives as long as the process: the thread reaches it without
    // the registry).
    std::array<Device *, PLXSIM_MAX_DEVICES> queue_{};
    std::size_t queued_ = 0;
    std::array<bool, PLXSIM_MAX_DEVICES> in_queue_{};
    // Guarded by mutex_: every device handed over so far, by number.
    std::array<Device *, PLXSIM_MAX_DEVICES> known_{};
    bool started_ = false;
    // The thread's own: devices with a calibration to end, by number.
    std::array<Device *, PLXSIM_MAX_DEVICES> timed_{};

    std::atomic<bool> held_{false};
    // Guarded by mutex_: the batches of devices the thread has taken from
    // the queue, and of them the last one it has served (notified by served_cv_).
    std::uint64_t taken_ = 0;
    std::uint64_t served_ = 0;
    std::condition_variable served_cv_;
};

}  // namespace plxsim
