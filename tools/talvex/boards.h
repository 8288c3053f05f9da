// Opening and closing a board as every board subcommand does it.
#pragma once

#include <cstdint>

#include "talvex.hpp"

namespace talvex_tool {

// Finds the boards and opens board `number`; a board that discovery did not
// find is a Failure that says which boards there are.
talvex::Board open_found_board(std::uint32_t number);

// Closes the board, so that a failing close is a failure of the command too.
void close_board(talvex::Board &board);

}  // namespace talvex_tool
