// The board's data ports as bounded queues: the output port keeps the most
// recent words of its depth and counts what it drops; the input port queues
// up to its depth.
#include <numeric>
#include <vector>

#include "sim_test.h"

namespace {

using namespace plxsim_test;

using Ports = BoardTest;

std::vector<std::uint32_t> pop_all(int device) {
    std::vector<std::uint32_t> out(PLXSIM_DEFAULT_OUTPUT_DEPTH + 1);
    out.resize(PlxSim_PopOutput(device, out.data(), static_cast<std::uint32_t>(out.size())));
    return out;
}

std::vector<std::uint32_t> range(std::uint32_t first, std::uint32_t end) {
    std::vector<std::uint32_t> words(end - first);
    std::iota(words.begin(), words.end(), first);
    return words;
}

TEST_F(Ports, TheOutputPortKeepsTheMostRecentWordsOfItsDepth) {
    PlxSim_SetOutputDepth(0, 1000);
    // Output words 0, 1, 2, ... in blocks of `block` words, `blocks` times,
    // with the application taking `taken` words after the first block.
    struct Case {
        std::uint32_t block, blocks, taken;
        std::uint64_t dropped;
        std::uint32_t first_kept;  // the oldest word kept at the end
    };
    for (const Case c : {Case{100, 10, 0, 0, 0},        // exactly the depth
                         Case{100, 11, 0, 100, 100},    // one block over: the oldest go
                         Case{1024, 1, 0, 24, 24},      // one block longer than the depth
                         Case{300, 4, 0, 200, 200},     // the overflow falls inside a block
                         Case{300, 4, 250, 0, 250},     // what was taken leaves room
                         Case{1, 1500, 0, 500, 500}}) { // word by word, the ring turning over
        SCOPED_TRACE(testing::Message() << c.block << " x " << c.blocks << ", " << c.taken << " taken");
        ASSERT_EQ(write(0x1C, 1u << 15), kOk);  // empties the port; the counts go on
        const std::uint64_t written_before = PlxSim_OutputWritten(0), dropped_before = PlxSim_OutputDropped(0);
        std::uint32_t next = 0;
        for (std::uint32_t b = 0; b < c.blocks; ++b) {
            std::iota(words(), words() + c.block, next);
            next += c.block;
            ASSERT_EQ(transfer(bus(), 0x18, c.block * 4, 0), kOk);
            if (b == 0 && c.taken > 0) {
                std::vector<std::uint32_t> taken(c.taken);
                ASSERT_EQ(PlxSim_PopOutput(0, taken.data(), c.taken), c.taken);
                EXPECT_EQ(taken, range(0, c.taken));
            }
        }
        EXPECT_EQ(PlxSim_OutputWritten(0) - written_before, std::uint64_t{c.block} * c.blocks);
        EXPECT_EQ(PlxSim_OutputDropped(0) - dropped_before, c.dropped);
        EXPECT_EQ(pop_all(0), range(c.first_kept, next));
    }
}

TEST_F(Ports, RegisterWritesOfOutputDataCountAndDropAlike) {
    PlxSim_SetOutputDepth(0, 2);
    for (std::uint32_t value : {7u, 8u, 9u}) ASSERT_EQ(write(0x18, value), kOk);
    EXPECT_EQ(PlxSim_OutputWritten(0), 3u);
    EXPECT_EQ(PlxSim_OutputDropped(0), 1u);
    EXPECT_EQ(pop_all(0), (std::vector<std::uint32_t>{8, 9}));
}

TEST_F(Ports, DepthZeroKeepsNothingAndADepthChangeEmptiesThePort) {
    std::iota(words(), words() + 16, 1u);
    ASSERT_EQ(transfer(bus(), 0x18, 64, 0), kOk);
    PlxSim_SetOutputDepth(0, 0);
    EXPECT_TRUE(pop_all(0).empty());  // emptied by the change
    ASSERT_EQ(transfer(bus(), 0x18, 64, 0), kOk);
    EXPECT_TRUE(pop_all(0).empty());
    EXPECT_EQ(PlxSim_OutputWritten(0), 32u);
    EXPECT_EQ(PlxSim_OutputDropped(0), 16u);
    PlxSim_SetOutputDepth(0, 4);
    ASSERT_EQ(transfer(bus(), 0x18, 64, 0), kOk);
    EXPECT_EQ(pop_all(0), range(13, 17));
}

TEST_F(Ports, TheDefaultDepthAndTheCountsOfANewDevice) {
    EXPECT_EQ(PlxSim_OutputWritten(0), 0u);
    EXPECT_EQ(PlxSim_OutputDropped(0), 0u);
    std::vector<std::uint32_t> big(PLXSIM_DEFAULT_OUTPUT_DEPTH + 5);
    std::iota(big.begin(), big.end(), 0u);
    HostBuffer large = wanted(static_cast<std::uint32_t>(big.size() * 4));
    ASSERT_EQ(PlxPci_PhysicalMemoryAllocate(&device, &large, 0), kOk);
    ASSERT_EQ(PlxPci_PhysicalMemoryMap(&device, &large), kOk);
    std::memcpy(memory_of(large), big.data(), big.size() * 4);
    ASSERT_EQ(transfer(static_cast<std::uint32_t>(large.BusAddress), 0x18, large.Size, 0), kOk);
    EXPECT_EQ(PlxSim_OutputDropped(0), 5u);
    const auto kept = pop_all(0);
    ASSERT_EQ(kept.size(), std::size_t{PLXSIM_DEFAULT_OUTPUT_DEPTH});
    EXPECT_EQ(kept.front(), 5u);
    EXPECT_EQ(kept.back(), big.back());

    // Unknown devices, and devices after a reset, read 0.
    EXPECT_EQ(PlxSim_OutputWritten(7), 0u);
    EXPECT_EQ(PlxSim_OutputWritten(-1), 0u);
    PlxSim_Reset();
    ASSERT_EQ(PlxSim_AddDevice(0x10B5, 0x2306, 1, 0), 0);
    EXPECT_EQ(PlxSim_OutputWritten(0), 0u);
    EXPECT_EQ(PlxSim_OutputDropped(0), 0u);
    EXPECT_TRUE(pop_all(0).empty());
}

TEST_F(Ports, TheInputPortQueuesUpToItsDepth) {
    const std::vector<std::uint32_t> pushed = range(0x1000000, 0x1000000 + PLXSIM_INPUT_DEPTH + 10);
    PlxSim_PushInput(0, pushed.data(), static_cast<std::uint32_t>(pushed.size()));
    HostBuffer large = wanted((PLXSIM_INPUT_DEPTH + 4) * 4);
    ASSERT_EQ(PlxPci_PhysicalMemoryAllocate(&device, &large, 0), kOk);
    ASSERT_EQ(PlxPci_PhysicalMemoryMap(&device, &large), kOk);
    ASSERT_EQ(transfer(static_cast<std::uint32_t>(large.BusAddress), 0x08, large.Size, 2), kOk);
    const auto *got = reinterpret_cast<const std::uint32_t *>(memory_of(large));
    EXPECT_TRUE(std::equal(got, got + PLXSIM_INPUT_DEPTH, pushed.begin()));
    // Then the sample sequence, from 0: the words beyond the depth were not queued.
    EXPECT_EQ(got[PLXSIM_INPUT_DEPTH], 0u);
    EXPECT_EQ(got[PLXSIM_INPUT_DEPTH + 3], 3u);
}

}  // namespace
