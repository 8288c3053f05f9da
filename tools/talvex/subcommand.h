// One subcommand of the tool: its options, bound to members of its object,
// and the work that runs once the command line has been parsed.
//
// Each subcommand lives in commands/NAME.cpp and defines
//   std::unique_ptr<Subcommand> make_NAME_subcommand(CLI::App &tool);
// which adds it to the tool (usually through define<T>() below). The names
// are listed once, in TALVEX_TOOL_SUBCOMMANDS of tools/CMakeLists.txt, in
// the order that --help shows them; the list below is generated from it.
#pragma once

#include <CLI/CLI.hpp>

#include <memory>

#include "subcommand_list.h"

namespace talvex_tool {

class Subcommand {
public:
    explicit Subcommand(CLI::App &command) : command_(&command) {}
    virtual ~Subcommand() = default;
    Subcommand(const Subcommand &) = delete;
    Subcommand &operator=(const Subcommand &) = delete;

    // The work: returns the exit code, or throws UsageError (exit 2),
    // Failure or talvex::Error (exit 1), MissingLibrary (exit 3).
    virtual int run() = 0;

    // Text of its own for the help's footer and the manual page, if any.
    virtual const char *notes() const { return nullptr; }

    // Its exit status, where it has codes beyond the tool's own (0, 1, 2,
    // 3): one paragraph, in place of the tool's in its help.
    virtual const char *exit_status() const { return nullptr; }

    // Whether it works on the boards: the tool then loads the bridge API
    // library and the access library before run(), and stops with one line
    // (exit 3) when either is missing.
    virtual bool needs_boards() const { return true; }

    CLI::App &command() const { return *command_; }

private:
    CLI::App *command_;
};

// Adds the subcommand `name` to the tool and makes its object, which binds
// its options in its constructor.
template <class Command>
std::unique_ptr<Subcommand> define(CLI::App &tool, const char *name, const char *summary) {
    return std::make_unique<Command>(*tool.add_subcommand(name, summary));
}

#define TALVEX_TOOL_DECLARE_SUBCOMMAND(name) std::unique_ptr<Subcommand> make_##name##_subcommand(CLI::App &tool);
TALVEX_TOOL_SUBCOMMANDS(TALVEX_TOOL_DECLARE_SUBCOMMAND)
#undef TALVEX_TOOL_DECLARE_SUBCOMMAND

}  // namespace talvex_tool
