/*
 * Queues the devices' events and pushes them from one detached thread, oldest first. Posting
 * threads only touch the queue under mutex_, which run() releases while it takes a device's
 * monitor and pushes. An event whose generation is no longer the device's is dropped. A device
 * must call forget() before it is destroyed, because the queue holds bare pointers.
 */
#include "event_pump.h"

#include "board_device.h"

namespace talvex_tango {

EventPump &EventPump::instance() {
    // Never destroyed: its thread serves until the process ends.
    static EventPump *pump = new EventPump;
    return *pump;
}

// thread_ is the last member declared, so the mutex, the conditions and the queue exist before
// run() uses them.
EventPump::EventPump() : thread_([this] { run(); }) { thread_.detach(); }

void EventPump::post(TalvexBoard *device, const PendingEvent &event) {
    {
        std::lock_guard lock(mutex_);
        // Only a waiting item of the same generation covers this one, as run() drops those of an
        // older generation.
        if (event.kind == PendingEvent::Kind::interrupt_count) {
            for (const Item &item : items_) {
                if (item.device == device && item.event.kind == event.kind &&
                    item.event.generation == event.generation) {
                    return;
                }
            }
        }
        items_.push_back({device, event});
    }
    wake_.notify_one();
}

void EventPump::post_paced(TalvexBoard *device, const PendingEvent &event, const std::atomic<bool> &cancel) {
    {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return items_.size() < kMaxWaiting || cancel.load(); });
        if (cancel.load()) return;
        items_.push_back({device, event});
    }
    wake_.notify_one();
}

void EventPump::wake() {
    // Taking the mutex keeps the notification from falling between post_paced()'s check of
    // `cancel` and its sleep; `cancel` must be set before this call.
    std::lock_guard lock(mutex_);
    room_.notify_all();
}

void EventPump::forget(TalvexBoard *device) {
    std::unique_lock lock(mutex_);
    std::erase_if(items_, [device](const Item &item) { return item.device == device; });
    // Makes run() give up its retries for this device, so the wait below ends even if the caller
    // holds the device's monitor.
    forgetting_.insert(device);
    idle_.wait(lock, [&] { return busy_with_ != device; });
    forgetting_.erase(device);
}

bool EventPump::forgotten(TalvexBoard *device) {
    std::lock_guard lock(mutex_);
    return forgetting_.count(device) != 0;
}

void EventPump::run() {
    // Gives this std::thread an omni_thread identity, which Tango's monitor uses to tell its
    // owner.
    omni_thread::ensure_self self;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return !items_.empty(); });
        const Item item = items_.front();
        items_.pop_front();
        room_.notify_all();
        // Set under the same lock as the removal, so forget() finds the item either in the queue
        // or marked busy here.
        busy_with_ = item.device;
        lock.unlock();
        // Waits while a request runs on the device; a request that outlasts
        // the monitor's time-out is waited for again, unless the device
        // began anew (Init) or goes.
        while (!forgotten(item.device) && item.device->current_generation() == item.event.generation) {
            try {
                Tango::AutoTangoMonitor monitor(item.device, true);
                item.device->push_pending(item.event);
                break;
            } catch (const Tango::DevFailed &) {
            }
        }
        lock.lock();
        busy_with_ = nullptr;
        idle_.notify_all();
    }
}

}  // namespace talvex_tango
