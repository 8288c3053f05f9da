// The transfer and register paths allocate nothing: every allocation of the
// process (operator new, and malloc where the C library lets us count it)
// is counted from right after the board and its channel are opened, over
// 1000 transfers in each direction and 1000 register accesses, the first
// ones included. Its own program, since it replaces the allocation
// functions.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "plxsim.h"
#include "talvex.h"
#include "talvex_events.h"

#include "allocation_counter.h"

#if defined(__GLIBC__)
// glibc lets a program stand in for malloc and calloc and reach its own.
extern "C" void *__libc_malloc(std::size_t);
extern "C" void *__libc_calloc(std::size_t, std::size_t);
extern "C" void *malloc(std::size_t size) {
    talvex_bench::allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
extern "C" void *calloc(std::size_t n, std::size_t size) {
    talvex_bench::allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, size);
}
#endif

namespace {

constexpr int kRounds = 1000;

// With a DMA notification registered (and its event never waited on) the
// same paths allocate nothing either, counted from right after the
// registration: every transfer raises the channel's interrupt, which the
// transfer delivers itself or hands to the simulator's delivery thread, and
// the thread's deliveries are counted too.
TEST(Allocations, NoneWithANotificationRegistered) {
    PlxSim_Reset();
    PlxSim_AddDevice(0x10B5, 0x2306, 1, 0);
    std::int32_t status = TALVEX_STATUS_SUCCESS;
    ASSERT_EQ(TALVEX_FindBoards(nullptr), 1u);
    ASSERT_EQ(TALVEX_Get_Handle(&status, 1), 1);
    ASSERT_EQ(TALVEX_Open_DMA_Channel(1, 0, &status), TALVEX_STATUS_SUCCESS);
    void *event = CreateEventA(nullptr, 0, 0, nullptr);
    ASSERT_NE(event, nullptr);
    NotifyObject notify{};
    notify.Event = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(event));
    TALVEX_EnableInterrupt(1, 0, 1, &status);
    ASSERT_EQ(TALVEX_Register_Interrupt_Notify(1, &notify, 0, 1, &status), TALVEX_STATUS_SUCCESS);
    std::vector<std::uint32_t> words(16);

    const std::uint64_t before = talvex_bench::allocations.load();
    for (int i = 0; i < 100 * kRounds; ++i) {
        TALVEX_DMA_FROM_Buffer(1, 0, 16, words.data(), &status);
        TALVEX_DMA_TO_Buffer(1, 0, 16, words.data(), &status);
        TALVEX_Write_Local32(1, &status, 0x40, TALVEX_Read_Local32(1, &status, 0x40) + 1);
    }
    // The last interrupts delivered, by the thread too, before the count ends.
    PlxSim_HoldDeliveries(1);
    PlxSim_HoldDeliveries(0);
    const std::uint64_t made = talvex_bench::allocations.load() - before;

    EXPECT_EQ(status, TALVEX_STATUS_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);  // the interrupts were delivered
    EXPECT_EQ(PlxSim_ReadRegister(0, 0x40), static_cast<std::uint32_t>(100 * kRounds));
    EXPECT_EQ(made, 0u) << "allocations over " << 100 * kRounds << " rounds";

    EXPECT_EQ(TALVEX_Cancel_Interrupt_Notify(1, &notify, &status), TALVEX_STATUS_SUCCESS);
    EXPECT_NE(CloseHandle(event), 0);
    TALVEX_DisableInterrupt(1, 0, 1, &status);
    TALVEX_Close_DMA_Channel(1, 0, &status);
    TALVEX_Close_Handle(1, &status);
}

TEST(Allocations, NoneOnTheTransferAndRegisterPaths) {
    PlxSim_Reset();
    PlxSim_AddDevice(0x10B5, 0x2306, 1, 0);
    std::int32_t status = TALVEX_STATUS_SUCCESS;
    ASSERT_EQ(TALVEX_FindBoards(nullptr), 1u);
    ASSERT_EQ(TALVEX_Get_Handle(&status, 1), 1);
    ASSERT_EQ(TALVEX_Open_DMA_Channel(1, 0, &status), TALVEX_STATUS_SUCCESS);
    std::vector<std::uint32_t> words(TALVEX_MAX_WORDS, 1), drained(TALVEX_MAX_WORDS);

    // Counted from right after the open, before the first transfer of
    // either direction: the board's ports have their storage from the
    // start, and the output port never grows, so it is never drained here
    // (it keeps the most recent words and drops the rest).
    auto round = [&] {
        TALVEX_DMA_FROM_Buffer(1, 0, TALVEX_MAX_WORDS, words.data(), &status);
        TALVEX_DMA_TO_Buffer(1, 0, TALVEX_MAX_WORDS, words.data(), &status);
        TALVEX_Write_Local32(1, &status, 0x40, TALVEX_Read_Local32(1, &status, 0x40) + 1);
    };
    const std::uint64_t before = talvex_bench::allocations.load();
    for (int i = 0; i < kRounds; ++i) round();
    PlxSim_PopOutput(0, drained.data(), TALVEX_MAX_WORDS);
    const std::uint64_t made = talvex_bench::allocations.load() - before;

    EXPECT_EQ(status, TALVEX_STATUS_SUCCESS);
    EXPECT_EQ(PlxSim_ReadRegister(0, 0x40), static_cast<std::uint32_t>(kRounds));  // the work was done
    EXPECT_EQ(PlxSim_OutputWritten(0), std::uint64_t{kRounds} * TALVEX_MAX_WORDS);
    EXPECT_GT(PlxSim_OutputDropped(0), 0u);
    EXPECT_EQ(made, 0u) << "allocations over " << kRounds << " rounds";

    // The counter sees allocations at all.
    const std::uint64_t probe = talvex_bench::allocations.load();
    std::vector<int> *v = new std::vector<int>(10);
    delete v;
    EXPECT_GT(talvex_bench::allocations.load(), probe);

    TALVEX_Close_DMA_Channel(1, 0, &status);
    TALVEX_Close_Handle(1, &status);
}

}  // namespace
