// The board's registers as TalvexServer serves them: one attribute per
// register, by name, and the bits that the server decodes (the input and
// output modes of BoardControl).
//
// THE ONE PLACE TO SWITCH: this table stands in for the ground floor's
// register map until that map is on the main line. Then this file includes
// the ground floor's header and builds kRegisters from it; nothing else of
// the server names an offset or a bit.
#pragma once

#include <cstdint>

namespace talvex_tango {

// How a register may be reached from a client.
enum class RegisterAccess {
    read_write,  // an ordinary control register
    read_port,   // a data port that only gives words: a read takes one from the board's input
    write_port,  // a data port that only takes words: a write gives one to the board's output
};

struct RegisterEntry {
    const char *name;
    std::uint32_t offset;  // byte offset in BAR 2
    RegisterAccess access;
    const char *meaning;
};

inline constexpr RegisterEntry kRegisters[] = {
    {"BoardControl", 0x00, RegisterAccess::read_write, "modes, calibration and initialization"},
    {"InterruptControl", 0x04, RegisterAccess::read_write, "the board's three interrupt source fields"},
    {"InputData", 0x08, RegisterAccess::read_port, "input data port: a read takes one word"},
    {"InputBufferControl", 0x0C, RegisterAccess::read_write, "the board's input data buffer"},
    {"OutputData", 0x18, RegisterAccess::write_port, "output data port: a write gives it one word"},
    {"OutputBufferControl", 0x1C, RegisterAccess::read_write, "the board's output data buffer"},
};

inline constexpr std::uint32_t kBoardControl = 0x00;

// BoardControl's mode fields.
inline constexpr std::uint32_t kInputModeMask = 0x0000000F;  // bits 0-3
inline constexpr std::uint32_t kInputModeMax = 15;
inline constexpr unsigned kOutputModeShift = 8;  // bit 8
inline constexpr std::uint32_t kOutputModeMax = 1;

// InterruptControl: the source values of its three fields, given in place.
inline constexpr std::uint32_t kAllSources = 0x777;

inline const RegisterEntry *register_at(std::uint32_t offset) {
    for (const RegisterEntry &entry : kRegisters) {
        if (entry.offset == offset) return &entry;
    }
    return nullptr;
}

}  // namespace talvex_tango
