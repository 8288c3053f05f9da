// clear: empties the board's own input or output data buffer.
#include <string>

#include "boards.h"
#include "errors.h"
#include "options.h"
#include "output.h"
#include "subcommand.h"

namespace talvex_tool {

namespace {

class Clear final : public Subcommand {
public:
    explicit Clear(CLI::App &command) : Subcommand(command) {
        command.add_option("WHICH", side_, "input or output")
            ->required()
            ->type_name("input|output")
            ->check(CLI::IsMember({"input", "output"}));
        add_board(command, board_);
    }

    int run() override {
        talvex::Board board = open_found_board(board_);
        const bool input = side_ == "input";
        attempt("clear " + side_ + " buffer", [&] { input ? board.clear_input() : board.clear_output(); });
        close_board(board);
        out("board " + std::to_string(board_) + ": " + side_ + " buffer cleared\n");
        return kExitOk;
    }

private:
    std::uint32_t board_ = 1;
    std::string side_;
};

}  // namespace

std::unique_ptr<Subcommand> make_clear_subcommand(CLI::App &tool) {
    return define<Clear>(tool, "clear", "Clear the board's own input or output data buffer");
}

}  // namespace talvex_tool
