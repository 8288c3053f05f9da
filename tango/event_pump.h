// Change events that arise outside a client's request (a stream that ended,
// an interrupt counted) are pushed by one thread of the server, under the
// device's monitor as Tango asks of events pushed from a thread of one's
// own. The threads that notice such a change only post it here and never
// wait for the push, so that a request that stops them while it holds the
// device's monitor can never wait for a push that waits for that monitor.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

namespace talvex_tango {

class TalvexBoard;

enum class PendingEvent { state, interrupt_count };

class EventPump {
public:
    static EventPump &instance();

    // Posts a change of the device, as it is at `generation` (a device
    // counts its initializations: what was posted for an earlier one is
    // dropped).
    void post(TalvexBoard *device, std::uint64_t generation, PendingEvent what);
    // Drops what is posted for the device, and waits until the pump does
    // not push for it any more. Call from the device's destructor.
    void forget(TalvexBoard *device);

private:
    EventPump();
    void run();

    struct Item {
        TalvexBoard *device;
        std::uint64_t generation;
        PendingEvent what;
    };
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Item> items_;
    TalvexBoard *busy_with_ = nullptr;
    std::thread thread_;
};

}  // namespace talvex_tango
