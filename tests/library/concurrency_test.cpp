// Calls on different boards from different threads, and interrupts
// delivered from the simulator's thread to an application's waiting one.
// Run under ThreadSanitizer by the tsan preset.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "talvex_events.h"
#include "sim_fixture.h"

namespace {

using namespace talvex_test;

constexpr std::uint32_t kBoards = TALVEX_MAX_BOARDS;
constexpr std::uint32_t kBlock = 4096;
constexpr int kRounds = 8;

using Concurrency = SimTest;

// Everything one thread does with its own board, from open to close;
// what went wrong, or nothing.
std::string drive(std::uint32_t board) {
    const int device = static_cast<int>(board - 1);
    std::int32_t status = TALVEX_STATUS_SUCCESS;
    if (TALVEX_Get_Handle(&status, board) != static_cast<std::int32_t>(kBoards)) return "open";
    TALVEX_Initialize(board, &status);
    TALVEX_Set_Input_Mode(board, &status, board);
    TALVEX_Set_Output_Mode(board, &status, board);
    TALVEX_Write_Local32(board, &status, 0x40, 0xB0A7D000 + board);
    if (TALVEX_Read_Local32(board, &status, 0x40) != 0xB0A7D000 + board) return "scratch register";
    if (TALVEX_Read_Local32(board, &status, 0x00) != ((board & 0xFu) | (board & 1u) << 8)) return "modes";
    if (TALVEX_Autocal(board, &status) != 1) return "calibration";

    const std::uint32_t channel = board % 2;
    TALVEX_Open_DMA_Channel(board, channel, &status);
    TALVEX_Clear_Input_Buffer(board, &status);
    TALVEX_Clear_Output_Buffer(board, &status);
    std::vector<std::uint32_t> words(kBlock), received(kBlock);
    for (int round = 0; round < kRounds; ++round) {
        // In: the board's sample sequence goes on from block to block.
        if (TALVEX_DMA_FROM_Buffer(board, channel, kBlock, words.data(), &status) != kBlock) return "input transfer";
        for (std::uint32_t i = 0; i < kBlock; ++i) {
            if (words[i] != static_cast<std::uint32_t>(round) * kBlock + i) return "input word";
        }
        // Out: the board's output port gets this board's words, in order.
        for (std::uint32_t i = 0; i < kBlock; ++i) words[i] = board << 24 | static_cast<std::uint32_t>(round) << 16 | i;
        if (TALVEX_DMA_TO_Buffer(board, channel, kBlock, words.data(), &status) != kBlock) return "output transfer";
        if (PlxSim_PopOutput(device, received.data(), kBlock) != kBlock || received != words) return "output words";
    }
    TALVEX_Close_DMA_Channel(board, channel, &status);
    if (TALVEX_Close_Handle(board, &status) != TALVEX_STATUS_SUCCESS) return "close";
    if (status != TALVEX_STATUS_SUCCESS) return "status 0x" + std::to_string(status);
    return {};
}

TEST_F(Concurrency, TenBoardsEachDrivenByItsOwnThread) {
    for (std::uint32_t b = 0; b < kBoards; ++b) {
        ASSERT_EQ(PlxSim_AddDevice(kPlx, 0x2306, static_cast<std::uint8_t>(b + 1), 0), static_cast<int>(b));
        PlxSim_SetAutocal(static_cast<int>(b), 1, 1, 1);
    }
    ASSERT_EQ(TALVEX_FindBoards(nullptr), kBoards);  // discovery runs alone

    std::vector<std::string> outcome(kBoards);
    std::vector<std::thread> threads;
    for (std::uint32_t b = 1; b <= kBoards; ++b) threads.emplace_back([&outcome, b] { outcome[b - 1] = drive(b); });
    for (std::thread &t : threads) t.join();

    for (std::uint32_t b = 1; b <= kBoards; ++b) EXPECT_EQ(outcome[b - 1], "") << "board " << b;
    EXPECT_EQ(PlxSim_DevicesOpen(), 0u);
    EXPECT_EQ(PlxSim_BuffersHeld(), 0u);
    EXPECT_EQ(PlxSim_CallCount("PlxPci_DmaTransferBlock"), kBoards * 2 * kRounds);
#if !defined(_WIN32)
    EXPECT_EQ(TalvexEvents_Open(), 0u);
#endif
}

// One thread waits on an application's event while the simulator's thread
// signals it, for completed DMA blocks and for the board's local interrupt
// in turn. The two hand over with a second event, so that every signal is
// seen on its own.
TEST_F(Concurrency, AThreadWaitsForInterruptsThatTheSimulatorSignals) {
    found_boards(1);
    std::int32_t status = TALVEX_STATUS_SUCCESS;
    ASSERT_EQ(TALVEX_Get_Handle(&status, 1), 1);
    void *interrupt = CreateEventA(nullptr, 0, 0, nullptr);
    void *seen = CreateEventA(nullptr, 0, 0, nullptr);
    ASSERT_NE(interrupt, nullptr);
    ASSERT_NE(seen, nullptr);
    NotifyObject dma{}, local{};
    dma.Event = local.Event = TALVEX_NOTIFY_EVENT(interrupt);
    TALVEX_EnableInterrupt(1, 0, 1, &status);      // DMA channel 0
    TALVEX_EnableInterrupt(1, 0x001, 0, &status);  // the board's local interrupt
    ASSERT_EQ(TALVEX_Register_Interrupt_Notify(1, &dma, 0, 1, &status), TALVEX_STATUS_SUCCESS);
    ASSERT_EQ(TALVEX_Register_Interrupt_Notify(1, &local, 0, 0, &status), TALVEX_STATUS_SUCCESS);
    ASSERT_EQ(TALVEX_Open_DMA_Channel(1, 0, &status), TALVEX_STATUS_SUCCESS);

    constexpr int kSignals = 40;
    std::atomic<int> received{0};
    std::thread waiter([&] {
        for (int i = 0; i < kSignals; ++i) {
            if (WaitForSingleObject(interrupt, 5000) != WAIT_OBJECT_0) return;
            received.fetch_add(1);
            SetEvent(seen);
        }
    });
    std::uint32_t words[64];
    int handed_over = 0;
    for (int i = 0; i < kSignals; ++i) {
        if (i % 2 == 0) {
            ASSERT_EQ(TALVEX_DMA_FROM_Buffer(1, 0, 64, words, &status), 64u);
        } else {
            PlxSim_RaiseInterrupt(0, 0x04);
        }
        if (WaitForSingleObject(seen, 5000) != WAIT_OBJECT_0) break;
        ++handed_over;
    }
    waiter.join();
    EXPECT_EQ(handed_over, kSignals);
    EXPECT_EQ(received.load(), kSignals);

    EXPECT_EQ(TALVEX_Cancel_Interrupt_Notify(1, &dma, &status), TALVEX_STATUS_SUCCESS);
    EXPECT_EQ(TALVEX_Cancel_Interrupt_Notify(1, &local, &status), TALVEX_STATUS_SUCCESS);
    EXPECT_NE(CloseHandle(interrupt), 0);
    EXPECT_NE(CloseHandle(seen), 0);
    TALVEX_Close_DMA_Channel(1, 0, &status);
    EXPECT_EQ(TALVEX_Close_Handle(1, &status), TALVEX_STATUS_SUCCESS);
    EXPECT_EQ(status, TALVEX_STATUS_SUCCESS);
    EXPECT_EQ(PlxSim_Notifications(0), 0u);
}

}  // namespace
