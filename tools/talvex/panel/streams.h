// The streams of input blocks that the panel runs on its boards: one thread
// per stream moving block after block by DMA, checking the words against
// the simulator's sample sequence, and handing the page a frame of the
// scope's window (scope.h: triggered, frozen, zoomed as the page set it)
// when it asks for one, and the whole block to save.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "board_access.h"
#include "bridge_module.h"
#include "call_log.h"
#include "changes.h"
#include "frames.h"
#include "outcome.h"
#include "recordings.h"
#include "scope.h"

namespace talvex_tool::panel {

// A stream's figures, as the page shows them.
struct StreamFigures {
    bool running = false;
    std::uint32_t channel = 0;
    std::uint32_t block = 0;  // words a block
    std::uint64_t blocks = 0;
    std::uint64_t moved = 0;
    double seconds = 0;  // since it started, to its end once it ended
    bool cleared = false;
    bool checked = false;
    std::uint64_t mismatches = 0;
    std::optional<std::uint64_t> first_mismatch_at;
    std::uint32_t first_mismatch_value = 0;
    std::uint32_t first_mismatch_expected = 0;
    std::optional<std::uint64_t> sequence_start;
    std::string failure;
};

// The words of `block` that differ from the sample sequence counting up
// from `first`, and in `first_wrong` the index of the first of them.
std::uint64_t sequence_mismatches(std::span<const std::uint32_t> block, std::uint32_t first,
                                  std::size_t &first_wrong);

// The scope of a board, as the page set it and as it stands.
struct ScopeState {
    Trigger trigger;
    View view;            // of the window shown, held to it
    bool frozen = false;  // no new windows until the page continues
    bool waiting = false;  // armed, and no trigger found since the last window
    std::uint32_t window = 0;  // the length of the window shown; 0: none yet
    std::uint64_t window_first = 0;
    std::optional<std::uint32_t> trigger_at;  // in the window shown
};

class Streams {
public:
    Streams(const BridgeModule &bridge, BoardAccess &access, CallLog &log, Changes &changes);
    ~Streams();
    Streams(const Streams &) = delete;
    Streams &operator=(const Streams &) = delete;

    // The caller holds the board's control lock.
    Outcome start(Board &b, std::uint32_t channel, std::uint32_t words, std::uint32_t points, bool clear);
    Outcome stop(Board &b);  // throws Conflict when the board has no stream
    // Ends the board's stream, if its thread is still there, and closes the
    // channel that it opened; false when no stream thread was left.
    bool finish(Board &b);

    // The part of the window shown (none: as it is) and the points of the
    // plot; the window shown is framed again at once, frozen or not.
    void set_view(std::uint32_t board, std::optional<View> view, std::uint32_t points);
    // A single trigger arms the scope: it is no longer frozen.
    void set_trigger(std::uint32_t board, const Trigger &trigger);
    void set_frozen(std::uint32_t board, bool frozen);

    // A recording of the board's running stream into a file, from its next
    // block (recordings.h); the caller holds the board's control lock.
    // Throws Conflict when no stream runs or a recording runs already, and
    // the recording's UsageError and Failure when it cannot be made.
    Outcome start_recording(Board &b, const std::string &target, RecordFormat format, const RecordingInfo &info);
    Outcome stop_recording(Board &b);  // throws Conflict when none runs
    std::optional<RecordFigures> recording(std::uint32_t board) const;
    ScopeState scope(std::uint32_t board) const;
    // The words of the window that the view shows, with their sample
    // numbers (empty when nothing was shown yet).
    Window visible(std::uint32_t board) const;
    // Asks every running stream for a frame of its next block.
    void want_frames();
    // The board's last input block (empty when there is none yet): a fresh
    // one from a running stream.
    std::vector<std::uint32_t> last_block(std::uint32_t board);

    // The figures of the board's stream, the last one while no other started.
    std::optional<StreamFigures> figures(std::uint32_t board) const;
    // When the board's frame is newer than `seen`: shows it to `use` with
    // its number, brings `seen` up to it and returns true.
    bool with_new_frame(std::uint32_t board, std::uint64_t &seen,
                        const std::function<void(const Frame &, const ScopeState &, std::uint64_t)> &use) const;

private:
    using Clock = std::chrono::steady_clock;
    struct Stream;
    struct Slot;

    void produce(Board &b, Slot &slot, Stream &s);
    void fail(Board &b, Slot &slot, Stream &s, std::int32_t status, std::uint32_t moved);
    void check(Slot &slot, Stream &s, std::span<const std::uint32_t> block, std::uint64_t first_sample);
    void deliver(Slot &slot, Stream &s, const Recent &recent);
    void make_frame(Slot &slot, Stream &s, const Recent &recent);
    Slot &slot_of(std::uint32_t board) const { return *slots_[board - 1]; }
    static ScopeState scope_locked(const Slot &slot);  // with the slot's frame_mutex held

    const BridgeModule &bridge_;
    BoardAccess &access_;
    CallLog &log_;
    Changes &changes_;
    std::array<std::unique_ptr<Slot>, TALVEX_MAX_BOARDS> slots_;
};

}  // namespace talvex_tool::panel
