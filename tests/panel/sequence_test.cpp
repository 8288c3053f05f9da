// The stream's check of input words against the sample sequence: every word
// that is not its sample number counts, the first of them is named, and the
// sequence runs on across the 32-bit wrap.
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "streams.h"

namespace {

using talvex_tool::panel::sequence_mismatches;

struct Case {
    const char *name;
    std::vector<std::uint32_t> block;
    std::uint32_t first;
    std::uint64_t wrong;
    std::size_t first_wrong;  // when wrong != 0
};

// The sample sequence from `from`, with the words at `spoiled` changed in
// one bit each (`bit` of the word's own, so that every lane and bit of the
// compare is tried).
std::vector<std::uint32_t> counting(std::size_t n, std::uint32_t from, std::vector<std::size_t> spoiled,
                                    int bit = 31) {
    std::vector<std::uint32_t> words(n);
    std::iota(words.begin(), words.end(), from);
    for (const std::size_t at : spoiled) words[at] ^= 1u << ((bit + static_cast<int>(at)) % 32);
    return words;
}

TEST(SequenceCheck, CountsTheWordsOffTheSequenceAndNamesTheFirst) {
    const Case cases[] = {
        {"all in sequence", {5, 6, 7, 8}, 5, 0, 0},
        {"across the wrap", {0xFFFFFFFEu, 0xFFFFFFFFu, 0, 1}, 0xFFFFFFFEu, 0, 0},
        {"an empty block", {}, 9, 0, 0},
        {"one word off in the middle", {5, 6, 99, 8}, 5, 1, 2},
        {"the first word off", {4, 6, 7}, 5, 1, 0},
        {"two words off", {5, 0, 7, 0}, 5, 2, 1},
        {"the sequence shifted by one", {6, 7, 8}, 5, 3, 0},
        {"a word lost before the wrap", {0xFFFFFFFEu, 0, 1}, 0xFFFFFFFEu, 2, 1},
        {"one word off near the end of a long block", counting(32768, 100, {32765}), 100, 1, 32765},
        // Blocks of whole chunks (256 words) and more: the compare of whole
        // vectors, and the words after the last whole chunk.
        {"a long block all in sequence across the wrap", counting(32768, 0xFFFFC000u, {}), 0xFFFFC000u, 0, 0},
        {"the first word of a long block off", counting(1000, 7, {0}), 7, 1, 0},
        {"the last word of a whole chunk off", counting(1000, 7, {255}), 7, 1, 255},
        {"the first word of the second chunk off", counting(1000, 7, {256}), 7, 1, 256},
        {"a word off in the words after the last whole chunk", counting(1000, 7, {999}), 7, 1, 999},
        {"words off in every lane of one chunk", counting(1000, 7, {512, 513, 514, 515, 516, 517, 518, 519}, 0), 7, 8,
         512},
        {"words off in chunks far apart", counting(32768, 1, {4097, 20000, 32767}, 5), 1, 3, 4097},
        {"a long block shifted by one", counting(4096, 8, {}), 7, 4096, 0},
        {"a block of one chunk and one word", counting(257, 3, {256}), 3, 1, 256},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t first_wrong = 12345;
        EXPECT_EQ(sequence_mismatches(c.block, c.first, first_wrong), c.wrong);
        if (c.wrong != 0) {
            EXPECT_EQ(first_wrong, c.first_wrong);
        }
    }
}

}  // namespace
