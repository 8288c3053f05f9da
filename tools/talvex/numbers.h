// Numbers as the tool takes them from its command line and its CSV files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace talvex_tool {

// Decimal digits, or 0x (or 0X) and hexadecimal digits, and nothing else: no
// sign, no space, no suffix. Leading zeros of a decimal number do not make
// it octal. Empty when the text is not such a number or exceeds 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view text);

// The same, limited to [min, max]: empty on success, else the reason
// ("'-1' is not a decimal or 0x-hexadecimal number", "'11' is out of range 1 to 10").
std::string check_number(std::string_view text, std::uint64_t min, std::uint64_t max);

}  // namespace talvex_tool
