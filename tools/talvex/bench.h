// `talvex bench`: the library's cost beside the direct path, measured in one
// process on the simulated boards.
#pragma once

#include <cstdio>

namespace talvex_tool {

struct BenchOptions {
    int rounds = 9;
    bool json = false;
};

// Runs the measurements and prints them to `out`; the process exit code.
int run_bench(const BenchOptions &options, std::FILE *out);

}  // namespace talvex_tool
