/*
 * Loads the bridge library and then the access library on first use, and keeps the outcome of each
 * in a function-local static, so a failed load is remembered with its error and not tried again.
 * Asking for the access library fills one table of function addresses, which library_function()
 * reads only after that load has succeeded; otherwise it ends the process.
 */
#include "library_loader.h"

#include <cstdio>
#include <cstdlib>

#include "library_files.h"
#include "library_functions.h"

namespace talvex_loader {

const Library &bridge() {
    static const Library loaded = [] {
        Library bridge;
        bridge.file = TALVEX_LOADER_BRIDGE_FILE;
        bridge.module = talvex_platform::load_module(bridge.file, bridge.error);
        return bridge;
    }();
    return loaded;
}

namespace {

void *functions[kFunctionCount];

}  // namespace

const Library &library() {
    static const Library loaded = [] {
        Library library;
        library.file = TALVEX_LOADER_LIBRARY_FILE;
        if (!bridge().loaded()) {
            library.error = "its bridge API library " + bridge().file + " could not be loaded";
            return library;
        }
        talvex_platform::Module *module = talvex_platform::load_module(library.file, library.error);
        for (std::size_t i = 0; module != nullptr && i < kFunctionCount; ++i) {
            functions[i] = talvex_platform::find_symbol(module, kFunctionNames[i]);
            // Returning here leaves library.module null, so loaded() is false although the file
            // itself was loaded and earlier slots of the table are filled.
            if (functions[i] == nullptr) {
                library.error = std::string("it has no function ") + kFunctionNames[i];
                return library;
            }
        }
        library.module = module;
        return library;
    }();
    return loaded;
}

void *library_function(std::size_t index) {
    const Library &loaded = library();
    if (!loaded.loaded()) {
        // The program calls the library without having checked that it is
        // there: nothing can be returned that means anything.
        std::fprintf(stderr, "%s: the access library %s could not be loaded: %s\n", kFunctionNames[index],
                     loaded.file.c_str(), loaded.error.c_str());
        std::abort();
    }
    return functions[index];
}

}  // namespace talvex_loader
