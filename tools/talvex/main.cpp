// talvex: command-line tool for TALVEX boards.
#include <cstdio>
#include <exception>
#include <string>

#include <CLI/CLI.hpp>

#include "bench.h"
#include "talvex.h"
#include "talvex_version.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitUsage = 2;

// The discovery report, exactly as the library wrote it.
int run_scan() {
    char report[TALVEX_REPORT_SIZE];
    TALVEX_FindBoards(report);
    std::fputs(report, stdout);
    return kExitOk;
}

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{"talvex - find and drive TALVEX boards (real ones, or the simulated boards of the "
                 "bridge simulator)"};
    app.set_version_flag("--version", std::string("talvex ") + TALVEX_TOOL_VERSION);
    app.require_subcommand(1);

    auto *scan = app.add_subcommand("scan", "List the boards found, one report line per board");
    talvex_tool::BenchOptions bench_options;
    auto *bench = app.add_subcommand("bench", "Measure the library beside the direct bridge path on board 1");
    bench->add_option("--rounds", bench_options.rounds, "Rounds of measurements; medians are reported")
        ->check(CLI::Range(1, 1000));
    bench->add_flag("--json", bench_options.json, "Print the figures as JSON");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        app.exit(e);
        return kExitUsage;
    }

    try {
        if (scan->parsed()) return run_scan();
        if (bench->parsed()) return talvex_tool::run_bench(bench_options, stdout);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "talvex: %s\n", e.what());
        return 1;
    }
    return kExitUsage;
}
