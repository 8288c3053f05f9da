// A client of the panel's server that writes and reads the bytes of HTTP
// itself: a head sent in pieces, a body that stops short, a connection that
// sends nothing, from any loopback address. Over the panel's own sockets.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <algorithm>

#include "sockets.h"

namespace panel_test {

using Clock = std::chrono::steady_clock;

// An answer as it came: its status, header fields as text, and body.
struct RawAnswer {
    int status = 0;
    std::string head;
    std::string body;
};

class RawClient {
public:
    explicit RawClient(int port, const char *from = "127.0.0.1")
        : socket_(talvex_platform::connect_on_loopback(port, from)) {}
    ~RawClient() { close(); }
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;
    RawClient(RawClient &&other) noexcept : socket_(other.socket_), in_(std::move(other.in_)), ended_(other.ended_) {
        other.socket_ = talvex_platform::kNoSocket;
    }

    bool connected() const { return socket_ != talvex_platform::kNoSocket; }
    void close() {
        talvex_platform::close_socket(socket_);
        socket_ = talvex_platform::kNoSocket;
    }

    // Sends all of `bytes` within `limit`; false when the connection broke
    // or the server would not take them.
    bool send(const std::string &bytes, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::size_t at = 0;
        const auto until = Clock::now() + limit;
        while (at < bytes.size()) {
            const auto t = talvex_platform::send_some(socket_, bytes.data() + at, bytes.size() - at);
            if (t.kind == talvex_platform::Transfer::failed) return false;
            if (t.kind == talvex_platform::Transfer::moved) {
                at += t.bytes;
                continue;
            }
            if (Clock::now() >= until) return false;
            wait(false, std::chrono::milliseconds(20));
        }
        return true;
    }

    // Reads what comes within `limit`, until the server closes (true) or the
    // time is up (false).
    bool read_to_end(std::chrono::milliseconds limit) {
        const auto until = Clock::now() + limit;
        while (!ended_) {
            if (!read_some()) {
                const auto now = Clock::now();
                if (now >= until) return false;
                wait(true, std::chrono::duration_cast<std::chrono::milliseconds>(until - now));
            }
        }
        return true;
    }

    // The next whole answer (by its Content-Length), within `limit`.
    std::optional<RawAnswer> answer(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto until = Clock::now() + limit;
        for (;;) {
            const std::size_t end = in_.find("\r\n\r\n");
            if (end != std::string::npos) {
                RawAnswer a;
                a.head = in_.substr(0, end + 2);
                a.status = std::stoi(a.head.substr(9, 3));
                const std::size_t field = a.head.find("\r\nContent-Length: ");
                const std::size_t length = field == std::string::npos ? 0 : std::stoul(a.head.substr(field + 18));
                if (in_.size() >= end + 4 + length) {
                    a.body = in_.substr(end + 4, length);
                    in_.erase(0, end + 4 + length);
                    return a;
                }
            }
            if (ended_) return std::nullopt;
            if (!read_some()) {
                const auto now = Clock::now();
                if (now >= until) return std::nullopt;
                wait(true, std::chrono::duration_cast<std::chrono::milliseconds>(until - now));
            }
        }
    }

    // Everything received and not yet taken as an answer.
    const std::string &received() const { return in_; }
    bool ended() const { return ended_; }
    // True when the server closed the connection within `limit`, with no
    // byte sent on it.
    bool closed_silently(std::chrono::milliseconds limit) { return read_to_end(limit) && in_.empty(); }

private:
    // Takes what is there; false when nothing was.
    bool read_some() {
        char buffer[65536];
        const auto t = talvex_platform::receive_some(socket_, buffer, sizeof buffer);
        if (t.kind == talvex_platform::Transfer::moved) {
            in_.append(buffer, t.bytes);
            return true;
        }
        if (t.kind == talvex_platform::Transfer::would_block) return false;
        ended_ = true;  // the end, or a reset
        return true;
    }
    void wait(bool reading, std::chrono::milliseconds limit) {
        std::vector<talvex_platform::Readiness> ready{{socket_, reading, !reading}};
        talvex_platform::wait_for_sockets(ready, std::min(limit, std::chrono::milliseconds(100)));
    }

    talvex_platform::SocketHandle socket_;
    std::string in_;
    bool ended_ = false;
};

}  // namespace panel_test
