// Host buffers: real, zero-filled, page-aligned host memory, each at a
// 32-bit bus address of its own, as the DMA engine of a board reaches it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace plxsim {

inline constexpr std::uint64_t kPageSize = 0x1000;

// Owns one block of page-aligned host memory, of whole pages.
//
// A block given back is kept for the next allocation of the same number of
// pages, up to kKeptBlocks blocks of at most kKeptBytes together, so that
// opening and closing a board does not take fresh pages from the system
// (and fault each one in) every time. A kept block belongs to no buffer: it
// is handed out again only once its buffer has been released, and zeroed
// then as a fresh one is.
class HostMemory {
public:
    static constexpr std::size_t kKeptBlocks = 32;
    static constexpr std::size_t kKeptBytes = std::size_t{8} << 20;

    HostMemory() = default;
    // Zero-filled memory of `size` bytes; empty when the host has none.
    static HostMemory allocate(std::size_t size);

    explicit operator bool() const { return bytes_ != nullptr; }
    std::byte *data() const { return bytes_.get(); }

private:
    struct Release {
        std::size_t span;  // the block's bytes: whole pages (0 in an empty one)
        void operator()(std::byte *bytes) const;
    };
    std::unique_ptr<std::byte, Release> bytes_;
};

struct Buffer {
    HostMemory memory;
    std::uint32_t size = 0;       // the bytes asked for and provided
    std::uint32_t device = 0;     // the device number it was allocated through
    std::uint64_t handle = 0;     // the open handle of the device object it was allocated through
    bool mapped = false;
    bool kept = false;            // released while mapped: no buffer any more, its memory kept

    std::uint64_t user_address() const {
        return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(memory.data()));
    }
};

// The buffers by bus address. Bus addresses are page-aligned, lie in
// [kFirstBusAddress, kBusAddressEnd) and are handed out next fit: from just
// past the last buffer handed out, round the space and back to its start,
// with at least one free page between two buffers, so a transfer that runs
// past the end of a buffer never lands in another one. Next fit (and a
// cursor that a reset keeps) means a freed bus address comes back only after
// the whole space went round, so a stale record that still holds it does not
// reach the next buffer. Ordered by address, the table
// finds the buffer that holds a bus address with one upper_bound, which is
// how the DMA engine turns a transfer's host address back into memory.
//
// Releasing a buffer that is still mapped (freed before its unmap, or
// released with the device object that allocated it, or by a reset) does
// not give its memory back: a record in the process may still hold its user
// address, and writing there must not reach memory that serves anything
// else. The table keeps such a block, valid and unused, with its bus range,
// which no later buffer gets, until release_kept(). Kept blocks are no
// buffers: they are not found, not reached by DMA and not counted by size().
// Not locked itself: the registry's lock guards it.
class BufferTable {
public:
    static constexpr std::uint64_t kFirstBusAddress = 0x10000000;
    static constexpr std::uint64_t kBusAddressEnd = 0xFFFFF000;

    // Whether a buffer of `size` bytes would find a bus address now.
    bool has_room(std::uint32_t size) const { return next_fit(size).has_value(); }
    // Enters a buffer; its bus address, or none when the space is full (and
    // then the buffer is left with the caller).
    std::optional<std::uint32_t> insert(Buffer &&buffer);
    // The buffer that starts at `bus_address` and belongs to `device`.
    Buffer *find(std::uint64_t bus_address, std::uint32_t device);
    // The host memory behind `bytes` bytes from `bus_address`, when one
    // allocated and mapped buffer holds all of them; else null. This is how
    // the DMA engine reaches host memory.
    std::byte *resolve(std::uint32_t bus_address, std::uint32_t bytes) const;

    // The memory of released buffers that is to be given back (after the
    // registry's lock).
    using Released = std::vector<HostMemory>;
    // Releases the buffer at `bus_address`.
    Released release(std::uint32_t bus_address);
    // Releases every buffer allocated through the open handle `handle`.
    Released release_allocated_by(std::uint64_t handle);
    // Releases every buffer; the cursor stays.
    Released release_all();
    // Hands over the memory of the kept blocks, and frees their bus ranges.
    Released release_kept();

    std::size_t size() const { return buffers_.size() - kept_; }
    std::size_t kept() const { return kept_; }

private:
    using Entries = std::map<std::uint32_t, Buffer>;
    // Releases one entry: keeps it when mapped, else erases it and adds its
    // memory to `released`. The iterator past it.
    Entries::iterator release(Entries::iterator it, Released &released);
    std::optional<std::uint32_t> next_fit(std::uint32_t size) const;
    std::optional<std::uint32_t> fit_from(std::uint64_t start, std::uint32_t size) const;
    Entries buffers_;  // the buffers and the kept blocks
    std::size_t kept_ = 0;
    std::uint64_t cursor_ = kFirstBusAddress;
};

}  // namespace plxsim
