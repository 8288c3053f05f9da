// How the panel writes numbers in its words: in the log, in what an
// operation answers, and in the page's state.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace talvex_tool::panel {

inline std::string hex(std::uint32_t value, int digits = 8) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(value));
    return text;
}

// A register offset, as the log and the answers name it.
inline std::string offset_text(std::uint32_t offset) { return hex(offset, 2); }

inline std::string words_text(std::uint64_t n) { return std::to_string(n) + (n == 1 ? " word" : " words"); }

}  // namespace talvex_tool::panel
