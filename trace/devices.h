// The device objects that the traced program opened, by their addresses,
// with the bus and slot of the device each one was opened on: a trace names
// the device of a call as "01.04" rather than by an address.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

#include "bridge_api.h"

namespace talvex_trace {

struct Location {
    std::uint8_t bus;
    std::uint8_t slot;
};

class DeviceTable {
public:
    // After a successful open of `object` on the device at bus and slot.
    void opened(const DeviceObject *object, Location where) {
        std::lock_guard lock(mutex_);
        const std::size_t used = used_.load(std::memory_order_relaxed);
        std::size_t free = kEntries;
        for (std::size_t i = 0; i < used; ++i) {
            const DeviceObject *held = entries_[i].object.load(std::memory_order_relaxed);
            if (held == object) {
                entries_[i].location.store(pack(where), std::memory_order_release);
                return;
            }
            if (held == nullptr && free == kEntries) free = i;
        }
        if (free == kEntries) {
            if (used == kEntries) return;  // named by its address, then
            free = used;
            used_.store(used + 1, std::memory_order_release);
        }
        entries_[free].location.store(pack(where), std::memory_order_release);
        entries_[free].object.store(object, std::memory_order_release);
    }

    // After a successful close of `object`.
    void closed(const DeviceObject *object) {
        std::lock_guard lock(mutex_);
        const std::size_t used = used_.load(std::memory_order_relaxed);
        for (std::size_t i = 0; i < used; ++i) {
            if (entries_[i].object.load(std::memory_order_relaxed) == object) {
                entries_[i].object.store(nullptr, std::memory_order_release);
            }
        }
    }

    // Where `object` was opened; none for an object that is not open.
    std::optional<Location> find(const DeviceObject *object) const {
        if (object == nullptr) return std::nullopt;
        const std::size_t used = used_.load(std::memory_order_acquire);
        for (std::size_t i = 0; i < used; ++i) {
            if (entries_[i].object.load(std::memory_order_acquire) == object) {
                const std::uint16_t packed = entries_[i].location.load(std::memory_order_acquire);
                return Location{static_cast<std::uint8_t>(packed >> 8), static_cast<std::uint8_t>(packed & 0xFF)};
            }
        }
        return std::nullopt;
    }

private:
    static constexpr std::size_t kEntries = 64;
    static std::uint16_t pack(Location where) { return static_cast<std::uint16_t>(where.bus << 8 | where.slot); }

    struct Entry {
        std::atomic<const DeviceObject *> object{nullptr};
        std::atomic<std::uint16_t> location{0};
    };
    Entry entries_[kEntries];
    std::atomic<std::size_t> used_{0};
    std::mutex mutex_;  // opens and closes; lookups take no lock
};

}  // namespace talvex_trace
