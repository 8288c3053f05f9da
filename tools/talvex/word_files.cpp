#include "word_files.h"

#include <cerrno>
#include <cstring>
#include <iterator>
#include <random>
#include <system_error>

#include "errors.h"
#include "numbers.h"

namespace talvex_tool {

namespace fs = std::filesystem;

namespace {

std::string lower(std::string text) {
    for (char &c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string why() { return std::strerror(errno); }

// A name beside the target that no file has yet.
fs::path temporary_beside(const fs::path &target) {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".%08x.part", static_cast<unsigned>(random()));
        fs::path candidate = target;
        candidate += suffix;
        std::error_code ec;
        if (!fs::exists(candidate, ec) && !ec) return candidate;
    }
    throw Failure("cannot find a free temporary name beside " + target.string());
}

}  // namespace

Format resolve_format(const std::string &option, const fs::path &file) {
    const std::string name = option.empty() ? lower(file.extension().string()) : "." + option;
    if (name == ".bin") return Format::bin;
    if (name == ".csv") return Format::csv;
    throw UsageError("cannot tell the format of " + file.string() +
                     " from its extension: name it .bin or .csv, or give --format bin|csv");
}

const char *format_name(Format format) { return format == Format::bin ? "bin" : "csv"; }

std::vector<std::uint32_t> read_words(const fs::path &file, Format format) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw Failure("cannot open " + file.string() + ": " + why());
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw Failure("cannot read " + file.string() + ": " + why());
    return parse_words(content, format, file.string());
}

std::vector<std::uint32_t> parse_words(std::string_view content, Format format, const std::string &name) {
    std::vector<std::uint32_t> words;
    if (format == Format::bin) {
        if (content.size() % 4 != 0) {
            throw UsageError(name + ": " + std::to_string(content.size()) +
                             " bytes are not a whole number of 32-bit words");
        }
        words.reserve(content.size() / 4);
        for (std::size_t i = 0; i < content.size(); i += 4) {
            std::uint32_t word = 0;
            for (std::size_t b = 0; b < 4; ++b) {
                word |= static_cast<std::uint32_t>(static_cast<unsigned char>(content[i + b])) << (8 * b);
            }
            words.push_back(word);
        }
        return words;
    }
    std::size_t line_number = 0;
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos) end = content.size();
        std::string_view line(content.data() + start, end - start);
        start = end + 1;
        ++line_number;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        if (line.empty()) continue;
        const std::string problem = check_number(line, 0, 0xFFFFFFFFu);
        if (!problem.empty()) {
            throw UsageError(name + " line " + std::to_string(line_number) + ": " + problem +
                             " (expected one 32-bit word per line)");
        }
        words.push_back(static_cast<std::uint32_t>(*parse_number(line)));
    }
    return words;
}

std::string encode_words(std::span<const std::uint32_t> words, Format format) {
    std::string out;
    if (format == Format::bin) {
        out.resize(words.size() * 4);
        for (std::size_t i = 0; i < words.size(); ++i) {
            for (std::size_t b = 0; b < 4; ++b) out[4 * i + b] = static_cast<char>((words[i] >> (8 * b)) & 0xFF);
        }
    } else {
        out.reserve(words.size() * 11);
        for (const std::uint32_t word : words) {
            out += std::to_string(word);
            out += '\n';
        }
    }
    return out;
}

WordFile::WordFile(fs::path target, Format format)
    : target_(std::move(target)), temporary_(temporary_beside(target_)), format_(format) {
    out_.open(temporary_, std::ios::binary | std::ios::trunc);
    if (!out_) throw Failure("cannot create " + temporary_.string() + " for " + target_.string() + ": " + why());
}

WordFile::~WordFile() {
    if (committed_) return;
    out_.close();
    std::error_code ignored;
    fs::remove(temporary_, ignored);
}

void WordFile::write(std::span<const std::uint32_t> words) {
    buffer_ = encode_words(words, format_);
    out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    if (!out_) throw Failure("cannot write " + temporary_.string() + ": " + why());
}

void WordFile::commit() {
    out_.close();
    if (!out_) throw Failure("cannot write " + temporary_.string() + ": " + why());
    std::error_code ec;
    fs::rename(temporary_, target_, ec);
    if (ec) throw Failure("cannot rename " + temporary_.string() + " to " + target_.string() + ": " + ec.message());
    committed_ = true;
}

}  // namespace talvex_tool
