/*
 * Finds where a trigger fires in the last two blocks of a stream and cuts the window around it
 * that the scope shows. triggered_window works out which positions of the trigger's word leave the
 * whole window inside the available words, and find_trigger searches just those with a loop
 * compiled separately for bit and value triggers. view_frame then reduces the zoomed part of a
 * window to plot points. Indices count from the start of the older block; sample numbers count
 * along the stream.
 */
#include "scope.h"

#include <algorithm>

namespace talvex_tool::panel {

// mode_named searches through these names, so the text that requests use and the text shown come
// from one place.
const char *mode_name(TriggerMode mode) {
    switch (mode) {
    case TriggerMode::off: return "off";
    case TriggerMode::automatic: return "auto";
    case TriggerMode::normal: return "normal";
    case TriggerMode::single: return "single";
    }
    return "off";
}

const char *type_name(TriggerType type) {
    switch (type) {
    case TriggerType::rising: return "rising";
    case TriggerType::falling: return "falling";
    case TriggerType::either: return "either";
    case TriggerType::high: return "high";
    case TriggerType::low: return "low";
    }
    return "rising";
}

// The match is exact, including case. A new mode must be added to this list as well as to
// mode_name, or requests cannot select it; type_named works the same way.
std::optional<TriggerMode> mode_named(const std::string &name) {
    for (const TriggerMode mode : {TriggerMode::off, TriggerMode::automatic, TriggerMode::normal, TriggerMode::single}) {
        if (name == mode_name(mode)) return mode;
    }
    return std::nullopt;
}

std::optional<TriggerType> type_named(const std::string &name) {
    for (const TriggerType type :
         {TriggerType::rising, TriggerType::falling, TriggerType::either, TriggerType::high, TriggerType::low}) {
        if (name == type_name(type)) return type;
    }
    return std::nullopt;
}

std::string trigger_text(const Trigger &trigger) {
    if (trigger.mode == TriggerMode::off) return "no trigger: each frame is the latest block";
    std::string what;
    if (trigger.on_bit) {
        const std::string bit = "bit " + std::to_string(trigger.bit);
        switch (trigger.type) {
        case TriggerType::rising: what = bit + " rising"; break;
        case TriggerType::falling: what = bit + " falling"; break;
        case TriggerType::either: what = bit + " changing"; break;
        case TriggerType::high: what = bit + " at 1"; break;
        case TriggerType::low: what = bit + " at 0"; break;
        }
    } else {
        const std::string level = std::to_string(trigger.level);
        switch (trigger.type) {
        case TriggerType::rising: what = "the value rising to " + level + " or above"; break;
        case TriggerType::falling: what = "the value falling below " + level; break;
        case TriggerType::either: what = "the value crossing " + level; break;
        case TriggerType::high: what = "the value at " + level + " or above"; break;
        case TriggerType::low: what = "the value below " + level; break;
        }
    }
    return std::string(mode_name(trigger.mode)) + " trigger on " + what + ", at " + std::to_string(trigger.position) +
           "% of the frame";
}

// The mask keeps the shift below 32, as a larger one would be undefined behaviour.
bool condition(const Trigger &trigger, std::uint32_t word) {
    return trigger.on_bit ? ((word >> (trigger.bit & 31u)) & 1u) != 0 : word >= trigger.level;
}

namespace {

// The first index from `i` to `end` (exclusive) whose condition is `want`,
// or `end`: a tight loop over each of the two blocks, since the stream's
// thread looks at every word while a trigger is awaited.
template <bool OnBit>
std::size_t first_where(const Trigger &trigger, const Recent &words, std::size_t i, std::size_t end, bool want) {
    // Whether word w's condition is `want`, as 0 or 1.
    const auto hit = [&](std::uint32_t w) -> std::uint32_t {
        if constexpr (OnBit) {
            // The exclusive or flips the bit when 0 is wanted: bit 0 with want false gives 0 ^ 1 =
            // 1, a hit.
            return ((w >> (trigger.bit & 31u)) & 1u) ^ (want ? 0u : 1u);
        } else {
            return static_cast<std::uint32_t>((w >= trigger.level) == want);
        }
    };
    // Sixteen words at a time without a branch, which the compiler turns
    // into vector instructions; then the one among them.
    const auto scan = [&](const std::uint32_t *p, std::size_t from, std::size_t to) {
        constexpr std::size_t kChunk = 16;
        std::size_t k = from;
        // Stops at the start of the first chunk that holds a hit, or where fewer than 16 words
        // remain. With the first hit at 21, chunk 0 to 15 passes, chunk 16 to 31 breaks the loop,
        // and the loop below walks from 16 to 21.
        for (; k + kChunk <= to; k += kChunk) {
            std::uint32_t any = 0;
            for (std::size_t j = 0; j < kChunk; ++j) any |= hit(p[k + j]);
            if (any != 0) break;
        }
        for (; k < to; ++k) {
            if (hit(p[k]) != 0) return k;
        }
        return to;
    };
    const std::size_t before = words.before.size();
    if (i < before) {
        const std::size_t stop = std::min(end, before);
        const std::size_t k = scan(words.before.data(), i, stop);
        // k < stop is a hit in the older block. If stop == end, the range finished inside that
        // block, and k == end reports no hit. Otherwise the search goes on at the last block's
        // first word.
        if (k < stop || stop == end) return k;
        i = before;
    }
    if (i >= end) return end;
    // The scan uses indices within the last block, and adding `before` turns them back into
    // indices of the whole run. With 100 older words, i = 120 and end = 150, it scans 20 to 50; no
    // hit gives 100 + 50, which is `end`.
    return before + scan(words.last.data(), i - before, end - before);
}

// Expects begin < end, and begin of at least 1 for the edge types, which read the word at begin -
// 1; find_trigger ensures both. An index equal to `end` means that nothing was found.
template <bool OnBit>
std::optional<std::size_t> find(const Trigger &trigger, const Recent &words, std::size_t begin, std::size_t end) {
    const auto first = [&](std::size_t i, bool want) { return first_where<OnBit>(trigger, words, i, end, want); };
    std::size_t at = end;
    switch (trigger.type) {
    case TriggerType::high: at = first(begin, true); break;
    case TriggerType::low: at = first(begin, false); break;
    case TriggerType::rising:
    case TriggerType::falling: {
        // The first word after `begin - 1` that is not yet what the edge
        // leads to, then the first after it that is.
        const bool to = trigger.type == TriggerType::rising;
        // Starting one word early lets an edge fire at `begin` itself. Rising through level 10 in
        // 12, 8, 9, 11 with begin 1: index 1 is the first word below the level, and index 3 the
        // first at or above it after that.
        const std::size_t from = first(begin - 1, !to);
        if (from < end) at = first(from + 1, to);
        break;
    }
    // Up to the first change every word shares the condition of the word at begin - 1, so the
    // first word with the opposite condition is where it changes.
    case TriggerType::either: at = first(begin, !condition(trigger, words[begin - 1])); break;
    }
    if (at >= end) return std::nullopt;
    return at;
}

}  // namespace

std::optional<std::size_t> find_trigger(const Trigger &trigger, const Recent &words, std::size_t begin,
                                        std::size_t end) {
    // Recent's operator[] does no bounds check, so the search is held to the words that exist.
    end = std::min(end, words.size());
    const bool edge = trigger.type == TriggerType::rising || trigger.type == TriggerType::falling ||
                      trigger.type == TriggerType::either;
    if (edge && begin == 0) begin = 1;
    if (begin >= end) return std::nullopt;
    return trigger.on_bit ? find<true>(trigger, words, begin, end) : find<false>(trigger, words, begin, end);
}

std::uint32_t trigger_index(const Trigger &trigger, std::uint32_t length) {
    if (length == 0) return 0;
    // The product is taken in 64 bits, since 100 times a large length would overflow 32. For 1000
    // words, position 10 gives index 100; position 100 gives 1000, which the next line holds to
    // 999, the last word.
    const std::uint64_t at = std::uint64_t{std::min(trigger.position, 100u)} * length / 100;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(at, length - 1));
}

// Copies the words, so the window stays valid when the memory behind the spans is reused.
Window latest_window(const Recent &words) {
    return Window{std::vector<std::uint32_t>(words.last.begin(), words.last.end()), words.last_first_sample,
                  std::nullopt};
}

std::optional<Window> triggered_window(const Trigger &trigger, const Recent &words,
                                       std::optional<std::uint64_t> after) {
    if (trigger.mode == TriggerMode::off) return latest_window(words);
    const auto length = static_cast<std::uint32_t>(words.last.size());
    if (length == 0) return std::nullopt;
    // The trigger's word t is at index `pre` of a window that lies wholly
    // in the words: pre <= t <= size - length + pre.
    const std::uint32_t pre = trigger_index(trigger, length);
    std::size_t begin = pre;
    // size() includes the last block, so the subtraction cannot go below zero. With two blocks of
    // 1000 words and pre = 100, t may be 100 to 1100; with only the first block there, end is 101
    // and only t = 100 fits.
    const std::size_t end = words.size() - length + pre + 1;
    const std::uint64_t first = words.first_sample();
    // Turns the sample after `after` into an index: with first = 5000 and after = 5299, the search
    // begins at 300. The comparison keeps the unsigned subtraction from wrapping when `after` lies
    // before the words held.
    if (after && *after + 1 > first) begin = std::max<std::size_t>(begin, static_cast<std::size_t>(*after + 1 - first));
    const std::optional<std::size_t> t = find_trigger(trigger, words, begin, end);
    if (!t) return std::nullopt;
    Window window;
    // t is at least pre, as the search began there, so this cannot wrap. With first = 5000, t =
    // 350 and pre = 100, the window starts at sample 5250.
    window.first_sample = first + (*t - pre);
    window.trigger_at = pre;
    window.words.resize(length);
    // Copied through operator[] because the window may begin in the older block and end in the
    // last one.
    for (std::uint32_t i = 0; i < length; ++i) window.words[i] = words[*t - pre + i];
    return window;
}

// A view that reaches past the end is replaced by the whole window, not shortened: 900 to 1200 of
// 1000 words becomes View{0, 0}.
View clamped(View view, std::uint32_t length) {
    if (view.to == 0 || view.to > length || view.from >= view.to) return View{0, 0};
    return view;
}

Frame view_frame(const Window &window, View view, std::uint32_t points) {
    const auto length = static_cast<std::uint32_t>(window.words.size());
    view = clamped(view, length);
    // After clamped, either from < to <= length, or both are 0 and the whole window is meant, so
    // the span stays inside the words. An empty window gives an empty span.
    const std::uint32_t to = view.to == 0 ? length : view.to;
    const std::span<const std::uint32_t> shown(window.words.data() + view.from, to - view.from);
    // The first sample moves along with the view, so that the frame is numbered by the stream's
    // samples and not from the start of the zoomed part.
    return decimate(shown, window.first_sample + view.from, points);
}

}  // namespace talvex_tool::panel
