// init: initializes the board.
#include <string>

#include "boards.h"
#include "command_json.h"
#include "errors.h"
#include "options.h"
#include "output.h"
#include "subcommand.h"

namespace talvex_tool {

namespace {

// Initializes one board and reports the result as text or JSON. The JSON values say false from the
// start and are replaced only when both the initialization and the closing of the board have
// succeeded, so a failure on the way leaves them as they were.
class Init final : public Subcommand {
public:
    explicit Init(CLI::App &command) : Subcommand(command) {
        add_json(command, json_, "Print the result as JSON: initialized, status");
        add_board(command, board_);
    }

    int run() override {
        JsonObject values;
        return with_json_result(json_, "init", board_, values, [&] {
            values.add("initialized", false);
            talvex::Board board = open_found_board(board_);
            attempt("initialize", [&] { board.initialize(); });
            close_board(board);
            // A fresh object, so that "initialized" appears once with its final value.
            values = JsonObject();
            values.add("initialized", true);
            if (!json_) out("board " + std::to_string(board_) + ": initialized\n");
            return kExitOk;
        });
    }

private:
    bool json_ = false;
    std::uint32_t board_ = 1;
};

}  // namespace

std::unique_ptr<Subcommand> make_init_subcommand(CLI::App &tool) {
    return define<Init>(tool, "init", "Initialize the board (every control bit back to 0)");
}

}  // namespace talvex_tool
