#include "signals.h"

#include <atomic>
#include <csignal>
#include <signal.h>

namespace talvex_platform {

namespace {

std::atomic<int> caught{0};

extern "C" void remember_signal(int signal) {
    int none = 0;
    caught.compare_exchange_strong(none, signal);
}

struct sigaction previous_int, previous_term, previous_hup;

}  // namespace

InterruptWatch::InterruptWatch() {
    caught = 0;
    // No SA_RESTART: a blocking open or write returns, so the work stops.
    struct sigaction action {};
    action.sa_handler = remember_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGINT, &action, &previous_int);
    sigaction(SIGTERM, &action, &previous_term);
    // The terminal gone ends the work as SIGTERM does, unless the process
    // was started to outlive it (nohup: SIGHUP ignored).
    sigaction(SIGHUP, nullptr, &previous_hup);
    if (previous_hup.sa_handler != SIG_IGN) sigaction(SIGHUP, &action, nullptr);
}

InterruptWatch::~InterruptWatch() {
    sigaction(SIGINT, &previous_int, nullptr);
    sigaction(SIGTERM, &previous_term, nullptr);
    sigaction(SIGHUP, &previous_hup, nullptr);
}

int InterruptWatch::signal() { return caught.load(); }

const char *signal_name(int signal) {
    switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
    }
}

}  // namespace talvex_platform
