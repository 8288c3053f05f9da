// The board's sample sequence beside memset, on any build (no benchmark
// library needed, so the Windows builds run it under wine too): one block
// transfer of the input port into a host buffer, against memset of the same
// words of the same buffer, in interleaved rounds; prints the medians and
// the median of the per-round ratios, and how many words of one more fill
// after the rounds follow the sample sequence (all of them, or it exits 1).
//
//   talvex_fill_ratio [WORDS [ROUNDS]]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "direct_path.h"
#include "plxsim.h"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
    const auto words = static_cast<std::uint32_t>(argc > 1 ? std::strtoul(argv[1], nullptr, 0) : 32768);
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 41;
    if (words == 0 || words > 32768 || rounds < 1) {
        std::fprintf(stderr, "usage: talvex_fill_ratio [WORDS (1 to 32768) [ROUNDS]]\n");
        return 2;
    }
    PlxSim_Reset();
    PlxSim_AddDevice(0x10B5, 0x2306, 1, 0);
    talvex_direct::DirectPath path(0, 0, talvex_direct::linked_bridge_calls());
    if (!path.ok()) {
        std::fprintf(stderr, "talvex_fill_ratio: simulator set-up failed\n");
        return 1;
    }
    // Enough repetitions per round for a few milliseconds of each.
    const int repeat = static_cast<int>(std::max<std::uint32_t>(1, 4'000'000 / words));
    std::vector<double> fill_ns, memset_ns, ratios;
    int value = 0;
    for (int round = 0; round < rounds; ++round) {
        const auto a = Clock::now();
        for (int i = 0; i < repeat; ++i) {
            if (!path.fill(words)) return 1;
        }
        const auto b = Clock::now();
        for (int i = 0; i < repeat; ++i) {
            std::memset(path.host_words(), ++value & 0xFF, words * 4u);
            __asm__ __volatile__("" ::: "memory");  // the stores are kept
        }
        const auto c = Clock::now();
        const double fill = std::chrono::duration<double, std::nano>(b - a).count() / repeat;
        const double set = std::chrono::duration<double, std::nano>(c - b).count() / repeat;
        fill_ns.push_back(fill);
        memset_ns.push_back(set);
        ratios.push_back(fill / set);
    }
    // What was timed is the fill: one more writes the sample sequence, a
    // counter that goes on from fill to fill, into every word.
    if (!path.fill(words)) return 1;
    const std::uint32_t *host = path.host_words();
    std::uint32_t matched = 0;
    for (std::uint32_t i = 0; i < words; ++i) matched += host[i] == host[0] + i ? 1u : 0u;
    std::printf("%u words, %d rounds of %d: sample fill %.1f ns, memset %.1f ns, ratio %.3f; "
                "%u of %u words match the sample sequence\n",
                static_cast<unsigned>(words), rounds, repeat, median(fill_ns), median(memset_ns), median(ratios),
                static_cast<unsigned>(matched), static_cast<unsigned>(words));
    return matched == words ? 0 : 1;
}
