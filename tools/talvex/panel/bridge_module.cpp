#include "bridge_module.h"

#include "bridge_library.h"

namespace talvex_tool::panel {

namespace {

// A function of the loaded bridge library by its name, or null.
template <class Function>
Function function(const char *name) {
    return reinterpret_cast<Function>(bridge_function(name));
}

}  // namespace

BridgeModule loaded_bridge() {
    BridgeModule bridge;
    const BridgeLibrary &library = bridge_library();
    bridge.path = library.path;
    if (!library.simulator) return bridge;
    bridge.pop_output = function<decltype(&PlxSim_PopOutput)>("PlxSim_PopOutput");
    bridge.read_register = function<decltype(&PlxSim_ReadRegister)>("PlxSim_ReadRegister");
    bridge.write_register = function<decltype(&PlxSim_WriteRegister)>("PlxSim_WriteRegister");
    return bridge;
}

}  // namespace talvex_tool::panel
