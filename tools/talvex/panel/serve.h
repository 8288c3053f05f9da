// talvex panel: the test panel in the browser, served from this process
// until SIGINT or SIGTERM. commands/panel.cpp is its subcommand.
#pragma once

#include <cstdint>

namespace talvex_tool::panel {

struct ServeOptions {
    std::uint32_t board = 1;   // the board that the page shows first
    bool board_given = false;  // --board was given: that board must be there
    std::uint32_t port = 0;    // 0: a free one
};

// Whether this build has the panel (a build without cpp-httplib, as for
// Windows, has only the subcommand that says so, hidden from --help).
extern const bool kPanelBuilt;

// Finds the boards, serves the panel on 127.0.0.1 until SIGINT or SIGTERM,
// then closes what it opened and says so; returns the exit code. Throws
// Failure when it cannot start. A build without the panel throws Failure
// at once, saying so.
int serve(const ServeOptions &options);

}  // namespace talvex_tool::panel
