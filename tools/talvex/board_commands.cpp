// read, write, init, mode, clear and autocal: one board operation each.
#include <cstdio>
#include <string>

#include "commands.h"
#include "errors.h"
#include "terminal.h"

namespace talvex_tool {

// Discovery runs anew on each call, and its count decides whether the number exists: with two
// boards found, number 3 fails here before an open is tried. The caller gets an open board and
// closes it itself, so that a close error can be reported.
talvex::Board open_found_board(std::uint32_t number) {
    const talvex::Discovery found = talvex::find_boards();
    const auto count = found.boards.size();
    if (number > count) {
        throw Failure("board " + std::to_string(number) + " not found: " +
                      (count == 0 ? std::string("no boards found")
                                  : count == 1 ? std::string("only board 1 found")
                                               : "boards 1 to " + std::to_string(count) + " found"));
    }
    return attempt("open board " + std::to_string(number), [&] { return talvex::Board(number); });
}

namespace {

// Closes the board, so that a failing close is a failure of the command too.
void close(talvex::Board &board) {
    // Built before the close, so the text never asks a closed board for its number.
    const std::string step = "close board " + std::to_string(board.number());
    attempt(step, [&] { board.close(); });
}

}  // namespace

int run_read(const Options &o) {
    talvex::Board board = open_found_board(o.board);
    char offset[16];
    // The widest 32-bit offset, 0xFFFFFFFF, takes 10 characters and the terminator, which fits in
    // 16.
    std::snprintf(offset, sizeof offset, "0x%X", static_cast<unsigned>(o.offset));
    const std::uint32_t value =
        attempt(std::string("read of offset ") + offset, [&] { return board.read_register(o.offset); });
    // The value is printed only after the close has succeeded, so a failed command leaves no value
    // on stdout that a script could take for a result.
    close(board);
    std::printf("0x%08X\n", static_cast<unsigned>(value));
    return kExitOk;
}

int run_write(const Options &o) {
    talvex::Board board = open_found_board(o.board);
    char offset[16];
    std::snprintf(offset, sizeof offset, "0x%X", static_cast<unsigned>(o.offset));
    attempt(std::string("write of offset ") + offset, [&] { board.write_register(o.offset, o.value); });
    close(board);
    std::printf("board %u: wrote 0x%08X to offset %s\n", static_cast<unsigned>(o.board),
                static_cast<unsigned>(o.value), offset);
    return kExitOk;
}

int run_init(const Options &o) {
    talvex::Board board = open_found_board(o.board);
    attempt("initialize", [&] { board.initialize(); });
    close(board);
    std::printf("board %u: initialized\n", static_cast<unsigned>(o.board));
    return kExitOk;
}

int run_mode(const Options &o) {
    // Checked before the board is opened, so a call with neither option touches no hardware.
    if (!o.set_input && !o.set_output) throw UsageError("give --input M, --output M or both");
    talvex::Board board = open_found_board(o.board);
    std::string done;
    // The two modes are set one after the other, not as a unit: if the output step throws, the
    // input mode has already been set and no summary is printed.
    if (o.set_input) {
        attempt("set input mode", [&] { board.set_input_mode(o.input_mode); });
        done += "input mode " + std::to_string(o.input_mode);
    }
    if (o.set_output) {
        attempt("set output mode", [&] { board.set_output_mode(o.output_mode); });
        // The comma goes in only after an input part: modes 1 and 2 give "input mode 1, output
        // mode 2", while output alone gives "output mode 2".
        done += (done.empty() ? "" : ", ") + std::string("output mode ") + std::to_string(o.output_mode);
    }
    close(board);
    std::printf("board %u: %s\n", static_cast<unsigned>(o.board), done.c_str());
    return kExitOk;
}

int run_clear(const Options &o) {
    talvex::Board board = open_found_board(o.board);
    // Any side other than "input" selects the output buffer.
    const bool input = o.side == "input";
    attempt("clear " + o.side + " buffer", [&] { input ? board.clear_input() : board.clear_output(); });
    close(board);
    std::printf("board %u: %s buffer cleared\n", static_cast<unsigned>(o.board), o.side.c_str());
    return kExitOk;
}

// The C function itself, for its result and its status word both: the
// result is printed in words whatever the status says.
int run_autocal(const Options &o) {
    talvex::Board board = open_found_board(o.board);
    std::int32_t status = TALVEX_STATUS_SUCCESS;
    // The spinner goes to stderr, so stdout carries just the result line.
    const std::int32_t result =
        with_spinner(stderr, "autocalibrating board " + std::to_string(o.board),
                     [&] { return TALVEX_Autocal(board.number(), &status); });
    close(board);
    std::printf("board %u: autocalibration %s\n", static_cast<unsigned>(o.board), talvex::calibration_name(result));
    // The status is tested first, so a failed call is reported by its status and not by its
    // result. A call that succeeds with a result other than passed still throws, so the command
    // does not return kExitOk.
    if (status != TALVEX_STATUS_SUCCESS) throw Failure(step_failed("autocalibration", status));
    if (result != static_cast<std::int32_t>(talvex::Calibration::passed)) {
        throw Failure(std::string("autocalibration ") + talvex::calibration_name(result));
    }
    return kExitOk;
}

}  // namespace talvex_tool
