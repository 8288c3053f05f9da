// talvex trace [--json] [--out FILE] [--summary] -- COMMAND [ARGS...]
//
// Runs any program with the tracing bridge API in front of the real one and
// writes the trace of its bridge calls once it has ended.
#pragma once

namespace CLI {
class App;
}

namespace talvex_tool {

struct Options;

// Adds the subcommand to the tool's command line; run_trace() runs it once
// it has been parsed (its options are its own).
CLI::App *add_trace_command(CLI::App &app);
int run_trace(const Options &options);

}  // namespace talvex_tool
