// The access library and the bridge API library beneath it, loaded while a
// program runs rather than when it starts, for a program that must start
// on a machine without them (the tool: its --help, its --version, and a
// one-line answer where a board is needed and no bridge library is there).
//
// Such a program is not linked against the access library. It links this
// loader instead, whose definitions of the library's functions (the names
// of src/exports.txt, declared by talvex.h) forward each call to the
// library loaded here, so that code over talvex.h or talvex.hpp stays as
// it is. It checks library() before its first call of them.
#pragma once

#include <string>

#include "modules.h"

namespace talvex_loader {

// One library: the file name it is looked for by (as the system's loader
// looks for a program's libraries), and once loaded its module; otherwise
// why it could not be loaded.
struct Library {
    std::string file;
    talvex_platform::Module *module = nullptr;
    std::string error;

    bool loaded() const { return module != nullptr; }
};

// The bridge API library, loaded on the first call: found by the name by
// which the access library imports it, so that it is the one the access
// library then uses.
const Library &bridge();

// The access library, loaded on the first call once the bridge library is
// (not tried while that is missing: error says so), with every function of
// src/exports.txt found in it.
const Library &library();

}  // namespace talvex_loader
