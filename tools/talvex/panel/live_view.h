// One live view of the page (/api/events): the state whenever it changed,
// and a frame of each running stream, at most every tick, as server-sent
// events.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

namespace talvex_tool::panel {

class Panel;

class LiveView {
public:
    static constexpr auto kTick = std::chrono::milliseconds(50);  // at most 20 frames a second

    explicit LiveView(Panel &panel) : panel_(panel) {}

    // Waits at most a tick for news; the events to send now, "" for none.
    std::string next();
    // Paces the view by the tick, whatever woke its wait.
    void pace() const;

private:
    using Clock = std::chrono::steady_clock;

    Panel &panel_;
    std::uint64_t version_ = 0;                     // of the state last sent; 0: none yet
    std::map<std::uint32_t, std::uint64_t> frames_;  // board -> the frame last sent
    Clock::time_point last_state_{};
    Clock::time_point last_sent_ = Clock::now();
    Clock::time_point woke_{};
};

}  // namespace talvex_tool::panel
