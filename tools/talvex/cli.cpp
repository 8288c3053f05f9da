// The command line: the subcommands, their help, and the exit codes.
#include "cli.h"

#include <cstdio>
#include <exception>
#include <sstream>
#include <string>
#include <vector>

#include "bridge_library.h"
#include "errors.h"
#include "hints.h"
#include "output.h"
#include "talvex_version.h"

namespace talvex_tool {

const char *const kNumbersNote = "Numbers are decimal or 0x-hexadecimal.";
const char *const kExitCodesNote =
    "Exit codes: 0 success; 1 failure: a status that the library reported, printed as its value and name, "
    "like 0x213 (resource not obtained), or a file that could not be read or written; 2 bad usage; 3 no bridge "
    "API library (or no access library) could be loaded, said in one line with the ways forward: the bridge "
    "vendor's library for the boards in the machine, or the simulated boards.";

namespace {

// "talvex read: OFFSET is required", and where to read more; a value that
// its check refused is one line that already says what is accepted.
int usage_error(CLI::App &app, const std::string &message, bool hint = true) {
    std::string where = "talvex";
    for (const CLI::App *command : app.get_subcommands()) where += " " + command->get_name();
    std::fprintf(stderr, "%s: %s\n", where.c_str(), message.c_str());
    if (hint) std::fprintf(stderr, "Run '%s --help' for more information.\n", where.c_str());
    return kExitUsage;
}

std::string subcommand_names(const Tool &tool) {
    std::string names;
    for (const auto &subcommand : tool.subcommands) {
        if (subcommand->command().get_group().empty()) continue;  // one the build lacks
        names += (names.empty() ? "" : ", ") + subcommand->command().get_name();
    }
    return names;
}

// The exit code once standard output is flushed: a failure if it was not.
int finished(int code) {
    try {
        finish_output();
    } catch (const Failure &e) {
        std::fprintf(stderr, "talvex: %s\n", e.what());
        return kExitFailure;
    }
    return code;
}

// Runs the parsed subcommand, once the libraries it needs are loaded; its
// failure is printed here. `command_line` is the tool's, as given.
int run_subcommand(Subcommand &subcommand, const std::vector<std::string> &command_line) {
    try {
        if (subcommand.needs_boards()) require_libraries();
        const int code = subcommand.run();
        finish_output();
        return code;
    } catch (const UsageError &e) {
        return usage_error(subcommand.command().get_parent() != nullptr ? *subcommand.command().get_parent()
                                                                        : subcommand.command(),
                           e.what());
    } catch (const MissingLibrary &e) {
        std::fprintf(stderr, "talvex: %s\n", missing_library_line(e, command_line).c_str());
        return kExitNoLibrary;
    } catch (const Interrupted &e) {
        std::fprintf(stderr, "talvex: %s\n", e.what());
        return 128 + e.signal;
    } catch (const Failure &e) {
        std::fprintf(stderr, "talvex: %s\n", e.what());
        if (!e.hint.empty()) std::fprintf(stderr, "talvex: hint: %s\n", e.hint.c_str());
    } catch (const talvex::Error &e) {
        std::fprintf(stderr, "talvex: %s\n", e.what());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "talvex: %s failed: %s\n", subcommand.command().get_name().c_str(), e.what());
    }
    try {
        finish_output();
    } catch (const Failure &) {
        // The run has failed and said why already; lost output changes nothing.
    }
    return kExitFailure;
}

}  // namespace

std::unique_ptr<Tool> define_tool() {
    auto tool = std::make_unique<Tool>();
    CLI::App &app = tool->app;
    app.name("talvex");
    app.description("talvex - find and drive TALVEX boards through the access library: the boards in the machine, "
                    "or the simulated boards of the bridge simulator.");
    app.set_version_flag("--version", TALVEX_TOOL_VERSION, "Print the version and exit");
    app.require_subcommand(1, 1);

#define TALVEX_TOOL_MAKE_SUBCOMMAND(name) tool->subcommands.push_back(make_##name##_subcommand(app));
    TALVEX_TOOL_SUBCOMMANDS(TALVEX_TOOL_MAKE_SUBCOMMAND)
#undef TALVEX_TOOL_MAKE_SUBCOMMAND

    app.footer(std::string(kNumbersNote) + " " + kExitCodesNote +
               "\nRun 'talvex SUBCOMMAND --help' for the options of a subcommand.");
    for (const auto &subcommand : tool->subcommands) {
        std::string footer;
        if (const char *notes = subcommand->notes()) footer = std::string(notes) + "\n";
        subcommand->command().footer(footer + kNumbersNote +
                                     " Exit codes: 0 success, 1 failure, 2 bad usage, 3 no bridge API library.");
    }
    return tool;
}

int run(int argc, const char *const *argv) {
    const std::unique_ptr<Tool> tool = define_tool();
    CLI::App &app = tool->app;
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        std::ostringstream help;
        const int code = app.exit(e, help, help);
        out(help.str());
        return finished(code);
    } catch (const CLI::CallForVersion &) {
        out(std::string("talvex ") + TALVEX_TOOL_VERSION + "\n" + bridge_line() + "\n");
        return finished(kExitOk);
    } catch (const CLI::ValidationError &e) {
        return usage_error(app, e.what(), false);
    } catch (const CLI::ParseError &e) {
        if (app.get_subcommands().empty() && argc > 1 && argv[1][0] != '-') {
            return usage_error(app, "'" + std::string(argv[1]) + "' is not a subcommand; the subcommands are " +
                                        subcommand_names(*tool));
        }
        return usage_error(app, e.what());
    }
    for (const auto &subcommand : tool->subcommands) {
        if (subcommand->command().parsed()) {
            return run_subcommand(*subcommand, std::vector<std::string>(argv, argv + argc));
        }
    }
    return kExitUsage;
}

}  // namespace talvex_tool
