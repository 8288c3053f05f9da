/*
 * Keeps the panel's library calls as a bounded list of lines under one mutex. record() stamps a
 * call with its time and board, then folds it into the newest line or appends it under a fresh id;
 * update() later rewrites a line found by that id. Both move the change counter on after the mutex
 * is released, so a view that wakes need not wait for the log.
 */
#include "call_log.h"

#include <chrono>
#include <utility>

namespace talvex_tool::panel {

LogEntry call_entry(std::string function, std::string arguments, std::string result,
                    std::optional<std::int32_t> status, std::string note, std::uint64_t repeat) {
    LogEntry entry;
    entry.function = std::move(function);
    entry.arguments = std::move(arguments);
    entry.result = std::move(result);
    entry.status = status;
    entry.note = std::move(note);
    entry.repeat = repeat;
    return entry;
}

std::int64_t wall_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

namespace {

// The id, time and repeat count are left out, as they may differ between calls that fold together;
// a different note starts a new line.
bool same_call(const LogEntry &a, const LogEntry &b) {
    return a.board == b.board && a.function == b.function && a.arguments == b.arguments && a.result == b.result &&
           a.status == b.status && a.note == b.note;
}

}  // namespace

std::uint64_t CallLog::record(std::uint32_t board, LogEntry entry) {
    entry.time_ms = wall_ms();
    entry.board = board;
    std::uint64_t id = 0;
    {
        std::lock_guard guard(mutex_);
        if (!entries_.empty() && same_call(entries_.back(), entry)) {
            LogEntry &last = entries_.back();
            ++last.repeat;
            last.time_ms = entry.time_ms;
            id = last.id;
        } else {
            entry.id = id = next_id_++;
            entries_.push_back(std::move(entry));
            // Ids are not reused, so the id of a line dropped here matches nothing in update().
            if (entries_.size() > kKept) entries_.pop_front();
        }
    }
    changes_.bump();
    return id;
}

void CallLog::update(std::uint64_t id, std::uint64_t repeat, const std::string &result, std::int32_t status) {
    {
        std::lock_guard guard(mutex_);
        for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry) {
            if (entry->id != id) continue;
            entry->repeat = repeat;
            entry->result = result;
            entry->status = status;
            break;
        }
    }
    changes_.bump();
}

}  // namespace talvex_tool::panel
