#include "signals.h"

#include <atomic>
#include <csignal>

namespace talvex_platform {

namespace {

std::atomic<int> caught{0};

extern "C" void remember_signal(int signal) {
    int none = 0;
    caught.compare_exchange_strong(none, signal);
    std::signal(signal, remember_signal);  // the runtime resets it on delivery
}

void (*previous_int)(int) = SIG_DFL;
void (*previous_term)(int) = SIG_DFL;

}  // namespace

InterruptWatch::InterruptWatch() {
    caught = 0;
    previous_int = std::signal(SIGINT, remember_signal);
    previous_term = std::signal(SIGTERM, remember_signal);
}

InterruptWatch::~InterruptWatch() {
    std::signal(SIGINT, previous_int);
    std::signal(SIGTERM, previous_term);
}

int InterruptWatch::signal() { return caught.load(); }

const char *signal_name(int signal) {
    switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: return "a signal";
    }
}

}  // namespace talvex_platform
