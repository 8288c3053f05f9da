// The open live views of the panel (server-sent events), served by one
// thread of their own, so that no view holds a worker that answers
// requests: each gets its events when they come, and a view whose client
// went away is closed, and its slot freed, as soon as its socket says so.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sockets.h"

namespace talvex_tool::panel {

// The events of one live view.
class EventFeed {
public:
    virtual ~EventFeed() = default;
    // The events to send now, "" for none; called once a round, while what
    // the view was last given has been sent.
    virtual std::string next() = 0;
};

class EventStreams {
public:
    // At most `max_views` at once; each is asked for its events every
    // `round`. A view that has not taken what it was sent within `stalled`
    // is closed.
    EventStreams(std::size_t max_views, std::chrono::milliseconds round, std::chrono::milliseconds stalled);
    ~EventStreams();
    EventStreams(const EventStreams &) = delete;
    EventStreams &operator=(const EventStreams &) = delete;

    // Takes a slot for a new view; false when every slot is taken.
    bool reserve();
    // Gives back a slot that reserve() took and that no view got.
    void release();
    // A view in a slot that reserve() took: `head` is sent on `socket`
    // first, then the feed's events, until the client goes away or stop().
    void add(talvex_platform::SocketHandle socket, std::string head, std::unique_ptr<EventFeed> feed);

    // Starts the thread; stop() closes every view and ends it.
    void start();
    void stop();

private:
    struct View;
    void run();

    const std::size_t max_views_;
    const std::chrono::milliseconds round_;
    const std::chrono::milliseconds stalled_;
    std::atomic<std::size_t> used_{0};
    std::atomic<bool> stopping_{false};
    talvex_platform::Waker waker_;
    std::mutex mutex_;  // guards arrived_
    std::vector<std::unique_ptr<View>> arrived_;
    std::thread thread_;
};

}  // namespace talvex_tool::panel
