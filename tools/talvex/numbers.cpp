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

struct Parsed {
    std::optional<std::uint64_t> value;
    const char *problem = nullptr;  // when there is no value
};

Parsed parse(std::string_view text) {
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) return {std::nullopt, "has a sign"};
    unsigned base = 10;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    } else if (text.size() >= 2 && text[0] == '0' && digit_value(text[1], 10) >= 0) {
        return {std::nullopt, "has a leading zero"};
    }
    if (text.empty() || digit_value(text[0], base) < 0) return {std::nullopt, "is not a number"};
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    bool overflow = false;
    for (const char c : text) {
        const int digit = digit_value(c, base);
        if (digit < 0) return {std::nullopt, "has text after the number"};
        const auto d = static_cast<std::uint64_t>(digit);
        if (value > (kMax - d) / base) overflow = true;
        value = value * base + d;
    }
    if (overflow) return {std::nullopt, "is out of range"};
    return {value, nullptr};
}

}  // namespace

std::optional<std::uint64_t> parse_number(std::string_view text) { return parse(text).value; }

std::string check_number(std::string_view text, std::uint64_t min, std::uint64_t max) {
    const Parsed parsed = parse(text);
    const char *problem = parsed.problem;
    if (parsed.value && (*parsed.value < min || *parsed.value > max)) problem = "is out of range";
    if (problem == nullptr) return {};
    std::string line(1, '\'');
    line.append(text).append("' ").append(problem);
    return line + "; give a decimal or 0x-hexadecimal number from " + std::to_string(min) + " to " +
           std::to_string(max);
}

}  // namespace talvex_tool
