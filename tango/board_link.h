// The server's one way to the library: a board of this process, its calls
// made under the library's rules (a discovery runs alone; calls on one
// board never overlap), its interrupt notifications, and its input stream.
// Nothing here knows Tango: the device (board_device.h) turns what happens here
// into states, attributes, exceptions and events.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "talvex.h"
#include "talvex.hpp"

namespace talvex_tango {

// The process-wide lock of the library: a discovery holds it alone, every
// other call shares it.
std::shared_mutex &library_lock();

// Runs a discovery alone; the boards that it found.
talvex::Discovery discover_boards();

class BoardLink {
public:
    // Claims board `number` (1 to 10) for one device of this process;
    // throws std::invalid_argument when it is out of range and
    // std::runtime_error when another device of this process claimed it.
    explicit BoardLink(std::uint32_t number);
    ~BoardLink();
    BoardLink(const BoardLink &) = delete;
    BoardLink &operator=(const BoardLink &) = delete;

    std::uint32_t number() const noexcept { return number_; }
    bool is_open() const noexcept { return open_; }

    // Opens the board; throws talvex::Error when the library refused
    // (0x206 with a text when no discovery found it).
    void open();
    // Closes the board when it is open; failures are dropped.
    void close() noexcept;

    // Runs call(&status) on this board with a status word of its own set to
    // success, under the library's rules; throws talvex::Error when the
    // library changed the word.
    template <class Call>
    auto call(const char *function, Call &&c) {
        std::shared_lock library(library_lock());
        std::lock_guard board(mutex_);
        return talvex::detail::checked(function, std::forward<Call>(c));
    }

private:
    std::uint32_t number_;
    bool open_ = false;
    std::mutex mutex_;
};

// One interrupt source of a board armed for notification: an event of its
// own registered with the library, and a thread that counts its signals.
class InterruptWatch {
public:
    enum class Source { local = 0, dma0 = 1, dma1 = 2 };

    // Registers the notification (throws talvex::Error when the library
    // refused) and starts counting; on_signal runs in the counting thread
    // after each signal.
    InterruptWatch(BoardLink &board, Source source, std::function<void()> on_signal);
    // Cancels the registration, then stops the thread and closes the event.
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch &) = delete;
    InterruptWatch &operator=(const InterruptWatch &) = delete;

    std::uint64_t count() const noexcept { return count_.load(); }

private:
    void run();

    BoardLink &board_;
    void *event_ = nullptr;
    std::unique_ptr<NotifyObject> record_;
    std::function<void()> on_signal_;
    std::atomic<bool> stop_{false};
    std::mutex stop_mutex_;
    std::condition_variable stop_wake_;
    std::uint32_t rate_ = 0;
    std::atomic<std::uint64_t> count_{0};
    std::thread thread_;
};

// Input by DMA on one channel, block after block, in a thread of its own.
class InputStream {
public:
    struct Callbacks {
        std::function<void()> on_started;  // once the channel is open, before the first block
        std::function<void()> on_stopping;  // when stop() has asked the stream to end, before it waits
        std::function<void(std::uint64_t block)> on_block;  // after each block, in the stream's thread
        // When the stream has ended, in the stream's thread: the failure
        // that ended it, if one did; not called when stop() ended it.
        std::function<void(const std::optional<talvex::Error> &failure)> on_end;
    };

    explicit InputStream(BoardLink &board) : board_(board) {}
    ~InputStream() { stop(); }
    InputStream(const InputStream &) = delete;
    InputStream &operator=(const InputStream &) = delete;

    // Opens the channel (throws talvex::Error when that fails) and starts
    // moving blocks of `words` words; `limit` blocks, or until stop() when 0;
    // at most `rate` blocks a second, or as fast as the board gives them
    // when 0.
    void start(std::uint32_t channel, std::uint32_t words, std::uint64_t limit, std::uint32_t rate,
               Callbacks callbacks);
    // Ends the stream and waits for its thread; returns the failure that
    // closing the channel met, if any.
    std::optional<talvex::Error> stop();

    bool running() const noexcept { return running_.load(); }
    // Set once stop() has asked the stream to end.
    const std::atomic<bool> &stopping() const noexcept { return stop_; }
    std::optional<std::uint32_t> channel() const noexcept {
        return running() ? std::optional<std::uint32_t>(channel_) : std::nullopt;
    }

    // The figures of the current or last stream.
    std::uint64_t blocks() const noexcept { return blocks_.load(); }
    std::uint64_t words() const noexcept { return words_.load(); }
    double megabytes_per_second() const;
    // The last block's words, into `words` (whose storage is reused).
    void copy_last_block(std::vector<std::uint32_t> &words) const;

private:
    void run();

    BoardLink &board_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex stop_mutex_;
    std::condition_variable stop_wake_;
    std::uint32_t rate_ = 0;
    std::atomic<bool> running_{false};
    std::atomic<bool> stopped_by_request_{false};
    std::uint32_t channel_ = 0;
    std::uint32_t block_words_ = 0;
    std::uint64_t limit_ = 0;
    Callbacks callbacks_;
    std::optional<talvex::Error> close_failure_;

    mutable std::mutex data_mutex_;
    std::vector<std::uint32_t> filling_;
    std::vector<std::uint32_t> last_;
    std::atomic<std::uint64_t> blocks_{0};
    std::atomic<std::uint64_t> words_{0};
    std::chrono::steady_clock::time_point started_{};
    std::chrono::steady_clock::time_point ended_{};
};

}  // namespace talvex_tango
