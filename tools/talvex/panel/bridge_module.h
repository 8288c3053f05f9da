// The bridge library that this process loaded (the vendor's or the
// simulator), and the simulator's control functions when it is the
// simulator: resolved at run time by name, so that the tool runs on the
// vendor's library as well, where they do not exist. The one place where the
// panel calls the platform's loader.
#pragma once

#include <cstdint>
#include <string>

#include "plxsim.h"

namespace talvex_tool::panel {

struct BridgeModule {
    std::string path;  // the loaded library's file, or "" when it is not found

    // The simulator's control functions that the panel's checks use; all
    // null on the vendor's library.
    decltype(&PlxSim_PopOutput) pop_output = nullptr;
    decltype(&PlxSim_ReadRegister) read_register = nullptr;
    decltype(&PlxSim_WriteRegister) write_register = nullptr;

    bool simulator() const { return pop_output != nullptr && read_register != nullptr && write_register != nullptr; }
};

// Finds the module that holds the bridge API's PlxPci_DeviceFind.
BridgeModule loaded_bridge();

}  // namespace talvex_tool::panel
