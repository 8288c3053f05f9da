#include "event_pump.h"

#include <tango.h>

#include "board_device.h"

namespace talvex_tango {

EventPump &EventPump::instance() {
    // Never destroyed: its thread serves until the process ends.
    static EventPump *pump = new EventPump;
    return *pump;
}

EventPump::EventPump() : thread_([this] { run(); }) { thread_.detach(); }

void EventPump::post(TalvexBoard *device, std::uint64_t generation, PendingEvent what) {
    {
        std::lock_guard lock(mutex_);
        // A change already waiting covers this one: the push sends the device as it is then.
        for (const Item &item : items_) {
            if (item.device == device && item.generation == generation && item.what == what) return;
        }
        items_.push_back({device, generation, what});
    }
    wake_.notify_one();
}

void EventPump::forget(TalvexBoard *device) {
    std::unique_lock lock(mutex_);
    std::erase_if(items_, [device](const Item &item) { return item.device == device; });
    idle_.wait(lock, [&] { return busy_with_ != device; });
}

void EventPump::run() {
    omni_thread::ensure_self self;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return !items_.empty(); });
        const Item item = items_.front();
        items_.pop_front();
        busy_with_ = item.device;
        lock.unlock();
        try {
            // Waits while a request runs on the device (at most the monitor's time-out).
            Tango::AutoTangoMonitor monitor(item.device, true);
            item.device->push_pending(item.what, item.generation);
        } catch (const Tango::DevFailed &) {
            // The device was busy beyond the monitor's time-out, or no client
            // listens: the next change pushes the state anew.
        }
        lock.lock();
        busy_with_ = nullptr;
        idle_.notify_all();
    }
}

}  // namespace talvex_tango
