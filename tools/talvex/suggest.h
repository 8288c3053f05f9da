// "Did you mean": the name of a set that a mistyped word was most likely
// meant to be.
#pragma once

#include <string>
#include <vector>

namespace talvex_tool {

// The one name of `names` that `typed` is closest to, by edits (a letter
// added, dropped, changed, or two swapped) few enough for a slip: at most 1
// for a word of up to 4 letters, else 2; or the one name that starts with
// `typed`. Empty when no name is that close, or two are equally close.
std::string nearest_name(const std::string &typed, const std::vector<std::string> &names);

// "; did you mean 'record'?", or empty.
std::string did_you_mean(const std::string &typed, const std::vector<std::string> &names);

}  // namespace talvex_tool
