/*
 * Serializes the library calls made for each board of this process and runs the threads that count
 * interrupts and move DMA blocks. A BoardLink claims its board number for its lifetime.
 * InterruptWatch and InputStream borrow that link, send their library calls through its call(),
 * and must end before it does. Wherever both locks are needed, the shared library lock is taken
 * before the board's mutex. Each worker thread is joined before what it uses is released.
 */
#include "board_link.h"

#include <set>
#include <stdexcept>

#include "talvex_events.h"

namespace talvex_tango {

namespace {

std::mutex claims_mutex;
// Numbers held by the living BoardLinks of this process, guarded by claims_mutex.
std::set<std::uint32_t> claims;

}  // namespace

std::shared_mutex &library_lock() {
    static std::shared_mutex lock;
    return lock;
}

// The exclusive hold waits for calls in progress and keeps new ones out. Calling this from inside
// BoardLink::call() would block forever on that thread's own shared hold.
talvex::Discovery discover_boards() {
    std::unique_lock alone(library_lock());
    return talvex::find_boards();
}

BoardLink::BoardLink(std::uint32_t number) : number_(number) {
    if (number < 1 || number > TALVEX_MAX_BOARDS) {
        throw std::invalid_argument("board number " + std::to_string(number) + " is out of range: give 1 to " +
                                    std::to_string(TALVEX_MAX_BOARDS));
    }
    std::lock_guard lock(claims_mutex);
    // A constructor that throws gets no destructor call, so a refused duplicate leaves the first
    // holder's claim in place.
    if (!claims.insert(number).second) {
        throw std::runtime_error("board " + std::to_string(number) + " is served by another device of this server");
    }
}

BoardLink::~BoardLink() {
    // Closed before the claim is given up, so that another device cannot claim the number while
    // this handle is still open.
    close();
    std::lock_guard lock(claims_mutex);
    claims.erase(number_);
}

void BoardLink::open() {
    if (open_) return;
    std::shared_lock library(library_lock());
    std::lock_guard board(mutex_);
    std::int32_t status = TALVEX_STATUS_SUCCESS;
    const std::int32_t result = talvex::open_board(&status, number_);
    if (result == -1) throw talvex::Error(status, "TALVEX_Get_Handle");
    // The result is compared as a count of boards: for board 3, a result of 2 throws "board 3 not
    // found (2 boards found)", and open_ stays false.
    if (result < static_cast<std::int32_t>(number_)) {
        throw talvex::Error(TALVEX_STATUS_INVALID_BOARD, "TALVEX_Get_Handle",
                            "board " + std::to_string(number_) + " not found (" + std::to_string(result) +
                                (result == 1 ? " board found)" : " boards found)"));
    }
    open_ = true;
}

void BoardLink::close() noexcept {
    if (!open_) return;
    std::shared_lock library(library_lock());
    std::lock_guard board(mutex_);
    std::int32_t ignored = TALVEX_STATUS_SUCCESS;
    TALVEX_Close_Handle(number_, &ignored);
    open_ = false;
}

// ---- Interrupt notification ----------------------------------------------------

InterruptWatch::InterruptWatch(BoardLink &board, Source source, std::function<void()> on_signal)
    : board_(board), record_(std::make_unique<NotifyObject>()), on_signal_(std::move(on_signal)) {
    // An auto-reset event, initially unsignalled: each wait that succeeds consumes the signal, and
    // signals set before the thread waits again merge into one count.
    event_ = CreateEventA(nullptr, 0, 0, nullptr);
    if (event_ == nullptr) {
        throw talvex::Error(TALVEX_STATUS_NO_RESOURCE, "CreateEventA", "the notification's event was not created");
    }
    record_->Event = TALVEX_NOTIFY_EVENT(event_);
    // Source type 1 is a DMA channel's interrupt (selector 0 or 1), any other the local one.
    const std::int32_t source_type = source == Source::local ? 0 : 1;
    // So local gives type 0 and selector 0, dma0 gives 1 and 0, dma1 gives 1 and 1.
    const std::int32_t selector = source == Source::dma1 ? 1 : 0;
    try {
        board_.call("TALVEX_Register_Interrupt_Notify", [&](std::int32_t *s) {
            return TALVEX_Register_Interrupt_Notify(board_.number(), record_.get(), selector, source_type, s);
        });
    } catch (...) {
        // The destructor does not run after a throw from here, so the event has to be closed by
        // hand.
        CloseHandle(event_);
        throw;
    }
    // Started only once the registration holds: unwinding the constructor with a joinable thread
    // would terminate the process.
    thread_ = std::thread([this] { run(); });
}

InterruptWatch::~InterruptWatch() {
    try {
        board_.call("TALVEX_Cancel_Interrupt_Notify", [&](std::int32_t *s) {
            return TALVEX_Cancel_Interrupt_Notify(board_.number(), record_.get(), s);
        });
    } catch (const talvex::Error &) {
        // The registration ends with the board's device object at the latest.
    }
    // Set before the event is signalled, so that the woken thread sees it and leaves without
    // counting this signal.
    stop_ = true;
    SetEvent(event_);
    thread_.join();
    CloseHandle(event_);
}

void InterruptWatch::run() {
    while (WaitForSingleObject(event_, INFINITE) == WAIT_OBJECT_0 && !stop_.load()) {
        count_.fetch_add(1);
        if (on_signal_) on_signal_();
    }
}

// ---- The input stream ------------------------------------------------------------

void InputStream::start(std::uint32_t channel, std::uint32_t words, std::uint64_t limit, std::uint32_t rate,
                        Callbacks callbacks) {
    // Joins the previous thread first, since the fields below are changed without a lock and
    // assigning over a joinable std::thread terminates the process.
    stop();
    board_.call("TALVEX_Open_DMA_Channel",
                [&](std::int32_t *s) { return TALVEX_Open_DMA_Channel(board_.number(), channel, s); });
    channel_ = channel;
    block_words_ = words;
    limit_ = limit;
    rate_ = rate;
    callbacks_ = std::move(callbacks);
    close_failure_.reset();
    filling_.assign(words, 0);
    {
        std::lock_guard lock(data_mutex_);
        last_.clear();
        last_.reserve(words);
    }
    blocks_ = 0;
    words_ = 0;
    started_ = ended_ = std::chrono::steady_clock::now();
    stop_ = false;
    stopped_by_request_ = false;
    // Set before the thread exists, so that a stream that ends at once is not marked running again
    // afterwards.
    running_ = true;
    if (callbacks_.on_started) callbacks_.on_started();
    thread_ = std::thread([this] { run(); });
}

// Not to be called from on_block or on_end: they run in the stream's thread, which cannot join
// itself.
std::optional<talvex::Error> InputStream::stop() {
    if (thread_.joinable()) {
        // Set before stop_, so that a run() that leaves because of stop_ also finds the request
        // and returns its failure here instead of calling on_end.
        stopped_by_request_ = true;
        {
            // Under the mutex, the flag cannot change between run()'s check of it and its sleep,
            // which would lose the wake-up.
            std::lock_guard lock(stop_mutex_);
            stop_ = true;
        }
        stop_wake_.notify_all();
        // Lets the owner release an on_block that is waiting elsewhere; otherwise the join could
        // wait forever.
        if (callbacks_.on_stopping) callbacks_.on_stopping();
        thread_.join();
    }
    return std::exchange(close_failure_, std::nullopt);
}

void InputStream::run() {
    std::optional<talvex::Error> failure;
    // A rate of 4 gives a period of 250,000,000 ns. The first block is due at once, and later
    // times are added to the schedule rather than to the current time, so small delays do not add
    // up.
    const auto period = rate_ != 0 ? std::chrono::nanoseconds(1'000'000'000 / rate_) : std::chrono::nanoseconds(0);
    auto next = std::chrono::steady_clock::now();
    try {
        while (!stop_.load()) {
            if (rate_ != 0) {
                // The next block's time, or the stop, whichever comes first.
                std::unique_lock lock(stop_mutex_);
                if (stop_wake_.wait_until(lock, next, [&] { return stop_.load(); })) break;
                next += period;
            }
            const std::uint32_t moved = board_.call("TALVEX_DMA_FROM_Buffer", [&](std::int32_t *s) {
                return TALVEX_DMA_FROM_Buffer(board_.number(), channel_, block_words_, filling_.data(), s);
            });
            {
                std::lock_guard lock(data_mutex_);
                // Trims the buffer to the words that arrived, makes it the last block, then brings
                // the other buffer back to full size for the next transfer. Both keep their
                // storage, so a steady stream does not allocate.
                filling_.resize(moved);
                std::swap(filling_, last_);
                filling_.resize(block_words_);
                ended_ = std::chrono::steady_clock::now();
            }
            words_.fetch_add(moved);
            // Counted after the swap, so on_block finds its own block in copy_last_block().
            const std::uint64_t block = blocks_.fetch_add(1) + 1;
            if (callbacks_.on_block) callbacks_.on_block(block);
            if (limit_ != 0 && block >= limit_) break;
        }
    } catch (const talvex::Error &error) {
        failure = error;
    }
    // The channel is closed after a failed transfer too; the transfer's error is then the one
    // kept.
    try {
        board_.call("TALVEX_Close_DMA_Channel",
                    [&](std::int32_t *s) { return TALVEX_Close_DMA_Channel(board_.number(), channel_, s); });
    } catch (const talvex::Error &error) {
        if (!failure) failure = error;
    }
    {
        std::lock_guard lock(data_mutex_);
        ended_ = std::chrono::steady_clock::now();
    }
    // Cleared after ended_ is final, since megabytes_per_second() relies on ended_ once the stream
    // no longer runs.
    running_ = false;
    if (stopped_by_request_.load()) {
        close_failure_ = failure;
        return;
    }
    if (callbacks_.on_end) callbacks_.on_end(failure);
}

double InputStream::megabytes_per_second() const {
    std::chrono::steady_clock::time_point from, to;
    {
        std::lock_guard lock(data_mutex_);
        from = started_;
        to = running() ? std::chrono::steady_clock::now() : ended_;
    }
    const double seconds = std::chrono::duration<double>(to - from).count();
    if (seconds <= 0.0) return 0.0;
    // Four bytes a word, in units of 10^6 bytes: 1,000,000 words in 2 s give 2.0.
    return static_cast<double>(words()) * 4.0 / seconds / 1e6;
}

void InputStream::copy_last_block(std::vector<std::uint32_t> &words) const {
    std::lock_guard lock(data_mutex_);
    words.assign(last_.begin(), last_.end());
}

}  // namespace talvex_tango
