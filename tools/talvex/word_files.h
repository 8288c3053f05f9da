// Files of 32-bit words: binary (little-endian, 4 bytes a word) or CSV (one
// word per line), read and written block by block; and the rule of what a
// target becomes: a regular file is there only when it is complete, and
// nothing else is ever replaced.
#pragma once

#include <bit>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace talvex_tool {

enum class Format { bin, csv };

// The name that means standard output (capture) or standard input (send).
inline constexpr const char *kStandardStream = "-";

// The format named by --format ("bin", "csv"), or else by the file's
// extension (.bin, .csv, in any case). Throws UsageError when neither tells.
Format resolve_format(const std::string &option, const std::string &file);
const char *format_name(Format format);

// "DMA channel 1", as the steps of capture and send name it.
std::string channel_name(std::uint32_t channel);

// The words as a file of that format holds them, in place of what `bytes`
// held: what capture writes, and the panel's downloads.
void encode_words(std::span<const std::uint32_t> words, Format format, std::string &bytes);

// Words for whole-block reads, writes and transfers, starting a page: where
// the system's copies between files and memory, and the library's copy from
// a board's page-aligned host buffer, run at their full speed. Not cleared:
// every use fills it first.
class WordBlock {
public:
    explicit WordBlock(std::size_t words);
    std::span<std::uint32_t> words() const { return {words_.get(), size_}; }

private:
    struct Release {
        void operator()(std::uint32_t *words) const;
    };
    std::unique_ptr<std::uint32_t, Release> words_;
    std::size_t size_;
};

// Whether this host keeps a word in memory as a binary file of words holds
// it (little-endian): then whole blocks go between files and the library's
// arrays as they are, and else each word's bytes are reversed on the way.
static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "words are little-endian or big-endian");
inline constexpr bool kFileWordsAsInMemory = std::endian::native == std::endian::little;

// Reverses the bytes of each word in place: what a big-endian host does to
// the words between memory and a binary file, both ways.
void swap_word_bytes(std::span<std::uint32_t> words);

// The words of a file, or of standard input for "-", a block at a time, so
// that memory stays the same whatever the file's size. Bad content throws
// UsageError with its place (binary: a length not a multiple of 4; CSV: a
// line that is not a 32-bit decimal or 0x-hexadecimal number; blank lines
// and spaces around a number are allowed), a failed read Failure.
class WordReader {
public:
    WordReader(const std::string &source, Format format);  // throws Failure when it cannot be opened
    // A file's content that is in memory already (a file that the panel's
    // page uploaded), read by the same rules; `name` names it in errors.
    WordReader(std::string name, std::string_view content, Format format);
    ~WordReader();
    WordReader(const WordReader &) = delete;
    WordReader &operator=(const WordReader &) = delete;

    // Fills `words` from the start as far as the source goes; returns how
    // many it filled, fewer than its size only at the end.
    std::size_t read(std::span<std::uint32_t> words);

    // Whether the source can be read again from its start (a regular file,
    // or content in memory), and doing so.
    bool rewindable() const { return rewindable_; }
    void rewind();

    // For a rewindable source, before any of its words is read: checks all
    // of it, so that bad content is refused now (UsageError, as read()
    // would refuse it), and returns how many words it holds. Each byte of a
    // file is read once: a binary file is told by its size (its words are
    // read by read()); a CSV file is read and checked here, and read() then
    // gives the words as they were checked, kept in memory up to
    // kHeldInMemory words and beyond that in a scratch file in the system's
    // temporary folder, which goes with the reader. Only where no scratch
    // file can be made or written is the CSV file read again from its start
    // by read(). A signal stops it between blocks (Interrupted).
    std::uint64_t check_whole();
    static constexpr std::size_t kHeldInMemory = std::size_t{1} << 20;  // 4 MiB of words

    const std::string &name() const { return name_; }

private:
    bool fill();  // more bytes into the buffer; false at the end
    bool next_line(std::string &line);
    std::size_t read_binary(std::span<std::uint32_t> words);
    std::size_t read_csv(std::span<std::uint32_t> words);
    std::size_t read_held(std::span<std::uint32_t> words);
    // The words checked so far into the scratch file, and the block after
    // them; false when that cannot be done.
    bool spill(std::span<const std::uint32_t> block);
    void drop_held();

    std::string name_;
    Format format_;
    std::FILE *file_ = nullptr;
    bool owned_ = false;
    bool rewindable_ = false;
    std::unique_ptr<char[]> buffer_;  // CSV, and content in memory
    std::size_t capacity_ = 0;
    std::size_t begin_ = 0, end_ = 0;
    bool at_end_ = false;
    std::uint64_t bytes_ = 0;  // binary: bytes read so far
    std::uint64_t line_ = 0;   // CSV: the line last read
    // What check_whole() read of a CSV file: read() gives these words.
    bool holding_ = false;
    std::vector<std::uint32_t> held_;
    std::size_t held_at_ = 0;
    std::FILE *scratch_ = nullptr;
    std::filesystem::path scratch_folder_;
};

// Where the tool's output to a file goes, chosen by what the target is:
// - "-": standard output, written in place;
// - a symbolic link: what it links to, by the same rules (a link into /proc,
//   as /dev/stdout and /dev/fd/N are, names an open file: in place);
// - a regular file, or a name that is not there yet: a temporary file
//   beside it, renamed to it by commit() once on disk, with the old file's
//   permissions and owner; destroyed without commit(), the temporary file
//   goes and the target stays as it was;
// - a directory: refused (UsageError);
// - anything else (a device, a FIFO, a terminal): written in place, never
//   removed or renamed over.
// FilePlace is that rule, for any writer of files (FileSink writes a
// stream of bytes through it, a recording its HDF5 file).
class FilePlace {
public:
    enum class Kind {
        standard_output,  // the stream the tool's results go to
        in_place,         // a device, FIFO, terminal or open file: opened and written as it is
        replaced,         // a regular file or a new name: a temporary file beside it, renamed at commit()
    };
    explicit FilePlace(const std::string &target);  // throws UsageError for a directory, Failure for a bad link
    ~FilePlace();
    FilePlace(const FilePlace &) = delete;
    FilePlace &operator=(const FilePlace &) = delete;

    Kind kind() const { return kind_; }
    // The name the bytes go to (the link's target for a link).
    const std::string &name() const { return name_; }
    // Where the file is written: the temporary file for Kind::replaced
    // (once made), the target itself otherwise.
    const std::filesystem::path &path() const { return temporary_.empty() ? target_ : temporary_; }
    // What a message names as written: the temporary file once made, the
    // target's name otherwise ("standard output" for it).
    std::string written_name() const { return temporary_.empty() ? name_ : temporary_.string(); }
    // The folder whose free space the file takes.
    std::filesystem::path folder() const;
    bool existed() const { return existed_; }

    // Kind::replaced: makes the temporary file beside the target by
    // `create`, which makes a file of the name it is given that must not
    // exist yet and returns 0, or the errno of its failure (EEXIST: another
    // name is tried); then gives it the old file's permissions and owner.
    // Throws Failure.
    void make_temporary(const std::function<int(const std::filesystem::path &)> &create);
    // Renames the temporary file, written and closed, to the target; throws
    // Failure. Nothing to do for the other kinds.
    void commit();

private:
    std::string name_;
    std::filesystem::path target_;
    std::filesystem::path temporary_;  // empty when written in place, or not made yet
    Kind kind_ = Kind::in_place;
    bool existed_ = false;
    bool committed_ = false;
};

// A stream of bytes written to a FilePlace.
class FileSink {
public:
    explicit FileSink(const std::string &target);  // throws Failure when it cannot be opened
    ~FileSink();
    FileSink(const FileSink &) = delete;
    FileSink &operator=(const FileSink &) = delete;

    void write(std::string_view bytes);  // throws Failure on a write error
    void commit();                       // throws Failure; the target is then complete

    // True when the bytes go where the tool's own results go.
    bool is_standard_output() const { return place_.kind() == FilePlace::Kind::standard_output; }
    // The name the bytes go to (the link's target for a link).
    const std::string &name() const { return place_.name(); }
    // Whether the target is only replaced at commit(), and was there before.
    bool replaces() const { return place_.kind() == FilePlace::Kind::replaced; }
    bool existed() const { return place_.existed(); }
    const FilePlace &place() const { return place_; }

    // Writes each write() straight to the file, with no buffer between: a
    // write that fails then leaves in the file only what the system took,
    // which cut_to() can take back.
    void unbuffered();
    // Takes the file back to its first `bytes` bytes (after a write that
    // failed part-way); false with errno set when that cannot be done.
    bool cut_to(std::uint64_t bytes);

private:
    FilePlace place_;
    std::FILE *file_ = nullptr;
    bool owned_ = false;
};

// Where captured words go: a FileSink, in the words' format.
class WordSink {
public:
    WordSink(const std::string &target, Format format);  // throws Failure when it cannot be opened
    WordSink(const WordSink &) = delete;
    WordSink &operator=(const WordSink &) = delete;

    void write(std::span<const std::uint32_t> words);  // throws Failure on a write error
    void commit();                                     // throws Failure; the target is then complete

    // True when the words go where the tool's own results go: these then
    // go to standard error.
    bool is_standard_output() const { return sink_.is_standard_output(); }
    // The name the words go to (the link's target for a link).
    const std::string &name() const { return sink_.name(); }
    // What an unfinished capture leaves, for its last message: "x.bin is
    // as it was", "no x.bin was made", "65536 words went to /dev/null".
    std::string left_behind() const;

private:
    FileSink sink_;
    Format format_;
    std::string buffer_;
    std::uint64_t written_ = 0;
};

}  // namespace talvex_tool
