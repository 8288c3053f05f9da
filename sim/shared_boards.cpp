#include "shared_boards.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace plxsim {

bool valid_shared_name(const std::string &name) {
    if (name.empty() || name.size() > 64) return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::unique_ptr<SharedBoards> SharedBoards::open(const std::string &name, bool &created, std::string &error) {
    talvex_platform::Segment segment = talvex_platform::open_segment(name, kSegmentBytes);
    if (segment.data == nullptr) {
        error = segment.error;
        return nullptr;
    }
    std::unique_ptr<SharedBoards> boards(new SharedBoards);
    boards->name_ = name;
    boards->header_ = static_cast<SharedHeader *>(segment.data);
    SharedHeader &header = *boards->header_;
    std::atomic_ref<std::uint64_t> magic(header.magic);
    created = segment.created;
    if (created) {
        header.layout_bytes = sizeof(SharedHeader);
        header.device_capacity = PLXSIM_MAX_DEVICES;
        header.arena_bytes = kArenaBytes;
        header.arena_used = 0;
        header.device_count = 0;
        header.next_generation = 1;
        talvex_platform::ProcessLock::initialise(header.lock);
        for (SharedDevice &device : header.devices) talvex_platform::ProcessLock::initialise(device.lock);
    } else {
        // The maker lays it out first.
        for (int i = 0; i < 5000 && magic.load(std::memory_order_acquire) != kMagic; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (magic.load(std::memory_order_acquire) != kMagic || header.layout_bytes != sizeof(SharedHeader) ||
            header.device_capacity != PLXSIM_MAX_DEVICES || header.arena_bytes != kArenaBytes) {
            error = "the shared memory of that name is not laid out as this simulator lays it out";
            return nullptr;
        }
    }
    if (!boards->registry_lock_.attach(header.lock, name + "-registry")) {
        error = "no registry lock";
        return nullptr;
    }
    return boards;
}

void SharedBoards::setup_done() {
    std::atomic_ref<std::uint64_t>(header_->magic).store(kMagic, std::memory_order_release);
    talvex_platform::setup_done(name_);
}

std::unique_ptr<talvex_platform::ProcessLock> SharedBoards::device_lock(std::uint32_t number) const {
    auto lock = std::make_unique<talvex_platform::ProcessLock>();
    if (!lock->attach(header_->devices[number].lock, name_ + "-device-" + std::to_string(number))) return nullptr;
    return lock;
}

std::optional<std::uint64_t> SharedBoards::allocate(std::uint64_t words) {
    // Pages of their own, the words a little into the first, as a board's
    // own storage has them (PortStorage).
    const std::uint64_t bytes = (PortStorage::kSkew + words * sizeof(std::uint32_t) + 4095) / 4096 * 4096;
    SharedHeader &header = *header_;
    if (bytes > header.arena_bytes - header.arena_used) return std::nullopt;
    const std::uint64_t offset = header.arena_used + PortStorage::kSkew;
    header.arena_used += bytes;
    return offset;
}

BoardMemory SharedBoards::memory_of(std::uint32_t number) const {
    SharedDevice &device = record(number);
    std::uint32_t *words = words_at(device.storage_offset);
    return {&device.board, words, words + device.board.output_depth};
}

}  // namespace plxsim
