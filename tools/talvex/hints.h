// What the user can do about a failure, where the cause is known: one line
// each, or empty when nothing is known.
#pragma once

#include <cstdint>
#include <string>

namespace talvex_tool {

// A register access that failed: an offset that is not a multiple of 4 or
// (on a simulated board, whose window is known) lies outside the register
// window.
std::string register_hint(std::uint32_t offset);

// An open that failed: a board that this process holds open already.
std::string open_hint(std::uint32_t board, std::int32_t status);

// No boards found: where boards come from, with the bridge loaded.
std::string no_boards_hint();

// "bridge API: /usr/lib/libPlxApi_5.22_64.so (the simulator, simulated boards)"
std::string bridge_line();

}  // namespace talvex_tool
