#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <numeric>
#include <ostream>
#include <string>
#include <vector>

#include "sim_fixture.h"

namespace {

using namespace talvex_test;

constexpr std::uint32_t kMaxWords = TALVEX_MAX_WORDS;
constexpr std::uint32_t kFill = 0xDEADBEEF;

class Dma : public OpenChannelTest {
protected:
    static DmaParameters last_transfer() {
        DmaParameters p{};
        EXPECT_EQ(PlxSim_LastRecord("PlxPci_DmaTransferBlock", &p, sizeof p), sizeof p);
        return p;
    }
};

TEST_F(Dma, InputDeliversTheBoardsSampleSequenceAcrossTransfers) {
    std::int32_t status = TALVEX_STATUS_SUCCESS;
    ASSERT_EQ(TALVEX_Clear_Input_Buffer(1, &status), TALVEX_STATUS_SUCCESS);
    std::vector<std::uint32_t> words(kMaxWords, kFill);
    for (std::uint32_t block = 0; block < 2; ++block) {
        ASSERT_EQ(TALVEX_DMA_FROM_Buffer(1, 0, kMaxWords, words.data(), &status), kMaxWords);
        for (std::uint32_t i = 0; i < kMaxWords; ++i) {
            ASSERT_EQ(words[i], block * kMaxWords + i) << "word " << i << " of block " << block;
        }
    }
    EXPECT_EQ(status, TALVEX_STATUS_SUCCESS);
    EXPECT_EQ(last_transfer().byte_count, 0x20000u);  // one whole buffer
}

TEST_F(Dma, QueuedInputComesFirstThenTheSequenceGoesOn) {
    const std::uint32_t queued[] = {0xA, 0xB, 0xC};
    PlxSim_PushInput(0, queued, 3);
    std::uint32_t words[6] = {};
    std::int32_t status = TALVEX_STATUS_SUCCESS;
    ASSERT_EQ(TALVEX_DMA_FROM_Buffer(1, 0, 6, words, &status), 6u);
    const std::uint32_t expected[] = {0xA, 0xB, 0xC, 0, 1, 2};
    EXPECT_EQ(std::memcmp(words, expected, sizeof words), 0);
}

TEST_F(Dma, OutputReachesTheBoardsOutputPort) {
    std::vector<std::uint32_t> pattern(kMaxWords);
    std::iota(pattern.begin(), pattern.end(), 0x5000'0000u);
    std::int32_t status = TALVEX_STATUS_SUCCESS;
    ASSERT_EQ(TALVEX_DMA_TO_Buffer(1, 1, 16, pattern.data(), &status), 0u);  // channel 1 is not open
    EXPECT_EQ(status, PLXSIM_STATUS_CHANNEL);
    status = TALVEX_STATUS_SUCCESS;
    ASSERT_EQ(TALVEX_DMA_TO_Buffer(1, 0, kMaxWords, pattern.data(), &status), kMaxWords);
    ASSERT_EQ(TALVEX_DMA_TO_Buffer(1, 2, 16, pattern.data(), &status), 16u);  // channel 2 is channel 0
    EXPECT_EQ(status, TALVEX_STATUS_SUCCESS);
    std::vector<std::uint32_t> received(kMaxWords + 32, 0);
    ASSERT_EQ(PlxSim_PopOutput(0, received.data(), static_cast<std::uint32_t>(received.size())), kMaxWords + 16);
    EXPECT_TRUE(std::equal(pattern.begin(), pattern.end(), received.begin()));
    EXPECT_TRUE(std::equal(pattern.begin(), pattern.begin() + 16, received.begin() + kMaxWords));
}

// The copy between the host buffer (which starts a page) and the caller's
// array is chosen by where the array starts in its page: every word arrives,
// and no word beside the array is touched, at each 4-byte offset near the
// host buffer's own (where another copy takes over) and elsewhere, for
// counts that end inside and at the end of a vector group.
TEST_F(Dma, EveryPlaceOfTheArrayInItsPageGetsExactlyItsWords) {
    constexpr std::size_t kPage = 4096, kGuard = 16;
    std::vector<std::size_t> offsets = {2048, 4000};
    for (std::size_t offset = 0; offset <= 128; offset += 4) offsets.push_back(offset);
    for (std::size_t offset = 4032; offset < kPage; offset += 4) offsets.push_back(offset);
    const std::uint32_t counts[] = {1, 3, 15, 16, 17, 31, 32, 33, 47, 63, 64, 65, 127, 1000, kMaxWords};
    // A page-aligned block with room for guard words before and after any array.
    const std::size_t bytes = kPage + 2 * kPage + std::size_t{kMaxWords} * 4;
    auto *page = static_cast<std::uint32_t *>(::operator new(bytes, std::align_val_t(kPage)));
    std::int32_t status = TALVEX_STATUS_SUCCESS;
    ASSERT_EQ(TALVEX_Clear_Input_Buffer(1, &status), TALVEX_STATUS_SUCCESS);
    std::uint32_t next = 0;  // of the board's sample sequence
    std::vector<std::uint32_t> pattern(kMaxWords), received(kMaxWords);
    for (const std::size_t offset : offsets) {
        for (const std::uint32_t count : counts) {
            SCOPED_TRACE("array at byte " + std::to_string(offset) + " of its page, " + std::to_string(count) +
                         " words");
            std::uint32_t *array = page + (kPage + offset) / 4;
            std::fill(array - kGuard, array + count + kGuard, kFill);
            ASSERT_EQ(TALVEX_DMA_FROM_Buffer(1, 0, count, array, &status), count);
            for (std::uint32_t i = 0; i < count; ++i) ASSERT_EQ(array[i], next + i) << "word " << i;
            next += count;
            for (std::size_t g = 1; g <= kGuard; ++g) {
                ASSERT_EQ(array[-static_cast<std::ptrdiff_t>(g)], kFill);
                ASSERT_EQ(array[count + g - 1], kFill);
            }

            for (std::uint32_t i = 0; i < count; ++i) array[i] = pattern[i] = 0x7000'0000u + next + i;
            ASSERT_EQ(TALVEX_DMA_TO_Buffer(1, 0, count, array, &status), count);
            ASSERT_EQ(PlxSim_PopOutput(0, received.data(), count), count);
            ASSERT_TRUE(std::equal(pattern.begin(), pattern.begin() + count, received.begin()));
        }
    }
    ::operator delete(page, std::align_val_t(kPage));
    EXPECT_EQ(status, TALVEX_STATUS_SUCCESS);
}

TEST_F(Dma, TheTransferRecordsHoldExactlyWhatTheEngineNeeds) {
    std::uint32_t words[16] = {};
    std::int32_t status = TALVEX_STATUS_SUCCESS;
    ASSERT_EQ(TALVEX_DMA_FROM_Buffer(1, 0, 16, words, &status), 16u);
    const DmaParameters in = last_transfer();
    ASSERT_EQ(TALVEX_DMA_TO_Buffer(1, 0, 16, words, &status), 16u);
    const DmaParameters out = last_transfer();

    const std::uint8_t zeros[8] = {};
    for (const auto &[p, local, flags] : {std::tuple{in, 0x08u, 2u}, std::tuple{out, 0x18u, 0u}}) {
        EXPECT_NE(p.host_address, 0u);
        EXPECT_EQ(std::memcmp(p.api_4, zeros, sizeof zeros), 0);
        EXPECT_EQ(p.local_address, local);
        EXPECT_EQ(p.byte_count, 64u);
        EXPECT_EQ(p.flags, flags);
    }
    EXPECT_NE(in.host_address, out.host_address);
    // The output buffer's bus address is in the record its mapping was given.
    HostBuffer output{};
    ASSERT_EQ(PlxSim_LastRecord("PlxPci_PhysicalMemoryMap", &output, sizeof output), sizeof output);
    EXPECT_EQ(out.host_address, static_cast<std::uint32_t>(output.BusAddress));

    std::uint8_t properties[3] = {};
    ASSERT_EQ(PlxSim_LastRecord("PlxPci_DmaChannelOpen", properties, sizeof properties), 3u);
    EXPECT_EQ(properties[0], 0x13);
    EXPECT_EQ(properties[1], 0x60);
    EXPECT_EQ(properties[2], 0x00);
}

TEST_F(Dma, ChannelsTwoAndThreeActAsZeroAndOne) {
    std::int32_t status = TALVEX_STATUS_SUCCESS;
    // Channel 0 is open already: opening 2 is a second open of channel 0.
    EXPECT_EQ(TALVEX_Open_DMA_Channel(1, 2, &status), PLXSIM_STATUS_CHANNEL);
    EXPECT_EQ(status, PLXSIM_STATUS_CHANNEL);
    status = TALVEX_STATUS_SUCCESS;
    EXPECT_EQ(TALVEX_Open_DMA_Channel(1, 3, &status), TALVEX_STATUS_SUCCESS);
    std::uint32_t words[4];
    EXPECT_EQ(TALVEX_DMA_FROM_Buffer(1, 1, 4, words, &status), 4u);
    EXPECT_EQ(TALVEX_DMA_TO_Buffer(1, 3, 4, words, &status), 4u);
    EXPECT_EQ(TALVEX_Close_DMA_Channel(1, 1, &status), TALVEX_STATUS_SUCCESS);
    EXPECT_EQ(status, TALVEX_STATUS_SUCCESS);
    // Channel 3 is closed now, and so is 1.
    EXPECT_EQ(TALVEX_DMA_FROM_Buffer(1, 3, 4, words, &status), 0u);
    EXPECT_EQ(status, PLXSIM_STATUS_CHANNEL);
    status = TALVEX_STATUS_SUCCESS;
    EXPECT_EQ(TALVEX_Close_DMA_Channel(1, 3, &status), PLXSIM_STATUS_CHANNEL);
}

// Every block is handed to the bridge with the time-out of 2000 ms, in both
// directions and on both channels, the empty block too; the bridge's
// time-out status then ends the transfer as any failure does.
TEST_F(Dma, EveryBlockWaitsAtMostTwoSeconds) {
    std::int32_t status = TALVEX_STATUS_SUCCESS;
    ASSERT_EQ(TALVEX_Open_DMA_Channel(1, 1, &status), TALVEX_STATUS_SUCCESS);
    std::vector<std::uint32_t> words(kMaxWords, kFill);
    for (const std::uint32_t channel : {0u, 1u, 2u, 3u}) {
        for (const std::uint32_t count : {0u, 1u, kMaxWords}) {
            for (const bool input : {true, false}) {
                SCOPED_TRACE("channel " + std::to_string(channel) + ", " + std::to_string(count) +
                             (input ? " words in" : " words out"));
                const std::uint32_t moved = input ? TALVEX_DMA_FROM_Buffer(1, channel, count, words.data(), &status)
                                                  : TALVEX_DMA_TO_Buffer(1, channel, count, words.data(), &status);
                EXPECT_EQ(moved, count);
                std::uint64_t arguments[2] = {};
                ASSERT_EQ(PlxSim_LastArguments("PlxPci_DmaTransferBlock", arguments, 2), 2u);
                EXPECT_EQ(arguments[0], channel & 1u);
                EXPECT_EQ(arguments[1], 2000u);
            }
        }
    }
    EXPECT_EQ(status, TALVEX_STATUS_SUCCESS);

    PlxSim_FailCall("PlxPci_DmaTransferBlock", 1, PLXSIM_STATUS_TIMED_OUT);
    std::fill(words.begin(), words.end(), kFill);
    EXPECT_EQ(TALVEX_DMA_FROM_Buffer(1, 0, 16, words.data(), &status), 0u);
    EXPECT_EQ(status, PLXSIM_STATUS_TIMED_OUT);
    EXPECT_EQ(words[0], kFill);
    EXPECT_EQ(TALVEX_Close_DMA_Channel(1, 1, &status), TALVEX_STATUS_SUCCESS);
}

TEST_F(Dma, ZeroWordsStillMakeTheBlockTransfer) {
    std::int32_t status = kEarlier;
    for (auto transfer : {+[](std::int32_t *s) { return TALVEX_DMA_FROM_Buffer(1, 0, 0, nullptr, s); },
                          +[](std::int32_t *s) { return TALVEX_DMA_TO_Buffer(1, 0, 0, nullptr, s); }}) {
        const std::uint32_t calls = PlxSim_CallCount("PlxPci_DmaTransferBlock");
        EXPECT_EQ(transfer(&status), 0u);
        EXPECT_EQ(PlxSim_CallCount("PlxPci_DmaTransferBlock"), calls + 1);
        EXPECT_EQ(last_transfer().byte_count, 0u);
    }
    EXPECT_EQ(status, kEarlier);
}

TEST_F(Dma, AFailedInputTransferLeavesTheArrayUntouched) {
    PlxSim_FailCall("PlxPci_DmaTransferBlock", 1, kInjected);
    std::vector<std::uint32_t> words(64, kFill);
    std::int32_t status = TALVEX_STATUS_SUCCESS;
    EXPECT_EQ(TALVEX_DMA_FROM_Buffer(1, 0, 64, words.data(), &status), 0u);
    EXPECT_EQ(status, static_cast<std::int32_t>(kInjected));
    for (const std::uint32_t w : words) ASSERT_EQ(w, kFill);
}

TEST_F(Dma, AFailedOutputTransferLeavesTheWordsInTheOutputBuffer) {
    std::vector<std::uint32_t> pattern(64);
    std::iota(pattern.begin(), pattern.end(), 100u);
    PlxSim_FailCall("PlxPci_DmaTransferBlock", 1, kInjected);
    std::int32_t status = TALVEX_STATUS_SUCCESS;
    EXPECT_EQ(TALVEX_DMA_TO_Buffer(1, 0, 64, pattern.data(), &status), 0u);
    EXPECT_EQ(status, static_cast<std::int32_t>(kInjected));
    std::uint32_t none[1];
    EXPECT_EQ(PlxSim_PopOutput(0, none, 1), 0u);  // nothing reached the board
    EXPECT_EQ(output_buffer_after_close(64), pattern);
}

TEST_F(Dma, RefusedTransfersTouchNothing) {
    std::vector<std::uint32_t> before(64);
    std::iota(before.begin(), before.end(), 7u);
    std::int32_t status = TALVEX_STATUS_SUCCESS;
    ASSERT_EQ(TALVEX_DMA_TO_Buffer(1, 0, 64, before.data(), &status), 64u);

    struct Case {
        std::uint32_t board, words;
        bool null_array;
        std::int32_t status;
    };
    std::vector<std::uint32_t> array(kMaxWords + 1, kFill);
    const std::uint32_t calls = total_calls();
    for (const Case c : {Case{0, 16, false, TALVEX_STATUS_INVALID_BOARD}, Case{11, 16, false, TALVEX_STATUS_INVALID_BOARD},
                         Case{0xFFFFFFFF, 16, false, TALVEX_STATUS_INVALID_BOARD},
                         Case{0, 32769, true, TALVEX_STATUS_INVALID_BOARD},
                         Case{1, 16, true, TALVEX_STATUS_NULL_POINTER}, Case{1, 32769, true, TALVEX_STATUS_NULL_POINTER},
                         Case{1, kMaxWords + 1, false, TALVEX_STATUS_WORD_COUNT},
                         Case{1, 0xFFFFFFFF, false, TALVEX_STATUS_WORD_COUNT},
                         Case{2, 32769, false, TALVEX_STATUS_WORD_COUNT}}) {
        std::uint32_t *a = c.null_array ? nullptr : array.data();
        status = TALVEX_STATUS_SUCCESS;
        EXPECT_EQ(TALVEX_DMA_FROM_Buffer(c.board, 0, c.words, a, &status), 0u);
        EXPECT_EQ(status, c.status) << c.board << " " << c.words;
        status = TALVEX_STATUS_SUCCESS;
        EXPECT_EQ(TALVEX_DMA_TO_Buffer(c.board, 0, c.words, a, &status), 0u);
        EXPECT_EQ(status, c.status) << c.board << " " << c.words;
    }
    for (const std::uint32_t board : {0u, 11u}) {
        status = TALVEX_STATUS_SUCCESS;
        EXPECT_EQ(TALVEX_Open_DMA_Channel(board, 0, &status), TALVEX_STATUS_INVALID_BOARD);
        EXPECT_EQ(TALVEX_Close_DMA_Channel(board, 0, &status), TALVEX_STATUS_INVALID_BOARD);
        EXPECT_EQ(TALVEX_Read_Local32(board, &status, 0), 0u);
        EXPECT_EQ(TALVEX_Write_Local32(board, &status, 0, 0), TALVEX_STATUS_INVALID_BOARD);
        EXPECT_EQ(TALVEX_Initialize(board, &status), TALVEX_STATUS_INVALID_BOARD);
        EXPECT_EQ(TALVEX_Set_Input_Mode(board, &status, 1), TALVEX_STATUS_INVALID_BOARD);
        EXPECT_EQ(TALVEX_Set_Output_Mode(board, &status, 1), TALVEX_STATUS_INVALID_BOARD);
        EXPECT_EQ(TALVEX_Clear_Input_Buffer(board, &status), TALVEX_STATUS_INVALID_BOARD);
        EXPECT_EQ(TALVEX_Clear_Output_Buffer(board, &status), TALVEX_STATUS_INVALID_BOARD);
        EXPECT_EQ(status, TALVEX_STATUS_INVALID_BOARD);
    }
    EXPECT_EQ(total_calls(), calls);
    for (const std::uint32_t w : array) ASSERT_EQ(w, kFill);
    // The refused output transfers did not reach the output buffer either.
    std::vector<std::uint32_t> expected(64);
    std::iota(expected.begin(), expected.end(), 7u);
    EXPECT_EQ(output_buffer_after_close(64), expected);
}

TEST_F(Dma, ABoardWithoutItsBufferReturnsAtOnce) {
    // Board 2's open fails at its input buffer: both buffers stay unmapped.
    PlxSim_FailCall("PlxPci_PhysicalMemoryAllocate", 1, kInjected);
    std::int32_t status = TALVEX_STATUS_SUCCESS;
    ASSERT_EQ(TALVEX_Get_Handle(&status, 2), -1);
    std::uint32_t words[8] = {};
    const std::uint32_t calls = total_calls();
    status = kEarlier;
    EXPECT_EQ(TALVEX_DMA_FROM_Buffer(2, 0, 8, words, &status), 0u);
    EXPECT_EQ(TALVEX_DMA_TO_Buffer(2, 0, 8, words, &status), 0u);
    EXPECT_EQ(status, kEarlier);
    EXPECT_EQ(total_calls(), calls);
    TALVEX_Close_Handle(2, &status);
}

// Boards whose buffers the library no longer owns: closed, whatever the
// frees of the close reported, or cut off by a reset while open. A transfer
// on one never writes through an address it kept: on a closed board both
// directions return at once, before and after a reset, with no bridge call
// and no status; on a board cut off by a reset the bridge refuses the
// transfer and the output's copy lands in memory that the simulator keeps
// for the mapping (under ASan and UBSan: no use after free). Nothing reaches
// the board, the caller's array stays as it was, and nothing is left held.
struct Abandoned {
    const char *what;
    bool closed;  // closed; else the simulator reset while the board is open
    bool unmap_refused, free_refused;
    friend void PrintTo(const Abandoned &c, std::ostream *os) { *os << c.what; }
};

class AbandonedBoard : public SimTest, public ::testing::WithParamInterface<Abandoned> {
protected:
    // Both directions, with a full block: what each returns, and what it
    // stored in a word that held kEarlier; the array is checked unchanged.
    void transfers_touch_nothing(std::int32_t expected_status, std::uint32_t expected_calls) {
        std::vector<std::uint32_t> words(kMaxWords, kFill);
        for (const bool input : {true, false}) {
            SCOPED_TRACE(input ? "input" : "output");
            std::int32_t status = kEarlier;
            const std::uint32_t calls = total_calls();
            const std::uint32_t moved = input ? TALVEX_DMA_FROM_Buffer(1, 0, kMaxWords, words.data(), &status)
                                              : TALVEX_DMA_TO_Buffer(1, 0, kMaxWords, words.data(), &status);
            EXPECT_EQ(moved, 0u);
            EXPECT_EQ(status, expected_status);
            EXPECT_EQ(total_calls() - calls, expected_calls);
            EXPECT_TRUE(std::all_of(words.begin(), words.end(), [](std::uint32_t w) { return w == kFill; }));
        }
        std::uint32_t received[1];
        EXPECT_EQ(PlxSim_PopOutput(0, received, 1), 0u);
        EXPECT_EQ(PlxSim_BuffersHeld(), 0u);
        EXPECT_EQ(PlxSim_DevicesOpen(), 0u);
    }
};

TEST_P(AbandonedBoard, TransfersWriteThroughNoAddressItKept) {
    const Abandoned &c = GetParam();
    found_boards(1);
    std::int32_t status = TALVEX_STATUS_SUCCESS;
    ASSERT_EQ(TALVEX_Get_Handle(&status, 1), 1);
    ASSERT_EQ(TALVEX_Open_DMA_Channel(1, 0, &status), TALVEX_STATUS_SUCCESS);
    std::vector<std::uint32_t> words(16, 7);
    ASSERT_EQ(TALVEX_DMA_TO_Buffer(1, 0, 16, words.data(), &status), 16u);
    ASSERT_EQ(PlxSim_PopOutput(0, words.data(), 16), 16u);
    const std::uint32_t kept = PlxSim_MappingsKept();

    if (c.closed) {
        if (c.unmap_refused) PlxSim_FailCall("PlxPci_PhysicalMemoryUnmap", 0, kInjected);
        if (c.free_refused) PlxSim_FailCall("PlxPci_PhysicalMemoryFree", 0, kInjected);
        status = kEarlier;
        ASSERT_EQ(TALVEX_Close_Handle(1, &status), TALVEX_STATUS_SUCCESS);
        EXPECT_EQ(status, kEarlier);  // the frees' failures do not remain
        PlxSim_ClearFaults();
        // The device object took its buffers along; those still mapped keep their memory.
        EXPECT_EQ(PlxSim_MappingsKept(), kept + (c.unmap_refused ? 2u : 0u));
        transfers_touch_nothing(kEarlier, 0);
        PlxSim_Reset();
        found_boards(1);  // the board is found again, and not opened
        transfers_touch_nothing(kEarlier, 0);
    } else {
        PlxSim_Reset();
        EXPECT_EQ(PlxSim_MappingsKept(), kept + 2);
        transfers_touch_nothing(PLXSIM_STATUS_NOT_OPEN, 1);
        found_boards(1);
        transfers_touch_nothing(PLXSIM_STATUS_NOT_OPEN, 1);
        // A close cannot release what the reset took; opening the board again starts afresh.
        status = TALVEX_STATUS_SUCCESS;
        EXPECT_EQ(TALVEX_Close_Handle(1, &status), static_cast<std::int32_t>(PLXSIM_STATUS_NOT_OPEN));
        ASSERT_EQ(TALVEX_Get_Handle(&status, 1), 1);
        ASSERT_EQ(TALVEX_Close_Handle(1, &status), TALVEX_STATUS_SUCCESS);
        transfers_touch_nothing(kEarlier, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AbandonedBoard,
    ::testing::Values(Abandoned{"Closed", true, false, false}, Abandoned{"ClosedUnmapRefused", true, true, false},
                      Abandoned{"ClosedFreeRefused", true, false, true},
                      Abandoned{"ClosedUnmapAndFreeRefused", true, true, true},
                      Abandoned{"ResetWhileOpen", false, false, false}),
    [](const auto &info) { return std::string(info.param.what); });

}  // namespace
