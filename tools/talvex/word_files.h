// Files of 32-bit words: binary (little-endian, 4 bytes a word) or CSV (one
// decimal word per line), and the rule that a file is there only when it is
// complete.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace talvex_tool {

enum class Format { bin, csv };

// The format named by --format ("bin", "csv"), or else by the file's
// extension (.bin, .csv, in any case). Throws UsageError when neither tells.
Format resolve_format(const std::string &option, const std::filesystem::path &file);
const char *format_name(Format format);

// Reads a whole file of words. Throws UsageError when the content is not
// words of that format (binary: a length not a multiple of 4; CSV: a line
// that is not a 32-bit decimal or 0x-hexadecimal number), Failure when the
// file cannot be read.
std::vector<std::uint32_t> read_words(const std::filesystem::path &file, Format format);

// The words of a file's content, by the rules of read_words; `name` names
// the file in the UsageError.
std::vector<std::uint32_t> parse_words(std::string_view content, Format format, const std::string &name);

// The words as a file of that format holds them.
std::string encode_words(std::span<const std::uint32_t> words, Format format);

// A file written under a temporary name beside its target and renamed to
// the target by commit(); destroyed without commit(), it removes the
// temporary file and leaves the target as it was.
class WordFile {
public:
    WordFile(std::filesystem::path target, Format format);  // throws Failure when it cannot be created
    ~WordFile();
    WordFile(const WordFile &) = delete;
    WordFile &operator=(const WordFile &) = delete;

    void write(std::span<const std::uint32_t> words);  // throws Failure on a write error
    void commit();                                     // throws Failure; the target is then complete

    const std::filesystem::path &temporary() const { return temporary_; }

private:
    std::filesystem::path target_;
    std::filesystem::path temporary_;
    Format format_;
    std::ofstream out_;
    std::string buffer_;
    bool committed_ = false;
};

}  // namespace talvex_tool
