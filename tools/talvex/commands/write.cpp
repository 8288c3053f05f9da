// write: one 32-bit register of the board, by its byte offset in BAR 2.
#include <cstdio>
#include <string>

#include "boards.h"
#include "command_json.h"
#include "errors.h"
#include "hints.h"
#include "options.h"
#include "output.h"
#include "subcommand.h"

namespace talvex_tool {

namespace {

// Writes one value to one register and reports it as a text line or as JSON. run() collects the
// offset and value for the JSON result and hands write() to with_json_result as the work to do;
// write() opens the board, writes, closes it, and prints only in text mode.
class Write final : public Subcommand {
public:
    explicit Write(CLI::App &command) : Subcommand(command) {
        command.add_option("OFFSET", offset_, "Byte offset of the register")
            ->required()
            ->type_name("NUMBER")
            ->check(number(0, kMaxWord));
        command.add_option("VALUE", value_, "The 32-bit value to write")
            ->required()
            ->type_name("NUMBER")
            ->check(number(0, kMaxWord));
        add_json(command, json_, "Print what was written as JSON: offset, value, status");
        add_board(command, board_);
    }

    int run() override {
        JsonObject values;
        values.add("offset", offset_).add("value", value_);
        return with_json_result(json_, "write", board_, values, [&] { return write(); });
    }

private:
    int write() {
        talvex::Board board = open_found_board(board_);
        // Large enough for any 32-bit offset: "0xFFFFFFFF" takes 10 characters and the terminating
        // null.
        char offset[16];
        std::snprintf(offset, sizeof offset, "0x%X", static_cast<unsigned>(offset_));
        // The second lambda ignores the status it is given: the hint for a failed write depends on
        // the offset alone.
        attempt(
            std::string("write of offset ") + offset, [&] { board.write_register(offset_, value_); },
            [&](std::int32_t) { return register_hint(offset_); });
        close_board(board);
        // The text line must not mix with the JSON output, so this mode returns before it.
        if (json_) return kExitOk;
        // The longest line, with a ten-digit board number and eight hexadecimal digits in both
        // places, is 56 characters including the newline, so it is not cut.
        char line[80];
        std::snprintf(line, sizeof line, "board %u: wrote 0x%08X to offset %s\n", static_cast<unsigned>(board_),
                      static_cast<unsigned>(value_), offset);
        out(line);
        return kExitOk;
    }

    bool json_ = false;
    std::uint32_t board_ = 1;
    std::uint32_t offset_ = 0;
    std::uint32_t value_ = 0;
};

}  // namespace

std::unique_ptr<Subcommand> make_write_subcommand(CLI::App &tool) {
    return define<Write>(tool, "write", "Write a 32-bit register of the board (byte offset in BAR 2)");
}

}  // namespace talvex_tool
