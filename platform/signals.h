// The requests to stop that a process gets from outside: SIGINT and
// SIGTERM (Ctrl-C on Windows), and SIGHUP where there is one.
#pragma once

namespace talvex_platform {

// SIGINT and SIGTERM (Ctrl-C on Windows), and SIGHUP unless it is ignored,
// caught while an object lives: they interrupt a blocking system call and
// are remembered, so that the work can stop between two steps and clean
// up. The previous handling comes back when the object goes.
class InterruptWatch {
public:
    InterruptWatch();
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch &) = delete;
    InterruptWatch &operator=(const InterruptWatch &) = delete;

    // The signal that came (the first), or 0.
    static int signal();
};

// "SIGINT", "SIGTERM", "SIGHUP".
const char *signal_name(int signal);

}  // namespace talvex_platform
