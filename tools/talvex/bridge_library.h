// The libraries beneath the tool, which it loads when a subcommand needs
// them (talvex_loader), not when it starts: the bridge API library, which
// it names (--version, scan) and whose simulator's control functions it
// looks up, and the access library over it.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace talvex_tool {

// The bridge API library that this process loaded: its file and whether it
// is the simulator (its PlxSim_IsSimulator says so). When the loaded one is
// the tracing bridge API, in front of the library that TALVEX_TRACE_BRIDGE
// names and that it has loaded, this describes the library behind it: the
// tracer passes the simulator's control functions on whichever library that
// is, so its own exports tell nothing.
struct BridgeLibrary {
    bool loaded = false;    // false: none could be loaded, see `error`
    std::string file;       // the name it is looked for by
    std::string error;      // why it could not be loaded, in the system's words
    std::string path;       // empty when it cannot be told
    bool simulator = false;
    std::string traced_by;  // the tracing library in front of it, or empty
};
const BridgeLibrary &bridge_library();

// A function of that bridge library, looked up by name when the tool runs
// (the simulator's control functions, which the vendor's library lacks):
// its address, or null when the library has no function of that name or
// none was loaded.
void *bridge_function(const char *name);

// A library that a subcommand needs could not be loaded: what is missing,
// in words that name its file ("the bridge API library libPlxApi_5.22_64.so
// could not be loaded (...)"), and whether it is the bridge library.
struct MissingLibrary : std::runtime_error {
    MissingLibrary(const std::string &what, bool bridge_missing) : std::runtime_error(what), bridge(bridge_missing) {}
    bool bridge;
};

// Loads the bridge API library and the access library; a MissingLibrary
// when either cannot be loaded.
void require_libraries();
// The bridge API library alone.
void require_bridge_library();

// The one line that a subcommand stopped by a MissingLibrary prints (after
// "talvex: "): what is missing and, for the bridge library, the two ways
// forward: the vendor's library for the boards in the machine, or the
// simulated boards, with the command that runs `command_line` (the tool's
// arguments as given, its name first) on them.
std::string missing_library_line(const MissingLibrary &missing, const std::vector<std::string> &command_line);

}  // namespace talvex_tool
