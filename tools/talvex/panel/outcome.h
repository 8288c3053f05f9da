// What a panel operation answers: what it did, in words for the page, or a
// refusal of the request before anything was done.
#pragma once

#include <stdexcept>
#include <string>

namespace talvex_tool::panel {

// A request that is malformed (400) or that the board's state refuses (409);
// nothing was done.
struct BadRequest : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct Conflict : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What an operation did, in words for the page.
struct Outcome {
    bool ok = true;
    std::string message;
};

}  // namespace talvex_tool::panel
