// Opening and closing a board as every board subcommand does it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "talvex.hpp"

namespace talvex_tool {

// "board 3 not found: boards 1 to 2 found" (or "no boards found", "only
// board 1 found") for a number beyond the `count` boards found.
std::string board_not_found(std::uint32_t number, std::size_t count);

// Finds the boards and opens board `number`; a board that discovery did not
// find is a Failure that says which boards there are.
// `found`, when given, gets the board's line of the discovery.
talvex::Board open_found_board(std::uint32_t number, talvex::BoardInfo *found = nullptr);

// Closes the board, so that a failing close is a failure of the command too.
void close_board(talvex::Board &board);

}  // namespace talvex_tool
