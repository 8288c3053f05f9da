// What the live views wait for: a version of the panel's state, which every
// change moves on, and a count of the frames that the streams have made.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace talvex_tool::panel {

class Changes {
public:
    std::uint64_t version() const { return version_.load(); }
    std::uint64_t frames_made() const { return frames_made_.load(); }

    // The state changed.
    void bump() { advance(version_); }
    // A stream made a new frame.
    void frame_made() { advance(frames_made_); }

    // Returns when the version or the frame count differs from the values
    // given, or after `timeout`.
    void wait(std::uint64_t version, std::uint64_t frames, std::chrono::milliseconds timeout) const {
        std::unique_lock guard(mutex_);
        changed_.wait_for(guard, timeout,
                          [&] { return version_.load() != version || frames_made_.load() != frames; });
    }

private:
    void advance(std::atomic<std::uint64_t> &counter) {
        {
            std::lock_guard guard(mutex_);
            counter.fetch_add(1);
        }
        changed_.notify_all();
    }

    std::atomic<std::uint64_t> version_{1};
    std::atomic<std::uint64_t> frames_made_{0};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
};

}  // namespace talvex_tool::panel
