/*
 * Reduces a block of words to a plot of bounded size, and encodes words as base64 text. decimate()
 * copies a block that fits and otherwise sums up each bucket in four values, in one pass;
 * base64_words() works on its own and takes any span of words.
 */
#include "frames.h"

#include <algorithm>

namespace talvex_tool::panel {

Frame decimate(std::span<const std::uint32_t> block, std::uint64_t first_sample, std::uint32_t points) {
    // The clamp also keeps the divisor below from being zero: a request for 0 points gives 16.
    points = std::clamp(points, kMinPoints, kMaxPoints);
    Frame frame;
    frame.first_sample = first_sample;
    frame.words = static_cast<std::uint32_t>(block.size());
    if (block.size() <= points) {
        frame.values.assign(block.begin(), block.end());
        return frame;
    }
    frame.raw = false;
    frame.values.reserve(std::size_t{4} * points);
    frame.starts.reserve(points);
    const std::uint64_t n = block.size();
    for (std::uint64_t bucket = 0; bucket < points; ++bucket) {
        // Each bucket ends where the next begins, and as n exceeds points none is empty, so
        // block[begin] exists. For 100 words in 16 buckets the starts are 0, 6, 12, 18, 25 and so
        // on.
        const auto begin = static_cast<std::size_t>(bucket * n / points);
        const auto end = static_cast<std::size_t>((bucket + 1) * n / points);
        std::uint32_t low = block[begin], high = block[begin], all = block[begin], any = block[begin];
        for (std::size_t i = begin + 1; i < end; ++i) {
            const std::uint32_t word = block[i];
            low = std::min(low, word);
            high = std::max(high, word);
            all &= word;
            any |= word;
        }
        frame.starts.push_back(static_cast<std::uint32_t>(begin));
        frame.values.insert(frame.values.end(), {low, high, all, any});
    }
    return frame;
}

std::string base64_words(std::span<const std::uint32_t> words) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<unsigned char> bytes;
    bytes.reserve(words.size() * 4);
    for (const std::uint32_t word : words) {
        // Shifts give the low byte first whatever the host's byte order: 0x01020304 becomes 04 03
        // 02 01.
        for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<unsigned char>((word >> (8 * b)) & 0xFF));
    }
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out += kAlphabet[(group >> 18) & 63];
        out += kAlphabet[(group >> 12) & 63];
        out += kAlphabet[(group >> 6) & 63];
        out += kAlphabet[group & 63];
    }
    // One word leaves 1 byte over, written as two characters and two equals signs; two words leave
    // 2, written as three and one.
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (rest == 2 ? std::uint32_t{bytes[i + 1]} << 8 : 0u);
        out += kAlphabet[(group >> 18) & 63];
        out += kAlphabet[(group >> 12) & 63];
        out += rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

}  // namespace talvex_tool::panel
