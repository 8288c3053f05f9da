/*
 * Turns option text into numbers before CLI11 converts it. The validators rewrite the text in
 * place as plain decimal, and the add_ functions bind a shared option to the caller's variable.
 * Defaults named in the help texts are not set here, so the caller initializes the variable.
 */
#include "options.h"

#include "numbers.h"
#include "talvex.h"

namespace talvex_tool {

CLI::Validator number(std::uint64_t min, std::uint64_t max) {
    return CLI::Validator(
        [min, max](std::string &text) {
            std::string problem = check_number(text, min, max);
            // Dereferencing relies on check_number accepting only text that parse_number can read.
            // "0x0F" within 0 to 15 becomes "15".
            if (problem.empty()) text = std::to_string(*parse_number(text));
            return problem;
        },
        "");
}

namespace {

// A check that puts the whole number that `parse` reads a value as in the
// value's place, or says what is wrong with it.
CLI::Validator read_as(std::optional<std::uint64_t> (*parse)(std::string_view, std::string &)) {
    // CLI11 takes a non-empty return as the error message, so the text changes only on success:
    // "1.5s" becomes "1500" through parse_duration_ms.
    return CLI::Validator(
        [parse](std::string &text) {
            std::string problem;
            if (const auto value = parse(text, problem)) text = std::to_string(*value);
            return problem;
        },
        "");
}

}  // namespace

CLI::Validator duration() { return read_as(parse_duration_ms); }

CLI::Validator size_in_bytes() { return read_as(parse_size); }

CLI::Option *add_board(CLI::App &command, std::uint32_t &board) {
    // The help text spells out 10, so it must change together with TALVEX_MAX_BOARDS.
    return command.add_option("-b,--board", board, "Board number, 1 to 10, as scan lists them (default 1)")
        ->type_name("N")
        ->check(number(1, TALVEX_MAX_BOARDS));
}

CLI::Option *add_channel(CLI::App &command, std::uint32_t &channel) {
    return command.add_option("-c,--channel", channel, "DMA channel, 0 or 1 (default 0)")
        ->type_name("C")
        ->check(number(0, 1));
}

CLI::Option *add_format(CLI::App &command, std::string &format, const char *csv_words) {
    return command
        .add_option("-f,--format", format,
                    std::string("File format: bin (little-endian 32-bit words) or csv (") + csv_words +
                        "); default: by the file's extension")
        ->type_name("bin|csv")
        ->check(CLI::IsMember({"bin", "csv"}));
}

CLI::Option *add_json(CLI::App &command, bool &json, const char *what) {
    return command.add_flag("--json", json, what);
}

}  // namespace talvex_tool
