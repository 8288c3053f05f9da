// The tool's manual page and its bash completion, made from its own
// definition (define_tool()), so that they name exactly the subcommands and
// options that the tool has.
#pragma once

#include <string>

#include "cli.h"

namespace talvex_tool {

// talvex(1) in roff, for man.
std::string manual_page(const Tool &tool);

// A bash completion script: `complete -F _talvex talvex`.
std::string bash_completion(const Tool &tool);

}  // namespace talvex_tool
