// The one copy of a transfer's words between a board's host buffer and the
// caller's array, at the same speed wherever in its page the array starts.
#pragma once

#include <cstddef>

namespace talvex::detail {

// Copies `bytes` from `source` to `destination`, which do not overlap: the
// C library's memcpy, except where the destination starts 1 to 63 bytes
// past the source within a 4 KiB page (a host buffer starts a page, and a
// large array from malloc 16 bytes into one). There the string-copy
// instruction that memcpy uses for large blocks stalls on the near match of
// each store's page offset with the next loads' (at a twentieth of its
// speed on some processors), so a loop of whole vectors, stored at the
// destination's vector boundaries, copies instead: with 32-byte vectors
// where the processor has AVX2, else 16-byte ones.
void copy_block(void *destination, const void *source, std::size_t bytes) noexcept;

// The vectors of that loop.
enum class CopyVectors {
    widest,    // what the processor has: 32 bytes with AVX2, else 16
    bytes16,   // 16 bytes, on any processor
};

// copy_block with the loop's vectors chosen, so that each loop can be run
// on a processor that would take the other.
void copy_block_with(CopyVectors vectors, void *destination, const void *source, std::size_t bytes) noexcept;

}  // namespace talvex::detail
