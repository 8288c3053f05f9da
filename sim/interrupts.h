// Interrupts of the simulated devices, delivered as a driver delivers them:
// from a thread of the simulator's own, never from the caller's, which
// signals the event of every NotifyObject registered for the source when
// the bridge's general enable and that source's enable are both on, and
// only for interrupts raised after the registration was made. The same
// thread ends calibrations when their time has come.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

#include "devices.h"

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
    // Something is pending or timed: the thread looks at the devices again.
    void wake();

private:
    using Clock = std::chrono::steady_clock;
    Deliveries() = default;
    void run();
    // Ends the calibrations due, delivers what is pending; the next time due.
    std::optional<Clock::time_point> scan();

    std::mutex mutex_;
    std::condition_variable work_arrived_;
    bool work_ = false;
    bool started_ = false;
};

}  // namespace plxsim
