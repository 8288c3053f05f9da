// The tool's two kinds of failure besides the library's talvex::Error: bad
// usage (exit 2) and a failure of the work (exit 1). Their text follows
// "talvex: " on stderr.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

#include "talvex.hpp"

namespace talvex_tool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// "<step> failed: 0x213 (resource not obtained)"
inline std::string step_failed(const std::string &step, std::int32_t status) {
    return step + " failed: " + talvex::status_text(status);
}

// Runs one step of the work; a failure that the library reported becomes a
// Failure that names the step.
template <class Work>
auto attempt(const std::string &step, Work &&work) {
    try {
        return work();
    } catch (const talvex::Error &e) {
        throw Failure(step_failed(step, e.status()));
    }
}

}  // namespace talvex_tool
