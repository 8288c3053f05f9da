// Where the lines of a trace go, cheaply enough to leave on and so that a
// crash of the process loses no line that was written.
//
// A regular file is written through memory-mapped windows of 1 MiB: each
// line takes its place with one atomic addition (no lock between threads,
// so two boards' calls never wait for each other here) and is copied in,
// its line feed first and its first byte last. That addition is the line's
// only instruction that waits for the processor's earlier stores: while a
// thread copies its line in, it shows the window on a place of its own
// (Writers, in output.cpp), and a window is unmapped only once no writer
// shows it or an earlier one, so no count of written bytes is kept and the
// line's stores into the file's fresh pages are never waited for. The
// kernel keeps a shared mapping's pages when the process dies, so every
// line whose call returned is in the file; a line being written at that
// moment has a zero first byte, and the rest of the last window is zeros
// (for_each_line() in line_format.h leaves both out). A line whose place
// was taken and none of whose bytes were written runs into the next one,
// which is lost with it. The file grows a window at a time, its blocks
// allocated before the window is mapped, and is cut to the written length
// when the trace ends. Where the system can make a window's pages writable
// ahead (Linux), a helper thread maps the window after the one being
// written and does so, so that the kernel's work for fresh pages is not
// done in the traced calls; elsewhere the writers map each window as they
// reach it, and no helper runs.
//
// Anything else (the standard error, a pipe, a terminal) takes one write
// per line.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "output_file.h"

namespace talvex_trace {

class TraceOutput {
public:
    static constexpr std::size_t kWindow = std::size_t{1} << 20;
    static constexpr std::size_t kSlots = 8;  // windows mapped at once, at most

    TraceOutput();
    // Ends the helper thread; the tracer's own output is never destroyed.
    ~TraceOutput();
    TraceOutput(const TraceOutput &) = delete;
    TraceOutput &operator=(const TraceOutput &) = delete;

    // Opens the output (see talvex_platform::OutputFile::open); false with the
    // reason when it cannot be used.
    bool open(const std::string &path, std::string &error);
    const std::string &path() const { return file_.path(); }

    // Appends one whole line (at most kWindow bytes, ending in a line feed).
    // Once the output has failed, or the trace has ended, lines are dropped.
    void write(std::string_view line);

    // Ends the trace: the helper is stopped, lines still being written are
    // waited for (briefly), then the windows are unmapped and the file cut
    // to the length written. A trace whose writers do not come to rest
    // keeps its zero tail.
    void finish();

private:
    struct Slot {
        std::atomic<std::uint64_t> window{0};  // window number + 1, 0 for none
        char *base = nullptr;                  // published by `window`
    };

    static constexpr std::uint64_t kEnded = std::uint64_t{1} << 63;

    char *window(std::uint64_t number);
    char *map_window(std::uint64_t number);
    // Under grow_: maps the window into its slot, unless the slot's earlier
    // window is still being written (null then, and `busy`).
    char *map_into_slot(std::uint64_t number, bool &busy);
    // Whether a line may still be copied into window `number` or an earlier
    // one: not all of it handed out yet, or a writer of this output shows it.
    bool in_use(std::uint64_t number) const;
    void ask_ahead(std::uint64_t number);
    void prepare_ahead();
    void stop_helper();
    void fail(std::string_view what, std::string_view detail = {}) noexcept;

    talvex_platform::OutputFile file_;
    bool mapped_ = false;
    const std::uint64_t serial_;              // this output's mark on its writers' places
    std::atomic<std::uint64_t> reserved_{0};  // bytes handed out; kEnded once finished
    std::atomic<bool> failed_{false};
    Slot slots_[kSlots];
    std::mutex grow_;                // maps and unmaps windows
    std::uint64_t extent_ = 0;       // the file's length, under grow_

    std::mutex ahead_mutex_;         // the helper's work
    std::condition_variable ahead_asked_;
    std::uint64_t ahead_ = 0;        // window number + 1 to be prepared next; 0 for none
    bool stopping_ = false;
    std::thread helper_;
};

}  // namespace talvex_trace
