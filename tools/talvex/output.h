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

// Standard output failed, and the failure has been told with the run's own
// exit status (a trace that could not be written): finish_output() says
// nothing more of it, and what standard output still holds is not written.
void output_failure_told();

}  // namespace talvex_tool
