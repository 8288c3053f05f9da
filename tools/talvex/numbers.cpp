/*
 * Reads numbers, durations and sizes typed by the user, and says in one line what is wrong with a
 * refused text. Plain numbers go through parse(), which gives either a value or a problem;
 * parse_size() reuses it for its digits, while parse_duration_ms() uses floating point to allow
 * fractions. The duration and size parsers clear problem on success and set it whenever they
 * return nothing.
 */
#include "numbers.h"

#include <limits>
#include <string>

namespace talvex_tool {

namespace {

// Returns -1 for a character that is no digit in this base: 'a' is 10 in base 16, but refused in
// base 10.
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

// Checks run in a fixed order, so the first problem found is the one reported. "0" is accepted and
// "010" refused, while "0x010" is fine because the rule on leading zeros applies only without the
// prefix. "0x" alone leaves an empty text, which is not a number.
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
        // Tests before multiplying whether value * base + d would pass the maximum. With value
        // 1844674407370955161 in base 10, a digit 5 just fits and a 6 does not. The loop goes on
        // after an overflow, so that trailing text is still reported first; the wrapped value is
        // not used.
        if (value > (kMax - d) / base) overflow = true;
        value = value * base + d;
    }
    if (overflow) return {std::nullopt, "is out of range"};
    return {value, nullptr};
}

}  // namespace

std::optional<std::uint64_t> parse_number(std::string_view text) { return parse(text).value; }

// Both limits are inclusive, and an empty result means that the number is accepted.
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

namespace {

// The digits at the start of `text`, and where they end.
std::size_t digits(std::string_view text) {
    std::size_t n = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
    return n;
}

}  // namespace

// Splits the text into number and unit. For "1.5m", whole is 1, fraction is 1 and end is 3, so the
// unit is "m" and the result 1.5 * 60000 = 90000. Digits on one side of the point are enough:
// ".5s" gives 500.
std::optional<std::uint64_t> parse_duration_ms(std::string_view text, std::string &problem) {
    const std::string quoted = "'" + std::string(text) + "'";
    const char *accepted = "; give seconds, or a number and a unit: 500ms, 10s, 1.5m, 2h";
    const std::size_t whole = digits(text);
    std::size_t end = whole;
    std::size_t fraction = 0;
    if (end < text.size() && text[end] == '.') {
        fraction = digits(text.substr(end + 1));
        end += 1 + fraction;
    }
    if (whole == 0 && fraction == 0) {
        problem = quoted + " is not a length of time" + accepted;
        return std::nullopt;
    }
    const std::string_view unit = text.substr(end);
    double scale = 0;
    if (unit.empty() || unit == "s") scale = 1000;
    else if (unit == "ms") scale = 1;
    else if (unit == "m" || unit == "min") scale = 60000;
    else if (unit == "h") scale = 3600000;
    if (scale == 0) {
        problem = quoted + " has an unknown unit" + accepted;
        return std::nullopt;
    }
    // Twelve digits of hours come to about 3.6e18 milliseconds, which still fits in 64 bits; this
    // keeps the final cast in range.
    if (whole > 12) {
        problem = quoted + " is out of range" + accepted;
        return std::nullopt;
    }
    const double value = std::stod(std::string(text.substr(0, end))) * scale;
    // Compared before rounding, so "0.5ms" is refused and not rounded up to 1.
    if (value < 1) {
        problem = quoted + " is shorter than a millisecond" + accepted;
        return std::nullopt;
    }
    problem.clear();
    return static_cast<std::uint64_t>(value + 0.5);
}

// Takes whole numbers only: in "1.5G" the unit would be ".5G", which is unknown.
std::optional<std::uint64_t> parse_size(std::string_view text, std::string &problem) {
    const std::string quoted = "'" + std::string(text) + "'";
    const char *accepted = "; give bytes, or a number and a unit: 4096, 64K, 10MiB, 1G, 500MB";
    const std::size_t n = digits(text);
    if (n == 0) {
        problem = quoted + " is not a size" + accepted;
        return std::nullopt;
    }
    if (n > 1 && text[0] == '0') {
        problem = quoted + " has a leading zero" + accepted;
        return std::nullopt;
    }
    const std::string_view unit = text.substr(n);
    struct Unit {
        const char *name;
        std::uint64_t bytes;
    };
    constexpr std::uint64_t k = 1024, d = 1000;
    // Units are case-sensitive. A single letter or an iB ending counts in powers of 1024, a B
    // after the letter in powers of 1000: "10MiB" is 10485760 and "500MB" is 500000000.
    const Unit units[] = {{"", 1},          {"B", 1},           {"k", k},         {"K", k},
                          {"KiB", k},       {"M", k * k},       {"MiB", k * k},   {"G", k * k * k},
                          {"GiB", k * k * k}, {"T", k * k * k * k}, {"TiB", k * k * k * k}, {"kB", d},
                          {"KB", d},        {"MB", d * d},      {"GB", d * d * d}, {"TB", d * d * d * d}};
    for (const Unit &u : units) {
        if (unit != u.name) continue;
        const auto number = parse_number(text.substr(0, n));
        // Dividing the maximum avoids overflow in the test itself: 16777215T passes, and
        // 16777216T, which is 2^64 bytes, is refused.
        if (!number || *number > std::numeric_limits<std::uint64_t>::max() / u.bytes) {
            problem = quoted + " is out of range" + accepted;
            return std::nullopt;
        }
        problem.clear();
        return *number * u.bytes;
    }
    problem = quoted + " has an unknown unit" + accepted;
    return std::nullopt;
}

}  // namespace talvex_tool
