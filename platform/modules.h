// Modules (shared libraries, DLLs) loaded while the process runs: loading
// one, finding one that is loaded already, its file, and its functions by
// name. A module once loaded stays loaded for the life of the process.
#pragma once

#include <string>

namespace talvex_platform {

struct Module;  // the system's handle, never freed

// Loads `file`: a path, or a bare file name that the system looks for as it
// looks for a program's libraries (the calling program's run path, the
// library search variable, the system's folders; on Windows the program's
// own folder first). A module of that name that is loaded already is that
// module. Null when it cannot be loaded, with the system's reason in `error`.
Module *load_module(const std::string &file, std::string &error);

// The module of that path or file name when the process has it loaded
// already; null otherwise. Nothing is loaded.
Module *loaded_module(const std::string &file);

// The address of the function (or object) `name` of the module; null when
// it has none.
void *find_symbol(Module *module, const char *name);

// The file the module was loaded from, as a full path (links resolved where
// the system has them); empty when it cannot be told.
std::string module_path(Module *module);

}  // namespace talvex_platform
