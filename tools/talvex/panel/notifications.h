// The interrupt notifications that the panel registers on its boards: each
// with an event of its own and a thread that counts the event's signals,
// from the registration to its cancel.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "board_access.h"
#include "changes.h"
#include "outcome.h"

namespace talvex_tool::panel {

// An interrupt source that a notification is registered on.
enum class Source { local, dma0, dma1 };
inline constexpr std::array kSources = {Source::local, Source::dma0, Source::dma1};
const char *source_name(Source source);
std::optional<Source> source_named(std::string_view name);

// A registered notification, as the page shows it.
struct NotificationCount {
    Source source;
    std::uint64_t signals;
};

class Notifications {
public:
    Notifications(BoardAccess &access, Changes &changes) : access_(access), changes_(changes) {}
    Notifications(const Notifications &) = delete;
    Notifications &operator=(const Notifications &) = delete;

    // The caller holds the board's control lock.
    Outcome register_on(Board &b, Source source);  // throws Conflict when one is registered there
    Outcome cancel_on(Board &b, Source source);    // throws Conflict when none is
    // Cancels every notification of the board; what it did, in words.
    std::vector<std::string> cancel_all(Board &b);

    // The board's registered notifications, in the order of the sources.
    std::vector<NotificationCount> counts(std::uint32_t board) const;

private:
    struct Notification {
        Source source = Source::local;
        NotifyObject record{};  // stays here from the registration to its cancel
        void *event = nullptr;
        std::atomic<std::uint64_t> signals{0};
        std::atomic<bool> stop{false};
        std::thread watcher;
    };
    // One board's, by source.
    struct Registered {
        std::array<std::unique_ptr<Notification>, kSources.size()> by_source;
    };

    bool registered(const Board &b, Source source) const;
    std::int32_t cancel(Board &b, Source source);
    void watch(Notification &notification);
    Registered &of(const Board &b) { return boards_[b.number - 1]; }

    BoardAccess &access_;
    Changes &changes_;
    mutable std::mutex mutex_;  // guards boards_
    std::array<Registered, TALVEX_MAX_BOARDS> boards_;
};

}  // namespace talvex_tool::panel
