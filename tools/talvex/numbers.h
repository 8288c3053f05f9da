// Numbers as the tool takes them from its command line and its CSV files:
// decimal or 0x-hexadecimal, and nothing else.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace talvex_tool {

// Decimal digits without a leading zero (0 itself is "0"), or 0x (or 0X)
// and hexadecimal digits, and nothing else: no sign, no space, no suffix. A
// leading zero is refused because elsewhere it would mean octal. Empty when
// the text is not such a number or exceeds 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view text);

// The same, limited to [min, max]: empty on success, else one line that
// says what is wrong and what is accepted:
//   '010' has a leading zero; give a decimal or 0x-hexadecimal number from 0 to 15
std::string check_number(std::string_view text, std::uint64_t min, std::uint64_t max);

// A length of time: a decimal number (a fraction allowed: 1.5) and a unit,
// ms, s, m or h; s when none is given. In milliseconds; empty on success
// in `problem`, else one line that says what is accepted.
std::optional<std::uint64_t> parse_duration_ms(std::string_view text, std::string &problem);

// A size in bytes: a whole number and a unit: none or B for bytes, k, K,
// KiB, M, MiB, G, GiB, T, TiB for powers of 1024, kB, MB, GB, TB for powers
// of 1000.
std::optional<std::uint64_t> parse_size(std::string_view text, std::string &problem);

}  // namespace talvex_tool
