#include "recordings.h"

#include <stdexcept>
#include <utility>

#include "errors.h"

namespace talvex_tool::panel {

void StreamRecording::start(const std::string &target, RecordFormat format, std::uint32_t block_words,
                            const RecordingInfo &info) {
    std::lock_guard guard(m_);
    if (recording_) throw std::logic_error("a recording runs already");
    auto recording = std::make_unique<Recording>(target, format, block_words);
    recording->describe(info);  // a failure here leaves the target as it was
    recording_ = std::move(recording);
    started_ = Clock::now();
    any_ = true;
    last_ = RecordFigures{};
    running_.store(true, std::memory_order_release);
}

void StreamRecording::append(std::span<const std::uint32_t> block) {
    std::lock_guard guard(m_);
    if (!recording_) return;
    Recording &r = *recording_;
    // As talvex record: an HDF5 file needs room to be completed, so it stops
    // while there is; bin and csv take what fits, and the disk's refusal
    // stops them at the last whole block.
    if (r.reserve_bytes() > 0 && r.free_space_known()) {
        const std::uint64_t free = r.free_bytes();
        if (free < r.most_bytes(block.size()) + r.reserve_bytes()) {
            end("disk full", "no room for the next block on the disk of " + r.name() + " (" + std::to_string(free) +
                                 " bytes free)");
            return;
        }
    }
    try {
        r.append(block);
    } catch (const Failure &e) {
        end("disk full", e.what());
    }
}

bool StreamRecording::stop(const std::string &stopped_by, const std::string &failure) {
    std::lock_guard guard(m_);
    if (!recording_) return false;
    end(stopped_by, failure);
    return true;
}

void StreamRecording::end(const std::string &stopped_by, const std::string &failure) {
    Recording &r = *recording_;
    std::string failed = failure;
    try {
        r.close(failure.empty() ? stopped_by : "failure");
    } catch (const Failure &e) {
        if (failed.empty()) failed = e.what();
    }
    last_ = so_far(r);
    last_.stopped_by = stopped_by;
    last_.failure = failed;
    last_.kept = r.kept();
    recording_.reset();
    running_.store(false, std::memory_order_release);
}

// What the recording has written, and for how long: the figures it has
// both while it runs and once it has ended.
RecordFigures StreamRecording::so_far(const Recording &r) const {
    RecordFigures f;
    f.file = r.name();
    f.format = record_format_name(r.format());
    f.words = r.words();
    f.blocks = r.blocks();
    f.bytes = r.bytes();
    f.seconds = std::chrono::duration<double>(Clock::now() - started_).count();
    return f;
}

std::optional<RecordFigures> StreamRecording::figures() const {
    std::lock_guard guard(m_);
    if (!recording_) return any_ ? std::optional<RecordFigures>(last_) : std::nullopt;
    const Recording &r = *recording_;
    RecordFigures f = so_far(r);
    f.running = true;
    if (r.free_space_known()) f.free = r.free_bytes();
    return f;
}

}  // namespace talvex_tool::panel
