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

std::vector<std::uint32_t> counting(std::size_t n, std::uint32_t from, std::size_t spoiled_at) {
    std::vector<std::uint32_t> words(n);
    std::iota(words.begin(), words.end(), from);
    words[spoiled_at] ^= 0x80000000u;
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
        {"one word off near the end of a long block", counting(32768, 100, 32765), 100, 1, 32765},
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
