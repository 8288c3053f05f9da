// The panel's access to the boards: discovery, and every call that it makes
// on a board through the library's C functions, each logged, with what the
// panel keeps of the board (its status word, the registers last read, its
// open channels, its calibration). Every call on a board holds that board's
// lock and the discovery gate, so that the library's rule holds whatever
// the threads of the server do: no two calls on one board at once, and no
// discovery beside any other call.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge_module.h"
#include "call_log.h"
#include "changes.h"
#include "locks.h"
#include "outcome.h"
#include "talvex.hpp"

namespace talvex_tool::panel {

// What the panel keeps of one board, as its calls left it.
struct BoardState {
    bool open = false;
    std::int32_t status_word = TALVEX_STATUS_SUCCESS;
    // The call that set the status word, as the log shows it ("" when no
    // failure set it since the board was opened or it was cleared), and when.
    std::string status_call;
    std::int64_t status_time_ms = 0;
    std::map<std::uint32_t, std::uint32_t> values;  // offset -> the value last read
    std::array<bool, 2> channel_open{};
    bool autocal_running = false;
    std::int64_t autocal_started_ms = 0;
    std::optional<std::int32_t> autocal_result;
    double autocal_ms = 0;
    std::optional<int> sim_device;  // the simulated device behind the board
};

struct Board {
    explicit Board(std::uint32_t n) : number(n) {}
    const std::uint32_t number;

    FairMutex calls;     // one library call at a time
    std::mutex control;  // one operation of the panel at a time

    mutable std::mutex m;  // guards state; never held across a library call
    BoardState state;
};

enum class Direction { input, output };

// What the last discovery found.
struct Discovered {
    std::string report;
    std::vector<talvex::BoardInfo> boards;
    std::uint32_t selected = 1;  // the board that the page shows first
};

class BoardAccess {
public:
    BoardAccess(const BridgeModule &bridge, CallLog &log, Changes &changes, std::uint32_t selected);
    BoardAccess(const BoardAccess &) = delete;
    BoardAccess &operator=(const BoardAccess &) = delete;

    // ---- Discovery: the boards found, each by its number 1 to count.
    Outcome scan();  // throws Conflict while a board is open
    std::uint32_t board_count() const;
    Discovered discovered() const;
    Board &found(std::uint32_t board);   // throws BadRequest
    Board &opened(std::uint32_t board);  // throws BadRequest, Conflict
    // Every board number's, found or not.
    const std::array<std::unique_ptr<Board>, TALVEX_MAX_BOARDS> &boards() const { return boards_; }
    BoardState state_of(const Board &b) const;
    bool is_open(const Board &b) const;

    // ---- A call of the library on a board, with its locks held; the
    // caller holds the board's control lock.
    template <class Call>
    auto call(Board &b, Call &&work) {
        BoardCall guard(gate_, b.calls);
        return work();
    }
    // A call that returns a result and a status word through the pointer
    // it is given: {result, status}.
    template <class Call>
    std::pair<std::int32_t, std::int32_t> status_call(Board &b, Call &&work) {
        std::int32_t status = TALVEX_STATUS_SUCCESS;
        const std::int32_t result = call(b, [&] { return work(&status); });
        return {result, status};
    }
    // Logs a call on the board, whose status word becomes the call's when
    // that is a failure; returns the log line's id.
    std::uint64_t log(Board &b, LogEntry entry);
    // The board's status word after the call `call` ("TALVEX_...(arguments)")
    // failed with `status`.
    void note_status(Board &b, std::int32_t status, std::string call);

    // ---- Opening and closing the board and its DMA channels.
    void refuse_if_open(const Board &b) const;  // throws Conflict
    // Opens the board (throws Conflict when it is open), finds the
    // simulated device behind it, and reads its registers.
    Outcome open(Board &b);
    bool channel_open(const Board &b, std::uint32_t channel) const;
    bool open_channel(Board &b, std::uint32_t channel);  // false when the library refused
    void close_channel(Board &b, std::uint32_t channel);
    // The channel, opened unless it is open: true when this opened it (for
    // the caller to close again), none when the library refused.
    std::optional<bool> take_channel(Board &b, std::uint32_t channel);
    // The answer when take_channel found no channel.
    Outcome channel_refused(const Board &b, std::uint32_t channel) const;
    // Closes the board's channels, then the board; what it did, in words,
    // the last line saying whether the board closed.
    std::vector<std::string> close(Board &b);

    // ---- Registers and board control.
    std::uint32_t read_register(Board &b, std::uint32_t offset, const char *note = "");
    Outcome read(Board &b, std::uint32_t offset);
    Outcome read_map(Board &b);
    Outcome write(Board &b, std::uint32_t offset, std::uint32_t value);
    Outcome initialize(Board &b);
    Outcome set_mode(Board &b, Direction direction, std::uint32_t mode);
    Outcome clear_input(Board &b);
    Outcome clear_output(Board &b);
    // The clear of the board's input or output buffer alone, without the
    // read of its register after it; the call's status word.
    std::int32_t clear_buffer(Board &b, Direction direction);
    Outcome autocal(Board &b);
    Outcome enable_interrupt(Board &b, std::int32_t selection, std::int32_t source);
    Outcome disable_interrupt(Board &b, std::int32_t selection, std::int32_t source);
    void reset_status(Board &b);

private:
    // The discovery gate shared, and the board's own lock.
    class BoardCall {
    public:
        BoardCall(Gate &gate, FairMutex &board) : gate_(gate), board_(board) {
            gate_.lock_shared();
            board_.lock();
        }
        ~BoardCall() {
            board_.unlock();
            gate_.unlock_shared();
        }
        BoardCall(const BoardCall &) = delete;
        BoardCall &operator=(const BoardCall &) = delete;

    private:
        Gate &gate_;
        FairMutex &board_;
    };

    // What an operation answers: `done`, and the status when it failed.
    static Outcome outcome_of(std::int32_t status, const std::string &done);
    void close_failed_open(Board &b);
    void identify_simulated_device(Board &b);
    // One of the board operations that write a register and return a
    // status: the call (given the status word), its log line ("N, &status"
    // and `more_arguments`), and a fresh read of the register it changed.
    Outcome operation(Board &b, const char *function, const std::string &more_arguments,
                      const std::function<std::int32_t(std::int32_t *)> &work, std::uint32_t changed,
                      const std::string &done);

    const BridgeModule &bridge_;
    CallLog &log_;
    Changes &changes_;

    mutable Gate gate_;              // a discovery alone, board calls shared
    mutable std::mutex discovery_;  // guards discovered_
    Discovered discovered_;
    std::array<std::unique_ptr<Board>, TALVEX_MAX_BOARDS> boards_;
};

}  // namespace talvex_tool::panel
