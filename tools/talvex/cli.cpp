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
#include "suggest.h"
#include "talvex_version.h"

namespace talvex_tool {

// Turns the command line into one subcommand run and an exit code. run() builds the Tool, moves
// options typed ahead of the subcommand behind it, and lets CLI11 parse the rearranged arguments.
// The parsed subcommand then goes to run_subcommand, which loads the libraries if it needs boards
// and turns exceptions into a line on stderr and a code. Refused command lines end in usage_error
// instead. Normal output is flushed before its code is returned, so a failed flush becomes a
// failure.
const char *const kNumbersNote = "Numbers are decimal or 0x-hexadecimal.";
// A const pointer at namespace scope is local to its source file by default; the extern
// declarations in cli.h give these external linkage, so that other sources can use them.
const char *const kSubcommandExitCodes = "Exit codes: 0 success, 1 failure, 2 bad usage, 3 no bridge API library.";
const char *const kExitCodesNote =
    "Exit codes: 0 success; 1 failure: a status that the library reported, printed as its value and name, "
    "like 0x213 (resource not obtained), or a file that could not be read or written; 2 bad usage; 3 no bridge "
    "API library (or no access library) could be loaded, said in one line with the ways forward: the bridge "
    "vendor's library for the boards in the machine, or the simulated boards.";

namespace {

// "talvex read: OFFSET is required", and where to read more; a value that
// its check refused is one line that already says what is accepted.
int usage_error(CLI::App &app, const std::string &message, bool hint = true) {
    // get_subcommands() holds the subcommands parsed so far: an error after `read` was recognised
    // starts with "talvex read", one before any parse with plain "talvex".
    std::string where = "talvex";
    for (const CLI::App *command : app.get_subcommands()) where += " " + command->get_name();
    std::fprintf(stderr, "%s: %s\n", where.c_str(), message.c_str());
    if (hint) std::fprintf(stderr, "Run '%s --help' for more information.\n", where.c_str());
    return kExitUsage;
}

std::vector<std::string> subcommand_list(const Tool &tool) {
    std::vector<std::string> names;
    for (const auto &subcommand : tool.subcommands) {
        if (subcommand->command().get_group().empty()) continue;  // one the build lacks
        names.push_back(subcommand->command().get_name());
    }
    return names;
}

std::string subcommand_names(const Tool &tool) {
    std::string names;
    for (const std::string &name : subcommand_list(tool)) names += (names.empty() ? "" : ", ") + name;
    return names;
}

// Every name of every option of a command: "--board", "-b", ...
std::vector<std::string> option_names(const CLI::App &command) {
    // CLI11 keeps names without their dashes; they are put back so that the names compare with
    // what option_name() returns.
    std::vector<std::string> names;
    for (const CLI::Option *option : command.get_options()) {
        for (const std::string &name : option->get_lnames()) names.push_back("--" + name);
        for (const std::string &name : option->get_snames()) names.push_back("-" + name);
    }
    return names;
}

// Compares whole arguments, so a top-level option in any other spelling is treated like an option
// of a subcommand.
bool is_top_option(const std::string &arg) {
    return arg == "-h" || arg == "--help" || arg == "-V" || arg == "--version";
}

// The option's name in an argument: "--board" of "--board=2", "-b" of "-b2".
std::string option_name(const std::string &arg) {
    // Without '=' the find gives npos, and substr then keeps the whole argument.
    if (arg.rfind("--", 0) == 0) return arg.substr(0, arg.find('='));
    return arg.substr(0, 2);
}
bool has_value(const std::string &arg) {
    return arg.rfind("--", 0) == 0 ? arg.find('=') != std::string::npos : arg.size() > 2;
}

// Options given before the subcommand (talvex --board 2 read 0) go after
// it, where the subcommand takes them, when it has them; one that it does
// not have is refused with where options go. Returns the arguments to parse.
std::vector<std::string> options_after_subcommand(const Tool &tool, const std::vector<std::string> &args) {
    // Starts past the program name. The loop's last ++at still runs after a match, so the name is
    // at `at - 1`: for `talvex --board 2 read 0`, at ends as 4 and name_at is 3.
    std::size_t at = 1;
    const Subcommand *found = nullptr;
    for (; at < args.size() && found == nullptr; ++at) {
        // Help, version and "--" stop the search, and the arguments reach the parser as typed.
        if (args[at] == "--" || is_top_option(args[at])) return args;
        // Indexing is valid for an empty argument too: it reads the terminating null.
        if (args[at][0] == '-') continue;
        for (const auto &subcommand : tool.subcommands) {
            if (subcommand->command().get_name() == args[at]) found = subcommand.get();
        }
    }
    if (found == nullptr) return args;
    const std::size_t name_at = at - 1;
    if (name_at == 1) return args;
    const CLI::App &command = found->command();
    std::vector<std::string> moved;
    for (std::size_t i = 1; i < name_at; ++i) {
        const std::string &arg = args[i];
        const std::string name = arg[0] == '-' ? option_name(arg) : arg;
        const CLI::Option *option = arg[0] == '-' ? command.get_option_no_throw(name) : nullptr;
        // A bare word that no option before it took as its value ends here as well, as does a name
        // that belongs to a positional.
        if (option == nullptr || !option->nonpositional()) {
            throw UsageError("'" + arg + "' is not an option of talvex itself: options go after the subcommand, " +
                             (arg[0] == '-' ? "and " + command.get_name() + " has no " + name + did_you_mean(name, option_names(command)) : "as in talvex " + command.get_name() + " --board 2"));
        }
        moved.push_back(arg);
        // Flags expect no items and move alone. Another option takes the next argument along,
        // unless its value is attached, as in "--board=2" or "-b2".
        if (option->get_items_expected_min() != 0 && !has_value(arg)) {
            // The next argument would be the subcommand's name itself, as in `talvex --board
            // read`.
            if (i + 1 >= name_at) throw UsageError(name + " needs a value: talvex " + command.get_name() + " " + name + " VALUE");
            moved.push_back(args[++i]);
        }
    }
    // `talvex --board 2 read 0` becomes `talvex read --board 2 0`: the moved options keep their
    // order and come ahead of what followed the subcommand.
    std::vector<std::string> result = {args[0], args[name_at]};
    result.insert(result.end(), moved.begin(), moved.end());
    result.insert(result.end(), args.begin() + static_cast<std::ptrdiff_t>(name_at) + 1, args.end());
    return result;
}

// What CLI11 says of an argument a command does not take, with the option
// that it most likely was meant to be.
std::string not_expected(const CLI::App &command, const std::string &message) {
    // Reports the first leftover that looks like an option; with none, `message` comes back
    // unchanged. A caller that passes an empty message can thus tell that there was no such
    // leftover.
    for (const std::string &extra : command.remaining()) {
        if (extra.size() < 2 || extra[0] != '-') continue;
        const std::string name = option_name(extra);
        const std::string hint = did_you_mean(name, option_names(command));
        const std::string of = command.get_parent() == nullptr ? "talvex" : command.get_name();
        return name + " is not an option of " + of + hint;
    }
    return message;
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
        // Inside the try, so that a library that cannot be loaded gets its own line and exit code
        // below. Subcommands that need no boards run without this step.
        if (subcommand.needs_boards()) require_libraries();
        const int code = subcommand.run();
        // Flushing belongs to the run: if it throws a Failure, the handler below replaces the
        // subcommand's code with 1.
        finish_output();
        return code;
    } catch (const UsageError &e) {
        // usage_error() builds the name from an app's parsed subcommands, so it needs the parent:
        // given the subcommand itself, it would print "talvex" and not "talvex read".
        return usage_error(subcommand.command().get_parent() != nullptr ? *subcommand.command().get_parent()
                                                                        : subcommand.command(),
                           e.what());
    } catch (const MissingLibrary &e) {
        // MissingLibrary is a std::runtime_error, so this handler must stay above the one for
        // std::exception, which would end in exit code 1.
        std::fprintf(stderr, "talvex: %s\n", missing_library_line(e, command_line).c_str());
        return kExitNoLibrary;
    } catch (const Interrupted &e) {
        std::fprintf(stderr, "talvex: %s\n", e.what());
        // The shells' convention for a run ended by a signal: signal 2 gives 130.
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
        // What was printed before the failure, such as the JSON object of a failed autocal, still
        // has to go out.
        finish_output();
    } catch (const Failure &) {
        // The run has failed and said why already; lost output changes nothing.
    }
    return kExitFailure;
}

}  // namespace

// "'reed' is not a subcommand; did you mean 'read'? The subcommands are ..."
std::string not_a_subcommand(const Tool &tool, const std::string &typed) {
    const std::string hint = did_you_mean(typed, subcommand_list(tool));
    // With a suggestion the list starts a new sentence; without one it continues the same sentence
    // after a semicolon.
    return "'" + typed + "' is not a subcommand" + (hint.empty() ? "; the subcommands are " : hint + " The subcommands are ") +
           subcommand_names(tool);
}

std::unique_ptr<Tool> define_tool() {
    auto tool = std::make_unique<Tool>();
    CLI::App &app = tool->app;
    app.name("talvex");
    app.description("talvex - find and drive TALVEX boards through the access library: the boards in the machine, "
                    "or the simulated boards of the bridge simulator.");
    app.set_version_flag("-V,--version", TALVEX_TOOL_VERSION, "Print the version and exit");
    app.require_subcommand(1, 1);

// For a listed name such as autocal this expands to a call of make_autocal_subcommand(app), so
// each name in the list needs a function named that way.
#define TALVEX_TOOL_MAKE_SUBCOMMAND(name) tool->subcommands.push_back(make_##name##_subcommand(app));
    TALVEX_TOOL_SUBCOMMANDS(TALVEX_TOOL_MAKE_SUBCOMMAND)
#undef TALVEX_TOOL_MAKE_SUBCOMMAND

    app.footer(std::string(kNumbersNote) + " " + kExitCodesNote +
               "\nRun 'talvex help SUBCOMMAND' or 'talvex SUBCOMMAND --help' for the options of a subcommand; "
               "they go after it.");
    // Runs after the subcommands exist. Null notes are left out, and a null exit_status() falls
    // back to the common paragraph.
    for (const auto &subcommand : tool->subcommands) {
        std::string footer;
        if (const char *notes = subcommand->notes()) footer = std::string(notes) + "\n";
        const char *exit_status = subcommand->exit_status();
        subcommand->command().footer(footer + kNumbersNote + " " +
                                     (exit_status != nullptr ? exit_status : kSubcommandExitCodes));
    }
    return tool;
}

int run(int argc, const char *const *argv) {
    const std::unique_ptr<Tool> tool = define_tool();
    CLI::App &app = tool->app;
    std::vector<std::string> args(argv, argv + argc);
    try {
        args = options_after_subcommand(*tool, args);
    } catch (const UsageError &e) {
        return usage_error(app, e.what());
    }
    std::vector<const char *> arguments;
    // These pointers refer into `args`, which must not change until the parse is done.
    for (const std::string &arg : args) arguments.push_back(arg.c_str());
    try {
        // CLI11's help, version, validation and extras exceptions all derive from ParseError, so
        // their handlers have to come before its own.
        app.parse(static_cast<int>(arguments.size()), arguments.data());
    } catch (const CLI::CallForHelp &e) {
        std::ostringstream help;
        // CLI11 writes the help into a string here, so that it goes through out() and a failed
        // flush is noticed.
        const int code = app.exit(e, help, help);
        out(help.str());
        return finished(code);
    } catch (const CLI::CallForVersion &) {
        out(std::string("talvex ") + TALVEX_TOOL_VERSION + "\n" + bridge_line() + "\n");
        return finished(kExitOk);
    } catch (const CLI::ValidationError &e) {
        return usage_error(app, e.what(), false);
    } catch (const CLI::ExtrasError &e) {
        const auto parsed = app.get_subcommands();
        if (parsed.empty() && args.size() > 1 && args[1][0] != '-') {
            return usage_error(app, not_a_subcommand(*tool, args[1]));
        }
        return usage_error(app, not_expected(parsed.empty() ? app : *parsed.front(), e.what()));
    } catch (const CLI::ParseError &e) {
        // A mistyped subcommand can also surface as the required subcommand missing, not as a
        // leftover word.
        if (app.get_subcommands().empty() && args.size() > 1 && args[1][0] != '-') {
            return usage_error(app, not_a_subcommand(*tool, args[1]));
        }
        // A mistyped option also makes a required one missing: the slip comes first.
        if (const auto parsed = app.get_subcommands(); !parsed.empty()) {
            const std::string said = not_expected(*parsed.front(), "");
            if (!said.empty()) return usage_error(app, said);
        }
        // Nothing was parsed and the first argument is an unknown option, as in `talvex --bord 2`.
        if (app.get_subcommands().empty() && args.size() > 1 && args[1][0] == '-' && !is_top_option(args[1])) {
            return usage_error(app, option_name(args[1]) + " is not an option of talvex itself" +
                                        did_you_mean(option_name(args[1]), option_names(app)) +
                                        "; a subcommand comes first, then its options: talvex SUBCOMMAND [OPTIONS]");
        }
        return usage_error(app, e.what());
    }
    // A successful parse leaves exactly one subcommand parsed, as require_subcommand(1, 1)
    // demands.
    for (const auto &subcommand : tool->subcommands) {
        if (subcommand->command().parsed()) {
            return run_subcommand(*subcommand, args);
        }
    }
    return kExitUsage;
}

}  // namespace talvex_tool
