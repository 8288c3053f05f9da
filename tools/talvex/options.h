// The options that several subcommands share, and the number validator
// behind every numeric option: one definition each, so that every
// subcommand names, checks and explains them alike.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <string>

namespace talvex_tool {

inline constexpr std::uint64_t kMaxWord = 0xFFFFFFFFu;

// A number option or argument: decimal or 0x-hexadecimal within
// [min, max] (see numbers.h), handed on to CLI11 in decimal.
CLI::Validator number(std::uint64_t min, std::uint64_t max);

// A length of time (parse_duration_ms), handed on in milliseconds.
CLI::Validator duration();
// A size in bytes (parse_size), handed on in bytes.
CLI::Validator size_in_bytes();

// -b,--board N: 1 to 10, default 1.
CLI::Option *add_board(CLI::App &command, std::uint32_t &board);
// -c,--channel C: 0 or 1, default 0.
CLI::Option *add_channel(CLI::App &command, std::uint32_t &channel);
// -f,--format bin|csv; empty when not given. csv_words: what a line of a CSV file holds.
CLI::Option *add_format(CLI::App &command, std::string &format, const char *csv_words);
// --json.
CLI::Option *add_json(CLI::App &command, bool &json, const char *what);

}  // namespace talvex_tool
