/*
 * Writes one round's server-sent events by comparing the panel's version and frames with what this
 * view last sent.
 */
#include "live_view.h"

#include "panel.h"

namespace talvex_tool::panel {

std::string LiveView::next() {
    std::string out;
    if (version_ == 0) out += "retry: 1000\n\n";
    panel_.want_frames();
    const auto now = Clock::now();
    const std::uint64_t version = panel_.version();
    // version_ advances only with a sent state, so a change held back by the 100 ms spacing goes
    // out later.
    if (version != version_ && now - last_state_ >= 2 * kTick) {
        out += "event: state\ndata: " + panel_.state_json() + "\n\n";
        version_ = version;
        last_state_ = now;
    }
    for (const std::string &frame : panel_.new_frames(frames_)) out += "event: frame\ndata: " + frame + "\n\n";
    if (out.empty() && now - last_sent_ >= kKeepAlive) out = ": still here\n\n";
    if (!out.empty()) last_sent_ = now;
    return out;
}

}  // namespace talvex_tool::panel
