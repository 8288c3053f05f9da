// The tool's calls of the operating system are those of the platform layer
// (platform/ on the ground floor), which the tool's files name platform::.
#pragma once

#include "files.h"
#include "programs.h"
#include "signals.h"
#include "this_process.h"

namespace talvex_tool {

namespace platform = ::talvex_platform;

}  // namespace talvex_tool
