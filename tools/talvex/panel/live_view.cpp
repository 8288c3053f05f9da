#include "live_view.h"

#include <thread>

#include "panel.h"

namespace talvex_tool::panel {

std::string LiveView::next() {
    std::string out;
    if (version_ == 0) out += "retry: 1000\n\n";
    panel_.want_frames();
    panel_.wait(version_, panel_.frames_made(), kTick);
    const auto now = woke_ = Clock::now();
    const std::uint64_t version = panel_.version();
    if (version != version_ && now - last_state_ >= 2 * kTick) {
        out += "event: state\ndata: " + panel_.state_json() + "\n\n";
        version_ = version;
        last_state_ = now;
    }
    for (const std::string &frame : panel_.new_frames(frames_)) out += "event: frame\ndata: " + frame + "\n\n";
    // A comment now and then, so that a view whose reader went away is
    // noticed by the failed write.
    if (out.empty() && now - last_sent_ > std::chrono::seconds(15)) out = ": still here\n\n";
    if (!out.empty()) last_sent_ = now;
    return out;
}

void LiveView::pace() const { std::this_thread::sleep_until(woke_ + kTick / 2); }

}  // namespace talvex_tool::panel
