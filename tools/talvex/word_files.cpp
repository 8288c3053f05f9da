/*
 * Carries 32-bit words between memory and files or standard streams, either as raw bytes or as
 * text with one number per line. WordReader hands out words in blocks; its check_whole() can
 * validate a source first and keep the parsed words, so that later read() calls need not parse
 * them again. For writing, FilePlace decides what a target name stands for, FileSink owns the open
 * stream on it, and WordSink turns words into bytes for that sink. A replaced file is written
 * under a temporary name and takes its real name only in commit(), while standard output and files
 * written in place receive their bytes directly. Failures are thrown, and the destructors clean up
 * what was not committed.
 */
#include "word_files.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <iterator>
#include <new>
#include <random>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

#include "errors.h"
#include "numbers.h"
#include "platform.h"

namespace talvex_tool {

namespace fs = std::filesystem;

namespace {

// Lines may be split across two fills, so this size puts no limit on them; kLongestLine does.
constexpr std::size_t kReadBuffer = 1 << 16;
// Longer than any spelling of a 32-bit word with spaces around it: a line
// longer than this (its end not counted) is refused without reading the
// rest of it into memory.
constexpr std::size_t kLongestLine = 80;
// Ends the walk through links that lead back to each other: 40 links are followed, the 41st is
// refused.
constexpr int kMostLinks = 40;

// Only ASCII letters change, whatever the locale is.
std::string lower(std::string text) {
    for (char &c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string why(int error) { return std::strerror(error); }

// A link's own place, its folder's links resolved: /dev/fd/1 lies in
// /proc/self/fd.
bool lies_in_proc(const fs::path &link) {
    std::error_code ec;
    // Only the folder is resolved. Resolving the link itself would lead to what it points at and
    // lose the fact that it lies in /proc.
    const fs::path folder = fs::weakly_canonical(link.has_parent_path() ? link.parent_path() : fs::path("."), ec);
    return !ec && (folder / link.filename()).generic_string().rfind("/proc/", 0) == 0;
}

struct Resolved {
    fs::path path;
    bool in_place = false;  // a link into /proc: an open file, not a name to replace
};

// Follows symbolic links to the name that they end at.
Resolved follow_links(const std::string &target) {
    Resolved resolved{target};
    for (int hops = 0;; ++hops) {
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(resolved.path, ec);
        // A name that does not exist ends the walk too, so a dangling link yields the missing file
        // it points at, and that is the file that will be made.
        if (ec || !fs::is_symlink(status)) return resolved;
        // This must come before read_symlink: the text of such a link, for a pipe for instance,
        // need not be a name that can be opened, while the link itself can.
        if (lies_in_proc(resolved.path)) {
            resolved.in_place = true;
            return resolved;
        }
        if (hops == kMostLinks) throw Failure(target + ": too many levels of symbolic links");
        const fs::path link = fs::read_symlink(resolved.path, ec);
        if (ec) throw Failure("cannot read the link " + resolved.path.string() + ": " + ec.message());
        // A relative link counts from the folder it lies in, not from the working directory: /a/b
        // pointing to c gives /a/c.
        resolved.path = link.is_absolute() ? link : resolved.path.parent_path() / link;
    }
}

}  // namespace

Format resolve_format(const std::string &option, const std::string &file) {
    if (option.empty() && file == kStandardStream) {
        throw UsageError("cannot tell the format of '-' (standard input or output) from a name: give --format "
                         "bin|csv");
    }
    // A given option wins over the extension. It is compared as typed, while the extension is
    // lowered first, so data.CSV is read as csv.
    const std::string name = option.empty() ? lower(fs::path(file).extension().string()) : "." + option;
    if (name == ".bin") return Format::bin;
    if (name == ".csv") return Format::csv;
    throw UsageError("cannot tell the format of " + file +
                     " from its extension: name it .bin or .csv, or give --format bin|csv");
}

const char *format_name(Format format) { return format == Format::bin ? "bin" : "csv"; }

std::string channel_name(std::uint32_t channel) { return "DMA channel " + std::to_string(channel); }

// ---- Blocks -------------------------------------------------------------------

namespace {

constexpr std::align_val_t kPageAlignment{4096};

}  // namespace

// The words are left uninitialised; they must be filled before they are read.
WordBlock::WordBlock(std::size_t words)
    : words_(static_cast<std::uint32_t *>(::operator new(words * sizeof(std::uint32_t), kPageAlignment))),
      size_(words) {}

// Memory from the aligned operator new must go back through the delete with the same alignment; a
// plain delete would be undefined behaviour.
void WordBlock::Release::operator()(std::uint32_t *words) const { ::operator delete(words, kPageAlignment); }

// ---- Reading ------------------------------------------------------------------

void swap_word_bytes(std::span<std::uint32_t> words) {
    for (std::uint32_t &word : words) {
        // 0x11223344 becomes 0x11 | 0x2200 | 0x330000 | 0x44000000, which is 0x44332211. Swapping
        // twice gives the word back.
        word = (word >> 24) | ((word >> 8) & 0x0000FF00u) | ((word << 8) & 0x00FF0000u) | (word << 24);
    }
}

namespace {

std::string ragged(const std::string &name, std::uint64_t bytes) {
    return name + ": " + std::to_string(bytes) + " bytes are not a whole number of 32-bit words";
}

}  // namespace

WordReader::WordReader(const std::string &source, Format format) : format_(format) {
    // Only text needs the buffer. Binary words of a file are read straight into the caller's
    // memory by read_binary().
    if (format_ == Format::csv) {
        buffer_.reset(new char[kReadBuffer]);  // filled before it is read
        capacity_ = kReadBuffer;
    }
    if (source == kStandardStream) {
        name_ = "standard input";
        file_ = stdin;
        platform::set_binary(stdin);
        return;
    }
    name_ = source;
    errno = 0;
    file_ = std::fopen(source.c_str(), "rb");
    if (file_ == nullptr) throw Failure("cannot open " + source + ": " + why(errno));
    // Set only once fopen has succeeded. The destructor closes the source only under this flag,
    // which keeps stdin open for the rest of the process.
    owned_ = true;
    // A pipe or a device may not give the same bytes twice, so only a regular file may be rewound.
    rewindable_ = platform::file_kind(source) == platform::FileKind::regular;
}

// Copies the content, so the caller's text may go afterwards. With at_end_ set from the start and
// no file, the buffer is all there is to read.
WordReader::WordReader(std::string name, std::string_view content, Format format)
    : name_(std::move(name)), format_(format), rewindable_(true), buffer_(new char[content.size()]),
      capacity_(content.size()), end_(content.size()), at_end_(true) {
    // An empty view may carry a null pointer, which memcpy must not get even for a length of 0.
    if (!content.empty()) std::memcpy(buffer_.get(), content.data(), content.size());
}

WordReader::~WordReader() {
    if (owned_) std::fclose(file_);
    if (scratch_ != nullptr) std::fclose(scratch_);
}

// Goes back to the first word by one of three ways: the held words, the content in memory, or the
// file itself. Once words are held, the source is not touched again.
void WordReader::rewind() {
    if (holding_) {
        held_at_ = 0;
        errno = 0;
        if (scratch_ != nullptr && std::fseek(scratch_, 0, SEEK_SET) != 0) {
            throw Failure("cannot read the words of " + name_ + " again from their scratch file in " +
                          scratch_folder_.string() + ": " + why(errno));
        }
        return;
    }
    bytes_ = line_ = 0;
    begin_ = 0;
    // Resetting begin_ is enough, because fill() returns on at_end_ before it moves anything, so
    // the content still lies whole in the buffer.
    if (file_ == nullptr && rewindable_) return;  // content in memory: all of it is in the buffer
    errno = 0;
    if (!rewindable_ || std::fseek(file_, 0, SEEK_SET) != 0) {
        throw Failure("cannot read " + name_ + " again from its start: " + why(errno));
    }
    std::clearerr(file_);
    // What the buffer still holds belongs to the old position and must not be mixed with the bytes
    // from the start.
    end_ = 0;
    at_end_ = false;
}

// Adds bytes behind the unread ones and returns false at the end. There must be room after the
// move: a request for 0 bytes would return 0 and be taken for the end. next_line() ensures this by
// consuming the whole buffer before it calls.
bool WordReader::fill() {
    if (at_end_) return false;
    if (begin_ > 0) {
        std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    errno = 0;
    const std::size_t got = std::fread(buffer_.get() + end_, 1, capacity_ - end_, file_);
    if (got == 0) {
        // The C standard does not oblige fread to set errno, so EIO stands in when it is still 0.
        if (std::ferror(file_)) throw Failure("cannot read " + name_ + ": " + why(errno != 0 ? errno : EIO));
        at_end_ = true;
        return false;
    }
    end_ += got;
    return true;
}

// Gathers one line from as many fills as it takes. An empty line returns true with `line` empty;
// false means that nothing is left. A last line without a line feed counts as a line.
bool WordReader::next_line(std::string &line) {
    // The line's end, a line feed or a carriage return and a line feed, is
    // not counted: a file reads the same with either.
    const auto refuse = [&] {
        throw UsageError(name_ + " line " + std::to_string(line_ + 1) + ": longer than " +
                         std::to_string(kLongestLine) + " characters, which no 32-bit word is" +
                         " (expected one word per line)");
    };
    const auto ended = [&] {
        // The carriage return is still on the line here: 80 characters and a carriage return pass,
        // 81 other characters do not.
        if (line.size() > kLongestLine && !(line.size() == kLongestLine + 1 && line.back() == '\r')) refuse();
        ++line_;
        return true;
    };
    line.clear();
    for (;;) {
        const char *start = buffer_.get() + begin_;
        const auto *newline =
            end_ > begin_ ? static_cast<const char *>(std::memchr(start, '\n', end_ - begin_)) : nullptr;
        const std::size_t length = newline != nullptr ? static_cast<std::size_t>(newline - start) : end_ - begin_;
        // Tested before the append, so a file without line feeds is refused at once and never
        // gathered in memory. Exactly 81 characters must pass here, as the last may be a carriage
        // return; ended() decides that case.
        if (line.size() + length > kLongestLine + 1) refuse();  // longer even with its carriage return
        line.append(start, length);
        begin_ += length;
        if (newline != nullptr) {
            ++begin_;
            return ended();
        }
        if (!fill()) {
            if (line.empty()) return false;
            return ended();
        }
    }
}

std::size_t WordReader::read(std::span<std::uint32_t> words) {
    if (holding_) return read_held(words);
    return format_ == Format::bin ? read_binary(words) : read_csv(words);
}

// Straight into the caller's words: what the buffer holds (content in
// memory), then one read of the file for the rest.
std::size_t WordReader::read_binary(std::span<std::uint32_t> words) {
    auto *out = reinterpret_cast<char *>(words.data());
    const std::size_t wanted = words.size() * 4;
    // For a file the buffer is empty and this is 0; only content in memory is served from here.
    std::size_t got = std::min(wanted, end_ - begin_);
    if (got > 0) {
        std::memcpy(out, buffer_.get() + begin_, got);
        begin_ += got;
    }
    if (got < wanted && file_ != nullptr && !at_end_) {
        errno = 0;
        const std::size_t asked = wanted - got;
        const std::size_t read = std::fread(out + got, 1, asked, file_);
        got += read;
        // fread goes on until it has all it was asked for, so a pipe that delivers in small pieces
        // does not come back short; only the end or an error does.
        if (read < asked) {
            if (std::ferror(file_)) throw Failure("cannot read " + name_ + ": " + why(errno != 0 ? errno : EIO));
            at_end_ = true;
        }
    }
    bytes_ += got;
    // Checked on every block, but a remainder can only appear at the end. By then bytes_ counts
    // the whole source: a file of 10 bytes is refused with the number 10, not with the 2 left
    // over.
    if (got % 4 != 0) throw UsageError(ragged(name_, bytes_));
    const std::span<std::uint32_t> filled = words.first(got / 4);
    if (!kFileWordsAsInMemory) swap_word_bytes(filled);
    return filled.size();
}

std::size_t WordReader::read_csv(std::span<std::uint32_t> words) {
    std::size_t filled = 0;
    std::string line;
    // The order of the two tests matters: with the block full, next_line() must not run, or it
    // would consume a line whose word has no place to go.
    while (filled < words.size() && next_line(line)) {
        std::string_view text(line);
        while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) {
            text.remove_suffix(1);
        }
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
        // Blank lines give no word but have been counted in line_, so the numbers in messages
        // match what an editor shows.
        if (text.empty()) continue;
        // The check has to come first, since the result of parse_number() is dereferenced without
        // a test.
        const std::string problem = check_number(text, 0, 0xFFFFFFFFu);
        if (!problem.empty()) {
            throw UsageError(name_ + " line " + std::to_string(line_) + ": " + problem +
                             " (expected one 32-bit word per line)");
        }
        words[filled++] = static_cast<std::uint32_t>(*parse_number(text));
    }
    return filled;
}

// The words in memory first, then those of the scratch file, which holds
// them as this host does.
std::size_t WordReader::read_held(std::span<std::uint32_t> words) {
    // The two stores do not overlap: the first spill() moves everything from held_ to the scratch
    // file, after which this count is 0.
    const std::size_t from_memory = std::min(words.size(), held_.size() - held_at_);
    if (from_memory > 0) {
        std::memcpy(words.data(), held_.data() + held_at_, from_memory * 4);
        held_at_ += from_memory;
    }
    if (from_memory == words.size() || scratch_ == nullptr) return from_memory;
    errno = 0;
    const std::size_t asked = (words.size() - from_memory) * 4;
    const std::size_t read = std::fread(words.data() + from_memory, 1, asked, scratch_);
    if (read < asked && std::ferror(scratch_)) {
        throw Failure("cannot read the words of " + name_ + " from their scratch file in " + scratch_folder_.string() +
                      ": " + why(errno != 0 ? errno : EIO));
    }
    return from_memory + read / 4;
}

// Appends a block to the scratch file and returns false instead of throwing, as running out of
// scratch space is no reason to refuse the source. The caller then drops everything held and reads
// the source again.
bool WordReader::spill(std::span<const std::uint32_t> block) {
    if (scratch_ == nullptr) {
        errno = 0;
        scratch_ = platform::open_scratch_file(scratch_folder_);
        if (scratch_ == nullptr) return false;
        // The words held so far go in before the new block, so the scratch file keeps the order of
        // the source.
        if (std::fwrite(held_.data(), 4, held_.size(), scratch_) != held_.size()) return false;
        held_ = {};  // the memory goes back
    }
    return std::fwrite(block.data(), 4, block.size(), scratch_) == block.size();
}

void WordReader::drop_held() {
    held_ = {};
    if (scratch_ != nullptr) std::fclose(scratch_);
    scratch_ = nullptr;
}

// Returns the number of words and throws if the content is bad, before the caller has used any of
// it. Call it before the first read(), since text is counted from where the reader stands. A
// source that cannot be rewound is a mistake in the calling code, hence logic_error.
std::uint64_t WordReader::check_whole() {
    if (!rewindable_) throw std::logic_error("check_whole() of " + name_ + ", which cannot be read again");
    // Any four bytes make a valid word, so for binary the size alone decides: 12 bytes are 3
    // words, 10 are refused.
    if (format_ == Format::bin) {
        std::uint64_t bytes = end_;  // content in memory
        if (file_ != nullptr) {
            std::error_code ec;
            bytes = fs::file_size(name_, ec);
            if (ec) throw Failure("cannot read " + name_ + ": " + ec.message());
        }
        if (bytes % 4 != 0) throw UsageError(ragged(name_, bytes));
        return bytes / 4;
    }

    const WordBlock block(TALVEX_MAX_WORDS);
    std::uint64_t total = 0;
    bool kept = true;  // every word so far is held, in memory or in the scratch file
    while (const std::size_t count = read_csv(block.words())) {
        stop_if_interrupted();
        total += count;
        // Even when nothing can be held any more, the remaining lines are still checked and
        // counted.
        if (!kept) continue;
        // Once a scratch file exists, every later block goes there, even if it would fit in
        // memory; otherwise the order of the words would be lost.
        if (scratch_ == nullptr && held_.size() + count <= kHeldInMemory) {
            if (held_.capacity() < held_.size() + count) {
                // Doubles the capacity but caps it, which insert() alone would not do. With
                // capacity 1000, 900 words held and 300 to come, it grows to 2000, or to
                // kHeldInMemory if that is less. The cap is never below what is needed, as the
                // condition above has checked the sum.
                held_.reserve(std::min(kHeldInMemory, std::max(2 * held_.capacity(), held_.size() + count)));
            }
            const std::span<const std::uint32_t> words = block.words().first(count);
            held_.insert(held_.end(), words.begin(), words.end());
        } else if (!spill(block.words().first(count))) {
            kept = false;
            drop_held();
        }
    }
    // The flush brings out write errors that were still hidden in the stream's buffer, and C
    // requires a flush or a seek between writing and reading the same stream.
    if (kept && scratch_ != nullptr && (std::fflush(scratch_) != 0 || std::fseek(scratch_, 0, SEEK_SET) != 0)) {
        kept = false;
        drop_held();
    }
    if (!kept) {
        // holding_ is still false here, so this rewinds the source itself.
        rewind();  // read() reads the file again, by the same rules
        return total;
    }
    // From here on read() and rewind() use the held words, so what the caller gets is exactly what
    // was checked, even if the file changes meanwhile.
    holding_ = true;
    return total;
}

// ---- Writing ------------------------------------------------------------------

FilePlace::FilePlace(const std::string &target) {
    if (target == kStandardStream) {
        name_ = "standard output";
        kind_ = Kind::standard_output;
        return;
    }
    const Resolved resolved = follow_links(target);
    target_ = resolved.path;
    name_ = resolved.in_place ? target : target_.string();
    const platform::FileKind kind =
        resolved.in_place ? platform::FileKind::other : platform::file_kind(target_);
    if (kind == platform::FileKind::directory) throw UsageError(target + " is a directory");
    // Opening such a file a second time would empty it and write at a position of its own, and a
    // rename would leave the stream on the old file.
    if (kind != platform::FileKind::missing && platform::is_standard_output(target_)) {
        // Where the tool's output already goes: through that same stream.
        kind_ = Kind::standard_output;
        return;
    }
    if (kind == platform::FileKind::other) {
        if (resolved.in_place) target_ = target;
        kind_ = Kind::in_place;
        return;
    }
    kind_ = Kind::replaced;
    existed_ = kind == platform::FileKind::regular;
}

// Removes the temporary file unless it has become the target. An error is ignored, since a
// destructor must not throw.
FilePlace::~FilePlace() {
    if (!committed_ && !temporary_.empty()) {
        std::error_code ignored;
        fs::remove(temporary_, ignored);
    }
}

fs::path FilePlace::folder() const {
    if (kind_ == Kind::standard_output) return ".";
    const fs::path parent = target_.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

// `create` must make a new file and return 0, or an errno value. EEXIST means that the name is
// taken and another is tried; any other error ends the search. Does nothing for targets that are
// not replaced, or when a temporary file exists already.
void FilePlace::make_temporary(const std::function<int(const fs::path &)> &create) {
    if (kind_ != Kind::replaced || !temporary_.empty()) return;
    std::random_device random;
    bool made = false;
    for (int attempt = 0; attempt < 100 && !made; ++attempt) {
        char suffix[32];
        // The name stays beside the target, so the later rename does not cross file systems. For
        // out.bin and the number 0x1a2b it is out.bin.00001a2b.part.
        std::snprintf(suffix, sizeof suffix, ".%08x.part", static_cast<unsigned>(random()));
        fs::path candidate = target_;
        candidate += suffix;
        const int error = create(candidate);
        if (error == 0) {
            // Recorded at once, so that the destructor removes the file even if setting its
            // permissions or owner fails below.
            temporary_ = candidate;
            made = true;
        } else if (error != EEXIST) {
            throw Failure("cannot create " + candidate.string() + " for " + target_.string() + ": " + why(error));
        }
    }
    if (!made) throw Failure("cannot find a free temporary name beside " + target_.string());
    if (existed_) {
        // The new file replaces the old one as it was: whose, and who may read it.
        std::error_code ec;
        fs::permissions(temporary_, fs::status(target_).permissions(), ec);
        if (ec || !platform::copy_owner(target_, temporary_)) {
            const std::string reason = ec ? ec.message() : why(errno);
            throw Failure("cannot give " + temporary_.string() + " the owner and permissions of " + name_ + ": " +
                          reason);
        }
    }
}

void FilePlace::commit() {
    if (temporary_.empty() || committed_) return;
    std::error_code ec;
    // Up to this step the target keeps its old content. committed_ is set only after success, so a
    // failed rename still lets the destructor remove the temporary file.
    fs::rename(temporary_, target_, ec);
    if (ec) throw Failure("cannot rename " + temporary_.string() + " to " + name_ + ": " + ec.message());
    committed_ = true;
}

FileSink::FileSink(const std::string &target) : place_(target) {
    switch (place_.kind()) {
    case FilePlace::Kind::standard_output:
        file_ = stdout;
        platform::set_binary(stdout);
        return;
    case FilePlace::Kind::in_place:
        errno = 0;
        file_ = std::fopen(place_.name().c_str(), "wb");
        if (file_ == nullptr) throw Failure("cannot open " + place_.name() + " for writing: " + why(errno));
        owned_ = true;
        return;
    case FilePlace::Kind::replaced:
        try {
            place_.make_temporary([&](const fs::path &path) {
                errno = 0;
                file_ = platform::create_new_file(path);
                return file_ != nullptr ? 0 : (errno != 0 ? errno : EIO);
            });
        } catch (const Failure &) {
            // The destructor does not run for an object whose constructor throws, so the stream is
            // closed here. place_ is already complete and is destroyed, which removes a temporary
            // file that was made.
            if (file_ != nullptr) std::fclose(file_);
            file_ = nullptr;
            throw;
        }
        owned_ = true;
        return;
    }
}

// This body runs before place_ is destroyed, so the stream is closed by the time the temporary
// file is removed; Windows does not normally remove a file that is open.
FileSink::~FileSink() {
    if (owned_ && file_ != nullptr) std::fclose(file_);
}

// C allows setvbuf only before any other operation on the stream, so this must come before the
// first write().
void FileSink::unbuffered() { std::setvbuf(file_, nullptr, _IONBF, 0); }

bool FileSink::cut_to(std::uint64_t bytes) { return platform::truncate_file(file_, bytes); }

// Replaces the content of `bytes`; a caller that passes the same string again saves the
// allocation.
void encode_words(std::span<const std::uint32_t> words, Format format, std::string &bytes) {
    bytes.clear();
    if (format == Format::bin) {
        if (kFileWordsAsInMemory) {
            bytes.assign(reinterpret_cast<const char *>(words.data()), words.size() * 4);
            return;
        }
        bytes.reserve(words.size() * 4);
        std::uint32_t swapped[1024];
        // The input is const, so it is swapped in a small copy, piece by piece: 2500 words go as
        // 1024, 1024 and 452.
        for (std::size_t at = 0; at < words.size(); at += std::size(swapped)) {
            const std::size_t count = std::min(std::size(swapped), words.size() - at);
            std::memcpy(swapped, words.data() + at, count * 4);
            swap_word_bytes({swapped, count});
            bytes.append(reinterpret_cast<const char *>(swapped), count * 4);
        }
        return;
    }
    bytes.reserve(words.size() * 11);
    char line[11];  // 4294967295 and its newline
    for (const std::uint32_t word : words) {
        // Ten digits hold any 32-bit value, so to_chars cannot fail here and its error is not
        // looked at. The words 7 and 300 become "7", a line feed, "300" and a line feed.
        char *end = std::to_chars(line, line + 10, word).ptr;
        *end++ = '\n';
        bytes.append(line, end);
    }
}

void FileSink::write(std::string_view bytes) {
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
        throw Failure("cannot write " + place_.written_name() + ": " + why(errno != 0 ? errno : EIO));
    }
}

// Ends the writing and reports errors that buffering had held back. Without this call a replaced
// target never changes. Standard output is flushed but stays open.
void FileSink::commit() {
    errno = 0;
    const std::string written = place_.written_name();
    if (!replaces()) {
        if (std::fflush(file_) != 0) throw Failure("cannot write " + written + ": " + why(errno != 0 ? errno : EIO));
        if (owned_) {
            const int closed = std::fclose(file_);
            file_ = nullptr;
            if (closed != 0) throw Failure("cannot write " + written + ": " + why(errno != 0 ? errno : EIO));
        }
        return;
    }
    // The order is sync, close, rename: if the name moved first, a crash could leave it on a file
    // whose data had not reached the disk.
    const bool synced = platform::sync_to_disk(file_);
    // Saved because fclose may overwrite errno, and it has to be called even when the sync failed.
    const int error = errno;
    const int closed = std::fclose(file_);
    // Cleared even on failure: after fclose the pointer is dead, and the destructor would
    // otherwise close it again.
    file_ = nullptr;
    if (!synced || closed != 0) throw Failure("cannot write " + written + ": " + why(!synced ? error : errno));
    place_.commit();
}

WordSink::WordSink(const std::string &target, Format format) : sink_(target), format_(format) {}

void WordSink::write(std::span<const std::uint32_t> words) {
    if (format_ == Format::bin && kFileWordsAsInMemory) {
        sink_.write({reinterpret_cast<const char *>(words.data()), words.size() * 4});  // the words as they are
    } else {
        encode_words(words, format_, buffer_);
        sink_.write(buffer_);
    }
    // Counted after the write, so a block that throws is not included in left_behind().
    written_ += words.size();
}

void WordSink::commit() { sink_.commit(); }

// The wording for a replaced target holds only while commit() has not succeeded. For the other
// targets it counts the words already handed over, which cannot be taken back.
std::string WordSink::left_behind() const {
    if (sink_.replaces()) return sink_.existed() ? sink_.name() + " is as it was" : "no " + sink_.name() + " was made";
    return std::to_string(written_) + (written_ == 1 ? " word went to " : " words went to ") + sink_.name();
}

}  // namespace talvex_tool
