/*
 * Keeps the first caught signal in one process-wide atomic, which handlers set and
 * InterruptWatch::signal() reads.
 */
#include "signals.h"

#include <atomic>
#include <csignal>

#include "os/signals_os.h"

namespace talvex_platform {

namespace {

std::atomic<int> caught{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

}  // namespace

namespace os {

void remember_signal(int signal) {
    int none = 0;
    // Stores only while the value is 0: after SIGINT, a later SIGTERM changes nothing until
    // forget_signals().
    caught.compare_exchange_strong(none, signal);
}

void forget_signals() { caught = 0; }

}  // namespace os

int InterruptWatch::signal() { return caught.load(); }

const char *signal_name(int signal) {
    if (signal == SIGINT) return "SIGINT";
    if (signal == SIGTERM) return "SIGTERM";
    return os::other_signal_name(signal);
}

}  // namespace talvex_platform
