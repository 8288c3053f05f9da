// The tool as a whole: its command line, defined once from the subcommands,
// and the run that parses it, runs the subcommand and turns what happened
// into an exit code.
#pragma once

#include <CLI/CLI.hpp>

#include <memory>
#include <string>
#include <vector>

#include "subcommand.h"

namespace talvex_tool {

// The tool's definition: the top-level command with every subcommand and
// their options. The manual page and the shell completion are made from it
// too.
struct Tool {
    CLI::App app;
    std::vector<std::unique_ptr<Subcommand>> subcommands;
};
std::unique_ptr<Tool> define_tool();

// The text that ends the tool's --help and the manual page's description
// of numbers and exit codes.
extern const char *const kNumbersNote;
extern const char *const kExitCodesNote;
// A subcommand's exit codes, where it has no paragraph of its own.
extern const char *const kSubcommandExitCodes;
// The subcommand that a word most likely meant, and the line that says so:
// "'reed' is not a subcommand; did you mean 'read'? The subcommands are ...".
std::string not_a_subcommand(const Tool &tool, const std::string &typed);

// The whole tool: parses the command line, runs the subcommand, prints any
// failure on stderr, and returns the exit code (0, 1, 2 or 3; see
// kExitCodesNote).
int run(int argc, const char *const *argv);

}  // namespace talvex_tool
