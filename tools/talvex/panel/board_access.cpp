/*
 * Makes the panel's calls of the board library and keeps what they tell about each board: what is
 * open, the register values last read and the last failed status. A typical operation runs its
 * call, logs it, which also stores a failing status in the board's state, and then reads the
 * affected register back. Callers get their Board from found() or opened(), which check the number
 * against the last discovery. A board's state is guarded by its own mutex, the discovery by
 * another, and neither is held during a library call; gate_ is held where no other library call
 * may run.
 */
#include "board_access.h"

#include <chrono>
#include <cstdio>

#include "errors.h"
#include "field_operations.h"
#include "hints.h"
#include "wording.h"

namespace talvex_tool::panel {

namespace {

constexpr std::int32_t kSuccess = TALVEX_STATUS_SUCCESS;

std::string result_text(std::int32_t result) { return hex(static_cast<std::uint32_t>(result), 3); }

// "N, &status" and what follows it: the log's arguments of most calls.
std::string with_status(std::uint32_t n, const std::string &more = "") {
    return std::to_string(n) + ", &status" + more;
}

// What an interrupt call names, for its answer.
std::string interrupt_text(std::int32_t selection, std::int32_t source) {
    // Source 0 names the local interrupt fields, with the selection as their bits. For any other
    // source the selection picks the DMA channel: 0 is channel 0, anything else channel 1.
    return source == 0 ? "local interrupt fields " + hex(static_cast<std::uint32_t>(selection), 3)
                       : "DMA channel " + std::to_string(selection != 0 ? 1 : 0) + " interrupt";
}

std::string interrupt_arguments(std::uint32_t n, std::int32_t selection, std::int32_t source) {
    return std::to_string(n) + ", " + hex(static_cast<std::uint32_t>(selection), 3) + ", " + std::to_string(source) +
           ", &status";
}

}  // namespace

BoardAccess::BoardAccess(const BridgeModule &bridge, CallLog &log, Changes &changes, std::uint32_t selected)
    : bridge_(bridge), log_(log), changes_(changes) {
    discovered_.selected = selected;
    // A Board exists for each possible number from the start, board n at index n - 1. A scan does
    // not replace these objects, so a Board reference stays valid across discoveries.
    for (std::uint32_t n = 1; n <= TALVEX_MAX_BOARDS; ++n) boards_[n - 1] = std::make_unique<Board>(n);
}

// ---- Discovery -----------------------------------------------------------------------

Outcome BoardAccess::scan() {
    std::lock_guard exclusive(gate_);  // no other call of the library runs now
    // One open board is enough to refuse the scan, before the library is called and before the old
    // discovery is touched.
    for (const auto &board : boards_) {
        if (is_open(*board)) throw Conflict("close the open boards before a new discovery");
    }
    talvex::Discovery found = talvex::find_boards();
    const std::size_t count = found.boards.size();
    {
        // Report, boards and selection change under one lock, so discovered() cannot return a mix
        // of two discoveries.
        std::lock_guard guard(discovery_);
        discovered_.report = found.report;
        discovered_.boards = std::move(found.boards);
        // Keeps the selection when that board is still there: with two boards found, 2 stays and 3
        // becomes 1. With none found it is 1 as well.
        if (discovered_.selected < 1 || discovered_.selected > count) discovered_.selected = 1;
    }
    const std::string found_text = std::to_string(count) + (count == 1 ? " board" : " boards");
    // Board numbers start at 1, so 0 files this entry under no particular board. The call yields
    // no status, so the entry goes straight to the log and no board's status word changes.
    log_.record(0, call_entry("TALVEX_FindBoards", "report", found_text, std::nullopt));
    return {true, count == 0 ? "no boards found" : found_text + " found"};
}

std::uint32_t BoardAccess::board_count() const {
    std::lock_guard guard(discovery_);
    return static_cast<std::uint32_t>(discovered_.boards.size());
}

Discovered BoardAccess::discovered() const {
    std::lock_guard guard(discovery_);
    return discovered_;
}

Board &BoardAccess::found(std::uint32_t board) {
    const std::uint32_t count = board_count();
    // The range is that of the last discovery, not of boards_, which has an object for boards that
    // were not found too. Before a scan that finds something, each number is refused.
    if (board < 1 || board > count) {
        throw BadRequest("board " + std::to_string(board) + " not found: " +
                         (count == 0   ? std::string("no boards found")
                          : count == 1 ? std::string("only board 1 found")
                                       : "boards 1 to " + std::to_string(count) + " found"));
    }
    return *boards_[board - 1];
}

// Adds the open check to found(): an unknown number is a BadRequest, a known but closed board a
// Conflict. The flag is read once, so the answer holds for that moment.
Board &BoardAccess::opened(std::uint32_t board) {
    Board &b = found(board);
    if (!is_open(b)) throw Conflict("board " + std::to_string(board) + " is not open: open it first");
    return b;
}

// Returns a copy, so the caller can read the fields together without holding the lock.
BoardState BoardAccess::state_of(const Board &b) const {
    std::lock_guard state(b.m);
    return b.state;
}

bool BoardAccess::is_open(const Board &b) const {
    std::lock_guard state(b.m);
    return b.state.open;
}

// ---- The log and the status word -------------------------------------------------------

std::uint64_t BoardAccess::log(Board &b, LogEntry entry) {
    // Only a failure is noted, so a later success leaves the status word as it is until
    // reset_status() or the next open(). This must come before the next line, which moves the
    // entry away.
    if (entry.status && *entry.status != kSuccess) note_status(b, *entry.status, entry.function + "(" + entry.arguments + ")");
    return log_.record(b.number, std::move(entry));
}

void BoardAccess::note_status(Board &b, std::int32_t status, std::string call) {
    const std::int64_t now = wall_ms();
    std::lock_guard state(b.m);
    b.state.status_word = status;
    b.state.status_call = std::move(call);
    b.state.status_time_ms = now;
}

// `done` also begins the failure message, as in "input buffer cleared: " and the status text, so
// it has to name the action clearly in both cases.
Outcome BoardAccess::outcome_of(std::int32_t status, const std::string &done) {
    if (status == kSuccess) return {true, done};
    return {false, done + ": " + status_text(status)};
}

void BoardAccess::reset_status(Board &b) {
    std::lock_guard state(b.m);
    // The time stays as it was, so status_time_ms means something only while the status word is
    // not success.
    b.state.status_word = kSuccess;
    b.state.status_call.clear();
}

// ---- Open and close ----------------------------------------------------------------------

void BoardAccess::refuse_if_open(const Board &b) const {
    if (is_open(b)) throw Conflict("board " + std::to_string(b.number) + " is open already");
}

Outcome BoardAccess::open(Board &b) {
    const std::uint32_t n = b.number;
    refuse_if_open(b);
    {
        // Whatever an earlier opening left is dropped before the call, so a failed open shows no
        // old register values and its own status is the one on display.
        std::lock_guard state(b.m);
        b.state.status_word = kSuccess;  // a new series of calls
        b.state.status_call.clear();
        b.state.values.clear();
        b.state.autocal_result.reset();
        b.state.sim_device.reset();
    }
    std::int32_t status = kSuccess;
    const std::int32_t result = call(b, [&] { return TALVEX_Get_Handle(&status, n); });
    log(b, call_entry("TALVEX_Get_Handle", "&status, " + std::to_string(n), std::to_string(result), status));
    // A good result is at least the board's number: for board 3, both 2 and -1 are failures. The
    // cast keeps the comparison signed; unsigned, -1 would be a huge number and pass as success.
    if (result < static_cast<std::int32_t>(n)) {
        // Only this pair of result and status leaves something to close. `status` is a local of
        // this function, so the message below still names the open's failure even if that close
        // fails too.
        if (result == -1 && status == TALVEX_STATUS_NO_RESOURCE) close_failed_open(b);
        if (status != kSuccess) return {false, "board " + std::to_string(n) + " not opened: " + status_text(status)};
        return {false, "board " + std::to_string(n) + " not opened: the library found no board of that number"};
    }
    {
        std::lock_guard state(b.m);
        b.state.open = true;
    }
    // Comes after the handle is open, because the identification reads a register through the
    // library.
    if (bridge_.simulator()) identify_simulated_device(b);
    for (const RegisterInfo &info : kRegisterMap) {
        // Data ports are left out, as in read_map() and in the read-back of write(). A failed read
        // here does not undo the opening: the register just has no value, and the status word
        // tells why.
        if (!info.data_port()) read_register(b, info.offset);
    }
    return {true, "board " + std::to_string(n) + " opened"};
}

void BoardAccess::close_failed_open(Board &b) {
    // The library leaves the device object of an open that did not get its
    // host buffers open; this closes it again.
    std::int32_t status = kSuccess;
    const std::int32_t closed = call(b, [&] { return TALVEX_Close_Handle(b.number, &status); });
    log(b, call_entry("TALVEX_Close_Handle", with_status(b.number), result_text(closed), status,
                      "closes the device object that the failed open left open"));
}

void BoardAccess::identify_simulated_device(Board &b) {
    // The simulator's control functions name its devices by number, which
    // the library does not tell. Every simulated device gets a mark of its
    // own in a register beyond the map, with no side effect; one read through
    // the library finds the board's, and every device gets its value back.
    constexpr std::uint32_t kProbe = 0xFC;
    // The low byte carries the device number, so device 3 is marked 0x7A100003. That limits the
    // scheme to 256 devices.
    constexpr std::uint32_t kMark = 0x7A100000;
    std::array<std::uint32_t, PLXSIM_MAX_DEVICES> saved{};
    std::int32_t status = kSuccess;
    std::uint32_t value = 0;
    {
        std::lock_guard exclusive(gate_);  // no call on any board sees the marks
        for (int d = 0; d < PLXSIM_MAX_DEVICES; ++d) {
            saved[static_cast<std::size_t>(d)] = bridge_.read_register(d, kProbe);
            bridge_.write_register(d, kProbe, kMark | static_cast<std::uint32_t>(d));
        }
        // gate_ is already held exclusively here, so the library is called directly and not
        // through call(). The status is examined only after the loop below, so the saved values go
        // back even when this read fails.
        value = TALVEX_Read_Local32(b.number, &status, kProbe);
        for (int d = 0; d < PLXSIM_MAX_DEVICES; ++d)
            bridge_.write_register(d, kProbe, saved[static_cast<std::size_t>(d)]);
    }
    log(b, call_entry("TALVEX_Read_Local32", std::to_string(b.number) + ", &status, " + offset_text(kProbe),
                      hex(value), status, "finds the simulated device behind the board"));
    // The upper 24 bits must be the mark before the low byte counts as a device: 0x7A100002 gives
    // device 2. Otherwise sim_device stays empty, as open() left it.
    if (status == kSuccess && (value & 0xFFFFFF00u) == kMark) {
        std::lock_guard state(b.m);
        b.state.sim_device = static_cast<int>(value & 0xFFu);
    }
}

bool BoardAccess::channel_open(const Board &b, std::uint32_t channel) const {
    std::lock_guard state(b.m);
    // The channel is used as an index without a check, so callers must have limited it to 0 or 1.
    return b.state.channel_open[channel];
}

bool BoardAccess::open_channel(Board &b, std::uint32_t channel) {
    auto [result, status] =
        status_call(b, [&](std::int32_t *s) { return TALVEX_Open_DMA_Channel(b.number, channel, s); });
    log(b, call_entry("TALVEX_Open_DMA_Channel", std::to_string(b.number) + ", " + std::to_string(channel) + ", &status",
                      result_text(result), status));
    // The returned result decides, not the status. The flag is set only on success, so close()
    // does not try to close a channel that never opened.
    if (result != kSuccess) return false;
    std::lock_guard state(b.m);
    b.state.channel_open[channel] = true;
    return true;
}

void BoardAccess::close_channel(Board &b, std::uint32_t channel) {
    auto [result, status] =
        status_call(b, [&](std::int32_t *s) { return TALVEX_Close_DMA_Channel(b.number, channel, s); });
    log(b, call_entry("TALVEX_Close_DMA_Channel",
                      std::to_string(b.number) + ", " + std::to_string(channel) + ", &status", result_text(result),
                      status));
    // The flag is cleared whatever the library answered, so a failed close shows only in the log
    // and the status word, and the next take_channel() opens the channel anew.
    std::lock_guard state(b.m);
    b.state.channel_open[channel] = false;
}

// Three answers: false when the channel was open before, true when this call opened it, so the
// caller knows whether closing it is its own business, and empty when the library refused.
std::optional<bool> BoardAccess::take_channel(Board &b, std::uint32_t channel) {
    if (channel_open(b, channel)) return false;
    if (!open_channel(b, channel)) return std::nullopt;
    return true;
}

Outcome BoardAccess::channel_refused(const Board &b, std::uint32_t channel) const {
    std::lock_guard state(b.m);
    // Uses the status word that the failed open_channel() has just left, so it must be called
    // before another failing call on the board replaces it.
    return {false, "DMA channel " + std::to_string(channel) + " not opened: " + status_text(b.state.status_word)};
}

std::vector<std::string> BoardAccess::close(Board &b) {
    std::vector<std::string> done;
    const std::string name = "board " + std::to_string(b.number);
    // Channels are closed while the board's handle is still open, since closing one needs the
    // board; each adds its own line to the answer.
    for (std::uint32_t channel = 0; channel < 2; ++channel) {
        if (channel_open(b, channel)) {
            close_channel(b, channel);
            done.push_back(name + ": DMA channel " + std::to_string(channel) + " closed");
        }
    }
    std::int32_t status = kSuccess;
    const std::int32_t result = call(b, [&] { return TALVEX_Close_Handle(b.number, &status); });
    log(b, call_entry("TALVEX_Close_Handle", with_status(b.number), result_text(result), status));
    {
        std::lock_guard state(b.m);
        // The board counts as closed even when the library reports an error, which goes into the
        // last message instead. Register values are kept until the next open() clears them.
        b.state.open = false;
        b.state.channel_open = {};
        b.state.sim_device.reset();
    }
    done.push_back(result == kSuccess ? name + " closed" : name + " not closed: " + status_text(status));
    return done;
}

// ---- Registers and board control -----------------------------------------------------------

std::uint32_t BoardAccess::read_register(Board &b, std::uint32_t offset, const char *note) {
    std::int32_t status = kSuccess;
    const std::uint32_t value = call(b, [&] { return TALVEX_Read_Local32(b.number, &status, offset); });
    log(b, call_entry("TALVEX_Read_Local32", std::to_string(b.number) + ", &status, " + offset_text(offset),
                      hex(value), status, note));
    std::lock_guard state(b.m);
    // After a failed read the old value is removed, so an offset is present in `values` only if
    // its latest read succeeded. read() and read_map() judge success by that, because the returned
    // value alone does not tell. The lock is taken in here, so callers must not hold it.
    if (status == kSuccess) {
        b.state.values[offset] = value;
    } else {
        b.state.values.erase(offset);
    }
    return value;
}

Outcome BoardAccess::read(Board &b, std::uint32_t offset) {
    const std::uint32_t value = read_register(b, offset);
    std::lock_guard state(b.m);
    const bool ok = b.state.values.count(offset) != 0;
    if (ok) return {true, "offset " + offset_text(offset) + " reads " + hex(value)};
    const std::string hint = register_hint(offset);  // as the tool gives it
    // The status word is the one that read_register() has just logged for this failure.
    return {false, "read of offset " + offset_text(offset) + " failed: " + status_text(b.state.status_word) +
                       (hint.empty() ? std::string() : "; " + hint)};
}

Outcome BoardAccess::read_map(Board &b) {
    bool ok = true;
    for (const RegisterInfo &info : kRegisterMap) {
        if (info.data_port()) continue;
        read_register(b, info.offset);
        std::lock_guard state(b.m);
        // A failure does not end the loop: the remaining registers are still refreshed, and `ok`
        // stays false once one has failed.
        ok = ok && b.state.values.count(info.offset) != 0;
    }
    return {ok, ok ? "registers read" : "a register read failed"};
}

Outcome BoardAccess::write(Board &b, std::uint32_t offset, std::uint32_t value) {
    const std::uint32_t n = b.number;
    auto [result, status] = status_call(b, [&](std::int32_t *s) { return TALVEX_Write_Local32(n, s, offset, value); });
    log(b, call_entry("TALVEX_Write_Local32", with_status(n, ", " + offset_text(offset) + ", " + hex(value)),
                      result_text(result), status));
    // The stored value thus becomes what the register holds, which can differ from what was
    // written. It is read after a failed write too, and a failure of this read reaches the status
    // word but not the answer.
    if (!is_data_port(offset)) read_register(b, offset, "reads back what was written");
    const Outcome done = outcome_of(status, "wrote " + hex(value) + " to offset " + offset_text(offset));
    const std::string hint = done.ok ? std::string() : register_hint(offset);  // as the tool gives it
    return hint.empty() ? done : Outcome{false, done.message + "; " + hint};
}

// The shared course of the calls that alter one register: call, log, read `changed` back, answer.
// The read-back follows a failed call as well, so the stored value matches the board in either
// case. Success is judged by the status; the result goes only into the log.
Outcome BoardAccess::operation(Board &b, const char *function, const std::string &more_arguments,
                               const std::function<std::int32_t(std::int32_t *)> &work, std::uint32_t changed,
                               const std::string &done) {
    auto [result, status] = status_call(b, work);
    log(b, call_entry(function, with_status(b.number, more_arguments), result_text(result), status));
    read_register(b, changed);
    return outcome_of(status, done);
}

Outcome BoardAccess::initialize(Board &b) {
    const std::uint32_t n = b.number;
    return operation(
        b, "TALVEX_Initialize", "", [n](std::int32_t *s) { return TALVEX_Initialize(n, s); }, kBoardControl,
        "board initialized");
}

Outcome BoardAccess::set_mode(Board &b, Direction direction, std::uint32_t mode) {
    const std::uint32_t n = b.number;
    const bool input = direction == Direction::input;
    // One flag picks the logged name, the function called and the wording, so the three cannot
    // disagree. The mode is handed on unchecked.
    return operation(
        b, input ? "TALVEX_Set_Input_Mode" : "TALVEX_Set_Output_Mode", ", " + std::to_string(mode),
        [n, mode, input](std::int32_t *s) {
            return input ? TALVEX_Set_Input_Mode(n, s, mode) : TALVEX_Set_Output_Mode(n, s, mode);
        },
        kBoardControl, std::string(input ? "input" : "output") + " mode " + std::to_string(mode));
}

// Leaves the read-back to its callers, since the input and the output buffer have different
// control registers, and returns the bare status for them to word.
std::int32_t BoardAccess::clear_buffer(Board &b, Direction direction) {
    const std::uint32_t n = b.number;
    const bool input = direction == Direction::input;
    auto [result, status] = status_call(
        b, [&](std::int32_t *s) { return input ? TALVEX_Clear_Input_Buffer(n, s) : TALVEX_Clear_Output_Buffer(n, s); });
    log(b, call_entry(input ? "TALVEX_Clear_Input_Buffer" : "TALVEX_Clear_Output_Buffer", with_status(n),
                      result_text(result), status));
    return status;
}

Outcome BoardAccess::clear_input(Board &b) {
    const std::int32_t status = clear_buffer(b, Direction::input);
    read_register(b, kInputBufferControl);
    return outcome_of(status, "input buffer cleared");
}

Outcome BoardAccess::clear_output(Board &b) {
    const std::int32_t status = clear_buffer(b, Direction::output);
    read_register(b, kOutputBufferControl);
    return outcome_of(status, "output buffer cleared");
}

Outcome BoardAccess::autocal(Board &b) {
    const std::uint32_t n = b.number;
    {
        std::lock_guard state(b.m);
        b.state.autocal_running = true;
        b.state.autocal_started_ms = wall_ms();
        b.state.autocal_result.reset();
    }
    // The log entry follows only when the calibration has ended, so this announces the running
    // state while the call is still busy.
    changes_.bump();
    std::int32_t status = kSuccess;
    // The steady clock measures the duration, so setting the system time during the call does not
    // distort it; the start shown to the user is wall time.
    const auto start = std::chrono::steady_clock::now();
    const std::int32_t result = call(b, [&] { return TALVEX_Autocal(n, &status); });
    const double ms = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * 1000.0;
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%.0f ms", ms);
    log(b, call_entry("TALVEX_Autocal", with_status(n),
                      hex(static_cast<std::uint32_t>(result), 2) + " (" + talvex::calibration_name(result) + ")",
                      status, std::string("took ") + elapsed));
    {
        // The flag, the result and the duration change together, so a copy of the state never
        // shows a finished run without its result.
        std::lock_guard state(b.m);
        b.state.autocal_running = false;
        b.state.autocal_result = result;
        b.state.autocal_ms = ms;
    }
    read_register(b, kBoardControl);
    const std::string done = std::string("autocalibration ") + talvex::calibration_name(result) + " in " + elapsed;
    if (status != kSuccess) return {false, done + ": " + status_text(status)};
    // A successful status is not enough: the call can work and still report a calibration that did
    // not pass, which makes the outcome a failure without a status text.
    return {result == static_cast<std::int32_t>(talvex::Calibration::passed), done};
}

// ---- Interrupts ---------------------------------------------------------------------------------

Outcome BoardAccess::enable_interrupt(Board &b, std::int32_t selection, std::int32_t source) {
    const std::uint32_t n = b.number;
    auto [result, status] =
        status_call(b, [&](std::int32_t *s) { return TALVEX_EnableInterrupt(n, selection, source, s); });
    log(b, call_entry("TALVEX_EnableInterrupt", interrupt_arguments(n, selection, source), result_text(result),
                      status));
    // Only the local interrupt fields are read back from the interrupt control register; for a DMA
    // channel's interrupt no register is refreshed.
    if (source == 0) read_register(b, kInterruptControl);
    return outcome_of(status, interrupt_text(selection, source) + " enabled");
}

Outcome BoardAccess::disable_interrupt(Board &b, std::int32_t selection, std::int32_t source) {
    const std::uint32_t n = b.number;
    std::int32_t status = kSuccess;
    // This library function returns nothing, so the log shows "(none)" as its result and the
    // status is the only sign of failure. It starts as success for that reason.
    call(b, [&] { TALVEX_DisableInterrupt(n, selection, source, &status); });
    log(b, call_entry("TALVEX_DisableInterrupt", interrupt_arguments(n, selection, source), "(none)", status));
    if (source == 0) read_register(b, kInterruptControl);
    return outcome_of(status, interrupt_text(selection, source) + " disabled");
}

}  // namespace talvex_tool::panel
