#include "numbers.h"

#include <limits>

namespace talvex_tool {

namespace {

int digit_value(char c, unsigned base) {
    int value = -1;
    if (c >= '0' && c <= '9') value = c - '0';
    else if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
    return value >= 0 && static_cast<unsigned>(value) < base ? value : -1;
}

}  // namespace

std::optional<std::uint64_t> parse_number(std::string_view text) {
    unsigned base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return std::nullopt;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (const char c : text) {
        const int digit = digit_value(c, base);
        if (digit < 0) return std::nullopt;
        const auto d = static_cast<std::uint64_t>(digit);
        if (value > (kMax - d) / base) return std::nullopt;
        value = value * base + d;
    }
    return value;
}

std::string check_number(std::string_view text, std::uint64_t min, std::uint64_t max) {
    std::string quoted(1, '\'');
    quoted.append(text).push_back('\'');
    const auto value = parse_number(text);
    if (!value) return quoted + " is not a decimal or 0x-hexadecimal number";
    if (*value < min || *value > max) {
        return quoted + " is out of range " + std::to_string(min) + " to " + std::to_string(max);
    }
    return {};
}

}  // namespace talvex_tool
