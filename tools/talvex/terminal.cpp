/*
 * Draws progress in place on one terminal line: each redraw starts with a carriage return and is
 * flushed, as no newline follows it. ProgressBar and StatusLine ask once, on construction, whether
 * their stream is a terminal and stay silent otherwise; draw_spinner and clear_line leave that
 * test to their caller.
 */
#include "terminal.h"

namespace talvex_tool {

namespace {
constexpr int kBarWidth = 30;
}

ProgressBar::ProgressBar(std::FILE *stream, std::string label, std::uint64_t total)
    : stream_(stream), label_(std::move(label)), total_(total), shown_(platform::is_terminal(stream)) {
    update(0);
}

ProgressBar::~ProgressBar() {
    if (shown_) clear_line(stream_);
}

void ProgressBar::update(std::uint64_t done) {
    if (!shown_) return;
    if (total_ == 0) {
        std::fprintf(stream_, "\r%s %llu words", label_.c_str(), static_cast<unsigned long long>(done));
        std::fflush(stream_);
        return;
    }
    const double part = static_cast<double>(done) / static_cast<double>(total_);
    // At 50 of 200 words this is 250, with 7 of the 30 cells filled and 25% shown. Calls that
    // leave the thousandth as it was cost no output.
    const int per_mille = static_cast<int>(part * 1000);
    if (per_mille == drawn_) return;
    drawn_ = per_mille;
    const int filled = static_cast<int>(part * kBarWidth);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.resize(kBarWidth, '.');
    std::fprintf(stream_, "\r%s [%s] %3d%% %llu/%llu words", label_.c_str(), bar.c_str(), static_cast<int>(part * 100),
                 static_cast<unsigned long long>(done), static_cast<unsigned long long>(total_));
    std::fflush(stream_);
}

StatusLine::StatusLine(std::FILE *stream) : stream_(stream), shown_(platform::is_terminal(stream)) {}

StatusLine::~StatusLine() {
    if (shown_ && drawn_ != std::chrono::steady_clock::time_point{}) clear_line(stream_);
}

void StatusLine::show(const std::string &text) {
    if (!shown_) return;
    const auto now = std::chrono::steady_clock::now();
    // The zero time point means nothing has been drawn, so the first text shows at once. A text
    // that comes too early is dropped, not kept for later.
    if (drawn_ != std::chrono::steady_clock::time_point{} && now - drawn_ < std::chrono::milliseconds(200)) return;
    drawn_ = now;
    // Cut and padded to a fixed width, so that a short text covers a longer one before it.
    std::string line = text.substr(0, 79);
    line.resize(79, ' ');
    std::fprintf(stream_, "\r%s", line.c_str());
    std::fflush(stream_);
}

void draw_spinner(std::FILE *stream, const std::string &label, unsigned frame, double seconds) {
    static const char kFrames[] = "|/-\\";
    std::fprintf(stream, "\r%s %c %.1f s", label.c_str(), kFrames[frame % 4], seconds);
    std::fflush(stream);
}

void clear_line(std::FILE *stream) {
    // Spaces rather than an escape sequence: every console understands them.
    std::fprintf(stream, "\r%79s\r", "");
    std::fflush(stream);
}

}  // namespace talvex_tool
