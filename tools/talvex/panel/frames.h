// What the page plots of a block of input words: at most a fixed number of
// points, however long the block. A block longer than that is cut into
// buckets of consecutive words, and each bucket keeps its smallest and
// largest word (so that no spike disappears) and the AND and OR of its words
// (so that each bit lane shows whether the bit was 0, 1 or both there).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace talvex_tool::panel {

// The most points a frame carries, whatever the page asks for.
inline constexpr std::uint32_t kMaxPoints = 4096;
inline constexpr std::uint32_t kMinPoints = 16;

struct Frame {
    std::uint64_t first_sample = 0;  // the sample number of the block's first word
    std::uint32_t words = 0;         // the block's length
    // Raw: one value per word (the block fits). Otherwise buckets, each of
    // four values: minimum, maximum, AND, OR; bucket i starts at word
    // starts[i] of the block.
    bool raw = true;
    std::vector<std::uint32_t> values;
    std::vector<std::uint32_t> starts;
};

// The frame of `block` for a plot of `points` points (clamped to
// kMinPoints..kMaxPoints).
Frame decimate(std::span<const std::uint32_t> block, std::uint64_t first_sample, std::uint32_t points);

// Standard base64 (RFC 4648, with padding) of the words as little-endian
// bytes: the compact form in which a frame's numbers travel to the page.
std::string base64_words(std::span<const std::uint32_t> words);

}  // namespace talvex_tool::panel
