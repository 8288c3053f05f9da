// The library's input of a whole host buffer into an array that starts 0,
// 16, 64 or 2048 bytes into a page, on any build (no benchmark library
// needed, so the Windows builds run it under wine too), hot (the same array
// each time, in the cache) and cold (each transfer into the next of 512
// arrays, 66 MiB, more than the last-level cache holds). The offsets take
// turns within each round; prints each one's median time per transfer and
// the median of its per-round ratios to offset 0 (a host buffer starts a
// page; a large array from malloc starts 16 bytes into one).
//
//   talvex_offset_ratio [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "plxsim.h"
#include "talvex.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kPage = 4096;
constexpr std::uint32_t kWords = TALVEX_MAX_WORDS;
constexpr std::size_t kStride = kWords * 4 + kPage;  // whole pages, with room for the offset
constexpr std::size_t kColdArrays = 512;
constexpr std::size_t kOffsets[] = {0, 16, 64, 2048};
constexpr std::size_t kCount = sizeof kOffsets / sizeof kOffsets[0];

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 41;
    if (rounds < 1) {
        std::fprintf(stderr, "usage: talvex_offset_ratio [ROUNDS]\n");
        return 2;
    }
    PlxSim_Reset();
    PlxSim_AddDevice(0x10B5, 0x2306, 1, 0);
    std::int32_t status = TALVEX_STATUS_SUCCESS;
    if (TALVEX_FindBoards(nullptr) != 1 || TALVEX_Get_Handle(&status, 1) < 1 ||
        TALVEX_Open_DMA_Channel(1, 0, &status) != TALVEX_STATUS_SUCCESS) {
        std::fprintf(stderr, "talvex_offset_ratio: simulator set-up failed\n");
        return 1;
    }
    auto *pool = static_cast<std::byte *>(::operator new(kStride * kColdArrays, std::align_val_t(kPage)));
    std::memset(pool, 0, kStride * kColdArrays);  // every page there before the first transfer

    // One sample: ns per transfer at `offset`, into the same array (hot) or
    // each into the next array of the pool (cold).
    const auto sample = [&](std::size_t offset, bool cold) {
        const std::size_t transfers = cold ? kColdArrays : 64;
        const auto start = Clock::now();
        for (std::size_t i = 0; i < transfers; ++i) {
            auto *array = reinterpret_cast<std::uint32_t *>(pool + (cold ? i : 0) * kStride + offset);
            if (TALVEX_DMA_FROM_Buffer(1, 0, kWords, array, &status) != kWords) return -1.0;
        }
        return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / static_cast<double>(transfers);
    };
    std::vector<double> ns[2][kCount], ratios[2][kCount];
    for (int round = 0; round < rounds; ++round) {
        for (const bool cold : {false, true}) {
            double at[kCount];
            for (std::size_t k = 0; k < kCount; ++k) {
                const std::size_t which = (k + static_cast<std::size_t>(round)) % kCount;  // each offset first in turn
                at[which] = sample(kOffsets[which], cold);
                if (at[which] <= 0) {
                    std::fprintf(stderr, "talvex_offset_ratio: a transfer failed (status %d)\n", status);
                    return 1;
                }
            }
            for (std::size_t k = 0; k < kCount; ++k) {
                ns[cold][k].push_back(at[k]);
                ratios[cold][k].push_back(at[k] / at[0]);
            }
        }
    }
    ::operator delete(pool, std::align_val_t(kPage));
    TALVEX_Close_DMA_Channel(1, 0, &status);
    TALVEX_Close_Handle(1, &status);

    std::printf("input of %u words, %d rounds: hot (the same array each time), cold (the next of %u arrays, %u MiB)\n",
                static_cast<unsigned>(kWords), rounds, static_cast<unsigned>(kColdArrays),
                static_cast<unsigned>(kStride * kColdArrays >> 20));
    std::printf("%8s %10s %8s %10s %8s\n", "offset", "hot ns", "x at 0", "cold ns", "x at 0");
    for (std::size_t k = 0; k < kCount; ++k) {
        std::printf("%8u %10.0f %8.3f %10.0f %8.3f\n", static_cast<unsigned>(kOffsets[k]), median(ns[0][k]), median(ratios[0][k]),
                    median(ns[1][k]), median(ratios[1][k]));
    }
    return 0;
}
