#include "bridge_library.h"

#include <filesystem>
#include <system_error>

#include "library_loader.h"
#include "modules.h"
#include "plxsim.h"
#include "talvex_simulated_boards.h"
#include "this_process.h"

namespace talvex_tool {

namespace {

// The module loaded from the file that TALVEX_TRACE_BRIDGE names, when it is
// loaded in this process and is not the bridge module itself: the library
// behind the tracer. The tracer loads it on its first call, so one call of
// a control function that only reads (passed on by the tracer, a count on
// the simulator) gets it loaded; the tool loads nothing itself.
talvex_platform::Module *traced_module(talvex_platform::Module *bridge, std::string &path) {
    const auto named = talvex_platform::environment("TALVEX_TRACE_BRIDGE");
    if (!named || named->empty()) return nullptr;
    if (auto devices_open =
            reinterpret_cast<decltype(&PlxSim_DevicesOpen)>(talvex_platform::find_symbol(bridge, "PlxSim_DevicesOpen"))) {
        devices_open();
    }
    talvex_platform::Module *module = talvex_platform::loaded_module(*named);
    if (module == nullptr || module == bridge) return nullptr;
    path = talvex_platform::module_path(module);
    if (path.empty()) path = *named;
    return module;
}

// The system's reason why the library could not be loaded, without the
// file's name, which the sentence around it gives ("cannot open shared
// object file: No such file or directory").
std::string reason(const talvex_loader::Library &library) {
    std::string why = library.error;
    if (why.rfind(library.file + ": ", 0) == 0) why.erase(0, library.file.size() + 2);
    return why;
}

std::string could_not_load(const std::string &what, const talvex_loader::Library &library) {
    const std::string why = reason(library);
    return what + " " + library.file + " could not be loaded" + (why.empty() ? "" : " (" + why + ")");
}

}  // namespace

const BridgeLibrary &bridge_library() {
    static const BridgeLibrary library = [] {
        BridgeLibrary found;
        const talvex_loader::Library &bridge = talvex_loader::bridge();
        found.file = bridge.file;
        found.error = reason(bridge);
        found.loaded = bridge.loaded();
        if (!found.loaded) return found;
        std::string behind_path;
        talvex_platform::Module *behind = traced_module(bridge.module, behind_path);
        talvex_platform::Module *described = behind != nullptr ? behind : bridge.module;
        found.path = behind != nullptr ? behind_path : talvex_platform::module_path(bridge.module);
        // The simulator says so; the vendor's library has no such function.
        const auto is_simulator = reinterpret_cast<decltype(&PlxSim_IsSimulator)>(
            talvex_platform::find_symbol(described, "PlxSim_IsSimulator"));
        found.simulator = is_simulator != nullptr && is_simulator() != 0;
        if (behind != nullptr) found.traced_by = talvex_platform::module_path(bridge.module);
        return found;
    }();
    return library;
}

void *bridge_function(const char *name) { return talvex_platform::find_symbol(talvex_loader::bridge().module, name); }

void require_bridge_library() {
    const talvex_loader::Library &bridge = talvex_loader::bridge();
    if (!bridge.loaded()) {
        throw MissingLibrary(could_not_load("the bridge API library", bridge), true);
    }
}

void require_libraries() {
    require_bridge_library();
    const talvex_loader::Library &library = talvex_loader::library();
    if (!library.loaded()) {
        throw MissingLibrary(could_not_load("the access library", library), false);
    }
}

namespace {

// An argument as a POSIX shell takes it back: as it is when it holds only
// characters that the shell leaves alone, else in single quotes.
std::string shell_word(const std::string &word) {
    const bool plain = !word.empty() && word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                               "0123456789_@%+=:,./-") == std::string::npos;
    if (plain) return word;
    std::string quoted = "'";
    for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// How to run on the simulated boards here: the command line through
// plxsim-run where it is installed with the simulator, else the
// simulator's library put beside the tool (Windows).
std::string simulated_boards(const std::vector<std::string> &command_line, const std::string &bridge_file) {
    if (*TALVEX_SIMULATOR_RUNNER != '\0') {
        std::string line = TALVEX_SIMULATOR_RUNNER;
        for (const std::string &word : command_line) line += " " + shell_word(word);
        return "for simulated boards, run: " + line;
    }
    std::error_code ec;
    const std::filesystem::path tool = talvex_platform::executable();
    const std::filesystem::path simulator =
        (tool.parent_path() / TALVEX_SIMULATOR_FROM_TOOL / bridge_file).lexically_normal();
    if (!tool.empty() && std::filesystem::is_regular_file(simulator, ec)) {
        return "for simulated boards, copy the simulator's " + simulator.string() + " beside " + tool.string() +
               " and run it again";
    }
    return "for simulated boards, put the simulator's " + bridge_file + " beside " +
           (tool.empty() ? std::string("the tool") : tool.string()) + " and run it again";
}

}  // namespace

std::string missing_library_line(const MissingLibrary &missing, const std::vector<std::string> &command_line) {
    if (!missing.bridge) return missing.what();
    const std::string &file = talvex_loader::bridge().file;
    return std::string(missing.what()) + ": for the boards in this machine, install the bridge vendor's " + file +
           " where the system finds libraries; " + simulated_boards(command_line, file);
}

}  // namespace talvex_tool
