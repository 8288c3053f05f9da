// The tool's standard output, checked: a write that fails is remembered,
// and the end of the run reports it (exit 1), so that output lost on a full
// disk or a closed pipe never passes for success.
#pragma once

#include <string_view>

namespace talvex_tool {

// Writes to standard output; a failure is kept for finish_output().
void out(std::string_view text);

// Flushes standard output now (output meant to be seen as it happens); a
// failure is kept for finish_output().
void flush_out();

// Flushes standard output. Throws Failure when any write since the last
// call failed, with the reason of the first.
void finish_output();

}  // namespace talvex_tool
