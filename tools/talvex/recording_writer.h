// The ways a Recording writes its words: bin and csv through a FileSink
// (recording.cpp), HDF5 through libhdf5 (recording_hdf5.cpp, in a build
// with it).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "recording.h"
#include "word_files.h"

namespace talvex_tool {

// What a Recording has counted, after the block being written.
struct RecordingCounts {
    std::uint64_t words = 0;
    std::uint64_t blocks = 0;
    std::uint64_t overruns = 0;
};

class Recording::Writer {
public:
    virtual ~Writer() = default;
    virtual void describe(const RecordingInfo &info) = 0;
    // Writes the block whole, or throws Failure with the file as it was
    // before it; returns the bytes it added.
    virtual std::uint64_t write(std::span<const std::uint32_t> block, const RecordingCounts &after) = 0;
    virtual void close(const std::string &stopped_by, const RecordingCounts &counts) = 0;
    virtual const FilePlace &place() const = 0;
};

// An HDF5 writer to `target` (regular or new: the caller has checked), for
// blocks of `block_words`; throws Failure when the file cannot be made.
std::unique_ptr<Recording::Writer> make_hdf5_writer(const std::string &target, std::uint32_t block_words);

}  // namespace talvex_tool
