/*
 * Wraps socket, poll, epoll and pipe calls, turning errno into small results that callers branch
 * on. A listener from listen_on_loopback feeds accept_connection, whose non-blocking sockets go
 * through receive_some and send_some until these report would_block; the caller then waits with
 * wait_for_sockets or a SocketWatch. SocketWatch keeps its descriptors in an epoll set on Linux
 * and in a map handed to poll elsewhere. A Waker is a pipe whose read end joins such a wait, so a
 * byte written by another thread ends it.
 */
#include "sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <unordered_map>

#if defined(__linux__)
#include <sys/epoll.h>
#endif

namespace talvex_platform {

namespace {

int fd(SocketHandle socket) { return static_cast<int>(socket); }

// Reads both flag words first and adds to them, so flags already set survive. False if any of the
// four fcntl calls fails.
bool set_flags(int descriptor) {
    const int status = fcntl(descriptor, F_GETFL);
    const int descriptor_flags = fcntl(descriptor, F_GETFD);
    return status >= 0 && descriptor_flags >= 0 && fcntl(descriptor, F_SETFL, status | O_NONBLOCK) == 0 &&
           fcntl(descriptor, F_SETFD, descriptor_flags | FD_CLOEXEC) == 0;
}

}  // namespace

SocketHandle listen_on_loopback(int port, int &bound_port) {
    bound_port = -1;
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) return kNoSocket;
    const int yes = 1;
    // Lets the port be bound again while connections of an earlier listener linger in TIME_WAIT.
    // Listening can work without it, so its result is not checked.
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // getsockname overwrites `address` with what was really bound. With port 0 the system might
    // pick 49152, and that number, not 0, reaches bound_port.
    if (::bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(s, SOMAXCONN) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        ::close(s);
        return kNoSocket;
    }
    bound_port = ntohs(address.sin_port);
    return s;
}

SocketHandle connect_on_loopback(int port, const char *from) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return kNoSocket;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<std::uint16_t>(port));
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int yes = 1;
    // The local port stays 0, so the system picks one and only the source address is fixed. The
    // socket turns non-blocking after connect, which therefore finishes or fails here instead of
    // returning EINPROGRESS.
    if (inet_pton(AF_INET, from, &local.sin_addr) != 1 ||
        ::bind(s, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
        ::connect(s, reinterpret_cast<sockaddr *>(&remote), sizeof remote) != 0 || !set_flags(s) ||
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes) != 0) {
        ::close(s);
        return kNoSocket;
    }
    return s;
}

Accepted accept_connection(SocketHandle listener, SocketHandle &socket, std::string &peer, std::size_t receive_buffer) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int s = ::accept4(fd(listener), reinterpret_cast<sockaddr *>(&address), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (s < 0) {
        switch (errno) {
        // Where the two errno names have the same value, a second case label would not compile,
        // hence the #if.
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
            return Accepted::none_waiting;
        // A shortage, not a fault of the connection: kept apart from `failed` so the caller can
        // free descriptors or hold off before accepting again.
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM: return Accepted::out_of_files;
        default: return Accepted::failed;
        }
    }
    if (!set_flags(s)) {  // accept4 set them; this is for a system that ignores its flags
        ::close(s);
        return Accepted::failed;
    }
    const int yes = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    if (receive_buffer > 0) {
        // A receive_buffer of 65536 asks for 32768. Sizes above INT_MAX / 2 are capped before the
        // cast, so the value always fits an int.
        const int bytes = receive_buffer > INT_MAX / 2 ? INT_MAX / 2 : static_cast<int>(receive_buffer / 2);  // the system doubles it
        setsockopt(s, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    }
    // Stays empty for any other address family, and `peer` is then empty too. The output arguments
    // are set only once the connection is certain to be returned.
    char text[INET6_ADDRSTRLEN] = "";
    if (address.ss_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(&address)->sin_addr, text, sizeof text);
    } else if (address.ss_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6 *>(&address)->sin6_addr, text, sizeof text);
    }
    peer = text;
    socket = s;
    return Accepted::connection;
}

Transfer receive_some(SocketHandle socket, char *into, std::size_t size) {
    for (;;) {
        const ssize_t n = ::recv(fd(socket), into, size, 0);
        if (n > 0) return {Transfer::moved, static_cast<std::size_t>(n)};
        // recv also returns 0 when asked for 0 bytes, which says nothing about the peer, so only a
        // non-zero size can report `ended`.
        if (n == 0) return {size == 0 ? Transfer::would_block : Transfer::ended};
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return {Transfer::would_block};
        return {Transfer::failed};
    }
}

Transfer send_some(SocketHandle socket, const char *data, std::size_t size) {
    for (;;) {
        // MSG_NOSIGNAL turns a vanished peer into an EPIPE error, reported as `failed`, instead of
        // a SIGPIPE. Fewer than `size` bytes may be taken; the caller sends the rest later.
        const ssize_t n = ::send(fd(socket), data, size, MSG_NOSIGNAL);
        if (n >= 0) return {n > 0 ? Transfer::moved : Transfer::would_block, static_cast<std::size_t>(n)};
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return {Transfer::would_block};
        return {Transfer::failed};
    }
}

void stop_sending(SocketHandle socket) { ::shutdown(fd(socket), SHUT_WR); }

void close_socket(SocketHandle socket) {
    if (socket != kNoSocket) ::close(fd(socket));
}

bool wait_for_sockets(std::vector<Readiness> &sockets, std::chrono::milliseconds timeout) {
    std::vector<pollfd> polled(sockets.size());
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        // poll skips negative descriptors, so an entry holding kNoSocket comes back with all three
        // results false.
        polled[i].fd = fd(sockets[i].socket);
        polled[i].events = static_cast<short>((sockets[i].want_read ? POLLIN : 0) | (sockets[i].want_write ? POLLOUT : 0));
    }
    // poll takes an int: -5 becomes -1 (no limit), and 3000000000 ms becomes INT_MAX, so a very
    // long wait may return early with nothing ready.
    const auto limit = timeout.count() < 0 ? -1 : timeout.count() > INT_MAX ? INT_MAX : static_cast<int>(timeout.count());
    const int ready = ::poll(polled.data(), static_cast<nfds_t>(polled.size()), limit);
    if (ready < 0) {
        // poll filled in nothing, so results left from an earlier call are cleared. An
        // interruption then looks like a wait in which no socket became ready.
        for (Readiness &r : sockets) r.readable = r.writable = r.broken = false;
        return errno == EINTR;
    }
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        const short got = polled[i].revents;
        sockets[i].broken = (got & (POLLERR | POLLHUP | POLLNVAL)) != 0;
        // A broken socket counts as ready in the directions asked for, so the caller makes the
        // read or write that reveals the error.
        sockets[i].readable = (got & POLLIN) != 0 || (sockets[i].want_read && sockets[i].broken);
        sockets[i].writable = (got & POLLOUT) != 0 || (sockets[i].want_write && sockets[i].broken);
    }
    return true;
}

namespace {

int timeout_ms(std::chrono::milliseconds timeout) {
    return timeout.count() < 0 ? -1 : timeout.count() > INT_MAX ? INT_MAX : static_cast<int>(timeout.count());
}

}  // namespace

#if defined(__linux__)

// epoll, level-triggered: a socket stays ready until what it has is taken.
struct SocketWatch::Watched {
    int epoll = -1;
    // Holds the descriptors now in the epoll set; presence here decides between adding and
    // modifying.
    std::unordered_map<int, std::uint64_t> keys;
    // One wait reports at most 256 sockets. Being level-triggered, the others are still ready at
    // the next wait.
    std::vector<epoll_event> events = std::vector<epoll_event>(256);
};

// A failed epoll_create1 leaves -1 here, which valid() reports; the object can still be destroyed.
SocketWatch::SocketWatch() : watched_(new Watched) { watched_->epoll = epoll_create1(EPOLL_CLOEXEC); }

SocketWatch::~SocketWatch() {
    if (watched_->epoll >= 0) ::close(watched_->epoll);
    delete watched_;
}

bool SocketWatch::valid() const { return watched_->epoll >= 0; }

bool SocketWatch::watch(SocketHandle socket, std::uint64_t key, bool read, bool write) {
    epoll_event event{};
    // EPOLLRDHUP reports that the peer has finished sending; wait() counts it as readable, so the
    // reader gets to see the end.
    event.events = (read ? EPOLLIN | EPOLLRDHUP : 0u) | (write ? EPOLLOUT : 0u);
    event.data.u64 = key;
    const bool known = watched_->keys.count(fd(socket)) != 0;
    if (epoll_ctl(watched_->epoll, known ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd(socket), &event) != 0) return false;
    // Recorded only after the kernel accepted it, so a failed add is tried as an add again next
    // time.
    watched_->keys[fd(socket)] = key;
    return true;
}

void SocketWatch::forget(SocketHandle socket) {
    // Must run before the socket is closed. Descriptor numbers are reused, and a stale entry would
    // make watch() modify a registration that the kernel has already dropped.
    if (watched_->keys.erase(fd(socket)) == 0) return;
    epoll_ctl(watched_->epoll, EPOLL_CTL_DEL, fd(socket), nullptr);
}

bool SocketWatch::wait(std::vector<Ready> &ready, std::chrono::milliseconds timeout) {
    ready.clear();
    auto &events = watched_->events;
    const int n = epoll_wait(watched_->epoll, events.data(), static_cast<int>(events.size()), timeout_ms(timeout));
    if (n < 0) return errno == EINTR;
    for (int i = 0; i < n; ++i) {
        const std::uint32_t got = events[static_cast<std::size_t>(i)].events;
        // Errors and hang-ups are reported by epoll unasked, and here they set both directions,
        // even one that was not requested.
        const bool broken = (got & (EPOLLERR | EPOLLHUP)) != 0;
        ready.push_back({events[static_cast<std::size_t>(i)].data.u64,
                         (got & (EPOLLIN | EPOLLRDHUP)) != 0 || broken, (got & EPOLLOUT) != 0 || broken});
    }
    return true;
}

#else

// poll over every watched socket.
struct SocketWatch::Watched {
    struct Entry {
        std::uint64_t key;
        short events;
    };
    std::unordered_map<int, Entry> entries;
};

SocketWatch::SocketWatch() : watched_(new Watched) {}
SocketWatch::~SocketWatch() { delete watched_; }
bool SocketWatch::valid() const { return true; }

bool SocketWatch::watch(SocketHandle socket, std::uint64_t key, bool read, bool write) {
    watched_->entries[fd(socket)] = {key, static_cast<short>((read ? POLLIN : 0) | (write ? POLLOUT : 0))};
    return true;
}

void SocketWatch::forget(SocketHandle socket) { watched_->entries.erase(fd(socket)); }

bool SocketWatch::wait(std::vector<Ready> &ready, std::chrono::milliseconds timeout) {
    ready.clear();
    std::vector<pollfd> polled;
    std::vector<std::uint64_t> keys;
    // The poll array is rebuilt from the map for each wait. A pollfd has no room for a key, so
    // keys[i] goes with polled[i].
    for (const auto &[descriptor, entry] : watched_->entries) {
        polled.push_back({descriptor, entry.events, 0});
        keys.push_back(entry.key);
    }
    const int n = ::poll(polled.data(), static_cast<nfds_t>(polled.size()), timeout_ms(timeout));
    if (n < 0) return errno == EINTR;
    for (std::size_t i = 0; i < polled.size(); ++i) {
        const short got = polled[i].revents;
        if (got == 0) continue;
        const bool broken = (got & (POLLERR | POLLHUP | POLLNVAL)) != 0;
        ready.push_back({keys[i], (got & POLLIN) != 0 || broken, (got & POLLOUT) != 0 || broken});
    }
    return true;
}

#endif

Waker::Waker() {
    int ends[2];
    // On failure both ends stay kNoSocket, so valid() is false and the destructor closes nothing.
    if (::pipe(ends) != 0) return;
    // Both ends must be non-blocking: drain() reads until the pipe is empty and would otherwise
    // hang there, and wake() would block on a full pipe.
    if (!set_flags(ends[0]) || !set_flags(ends[1])) {
        ::close(ends[0]);
        ::close(ends[1]);
        return;
    }
    read_ = ends[0];
    write_ = ends[1];
}

Waker::~Waker() {
    close_socket(read_);
    close_socket(write_);
}

void Waker::wake() {
    const char byte = 1;
    // A full pipe wakes the reader already.
    while (::write(fd(write_), &byte, 1) < 0 && errno == EINTR) {
    }
}

void Waker::drain() {
    char bytes[256];
    // Empties the pipe, so several wakes before one drain end a single wait rather than one each.
    while (::read(fd(read_), bytes, sizeof bytes) > 0) {
    }
}

std::size_t raise_open_file_limit() {
    rlimit limit{};
    // An assumed limit for when the real one cannot be read.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        // If the raise is refused, `limit` keeps the old soft limit, and that is what gets
        // returned.
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > SIZE_MAX ? SIZE_MAX
                                                                           : static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace talvex_platform
