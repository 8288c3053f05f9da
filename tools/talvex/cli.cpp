// The command line: subcommands, their options and help, and the exit codes.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "bench.h"
#include "commands.h"
#include "errors.h"
#include "numbers.h"
#include "panel/panel_command.h"
#include "talvex_version.h"

namespace talvex_tool {

namespace {

constexpr std::uint64_t kMaxWord = 0xFFFFFFFFu;

// A number option: decimal or 0x-hexadecimal within [min, max], handed on
// to CLI11 in decimal.
CLI::Validator number(std::uint64_t min, std::uint64_t max) {
    return CLI::Validator(
        [min, max](std::string &text) {
            std::string problem = check_number(text, min, max);
            if (problem.empty()) text = std::to_string(*parse_number(text));
            return problem;
        },
        "");
}

void add_board(CLI::App *command, Options &o) {
    command->add_option("-b,--board", o.board, "Board number, 1 to 10, as scan lists them (default 1)")
        ->type_name("N")
        ->check(number(1, TALVEX_MAX_BOARDS));
}

void add_channel(CLI::App *command, Options &o) {
    command->add_option("-c,--channel", o.channel, "DMA channel, 0 or 1 (default 0)")
        ->type_name("C")
        ->check(number(0, 1));
}

void add_format(CLI::App *command, Options &o) {
    command->add_option("-f,--format", o.format, "File format: bin (little-endian 32-bit words) or csv "
                                                 "(one decimal word per line); default: by the file's extension")
        ->type_name("bin|csv")
        ->check(CLI::IsMember({"bin", "csv"}));
}

// "talvex read: OFFSET is required", and where to read more.
int usage_error(CLI::App &app, const std::string &message) {
    std::string where = "talvex";
    for (const CLI::App *command : app.get_subcommands()) where += " " + command->get_name();
    std::fprintf(stderr, "%s: %s\nRun '%s --help' for more information.\n", where.c_str(), message.c_str(),
                 where.c_str());
    return kExitUsage;
}

struct Command {
    CLI::App *app;
    int (*run)(const Options &);
};

}  // namespace

int run_bench_command(const Options &o) {
    BenchOptions options;
    options.rounds = static_cast<int>(o.rounds);
    options.json = o.json;
    return run_bench(options, stdout);
}

int run(int argc, const char *const *argv) {
    Options o;
    CLI::App app{"talvex - find and drive TALVEX boards through the access library: the boards in the machine, "
                 "or the simulated boards of the bridge simulator."};
    app.set_version_flag("--version", TALVEX_TOOL_VERSION, "Print the version and exit");
    app.require_subcommand(1, 1);
    std::vector<Command> commands;

    auto *scan = app.add_subcommand("scan", "List the boards found: the discovery report, as the library wrote it");
    scan->add_flag("--json", o.json, "Print the boards as JSON");
    commands.push_back({scan, run_scan});

    auto *demo = app.add_subcommand("demo", "Run the typical use step by step: find, open, initialize, "
                                            "autocalibrate, set the modes, stream input by DMA, close");
    add_board(demo, o);
    demo->add_option("-k,--blocks", o.blocks, "Input transfers of 32768 words each (default 16)")
        ->type_name("K")
        ->check(number(1, 1000000));
    demo->add_flag("--json", o.json, "Print the steps and the result as JSON");
    commands.push_back({demo, run_demo});

    auto *read = app.add_subcommand("read", "Read a 32-bit register of the board (byte offset in BAR 2)");
    read->add_option("OFFSET", o.offset, "Byte offset of the register")
        ->required()
        ->type_name("NUMBER")
        ->check(number(0, kMaxWord));
    add_board(read, o);
    commands.push_back({read, run_read});

    auto *write = app.add_subcommand("write", "Write a 32-bit register of the board (byte offset in BAR 2)");
    write->add_option("OFFSET", o.offset, "Byte offset of the register")
        ->required()
        ->type_name("NUMBER")
        ->check(number(0, kMaxWord));
    write->add_option("VALUE", o.value, "The 32-bit value to write")
        ->required()
        ->type_name("NUMBER")
        ->check(number(0, kMaxWord));
    add_board(write, o);
    commands.push_back({write, run_write});

    auto *init = app.add_subcommand("init", "Initialize the board (every control bit back to 0)");
    add_board(init, o);
    commands.push_back({init, run_init});

    auto *mode = app.add_subcommand("mode", "Set the board's input mode, output mode, or both");
    auto *input_mode = mode->add_option("-i,--input", o.input_mode, "Input mode, 0 to 15")
                           ->type_name("M")
                           ->check(number(0, 15));
    auto *output_mode = mode->add_option("-o,--output", o.output_mode, "Output mode, 0 or 1")
                            ->type_name("M")
                            ->check(number(0, 1));
    add_board(mode, o);
    commands.push_back({mode, run_mode});

    auto *clear = app.add_subcommand("clear", "Clear the board's own input or output data buffer");
    clear->add_option("WHICH", o.side, "input or output")
        ->required()
        ->type_name("input|output")
        ->check(CLI::IsMember({"input", "output"}));
    add_board(clear, o);
    commands.push_back({clear, run_clear});

    auto *autocal = app.add_subcommand("autocal", "Run the board's autocalibration and wait for its end "
                                                  "(up to 10 s); exits 0 only when it passed");
    add_board(autocal, o);
    commands.push_back({autocal, run_autocal});

    auto *capture = app.add_subcommand("capture", "Capture input words by DMA into a file, complete or not at all");
    capture->add_option("-n,--words", o.words, "Words to capture, 1 to 4294967295")
        ->required()
        ->type_name("N")
        ->check(number(1, kMaxWord));
    capture->add_option("-O,--out", o.file, "The file to write (replaced only when the capture succeeded)")
        ->required()
        ->type_name("FILE");
    add_format(capture, o);
    add_channel(capture, o);
    capture->add_flag("--no-clear", o.no_clear, "Keep what the board's input buffer holds (no clear first)");
    add_board(capture, o);
    commands.push_back({capture, run_capture});

    auto *send = app.add_subcommand("send", "Send the words of a file to the board's output by DMA");
    send->add_option("-I,--in", o.file, "The file of words to send")
        ->required()
        ->type_name("FILE")
        ->check(CLI::ExistingFile);
    add_format(send, o);
    add_channel(send, o);
    send->add_flag("--no-clear", o.no_clear, "Keep what the board's output buffer holds (no clear first)");
    add_board(send, o);
    commands.push_back({send, run_send});

    auto *bench = app.add_subcommand("bench", "Measure the library beside the direct bridge path on board 1 "
                                              "(simulated boards)");
    bench->add_option("--rounds", o.rounds, "Rounds of measurements; medians are reported (default 9)")
        ->type_name("N")
        ->check(number(1, 1000));
    bench->add_flag("--json", o.json, "Print the figures as JSON");
    commands.push_back({bench, run_bench_command});
    commands.push_back({add_panel_command(app), run_panel});

    app.footer("Numbers are decimal or 0x-hexadecimal. Exit codes: 0 success; 1 failure: a status that the "
               "library reported, printed as its value and name, like 0x213 (resource not obtained), or a file "
               "that could not be read or written; 2 bad usage.\nRun 'talvex SUBCOMMAND --help' for the options "
               "of a subcommand.");
    for (const Command &command : commands) {
        command.app->footer("Numbers are decimal or 0x-hexadecimal. Exit codes: 0 success, 1 failure, 2 bad usage.");
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &) {
        std::printf("talvex %s\n", TALVEX_TOOL_VERSION);
        return kExitOk;
    } catch (const CLI::ParseError &e) {
        if (app.get_subcommands().empty() && argc > 1 && argv[1][0] != '-') {
            std::string names;
            for (const Command &command : commands) names += (names.empty() ? "" : ", ") + command.app->get_name();
            return usage_error(app, "'" + std::string(argv[1]) + "' is not a subcommand; the subcommands are " + names);
        }
        return usage_error(app, e.what());
    }
    o.set_input = input_mode->count() > 0;
    o.set_output = output_mode->count() > 0;

    for (const Command &command : commands) {
        if (!command.app->parsed()) continue;
        try {
            return command.run(o);
        } catch (const UsageError &e) {
            return usage_error(app, e.what());
        } catch (const Failure &e) {
            std::fprintf(stderr, "talvex: %s\n", e.what());
        } catch (const talvex::Error &e) {
            std::fprintf(stderr, "talvex: %s\n", e.what());
        } catch (const std::exception &e) {
            std::fprintf(stderr, "talvex: %s failed: %s\n", command.app->get_name().c_str(), e.what());
        }
        return kExitFailure;
    }
    return kExitUsage;
}

}  // namespace talvex_tool
