/*
 * Registers the panel subcommand and runs it, from option parsing to closing the board.
 * add_panel_command binds the options to one static object, which run_panel reads after parsing.
 * The HTTP server runs on its own thread while the calling thread polls a flag that the signal
 * handler sets; then the server is stopped, its thread joined, and only after that is the panel
 * shut down. Without TALVEX_HAVE_PANEL the subcommand still parses, but running it fails with an
 * explanation.
 */
#include "panel_command.h"

#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <string>

#include "errors.h"
#include "numbers.h"

#if TALVEX_HAVE_PANEL
#  include <atomic>
#  include <chrono>
#  include <thread>

#  include "access.h"
#  include "bridge_module.h"
#  include "panel.h"
#  include "server.h"
#endif

namespace talvex_tool {

namespace {

// board_option is kept beside the value so that run_panel can tell an explicit "-b 1" from the
// default 1: with no boards found, the first is an error and the second still serves the page.
struct PanelOptions {
    std::uint32_t board = 1;
    std::uint32_t port = 0;
    CLI::Option *board_option = nullptr;
};

// The object is static because CLI11 keeps references to its fields and writes them during
// parsing, after add_panel_command has returned.
PanelOptions &panel_options() {
    static PanelOptions options;
    return options;
}

// An empty result accepts the text. It is then rewritten as plain decimal, because CLI11 converts
// the validator's edited text, so the tool's own number notation decides what is read. The limits
// are captured by value, as the validator outlives this call.
CLI::Validator number_in(std::uint64_t min, std::uint64_t max) {
    return CLI::Validator(
        [min, max](std::string &text) {
            std::string problem = check_number(text, min, max);
            if (problem.empty()) text = std::to_string(*parse_number(text));
            return problem;
        },
        "");
}

#if TALVEX_HAVE_PANEL

volatile std::sig_atomic_t stop_requested = 0;

// Only sets the flag; stopping the server and closing the board are left to run_panel, since
// little else may be done inside a signal handler.
extern "C" void request_stop(int signal_number) {
    stop_requested = 1;
    std::signal(signal_number, SIG_DFL);  // a second one ends the process at once
}

#endif

}  // namespace

CLI::App *add_panel_command(CLI::App &app) {
    PanelOptions &o = panel_options();
    auto *panel = app.add_subcommand("panel", "Serve a test panel for the boards on 127.0.0.1: open the printed "
                                              "address in a browser; Ctrl-C stops it and closes the board");
    o.board_option = panel->add_option("-b,--board", o.board, "The board that the page shows first (default 1)")
                         ->type_name("N")
                         ->check(number_in(1, TALVEX_MAX_BOARDS));
    panel->add_option("-p,--port", o.port, "The TCP port on 127.0.0.1 (default 0: a free one, printed)")
        ->type_name("P")
        ->check(number_in(0, 65535));
    return panel;
}

#if TALVEX_HAVE_PANEL

int run_panel(const Options &) {
    const PanelOptions &o = panel_options();
    panel::BridgeModule bridge = panel::loaded_bridge();
    const std::string bridge_text =
        (bridge.path.empty() ? std::string("(not found)") : bridge.path) + (bridge.simulator() ? " (simulator)" : "");
    panel::Panel work(bridge, o.board);
    work.scan();
    const std::uint32_t count = work.board_count();
    if (o.board_option->count() > 0 && o.board > count) {
        throw Failure("board " + std::to_string(o.board) + " not found: " +
                      (count == 0   ? std::string("no boards found")
                       : count == 1 ? std::string("only board 1 found")
                                    : "boards 1 to " + std::to_string(count) + " found"));
    }

    panel::Server server(work, panel::new_token());
    // Binding comes before the address is printed: with port 0, the port is known only once the
    // socket is bound.
    if (server.bind(static_cast<int>(o.port)) < 0) {
        throw Failure("cannot listen on 127.0.0.1:" + std::to_string(o.port) + " (in use, or not allowed)");
    }
    std::printf("talvex panel: %u board%s found; bridge library %s\n", static_cast<unsigned>(count),
                count == 1 ? "" : "s", bridge_text.c_str());
    std::printf("talvex panel: open this address in a browser on this machine (Ctrl-C stops the panel):\n%s\n",
                server.address().c_str());
    // Stdout is usually fully buffered when it goes to a pipe or file, and the address would stay
    // unseen while the panel runs.
    std::fflush(stdout);

    stop_requested = 0;
    std::signal(SIGINT, request_stop);
    std::signal(SIGTERM, request_stop);
    std::atomic<bool> served{true};
    // The thread uses served and server by reference, so it must be joined before either goes out
    // of scope. If run() returns false, the loop below notices within about 100 ms.
    std::thread serving([&] { served.store(server.run()); });
    while (stop_requested == 0 && served.load()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    server.stop();
    serving.join();
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);

    std::printf("talvex panel: stopped\n");
    for (const std::string &line : work.shutdown()) std::printf("talvex panel: %s\n", line.c_str());
    std::fflush(stdout);
    // Checked only after work.shutdown(), so that a server failure still closes the panel before
    // it is reported.
    if (!served) throw Failure("the panel's server stopped serving");
    return kExitOk;
}

#else

int run_panel(const Options &) {
    throw Failure("panel: this build of talvex has no panel: its web server, cpp-httplib, was not available "
                  "to it (Windows builds are made without the panel); run talvex panel from a Linux build");
}

#endif

}  // namespace talvex_tool
