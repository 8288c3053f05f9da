#include "signals.h"

#include <signal.h>

#include "signals_os.h"

namespace talvex_platform {

namespace {

extern "C" void on_signal(int signal) { os::remember_signal(signal); }

struct sigaction previous_int, previous_term, previous_hup;

}  // namespace

InterruptWatch::InterruptWatch() {
    os::forget_signals();
    // No SA_RESTART: a blocking open or write returns, so the work stops.
    struct sigaction action {};
    action.sa_handler = on_signal;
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

namespace os {

const char *other_signal_name(int signal) { return signal == SIGHUP ? "SIGHUP" : "a signal"; }

}  // namespace os

}  // namespace talvex_platform
