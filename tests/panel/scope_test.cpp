// The scope's trigger and view: where a level or an edge is found, and the
// window around it that the page is shown, whole or zoomed.
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "scope.h"

namespace {

using talvex_tool::panel::clamped;
using talvex_tool::panel::find_trigger;
using talvex_tool::panel::Recent;
using talvex_tool::panel::Trigger;
using talvex_tool::panel::triggered_window;
using talvex_tool::panel::TriggerMode;
using talvex_tool::panel::TriggerType;
using talvex_tool::panel::View;
using talvex_tool::panel::view_frame;
using talvex_tool::panel::Window;

// The position is a percentage of the window's length: 25 puts the trigger at index 250 of 1000
// words. The level is left at its default, since a trigger on a bit is given by the bit's number
// and the type alone.
Trigger on_bit(unsigned bit, TriggerType type, TriggerMode mode = TriggerMode::normal, unsigned position = 10) {
    Trigger t;
    t.mode = mode;
    t.on_bit = true;
    t.bit = bit;
    t.type = type;
    t.position = position;
    return t;
}

// Leaves on_bit at its default, so the whole word is compared with the level. A word equal to the
// level counts as having reached it: with level 10, 9 then 10 is a rising edge, and 12 then 3 a
// falling one.
Trigger on_value(std::uint32_t level, TriggerType type, unsigned position = 10) {
    Trigger t;
    t.mode = TriggerMode::normal;
    t.level = level;
    t.type = type;
    t.position = position;
    return t;
}

// Each word equals its own sample number, so a test can read from a window's words which samples
// it was cut from.
std::vector<std::uint32_t> counter(std::uint32_t first, std::size_t n) {
    std::vector<std::uint32_t> words(n);
    std::iota(words.begin(), words.end(), first);
    return words;
}

TEST(ScopeTrigger, FindsEachKindOfTriggerWhereItFirstHolds) {
    const std::vector<std::uint32_t> bits{0, 0, 1, 1, 0, 1};  // bit 0; bit 1 never set
    const std::vector<std::uint32_t> values{5, 9, 10, 12, 3, 11, 40};
    const struct {
        const char *name;
        Trigger trigger;
        // A reference to one of the two vectors above, which therefore have to outlive the table.
        const std::vector<std::uint32_t> &words;
        // The search covers begin up to but not including end. The index found counts from the
        // start of all the words, not from begin: the rising bit searched from 3 is found at 5,
        // not at 2.
        std::size_t begin, end;
        std::optional<std::size_t> at;
    } cases[] = {
        {"bit rising", on_bit(0, TriggerType::rising), bits, 0, 6, 2},
        {"bit rising, after the first", on_bit(0, TriggerType::rising), bits, 3, 6, 5},
        {"bit falling", on_bit(0, TriggerType::falling), bits, 0, 6, 4},
        {"bit changing", on_bit(0, TriggerType::either), bits, 0, 6, 2},
        {"bit changing, from a 1", on_bit(0, TriggerType::either), bits, 3, 6, 4},
        {"bit at 1", on_bit(0, TriggerType::high), bits, 0, 6, 2},
        {"bit at 0, at the first word", on_bit(0, TriggerType::low), bits, 0, 6, 0},
        {"a bit that never changes", on_bit(1, TriggerType::either), bits, 0, 6, std::nullopt},
        {"the end is not searched", on_bit(0, TriggerType::falling), bits, 0, 4, std::nullopt},
        {"value rising to the level", on_value(10, TriggerType::rising), values, 0, 7, 2},
        {"value rising again, from above the level", on_value(10, TriggerType::rising), values, 3, 7, 5},
        {"value falling below the level", on_value(10, TriggerType::falling), values, 0, 7, 4},
        {"value crossing the level", on_value(12, TriggerType::either), values, 0, 7, 3},
        {"value at or above the level", on_value(11, TriggerType::high), values, 0, 7, 3},
        {"value below the level", on_value(10, TriggerType::low), values, 2, 7, 4},
        {"below a level of 0: never", on_value(0, TriggerType::low), values, 0, 7, std::nullopt},
        {"an edge needs the word before it", on_value(3, TriggerType::rising), values, 0, 7, std::nullopt},
        {"the top bit", on_bit(31, TriggerType::rising), values, 0, 7, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // With no earlier block, word 0 has nothing before it. It can satisfy a level, as the bit
        // at 0 does, but not an edge: the value 5 is already above level 3 and still gives no
        // rising trigger.
        const Recent recent{{}, c.words, 0};
        EXPECT_EQ(find_trigger(c.trigger, recent, c.begin, c.end), c.at);
    }
}

// Blocks of odd lengths, whose words are looked at sixteen at a time: the
// edge is found wherever it falls, in either block or between them.
TEST(ScopeTrigger, AnEdgeIsFoundWhereverItFalls) {
    // No earlier block, one shorter than sixteen words, and one of two sixteens and five words
    // over. The last block's 50 words are three sixteens and two over, so edges also fall in the
    // remainders.
    for (const std::size_t before_size : {0u, 3u, 37u}) {
        for (std::size_t edge = before_size == 0 ? 1 : 0; edge < before_size + 50; ++edge) {
            SCOPED_TRACE(std::to_string(before_size) + " words before, the edge at " + std::to_string(edge));
            std::vector<std::uint32_t> words(before_size + 50, 0);
            for (std::size_t i = edge; i < words.size(); ++i) words[i] = 0x8000u;  // bit 15, and above the level
            const std::span<const std::uint32_t> all(words);
            // Both spans view the same vector, cut at before_size, so an index into the two blocks
            // together is also an index into words. The last argument is the sample number of the
            // later block's first word, which makes the numbering start at 0.
            const Recent recent{all.first(before_size), all.subspan(before_size), before_size};
            // With the edge at 0 every word is set and nothing steps from low to high, so only the
            // level checks below apply.
            if (edge > 0) {
                EXPECT_EQ(find_trigger(on_bit(15, TriggerType::rising), recent, 0, words.size()), edge);
                // The words step from 0 to exactly the level, so this also checks that equality
                // counts as reaching it.
                EXPECT_EQ(find_trigger(on_value(0x8000, TriggerType::either), recent, 0, words.size()), edge);
                EXPECT_EQ(find_trigger(on_bit(15, TriggerType::falling), recent, 0, words.size()), std::nullopt);
            }
            EXPECT_EQ(find_trigger(on_value(0x7FFF, TriggerType::high), recent, 0, words.size()), edge);
            EXPECT_EQ(find_trigger(on_bit(15, TriggerType::high), recent, 0, edge), std::nullopt);  // the end is not searched
        }
    }
    const std::vector<std::uint32_t> before{0, 0, 0}, last{8, 8};
    // The step from 0 to 8 lies between the blocks: the word before the edge is the last of the
    // earlier block, and the edge is index 3, the first word of the later one.
    const Recent recent{before, last, 3};
    EXPECT_EQ(recent.first_sample(), 0u);
    EXPECT_EQ(find_trigger(on_bit(3, TriggerType::rising), recent, 0, recent.size()), std::size_t{3});
}

// Two blocks of the sample sequence, 0 to 1999: bit 4 rises at every sample
// 16 + 32k.
TEST(ScopeTrigger, TheWindowPutsTheTriggerAtItsPosition) {
    // Sample number, word and index in the two blocks are all the same here, so the expected
    // samples below can be worked out from the bits of the number.
    const std::vector<std::uint32_t> before = counter(0, 1000), last = counter(1000, 1000);
    const Recent recent{before, last, 1000};
    // The trigger needs enough words on both sides to fill the window. At 25 percent, 250 words
    // must come before it, so the rise at 240 is passed over and 272 is taken, with the window
    // starting at 22. Level 1900 at 10 percent would need samples 1800 to 2799, but they end at
    // 1999, so there is no window.
    const struct {
        const char *name;
        Trigger trigger;
        std::optional<std::uint64_t> after;  // the trigger shown last
        std::optional<std::uint64_t> trigger_sample;
        // Position 100 gives 999, the last index, not 1000. The first fall of bit 4 with 999 words
        // before it is then at 1024, as 992 comes too early.
        std::uint32_t at;  // the trigger's index in the window
    } cases[] = {
        {"a quarter into the window", on_bit(4, TriggerType::rising, TriggerMode::normal, 25), std::nullopt, 272, 250},
        {"not the trigger shown last", on_bit(4, TriggerType::rising, TriggerMode::normal, 25), 272, 304, 250},
        {"at the window's start: an edge needs a word before", on_bit(4, TriggerType::rising, TriggerMode::normal, 0),
         std::nullopt, 16, 0},
        {"at its end", on_bit(4, TriggerType::falling, TriggerMode::normal, 100), std::nullopt, 1024, 999},
        {"a level near the end of the last block, late in the window", on_value(1900, TriggerType::high, 95),
         std::nullopt, 1900, 950},
        {"a level too near the end for the window to hold what follows", on_value(1900, TriggerType::high, 10),
         std::nullopt, std::nullopt, 0},
        {"automatic triggers alike", on_bit(4, TriggerType::rising, TriggerMode::automatic, 50), std::nullopt, 528, 500},
        {"every trigger is shown once", on_bit(10, TriggerType::rising, TriggerMode::normal, 50), 1024, std::nullopt, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Window> window = triggered_window(c.trigger, recent, c.after);
        ASSERT_EQ(window.has_value(), c.trigger_sample.has_value());
        // A case that expects no window is done here, the assertion above having shown that there
        // is none.
        if (!window) continue;
        // Asserted rather than expected, because front() and back() below need a window that is
        // not empty.
        ASSERT_EQ(window->words.size(), 1000u);
        ASSERT_EQ(window->trigger_at, c.at);
        EXPECT_EQ(window->first_sample + c.at, *c.trigger_sample);
        // The window's words are the samples it says, around the trigger's word.
        EXPECT_EQ(window->words.front(), window->first_sample);
        // Together with the first word and the size, this shows the window running on across the
        // join of the blocks: the first case covers samples 22 to 1021, and the later block starts
        // at 1000.
        EXPECT_EQ(window->words.back(), window->first_sample + 999);
    }
}

TEST(ScopeTrigger, WithoutATriggerTheWindowIsTheLastBlock) {
    const std::vector<std::uint32_t> before = counter(0, 100), last = counter(100, 100);
    Trigger off;
    const std::optional<Window> window = triggered_window(off, Recent{before, last, 100}, std::nullopt);
    ASSERT_TRUE(window);
    // The window takes its length from the last block, here 100 words, and nothing of the earlier
    // block gets into it.
    EXPECT_EQ(window->words, last);
    EXPECT_EQ(window->first_sample, 100u);
    EXPECT_FALSE(window->trigger_at);
    // The first block of a stream alone: the trigger must sit at its place in it.
    const std::optional<Window> first =
        triggered_window(on_bit(2, TriggerType::rising, TriggerMode::normal, 4), Recent{{}, before, 0}, std::nullopt);
    // With only 100 samples, a window of 100 words can start at sample 0 alone. Position 4 then
    // means sample 4, which is just where bit 2 first rises.
    ASSERT_TRUE(first);
    EXPECT_EQ(first->first_sample, 0u);
    // Position 5 would need a rise at sample 5, but bit 2 rises at 4 and then at 12, so no window
    // fits.
    EXPECT_FALSE(triggered_window(on_bit(2, TriggerType::rising, TriggerMode::normal, 5), Recent{{}, before, 0},
                                  std::nullopt));
}

TEST(ScopeView, AZoomedViewFramesItsWordsAlone) {
    Window window;
    window.words = counter(5000, 1000);
    window.first_sample = 5000;
    const struct {
        const char *name;
        // The first word and the one past the last, as indices into the window rather than sample
        // numbers: {100, 200} is 100 words from sample 5100. {0, 0} stands for the whole window.
        View view;
        std::uint64_t first;
        std::uint32_t words;
    } cases[] = {
        {"the whole", {0, 0}, 5000, 1000},
        {"a part", {100, 200}, 5100, 100},
        {"to the end", {900, 1000}, 5900, 100},
        {"beyond the end: the whole", {500, 1001}, 5000, 1000},
        {"empty: the whole", {300, 300}, 5000, 1000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The last argument limits how many words a frame can carry as they are: a view of 100
        // words comes raw, the whole 1000 do not.
        const auto frame = view_frame(window, c.view, 512);
        EXPECT_EQ(frame.first_sample, c.first);
        EXPECT_EQ(frame.words, c.words);
        // The first value is compared with a sample number only in a raw frame, where the values
        // are the words themselves.
        if (frame.raw) {
            EXPECT_EQ(frame.values.front(), c.first);
        }
    }
    // A view that reaches past the end is not cut to {10, 15} but falls back to the whole.
    EXPECT_EQ(clamped(View{10, 20}, 15), (View{0, 0}));
    EXPECT_TRUE(view_frame(window, {100, 200}, 512).raw);
    EXPECT_FALSE(view_frame(window, {0, 0}, 512).raw);
}

}  // namespace
