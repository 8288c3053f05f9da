// The two locks by which the panel keeps the library's rule that no two
// calls on one board overlap, nor a discovery any other call: a gate that
// a discovery holds alone and every board call holds shared, and one lock
// per board. Both are fair, so that a stream's transfers, which take the
// board's lock block after block, never keep a user's call waiting for more
// than one block.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace talvex_tool::panel {

// A mutex that serves its waiters in the order they came.
class FairMutex {
public:
    void lock() {
        std::unique_lock guard(mutex_);
        const std::uint64_t ticket = next_++;
        turn_.wait(guard, [&] { return serving_ == ticket; });
    }
    void unlock() {
        {
            std::lock_guard guard(mutex_);
            ++serving_;
        }
        turn_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable turn_;
    std::uint64_t next_ = 0;
    std::uint64_t serving_ = 0;
};

// A shared lock whose exclusive side goes first: once a discovery waits, no
// new board call starts until it is done.
class Gate {
public:
    void lock_shared() {
        std::unique_lock guard(mutex_);
        changed_.wait(guard, [&] { return !exclusive_ && exclusive_waiting_ == 0; });
        ++shared_;
    }
    void unlock_shared() {
        {
            std::lock_guard guard(mutex_);
            --shared_;
        }
        changed_.notify_all();
    }
    void lock() {
        std::unique_lock guard(mutex_);
        ++exclusive_waiting_;
        changed_.wait(guard, [&] { return !exclusive_ && shared_ == 0; });
        --exclusive_waiting_;
        exclusive_ = true;
    }
    void unlock() {
        {
            std::lock_guard guard(mutex_);
            exclusive_ = false;
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    unsigned shared_ = 0;
    unsigned exclusive_waiting_ = 0;
    bool exclusive_ = false;
};

}  // namespace talvex_tool::panel
