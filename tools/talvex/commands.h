// The tool's subcommands, each a function of its parsed options that
// returns the exit code or throws (UsageError, Failure, talvex::Error).
#pragma once

#include <cstdint>
#include <string>

#include "talvex.hpp"

namespace talvex_tool {

// The options of the subcommands; defaults as the help shows them.
struct Options {
    std::uint32_t board = 1;
    bool json = false;
    std::uint32_t blocks = 16;        // demo
    std::uint32_t offset = 0;         // read, write
    std::uint32_t value = 0;          // write
    std::uint32_t input_mode = 0;     // mode
    std::uint32_t output_mode = 0;
    bool set_input = false;
    bool set_output = false;
    std::string side;                 // clear: "input" or "output"
    std::uint64_t words = 0;          // capture
    std::uint32_t channel = 0;        // capture, send
    std::string file;                 // capture --out, send --in
    std::string format;               // "", "bin" or "csv"
    bool no_clear = false;
    std::uint32_t rounds = 9;         // bench
};

int run_scan(const Options &options);
int run_demo(const Options &options);
int run_read(const Options &options);
int run_write(const Options &options);
int run_init(const Options &options);
int run_mode(const Options &options);
int run_clear(const Options &options);
int run_autocal(const Options &options);
int run_capture(const Options &options);
int run_send(const Options &options);
int run_bench_command(const Options &options);

// Finds the boards and opens board `number`; a board that discovery did not
// find is a Failure that says which boards there are.
talvex::Board open_found_board(std::uint32_t number);

// The whole tool: parses the command line, runs the subcommand, prints any
// failure on stderr, and returns the exit code (0, 1 or 2).
int run(int argc, const char *const *argv);

}  // namespace talvex_tool
