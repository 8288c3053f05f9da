// One live view of the page (/api/events): the state whenever it changed,
// and a frame of each running stream, as server-sent events. The panel's
// event streams ask it for its events every round (a fraction of a tick).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "event_streams.h"

namespace talvex_tool::panel {

class Panel;

class LiveView : public EventFeed {
public:
    static constexpr auto kTick = std::chrono::milliseconds(50);
    // With nothing else to send, a comment this often: a view whose client
    // went away without a word is noticed by the failed write.
    static constexpr auto kKeepAlive = std::chrono::seconds(1);

    explicit LiveView(Panel &panel) : panel_(panel) {}

    // The events to send now, "" for none: the state when it changed (at
    // most every two ticks), and each new frame.
    std::string next() override;

private:
    using Clock = std::chrono::steady_clock;

    Panel &panel_;
    std::uint64_t version_ = 0;                     // of the state last sent; 0: none yet
    std::map<std::uint32_t, std::uint64_t> frames_;  // board -> the frame last sent
    Clock::time_point last_state_{};
    Clock::time_point last_sent_ = Clock::now();
};

}  // namespace talvex_tool::panel
