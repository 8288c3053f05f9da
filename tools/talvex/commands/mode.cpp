// mode: the board's input mode, output mode, or both.
#include <string>

#include "boards.h"
#include "command_json.h"
#include "errors.h"
#include "options.h"
#include "output.h"
#include "subcommand.h"

namespace talvex_tool {

namespace {

// Sets the input mode, the output mode or both on one board. run() finds out from the parsed
// options which modes were given and refuses a call with neither before a board is opened. set()
// then applies the input mode first and the output mode second, noting each one in the JSON values
// and in the text line as soon as it is set.
class Mode final : public Subcommand {
public:
    explicit Mode(CLI::App &command) : Subcommand(command) {
        input_ = command.add_option("-i,--input", input_mode_, "Input mode, 0 to 15")
                     ->type_name("M")
                     ->check(number(0, 15));
        output_ = command.add_option("-o,--output", output_mode_, "Output mode, 0 or 1")
                      ->type_name("M")
                      ->check(number(0, 1));
        add_json(command, json_, "Print the modes set as JSON: input_mode, output_mode, status");
        add_board(command, board_);
    }

    int run() override {
        // Whether an option was given is asked of the option itself: 0 is a valid mode and also
        // the default, so the value cannot tell.
        const bool set_input = input_->count() > 0;
        const bool set_output = output_->count() > 0;
        if (!set_input && !set_output) throw UsageError("give --input M, --output M or both");
        JsonObject values;
        return with_json_result(json_, "mode", board_, values, [&] { return set(values, set_input, set_output); });
    }

private:
    int set(JsonObject &values, bool set_input, bool set_output) {
        talvex::Board board = open_found_board(board_);
        std::string done;
        if (set_input) {
            attempt("set input mode", [&] { board.set_input_mode(input_mode_); });
            // Added only after the call succeeded. If the output mode then fails, the values still
            // name the input mode, which nothing here sets back.
            values.add("input_mode", input_mode_);
            done += "input mode " + std::to_string(input_mode_);
        }
        if (set_output) {
            attempt("set output mode", [&] { board.set_output_mode(output_mode_); });
            values.add("output_mode", output_mode_);
            // The comma is needed only after an input mode: modes 3 and 1 give "input mode 3,
            // output mode 1", the second alone just "output mode 1".
            done += (done.empty() ? "" : ", ") + std::string("output mode ") + std::to_string(output_mode_);
        }
        close_board(board);
        if (!json_) out("board " + std::to_string(board_) + ": " + done + "\n");
        return kExitOk;
    }

    bool json_ = false;
    std::uint32_t board_ = 1;
    std::uint32_t input_mode_ = 0;
    std::uint32_t output_mode_ = 0;
    // Both point to options that belong to the CLI::App given to the constructor, so they are
    // valid only as long as it exists.
    CLI::Option *input_ = nullptr;
    CLI::Option *output_ = nullptr;
};

}  // namespace

std::unique_ptr<Subcommand> make_mode_subcommand(CLI::App &tool) {
    return define<Mode>(tool, "mode", "Set the board's input mode, output mode, or both");
}

}  // namespace talvex_tool
