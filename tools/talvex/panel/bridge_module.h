// The bridge library that this process loaded (the vendor's or the
// simulator), as the panel shows it, and the simulator's control functions
// that the panel's checks use: looked up by name in the bridge library that
// the tool loaded (bridge_library.h) when the panel starts, so that the tool
// runs on the vendor's library as well, where they do not exist.
#pragma once

#include <cstdint>
#include <string>

#include "plxsim.h"

namespace talvex_tool::panel {

struct BridgeModule {
    std::string path;  // the loaded library's file, or "" when it cannot be told

    // The simulator's control functions that the panel's checks use; all
    // null on the vendor's library.
    decltype(&PlxSim_PopOutput) pop_output = nullptr;
    decltype(&PlxSim_ReadRegister) read_register = nullptr;
    decltype(&PlxSim_WriteRegister) write_register = nullptr;

    bool simulator() const { return pop_output != nullptr && read_register != nullptr && write_register != nullptr; }
};

// The library that holds the bridge API which the access library calls.
BridgeModule loaded_bridge();

}  // namespace talvex_tool::panel
