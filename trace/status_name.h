// The name of a status that a bridge call returned: the one table of
// status names (talvex_status.h), whose simulated bridge's names are given
// only when that bridge is the simulator: the same values mean what its
// maker says in another bridge library. The tool names statuses by this
// rule too.
#pragma once

#include <cstdint>

#include "talvex_status.h"

namespace talvex_trace {

// The table's name of the status; null for a value that it does not name
// for this bridge.
inline const char *bridge_status_name(std::int32_t status, bool simulator) {
#define TALVEX_TRACE_SIMULATOR_CASE(value, macro, name) case value:
    switch (static_cast<std::uint32_t>(status)) {
        TALVEX_SIMULATOR_STATUSES(TALVEX_TRACE_SIMULATOR_CASE)
        if (!simulator) return nullptr;
        break;
    default:
        break;
    }
#undef TALVEX_TRACE_SIMULATOR_CASE
    return talvex_status_name(status);
}

// As a trace names it: the table's name, or "bridge API status".
inline const char *status_name(std::uint32_t status, bool simulator) {
    const char *name = bridge_status_name(static_cast<std::int32_t>(status), simulator);
    return name != nullptr ? name : TALVEX_OTHER_STATUS_NAME;
}

}  // namespace talvex_trace
