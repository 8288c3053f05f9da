// The recording of a board's stream into a file on this machine, which the
// page starts on a path that the user types: the tool's own recording
// writer (recording.h), so that the file, its formats and its refusals are
// those of talvex record. The stream's thread gives it each whole block;
// it ends when the page stops it, the stream ends, the panel stops, or the
// disk refuses a block, and the file is then completed with every whole
// block recorded.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "recording.h"

namespace talvex_tool::panel {

// A recording's figures, as the page shows them.
struct RecordFigures {
    bool running = false;
    std::string file;    // where the words go
    std::string format;  // "bin", "csv", "hdf5"
    std::uint64_t words = 0;
    std::uint64_t blocks = 0;
    std::uint64_t bytes = 0;
    double seconds = 0;                     // since it started, to its end once it ended
    std::optional<std::uint64_t> free;      // bytes free where the file goes, when that can be told
    std::string stopped_by;                 // why it ended; "" while it runs
    std::string failure;                    // what failed, when that ended it
    std::string kept;                       // what the file holds, once it ended
};

class StreamRecording {
public:
    // Opens the file, refusing as talvex record does (UsageError for a
    // directory, a format that cannot be told, HDF5 to what is not a regular
    // file or a new name; Failure when it cannot be made), and writes what
    // the words come from. Throws std::logic_error while one runs.
    void start(const std::string &target, RecordFormat format, std::uint32_t block_words,
               const RecordingInfo &info);
    // From the stream's thread: one whole block. When the disk has no room
    // for it, or refuses it, the recording ends there, completed.
    void append(std::span<const std::uint32_t> block);
    // Completes and closes the file; false when no recording ran. A close
    // that fails is kept as the recording's failure, as is `failure`.
    bool stop(const std::string &stopped_by, const std::string &failure = {});

    bool running() const { return running_.load(std::memory_order_acquire); }
    // The figures of the recording that runs, or of the last one.
    std::optional<RecordFigures> figures() const;

private:
    using Clock = std::chrono::steady_clock;
    void end(const std::string &stopped_by, const std::string &failure);  // with m_ held
    RecordFigures so_far(const Recording &r) const;                        // with m_ held

    mutable std::mutex m_;  // everything below
    std::unique_ptr<Recording> recording_;
    std::atomic<bool> running_{false};
    Clock::time_point started_;
    RecordFigures last_;
    bool any_ = false;
};

}  // namespace talvex_tool::panel
