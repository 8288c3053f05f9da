#include "bridge_module.h"

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <dlfcn.h>
#endif

namespace talvex_tool::panel {

namespace {

template <class Function>
Function as_function(void *address) {
    return reinterpret_cast<Function>(address);
}

}  // namespace

#if defined(_WIN32)

BridgeModule loaded_bridge() {
    BridgeModule bridge;
    HMODULE module = GetModuleHandleA(TALVEX_PANEL_BRIDGE_FILE);
    if (module == nullptr) return bridge;
    char path[MAX_PATH * 2];
    const DWORD length = GetModuleFileNameA(module, path, sizeof path);
    if (length > 0 && length < sizeof path) bridge.path.assign(path, length);
    auto resolve = [&](const char *name) { return reinterpret_cast<void *>(GetProcAddress(module, name)); };
    bridge.pop_output = as_function<decltype(&PlxSim_PopOutput)>(resolve("PlxSim_PopOutput"));
    bridge.read_register = as_function<decltype(&PlxSim_ReadRegister)>(resolve("PlxSim_ReadRegister"));
    bridge.write_register = as_function<decltype(&PlxSim_WriteRegister)>(resolve("PlxSim_WriteRegister"));
    return bridge;
}

#else

BridgeModule loaded_bridge() {
    BridgeModule bridge;
    void *find = dlsym(RTLD_DEFAULT, "PlxPci_DeviceFind");
    Dl_info info{};
    if (find == nullptr || dladdr(find, &info) == 0 || info.dli_fname == nullptr) return bridge;
    bridge.path = info.dli_fname;
    // The module's own handle, so that only its own symbols are found; it is
    // loaded already, and stays so for the process's life.
    void *module = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    if (module == nullptr) return bridge;
    bridge.pop_output = as_function<decltype(&PlxSim_PopOutput)>(dlsym(module, "PlxSim_PopOutput"));
    bridge.read_register = as_function<decltype(&PlxSim_ReadRegister)>(dlsym(module, "PlxSim_ReadRegister"));
    bridge.write_register = as_function<decltype(&PlxSim_WriteRegister)>(dlsym(module, "PlxSim_WriteRegister"));
    dlclose(module);  // the reference that RTLD_NOLOAD added
    return bridge;
}

#endif

}  // namespace talvex_tool::panel
