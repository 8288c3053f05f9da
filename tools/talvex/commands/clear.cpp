// clear: empties the board's own input or output data buffer.
#include <string>

#include "boards.h"
#include "command_json.h"
#include "errors.h"
#include "options.h"
#include "output.h"
#include "subcommand.h"

namespace talvex_tool {

namespace {

// Clears one of the board's two data buffers, chosen by a required argument, and reports the
// result as a line of text or as JSON. run() fills the JSON values with the outcome of a failure
// first and replaces them only after the buffer is cleared and the board closed.
class Clear final : public Subcommand {
public:
    explicit Clear(CLI::App &command) : Subcommand(command) {
        command.add_option("WHICH", side_, "input or output")
            ->required()
            ->type_name("input|output")
            ->check(CLI::IsMember({"input", "output"}));
        add_json(command, json_, "Print the result as JSON: buffer, cleared, status");
        add_board(command, board_);
    }

    int run() override {
        JsonObject values;
        values.add("buffer", side_).add("cleared", false);
        return with_json_result(json_, "clear", board_, values, [&] {
            talvex::Board board = open_found_board(board_);
            const bool input = side_ == "input";
            // The option's check admits only the two names, so whatever is not input is output
            // here.
            attempt("clear " + side_ + " buffer", [&] { input ? board.clear_input() : board.clear_output(); });
            close_board(board);
            // Starts from an empty object, so that the earlier "cleared": false does not stay
            // beside the new value.
            values = JsonObject();
            values.add("buffer", side_).add("cleared", true);
            if (!json_) out("board " + std::to_string(board_) + ": " + side_ + " buffer cleared\n");
            return kExitOk;
        });
    }

private:
    bool json_ = false;
    std::uint32_t board_ = 1;
    std::string side_;
};

}  // namespace

std::unique_ptr<Subcommand> make_clear_subcommand(CLI::App &tool) {
    return define<Clear>(tool, "clear", "Clear the board's own input or output data buffer");
}

}  // namespace talvex_tool
