// A recording: input words written into a file block by block for as long
// as the recording runs, and completed whenever it stops, so that the file
// holds every whole block recorded. Three formats:
// - bin: little-endian 32-bit words, as capture writes them;
// - csv: one decimal word per line, as capture writes them;
// - hdf5: one dataset "words" of unsigned 32-bit little-endian words,
//   chunked by the block and extendable, with what the words were recorded
//   from as its attributes (RecordingInfo); the file is flushed after each
//   block, so that it is a valid file at every block's end.
// Where the file goes is the rule of every file that the tool writes
// (FilePlace in word_files.h): a regular file or a new name is written
// under a temporary name beside it and renamed to it by close(); a link is
// followed; a device, FIFO or terminal is written in place (bin and csv
// only: an HDF5 file is a regular file); a directory is refused. Nothing
// else is replaced or removed.
//
//   Recording recording(path, resolve_record_format("", path), TALVEX_MAX_WORDS);
//   recording.describe(info);
//   while (...) recording.append(block);   // a Failure keeps the blocks before it
//   recording.close();
//   out(recording.kept());                 // "kept 65536 words (2 blocks) in x.h5"
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace talvex_tool {

enum class RecordFormat { bin, csv, hdf5 };

// The format named by --format ("bin", "csv", "hdf5"), or else by the
// file's extension (.bin, .csv, .h5, .hdf5, .he5, in any case). Throws
// UsageError when neither tells, and for hdf5 where this build has no HDF5
// or the file is "-".
RecordFormat resolve_record_format(const std::string &option, const std::string &file);
const char *record_format_name(RecordFormat format);

// Whether this build writes HDF5 (it was built with libhdf5).
bool hdf5_built();
// "HDF5 1.10.8", or why there is none.
std::string hdf5_version();

// What the words were recorded from: the HDF5 file's attributes, of the
// same names (a string, or an unsigned integer).
struct RecordingInfo {
    std::uint32_t board = 0;           // "board": the board number
    std::string model;                 // "model"
    std::uint32_t bus = 0;             // "bus"
    std::uint32_t slot = 0;            // "slot"
    std::uint32_t channel = 0;         // "channel": the DMA channel
    std::uint32_t input_mode = 0;      // "input_mode", 0 to 15
    std::uint32_t output_mode = 0;     // "output_mode", 0 or 1
    std::string autocal = "not run";   // "autocal": passed, failed, timed out, event not created, not run
    std::uint32_t autocal_bit = 0;     // "autocal_bit": the board's calibration result bit
    std::string start_time;            // "start_time": ISO 8601, UTC
    std::string library_version;       // "library_version"
    std::string library;               // "library": the access library's file
    std::string bridge_library;        // "bridge_library": the bridge API library's file
};
// The attributes of an HDF5 recording, besides those above: "block_words"
// (words a transfer asks for), "words", "blocks" and "overruns" (kept up
// to date at each block), "format_version" (1), "stopped_by" (empty until
// close()).
inline constexpr const char *kRecordingAttributes[] = {
    "board",      "model",           "bus",     "slot",           "channel",    "input_mode",
    "output_mode", "autocal",        "autocal_bit", "start_time", "library_version", "library",
    "bridge_library", "block_words", "words",   "blocks",         "overruns",   "format_version",
    "stopped_by"};

class Recording {
public:
    // Opens the target (creating its temporary file) for blocks of at most
    // `block_words` words. Throws UsageError for a directory, and for HDF5
    // to a place that is not a regular file or a new name; Failure when it
    // cannot be made.
    Recording(const std::string &target, RecordFormat format, std::uint32_t block_words);
    // Without close(), a temporary file goes and the target stays as it was.
    ~Recording();
    Recording(const Recording &) = delete;
    Recording &operator=(const Recording &) = delete;

    // What the words are recorded from (HDF5: written as attributes now).
    void describe(const RecordingInfo &info);

    // Appends one block, whole: on a failure (Failure, with the system's
    // reason), the file holds the blocks before it and no part of this one,
    // and the recording can still be closed.
    void append(std::span<const std::uint32_t> block);
    // A transfer that moved fewer words than it asked for: counted.
    void count_overrun() { ++overruns_; }

    // Completes the file and closes it; a temporary file is renamed to the
    // target. `stopped_by` says why the recording ended ("duration",
    // "SIGINT", "disk full", ...). Throws Failure.
    void close(const std::string &stopped_by);
    bool closed() const { return closed_; }

    std::uint64_t words() const { return words_; }
    std::uint64_t blocks() const { return blocks_; }
    std::uint64_t overruns() const { return overruns_; }
    // The bytes that the words take in the file (for HDF5 the data alone,
    // without the file's own few kilobytes).
    std::uint64_t bytes() const { return bytes_; }
    // The most bytes that `words` more words can take.
    std::uint64_t most_bytes(std::uint64_t words) const;
    // The bytes free on the file system that the file is on; none when
    // that cannot be told (standard output, a device).
    std::uint64_t free_bytes() const;
    bool free_space_known() const;
    // What a block must leave free, besides its own bytes, for the file to
    // be completed (HDF5's metadata); 0 for bin and csv, which a full disk
    // cuts back to the last whole block instead.
    std::uint64_t reserve_bytes() const;

    RecordFormat format() const { return format_; }
    // The name the words go to (the link's target for a link).
    const std::string &name() const;
    // True when the words go where the tool's own results go.
    bool is_standard_output() const;
    // What the file holds, for the last line: "kept 65536 words (2 blocks)
    // in x.h5", "65536 words (2 blocks) went to /dev/null", or, before
    // close(), what is left of the target: "x.bin is as it was".
    std::string kept() const;

    // One way of writing the words (recording.cpp, recording_hdf5.cpp).
    class Writer;

private:
    RecordFormat format_;
    std::uint32_t block_words_;
    std::unique_ptr<Writer> writer_;
    std::uint64_t words_ = 0;
    std::uint64_t blocks_ = 0;
    std::uint64_t overruns_ = 0;
    std::uint64_t bytes_ = 0;
    bool closed_ = false;
};

// The current time as ISO 8601 in UTC, to the millisecond:
// "2026-01-31T12:34:56.789Z".
std::string utc_now();

}  // namespace talvex_tool
