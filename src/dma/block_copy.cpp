#include "dma/block_copy.h"

#include <atomic>
#include <cstdint>
#include <cstring>

namespace talvex::detail {

#if defined(__GNUC__)

namespace {

constexpr std::uintptr_t kPage = 4096;
// Destinations this far or less past the source in the page take the loop.
constexpr std::uintptr_t kNearAhead = 63;

bool near_ahead(const void *destination, const void *source) noexcept {
    const std::uintptr_t distance =
        (reinterpret_cast<std::uintptr_t>(destination) - reinterpret_cast<std::uintptr_t>(source)) & (kPage - 1);
    return distance != 0 && distance <= kNearAhead;
}

// Groups of four vectors, each group loaded whole before it is stored: the
// first vector as it falls, then from the destination's first vector
// boundary on, and the last group again over the end (the two do not
// overlap, so copying some bytes twice is harmless).
using Vector16 = unsigned char __attribute__((vector_size(16)));
using Vector32 = unsigned char __attribute__((vector_size(32)));

// Four vectors from `from`, then the four to `to`.
template <class Vector>
inline __attribute__((always_inline)) void copy_group(unsigned char *to, const unsigned char *from) {
    constexpr std::size_t kWidth = sizeof(Vector);
    Vector a, b, c, d;
    std::memcpy(&a, from, kWidth);
    std::memcpy(&b, from + kWidth, kWidth);
    std::memcpy(&c, from + 2 * kWidth, kWidth);
    std::memcpy(&d, from + 3 * kWidth, kWidth);
    std::memcpy(to, &a, kWidth);
    std::memcpy(to + kWidth, &b, kWidth);
    std::memcpy(to + 2 * kWidth, &c, kWidth);
    std::memcpy(to + 3 * kWidth, &d, kWidth);
}

template <class Vector>
inline __attribute__((always_inline)) void copy_vectors(unsigned char *to, const unsigned char *from,
                                                         std::size_t bytes) {
    constexpr std::size_t kWidth = sizeof(Vector);
    constexpr std::size_t kGroup = 4 * kWidth;
    if (bytes < kGroup) {
        std::memcpy(to, from, bytes);
        return;
    }
    std::size_t at = (kWidth - (reinterpret_cast<std::uintptr_t>(to) & (kWidth - 1))) & (kWidth - 1);
    if (at != 0) {
        Vector first;
        std::memcpy(&first, from, kWidth);
        std::memcpy(to, &first, kWidth);
    }
    for (; bytes - at >= kGroup; at += kGroup) copy_group<Vector>(to + at, from + at);
    if (at < bytes) copy_group<Vector>(to + bytes - kGroup, from + bytes - kGroup);
}

void copy_portable(unsigned char *to, const unsigned char *from, std::size_t bytes) noexcept {
    copy_vectors<Vector16>(to, from, bytes);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) void copy_avx2(unsigned char *to, const unsigned char *from,
                                               std::size_t bytes) noexcept {
    copy_vectors<Vector32>(to, from, bytes);
}

// Asked of the processor once; threads that ask at the same time find the
// same answer, so no lock guards it.
bool have_avx2() noexcept {
    static std::atomic<int> known{0};  // 0 not asked yet, 1 yes, 2 no
    int answer = known.load(std::memory_order_relaxed);
    if (answer == 0) {
        __builtin_cpu_init();
        answer = __builtin_cpu_supports("avx2") != 0 ? 1 : 2;
        known.store(answer, std::memory_order_relaxed);
    }
    return answer == 1;
}
#endif

}  // namespace

void copy_block_with(CopyVectors vectors, void *destination, const void *source, std::size_t bytes) noexcept {
    if (!near_ahead(destination, source)) {
        std::memcpy(destination, source, bytes);
        return;
    }
    auto *to = static_cast<unsigned char *>(destination);
    const auto *from = static_cast<const unsigned char *>(source);
#if defined(__x86_64__) || defined(__i386__)
    if (vectors == CopyVectors::widest && have_avx2()) return copy_avx2(to, from, bytes);
#else
    (void)vectors;
#endif
    copy_portable(to, from, bytes);
}

#else

void copy_block_with(CopyVectors, void *destination, const void *source, std::size_t bytes) noexcept {
    std::memcpy(destination, source, bytes);
}

#endif

void copy_block(void *destination, const void *source, std::size_t bytes) noexcept {
    copy_block_with(CopyVectors::widest, destination, source, bytes);
}

}  // namespace talvex::detail
