/*
 * Registers interrupt notifications with the bridge library and counts their signals. Registering
 * creates an event, passes its record to the library, starts a watcher thread on the event and
 * puts the entry into boards_ last; cancelling takes the entry out first, then ends the
 * registration, the thread and the event in that order. mutex_ covers only the table, not the
 * library calls, so the caller's control lock is what keeps a check and the steps after it
 * together.
 */
#include "notifications.h"

#include "errors.h"
#include "talvex_events.h"
#include "wording.h"

namespace talvex_tool::panel {

namespace {

constexpr std::int32_t kSuccess = TALVEX_STATUS_SUCCESS;

// The arguments of the registration for each source: channel selector,
// source type.
struct SourceArguments {
    std::int32_t channel_selector;
    std::int32_t source_type;
};
// local and dma0 share selector 0 and differ in the type; dma0 and dma1 share type 1 and differ in
// the selector.
SourceArguments arguments_of(Source source) {
    switch (source) {
        case Source::local:
            return {0, 0};
        case Source::dma0:
            return {0, 1};
        case Source::dma1:
            return {1, 1};
    }
    return {0, 0};
}

// The enumerators' values 0, 1 and 2 index by_source, whose size comes from kSources; a new source
// must be added to both.
std::size_t index_of(Source source) { return static_cast<std::size_t>(source); }

}  // namespace

const char *source_name(Source source) {
    switch (source) {
        case Source::local:
            return "local";
        case Source::dma0:
            return "dma0";
        case Source::dma1:
            return "dma1";
    }
    return "";
}

// The inverse of source_name over kSources, so the two cannot disagree; an unknown name gives
// nullopt.
std::optional<Source> source_named(std::string_view name) {
    for (const Source source : kSources) {
        if (name == source_name(source)) return source;
    }
    return std::nullopt;
}

// The lock ends with the return, so the answer stays true only while the caller keeps the board's
// control lock. Board numbers start at 1, the table at 0.
bool Notifications::registered(const Board &b, Source source) const {
    std::lock_guard guard(mutex_);
    return boards_[b.number - 1].by_source[index_of(source)] != nullptr;
}

void Notifications::watch(Notification &notification) {
    while (!notification.stop.load()) {
        // The 100 ms timeout lets the loop see stop without a signal, which bounds the join in
        // cancel. The event resets itself on a successful wait, so signals that arrive close
        // together may count as one.
        if (WaitForSingleObject(notification.event, 100) == WAIT_OBJECT_0) {
            notification.signals.fetch_add(1);
            changes_.bump();
        }
    }
}

Outcome Notifications::register_on(Board &b, Source source) {
    if (registered(b, source)) {
        throw Conflict(std::string("a notification on ") + source_name(source) + " is registered already");
    }
    auto notification = std::make_unique<Notification>();
    notification->source = source;
    notification->event = CreateEventA(nullptr, 0, 0, nullptr);  // auto-reset, not signalled
    if (notification->event == nullptr) return {false, "no event could be created for the notification"};
    // Widened with its sign, as a 32-bit process stores its handle.
    notification->record.Event =
        static_cast<std::uint64_t>(static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(notification->event)));
    const SourceArguments arguments = arguments_of(source);
    auto [result, status] = access_.status_call(b, [&](std::int32_t *s) {
        return TALVEX_Register_Interrupt_Notify(b.number, &notification->record, arguments.channel_selector,
                                                arguments.source_type, s);
    });
    // Logged before the result is checked, so that a failed registration shows in the log too.
    access_.log(b, call_entry("TALVEX_Register_Interrupt_Notify",
                              std::to_string(b.number) + ", &notify, " + std::to_string(arguments.channel_selector) +
                                  ", " + std::to_string(arguments.source_type) + ", &status",
                              hex(static_cast<std::uint32_t>(result), 3), status));
    // The watcher has not started yet, so closing the event and dropping the record is all there
    // is to undo.
    if (result != kSuccess) {
        CloseHandle(notification->event);
        return {false,
                std::string("notification on ") + source_name(source) + " not registered: " + status_text(result)};
    }
    // Taken before the move below empties the pointer. The object keeps its heap address, so both
    // this reference and the record's address given to the library stay valid.
    Notification &watched = *notification;
    notification->watcher = std::thread([this, &watched] { watch(watched); });
    {
        std::lock_guard guard(mutex_);
        of(b).by_source[index_of(source)] = std::move(notification);
    }
    changes_.bump();
    return {true, std::string("notification on ") + source_name(source) + " registered"};
}

std::int32_t Notifications::cancel(Board &b, Source source) {
    std::unique_ptr<Notification> notification;
    {
        std::lock_guard guard(mutex_);
        // Out of the table first, so counts() stops showing it at once; an empty slot counts as
        // success.
        notification = std::move(of(b).by_source[index_of(source)]);
    }
    if (!notification) return kSuccess;
    auto [result, status] = access_.status_call(b, [&](std::int32_t *s) {
        return TALVEX_Cancel_Interrupt_Notify(b.number, &notification->record, s);
    });
    access_.log(b, call_entry("TALVEX_Cancel_Interrupt_Notify", std::to_string(b.number) + ", &notify, &status",
                              hex(static_cast<std::uint32_t>(result), 3), status));
    // The thread is joined before the event is closed, because it may still be waiting on that
    // handle. It ends even when the library refused the cancel.
    notification->stop.store(true);
    notification->watcher.join();
    if (result == kSuccess) {
        CloseHandle(notification->event);
    } else {
        // The registration may live on in the bridge: its record and its
        // event stay as they are, for as long as the process runs.
        notification.release();
    }
    changes_.bump();
    return result;
}

Outcome Notifications::cancel_on(Board &b, Source source) {
    // cancel() would report success for an empty slot; the check turns that into a Conflict.
    if (!registered(b, source)) {
        throw Conflict(std::string("no notification on ") + source_name(source) + " is registered");
    }
    const std::int32_t result = cancel(b, source);
    if (result != kSuccess) {
        return {false, std::string("notification on ") + source_name(source) +
                           " not cancelled: " + status_text(result) + "; its record and event are kept"};
    }
    return {true, std::string("notification on ") + source_name(source) + " cancelled"};
}

std::vector<std::string> Notifications::cancel_all(Board &b) {
    std::vector<std::string> done;
    for (const Source source : kSources) {
        if (!registered(b, source)) continue;
        cancel(b, source);
        done.push_back("board " + std::to_string(b.number) + ": notification on " + source_name(source) +
                       " cancelled");
    }
    return done;
}

std::vector<NotificationCount> Notifications::counts(std::uint32_t board) const {
    std::vector<NotificationCount> counts;
    std::lock_guard guard(mutex_);
    for (const auto &notification : boards_[board - 1].by_source) {
        if (notification) counts.push_back({notification->source, notification->signals.load()});
    }
    return counts;
}

}  // namespace talvex_tool::panel
