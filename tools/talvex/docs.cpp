/*
 * Builds two texts from one tool definition: a manual page in roff and a bash completion script.
 * Both walk the tool's subcommands, skip the hidden ones, and read each command's options through
 * items_of(), which flattens the CLI::App data into plain Item records. The page then formats
 * those records with roff macros, while the script turns them into case branches and word lists.
 * Both are built up in a string from front to back, so the order of the appends is the order of
 * the output. Nothing is written to a file here; the callers receive the finished string.
 */
#include "docs.h"

#include <iterator>
#include <vector>

#include "roff.h"
#include "talvex_version.h"

namespace talvex_tool {

namespace {

using talvex_roff::roff_text;

// One option or argument of a subcommand, as the manual and the completion
// describe it.
struct Item {
    std::vector<std::string> names;  // "-b", "--board"; empty for an argument
    std::string value;                // "N", "FILE", "bin|csv"; an argument's name; empty for a flag
    // Kept apart from value because for an argument value holds the name to print;
    // bash_completion() still needs the type, to find the words that the argument can take.
    std::string type;                 // what the value is: "N", "FILE", "bin|csv"
    std::string description;
    bool required = false;
};

// Flattens a command's options into Items, in the order that get_options() gives them. An option
// without short or long names is an argument, and the callers recognise it by its empty names.
std::vector<Item> items_of(const CLI::App &command) {
    std::vector<Item> items;
    for (const CLI::Option *option : command.get_options()) {
        Item item;
        // Short names go in before long ones, so names.back() is a long name whenever there is
        // one; synopsis() relies on this order.
        for (const std::string &name : option->get_snames()) item.names.push_back("-" + name);
        for (const std::string &name : option->get_lnames()) item.names.push_back("--" + name);
        // A type size of 0 marks a flag, which takes no value. Its type and value then stay empty,
        // and that is how the page and the completion know that nothing follows the name.
        if (option->get_type_size() != 0) {
            item.type = option->get_type_name();
            // A type such as "N:CHECK" is cut to "N". Without a colon, find() returns npos and
            // substr() keeps the whole text.
            item.type = item.type.substr(0, item.type.find(':'));  // without its check's description
        }
        // An argument shows its positional name, which get_name(true) asks for; an option shows
        // the type of its value.
        item.value = item.names.empty() ? option->get_name(true) : item.type;
        item.description = option->get_description();
        item.required = option->get_required();
        items.push_back(std::move(item));
    }
    return items;
}

// The words a value can take, when it names them ("bin|csv").
std::vector<std::string> choices(const std::string &value) {
    std::vector<std::string> words;
    // No bar means that the value is a kind such as "N" or "FILE", not a list, and the empty
    // result tells the caller so.
    if (value.find('|') == std::string::npos) return words;
    std::size_t start = 0;
    // For "bin|csv" the bar is found at 3, "bin" is pushed and start becomes 4. The next search
    // finds no bar, so the loop ends and the remainder from 4, "csv", is added after it.
    for (std::size_t bar; (bar = value.find('|', start)) != std::string::npos; start = bar + 1) {
        words.push_back(value.substr(start, bar - start));
    }
    words.push_back(value.substr(start));
    return words;
}

// A subcommand that --help leaves out (a build's panel that it lacks).
bool hidden(const CLI::App &command) { return command.get_group().empty(); }

// Only the text passes through roff_text(); the font changes are added around its result, so they
// reach roff as commands. Ending with \fR returns to the roman font, so that the style does not
// run on into what follows.
std::string bold(const std::string &text) { return "\\fB" + roff_text(text) + "\\fR"; }
std::string italic(const std::string &text) { return "\\fI" + roff_text(text) + "\\fR"; }

// "talvex read [options] OFFSET", in roff.
std::string synopsis(const CLI::App &command, const std::vector<Item> &items) {
    std::string line = bold("talvex " + command.get_name());
    for (const Item &item : items) {
        // Arguments are shown in any case, in brackets when they may be left out. Of the named
        // options only the required ones are spelled out; the others are covered by the closing
        // [options].
        if (item.names.empty()) {
            line += " " + (item.required ? italic(item.value) : "[" + italic(item.value) + "]");
        } else if (item.required) {
            line += " " + bold(item.names.back()) + " " + italic(item.value);
        }
    }
    return line + " [" + italic("options") + "]";
}

// Every variable that the tool, the simulated bridge API and the tracing
// bridge API read, with what it does (a test checks the list against the
// sources' getenv and environment calls).
struct Variable {
    const char *name;
    const char *text;
};
// The preprocessor picks the last entries, so the page describes the platform that this file is
// compiled for. The order here is the order in the ENVIRONMENT section.
constexpr Variable kEnvironment[] = {
    {"PLXSIM_DEVICES",
     "The simulated bridge API makes its boards from it until a test resets the simulator: comma-separated entries "
     "VVVV:SSSS@BB.SS (hexadecimal vendor ID, sub-device ID, bus and slot), for example "
     "10B5:2306@01.04,10B5:3100@02.08. Every device of vendor 10B5 is a TALVEX board. Set and empty, there are no "
     "boards; unset, there are two boards with a device of another vendor between them. Each run of talvex has its "
     "own simulated boards. The vendor's bridge library ignores it: its boards are those of the machine."},
    {"PLXSIM_SHARED",
     "NAME (1 to 64 letters, digits, '.', '_' or '-'): the simulated boards live in shared memory of that name, so "
     "that every process with the same NAME sees the same registers and data ports, as on hardware; a second run "
     "of talvex then sees what the first wrote. Unset, each run has boards of its own."},
    {"TALVEX_TRACE_BRIDGE",
     "The real bridge library behind the tracing bridge API: talvex trace traces the calls to it (by default the "
     "one talvex runs on) and sets it for the program it runs; the tracer refuses to start without it."},
    {"TALVEX_TRACE_FILE",
     "Where the tracer writes its lines (%p: the process id); unset, the standard error. talvex trace sets it."},
    {"TALVEX_TRACE_FORMAT", "text (the default) or json: the tracer's lines. talvex trace --json sets json."},
    {"TALVEX_TRACE_START",
     "The monotonic clock's nanoseconds at which the trace began, from which its lines count; talvex trace sets "
     "it."},
#if defined(_WIN32)
    {"PATH",
     "talvex trace looks for its COMMAND in it, and puts the tracing bridge API's folder first in it for the "
     "program it runs."},
#else
    {"LD_LIBRARY_PATH",
     "talvex trace puts the tracing bridge API's folder first in it for the program it runs; plxsim-run(1) puts "
     "the simulator's folder there, so that talvex runs on the simulated boards."},
    {"PATH", "talvex trace looks for its COMMAND in it."},
#endif
};

constexpr const char *kFiles =
    "Files of words are binary (little-endian 32-bit words) or CSV (one word per line; send also takes 0x words, "
    "spaces around a word and blank lines). The format is --format, or else the file's extension, .bin or .csv; "
    "for -, standard output of capture or standard input of send, --format must be given.";

}  // namespace

// Appends the sections from top to bottom. Lines that start with a dot are roff macros and must
// begin a line, which is why the pieces before them end with a newline. Variable text goes through
// roff_text() on its way in, except the subcommand name in the .SS heading.
std::string manual_page(const Tool &tool) {
    const CLI::App &app = tool.app;
    std::string page;
    page += ".TH TALVEX 1 \"\" \"talvex " TALVEX_TOOL_VERSION "\" \"User Commands\"\n";
    page += ".SH NAME\ntalvex \\- find and drive TALVEX boards through the access library\n";
    page += ".SH SYNOPSIS\n" + bold("talvex") + " " + italic("subcommand") + " [" + italic("options") + "]\n.br\n" +
            bold("talvex") + " [" + bold("--help") + "|" + bold("--version") + "]\n";
    std::string description = app.get_description();
    // rfind() with position 0 tests only the start of the text. The prefix "talvex - " is 9
    // characters long, and once it is removed the first letter is raised to a capital, since it
    // now opens a sentence: "talvex - drive boards" becomes "Drive boards".
    if (description.rfind("talvex - ", 0) == 0) {
        description.erase(0, 9);
        if (!description.empty() && description[0] >= 'a' && description[0] <= 'z') description[0] -= 'a' - 'A';
    }
    page += ".SH DESCRIPTION\n" + roff_text(description) + "\n.PP\n" +
            roff_text("talvex --version names the version and the bridge API library that was loaded, with its path, and "
                 "whether it is the simulator, or the one it looked for when none could be loaded. talvex starts "
                 "without a bridge API library: --help, --version and every subcommand's --help work, and a "
                 "subcommand that needs the boards stops with one line and exit status 3. Results go to standard output; diagnostics, hints, the progress bar "
                 "and the spinner to standard error. Every write to standard output is checked: output that "
                 "cannot be written is a failure.") +
            "\n";
    page += ".SH SUBCOMMANDS\n";
    for (const auto &subcommand : tool.subcommands) {
        const CLI::App &command = subcommand->command();
        if (hidden(command)) continue;
        const std::vector<Item> items = items_of(command);
        page += ".SS \"" + command.get_name() + "\"\n" + synopsis(command, items) + "\n.PP\n" +
                roff_text(command.get_description()) + ".\n";
        // notes() and exit_status() may return null, and then no paragraph is added, not even its
        // .PP.
        if (const char *notes = subcommand->notes()) page += ".PP\n" + roff_text(notes) + "\n";
        if (const char *exit_status = subcommand->exit_status()) page += ".PP\n" + roff_text(exit_status) + "\n";
        // Each .TP takes the next line as the tag and the text after it as the indented body. The
        // tag must therefore stay on one line, ended by the newline that is added before the
        // description.
        for (const Item &item : items) {
            page += ".TP\n";
            if (item.names.empty()) {
                page += italic(item.value);
            } else {
                for (std::size_t i = 0; i < item.names.size(); ++i) page += (i ? ", " : "") + bold(item.names[i]);
                if (!item.value.empty()) page += " " + italic(item.value);
            }
            page += "\n" + roff_text(item.description) + (item.required ? " (required)" : "") + "\n";
        }
    }
    page += ".SH NUMBERS\n" + roff_text(kNumbersNote) + " " +
            roff_text("A leading zero (010, which elsewhere would be octal), a sign, text after the number or a value "
                 "out of range is refused with one line that names the argument and what it takes.") +
            "\n";
    page += ".SH FILES OF WORDS\n" + roff_text(kFiles) + "\n";
    page += ".SH EXIT STATUS\n" + roff_text(kExitCodesNote) + "\n.PP\n" +
            roff_text("capture and send stopped by SIGINT, SIGTERM or SIGHUP exit with 130, 143 or 129, after one line that says "
                 "how far they got and what was kept. record exits 0 when a limit (--duration, --words, --max-size) "
                 "stopped it and 130, 143 or 129 when a signal did, its file complete in both; monitor exits 0 at "
                 "--count or --timeout and 130, 143 or 129 on a signal, once the board is as it was. trace has exit "
                 "codes of its own (its section).") +
            "\n";
    page += ".SH ENVIRONMENT\n";
    for (const Variable &variable : kEnvironment) {
        page += ".TP\n.B " + roff_text(variable.name) + "\n" + roff_text(variable.text) + "\n";
    }
    // .nf turns off line filling, so each command keeps a line of its own; .fi turns it on again
    // for the sections after it.
    page += ".SH EXAMPLES\n.nf\n" +
            roff_text("talvex demo\n"
                 "talvex scan --json\n"
                 "talvex read 0x0\n"
                 "talvex capture --words 100000 --out words.bin\n"
                 "talvex record --out run.h5 --duration 10s\n"
                 "talvex monitor dma0 field0=1 --count 5\n"
                 "talvex regs --json\n"
                 "talvex help record\n"
                 "talvex capture -n 16 -O - -f csv | head\n"
                 "PLXSIM_DEVICES=10B5:2306@01.04 talvex send --in words.csv --channel 1\n"
                 "talvex panel --port 8080") +
            "\n.fi\n";
    // The reference of the library's functions, the simulator's control
    // functions and the runner of the simulated boards.
    page += ".SH \"SEE ALSO\"\n";
    // The space before the section number matters: .BR sets its arguments alternately in bold and
    // roman, so the name comes out bold and "(3)" roman, with no space between them.
    const char *const see_also[] = {"plxsim-run (1)",          "TALVEX_FindBoards (3)",  "TALVEX_Get_Handle (3)",
                                    "TALVEX_DMA_FROM_Buffer (3)", "TALVEX_Autocal (3)",     "PlxSim_Reset (3)",
                                    "PlxSim_AddDevice (3)"};
    for (std::size_t i = 0; i < std::size(see_also); ++i) {
        // The comma is attached to the section number and left out after the last entry, so the
        // list reads as one sentence part.
        page += std::string(".BR ") + see_also[i] + (i + 1 < std::size(see_also) ? ",\n" : "\n");
    }
    page += ".PP\n" +
            roff_text("The HTML reference of every function, and the documents of the project, in the documentation "
                 "folder of the development files (share/doc/talvex, or /usr/share/doc/libtalvex-dev).") +
            "\n";
    return page;
}

// Generates a function that first finds the subcommand on the command line, then offers words for
// it. Each visible subcommand gets one case branch, which either fills COMPREPLY itself and
// returns, or sets words for the compgen call at the end.
std::string bash_completion(const Tool &tool) {
    std::string subcommands;
    for (const auto &subcommand : tool.subcommands) {
        if (!hidden(subcommand->command())) subcommands += subcommand->command().get_name() + " ";
    }
    std::string top;
    for (const Item &item : items_of(tool.app)) {
        for (const std::string &name : item.names) top += name + " ";
    }
    // Removes the space after the last name. The top level must have at least one named option,
    // because pop_back() on an empty string is undefined.
    top.pop_back();

    // The generated loop stops before COMP_CWORD, so the word still being typed does not count as
    // the subcommand. Until one is complete, the '' branch offers subcommands and top-level
    // options; subcommands ends with a space, so the two lists join without running together.
    std::string script =
        "# bash completion for talvex(1), made from the tool's own definition of its subcommands.\n"
        "_talvex() {\n"
        "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} subcommand= i\n"
        "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
        "        if [[ ${COMP_WORDS[i]} != -* ]]; then subcommand=${COMP_WORDS[i]}; break; fi\n"
        "    done\n"
        "    local words\n"
        "    case $subcommand in\n"
        "    '')\n"
        "        words=\"" + subcommands + top + "\" ;;\n";
    for (const auto &subcommand : tool.subcommands) {
        const CLI::App &command = subcommand->command();
        if (hidden(command)) continue;
        const std::vector<Item> items = items_of(command);
        std::string values, names, arguments;
        for (const Item &item : items) {
            // An argument has no name to match against the previous word, so its choices join the
            // general word list. One without a list of choices adds nothing.
            if (item.names.empty()) {
                for (const std::string &word : choices(item.type)) arguments += word + " ";
                continue;
            }
            // Builds a shell case pattern such as "-b|--board", so that either spelling as the
            // previous word leads to the same action.
            std::string joined;
            for (const std::string &name : item.names) {
                joined += (joined.empty() ? "" : "|") + name;
                names += name + " ";
            }
            // A flag is offered by name, but gets no branch on the previous word: what follows it
            // is completed like any other word.
            if (item.value.empty()) continue;
            std::string action;
            if (item.type == "FILE") {
                // The filenames option makes bash treat the results as paths, for example adding a
                // slash after a directory. Its errors are discarded, so the completion goes on
                // where compopt is not available.
                action = "compopt -o filenames 2>/dev/null; mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")";
            } else if (const std::vector<std::string> words = choices(item.type); !words.empty()) {
                std::string list;
                for (const std::string &word : words) list += (list.empty() ? "" : " ") + word;
                action = "mapfile -t COMPREPLY < <(compgen -W \"" + list + "\" -- \"$cur\")";
            } else {
                action = "COMPREPLY=()";  // a number: nothing to offer
            }
            // The return keeps the compgen call at the end of the function from replacing the
            // value's suggestions with option names.
            values += "        " + joined + ") " + action + "; return ;;\n";
        }
        // As with top, this drops the last space and needs at least one named option in the
        // subcommand.
        names.pop_back();
        script += "    " + command.get_name() + ")\n";
        // This block must come before the case on $prev: after --, words belong to the program
        // being run, and one that looks like an option of trace must not be completed as such. In
        // "talvex trace -- ls fi", i is 1 and -- is found at j = 2; word 3 is completed as a
        // command, word 4 as a file name.
        if (command.get_name() == "trace") {
            // After --, the program to run and then its arguments.
            script +=
                "        local j\n"
                "        for ((j = i + 1; j < COMP_CWORD; j++)); do\n"
                "            [[ ${COMP_WORDS[j]} == -- ]] || continue\n"
                "            if ((j + 1 == COMP_CWORD)); then\n"
                "                mapfile -t COMPREPLY < <(compgen -c -- \"$cur\" | sort -u)\n"
                "            else\n"
                "                compopt -o filenames 2>/dev/null; mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n"
                "            fi\n"
                "            return\n"
                "        done\n";
        }
        if (!values.empty()) script += "        case $prev in\n" + values + "        esac\n";
        // arguments is either empty or ends with a space, so names can follow it directly.
        script += "        words=\"" + arguments + names + "\" ;;\n";
    }
    // An unknown subcommand returns without suggestions. For the known ones, compgen keeps the
    // entries of words that start with the text typed so far.
    script +=
        "    *) return ;;\n"
        "    esac\n"
        "    mapfile -t COMPREPLY < <(compgen -W \"$words\" -- \"$cur\")\n"
        "}\n"
        "complete -F _talvex talvex\n";
    return script;
}

}  // namespace talvex_tool
