// talvex: command-line tool for TALVEX boards.
#include <cstdio>
#include <exception>
#include <string>

#include <CLI/CLI.hpp>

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
    } catch (const std::exception &e) {
        std::fprintf(stderr, "talvex: %s\n", e.what());
        return 1;
    }
    return kExitUsage;
}
