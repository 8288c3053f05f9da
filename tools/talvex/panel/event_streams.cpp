/*
 * Serves the live views from one thread, which sleeps until a socket is ready or the next round is
 * due. reserve() counts a slot before add() passes the view over through arrived_, the list that
 * the mutex guards; run() moves it into a vector of its own, which needs no lock. A slot is freed
 * together with its view's socket, or by release() when no view was made.
 */
#include "event_streams.h"

#include <algorithm>

namespace talvex_tool::panel {

using namespace talvex_platform;
using Clock = std::chrono::steady_clock;

struct EventStreams::View {
    SocketHandle socket = kNoSocket;
    std::unique_ptr<EventFeed> feed;
    std::string pending;  // sent from `sent` on
    std::size_t sent = 0;
    Clock::time_point waiting_since{};  // when `pending` stopped moving
    bool closed = false;

    // Sends what it can of `pending`; false when the connection is broken.
    bool flush(Clock::time_point now) {
        while (sent < pending.size()) {
            const Transfer t = send_some(socket, pending.data() + sent, pending.size() - sent);
            if (t.kind == Transfer::failed) return false;
            // The socket takes no more for now. The rest stays in pending, and run() then waits
            // for the socket to become writable.
            if (t.kind != Transfer::moved) return true;
            sent += t.bytes;
            waiting_since = now;
        }
        pending.clear();
        sent = 0;
        return true;
    }
};

EventStreams::EventStreams(std::size_t max_views, std::chrono::milliseconds round, std::chrono::milliseconds stalled)
    : max_views_(max_views), round_(round), stalled_(stalled) {}

EventStreams::~EventStreams() { stop(); }

bool EventStreams::reserve() {
    std::size_t used = used_.load();
    while (used < max_views_) {
        // A failed exchange loads the current count into used, so the limit is tested again and
        // two callers cannot both take the last slot.
        if (used_.compare_exchange_weak(used, used + 1)) return true;
    }
    return false;
}

void EventStreams::release() { used_.fetch_sub(1); }

void EventStreams::add(SocketHandle socket, std::string head, std::unique_ptr<EventFeed> feed) {
    auto view = std::make_unique<View>();
    view->socket = socket;
    view->feed = std::move(feed);
    view->pending = std::move(head);
    view->waiting_since = Clock::now();
    {
        std::lock_guard guard(mutex_);
        arrived_.push_back(std::move(view));
    }
    // With no views the thread's wait is not tied to a round, so the wake is what brings a new
    // view in.
    waker_.wake();
}

void EventStreams::start() {
    stopping_.store(false);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
}

void EventStreams::stop() {
    // Set before the wake, so that the woken loop finds it when it tests its condition.
    stopping_.store(true);
    waker_.wake();
    if (thread_.joinable()) thread_.join();
    // Views that arrived after the thread ended.
    std::lock_guard guard(mutex_);
    for (const auto &view : arrived_) {
        close_socket(view->socket);
        used_.fetch_sub(1);
    }
    arrived_.clear();
}

void EventStreams::run() {
    std::vector<std::unique_ptr<View>> views;
    std::vector<Readiness> ready;
    Clock::time_point next_round = Clock::now();
    char scratch[512];
    while (!stopping_.load()) {
        {
            std::lock_guard guard(mutex_);
            for (auto &view : arrived_) views.push_back(std::move(view));
            arrived_.clear();
        }
        ready.clear();
        // The waker takes index 0, so view i is found at ready[i + 1]; views must keep its order
        // and size until the loop below has used them.
        ready.push_back({waker_.socket(), true, false});
        // Writability is asked for only with text pending: an idle socket is nearly always
        // writable and would end each wait at once.
        for (const auto &view : views) ready.push_back({view->socket, true, !view->pending.empty()});
        const Clock::time_point now = Clock::now();
        // Rounded up, since 0.4 ms left would otherwise become a wait of 0 and the loop would spin
        // until the round is due.
        const auto wait = views.empty() ? std::chrono::milliseconds(-1)
                                        : std::max(std::chrono::milliseconds(0),
                                                   std::chrono::ceil<std::chrono::milliseconds>(next_round - now));
        if (!wait_for_sockets(ready, wait)) break;
        if (ready[0].readable) waker_.drain();

        const Clock::time_point woke = Clock::now();
        for (std::size_t i = 0; i < views.size(); ++i) {
            View &view = *views[i];
            const Readiness &r = ready[i + 1];
            // A live view's client sends nothing after its request: what it
            // does send is read away, and its end closes the view.
            if (r.readable) {
                const Transfer t = receive_some(view.socket, scratch, sizeof scratch);
                if (t.kind == Transfer::ended || t.kind == Transfer::failed) view.closed = true;
            }
            if (!view.closed && r.writable && !view.flush(woke)) view.closed = true;
        }
        if (woke >= next_round) {
            // Counted from this wake, so rounds missed during a delay are not made up in a burst.
            next_round = woke + round_;
            for (const auto &view : views) {
                // A feed is not asked while older text is unsent, so a slow client does not pile
                // up events.
                if (view->closed || !view->pending.empty()) continue;
                view->pending = view->feed->next();
                view->waiting_since = woke;
                if (!view->flush(woke)) view->closed = true;
            }
        }
        for (const auto &view : views) {
            // Each partial send renews waiting_since, so a slow client that still takes bytes
            // stays connected.
            if (!view->closed && !view->pending.empty() && woke - view->waiting_since > stalled_) view->closed = true;
        }
        // remove_if applies the predicate exactly once to each view, so each socket is closed and
        // its slot freed once.
        const auto gone = std::remove_if(views.begin(), views.end(), [&](const std::unique_ptr<View> &view) {
            if (!view->closed) return false;
            close_socket(view->socket);
            used_.fetch_sub(1);
            return true;
        });
        views.erase(gone, views.end());
    }
    for (const auto &view : views) {
        close_socket(view->socket);
        used_.fetch_sub(1);
    }
}

}  // namespace talvex_tool::panel
