// read: one 32-bit register of the board, by its byte offset in BAR 2.
#include <cstdio>
#include <string>

#include "boards.h"
#include "command_json.h"
#include "errors.h"
#include "hints.h"
#include "options.h"
#include "output.h"
#include "register_map.h"
#include "subcommand.h"

namespace talvex_tool {

namespace {

// run() fills a JsonObject with what is known before the board is touched, and read() adds the
// value once the board has been read and closed.
class Read final : public Subcommand {
public:
    explicit Read(CLI::App &command) : Subcommand(command) {
        command.add_option("OFFSET", offset_, "Byte offset of the register")
            ->required()
            ->type_name("NUMBER")
            ->check(number(0, kMaxWord));
        add_json(command, json_, "Print the value as JSON: offset, value, register name, status");
        add_board(command, board_);
    }

    int run() override {
        JsonObject values;
        values.add("offset", offset_);
        // The name is looked up before the read, so it is already in values if the board then
        // fails. An offset that the map has no name for is still read, and its name is null.
        if (const auto *named = talvex::regs::register_at(offset_)) {
            values.add("register", named->name);
        } else {
            values.null("register");
        }
        return with_json_result(json_, "read", board_, values, [&] { return read(values); });
    }

private:
    int read(JsonObject &values) {
        talvex::Board board = open_found_board(board_);
        // The longest text, 0xFFFFFFFF, takes 11 bytes with its terminator.
        char offset[16];
        std::snprintf(offset, sizeof offset, "0x%X", static_cast<unsigned>(offset_));
        const std::uint32_t value =
            attempt(std::string("read of offset ") + offset, [&] { return board.read_register(offset_); },
                    [&](std::int32_t) { return register_hint(offset_); });
        close_board(board);
        // Reached only when both the read and the close went through, since a failure in either
        // leaves by exception.
        values.add("value", value);
        if (json_) return kExitOk;
        char line[16];
        // Eight digits with leading zeros, so 0x1F prints as 0x0000001F.
        std::snprintf(line, sizeof line, "0x%08X\n", static_cast<unsigned>(value));
        out(line);
        return kExitOk;
    }

    bool json_ = false;
    std::uint32_t board_ = 1;
    std::uint32_t offset_ = 0;
};

}  // namespace

std::unique_ptr<Subcommand> make_read_subcommand(CLI::App &tool) {
    return define<Read>(tool, "read", "Read a 32-bit register of the board (byte offset in BAR 2)");
}

}  // namespace talvex_tool
