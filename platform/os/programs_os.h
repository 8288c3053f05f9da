// What each system's wait for a program's other processes shares: when it
// says that it still waits, and when it gives up.
#pragma once

#include <chrono>
#include <functional>

#include "programs.h"

namespace talvex_platform::os {

// The wait for a program's other processes once the program has ended:
// `still_waiting` is told once, after kStillWaitingMs; a second after the
// first signal that stops the wait, it is given up.
class OthersWait {
public:
    explicit OthersWait(const std::function<void()> &still_waiting) : still_waiting_(still_waiting) {}

    // One look, with `stop` the signal that stops the wait (0: none came):
    // true when the wait is given up now.
    bool gives_up(int stop) {
        const Clock::time_point now = Clock::now();
        if (stop != 0 && give_up_ == kNever) give_up_ = now + std::chrono::seconds(1);
        if (now >= give_up_) return true;
        if (!told_ && now - since_ >= std::chrono::milliseconds(kStillWaitingMs)) {
            told_ = true;
            if (still_waiting_) still_waiting_();
        }
        return false;
    }

private:
    using Clock = std::chrono::steady_clock;
    const std::function<void()> &still_waiting_;
    const Clock::time_point since_ = Clock::now();
    bool told_ = false;
    static constexpr Clock::time_point kNever = Clock::time_point::max();
    Clock::time_point give_up_ = kNever;
};

}  // namespace talvex_platform::os
