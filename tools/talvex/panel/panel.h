// The panel's work, apart from HTTP: the operations that the page asks for,
// each on one board at a time, made of the parts that do one job each:
// the board access (discovery, and every library call on a board, logged),
// the call log, the streams of input blocks, the interrupt notifications,
// the output port's check, and the page's JSON.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "board_access.h"
#include "bridge_module.h"
#include "call_log.h"
#include "changes.h"
#include "notifications.h"
#include "outcome.h"
#include "output_port.h"
#include "page_json.h"
#include "streams.h"

namespace talvex_tool::panel {

class Panel {
public:
    // `selected`: the board that the page shows first.
    Panel(BridgeModule bridge, std::uint32_t selected);
    ~Panel();
    Panel(const Panel &) = delete;
    Panel &operator=(const Panel &) = delete;

    // Stops every stream, cancels every notification, closes every channel
    // and board that the panel opened; returns what it closed, in words.
    // Later calls do nothing.
    std::vector<std::string> shutdown();

    std::uint32_t board_count() const { return access_.board_count(); }

    Outcome scan();
    Outcome open(std::uint32_t board);
    Outcome close(std::uint32_t board);
    Outcome read(std::uint32_t board, std::uint32_t offset);
    Outcome read_map(std::uint32_t board);
    Outcome write(std::uint32_t board, std::uint32_t offset, std::uint32_t value);
    Outcome initialize(std::uint32_t board);
    Outcome set_input_mode(std::uint32_t board, std::uint32_t mode);
    Outcome set_output_mode(std::uint32_t board, std::uint32_t mode);
    Outcome clear_input(std::uint32_t board);
    Outcome clear_output(std::uint32_t board);
    Outcome autocal(std::uint32_t board);
    Outcome enable_interrupt(std::uint32_t board, std::int32_t selection, std::int32_t source);
    Outcome disable_interrupt(std::uint32_t board, std::int32_t selection, std::int32_t source);
    Outcome register_notification(std::uint32_t board, Source source);
    Outcome cancel_notification(std::uint32_t board, Source source);
    Outcome start_stream(std::uint32_t board, std::uint32_t channel, std::uint32_t words, std::uint32_t points,
                         bool clear);
    Outcome stop_stream(std::uint32_t board);
    // The scope of the board's streams (scope.h).
    void set_view(std::uint32_t board, std::optional<View> view, std::uint32_t points);
    void set_trigger(std::uint32_t board, const Trigger &trigger);
    void set_frozen(std::uint32_t board, bool frozen);
    // The words that the board's scope shows (empty before its first frame).
    Window visible(std::uint32_t board);

    // A recording of the board's running stream into the file `target` on
    // this machine, by the tool's recording writer: its format named by
    // `format` ("bin", "csv", "hdf5") or else by the file's extension, and
    // the refusals of talvex record (BadRequest), besides standard output.
    Outcome start_recording(std::uint32_t board, const std::string &target, const std::string &format);
    Outcome stop_recording(std::uint32_t board);
    Outcome send(std::uint32_t board, std::uint32_t channel, std::vector<std::uint32_t> words, bool clear,
                 const std::string &pattern);
    Outcome take_output(std::uint32_t board);
    void reset_status(std::uint32_t board);

    // The whole state, as the page shows it (JSON). Makes no library call.
    std::string state_json() const { return page_.state(); }

    // Live data. version() changes with the state; frames_made() with each
    // new frame of any board. wait() returns when either differs from the
    // values given, or after `timeout`.
    std::uint64_t version() const { return changes_.version(); }
    std::uint64_t frames_made() const { return changes_.frames_made(); }
    void wait(std::uint64_t version, std::uint64_t frames, std::chrono::milliseconds timeout) const {
        changes_.wait(version, frames, timeout);
    }
    // Asks every running stream for a frame of its next block.
    void want_frames() { streams_.want_frames(); }
    // The frames newer than those in `seen` (board -> frame number), as
    // JSON texts, and `seen` brought up to date.
    std::vector<std::string> new_frames(std::map<std::uint32_t, std::uint64_t> &seen) const {
        return page_.new_frames(seen);
    }

    // The last input block of the board (empty when there is none yet).
    std::vector<std::uint32_t> last_block(std::uint32_t board);

private:
    // `work(board)` on the open board `n`, with its control lock held.
    template <class Work>
    Outcome on_open(std::uint32_t n, Work &&work) {
        Board &b = access_.opened(n);
        std::lock_guard control(b.control);
        return work(b);
    }
    std::vector<std::string> close_everything(Board &b);
    // What the board's recording is made from, as talvex record writes it.
    RecordingInfo recording_info(Board &b, const StreamFigures &stream);

    const BridgeModule bridge_;
    Changes changes_;
    CallLog log_{changes_};
    BoardAccess access_;
    Notifications notifications_{access_, changes_};
    Streams streams_{bridge_, access_, log_, changes_};
    OutputPort output_{bridge_, access_, changes_};
    PageJson page_{{bridge_, changes_, log_, access_, notifications_, streams_, output_}};
};

}  // namespace talvex_tool::panel
