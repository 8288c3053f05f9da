// What the page plots of a block: no more points than asked for, and no
// spike or bit lost between them.
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "frames.h"

namespace {

using talvex_tool::panel::base64_words;
using talvex_tool::panel::decimate;
using talvex_tool::panel::kMaxPoints;
using talvex_tool::panel::kMinPoints;

// The bucket of a decimated frame that holds word `index` of the block.
std::size_t bucket_of(const talvex_tool::panel::Frame &frame, std::size_t index) {
    // Relies on `starts` rising and beginning at 0; the last bucket runs to the end of the block.
    // With starts {0, 4, 8}, index 4 gives bucket 1, for a start belongs to its own bucket.
    std::size_t bucket = 0;
    while (bucket + 1 < frame.starts.size() && frame.starts[bucket + 1] <= index) ++bucket;
    return bucket;
}

TEST(Frames, ABlockThatFitsTravelsWordForWord) {
    std::vector<std::uint32_t> block(300);
    // Words 7 to 306, all different, so that a lost, doubled or moved word shows in the
    // comparison.
    std::iota(block.begin(), block.end(), 7u);
    // 300 words for 300 points is the edge: an exact fit still travels raw.
    const auto frame = decimate(block, 1000, 300);
    EXPECT_TRUE(frame.raw);
    EXPECT_EQ(frame.values, block);
    EXPECT_EQ(frame.first_sample, 1000u);
    EXPECT_EQ(frame.words, 300u);
}

TEST(Frames, ALongerBlockKeepsEverySpikeAndBit) {
    // 32768 words over 500 buckets is about 65.5 each, so the buckets can't all be equally long,
    // and `starts` is needed to find a word's bucket.
    std::vector<std::uint32_t> block(32768, 0x00F0);
    block[12345] = 0xDEADBEEF;  // one word up
    block[20000] = 0x0010;      // one word down, and bits 5-7 clear there
    const auto frame = decimate(block, 0, 500);
    ASSERT_FALSE(frame.raw);
    ASSERT_EQ(frame.starts.size(), 500u);
    ASSERT_EQ(frame.values.size(), 4u * 500u);
    EXPECT_EQ(frame.starts.front(), 0u);
    // Strictly rising starts mean that no two buckets begin at the same word, so none of them is
    // empty.
    for (std::size_t b = 1; b < frame.starts.size(); ++b) EXPECT_LT(frame.starts[b - 1], frame.starts[b]);

    const std::size_t up = bucket_of(frame, 12345);
    const std::size_t down = bucket_of(frame, 20000);
    for (std::size_t b = 0; b < 500; ++b) {
        SCOPED_TRACE(b);
        // Four values a bucket: lowest, highest, AND of its words, OR of its words. The spike must
        // not become the lowest, as it would if words were compared as signed.
        const std::uint32_t low = frame.values[4 * b], high = frame.values[4 * b + 1];
        const std::uint32_t all = frame.values[4 * b + 2], any = frame.values[4 * b + 3];
        EXPECT_EQ(high, b == up ? 0xDEADBEEFu : 0x00F0u);
        EXPECT_EQ(low, b == down ? 0x0010u : 0x00F0u);
        EXPECT_EQ(any, b == up ? (0xDEADBEEFu | 0x00F0u) : 0x00F0u);
        // In the spike's bucket the AND is 0xE0, for 0xEF lacks bit 4. In the other odd bucket it
        // falls to 0x10, while the OR stays 0xF0.
        EXPECT_EQ(all, b == up ? (0xDEADBEEFu & 0x00F0u) : b == down ? 0x0010u : 0x00F0u);
    }
}

TEST(Frames, PointsAreHeldToTheirLimits) {
    // Long enough to fill the largest number of buckets; a block that fits would come back raw
    // instead.
    const std::vector<std::uint32_t> block(32768, 1);
    const struct {
        std::uint32_t asked, points;
    } cases[] = {{0, kMinPoints}, {1, kMinPoints}, {kMaxPoints, kMaxPoints}, {1u << 30, kMaxPoints}, {1000, 1000}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.asked);
        EXPECT_EQ(decimate(block, 0, c.asked).starts.size(), c.points);
    }
}

TEST(Frames, Base64OfLittleEndianWords) {
    // One, two and three words make 4, 8 and 12 bytes, which end in two, one and no padding signs.
    // 0x64636261 goes out as the bytes 61 62 63 64, lowest first.
    const struct {
        std::vector<std::uint32_t> words;
        const char *text;
    } cases[] = {
        {{}, ""},
        {{0xFFFFFFFF}, "/////w=="},
        {{0, 0x64636261}, "AAAAAGFiY2Q="},
        {{1, 2, 3}, "AQAAAAIAAAADAAAA"},
    };
    for (const auto &c : cases) EXPECT_EQ(base64_words(c.words), c.text);
}

}  // namespace
