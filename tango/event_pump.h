// Every event of the devices is pushed by one thread of the server, in the
// order posted, under the device's monitor as Tango asks of events pushed
// from a thread of one's own. The threads that cause an event (a request,
// the stream, an interrupt's counter) only post it here and never wait for
// the push, so that a request that stops them while it holds the device's
// monitor never waits for a push that waits for that monitor; and the
// events of one device reach its clients in the order they happened (the
// last data-ready event of a stream before the state that ends it).
#pragma once

#include <tango.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

namespace talvex_tango {

class TalvexBoard;

struct PendingEvent {
    enum class Kind { state, data_ready, interrupt_count } kind;
    std::uint64_t generation = 0;  // the device's initialization it belongs to
    Tango::DevState state = Tango::UNKNOWN;  // state: as it was when posted
    Tango::DevLong status_word = 0;          // state: the status word then, pushed when it changed
    bool status_word_changed = false;
    Tango::DevLong counter = 0;  // data_ready: the block's number
};

class EventPump {
public:
    static EventPump &instance();

    // Posts an event of the device. Counts of interrupts are pushed as they
    // are when pushed: one waiting already covers a new one.
    void post(TalvexBoard *device, const PendingEvent &event);
    // Posts an event of a stream, waiting while kMaxWaiting events wait
    // already, so that a stream faster than its events are pushed slows to
    // their pace instead of losing them or filling the memory; gives up,
    // dropping the event, once `cancel` is set and wake() called.
    void post_paced(TalvexBoard *device, const PendingEvent &event, const std::atomic<bool> &cancel);
    void wake();

    static constexpr std::size_t kMaxWaiting = 100000;
    // Drops what is posted for the device, and waits until the pump does
    // not push for it any more. From the device's destructor.
    void forget(TalvexBoard *device);

private:
    EventPump();
    void run();
    bool forgotten(TalvexBoard *device);

    struct Item {
        TalvexBoard *device;
        PendingEvent event;
    };
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::condition_variable room_;
    std::deque<Item> items_;
    std::set<TalvexBoard *> forgetting_;
    TalvexBoard *busy_with_ = nullptr;
    std::thread thread_;
};

}  // namespace talvex_tango
