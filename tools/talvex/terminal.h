// What the tool shows only on a terminal: progress bars and a spinner.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <future>
#include <string>
#include <utility>

#include "platform.h"

namespace talvex_tool {

// A progress bar on `stream` when it is a terminal; nothing otherwise. A
// total of 0 is not known beforehand: then only the words done show.
class ProgressBar {
public:
    ProgressBar(std::FILE *stream, std::string label, std::uint64_t total);
    ~ProgressBar();
    ProgressBar(const ProgressBar &) = delete;
    ProgressBar &operator=(const ProgressBar &) = delete;

    void update(std::uint64_t done);

private:
    std::FILE *stream_;
    std::string label_;
    std::uint64_t total_;
    bool shown_;
    int drawn_ = -1;  // the per mille last drawn
};

// One line of progress on `stream` when it is a terminal, redrawn in place
// at most five times a second; nothing otherwise. Cleared when it goes.
class StatusLine {
public:
    explicit StatusLine(std::FILE *stream);
    ~StatusLine();
    StatusLine(const StatusLine &) = delete;
    StatusLine &operator=(const StatusLine &) = delete;

    // Whether the line is shown: what it would show need not be made otherwise.
    bool shown() const { return shown_; }
    void show(const std::string &text);

private:
    std::FILE *stream_;
    bool shown_;
    std::chrono::steady_clock::time_point drawn_{};
};

// The spinner's frame and the seconds elapsed, redrawn in place.
void draw_spinner(std::FILE *stream, const std::string &label, unsigned frame, double seconds);
void clear_line(std::FILE *stream);

// Runs work() and returns its result; while it runs, a spinner with the
// elapsed time turns on `stream` when that is a terminal.
template <class Work>
auto with_spinner(std::FILE *stream, const std::string &label, Work &&work) {
    if (!platform::is_terminal(stream)) return work();
    const auto start = std::chrono::steady_clock::now();
    auto result = std::async(std::launch::async, std::forward<Work>(work));
    for (unsigned frame = 0; result.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready; ++frame) {
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        draw_spinner(stream, label, frame, elapsed.count());
    }
    clear_line(stream);
    return result.get();
}

}  // namespace talvex_tool
