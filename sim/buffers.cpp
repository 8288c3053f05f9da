/*
 * Provides zeroed, page-aligned host memory and places buffers in a 32-bit bus address space, so
 * that a bus address can be turned back into a host pointer. HostMemory::allocate tries a
 * process-wide pool of returned blocks first, and the deleter offers blocks back to that pool.
 * BufferTable picks addresses from a cursor that insert moves on. Releasing a buffer passes its
 * memory to the caller or, if it is mapped, leaves the entry in place as kept until release_kept.
 * The pool has its own mutex; the table relies on its caller's lock.
 */
#include "buffers.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>

namespace plxsim {

namespace {

constexpr std::align_val_t kAlignment{kPageSize};

// Rounds up to whole pages: 0x1000 stays 0x1000 and 0x1001 becomes 0x2000. A size within a page of
// the 64-bit limit wraps to 0.
constexpr std::uint64_t page_span(std::uint64_t size) { return (size + kPageSize - 1) & ~(kPageSize - 1); }

}  // namespace

namespace {

// The blocks given back and kept for reuse (see HostMemory). Its lock is
// taken by nothing else while held.
class KeptBlocks {
public:
    static KeptBlocks &instance() {
        static KeptBlocks *const kept = new KeptBlocks;  // never destroyed: blocks go back at any time
        return *kept;
    }
    // A kept block of `span` bytes, or null.
    std::byte *take(std::size_t span) {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < count_; ++i) {
            if (blocks_[i].span == span) {
                std::byte *bytes = blocks_[i].bytes;
                blocks_[i] = blocks_[--count_];
                bytes_ -= span;
                return bytes;
            }
        }
        return nullptr;
    }
    // Keeps the block if there is room; false if the caller is to free it.
    bool keep(std::byte *bytes, std::size_t span) {
        std::lock_guard lock(mutex_);
        if (count_ == blocks_.size() || bytes_ + span > HostMemory::kKeptBytes) return false;
        blocks_[count_++] = {bytes, span};
        bytes_ += span;
        return true;
    }

private:
    struct Block {
        std::byte *bytes;
        std::size_t span;
    };
    std::mutex mutex_;
    std::array<Block, HostMemory::kKeptBlocks> blocks_{};
    std::size_t count_ = 0;
    std::size_t bytes_ = 0;
};

}  // namespace

HostMemory HostMemory::allocate(std::size_t size) {
    HostMemory memory;
    const auto span = static_cast<std::size_t>(page_span(size));
    // Catches a round-up that wrapped or did not fit size_t: where that has 32 bits, 0xFFFFF001
    // rounds to 0x100000000 and is cut to 0.
    if (span < size) return memory;  // no such size
    void *bytes = KeptBlocks::instance().take(span);
    if (bytes == nullptr) bytes = ::operator new(span, kAlignment, std::nothrow);
    if (bytes != nullptr) {
        // A block from the pool still holds its last user's data, so zeroing cannot be left to the
        // allocation path.
        std::memset(bytes, 0, span);
        memory.bytes_ = std::unique_ptr<std::byte, Release>(static_cast<std::byte *>(bytes), Release{span});
    }
    return memory;
}

void HostMemory::Release::operator()(std::byte *bytes) const {
    if (!KeptBlocks::instance().keep(bytes, span)) ::operator delete(bytes, kAlignment);
}

std::optional<std::uint32_t> BufferTable::fit_from(std::uint64_t start, std::uint32_t size) const {
    // Tested before the cast below: after a buffer that ends at kBusAddressEnd the cursor is
    // 0x100000000, which would be cut to 0.
    if (start >= kBusAddressEnd) return std::nullopt;
    const std::uint64_t span = page_span(size);
    std::uint64_t candidate = start;
    auto it = buffers_.upper_bound(static_cast<std::uint32_t>(start));
    if (it != buffers_.begin()) {  // the buffer below `start` may reach past it
        const auto &[bus, buffer] = *std::prev(it);
        candidate = std::max(candidate, bus + page_span(buffer.size) + kPageSize);
    }
    for (; it != buffers_.end(); ++it) {
        const auto &[bus, buffer] = *it;
        // For a span of 0x2000 from 0x10000000, with a one-page buffer there and another at
        // 0x10005000, the candidate becomes 0x10002000; adding the span and a free page gives
        // 0x10005000, which just fits.
        if (candidate + span + kPageSize <= bus) break;  // fits, with a free page before the next one
        candidate = std::max(candidate, bus + page_span(buffer.size) + kPageSize);
    }
    if (candidate + span > kBusAddressEnd) return std::nullopt;
    return static_cast<std::uint32_t>(candidate);
}

std::optional<std::uint32_t> BufferTable::next_fit(std::uint32_t size) const {
    if (auto bus = fit_from(cursor_, size)) return bus;
    return fit_from(kFirstBusAddress, size);
}

std::optional<std::uint32_t> BufferTable::insert(Buffer &&buffer) {
    const auto bus = next_fit(buffer.size);
    if (bus) {
        cursor_ = *bus + page_span(buffer.size) + kPageSize;
        buffers_.emplace(*bus, std::move(buffer));
    }
    return bus;
}

Buffer *BufferTable::find(std::uint64_t bus_address, std::uint32_t device) {
    // Without this test 0x110000000 would be cut to 0x10000000 and could match a buffer there.
    if (bus_address > UINT32_MAX) return nullptr;
    const auto it = buffers_.find(static_cast<std::uint32_t>(bus_address));
    if (it == buffers_.end() || it->second.kept || it->second.device != device) return nullptr;
    return &it->second;
}

std::byte *BufferTable::resolve(std::uint32_t bus_address, std::uint32_t bytes) const {
    auto it = buffers_.upper_bound(bus_address);
    if (it == buffers_.begin()) return nullptr;
    const auto &[start, buffer] = *std::prev(it);
    const std::uint64_t offset = bus_address - start;
    // The limit is the size asked for, not the page span. With size 0x1800 and offset 0x1700,
    // 0x100 bytes are granted and 0x101 refused; the 64-bit offset keeps the sum from wrapping.
    if (!buffer.mapped || buffer.kept || offset >= buffer.size || offset + bytes > buffer.size) return nullptr;
    return buffer.memory.data() + offset;
}

BufferTable::Entries::iterator BufferTable::release(Entries::iterator it, Released &released) {
    Buffer &buffer = it->second;
    // An entry already kept is passed over, so a repeated release does not count it twice in
    // kept_.
    if (buffer.kept) return std::next(it);
    if (buffer.mapped) {
        buffer.kept = true;
        ++kept_;
        return std::next(it);
    }
    // The memory is moved out before the erase, so that the caller decides when it is given back
    // and can drop its lock first.
    released.push_back(std::move(buffer.memory));
    return buffers_.erase(it);
}

BufferTable::Released BufferTable::release(std::uint32_t bus_address) {
    Released released;
    const auto it = buffers_.find(bus_address);
    if (it != buffers_.end()) release(it, released);
    return released;
}

BufferTable::Released BufferTable::release_allocated_by(std::uint64_t handle) {
    Released released;
    for (auto it = buffers_.begin(); it != buffers_.end();) {
        it = it->second.handle == handle ? release(it, released) : std::next(it);
    }
    return released;
}

BufferTable::Released BufferTable::release_all() {
    Released released;
    for (auto it = buffers_.begin(); it != buffers_.end();) it = release(it, released);
    return released;
}

BufferTable::Released BufferTable::release_kept() {
    Released released;
    for (auto it = buffers_.begin(); it != buffers_.end();) {
        if (it->second.kept) {
            released.push_back(std::move(it->second.memory));
            it = buffers_.erase(it);
        } else {
            ++it;
        }
    }
    kept_ = 0;
    return released;
}

}  // namespace plxsim
