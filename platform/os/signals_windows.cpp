/*
 * Points SIGINT and SIGTERM at one handler while an InterruptWatch lives, then restores the
 * handlers it replaced. The handler passes the signal number to remember_signal and installs
 * itself again.
 */
#include "signals.h"

#include <csignal>

#include "signals_os.h"

namespace talvex_platform {

namespace {

extern "C" void on_signal(int signal) {
    os::remember_signal(signal);
    std::signal(signal, on_signal);  // the runtime resets it on delivery
}

void (*previous_int)(int) = SIG_DFL;
void (*previous_term)(int) = SIG_DFL;

}  // namespace

InterruptWatch::InterruptWatch() {
    // Cleared before the handlers go in, so a signal arriving during set-up is kept.
    os::forget_signals();
    previous_int = std::signal(SIGINT, on_signal);
    previous_term = std::signal(SIGTERM, on_signal);
}

InterruptWatch::~InterruptWatch() {
    std::signal(SIGINT, previous_int);
    std::signal(SIGTERM, previous_term);
}

namespace os {

const char *other_signal_name(int) { return "a signal"; }

}  // namespace os

}  // namespace talvex_platform
