// The call-sequence fuzzer's logic, shared by the libFuzzer target and the
// corpus replay.
#pragma once

#include <cstddef>
#include <cstdint>

namespace talvex_fuzz {

// Runs the calls that `data` picks against simulated boards and checks the
// library's invariants after each one; on a violation, says which and
// aborts. Leaves the simulator empty and every board closed.
void run(const std::uint8_t *data, std::size_t size);

}  // namespace talvex_fuzz
