// The board's sample sequence, written into host memory at the rate of the
// processor's stores: a loop of whole aligned 32-byte vectors (two 16-byte
// stores where the target has no wider ones), and a clone of it for AVX2
// that runs where the processor has it.
#include <cstdint>
#include <cstring>

#include "board.h"

namespace plxsim {

#if defined(__GNUC__)

namespace {

using Lanes = std::uint32_t __attribute__((vector_size(32)));
constexpr std::size_t kLanes = sizeof(Lanes) / sizeof(std::uint32_t);

inline __attribute__((always_inline)) void fill_loop(std::uint32_t *words, std::size_t count, std::uint32_t first) {
    std::size_t i = 0;
    // Word by word up to the first 32-byte boundary, so that no store of the
    // loop below straddles a cache line.
    while (i < count && (reinterpret_cast<std::uintptr_t>(words + i) & (sizeof(Lanes) - 1)) != 0) {
        words[i] = first + static_cast<std::uint32_t>(i);
        ++i;
    }
    if (count - i >= kLanes) {
        Lanes v = {0, 1, 2, 3, 4, 5, 6, 7};
        v += first + static_cast<std::uint32_t>(i);
        const Lanes step = {8, 8, 8, 8, 8, 8, 8, 8};
        for (; count - i >= 4 * kLanes; i += 4 * kLanes) {
            const Lanes v1 = v + step, v2 = v1 + step, v3 = v2 + step;
            std::memcpy(words + i, &v, sizeof v);
            std::memcpy(words + i + kLanes, &v1, sizeof v);
            std::memcpy(words + i + 2 * kLanes, &v2, sizeof v);
            std::memcpy(words + i + 3 * kLanes, &v3, sizeof v);
            v = v3 + step;
        }
        for (; count - i >= kLanes; i += kLanes) {
            std::memcpy(words + i, &v, sizeof v);
            v += step;
        }
    }
    for (; i < count; ++i) words[i] = first + static_cast<std::uint32_t>(i);
}

void fill_portable(std::uint32_t *words, std::size_t count, std::uint32_t first) { fill_loop(words, count, first); }

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) void fill_avx2(std::uint32_t *words, std::size_t count, std::uint32_t first) {
    fill_loop(words, count, first);
}

bool have_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}
#endif

}  // namespace

void fill_samples(std::uint32_t *words, std::size_t count, std::uint32_t first) {
#if defined(__x86_64__) || defined(__i386__)
    static const bool avx2 = have_avx2();
    if (avx2) return fill_avx2(words, count, first);
#endif
    fill_portable(words, count, first);
}

#else

void fill_samples(std::uint32_t *words, std::size_t count, std::uint32_t first) {
    for (std::size_t i = 0; i < count; ++i) words[i] = first + static_cast<std::uint32_t>(i);
}

#endif

}  // namespace plxsim
