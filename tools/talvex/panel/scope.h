// What the page's scope shows of a stream: a window of one block's length,
// placed by a trigger (a level or an edge, on the word's value against a
// level or on one of its bits) so that the trigger's word sits at a chosen
// position of the window; and the part of the window that the page has
// zoomed to. Pure functions of the words, so that each rule is in one place
// and testable on its own; the streams apply them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "frames.h"

namespace talvex_tool::panel {

enum class TriggerMode {
    off,        // every frame is the latest block
    automatic,  // a triggered window when one comes soon, else the latest block
    normal,     // triggered windows only; the page waits for the next
    single,     // the next triggered window, then the scope freezes
};

// Of each word, one condition is true or false: on the value, "the word is
// at or above the level"; on a bit, "the bit is 1". The trigger is where
// that condition rises, falls or changes (an edge), or where it holds
// (high) or does not (low): a level.
enum class TriggerType { rising, falling, either, high, low };

struct Trigger {
    TriggerMode mode = TriggerMode::off;
    bool on_bit = false;      // the bit `bit`, else the value against `level`
    unsigned bit = 0;         // 0 to 31
    std::uint32_t level = 0;  // the value's level
    TriggerType type = TriggerType::rising;
    unsigned position = 10;  // where the trigger's word sits in the window, percent from its start
    bool operator==(const Trigger &) const = default;
};

const char *mode_name(TriggerMode mode);
const char *type_name(TriggerType type);
std::optional<TriggerMode> mode_named(const std::string &name);
std::optional<TriggerType> type_named(const std::string &name);

// The trigger in words: "normal trigger on bit 12 rising, at 10% of the
// frame", "no trigger: each frame is the latest block".
std::string trigger_text(const Trigger &trigger);

// Whether the trigger's condition holds for `word`.
bool condition(const Trigger &trigger, std::uint32_t word);

// The words of a stream as the scope sees them: the block before the last
// (empty at the stream's first block) followed by the last, as one run of
// consecutive samples.
struct Recent {
    std::span<const std::uint32_t> before;
    std::span<const std::uint32_t> last;
    std::uint64_t last_first_sample = 0;  // the sample number of last[0]

    std::size_t size() const { return before.size() + last.size(); }
    std::uint32_t operator[](std::size_t i) const { return i < before.size() ? before[i] : last[i - before.size()]; }
    std::uint64_t first_sample() const { return last_first_sample - before.size(); }
};

// The first index of `words` from `begin` to `end` (exclusive) where the
// trigger fires; an edge needs the word before it, so never at index 0.
std::optional<std::size_t> find_trigger(const Trigger &trigger, const Recent &words, std::size_t begin,
                                        std::size_t end);

// What the scope shows: consecutive words of the stream.
struct Window {
    std::vector<std::uint32_t> words;
    std::uint64_t first_sample = 0;
    std::optional<std::uint32_t> trigger_at;  // the trigger's index in `words`
};

// The index in a window of `length` words where the trigger's word sits.
std::uint32_t trigger_index(const Trigger &trigger, std::uint32_t length);

// The window of the last block's length whose trigger (the first after
// sample `after`, when given) sits at the trigger's position, if `words`
// hold one; without a trigger (mode off) the last block.
std::optional<Window> triggered_window(const Trigger &trigger, const Recent &words,
                                       std::optional<std::uint64_t> after);
// The last block, untriggered.
Window latest_window(const Recent &words);

// The part of a window that the page shows: words `from` to `to`
// (exclusive); to == 0 for the whole window.
struct View {
    std::uint32_t from = 0;
    std::uint32_t to = 0;
    bool operator==(const View &) const = default;
};

// The view held to a window of `length` words: the whole when it lies
// outside, or is empty.
View clamped(View view, std::uint32_t length);

// The frame of the window's part that the view shows, for a plot of
// `points` points.
Frame view_frame(const Window &window, View view, std::uint32_t points);

}  // namespace talvex_tool::panel
