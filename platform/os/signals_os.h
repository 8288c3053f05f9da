// What InterruptWatch (signals.cpp) shares with each system's handlers.
#pragma once

namespace talvex_platform::os {

// From a signal handler: the signal came (only the first is kept).
void remember_signal(int signal);
// None came yet.
void forget_signals();

// The name of a signal that ends work other than SIGINT and SIGTERM
// ("SIGHUP"), or "a signal".
const char *other_signal_name(int signal);

}  // namespace talvex_platform::os
