// What `talvex trace` makes of the traces its program's processes wrote:
// their complete lines merged into one, by time, and the summary per
// operation.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "line_format.h"

namespace talvex_tool {

// Calls of one operation: how many, how many failed with each status, and
// their durations.
struct OperationCalls {
    std::uint64_t calls = 0;
    std::map<std::uint32_t, std::uint64_t> failures;  // status -> calls
    std::map<std::uint32_t, std::string> names;       // status -> its name, as the trace gives it
    std::uint64_t total_ns = 0;
    std::vector<std::uint64_t> durations_ns;

    // The middle duration; of an even number of calls, the lower of the two
    // in the middle.
    std::uint64_t median_ns() const;
};

class TraceSummary {
public:
    void add(const talvex_trace::Entry &entry);

    std::uint64_t calls() const;
    std::uint64_t failed() const;
    std::uint64_t notifications() const { return notifications_; }
    // The operations called, in the order of the bridge's list; operations
    // the list does not know (a newer bridge's) after them, by name.
    std::vector<std::pair<std::string, const OperationCalls *>> operations() const;

    // The table for a person, and one JSON object per line for tools.
    std::string text() const;
    std::string json() const;

private:
    std::map<std::string, OperationCalls, std::less<>> operations_;
    std::uint64_t notifications_ = 0;
};

// Reads the trace files and hands their complete lines (each with its line
// feed) to `write` in the order of their times, each file's lines in the
// order it holds them; every line read goes to `summary` as well. Stops
// early, with what it wrote so far, once `stop` (if any) says so. False
// when a file cannot be read, with the reason in `error`; what `write`
// throws goes on.
bool merge_traces(const std::vector<std::filesystem::path> &files, const std::function<void(std::string_view)> &write,
                  TraceSummary &summary, std::string &error, bool (*stop)() = nullptr);

}  // namespace talvex_tool
