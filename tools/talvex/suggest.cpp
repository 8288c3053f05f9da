/*
 * Picks the one known name that a mistyped one most likely meant, first by the fewest edits, then
 * as the beginning of a single name, and gives nothing when neither way leaves exactly one.
 */
#include "suggest.h"

#include <algorithm>
#include <cstddef>

namespace talvex_tool {

namespace {

// The edits from a to b: insertions, deletions, substitutions, and swaps of
// two letters side by side.
std::size_t distance(const std::string &a, const std::string &b) {
    // d[i][j] is the number of edits from the first i letters of a to the first j of b.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // Two swapped neighbours count as one edit, not two: "raed" is 1 away from "read".
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

// The letters of a name that count for its length: an option's dashes do not.
std::size_t letters(const std::string &name) {
    // "--bus" counts 3 letters and "-b" counts 1.
    const std::size_t dashes = name.rfind("--", 0) == 0 ? 2 : name.rfind('-', 0) == 0 ? 1 : 0;
    return name.size() - dashes;
}

}  // namespace

std::string nearest_name(const std::string &typed, const std::vector<std::string> &names) {
    if (letters(typed) == 0 || std::find(names.begin(), names.end(), typed) != names.end()) return {};
    // Short names lie close together, so up to four letters allow one edit, longer ones two.
    const std::size_t most = letters(typed) <= 4 ? 1 : 2;
    std::string best;
    std::size_t best_distance = most + 1;
    bool tie = false;
    for (const std::string &name : names) {
        const std::size_t d = distance(typed, name);
        if (d < best_distance) {
            best = name;
            best_distance = d;
            // A nearer name ends a tie between farther ones.
            tie = false;
        } else if (d == best_distance && name != best) {
            tie = true;
        }
    }
    if (!best.empty() && !tie && best_distance > 0) return best;
    // A beginning of exactly one name.
    std::string started;
    for (const std::string &name : names) {
        if (name.size() > typed.size() && name.compare(0, typed.size(), typed) == 0) {
            // Two names begin this way, so neither is offered.
            if (!started.empty()) return {};
            started = name;
        }
    }
    // One letter is too little to go by.
    if (letters(typed) >= 2) return started;
    return {};
}

std::string did_you_mean(const std::string &typed, const std::vector<std::string> &names) {
    const std::string name = nearest_name(typed, names);
    return name.empty() ? std::string() : "; did you mean '" + name + "'?";
}

}  // namespace talvex_tool
