// The panel's work, apart from HTTP: the boards found, the calls that it
// makes on them through the library's C functions (each logged), their
// streams of input blocks, their interrupt notifications, and the state that
// the page shows. Every call on a board holds that board's lock and the
// discovery gate, so that the library's rule holds whatever the threads of
// the server do: no two calls on one board at once, and no discovery beside
// any other call.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bridge_module.h"
#include "frames.h"
#include "locks.h"
#include "talvex.hpp"

namespace talvex_tool::panel {

// A request that is malformed (400) or that the board's state refuses (409);
// nothing was done.
struct BadRequest : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct Conflict : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// An interrupt source that a notification is registered on.
enum class Source { local, dma0, dma1 };
const char *source_name(Source source);
std::optional<Source> source_named(std::string_view name);

// What an operation did, in words for the page.
struct Outcome {
    bool ok = true;
    std::string message;
};

// One call of a library function, as the log shows it.
struct LogEntry {
    std::uint64_t id = 0;
    std::int64_t time_ms = 0;  // wall clock, milliseconds since 1970
    std::uint32_t board = 0;   // 0: no board (discovery)
    std::string function;
    std::string arguments;
    std::string result;
    std::optional<std::int32_t> status;  // the status word after the call; none for discovery
    std::uint64_t repeat = 1;            // identical calls in a row
    std::string note;
};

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

    std::uint32_t board_count() const;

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
    void set_points(std::uint32_t board, std::uint32_t points);
    Outcome send(std::uint32_t board, std::uint32_t channel, std::vector<std::uint32_t> words, bool clear,
                 const std::string &pattern);
    Outcome take_output(std::uint32_t board);
    void reset_status(std::uint32_t board);

    // The whole state, as the page shows it (JSON). Makes no library call.
    std::string state_json() const;

    // Live data. version() changes with the state; frames_made() with each
    // new frame of any board. wait() returns when either differs from the
    // values given, or after `timeout`.
    std::uint64_t version() const { return version_.load(); }
    std::uint64_t frames_made() const { return frames_made_.load(); }
    void wait(std::uint64_t version, std::uint64_t frames, std::chrono::milliseconds timeout) const;
    // Asks every running stream for a frame of its next block.
    void want_frames();
    // The frames newer than those in `seen` (board -> frame number), as
    // JSON texts, and `seen` brought up to date.
    std::vector<std::string> new_frames(std::map<std::uint32_t, std::uint64_t> &seen) const;

    // The last input block of the board (empty when there is none yet).
    std::vector<std::uint32_t> last_block(std::uint32_t board);

private:
    struct Notification;
    struct Stream;
    struct OutputCheck;
    struct Board;

    Board &found_board(std::uint32_t board);  // throws BadRequest
    Board &open_board(std::uint32_t board);   // throws BadRequest, Conflict

    void record(Board *board, LogEntry entry);
    std::uint64_t record_id(Board *board, LogEntry entry);
    void update_repeat(std::uint64_t id, std::uint64_t repeat, const std::string &result, std::int32_t status);
    void bump();

    // The calls themselves; the caller holds the board's locks.
    std::uint32_t read_register(Board &b, std::uint32_t offset, const char *note = "");
    bool open_channel(Board &b, std::uint32_t channel);
    void close_channel(Board &b, std::uint32_t channel);
    void identify_simulated_device(Board &b);
    bool finish_stream(Board &b);  // false when no stream thread was left
    std::int32_t cancel(Board &b, Source source);
    std::vector<std::string> close_everything(Board &b);
    Outcome outcome_of(const Board &b, std::int32_t status, const std::string &done) const;
    // One of the board operations that write a register and return a
    // status: the call (given the status word), its log line ("N, &status"
    // and `more_arguments`), and a fresh read of the register it changed.
    Outcome board_operation(std::uint32_t n, const char *function, const std::string &more_arguments,
                            const std::function<std::int32_t(std::int32_t *)> &call, std::uint32_t changed,
                            const std::string &done);

    void produce(Board &b, Stream &stream);
    void watch(Notification &notification);

    void board_json(class JsonWriter &json, const Board &b) const;
    void stream_json(class JsonWriter &json, const Board &b) const;

    const BridgeModule bridge_;
    std::uint32_t selected_;
    const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();

    mutable Gate gate_;              // a discovery alone, board calls shared
    mutable std::mutex discovery_;  // guards report_, found_ (read by state_json)
    std::string report_;
    std::vector<talvex::BoardInfo> found_;
    std::array<std::unique_ptr<Board>, TALVEX_MAX_BOARDS> boards_;

    mutable std::mutex log_mutex_;
    std::deque<LogEntry> log_;
    std::uint64_t next_log_id_ = 1;

    std::atomic<std::uint64_t> version_{1};
    std::atomic<std::uint64_t> frames_made_{0};
    mutable std::mutex changed_mutex_;
    mutable std::condition_variable changed_;

    bool shut_down_ = false;
};

}  // namespace talvex_tool::panel
