// The panel's front door: the one thread that accepts the connections and
// reads every request's head and body itself, under limits, before anything
// behind it sees the request; a pool of workers that answers the requests
// so read; and the live views on a thread of their own (event_streams.h).
//
// What no client may do, with or without the token: hold a worker, or a
// place that others need, for longer than a deadline, or make the panel
// keep more than a limit of its bytes.
//   - A head must be whole within head_deadline of its first byte, and a
//     body within body_deadline of the head's end (408 past them); a
//     connection with no request under way is closed after idle_timeout.
//   - A head is refused as soon as it passes HeadLimits (431, or 414 for
//     the address), and a body longer than its route takes (413) before a
//     byte of it is kept.
//   - Connections are held up to max_connections (max_per_peer from one
//     address). A new one finds room by closing the oldest connection that
//     has no request under way, or is refused at once with a 503.
//   - Heads being read at once (a connection that sent part of one) are up
//     to max_heads (max_heads_per_peer from one address); the next partial
//     head is refused at once with a 503.
//   - Requests read and waiting for a worker are up to max_waiting, and
//     bodies held up to max_body_bytes (503 past them).
//   - A refused client is answered, then what it still sends is read away
//     for at most `linger` (and linger_bytes) so that the answer reaches it.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "event_streams.h"
#include "http.h"
#include "http_text.h"

namespace talvex_tool::panel {

struct FrontLimits {
    HeadLimits head;
    std::chrono::milliseconds head_deadline{5000};
    std::chrono::milliseconds body_deadline{10000};
    std::chrono::milliseconds idle_timeout{5000};
    std::chrono::milliseconds write_deadline{30000};  // an answer, from its first byte to its last
    std::chrono::milliseconds linger{1000};
    std::size_t linger_bytes = 256 * 1024;
    std::size_t max_connections = 4096;  // fewer where the process may not open that many files
    std::size_t max_per_peer = 3072;
    std::size_t max_heads = 128;
    std::size_t max_heads_per_peer = 64;
    std::size_t max_waiting = 64;
    std::size_t max_body_bytes = 128u << 20;
    std::size_t workers = 8;
    std::size_t max_live_views = 8;
    std::chrono::milliseconds live_round{25};   // how often a live view is asked for its events
    std::chrono::milliseconds live_stalled{10000};  // a view that takes nothing for this long is closed
};

// What serves the requests that the front has read.
class Service {
public:
    enum class Route {
        serve,      // a worker answers it with serve(), its body once read
        answered,   // `res` is the answer, sent at once; the body is not read
        live_view,  // a live view: `res` holds its header fields
    };
    virtual ~Service() = default;
    // On the front's thread, once the head is read: what the request is,
    // and for one to serve, the most bytes of body that it may bring.
    virtual Route route(const httplib::Request &req, httplib::Response &res, std::size_t &body_limit) = 0;
    // On a worker: the answer to a request to serve.
    virtual void serve(httplib::Request &req, httplib::Response &res) = 0;
    // On the front's thread: the events of a new live view.
    virtual std::unique_ptr<EventFeed> live_feed() = 0;
};

class Front {
public:
    // `headers` go on every answer, the refusals too.
    Front(Service &service, httplib::Headers headers, FrontLimits limits = {});
    ~Front();
    Front(const Front &) = delete;
    Front &operator=(const Front &) = delete;

    // Listens on 127.0.0.1:port (0: a free port); the port, or -1.
    int bind(int port);
    // Serves until stop(); false when it could not serve.
    bool run();
    // Ends the serving; safe from any thread, before run() too.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace talvex_tool::panel
