// The panel's sockets: a listener on the loopback address, its connections
// without blocking, waiting for many at once, a waker that ends such a wait
// from another thread, and the limit of open files. Every call of the
// operating system that the panel's server makes is behind these; the
// system's own calls are in os/sockets_posix.cpp (the Windows builds have
// no panel, and no sockets).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace talvex_platform {

using SocketHandle = std::intptr_t;
inline constexpr SocketHandle kNoSocket = -1;

// A listening socket on 127.0.0.1:port (0: a free port that the system
// picks), not blocking, with the system's longest queue of connections not
// yet accepted. kNoSocket when it cannot be made; `bound_port` is the port.
SocketHandle listen_on_loopback(int port, int &bound_port);

// A connection to 127.0.0.1:port from the loopback address `from`
// ("127.0.0.2", say: any of 127.0.0.0/8), made blocking, then not blocking
// like the accepted ones; kNoSocket when it cannot be made. For clients of
// the panel: its tests.
SocketHandle connect_on_loopback(int port, const char *from = "127.0.0.1");

enum class Accepted {
    connection,    // `socket` and `peer` are set
    none_waiting,  // no connection is waiting
    out_of_files,  // the process or the system has no file left for it
    failed,        // this one failed (it went away before it was taken, say)
};
// Takes one waiting connection, not blocking, closed on exec, whose bytes
// received and not yet read the system holds up to about `receive_buffer`
// (0: as much as the system likes); `peer` is its address without the port
// ("127.0.0.1").
Accepted accept_connection(SocketHandle listener, SocketHandle &socket, std::string &peer,
                           std::size_t receive_buffer = 0);

struct Transfer {
    enum Kind {
        moved,        // `bytes` bytes (more than 0)
        would_block,  // nothing now
        ended,        // the peer closed its side (a read only)
        failed,       // the connection is broken
    } kind;
    std::size_t bytes = 0;
};
Transfer receive_some(SocketHandle socket, char *into, std::size_t size);
// Never raises a signal when the peer has gone.
Transfer send_some(SocketHandle socket, const char *data, std::size_t size);
// No more bytes will be sent on the connection; reading goes on.
void stop_sending(SocketHandle socket);
void close_socket(SocketHandle socket);

// One socket to wait for, and what it became.
struct Readiness {
    SocketHandle socket = kNoSocket;
    bool want_read = false;
    bool want_write = false;
    bool readable = false;  // bytes, the peer's end of sending, or an error to read
    bool writable = false;
    bool broken = false;    // an error or a hang-up: reading or writing says which
};
// Waits until at least one socket is ready or `timeout` has passed
// (negative: no limit), and sets what each became. False when the wait
// itself failed (an interruption is no failure: it returns early).
bool wait_for_sockets(std::vector<Readiness> &sockets, std::chrono::milliseconds timeout);

// Many sockets waited for at once, each watched under a key of the
// caller's until it is forgotten: a wait costs what is ready, not what is
// watched.
class SocketWatch {
public:
    SocketWatch();
    ~SocketWatch();
    SocketWatch(const SocketWatch &) = delete;
    SocketWatch &operator=(const SocketWatch &) = delete;

    bool valid() const;
    // Watches `socket` (again) for reading, writing or both; at least one.
    bool watch(SocketHandle socket, std::uint64_t key, bool read, bool write);
    // Stops watching it; before it is closed.
    void forget(SocketHandle socket);

    struct Ready {
        std::uint64_t key;
        bool readable;  // bytes, the peer's end of sending, or an error to read
        bool writable;
    };
    // Waits until at least one is ready or `timeout` has passed (negative:
    // no limit); the ready ones in `ready`. False when the wait failed.
    bool wait(std::vector<Ready> &ready, std::chrono::milliseconds timeout);

private:
    struct Watched;
    Watched *watched_;
};

// Ends a wait_for_sockets of another thread: its socket is readable from
// wake() until drain().
class Waker {
public:
    Waker();
    ~Waker();
    Waker(const Waker &) = delete;
    Waker &operator=(const Waker &) = delete;

    bool valid() const { return read_ != kNoSocket; }
    SocketHandle socket() const { return read_; }
    void wake();  // from any thread
    void drain();

private:
    SocketHandle read_ = kNoSocket;
    SocketHandle write_ = kNoSocket;
};

// Raises this process's limit of open files to the most that it may have,
// and returns the limit now in force (a large number where there is none).
std::size_t raise_open_file_limit();

}  // namespace talvex_platform
