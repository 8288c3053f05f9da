#include "front.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "sockets.h"

namespace talvex_tool::panel {

using namespace talvex_platform;
using Clock = std::chrono::steady_clock;
using httplib::Request;
using httplib::Response;

namespace {

// Files the process keeps for itself beside the connections (the boards,
// the live views, the workers' own).
constexpr std::size_t kFilesKept = 64;
constexpr std::size_t kAcceptsPerRound = 256;
constexpr std::size_t kReadChunk = 16 * 1024;
// What the system may hold of a connection's bytes not yet read: a client
// that sends without end makes it hold no more (and a body still comes at
// the speed of the loopback).
constexpr std::size_t kReceiveBuffer = 256 * 1024;
// The keys of the waker and the listener among the watched sockets; a
// connection's is its number, from 2 on.
constexpr std::uint64_t kWakerKey = 0;
constexpr std::uint64_t kListenerKey = 1;
constexpr auto kNever = std::chrono::steady_clock::time_point::max();

enum class Phase {
    idle,       // no request under way: a new connection, or one kept for the next request
    head,       // part of a head has come
    body,       // the head was read; its body is coming
    working,    // a worker answers it
    writing,    // its answer is going out
    lingering,  // refused and answered: what the client still sends is read away
};

struct Connection {
    SocketHandle socket = kNoSocket;
    std::string peer;
    Phase phase = Phase::idle;
    Clock::time_point deadline = kNever;
    std::string in;  // received and not yet taken
    HeadProgress progress;
    bool counted_head = false;   // among the heads being read
    std::size_t body_held = 0;   // counted in the bodies held
    std::unique_ptr<Request> request;
    std::size_t body_wanted = 0;
    bool keep_alive = false;     // after this answer, the next request
    bool linger_after = false;   // after this answer, linger
    std::string out;
    std::size_t out_at = 0;
    std::size_t discarded = 0;
    std::list<std::uint64_t>::iterator listed;  // in idle_ or lingering_
    bool is_listed = false;
    bool broken = false;  // it cannot be watched: it is closed next
};

struct PeerCount {
    std::size_t connections = 0;
    std::size_t heads = 0;
};

struct Job {
    std::uint64_t id;
    std::unique_ptr<Request> request;
    bool keep_alive;
};

struct Done {
    std::uint64_t id;
    std::string text;
};

}  // namespace

struct Front::Impl {
    Impl(Service &served, httplib::Headers fields, FrontLimits held_to)
        : service(served), headers(std::move(fields)), limits(held_to),
          streams(held_to.max_live_views, held_to.live_round, held_to.live_stalled) {}

    Service &service;
    const httplib::Headers headers;
    FrontLimits limits;
    EventStreams streams;
    SocketHandle listener = kNoSocket;
    Waker waker;
    SocketWatch watch;
    std::atomic<bool> stopping{false};

    // The front's thread alone.
    std::unordered_map<std::uint64_t, Connection> connections;
    std::unordered_map<std::string, PeerCount> peers;
    std::list<std::uint64_t> idle;       // oldest first
    std::list<std::uint64_t> lingering;  // oldest first
    std::set<std::pair<Clock::time_point, std::uint64_t>> deadlines;  // of the connections, soonest first
    std::uint64_t next_id = 2;
    bool listening = false;  // the listener is watched
    std::vector<std::uint64_t> sent_ahead;  // idle connections that hold the start of their next request
    std::size_t heads = 0;
    std::size_t body_bytes = 0;
    std::size_t working = 0;
    Clock::time_point accept_again{};  // out of files: accepting waits until then
    std::vector<char> scratch = std::vector<char>(kReadChunk);

    // Between the front and the workers.
    std::mutex mutex;
    std::condition_variable work_came;
    std::deque<Job> jobs;
    std::vector<Done> done;
    bool workers_stop = false;
    std::vector<std::thread> workers;

    // ---- Answers ----------------------------------------------------------------

    Response blank() const {
        Response res;
        res.headers = headers;
        return res;
    }

    std::string refusal_text(int status, const std::string &message, bool keep_alive) const {
        Response res = blank();
        res.status = status;
        res.set_content(message.empty() ? std::to_string(status) + " " + reason_of(status) + "\n" : message,
                        "text/plain; charset=utf-8");
        return answer_text(res, keep_alive);
    }

    // ---- The lists of connections that may be closed for others ---------------

    void unlist(Connection &c) {
        if (!c.is_listed) return;
        (c.phase == Phase::lingering ? lingering : idle).erase(c.listed);
        c.is_listed = false;
    }

    void enter(std::uint64_t id, Connection &c, Phase phase, Clock::time_point deadline) {
        if (c.broken) return;
        unlist(c);
        if (c.deadline != kNever) deadlines.erase({c.deadline, id});
        c.phase = phase;
        c.deadline = deadline;
        if (deadline != kNever) deadlines.insert({deadline, id});
        if (phase == Phase::idle || phase == Phase::lingering) {
            auto &list = phase == Phase::idle ? idle : lingering;
            c.listed = list.insert(list.end(), id);
            c.is_listed = true;
        }
        // A connection that a worker answers is not watched: its client's
        // end, if it comes, is found when the answer is written.
        if (phase == Phase::working) {
            watch.forget(c.socket);
        } else if (!watch.watch(c.socket, id, phase != Phase::writing, phase == Phase::writing)) {
            // It cannot be waited for: closed at the next look at the
            // deadlines, whatever happens to it meanwhile.
            if (c.deadline != kNever) deadlines.erase({c.deadline, id});
            c.broken = true;
            c.deadline = Clock::time_point::min();
            deadlines.insert({c.deadline, id});
        }
    }

    void uncount_head(Connection &c) {
        if (!c.counted_head) return;
        c.counted_head = false;
        --heads;
        --peers[c.peer].heads;
    }

    void close(std::uint64_t id) {
        const auto at = connections.find(id);
        if (at == connections.end()) return;
        Connection &c = at->second;
        unlist(c);
        if (c.deadline != kNever) deadlines.erase({c.deadline, id});
        uncount_head(c);
        watch.forget(c.socket);
        body_bytes -= c.body_held;
        close_socket(c.socket);
        const auto peer = peers.find(c.peer);
        if (peer != peers.end() && --peer->second.connections == 0 && peer->second.heads == 0) peers.erase(peer);
        connections.erase(at);
    }

    // Closes the oldest connection that waits for nothing, of `peer` only
    // when it is given: a lingering one first, then an idle one.
    bool close_one_waiting(const std::string *peer) {
        for (auto *list : {&lingering, &idle}) {
            for (const std::uint64_t id : *list) {
                if (peer == nullptr || connections.at(id).peer == *peer) {
                    close(id);
                    return true;
                }
            }
        }
        return false;
    }

    std::size_t connections_of(const std::string &peer) const {
        const auto at = peers.find(peer);
        return at == peers.end() ? 0 : at->second.connections;
    }

    // ---- Accepting -------------------------------------------------------------

    void accept_all(Clock::time_point now) {
        for (std::size_t n = 0; n < kAcceptsPerRound; ++n) {
            SocketHandle socket = kNoSocket;
            std::string peer;
            const Accepted got = accept_connection(listener, socket, peer, kReceiveBuffer);
            if (got == Accepted::none_waiting) return;
            if (got == Accepted::failed) continue;
            if (got == Accepted::out_of_files) {
                if (close_one_waiting(nullptr)) continue;
                accept_again = now + std::chrono::milliseconds(100);
                watch.forget(listener);
                listening = false;
                return;
            }
            const bool room = (connections.size() < limits.max_connections || close_one_waiting(nullptr)) &&
                              (connections_of(peer) < limits.max_per_peer || close_one_waiting(&peer));
            if (!room) {
                // Answered at once, and nothing kept: the client has sent
                // nothing yet, so the answer is not lost to a reset.
                const std::string text = refusal_text(503, "503 the panel has too many connections open\n", false);
                send_some(socket, text.data(), text.size());
                close_socket(socket);
                continue;
            }
            const std::uint64_t id = next_id++;
            Connection &c = connections[id];
            c.socket = socket;
            c.peer = std::move(peer);
            ++peers[c.peer].connections;
            enter(id, c, Phase::idle, now + limits.idle_timeout);
        }
    }

    // ---- Reading ------------------------------------------------------------------

    // Refuses the request under way: the answer, then lingering.
    void refuse(std::uint64_t id, Connection &c, int status, Clock::time_point now, const std::string &message = "") {
        uncount_head(c);
        c.request.reset();
        c.linger_after = true;
        c.keep_alive = false;
        write(id, c, refusal_text(status, message, false), now, now + limits.linger);
    }

    void write(std::uint64_t id, Connection &c, std::string text, Clock::time_point now, Clock::time_point deadline) {
        c.out = std::move(text);
        c.out_at = 0;
        enter(id, c, Phase::writing, deadline);
        flush(id, c, now);
    }

    // Sends what it can of the answer; at its end, the next phase.
    void flush(std::uint64_t id, Connection &c, Clock::time_point now) {
        while (c.out_at < c.out.size()) {
            const Transfer t = send_some(c.socket, c.out.data() + c.out_at, c.out.size() - c.out_at);
            if (t.kind == Transfer::failed) return close(id);
            if (t.kind != Transfer::moved) return;
            c.out_at += t.bytes;
        }
        std::string().swap(c.out);
        c.out_at = 0;
        // A connection that ends after its answer lingers, so that a
        // request the client sent meanwhile does not reset it.
        if (c.linger_after || !c.keep_alive) {
            stop_sending(c.socket);
            c.discarded = 0;
            std::string().swap(c.in);
            enter(id, c, Phase::lingering, std::min(c.deadline, now + limits.linger));
            return;
        }
        c.progress = {};
        enter(id, c, Phase::idle, now + limits.idle_timeout);
        // A request sent before this answer: taken in the next round, so
        // that a client that sends many at once is served in turn with the
        // others.
        if (!c.in.empty()) sent_ahead.push_back(id);
    }

    void readable(std::uint64_t id, Connection &c, Clock::time_point now) {
        if (c.phase == Phase::lingering) {
            const Transfer t = receive_some(c.socket, scratch.data(), scratch.size());
            if (t.kind == Transfer::moved) c.discarded += t.bytes;
            if (t.kind == Transfer::ended || t.kind == Transfer::failed || c.discarded > limits.linger_bytes) close(id);
            return;
        }
        // No more than a head's limit is ever kept before the head is
        // read, and no more than the body's length after it.
        const std::size_t room = c.phase == Phase::body ? c.body_wanted - c.in.size()
                                                        : limits.head.max_bytes + 1 - std::min(c.in.size(), limits.head.max_bytes);
        const Transfer t = receive_some(c.socket, scratch.data(), std::min(room, scratch.size()));
        if (t.kind == Transfer::would_block) return;
        if (t.kind != Transfer::moved) return close(id);
        c.in.append(scratch.data(), t.bytes);
        take_input(id, c, now);
    }

    // Goes on with the request under way on the bytes received.
    void take_input(std::uint64_t id, Connection &c, Clock::time_point now) {
        if (c.phase == Phase::idle) {
            c.progress = {};
            enter(id, c, Phase::head, now + limits.head_deadline);
        }
        if (c.phase == Phase::head) {
            const HeadScan scan = scan_head(c.in, c.progress, limits.head);
            if (scan.kind == HeadScan::refused) return refuse(id, c, scan.status, now);
            if (scan.kind == HeadScan::incomplete) {
                if (!c.counted_head) {
                    PeerCount &count = peers[c.peer];
                    if (heads >= limits.max_heads || count.heads >= limits.max_heads_per_peer) {
                        return refuse(id, c, 503, now, "503 the panel is reading too many requests at once\n");
                    }
                    c.counted_head = true;
                    ++heads;
                    ++count.heads;
                }
                return;
            }
            uncount_head(c);
            head_read(id, c, scan.length, now);
            return;
        }
        if (c.phase == Phase::body && c.in.size() >= c.body_wanted) body_read(id, c, now);
    }

    void head_read(std::uint64_t id, Connection &c, std::size_t length, Clock::time_point now) {
        auto request = std::make_unique<Request>();
        const Head head = read_head(std::string_view(c.in).substr(0, length), *request);
        c.in.erase(0, length);
        if (head.refusal != 0) return refuse(id, c, head.refusal, now);
        request->remote_addr = c.peer;
        request->local_addr = "127.0.0.1";

        Response res = blank();
        std::size_t body_limit = 0;
        const Service::Route route = service.route(*request, res, body_limit);
        const bool body_follows = head.content_length > 0;
        if (route == Service::Route::answered) {
            // A body that follows is not read: the connection ends after
            // the answer.
            c.keep_alive = head.keep_alive && !body_follows;
            c.linger_after = body_follows;
            return write(id, c, answer_text(res, c.keep_alive), now, now + limits.write_deadline);
        }
        if (route == Service::Route::live_view) {
            if (!streams.reserve()) {
                c.keep_alive = head.keep_alive && !body_follows;
                c.linger_after = body_follows;
                return write(id, c, refusal_text(503, "too many live views of this panel are open\n", c.keep_alive), now,
                             now + limits.write_deadline);
            }
            res.status = 200;
            std::string text = stream_head(res);
            const SocketHandle socket = c.socket;
            watch.forget(socket);
            c.socket = kNoSocket;
            close(id);
            streams.add(socket, std::move(text), service.live_feed());
            return;
        }
        if (head.content_length > body_limit) {
            return refuse(id, c, 413, now,
                          "413 this request takes at most " + std::to_string(body_limit) + " bytes of body\n");
        }
        if (body_bytes + head.content_length > limits.max_body_bytes) {
            return refuse(id, c, 503, now, "503 the panel is holding too many request bodies at once\n");
        }
        c.request = std::move(request);
        c.keep_alive = head.keep_alive;
        c.linger_after = false;
        c.body_wanted = head.content_length;
        c.body_held = head.content_length;
        body_bytes += c.body_held;
        enter(id, c, Phase::body, now + limits.body_deadline);
        if (c.in.size() >= c.body_wanted) body_read(id, c, now);
        else c.in.reserve(c.body_wanted);
    }

    void body_read(std::uint64_t id, Connection &c, Clock::time_point now) {
        c.request->body = c.in.substr(0, c.body_wanted);
        c.in.erase(0, c.body_wanted);
        if (jobs_waiting() >= limits.max_waiting) {
            body_bytes -= c.body_held;
            c.body_held = 0;
            c.request.reset();
            c.linger_after = false;
            return write(id, c, refusal_text(503, "503 the panel has too many requests waiting\n", c.keep_alive), now,
                         now + limits.write_deadline);
        }
        enter(id, c, Phase::working, Clock::time_point::max());
        ++working;
        {
            std::lock_guard guard(mutex);
            jobs.push_back({id, std::move(c.request), c.keep_alive});
        }
        work_came.notify_one();
    }

    std::size_t jobs_waiting() {
        std::lock_guard guard(mutex);
        return jobs.size();
    }

    // ---- The workers ----------------------------------------------------------------

    void work() {
        for (;;) {
            Job job;
            {
                std::unique_lock guard(mutex);
                work_came.wait(guard, [&] { return workers_stop || !jobs.empty(); });
                if (workers_stop) return;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            Response res = blank();
            try {
                service.serve(*job.request, res);
            } catch (...) {
                res = blank();
                res.status = 500;
                res.set_content("500 the panel failed\n", "text/plain; charset=utf-8");
            }
            if (res.content_provider_) {
                res = blank();
                res.status = 500;
                res.set_content("500 the panel's answer is not one that it can send\n", "text/plain; charset=utf-8");
            }
            std::string text = answer_text(res, job.keep_alive);
            job.request.reset();
            {
                std::lock_guard guard(mutex);
                done.push_back({job.id, std::move(text)});
            }
            waker.wake();
        }
    }

    void answers_done(Clock::time_point now) {
        std::vector<Done> finished;
        {
            std::lock_guard guard(mutex);
            finished.swap(done);
        }
        for (Done &d : finished) {
            --working;
            const auto at = connections.find(d.id);
            if (at == connections.end()) continue;
            Connection &c = at->second;
            body_bytes -= c.body_held;
            c.body_held = 0;
            c.linger_after = false;
            write(d.id, c, std::move(d.text), now, now + limits.write_deadline);
        }
    }

    // ---- Deadlines ------------------------------------------------------------------

    void expire(Clock::time_point now) {
        std::vector<std::uint64_t> due;
        for (auto at = deadlines.begin(); at != deadlines.end() && at->first <= now; ++at) due.push_back(at->second);
        for (const std::uint64_t id : due) {
            const auto at = connections.find(id);
            if (at == connections.end()) continue;
            Connection &c = at->second;
            if (!c.broken && (c.phase == Phase::head || c.phase == Phase::body)) {
                refuse(id, c, 408, now,
                       c.phase == Phase::head ? "408 the request's head did not come in time\n"
                                              : "408 the request's body did not come in time\n");
            } else {
                close(id);
            }
        }
    }

    // ---- The loop --------------------------------------------------------------------

    bool serve_loop() {
        std::vector<SocketWatch::Ready> ready;
        while (!stopping.load()) {
            const Clock::time_point before = Clock::now();
            if (!listening && before >= accept_again) listening = watch.watch(listener, kListenerKey, true, false);
            Clock::time_point until = deadlines.empty() ? kNever : deadlines.begin()->first;
            if (!sent_ahead.empty()) until = before;  // requests already here: no waiting
            if (!listening) until = std::min(until, accept_again);
            const auto wait = until == kNever ? std::chrono::milliseconds(-1)
                                              : std::max(std::chrono::milliseconds(0),
                                                         std::chrono::ceil<std::chrono::milliseconds>(until - before));
            if (!watch.wait(ready, wait)) return false;
            const Clock::time_point now = Clock::now();
            bool woken = false, waiting = false;
            for (const SocketWatch::Ready &r : ready) {
                if (r.key == kWakerKey) {
                    woken = true;
                    continue;
                }
                if (r.key == kListenerKey) {
                    waiting = true;
                    continue;
                }
                const auto at = connections.find(r.key);
                if (at == connections.end()) continue;  // closed for another in this round
                Connection &c = at->second;
                if (c.phase == Phase::writing) {
                    if (r.writable) flush(r.key, c, now);
                } else if (r.readable && c.phase != Phase::working) {
                    readable(r.key, c, now);
                }
            }
            if (woken) {
                waker.drain();
                answers_done(now);
            }
            std::vector<std::uint64_t> ahead;
            ahead.swap(sent_ahead);
            for (const std::uint64_t id : ahead) {
                const auto at = connections.find(id);
                if (at != connections.end() && at->second.phase == Phase::idle) take_input(id, at->second, now);
            }
            if (waiting) accept_all(now);
            expire(Clock::now());
        }
        return true;
    }

    bool run() {
        if (listener == kNoSocket || !waker.valid() || !watch.valid() ||
            !watch.watch(waker.socket(), kWakerKey, true, false)) {
            return false;
        }
        listening = false;
        accept_again = Clock::time_point{};
        streams.start();
        {
            std::lock_guard guard(mutex);
            workers_stop = false;
        }
        for (std::size_t i = 0; i < std::max<std::size_t>(limits.workers, 1); ++i) {
            workers.emplace_back([this] { work(); });
        }
        const bool served = serve_loop();
        {
            std::lock_guard guard(mutex);
            workers_stop = true;
            jobs.clear();
        }
        work_came.notify_all();
        for (std::thread &worker : workers) worker.join();
        workers.clear();
        done.clear();
        streams.stop();
        std::vector<std::uint64_t> all;
        for (const auto &[id, c] : connections) all.push_back(id);
        for (const std::uint64_t id : all) close(id);
        working = 0;
        return served;
    }
};

Front::Front(Service &service, httplib::Headers headers, FrontLimits limits)
    : impl_(std::make_unique<Impl>(service, std::move(headers), limits)) {}

Front::~Front() {
    stop();
    close_socket(impl_->listener);
}

int Front::bind(int port) {
    const std::size_t files = raise_open_file_limit();
    FrontLimits &limits = impl_->limits;
    const std::size_t room = files > kFilesKept + limits.max_live_views ? files - kFilesKept - limits.max_live_views : 16;
    limits.max_connections = std::min(limits.max_connections, room);
    limits.max_per_peer = std::min(limits.max_per_peer, limits.max_connections);
    int bound = -1;
    close_socket(impl_->listener);
    impl_->listener = listen_on_loopback(port, bound);
    return impl_->listener == kNoSocket ? -1 : bound;
}

bool Front::run() {
    if (impl_->stopping.load()) return true;
    return impl_->run();
}

void Front::stop() {
    impl_->stopping.store(true);
    impl_->waker.wake();
}

}  // namespace talvex_tool::panel
