// autocal: the board's autocalibration, with a spinner on a terminal.
#include <cstdio>
#include <string>

#include "boards.h"
#include "command_json.h"
#include "errors.h"
#include "options.h"
#include "output.h"
#include "subcommand.h"
#include "terminal.h"

namespace talvex_tool {

namespace {

// Runs the autocalibration of one board and reports its result and its status word separately.
// run() opens the board, calls the C function behind a spinner, records the result, closes the
// board and prints, and only then throws for a bad status or result. with_json_result catches that
// throw to print the JSON object and passes it on, so the values must be filled before it.
class Autocal final : public Subcommand {
public:
    explicit Autocal(CLI::App &command) : Subcommand(command) {
        add_json(command, json_, "Print the result as JSON: result by number and name, status");
        add_board(command, board_);
    }

    // The C function itself, for its result and its status word both: the
    // result is printed in words whatever the status says.
    int run() override {
        JsonObject values;
        return with_json_result(json_, "autocal", board_, values, [&] {
            talvex::Board board = open_found_board(board_);
            std::int32_t status = TALVEX_STATUS_SUCCESS;
            // The spinner goes to stderr, which leaves standard output to the result.
            const std::int32_t result = with_spinner(stderr, "autocalibrating board " + std::to_string(board_),
                                                     [&] { return TALVEX_Autocal(board.number(), &status); });
            values.add("result", result).add("result_name", talvex::calibration_name(result));
            close_board(board);
            if (!json_) {
                out("board " + std::to_string(board_) + ": autocalibration " + talvex::calibration_name(result) +
                    "\n");
            }
            // Checked before the result, so a failed call is reported by its status even if the
            // result is bad too.
            if (status != TALVEX_STATUS_SUCCESS) {
                Failure failure(step_failed("autocalibration", status));
                // Carried along for the JSON object, whose "status" and "status_name" come from
                // it.
                failure.status = status;
                throw failure;
            }
            if (result != static_cast<std::int32_t>(talvex::Calibration::passed)) {
                throw Failure(std::string("autocalibration ") + talvex::calibration_name(result));
            }
            return kExitOk;
        });
    }

private:
    bool json_ = false;
    std::uint32_t board_ = 1;
};

}  // namespace

std::unique_ptr<Subcommand> make_autocal_subcommand(CLI::App &tool) {
    return define<Autocal>(tool, "autocal",
                           "Run the board's autocalibration and wait for its end (up to 10 s); exits 0 only when "
                           "it passed");
}

}  // namespace talvex_tool
