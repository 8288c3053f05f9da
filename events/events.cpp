// The event layer that stands in for the Windows kernel's events on other
// systems: auto-reset or manual-reset events behind opaque handles, usable
// from any thread. Handles are numbers that are never used twice, so a
// closed or made-up handle is recognised and refused.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "talvex_events.h"

namespace {

// The event's own mutex guards state, while manual_reset is const and can be read without it.
struct Event {
    explicit Event(bool manual, bool signalled) : manual_reset(manual), state(signalled) {}
    const bool manual_reset;
    std::mutex mutex;
    std::condition_variable changed;
    bool state;
};

// Maps handle numbers to events. mutex_ covers only the map and the next number, so a thread that
// waits on one event does not hold up calls on others.
class Table {
public:
    static Table &instance() {
        static Table *const table = new Table;  // never destroyed: handles may outlive statics
        return *table;
    }

    void *create(bool manual, bool signalled) {
        auto event = std::make_shared<Event>(manual, signalled);
        std::lock_guard lock(mutex_);
        const std::uintptr_t id = next_id_++;
        events_.emplace(id, std::move(event));
        return reinterpret_cast<void *>(id);
    }
    // The pointer is copied under the lock, so the caller shares ownership and the event lives on
    // if another thread closes the handle meanwhile.
    std::shared_ptr<Event> find(void *handle) {
        std::lock_guard lock(mutex_);
        const auto it = events_.find(reinterpret_cast<std::uintptr_t>(handle));
        return it == events_.end() ? nullptr : it->second;
    }
    // Drops the table's reference only, without waking threads already waiting. A second close of
    // the same handle erases nothing and returns false.
    bool close(void *handle) {
        std::lock_guard lock(mutex_);
        return events_.erase(reinterpret_cast<std::uintptr_t>(handle)) == 1;
    }
    std::uint32_t open() {
        std::lock_guard lock(mutex_);
        return static_cast<std::uint32_t>(events_.size());
    }

    std::atomic<bool> fail_next_create{false};

private:
    std::mutex mutex_;
    std::unordered_map<std::uintptr_t, std::shared_ptr<Event>> events_;
    std::uintptr_t next_id_ = 0x100;  // never 0, the failure value
};

// No exception leaves a C entry point.
template <typename Body, typename Result>
Result shielded(Result on_failure, Body &&body) noexcept {
    // Allocation and locking can throw, and callers of the C interface cannot catch that, so it
    // becomes the failure value.
    try {
        return body();
    } catch (...) {
        return on_failure;
    }
}

}  // namespace

extern "C" {

void *CreateEventA(void *security, int manual_reset, int initial_state, const char *name) {
    if (security != nullptr || name != nullptr) return nullptr;
    // The exchange reads and clears the flag in one step, so one request fails one creation. A
    // call refused above for its arguments leaves the request pending.
    if (Table::instance().fail_next_create.exchange(false)) return nullptr;
    return shielded(static_cast<void *>(nullptr),
                    [&] { return Table::instance().create(manual_reset != 0, initial_state != 0); });
}

int SetEvent(void *handle) {
    return shielded(0, [&] {
        const auto event = Table::instance().find(handle);
        if (!event) return 0;
        {
            // Setting state under the lock keeps a waiter from missing the signal between its
            // check and its sleep.
            std::lock_guard lock(event->mutex);
            event->state = true;
        }
        // A manual-reset event lets all waiters through; an auto-reset one serves a single waiter.
        // With nobody waiting, state stays true for a later wait, and two sets before it count as
        // one.
        if (event->manual_reset) {
            event->changed.notify_all();
        } else {
            event->changed.notify_one();
        }
        return 1;
    });
}

uint32_t WaitForSingleObject(void *handle, uint32_t milliseconds) {
    return shielded(WAIT_FAILED, [&]() -> uint32_t {
        const auto event = Table::instance().find(handle);
        if (!event) return WAIT_FAILED;
        std::unique_lock lock(event->mutex);
        const auto signalled = [&] { return event->state; };
        // INFINITE is a marker and not a duration. With 0 milliseconds the timed branch checks
        // state and returns at once.
        if (milliseconds == INFINITE) {
            event->changed.wait(lock, signalled);
        } else if (!event->changed.wait_for(lock, std::chrono::milliseconds(milliseconds), signalled)) {
            return WAIT_TIMEOUT;
        }
        // The lock is still held here, so just one waiter takes an auto-reset signal.
        if (!event->manual_reset) event->state = false;
        return WAIT_OBJECT_0;
    });
}

int CloseHandle(void *handle) {
    return shielded(0, [&] { return Table::instance().close(handle) ? 1 : 0; });
}

void TalvexEvents_FailNextCreate(void) { Table::instance().fail_next_create.store(true); }

uint32_t TalvexEvents_Open(void) {
    return shielded(0u, [] { return Table::instance().open(); });
}

}  // extern "C"
