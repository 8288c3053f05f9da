#include "panel.h"

#include <algorithm>
#include <cstdio>
#include <span>

#include "bridge_library.h"
#include "errors.h"
#include "json_writer.h"
#include "register_map.h"
#include "talvex_events.h"

namespace talvex_tool::panel {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int32_t kSuccess = TALVEX_STATUS_SUCCESS;

std::string hex(std::uint32_t value, int digits = 8) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(value));
    return text;
}

std::string offset_text(std::uint32_t offset) { return hex(offset, 2); }

std::string words_text(std::uint64_t n) { return std::to_string(n) + (n == 1 ? " word" : " words"); }

std::int64_t wall_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

double seconds_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// A call of the library on one board: the discovery gate shared, and the
// board's own lock.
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

// The arguments of the registration for each source: channel selector,
// source type.
struct SourceArguments {
    std::int32_t channel_selector;
    std::int32_t source_type;
};
SourceArguments arguments_of(Source source) {
    switch (source) {
        case Source::local:
            return {0, 0};
        case Source::dma0:
            return {0, 1};
        case Source::dma1:
            return {1, 1};
    }
    return {0, 0};
}

// One line of the log.
LogEntry call_entry(std::string function, std::string arguments, std::string result, std::optional<std::int32_t> status,
                    std::string note = {}, std::uint64_t repeat = 1) {
    LogEntry entry;
    entry.function = std::move(function);
    entry.arguments = std::move(arguments);
    entry.result = std::move(result);
    entry.status = status;
    entry.note = std::move(note);
    entry.repeat = repeat;
    return entry;
}

constexpr std::array kSources = {Source::local, Source::dma0, Source::dma1};

std::size_t index_of(Source source) { return static_cast<std::size_t>(source); }

// A function of the loaded bridge library by its name, or null.
template <class Function>
Function function(const char *name) {
    return reinterpret_cast<Function>(bridge_function(name));
}

}  // namespace

BridgeModule loaded_bridge() {
    BridgeModule bridge;
    const BridgeLibrary &library = bridge_library();
    bridge.path = library.path;
    if (!library.simulator) return bridge;
    bridge.pop_output = function<decltype(&PlxSim_PopOutput)>("PlxSim_PopOutput");
    bridge.read_register = function<decltype(&PlxSim_ReadRegister)>("PlxSim_ReadRegister");
    bridge.write_register = function<decltype(&PlxSim_WriteRegister)>("PlxSim_WriteRegister");
    return bridge;
}

const char *source_name(Source source) {
    switch (source) {
        case Source::local:
            return "local";
        case Source::dma0:
            return "dma0";
        case Source::dma1:
            return "dma1";
    }
    return "";
}

std::optional<Source> source_named(std::string_view name) {
    for (const Source source : kSources) {
        if (name == source_name(source)) return source;
    }
    return std::nullopt;
}

// ---- The state of one board ---------------------------------------------

struct Panel::Notification {
    Source source = Source::local;
    NotifyObject record{};  // stays here from the registration to its cancel
    void *event = nullptr;
    std::atomic<std::uint64_t> signals{0};
    std::atomic<bool> stop{false};
    std::thread watcher;
};

struct Panel::Stream {
    std::uint32_t channel = 0;
    std::uint32_t words = 0;
    bool opened_channel = false;  // the stream opened it, and closes it
    bool cleared = false;         // the input buffer was cleared first
    bool checked = false;         // compared with the simulator's sample sequence
    Clock::time_point started;
    std::uint64_t log_id = 0;

    std::atomic<bool> stop{false};
    std::atomic<bool> running{true};
    std::atomic<std::uint32_t> points{1024};
    std::atomic<bool> frame_wanted{true};
    std::atomic<bool> snapshot_wanted{false};
    std::atomic<std::uint64_t> blocks{0};
    std::atomic<std::uint64_t> moved{0};
    std::atomic<std::uint64_t> mismatches{0};
    std::atomic<std::int64_t> ended_ns{0};  // 0 while it runs

    // Set once, under the board's state mutex.
    std::optional<std::uint64_t> first_mismatch_at;
    std::uint32_t first_mismatch_value = 0;
    std::uint32_t first_mismatch_expected = 0;
    std::optional<std::uint64_t> sequence_start;
    std::string failure;

    std::thread producer;
};

struct Panel::OutputCheck {
    std::string pattern;  // what was sent; empty for a plain look at the port
    std::uint64_t sent = 0;
    std::uint64_t received = 0;
    bool matches = false;
    std::optional<std::uint64_t> first_difference;
    std::uint32_t got = 0;
    std::uint32_t expected = 0;
    std::vector<std::uint32_t> head;  // the first words received
};

struct Panel::Board {
    explicit Board(std::uint32_t n) : number(n) {}
    const std::uint32_t number;

    FairMutex calls;     // one library call at a time
    std::mutex control;  // one operation of the panel at a time

    mutable std::mutex m;  // the fields below; never held across a library call
    bool open = false;
    std::int32_t status_word = kSuccess;
    std::map<std::uint32_t, std::uint32_t> values;  // offset -> the value last read
    std::array<bool, 2> channel_open{};
    bool autocal_running = false;
    std::int64_t autocal_started_ms = 0;
    std::optional<std::int32_t> autocal_result;
    double autocal_ms = 0;
    std::array<std::unique_ptr<Notification>, 3> notifications;
    std::unique_ptr<Stream> stream;
    std::optional<int> sim_device;
    std::optional<OutputCheck> output;

    mutable std::mutex frame_mutex;  // the fields below
    Frame frame;
    std::uint64_t frame_number = 0;
    std::vector<std::uint32_t> last_block;
    std::uint64_t last_block_first = 0;
    std::uint64_t last_block_number = 0;
    std::condition_variable block_taken;
};

// ---- Construction and shutdown ----------------------------------------------

Panel::Panel(BridgeModule bridge, std::uint32_t selected) : bridge_(std::move(bridge)), selected_(selected) {
    for (std::uint32_t n = 1; n <= TALVEX_MAX_BOARDS; ++n) boards_[n - 1] = std::make_unique<Board>(n);
}

Panel::~Panel() { shutdown(); }

std::vector<std::string> Panel::shutdown() {
    std::vector<std::string> done;
    for (auto &board : boards_) {
        std::lock_guard control(board->control);
        bool open = false;
        {
            std::lock_guard state(board->m);
            open = board->open;
        }
        if (!open) continue;
        for (std::string &line : close_everything(*board)) done.push_back(std::move(line));
    }
    return done;
}

std::uint32_t Panel::board_count() const {
    std::lock_guard guard(discovery_);
    return static_cast<std::uint32_t>(found_.size());
}

Panel::Board &Panel::found_board(std::uint32_t board) {
    const std::uint32_t count = board_count();
    if (board < 1 || board > count) {
        throw BadRequest("board " + std::to_string(board) + " not found: " +
                         (count == 0   ? std::string("no boards found")
                          : count == 1 ? std::string("only board 1 found")
                                       : "boards 1 to " + std::to_string(count) + " found"));
    }
    return *boards_[board - 1];
}

Panel::Board &Panel::open_board(std::uint32_t board) {
    Board &b = found_board(board);
    std::lock_guard state(b.m);
    if (!b.open) throw Conflict("board " + std::to_string(board) + " is not open: open it first");
    return b;
}

// ---- The log ----------------------------------------------------------------------

void Panel::bump() {
    {
        std::lock_guard guard(changed_mutex_);
        version_.fetch_add(1);
    }
    changed_.notify_all();
}

void Panel::record(Board *board, LogEntry entry) { record_id(board, std::move(entry)); }

std::uint64_t Panel::record_id(Board *board, LogEntry entry) {
    if (board != nullptr && entry.status && *entry.status != kSuccess) {
        std::lock_guard state(board->m);
        board->status_word = *entry.status;
    }
    entry.time_ms = wall_ms();
    entry.board = board != nullptr ? board->number : 0;
    std::uint64_t id = 0;
    {
        std::lock_guard guard(log_mutex_);
        if (!log_.empty()) {
            LogEntry &last = log_.back();
            if (last.board == entry.board && last.function == entry.function && last.arguments == entry.arguments &&
                last.result == entry.result && last.status == entry.status && last.note == entry.note) {
                ++last.repeat;
                last.time_ms = entry.time_ms;
                id = last.id;
            }
        }
        if (id == 0) {
            entry.id = id = next_log_id_++;
            log_.push_back(std::move(entry));
            if (log_.size() > 1000) log_.pop_front();
        }
    }
    bump();
    return id;
}

void Panel::update_repeat(std::uint64_t id, std::uint64_t repeat, const std::string &result, std::int32_t status) {
    {
        std::lock_guard guard(log_mutex_);
        for (auto entry = log_.rbegin(); entry != log_.rend(); ++entry) {
            if (entry->id != id) continue;
            entry->repeat = repeat;
            entry->result = result;
            entry->status = status;
            break;
        }
    }
    bump();
}

Outcome Panel::outcome_of(const Board &, std::int32_t status, const std::string &done) const {
    if (status == kSuccess) return {true, done};
    return {false, done + ": " + status_text(status)};
}

// ---- Discovery, open and close ---------------------------------------------

Outcome Panel::scan() {
    std::lock_guard exclusive(gate_);  // no other call of the library runs now
    for (const auto &board : boards_) {
        std::lock_guard state(board->m);
        if (board->open) throw Conflict("close the open boards before a new discovery");
    }
    talvex::Discovery found = talvex::find_boards();
    const std::size_t count = found.boards.size();
    {
        std::lock_guard guard(discovery_);
        report_ = found.report;
        found_ = std::move(found.boards);
        if (selected_ < 1 || selected_ > count) selected_ = 1;
    }
    const std::string found_text = std::to_string(count) + (count == 1 ? " board" : " boards");
    record(nullptr, call_entry("TALVEX_FindBoards", "report", found_text, std::nullopt));
    return {true, count == 0 ? "no boards found" : found_text + " found"};
}

Outcome Panel::open(std::uint32_t n) {
    Board &b = found_board(n);
    std::lock_guard control(b.control);
    {
        std::lock_guard state(b.m);
        if (b.open) throw Conflict("board " + std::to_string(n) + " is open already");
        b.status_word = kSuccess;  // a new series of calls
        b.values.clear();
        b.output.reset();
        b.autocal_result.reset();
        b.sim_device.reset();
    }
    std::int32_t status = kSuccess;
    std::int32_t result = 0;
    {
        BoardCall call(gate_, b.calls);
        result = TALVEX_Get_Handle(&status, n);
    }
    record(&b, call_entry("TALVEX_Get_Handle", "&status, " + std::to_string(n), std::to_string(result), status));
    if (result < static_cast<std::int32_t>(n)) {
        if (result == -1 && status == TALVEX_STATUS_NO_RESOURCE) {
            // The library leaves the device object of an open that did not
            // get its host buffers open; this closes it again.
            std::int32_t close_status = kSuccess;
            std::int32_t closed = 0;
            {
                BoardCall call(gate_, b.calls);
                closed = TALVEX_Close_Handle(n, &close_status);
            }
            record(&b, call_entry("TALVEX_Close_Handle", std::to_string(n) + ", &status",
                                  hex(static_cast<std::uint32_t>(closed), 3), close_status,
                                  "closes the device object that the failed open left open"));
        }
        if (status != kSuccess) return {false, "board " + std::to_string(n) + " not opened: " + status_text(status)};
        return {false, "board " + std::to_string(n) + " not opened: the library found no board of that number"};
    }
    {
        std::lock_guard state(b.m);
        b.open = true;
    }
    if (bridge_.simulator()) identify_simulated_device(b);
    for (const RegisterInfo &info : kRegisterMap) {
        if (!info.data_port) read_register(b, info.offset);
    }
    return {true, "board " + std::to_string(n) + " opened"};
}

void Panel::identify_simulated_device(Board &b) {
    // The simulator's control functions name its devices by number, which
    // the library does not tell. Every simulated device gets a mark of its
    // own in a register beyond the map, with no side effect; one read through
    // the library finds the board's, and every device gets its value back.
    constexpr std::uint32_t kProbe = 0xFC;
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
        value = TALVEX_Read_Local32(b.number, &status, kProbe);
        for (int d = 0; d < PLXSIM_MAX_DEVICES; ++d)
            bridge_.write_register(d, kProbe, saved[static_cast<std::size_t>(d)]);
    }
    record(&b, call_entry("TALVEX_Read_Local32", std::to_string(b.number) + ", &status, " + offset_text(kProbe),
                          hex(value), status, "finds the simulated device behind the board"));
    if (status == kSuccess && (value & 0xFFFFFF00u) == kMark) {
        std::lock_guard state(b.m);
        b.sim_device = static_cast<int>(value & 0xFFu);
    }
}

std::vector<std::string> Panel::close_everything(Board &b) {
    std::vector<std::string> done;
    const std::string name = "board " + std::to_string(b.number);
    if (finish_stream(b)) done.push_back(name + ": stream stopped");
    for (const Source source : kSources) {
        bool registered = false;
        {
            std::lock_guard state(b.m);
            registered = b.notifications[index_of(source)] != nullptr;
        }
        if (registered) {
            cancel(b, source);
            done.push_back(name + ": notification on " + source_name(source) + " cancelled");
        }
    }
    for (std::uint32_t channel = 0; channel < 2; ++channel) {
        bool open = false;
        {
            std::lock_guard state(b.m);
            open = b.channel_open[channel];
        }
        if (open) {
            close_channel(b, channel);
            done.push_back(name + ": DMA channel " + std::to_string(channel) + " closed");
        }
    }
    std::int32_t status = kSuccess;
    std::int32_t result = 0;
    {
        BoardCall call(gate_, b.calls);
        result = TALVEX_Close_Handle(b.number, &status);
    }
    record(&b, call_entry("TALVEX_Close_Handle", std::to_string(b.number) + ", &status",
                          hex(static_cast<std::uint32_t>(result), 3), status));
    {
        std::lock_guard state(b.m);
        b.open = false;
        b.channel_open = {};
        b.sim_device.reset();
    }
    done.push_back(result == kSuccess ? name + " closed" : name + " not closed: " + status_text(status));
    bump();
    return done;
}

Outcome Panel::close(std::uint32_t n) {
    Board &b = open_board(n);
    std::lock_guard control(b.control);
    {
        std::lock_guard state(b.m);
        if (!b.open) throw Conflict("board " + std::to_string(n) + " is not open");
    }
    std::vector<std::string> done = close_everything(b);
    const bool closed = done.back() == "board " + std::to_string(n) + " closed";
    return {closed, done.back()};
}

// ---- Registers and board control ----------------------------------------------

std::uint32_t Panel::read_register(Board &b, std::uint32_t offset, const char *note) {
    std::int32_t status = kSuccess;
    std::uint32_t value = 0;
    {
        BoardCall call(gate_, b.calls);
        value = TALVEX_Read_Local32(b.number, &status, offset);
    }
    record(&b, call_entry("TALVEX_Read_Local32", std::to_string(b.number) + ", &status, " + offset_text(offset),
                          hex(value), status, note));
    std::lock_guard state(b.m);
    if (status == kSuccess) {
        b.values[offset] = value;
    } else {
        b.values.erase(offset);
    }
    return value;
}

Outcome Panel::read(std::uint32_t n, std::uint32_t offset) {
    Board &b = open_board(n);
    std::lock_guard control(b.control);
    const std::uint32_t value = read_register(b, offset);
    std::lock_guard state(b.m);
    const bool ok = b.values.count(offset) != 0;
    return ok ? Outcome{true, "offset " + offset_text(offset) + " reads " + hex(value)}
              : Outcome{false, "read of offset " + offset_text(offset) + " failed: " + status_text(b.status_word)};
}

Outcome Panel::read_map(std::uint32_t n) {
    Board &b = open_board(n);
    std::lock_guard control(b.control);
    bool ok = true;
    for (const RegisterInfo &info : kRegisterMap) {
        if (info.data_port) continue;
        read_register(b, info.offset);
        std::lock_guard state(b.m);
        ok = ok && b.values.count(info.offset) != 0;
    }
    return {ok, ok ? "registers read" : "a register read failed"};
}

namespace {

// One board operation that returns the status of its register write.
template <class Call>
std::pair<std::int32_t, std::int32_t> write_call(Gate &gate, FairMutex &calls, Call &&call) {
    std::int32_t status = kSuccess;
    std::int32_t result = 0;
    {
        BoardCall guard(gate, calls);
        result = call(&status);
    }
    return {result, status};
}

}  // namespace

Outcome Panel::write(std::uint32_t n, std::uint32_t offset, std::uint32_t value) {
    Board &b = open_board(n);
    std::lock_guard control(b.control);
    auto [result, status] =
        write_call(gate_, b.calls, [&](std::int32_t *s) { return TALVEX_Write_Local32(n, s, offset, value); });
    record(&b, call_entry("TALVEX_Write_Local32",
                          std::to_string(n) + ", &status, " + offset_text(offset) + ", " + hex(value),
                          hex(static_cast<std::uint32_t>(result), 3), status));
    if (!is_data_port(offset)) read_register(b, offset, "reads back what was written");
    return outcome_of(b, status, "wrote " + hex(value) + " to offset " + offset_text(offset));
}

Outcome Panel::board_operation(std::uint32_t n, const char *function, const std::string &more_arguments,
                               const std::function<std::int32_t(std::int32_t *)> &call, std::uint32_t changed,
                               const std::string &done) {
    Board &b = open_board(n);
    std::lock_guard control(b.control);
    auto [result, status] = write_call(gate_, b.calls, call);
    record(&b, call_entry(function, std::to_string(n) + ", &status" + more_arguments,
                          hex(static_cast<std::uint32_t>(result), 3), status));
    read_register(b, changed);
    return outcome_of(b, status, done);
}

Outcome Panel::initialize(std::uint32_t n) {
    return board_operation(
        n, "TALVEX_Initialize", "", [n](std::int32_t *s) { return TALVEX_Initialize(n, s); }, kBoardControl,
        "board initialized");
}

Outcome Panel::set_input_mode(std::uint32_t n, std::uint32_t mode) {
    return board_operation(
        n, "TALVEX_Set_Input_Mode", ", " + std::to_string(mode),
        [n, mode](std::int32_t *s) { return TALVEX_Set_Input_Mode(n, s, mode); }, kBoardControl,
        "input mode " + std::to_string(mode));
}

Outcome Panel::set_output_mode(std::uint32_t n, std::uint32_t mode) {
    return board_operation(
        n, "TALVEX_Set_Output_Mode", ", " + std::to_string(mode),
        [n, mode](std::int32_t *s) { return TALVEX_Set_Output_Mode(n, s, mode); }, kBoardControl,
        "output mode " + std::to_string(mode));
}

Outcome Panel::clear_input(std::uint32_t n) {
    return board_operation(
        n, "TALVEX_Clear_Input_Buffer", "", [n](std::int32_t *s) { return TALVEX_Clear_Input_Buffer(n, s); },
        kInputBufferControl, "input buffer cleared");
}

Outcome Panel::clear_output(std::uint32_t n) {
    return board_operation(
        n, "TALVEX_Clear_Output_Buffer", "", [n](std::int32_t *s) { return TALVEX_Clear_Output_Buffer(n, s); },
        kOutputBufferControl, "output buffer cleared");
}

Outcome Panel::autocal(std::uint32_t n) {
    Board &b = open_board(n);
    std::lock_guard control(b.control);
    {
        std::lock_guard state(b.m);
        b.autocal_running = true;
        b.autocal_started_ms = wall_ms();
        b.autocal_result.reset();
    }
    bump();
    std::int32_t status = kSuccess;
    std::int32_t result = 0;
    const auto start = Clock::now();
    {
        BoardCall call(gate_, b.calls);
        result = TALVEX_Autocal(n, &status);
    }
    const double ms = seconds_between(start, Clock::now()) * 1000.0;
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%.0f ms", ms);
    record(&b, call_entry("TALVEX_Autocal", std::to_string(n) + ", &status",
                          hex(static_cast<std::uint32_t>(result), 2) + " (" + talvex::calibration_name(result) + ")",
                          status, std::string("took ") + elapsed));
    {
        std::lock_guard state(b.m);
        b.autocal_running = false;
        b.autocal_result = result;
        b.autocal_ms = ms;
    }
    read_register(b, kBoardControl);
    const std::string done = std::string("autocalibration ") + talvex::calibration_name(result) + " in " + elapsed;
    if (status != kSuccess) return {false, done + ": " + status_text(status)};
    return {result == static_cast<std::int32_t>(talvex::Calibration::passed), done};
}

// ---- Interrupts ----------------------------------------------------------------------

Outcome Panel::enable_interrupt(std::uint32_t n, std::int32_t selection, std::int32_t source) {
    Board &b = open_board(n);
    std::lock_guard control(b.control);
    auto [result, status] =
        write_call(gate_, b.calls, [&](std::int32_t *s) { return TALVEX_EnableInterrupt(n, selection, source, s); });
    record(&b, call_entry("TALVEX_EnableInterrupt",
                          std::to_string(n) + ", " + hex(static_cast<std::uint32_t>(selection), 3) + ", " +
                              std::to_string(source) + ", &status",
                          hex(static_cast<std::uint32_t>(result), 3), status));
    if (source == 0) read_register(b, kInterruptControl);
    const std::string what = source == 0 ? "local interrupt fields " + hex(static_cast<std::uint32_t>(selection), 3)
                                         : "DMA channel " + std::to_string(selection != 0 ? 1 : 0) + " interrupt";
    return outcome_of(b, status, what + " enabled");
}

Outcome Panel::disable_interrupt(std::uint32_t n, std::int32_t selection, std::int32_t source) {
    Board &b = open_board(n);
    std::lock_guard control(b.control);
    std::int32_t status = kSuccess;
    {
        BoardCall call(gate_, b.calls);
        TALVEX_DisableInterrupt(n, selection, source, &status);
    }
    record(&b, call_entry("TALVEX_DisableInterrupt",
                          std::to_string(n) + ", " + hex(static_cast<std::uint32_t>(selection), 3) + ", " +
                              std::to_string(source) + ", &status",
                          "(none)", status));
    if (source == 0) read_register(b, kInterruptControl);
    const std::string what = source == 0 ? "local interrupt fields " + hex(static_cast<std::uint32_t>(selection), 3)
                                         : "DMA channel " + std::to_string(selection != 0 ? 1 : 0) + " interrupt";
    return outcome_of(b, status, what + " disabled");
}

void Panel::watch(Notification &notification) {
    while (!notification.stop.load()) {
        if (WaitForSingleObject(notification.event, 100) == WAIT_OBJECT_0) {
            notification.signals.fetch_add(1);
            bump();
        }
    }
}

Outcome Panel::register_notification(std::uint32_t n, Source source) {
    Board &b = open_board(n);
    std::lock_guard control(b.control);
    {
        std::lock_guard state(b.m);
        if (b.notifications[index_of(source)]) {
            throw Conflict(std::string("a notification on ") + source_name(source) + " is registered already");
        }
    }
    auto notification = std::make_unique<Notification>();
    notification->source = source;
    notification->event = CreateEventA(nullptr, 0, 0, nullptr);  // auto-reset, not signalled
    if (notification->event == nullptr) return {false, "no event could be created for the notification"};
    // Widened with its sign, as a 32-bit process stores its handle.
    notification->record.Event =
        static_cast<std::uint64_t>(static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(notification->event)));
    const SourceArguments arguments = arguments_of(source);
    auto [result, status] = write_call(gate_, b.calls, [&](std::int32_t *s) {
        return TALVEX_Register_Interrupt_Notify(n, &notification->record, arguments.channel_selector,
                                                arguments.source_type, s);
    });
    record(&b, call_entry("TALVEX_Register_Interrupt_Notify",
                          std::to_string(n) + ", &notify, " + std::to_string(arguments.channel_selector) + ", " +
                              std::to_string(arguments.source_type) + ", &status",
                          hex(static_cast<std::uint32_t>(result), 3), status));
    if (result != kSuccess) {
        CloseHandle(notification->event);
        return {false,
                std::string("notification on ") + source_name(source) + " not registered: " + status_text(result)};
    }
    Notification &watched = *notification;
    notification->watcher = std::thread([this, &watched] { watch(watched); });
    {
        std::lock_guard state(b.m);
        b.notifications[index_of(source)] = std::move(notification);
    }
    bump();
    return {true, std::string("notification on ") + source_name(source) + " registered"};
}

std::int32_t Panel::cancel(Board &b, Source source) {
    std::unique_ptr<Notification> notification;
    {
        std::lock_guard state(b.m);
        notification = std::move(b.notifications[index_of(source)]);
    }
    if (!notification) return kSuccess;
    auto [result, status] = write_call(gate_, b.calls, [&](std::int32_t *s) {
        return TALVEX_Cancel_Interrupt_Notify(b.number, &notification->record, s);
    });
    record(&b, call_entry("TALVEX_Cancel_Interrupt_Notify", std::to_string(b.number) + ", &notify, &status",
                          hex(static_cast<std::uint32_t>(result), 3), status));
    notification->stop.store(true);
    notification->watcher.join();
    if (result == kSuccess) {
        CloseHandle(notification->event);
    } else {
        // The registration may live on in the bridge: its record and its
        // event stay as they are, for as long as the process runs.
        notification.release();
    }
    bump();
    return result;
}

Outcome Panel::cancel_notification(std::uint32_t n, Source source) {
    Board &b = open_board(n);
    std::lock_guard control(b.control);
    {
        std::lock_guard state(b.m);
        if (!b.notifications[index_of(source)]) {
            throw Conflict(std::string("no notification on ") + source_name(source) + " is registered");
        }
    }
    const std::int32_t result = cancel(b, source);
    if (result != kSuccess) {
        return {false, std::string("notification on ") + source_name(source) +
                           " not cancelled: " + status_text(result) + "; its record and event are kept"};
    }
    return {true, std::string("notification on ") + source_name(source) + " cancelled"};
}

// ---- DMA: channels, streams of input, output ------------------------------------------

bool Panel::open_channel(Board &b, std::uint32_t channel) {
    auto [result, status] =
        write_call(gate_, b.calls, [&](std::int32_t *s) { return TALVEX_Open_DMA_Channel(b.number, channel, s); });
    record(&b, call_entry("TALVEX_Open_DMA_Channel",
                          std::to_string(b.number) + ", " + std::to_string(channel) + ", &status",
                          hex(static_cast<std::uint32_t>(result), 3), status));
    if (result != kSuccess) return false;
    std::lock_guard state(b.m);
    b.channel_open[channel] = true;
    return true;
}

void Panel::close_channel(Board &b, std::uint32_t channel) {
    auto [result, status] =
        write_call(gate_, b.calls, [&](std::int32_t *s) { return TALVEX_Close_DMA_Channel(b.number, channel, s); });
    record(&b, call_entry("TALVEX_Close_DMA_Channel",
                          std::to_string(b.number) + ", " + std::to_string(channel) + ", &status",
                          hex(static_cast<std::uint32_t>(result), 3), status));
    std::lock_guard state(b.m);
    b.channel_open[channel] = false;
}

void Panel::produce(Board &b, Stream &s) {
    std::array<std::vector<std::uint32_t>, 2> blocks{std::vector<std::uint32_t>(s.words),
                                                     std::vector<std::uint32_t>(s.words)};
    std::size_t current = 0;
    std::size_t last_good = 2;  // none yet
    std::uint64_t last_good_first = 0;
    std::uint64_t expected = 0;
    bool expected_known = s.cleared;  // after a clear the sequence starts at 0
    auto last_update = Clock::now();
    std::int32_t status = kSuccess;
    std::uint32_t moved = 0;
    auto update_log = [&] {
        update_repeat(s.log_id, s.blocks.load(), std::to_string(moved), status);
        last_update = Clock::now();
    };
    while (!s.stop.load()) {
        status = kSuccess;
        std::vector<std::uint32_t> &block = blocks[current];
        {
            BoardCall call(gate_, b.calls);
            moved = TALVEX_DMA_FROM_Buffer(b.number, s.channel, s.words, block.data(), &status);
        }
        const std::uint64_t first_sample = s.moved.load();
        s.blocks.fetch_add(1);
        s.moved.fetch_add(moved);
        if (status != kSuccess || moved != s.words) {
            std::lock_guard state(b.m);
            s.failure = status != kSuccess
                            ? "input transfer failed: " + status_text(status)
                            : "input transfer moved " + std::to_string(moved) + " of " + words_text(s.words);
            if (status != kSuccess) b.status_word = status;
            break;
        }
        if (s.checked) {
            if (!expected_known) {
                expected = block[0];
                expected_known = true;
                std::lock_guard state(b.m);
                s.sequence_start = expected;
            }
            std::uint64_t wrong = 0;
            for (std::uint32_t i = 0; i < moved; ++i) {
                if (block[i] != static_cast<std::uint32_t>(expected + i)) {
                    if (wrong++ == 0 && s.mismatches.load() == 0) {
                        std::lock_guard state(b.m);
                        s.first_mismatch_at = first_sample + i;
                        s.first_mismatch_value = block[i];
                        s.first_mismatch_expected = static_cast<std::uint32_t>(expected + i);
                    }
                }
            }
            expected += moved;
            if (wrong != 0) s.mismatches.fetch_add(wrong);
        }
        last_good = current;
        last_good_first = first_sample;
        if (s.frame_wanted.exchange(false)) {
            Frame frame = decimate(block, first_sample, s.points.load());
            {
                std::lock_guard frames(b.frame_mutex);
                b.frame = std::move(frame);
                ++b.frame_number;
            }
            {
                std::lock_guard guard(changed_mutex_);
                frames_made_.fetch_add(1);
            }
            changed_.notify_all();
        }
        if (s.snapshot_wanted.exchange(false)) {
            std::lock_guard frames(b.frame_mutex);
            b.last_block = block;
            b.last_block_first = first_sample;
            ++b.last_block_number;
            b.block_taken.notify_all();
        }
        if (Clock::now() - last_update > std::chrono::milliseconds(250)) update_log();
        current ^= 1;
    }
    {
        std::lock_guard frames(b.frame_mutex);
        if (last_good < 2) {
            b.last_block = blocks[last_good];
            b.last_block_first = last_good_first;
        }
        ++b.last_block_number;
        b.block_taken.notify_all();
    }
    update_log();
    s.ended_ns.store(std::max<std::int64_t>(
        1, std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - s.started).count()));
    s.running.store(false);
    bump();
}

Outcome Panel::start_stream(std::uint32_t n, std::uint32_t channel, std::uint32_t words, std::uint32_t points,
                            bool clear) {
    Board &b = open_board(n);
    std::lock_guard control(b.control);
    {
        bool ended = false;
        {
            std::lock_guard state(b.m);
            if (b.stream && b.stream->running.load()) throw Conflict("a stream runs already: stop it first");
            ended = b.stream != nullptr;
        }
        if (ended) finish_stream(b);  // the one before ended by itself
    }
    auto stream = std::make_unique<Stream>();
    stream->channel = channel;
    stream->words = words;
    stream->points.store(points);
    stream->checked = bridge_.simulator();
    bool channel_open = false;
    {
        std::lock_guard state(b.m);
        channel_open = b.channel_open[channel];
    }
    if (!channel_open) {
        if (!open_channel(b, channel)) {
            std::lock_guard state(b.m);
            return {false, "DMA channel " + std::to_string(channel) + " not opened: " + status_text(b.status_word)};
        }
        stream->opened_channel = true;
    }
    if (clear) {
        auto [result, status] =
            write_call(gate_, b.calls, [&](std::int32_t *s) { return TALVEX_Clear_Input_Buffer(n, s); });
        record(&b, call_entry("TALVEX_Clear_Input_Buffer", std::to_string(n) + ", &status",
                              hex(static_cast<std::uint32_t>(result), 3), status));
        stream->cleared = status == kSuccess;
    }
    stream->log_id = record_id(&b, call_entry("TALVEX_DMA_FROM_Buffer",
                                              std::to_string(n) + ", " + std::to_string(channel) + ", " +
                                                  std::to_string(words) + ", words, &status",
                                              "0", kSuccess, "the stream's transfers", 0));
    stream->started = Clock::now();
    Stream &running = *stream;
    {
        std::lock_guard frames(b.frame_mutex);
        b.frame = Frame{};
    }
    {
        std::lock_guard state(b.m);
        b.stream = std::move(stream);
    }
    running.producer = std::thread([this, &b, &running] { produce(b, running); });
    bump();
    return {true, "streaming " + words_text(words) + " a block on DMA channel " + std::to_string(channel)};
}

bool Panel::finish_stream(Board &b) {
    Stream *stream = nullptr;
    {
        std::lock_guard state(b.m);
        stream = b.stream.get();
    }
    if (stream == nullptr || !stream->producer.joinable()) return false;
    stream->stop.store(true);
    stream->producer.join();
    if (stream->opened_channel) close_channel(b, stream->channel);
    // The stream's figures stay on show until the next one starts; only its
    // thread and its channel are gone.
    stream->opened_channel = false;
    bump();
    return true;
}

Outcome Panel::stop_stream(std::uint32_t n) {
    Board &b = open_board(n);
    std::lock_guard control(b.control);
    {
        std::lock_guard state(b.m);
        if (!b.stream) throw Conflict("no stream runs");
    }
    finish_stream(b);
    std::lock_guard state(b.m);
    return {b.stream->failure.empty(), b.stream->failure.empty()
                                           ? "stream stopped after " + words_text(b.stream->moved.load())
                                           : "stream ended: " + b.stream->failure};
}

void Panel::set_points(std::uint32_t n, std::uint32_t points) {
    Board &b = found_board(n);
    std::lock_guard state(b.m);
    if (b.stream) b.stream->points.store(points);
}

namespace {

// Takes every word the simulated output port holds, compares it with
// `expected` when that is given, and keeps the first few.
template <class Pop>
void drain_output(Pop &&pop, std::span<const std::uint32_t> expected, bool compare, std::uint64_t &received,
                  std::optional<std::uint64_t> &first_difference, std::uint32_t &got, std::uint32_t &wanted,
                  std::vector<std::uint32_t> &head) {
    std::vector<std::uint32_t> chunk(TALVEX_MAX_WORDS);
    for (;;) {
        const std::uint32_t count = pop(chunk.data(), static_cast<std::uint32_t>(chunk.size()));
        if (count == 0) break;
        for (std::uint32_t i = 0; i < count; ++i, ++received) {
            if (head.size() < 16) head.push_back(chunk[i]);
            if (!compare || first_difference) continue;
            if (received >= expected.size() || chunk[i] != expected[received]) {
                first_difference = received;
                got = chunk[i];
                wanted = received < expected.size() ? expected[received] : 0;
            }
        }
    }
}

}  // namespace

Outcome Panel::send(std::uint32_t n, std::uint32_t channel, std::vector<std::uint32_t> words, bool clear,
                    const std::string &pattern) {
    Board &b = open_board(n);
    std::lock_guard control(b.control);
    bool opened = false;
    {
        bool channel_open = false;
        {
            std::lock_guard state(b.m);
            channel_open = b.channel_open[channel];
        }
        if (!channel_open) {
            if (!open_channel(b, channel)) {
                std::lock_guard state(b.m);
                return {false,
                        "DMA channel " + std::to_string(channel) + " not opened: " + status_text(b.status_word)};
            }
            opened = true;
        }
    }
    if (clear) {
        auto [result, status] =
            write_call(gate_, b.calls, [&](std::int32_t *s) { return TALVEX_Clear_Output_Buffer(n, s); });
        record(&b, call_entry("TALVEX_Clear_Output_Buffer", std::to_string(n) + ", &status",
                              hex(static_cast<std::uint32_t>(result), 3), status));
    }
    std::uint64_t done = 0;
    std::string failure;
    while (done < words.size()) {
        const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(words.size() - done, TALVEX_MAX_WORDS));
        std::int32_t status = kSuccess;
        std::uint32_t moved = 0;
        {
            BoardCall call(gate_, b.calls);
            moved = TALVEX_DMA_TO_Buffer(n, channel, count, words.data() + done, &status);
        }
        record(&b, call_entry("TALVEX_DMA_TO_Buffer",
                              std::to_string(n) + ", " + std::to_string(channel) + ", " + std::to_string(count) +
                                  ", words, &status",
                              std::to_string(moved), status));
        if (status != kSuccess || moved != count) {
            failure = status != kSuccess
                          ? "output transfer at word " + std::to_string(done) + " failed: " + status_text(status)
                          : "output transfer at word " + std::to_string(done) + " moved " + std::to_string(moved) +
                                " of " + words_text(count);
            break;
        }
        done += count;
    }
    if (opened) close_channel(b, channel);

    std::optional<int> device;
    {
        std::lock_guard state(b.m);
        device = b.sim_device;
    }
    if (device && bridge_.simulator()) {
        OutputCheck check;
        check.pattern = pattern;
        check.sent = done;
        drain_output([&](std::uint32_t *into, std::uint32_t most) { return bridge_.pop_output(*device, into, most); },
                     std::span<const std::uint32_t>(words.data(), static_cast<std::size_t>(done)), true, check.received,
                     check.first_difference, check.got, check.expected, check.head);
        check.matches = !check.first_difference && check.received == check.sent;
        std::lock_guard state(b.m);
        b.output = std::move(check);
    }
    bump();
    if (!failure.empty()) return {false, failure};
    return {true, "sent " + words_text(done) + " (" + pattern + ") on DMA channel " + std::to_string(channel)};
}

Outcome Panel::take_output(std::uint32_t n) {
    Board &b = open_board(n);
    std::lock_guard control(b.control);
    std::optional<int> device;
    {
        std::lock_guard state(b.m);
        device = b.sim_device;
    }
    if (!device || !bridge_.simulator()) throw Conflict("the board is not a simulated board");
    OutputCheck check;
    drain_output([&](std::uint32_t *into, std::uint32_t most) { return bridge_.pop_output(*device, into, most); }, {},
                 false, check.received, check.first_difference, check.got, check.expected, check.head);
    const std::uint64_t received = check.received;
    {
        std::lock_guard state(b.m);
        b.output = std::move(check);
    }
    bump();
    return {true, "the output port held " + words_text(received)};
}

void Panel::reset_status(std::uint32_t n) {
    Board &b = found_board(n);
    {
        std::lock_guard state(b.m);
        b.status_word = kSuccess;
    }
    bump();
}

std::vector<std::uint32_t> Panel::last_block(std::uint32_t n) {
    Board &b = found_board(n);
    std::unique_lock frames(b.frame_mutex);
    const std::uint64_t before = b.last_block_number;
    bool running = false;
    {
        std::lock_guard state(b.m);
        if (b.stream && b.stream->running.load()) {
            b.stream->snapshot_wanted.store(true);
            running = true;
        }
    }
    if (running) {
        b.block_taken.wait_for(frames, std::chrono::seconds(5), [&] { return b.last_block_number != before; });
    }
    return b.last_block;
}

// ---- Live data --------------------------------------------------------------------------

void Panel::wait(std::uint64_t version, std::uint64_t frames, std::chrono::milliseconds timeout) const {
    std::unique_lock guard(changed_mutex_);
    changed_.wait_for(guard, timeout, [&] { return version_.load() != version || frames_made_.load() != frames; });
}

void Panel::want_frames() {
    for (const auto &board : boards_) {
        std::lock_guard state(board->m);
        if (board->stream && board->stream->running.load()) board->stream->frame_wanted.store(true);
    }
}

std::vector<std::string> Panel::new_frames(std::map<std::uint32_t, std::uint64_t> &seen) const {
    std::vector<std::string> events;
    for (const auto &board : boards_) {
        const Board &b = *board;
        JsonWriter json;
        {
            std::lock_guard frames(b.frame_mutex);
            if (b.frame_number == 0 || seen[b.number] == b.frame_number) continue;
            seen[b.number] = b.frame_number;
            const Frame &f = b.frame;
            json.begin_object()
                .field("board", b.number)
                .field("frame", b.frame_number)
                .field("first_sample", f.first_sample)
                .field("words", f.words)
                .field("raw", f.raw)
                .field("values", base64_words(f.values))
                .field("starts", base64_words(f.starts));
        }
        json.key("stream");
        {
            std::lock_guard state(b.m);
            stream_json(json, b);
        }
        json.end_object();
        events.push_back(json.text());
    }
    return events;
}

// ---- The state as JSON -------------------------------------------------------------------

void Panel::stream_json(JsonWriter &json, const Board &b) const {
    const Stream *s = b.stream.get();
    if (s == nullptr) {
        json.null();
        return;
    }
    const std::int64_t ended = s->ended_ns.load();
    const double seconds = ended != 0 ? static_cast<double>(ended) / 1e9 : seconds_between(s->started, Clock::now());
    const std::uint64_t moved = s->moved.load();
    const std::uint64_t mismatches = s->mismatches.load();
    const double rate = seconds > 0 ? static_cast<double>(moved) * 4.0 / 1e6 / seconds : 0.0;
    json.begin_object()
        .field("running", s->running.load())
        .field("channel", s->channel)
        .field("block", s->words)
        .field("blocks", s->blocks.load())
        .field("moved", moved)
        .field("seconds", seconds)
        .field("mb_per_s", rate)
        .field("cleared", s->cleared)
        .field("checked", s->checked)
        .field("mismatches", mismatches);
    std::string check;
    if (!s->checked) {
        check = "not checked: the bridge is not the simulator, so there is no sample sequence to compare with";
    } else if (moved == 0) {
        check = "nothing to check yet";
    } else if (mismatches == 0) {
        const std::uint64_t start = s->sequence_start.value_or(0);
        check = "all " + std::to_string(moved) + " words match the sample sequence " + std::to_string(start) + " to " +
                std::to_string(start + moved - 1);
    } else {
        check = std::to_string(mismatches) + " of " + words_text(moved) + " differ from the sample sequence";
        if (s->first_mismatch_at) {
            check += " (first: word " + std::to_string(*s->first_mismatch_at) + " is " + hex(s->first_mismatch_value) +
                     ", expected " + hex(s->first_mismatch_expected) + ")";
        }
    }
    json.field("check", check);
    if (s->failure.empty()) {
        json.key("failure").null();
    } else {
        json.field("failure", s->failure);
    }
    json.end_object();
}

void Panel::board_json(JsonWriter &json, const Board &b) const {
    json.begin_object()
        .field("board", b.number)
        .field("open", b.open)
        .key("status")
        .begin_object()
        .field("value", b.status_word)
        .field("text", status_text(b.status_word))
        .end_object();
    json.key("registers").begin_object();
    for (const auto &[offset, value] : b.values) json.field(std::to_string(offset), value);
    json.end_object();
    json.field("channels", std::string(b.channel_open[0] ? "0" : "") + (b.channel_open[1] ? "1" : ""));
    json.key("autocal").begin_object().field("running", b.autocal_running).field("started_ms", b.autocal_started_ms);
    if (b.autocal_result) {
        json.field("result", *b.autocal_result)
            .field("text", talvex::calibration_name(*b.autocal_result))
            .field("ms", b.autocal_ms);
    }
    json.end_object();
    json.key("notifications").begin_array();
    for (const auto &notification : b.notifications) {
        if (!notification) continue;
        json.begin_object()
            .field("source", source_name(notification->source))
            .field("signals", notification->signals.load())
            .end_object();
    }
    json.end_array();
    json.key("stream");
    stream_json(json, b);
    json.key("sim_device");
    if (b.sim_device) {
        json.value(static_cast<std::int64_t>(*b.sim_device));
    } else {
        json.null();
    }
    json.key("output");
    if (!b.output) {
        json.null();
    } else {
        const OutputCheck &o = *b.output;
        json.begin_object().field("pattern", o.pattern).field("sent", o.sent).field("received", o.received);
        std::string text;
        if (o.pattern.empty()) {
            text = "the output port held " + words_text(o.received);
        } else if (o.matches) {
            text = "received " + words_text(o.received) + ": all match the " + words_text(o.sent) + " sent";
        } else if (o.first_difference) {
            text = "received " + words_text(o.received) + " for " + words_text(o.sent) + " sent; word " +
                   std::to_string(*o.first_difference) + " is " + hex(o.got) +
                   (*o.first_difference < o.sent ? ", sent " + hex(o.expected) : std::string(", beyond those sent"));
        } else {
            text = "received " + words_text(o.received) + " of the " + words_text(o.sent) + " sent";
        }
        json.field("matches", o.matches).field("text", text).key("head").begin_array();
        for (const std::uint32_t word : o.head) json.value(word);
        json.end_array().end_object();
    }
    json.end_object();
}

std::string Panel::state_json() const {
    JsonWriter json;
    json.begin_object().field("version", version_.load());
    json.key("bridge")
        .begin_object()
        .field("path", bridge_.path.empty() ? std::string("(not found)") : bridge_.path)
        .field("simulator", bridge_.simulator())
        .end_object();
    {
        std::lock_guard guard(discovery_);
        json.field("selected", selected_).field("report", report_).key("boards").begin_array();
        for (const talvex::BoardInfo &info : found_) {
            char ssid[8];
            std::snprintf(ssid, sizeof ssid, "%04X", static_cast<unsigned>(info.sub_device_id));
            json.begin_object()
                .field("board", info.number)
                .field("bus", info.bus)
                .field("slot", info.slot)
                .field("ssid", std::string(ssid))
                .field("model", info.model)
                .end_object();
        }
        json.end_array();
    }
    json.key("map").begin_array();
    for (const RegisterInfo &info : kRegisterMap) {
        json.begin_object()
            .field("offset", info.offset)
            .field("name", info.name)
            .field("data_port", info.data_port)
            .field("meaning", info.meaning)
            .key("fields")
            .begin_array();
        for (const FieldInfo &field : info.fields) {
            json.begin_object()
                .field("name", field.name)
                .field("low", field.low)
                .field("width", field.width)
                .field("operation", operation_name(field.operation))
                .field("meaning", field.meaning)
                .end_object();
        }
        json.end_array().end_object();
    }
    json.end_array();
    json.key("details").begin_array();
    const std::uint32_t count = board_count();
    for (std::uint32_t n = 1; n <= count; ++n) {
        const Board &b = *boards_[n - 1];
        std::lock_guard state(b.m);
        board_json(json, b);
    }
    json.end_array();
    json.key("log").begin_array();
    {
        std::lock_guard guard(log_mutex_);
        const std::size_t from = log_.size() > 200 ? log_.size() - 200 : 0;
        for (std::size_t i = from; i < log_.size(); ++i) {
            const LogEntry &e = log_[i];
            json.begin_object()
                .field("id", e.id)
                .field("time_ms", e.time_ms)
                .field("board", e.board)
                .field("function", e.function)
                .field("arguments", e.arguments)
                .field("result", e.result)
                .field("repeat", e.repeat)
                .field("note", e.note);
            if (e.status) {
                json.field("status", *e.status).field("status_text", status_text(*e.status));
            } else {
                json.key("status").null().key("status_text").value("(no status word)");
            }
            json.end_object();
        }
    }
    json.end_array();
    json.end_object();
    return json.text();
}

}  // namespace talvex_tool::panel
