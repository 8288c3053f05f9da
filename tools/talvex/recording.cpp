/*
 * Turns blocks of words into a bin, csv or HDF5 file and keeps the counts that go with it.
 * resolve_record_format() settles the format; the Recording constructor then picks one Writer for
 * it. append() hands each block to that writer and takes over the new counts only once the writer
 * has returned. close() gives the writer the final counts, and after it append() throws. What is
 * said about the target's name, kind and free space comes from the writer's FilePlace.
 */
#include "recording.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>

#include "errors.h"
#include "recording_writer.h"

namespace talvex_tool {

namespace fs = std::filesystem;

namespace {

// Changes ASCII letters only, whatever the locale, which is enough for the extensions compared
// below: ".H5" becomes ".h5".
std::string lower(std::string text) {
    for (char &c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string counted(std::uint64_t words, std::uint64_t blocks) {
    return std::to_string(words) + (words == 1 ? " word" : " words") + " (" + std::to_string(blocks) +
           (blocks == 1 ? " block)" : " blocks)");
}

// bin and csv: the words as capture writes them, each block straight to
// the file; a block that the file system did not take whole is cut back
// off a regular file, so that the file ends at the last whole block.
class WordWriter final : public Recording::Writer {
public:
    // Unbuffered from the start, so that a failure shows up in the write() of the block that
    // caused it and not in a later one.
    WordWriter(const std::string &target, Format format) : sink_(target), format_(format) { sink_.unbuffered(); }

    // Plain words have no place for metadata, so it is dropped.
    void describe(const RecordingInfo &) override {}

    std::uint64_t write(std::span<const std::uint32_t> block, const RecordingCounts &) override {
        encode_words(block, format_, buffer_);
        try {
            sink_.write(buffer_);
        } catch (const Failure &) {
            // Saved before cut_to(), which can change errno; the message below needs both reasons.
            const int error = errno;
            // Only a regular file can be cut back: what a device or pipe has taken is gone. When
            // the cut works, the first Failure goes on to the caller unchanged.
            if (sink_.replaces() && !sink_.cut_to(written_)) {
                throw Failure("cannot write " + sink_.place().written_name() + ": " + std::strerror(error) +
                              "; nor cut the file back to its last whole block: " + std::strerror(errno));
            }
            throw;
        }
        // Moves on only after a whole write, so it is the length to cut back to: after two bin
        // blocks of 32768 words it is 262144.
        written_ += buffer_.size();
        return buffer_.size();
    }

    void close(const std::string &, const RecordingCounts &) override { sink_.commit(); }

    const FilePlace &place() const override { return sink_.place(); }

private:
    FileSink sink_;
    Format format_;
    std::string buffer_;
    std::uint64_t written_ = 0;
};

}  // namespace

RecordFormat resolve_record_format(const std::string &option, const std::string &file) {
    if (option.empty() && file == kStandardStream) {
        throw UsageError("cannot tell the format of '-' (standard output) from a name: give --format bin|csv");
    }
    // The option gets a dot so that both sources go through the same comparisons: "csv" becomes
    // ".csv". A file name without an extension gives an empty name and is refused below.
    const std::string name = option.empty() ? lower(fs::path(file).extension().string()) : "." + option;
    RecordFormat format;
    if (name == ".bin") {
        format = RecordFormat::bin;
    } else if (name == ".csv") {
        format = RecordFormat::csv;
    } else if (name == ".hdf5" || name == ".h5" || name == ".he5") {
        format = RecordFormat::hdf5;
    } else {
        throw UsageError("cannot tell the format of " + file +
                         " from its extension: name it .bin, .csv or .h5, or give --format bin|csv|hdf5");
    }
    // Reached only with the format given as an option, since a bare "-" was refused above.
    if (format == RecordFormat::hdf5 && file == kStandardStream) {
        throw UsageError("an HDF5 file cannot go to standard output: name a file");
    }
    if (format == RecordFormat::hdf5 && !hdf5_built()) {
        throw UsageError("this talvex was built without HDF5 (libhdf5), so it cannot write " + file +
                         " as hdf5: record as bin or csv, or use a talvex built with libhdf5-dev installed");
    }
    return format;
}

const char *record_format_name(RecordFormat format) {
    switch (format) {
    case RecordFormat::bin: return "bin";
    case RecordFormat::csv: return "csv";
    case RecordFormat::hdf5: return "hdf5";
    }
    return "?";
}

Recording::Recording(const std::string &target, RecordFormat format, std::uint32_t block_words)
    : format_(format), block_words_(block_words) {
    if (format == RecordFormat::hdf5) {
        // Called for its throw alone: the name "hdf5" leads it to a UsageError in a build without
        // HDF5.
        if (!hdf5_built()) resolve_record_format(record_format_name(format), target);  // says why
        if (target == kStandardStream) throw UsageError("an HDF5 file cannot go to standard output: name a file");
        {
            // Lives only in this scope, so the check is over before the writer makes a FilePlace
            // of its own for the same target.
            const FilePlace place(target);  // refuses a directory; makes nothing
            if (place.kind() != FilePlace::Kind::replaced) {
                throw UsageError(place.name() + " is not a regular file: an HDF5 recording is written to a "
                                                "regular file or a new name");
            }
        }
        writer_ = make_hdf5_writer(target, block_words);
    } else {
        writer_ = std::make_unique<WordWriter>(target, format == RecordFormat::bin ? Format::bin : Format::csv);
    }
}

// Defined here because recording.h only declares Writer, and the unique_ptr needs the complete
// type to delete it.
Recording::~Recording() = default;

void Recording::describe(const RecordingInfo &info) { writer_->describe(info); }

void Recording::append(std::span<const std::uint32_t> block) {
    if (closed_) throw std::logic_error("append() to a closed recording");
    // Worked out beside the members, which change only after write() returns: when it throws, the
    // counts still describe the blocks before this one. With 32768 words in 1 block, another 32768
    // give 65536 and 2.
    const RecordingCounts after{words_ + block.size(), blocks_ + 1, overruns_};
    bytes_ += writer_->write(block, after);
    words_ = after.words;
    blocks_ = after.blocks;
}

void Recording::close(const std::string &stopped_by) {
    // A second close() does nothing, so the first reason for stopping stands.
    if (closed_) return;
    writer_->close(stopped_by, RecordingCounts{words_, blocks_, overruns_});
    // Set last: after a Failure closed() stays false, and kept() does not claim a finished file.
    closed_ = true;
}

std::uint64_t Recording::most_bytes(std::uint64_t words) const {
    // The longest csv word has ten digits and a newline, 11 bytes, so 100 words take at most 1100;
    // bin and HDF5 take 4 bytes a word.
    return words * (format_ == RecordFormat::csv ? 11 : 4);  // "4294967295\n"
}

bool Recording::free_space_known() const { return writer_->place().kind() == FilePlace::Kind::replaced; }

std::uint64_t Recording::free_bytes() const {
    // 0 stands for "unknown" as well as for "full"; free_space_known() tells the two apart.
    if (!free_space_known()) return 0;
    std::error_code ec;
    // Asks about the folder, because the target itself may not exist until close().
    const fs::space_info space = fs::space(writer_->place().folder(), ec);
    return ec ? 0 : space.available;
}

// For HDF5, 256 KiB and one block's data: with blocks of 32768 words, 262144 + 131072 = 393216
// bytes.
std::uint64_t Recording::reserve_bytes() const {
    // HDF5 writes its chunk index and the dataset's header at each flush,
    // and they grow with the blocks; this leaves them room to the end.
    return format_ == RecordFormat::hdf5 ? std::uint64_t{256} * 1024 + std::uint64_t{block_words_} * 4 : 0;
}

const std::string &Recording::name() const { return writer_->place().name(); }

bool Recording::is_standard_output() const {
    return writer_->place().kind() == FilePlace::Kind::standard_output;
}

// A replaced file counts as kept only after close(); for other targets the words have already gone
// out, closed or not.
std::string Recording::kept() const {
    const FilePlace &place = writer_->place();
    if (place.kind() == FilePlace::Kind::replaced) {
        if (closed_) return "kept " + counted(words_, blocks_) + " in " + place.name();
        return place.existed() ? place.name() + " is as it was" : "no " + place.name() + " was made";
    }
    return counted(words_, blocks_) + " went to " + place.name();
}

std::string utc_now() {
    // One reading of the clock serves both the seconds and the milliseconds, so that they belong
    // to the same instant.
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm parts{};
    // gmtime() returns a pointer to shared storage, so the fields are copied at once; on null they
    // stay zero.
    if (const std::tm *utc = std::gmtime(&seconds)) parts = *utc;
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(millis));
    return text;
}

}  // namespace talvex_tool
