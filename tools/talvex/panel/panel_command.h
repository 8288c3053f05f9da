// talvex panel: a test panel in the browser, served from this process.
#pragma once

#include "commands.h"

namespace CLI {
class App;
}

namespace talvex_tool {

// Adds the subcommand and its options to the tool's command line; the
// options are kept here, for run_panel.
CLI::App *add_panel_command(CLI::App &app);

// Runs the panel until Ctrl-C (or SIGTERM), then closes what it opened.
int run_panel(const Options &options);

}  // namespace talvex_tool
