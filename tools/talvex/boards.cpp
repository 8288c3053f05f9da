/*
 * Checks a board number against a fresh discovery before opening it, and puts what was being done
 * into the error when an open or close fails.
 */
#include "boards.h"

#include <string>

#include "errors.h"
#include "hints.h"

namespace talvex_tool {

std::string board_not_found(std::uint32_t number, std::size_t count) {
    return "board " + std::to_string(number) + " not found: " +
           (count == 0   ? std::string("no boards found")
            : count == 1 ? std::string("only board 1 found")
                         : "boards 1 to " + std::to_string(count) + " found");
}

talvex::Board open_found_board(std::uint32_t number, talvex::BoardInfo *found_board) {
    const talvex::Discovery found = talvex::find_boards();
    const auto count = found.boards.size();
    if (number > count) throw Failure(board_not_found(number, count), count == 0 ? no_boards_hint() : std::string());
    // Boards count from 1, so board 1 is entry 0. Filled before the open, so the caller has the
    // entry even if the open then throws.
    if (found_board != nullptr) *found_board = found.boards[number - 1];
    return attempt(
        "open board " + std::to_string(number), [&] { return talvex::Board(number); },
        [&](std::int32_t status) { return open_hint(number, status); });
}

void close_board(talvex::Board &board) {
    const std::string step = "close board " + std::to_string(board.number());
    attempt(step, [&] { board.close(); });
}

}  // namespace talvex_tool
