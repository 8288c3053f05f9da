// The file of a loaded module, for the platform layer's Windows files.
#pragma once

#include <windows.h>

#include <filesystem>

namespace talvex_platform::windows {

// GetModuleFileNameW of the module (null: the program's own); empty when
// it cannot be told.
std::filesystem::path module_file(HMODULE module);

}  // namespace talvex_platform::windows
