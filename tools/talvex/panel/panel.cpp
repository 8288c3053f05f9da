/*
 * Carries out the page's operations by passing each to the part that does the work: board access,
 * streams, notifications or the output port. Operations on an open board go through on_open, which
 * holds that board's control lock until the work is done, so they run one at a time per board.
 * Scope settings, reads of stream data and the status reset only look the board up and do not take
 * that lock here. Closing and shutting down share close_everything, which ends the activities
 * before the board itself.
 */
#include "panel.h"

#include <filesystem>
#include <utility>

#include "bridge_library.h"
#include "errors.h"
#include "library_loader.h"
#include "platform.h"
#include "field_operations.h"
#include "json.h"
#include "word_files.h"

namespace talvex_tool::panel {

// Members are built in the order the class declares them, not the order of this list: bridge_,
// changes_ and log_ must stay declared before access_, which is given all three here.
Panel::Panel(BridgeModule bridge, std::uint32_t selected)
    : bridge_(std::move(bridge)), access_(bridge_, log_, changes_, selected) {}

// The body runs before any member is destroyed, so the streams and notifications still have the
// board access they need to stop.
Panel::~Panel() { shutdown(); }

std::vector<std::string> Panel::shutdown() {
    std::vector<std::string> done;
    for (const auto &board : access_.boards()) {
        std::lock_guard control(board->control);
        // Looked at under the lock, so a board closed in the meantime is passed over. This is also
        // why a second shutdown, such as the destructor's, finds nothing to do.
        if (!access_.is_open(*board)) continue;
        for (std::string &line : close_everything(*board)) done.push_back(std::move(line));
    }
    return done;
}

// The caller holds the board's control lock. The stream ends first, then the notifications, and
// the board closes last, since the first two work on an open board. The lines keep that order, and
// close() relies on the board's own line being the last.
std::vector<std::string> Panel::close_everything(Board &b) {
    std::vector<std::string> done;
    if (streams_.finish(b)) done.push_back("board " + std::to_string(b.number) + ": stream stopped");
    for (std::string &line : notifications_.cancel_all(b)) done.push_back(std::move(line));
    for (std::string &line : access_.close(b)) done.push_back(std::move(line));
    changes_.bump();
    return done;
}

// ---- Discovery, open and close -------------------------------------------------------

Outcome Panel::scan() { return access_.scan(); }

Outcome Panel::open(std::uint32_t n) {
    Board &b = access_.found(n);
    std::lock_guard control(b.control);
    // Comes before forget, so that a refused request leaves the last output check of the open
    // board in place.
    access_.refuse_if_open(b);
    output_.forget(n);  // a new series of calls
    return access_.open(b);
}

Outcome Panel::close(std::uint32_t n) {
    return on_open(n, [&](Board &b) {
        // on_open looks the board up before it takes the lock, so another request may have closed
        // it in between; this second look settles it.
        if (!access_.is_open(b)) throw Conflict("board " + std::to_string(n) + " is not open");
        const std::vector<std::string> done = close_everything(b);
        // Success is read from the wording: for board 2 the last line must be exactly "board 2
        // closed". Any other last line makes a failed outcome with that line as its message, so
        // this text and the one from access_.close must change together.
        const bool closed = done.back() == "board " + std::to_string(n) + " closed";
        return Outcome{closed, done.back()};
    });
}

// ---- Registers and board control --------------------------------------------------------

Outcome Panel::read(std::uint32_t n, std::uint32_t offset) {
    return on_open(n, [&](Board &b) { return access_.read(b, offset); });
}

Outcome Panel::read_map(std::uint32_t n) {
    return on_open(n, [&](Board &b) { return access_.read_map(b); });
}

Outcome Panel::write(std::uint32_t n, std::uint32_t offset, std::uint32_t value) {
    return on_open(n, [&](Board &b) { return access_.write(b, offset, value); });
}

Outcome Panel::initialize(std::uint32_t n) {
    return on_open(n, [&](Board &b) { return access_.initialize(b); });
}

Outcome Panel::set_input_mode(std::uint32_t n, std::uint32_t mode) {
    return on_open(n, [&](Board &b) { return access_.set_mode(b, Direction::input, mode); });
}

Outcome Panel::set_output_mode(std::uint32_t n, std::uint32_t mode) {
    return on_open(n, [&](Board &b) { return access_.set_mode(b, Direction::output, mode); });
}

Outcome Panel::clear_input(std::uint32_t n) {
    return on_open(n, [&](Board &b) { return access_.clear_input(b); });
}

Outcome Panel::clear_output(std::uint32_t n) {
    return on_open(n, [&](Board &b) { return access_.clear_output(b); });
}

Outcome Panel::autocal(std::uint32_t n) {
    // The control lock is held until the calibration call returns; other on_open work on this
    // board waits that long.
    return on_open(n, [&](Board &b) { return access_.autocal(b); });
}

// Works on a board that is found but not open. The version goes up after the reset, so a reader
// woken by it sees the new status.
void Panel::reset_status(std::uint32_t n) {
    access_.reset_status(access_.found(n));
    changes_.bump();
}

// ---- Interrupts ------------------------------------------------------------------------

Outcome Panel::enable_interrupt(std::uint32_t n, std::int32_t selection, std::int32_t source) {
    return on_open(n, [&](Board &b) { return access_.enable_interrupt(b, selection, source); });
}

Outcome Panel::disable_interrupt(std::uint32_t n, std::int32_t selection, std::int32_t source) {
    return on_open(n, [&](Board &b) { return access_.disable_interrupt(b, selection, source); });
}

Outcome Panel::register_notification(std::uint32_t n, Source source) {
    return on_open(n, [&](Board &b) { return notifications_.register_on(b, source); });
}

Outcome Panel::cancel_notification(std::uint32_t n, Source source) {
    return on_open(n, [&](Board &b) { return notifications_.cancel_on(b, source); });
}

// ---- DMA -----------------------------------------------------------------------------------

Outcome Panel::start_stream(std::uint32_t n, std::uint32_t channel, std::uint32_t words, std::uint32_t points,
                            bool clear) {
    return on_open(n, [&](Board &b) { return streams_.start(b, channel, words, points, clear); });
}

Outcome Panel::stop_stream(std::uint32_t n) {
    return on_open(n, [&](Board &b) { return streams_.stop(b); });
}

void Panel::set_view(std::uint32_t n, std::optional<View> view, std::uint32_t points) {
    // The lookup needs a found board, not an open one, so the scope can be set before the board is
    // opened.
    streams_.set_view(access_.found(n).number, view, points);
}

void Panel::set_trigger(std::uint32_t n, const Trigger &trigger) { streams_.set_trigger(access_.found(n).number, trigger); }

void Panel::set_frozen(std::uint32_t n, bool frozen) { streams_.set_frozen(access_.found(n).number, frozen); }

Window Panel::visible(std::uint32_t n) { return streams_.visible(access_.found(n).number); }

std::vector<std::uint32_t> Panel::last_block(std::uint32_t n) { return streams_.last_block(access_.found(n).number); }

Outcome Panel::send(std::uint32_t n, std::uint32_t channel, std::vector<std::uint32_t> words, bool clear,
                    const std::string &pattern) {
    return on_open(n, [&](Board &b) { return output_.send(b, channel, words, clear, pattern); });
}

// ---- Recording -------------------------------------------------------------------------

RecordingInfo Panel::recording_info(Board &b, const StreamFigures &stream) {
    RecordingInfo info;
    info.board = b.number;
    const Discovered found = access_.discovered();
    // The list may be shorter than the board's number after a new scan; model, bus and slot then
    // keep their defaults.
    if (b.number <= found.boards.size()) {
        const talvex::BoardInfo &board = found.boards[b.number - 1];
        info.model = board.model;
        info.bus = board.bus;
        info.slot = board.slot;
    }
    info.channel = stream.channel;
    // One read serves all three fields below, so they describe the register at the same moment.
    const std::uint32_t control = access_.read_register(b, kBoardControl, "the modes, for the recording's file");
    info.input_mode = talvex::regs::field::kInputMode.value_in(control);
    info.output_mode = talvex::regs::field::kOutputMode.value_in(control);
    info.autocal_bit = talvex::regs::field::kAutocalResult.value_in(control);
    const BoardState state = access_.state_of(b);
    if (state.autocal_result) info.autocal = talvex::calibration_name(*state.autocal_result);
    info.library_version = TALVEX_VERSION_STRING;
    if (talvex_loader::library().loaded()) info.library = platform::module_path(talvex_loader::library().module);
    const BridgeLibrary &bridge = bridge_library();
    info.bridge_library = bridge.path + (bridge.simulator ? " (the simulator)" : "");
    info.start_time = utc_now();
    return info;
}

Outcome Panel::start_recording(std::uint32_t n, const std::string &target, const std::string &format) {
    return on_open(n, [&](Board &b) -> Outcome {
        const std::optional<StreamFigures> stream = streams_.figures(n);
        if (!stream || !stream->running) {
            throw Conflict("no stream runs on board " + std::to_string(n) + ": start one, then record it");
        }
        if (target.empty()) throw BadRequest("file: give the path of a file on this machine to record into");
        // The path goes into the panel's state and its messages, which are UTF-8 text.
        if (!is_utf8(target)) throw BadRequest("file: the path is not UTF-8 text");
        // Must be tested before the path is made whole: in a working folder /data, "-" would
        // become "/data/-" and no longer be recognised.
        if (target == kStandardStream) {
            throw BadRequest("file: '-' is the panel's own standard output: give the path of a file");
        }
        if (!format.empty() && format != "bin" && format != "csv" && format != "hdf5") {
            throw BadRequest("format: '" + format + "' is not bin, csv or hdf5");
        }
        // A path that is not whole is taken from the panel's working folder,
        // and the answers name it whole.
        std::error_code error;
        // With an error code, this overload reports a failed lookup of the working folder without
        // throwing; the path is then used as it was given.
        const std::filesystem::path whole = std::filesystem::absolute(target, error);
        const std::string path = error ? target : whole.string();
        try {
            if (platform::file_kind(path) == platform::FileKind::directory) throw UsageError(path + " is a directory");
            const RecordFormat chosen = resolve_record_format(format, path);
            return streams_.start_recording(b, path, chosen, recording_info(b, *stream));
        } catch (const UsageError &e) {
            // A UsageError means that the request itself was wrong, so it becomes a BadRequest
            // like the checks above. A Failure comes back as an unsuccessful outcome with its
            // message.
            throw BadRequest(e.what());
        } catch (const Failure &e) {
            return Outcome{false, e.what()};
        }
    });
}

Outcome Panel::stop_recording(std::uint32_t n) {
    return on_open(n, [&](Board &b) { return streams_.stop_recording(b); });
}

Outcome Panel::take_output(std::uint32_t n) {
    return on_open(n, [&](Board &b) { return output_.take(b); });
}

}  // namespace talvex_tool::panel
