// The parameters of a request to the panel, read by the tool's rules for
// numbers and words; a parameter that is missing or wrong is a BadRequest.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scope.h"

namespace httplib {
struct Request;
}

namespace talvex_tool::panel {

// The number parameter `name`, from `min` to `max`; required.
std::uint64_t number(const httplib::Request &req, const char *name, std::uint64_t min, std::uint64_t max);
// The same, `otherwise` when the request does not give it.
std::uint64_t number_or(const httplib::Request &req, const char *name, std::uint64_t min, std::uint64_t max,
                        std::uint64_t otherwise);
// A parameter of 0 or 1, `otherwise` when the request does not give it.
bool flag(const httplib::Request &req, const char *name, bool otherwise);
// The board's number in the request's path.
std::uint32_t board_of(const httplib::Request &req);
inline std::uint32_t u32(std::uint64_t value) { return static_cast<std::uint32_t>(value); }

// The scope's trigger: mode (off, auto, normal, single), on (value or bit),
// bit (0 to 31), level (a 32-bit word), type (rising, falling, either,
// high, low) and position (0 to 100, percent of the window before the
// trigger's word); all but the mode have defaults.
Trigger trigger_of(const httplib::Request &req);

// The words that the page asks to send: a generated pattern (counter,
// ramp, constant) or the file in the request's body; `description` says
// which, in words.
std::vector<std::uint32_t> pattern_words(const httplib::Request &req, std::string &description);

}  // namespace talvex_tool::panel
