// The log of the library calls that the panel made, as the page shows it:
// the newest calls kept, and identical calls in a row folded into one line
// with a count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "changes.h"

namespace talvex_tool::panel {

// One call of a library function, as the log shows it.
struct LogEntry {
    std::uint64_t id = 0;
    std::int64_t time_ms = 0;  // wall clock, milliseconds since 1970
    std::uint32_t board = 0;   // 0: no board (discovery)
    std::string function;
    std::string arguments;
    std::string result;
    std::optional<std::int32_t> status;  // the status word after the call; none for discovery
    std::uint64_t repeat = 1;            // identical calls in a row
    std::string note;
};

// A line of the log for a call, its time, board and id still to be given.
LogEntry call_entry(std::string function, std::string arguments, std::string result,
                    std::optional<std::int32_t> status, std::string note = {}, std::uint64_t repeat = 1);

// The wall clock, in milliseconds since 1970, as the log's times are.
std::int64_t wall_ms();

class CallLog {
public:
    // Every change of the log moves `changes` on.
    explicit CallLog(Changes &changes) : changes_(changes) {}

    // Adds a call of `board` (0: none), or counts it on the last line when
    // that line is the same call with the same result; returns the line's id.
    std::uint64_t record(std::uint32_t board, LogEntry entry);
    // The line `id`, if it is still kept, counts `repeat` calls that ended
    // with `result` and `status` (a stream's transfers, counted as they go).
    void update(std::uint64_t id, std::uint64_t repeat, const std::string &result, std::int32_t status);

    // Shows `visit` the newest `most` lines, oldest first, with the log held.
    template <class Visit>
    void each_recent(std::size_t most, Visit &&visit) const {
        std::lock_guard guard(mutex_);
        const std::size_t from = entries_.size() > most ? entries_.size() - most : 0;
        for (std::size_t i = from; i < entries_.size(); ++i) visit(entries_[i]);
    }

private:
    static constexpr std::size_t kKept = 1000;

    Changes &changes_;
    mutable std::mutex mutex_;
    std::deque<LogEntry> entries_;
    std::uint64_t next_id_ = 1;
};

}  // namespace talvex_tool::panel
