// The tool's kinds of failure besides the library's talvex::Error: bad
// usage (exit 2), a failure of the work (exit 1), and work stopped by
// a signal (exit 128 + the signal); a library missing is MissingLibrary
// (bridge_library.h, exit 3). Their text follows "talvex: "
// on stderr.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

#include "platform.h"
#include "talvex.hpp"

namespace talvex_tool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
// A subcommand that needs the boards, where the bridge API library (or the
// access library) cannot be loaded.
inline constexpr int kExitNoLibrary = 3;

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A failure, with what the user can do about it when that is known: a line
// of its own after the message.
struct Failure : std::runtime_error {
    explicit Failure(const std::string &what, std::string what_to_do = {})
        : std::runtime_error(what), hint(std::move(what_to_do)) {}
    std::string hint;
    // The status that the library reported, when the failure is one.
    std::int32_t status = TALVEX_STATUS_SUCCESS;
};

struct Interrupted : std::runtime_error {
    Interrupted(int caught, const std::string &what) : std::runtime_error(what), signal(caught) {}
    int signal;
};

// Between two steps of a platform::InterruptWatch's work: an Interrupted,
// with no text yet (its catcher says what was done), once a signal came.
inline void stop_if_interrupted() {
    if (const int signal = platform::InterruptWatch::signal()) throw Interrupted(signal, "");
}

// A status as the tool prints it: "0x213 (resource not obtained)", or
// "bridge API status 0x2AB" for one that no table names. The simulated
// bridge's names are given only when the simulator is the bridge loaded.
std::string status_text(std::int32_t status);
// Its name alone, by the same rule: "resource not obtained", "bridge API status".
const char *status_name(std::int32_t status);

// "<step> failed: 0x213 (resource not obtained)"
inline std::string step_failed(const std::string &step, std::int32_t status) {
    return step + " failed: " + status_text(status);
}

// Runs one step of the work; a failure that the library reported becomes a
// Failure that names the step, with the hint that hint(status) gives.
template <class Work, class Hint>
auto attempt(const std::string &step, Work &&work, Hint &&hint) {
    try {
        return work();
    } catch (const talvex::Error &e) {
        Failure failure(step_failed(step, e.status()), hint(e.status()));
        failure.status = e.status();
        throw failure;
    }
}

template <class Work>
auto attempt(const std::string &step, Work &&work) {
    return attempt(step, std::forward<Work>(work), [](std::int32_t) { return std::string(); });
}

}  // namespace talvex_tool
