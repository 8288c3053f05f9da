// The name of a status in a trace and its summary: the one table of status
// names that the tool and the C++ interface print.
#pragma once

#include <cstdint>

#include "talvex.hpp"

namespace talvex_trace {

inline const char *status_name(std::uint32_t status) {
    return talvex::status_name(static_cast<std::int32_t>(status));
}

}  // namespace talvex_trace
