/*
 * Exercises obtaining and freeing DMA host memory through the library's interface, against a
 * simulated bridge. A test fills in only the wanted size of a record, hands it to the get call,
 * which allocates and then maps, and later hands the same record to the free call, which unmaps
 * and frees. The simulator's count of held buffers ties the steps together: 2 when the test holds
 * none of its own, 3 while it does. Failures are injected into single bridge calls by name, and
 * the status word is preset so that a store into it, or the lack of one, shows.
 */
#include <cstdint>
#include <cstring>

#include "sim_fixture.h"

namespace {

using namespace talvex_test;

class HostBuffers : public OpenBoardTest {
protected:
    // Everything but the size starts at zero, so a non-zero address afterwards must have been
    // filled in by the get call.
    static HostBuffer wanted(std::uint32_t size) {
        HostBuffer buffer{};
        buffer.Size = size;
        return buffer;
    }
};

TEST_F(HostBuffers, ObtainsMappedMemoryOfTheSizeProvided) {
    HostBuffer buffer = wanted(4096);
    // The word goes in holding an earlier code. A successful call leaves it alone, so a code
    // survives later successes until the caller resets it.
    std::int32_t status = kEarlier;
    ASSERT_EQ(TALVEX_Get_Physical_Memory(1, &buffer, 0, &status), 4096u);
    EXPECT_EQ(status, kEarlier);
    ASSERT_NE(buffer.UserAddress, 0u);
    EXPECT_NE(buffer.BusAddress, 0u);
    EXPECT_EQ(buffer.BusAddress >> 32, 0u);  // DMA takes the low 32 bits
    // The record holds the address as an integer; uintptr_t brings it to the pointer's width
    // before the cast.
    auto *words = reinterpret_cast<std::uint32_t *>(static_cast<std::uintptr_t>(buffer.UserAddress));
    // 1024 words of 4 bytes cover all 4096 bytes, so the last write lands at the very end of the
    // mapping.
    for (std::uint32_t i = 0; i < 1024; ++i) words[i] = i;
    EXPECT_EQ(words[1023], 1023u);
    EXPECT_EQ(PlxSim_BuffersHeld(), 3u);

    EXPECT_EQ(TALVEX_Free_Physical_Memory(1, &buffer, &status), TALVEX_STATUS_SUCCESS);
    EXPECT_EQ(status, kEarlier);
    EXPECT_EQ(PlxSim_BuffersHeld(), 2u);
    // Nothing reaches the freed memory through the record.
    EXPECT_EQ(buffer.UserAddress, 0u);
    EXPECT_EQ(buffer.BusAddress, 0u);
}

// The result is the size that the bridge says it provided, whatever was
// asked: less, or nothing after a successful mapping, which is no failure
// of a call and stores no status. The buffer stays the caller's to free.
TEST_F(HostBuffers, TheResultIsTheSizeTheMappingProvided) {
    struct Case {
        std::uint32_t short_by, provided;
    };
    // The first two cases are plain subtraction: 0x8000 - 0x1000 = 0x7000 and 0x8000 - 4 = 0x7FFC.
    // A shortfall larger than the request gives 0, not the wrapped 0x8001.
    for (const Case c : {Case{0x1000, 0x7000}, Case{4, 0x7FFC}, Case{0x8000, 0}, Case{0xFFFFFFFF, 0}}) {
        PlxSim_SetMapShortfall(0, 1, c.short_by);
        HostBuffer buffer = wanted(0x8000);
        std::int32_t status = kEarlier;
        EXPECT_EQ(TALVEX_Get_Physical_Memory(1, &buffer, 0, &status), c.provided) << std::hex << c.short_by;
        EXPECT_EQ(status, kEarlier);
        EXPECT_NE(buffer.UserAddress, 0u);  // mapped all the same
        EXPECT_EQ(PlxSim_BuffersHeld(), 3u);
        EXPECT_EQ(TALVEX_Free_Physical_Memory(1, &buffer, &status), TALVEX_STATUS_SUCCESS);
        EXPECT_EQ(status, kEarlier);
        EXPECT_EQ(PlxSim_BuffersHeld(), 2u);
    }
}

TEST_F(HostBuffers, AnyNonZeroFlagReachesTheAllocationAsOne) {
    // The simulator keeps the allocation's flag in the first API-private byte.
    for (const auto &[flag, handed] : {std::pair<std::uint8_t, std::uint8_t>{0, 0}, {1, 1}, {0x80, 1}, {0xFF, 1}}) {
        HostBuffer buffer = wanted(4096);
        std::int32_t status = TALVEX_STATUS_SUCCESS;
        ASSERT_EQ(TALVEX_Get_Physical_Memory(1, &buffer, flag, &status), 4096u);
        EXPECT_EQ(buffer.ApiPrivate[0], handed) << "flag " << int(flag);
        EXPECT_EQ(TALVEX_Free_Physical_Memory(1, &buffer, &status), TALVEX_STATUS_SUCCESS);
    }
}

TEST_F(HostBuffers, AFailedAllocationIsNotMapped) {
    // The failure hits the next call of that name and no later one, which lets a test fail one
    // step and then clean up normally.
    PlxSim_FailCall("PlxPci_PhysicalMemoryAllocate", 1, kInjected);
    HostBuffer buffer = wanted(4096);
    std::int32_t status = TALVEX_STATUS_SUCCESS;
    const std::uint32_t maps = PlxSim_CallCount("PlxPci_PhysicalMemoryMap");
    EXPECT_EQ(TALVEX_Get_Physical_Memory(1, &buffer, 0, &status), 0u);
    EXPECT_EQ(status, static_cast<std::int32_t>(kInjected));
    EXPECT_EQ(PlxSim_CallCount("PlxPci_PhysicalMemoryMap"), maps);
    EXPECT_EQ(PlxSim_BuffersHeld(), 2u);
}

// A result of 0 with a failure code does not mean that there is nothing to release: the allocation
// is not rolled back, and the caller must still free the record.
TEST_F(HostBuffers, AFailedMappingLeavesTheBufferAllocatedUntilFreed) {
    PlxSim_FailCall("PlxPci_PhysicalMemoryMap", 1, kInjected);
    HostBuffer buffer = wanted(4096);
    std::int32_t status = TALVEX_STATUS_SUCCESS;
    EXPECT_EQ(TALVEX_Get_Physical_Memory(1, &buffer, 0, &status), 0u);
    EXPECT_EQ(status, static_cast<std::int32_t>(kInjected));
    EXPECT_EQ(PlxSim_BuffersHeld(), 3u);
    EXPECT_EQ(buffer.UserAddress, 0u);

    // Freeing it: the unmapping is refused, the free succeeds.
    status = TALVEX_STATUS_SUCCESS;
    // Result and word part ways here: the result is the free's, while the word keeps the refused
    // unmapping's code.
    EXPECT_EQ(TALVEX_Free_Physical_Memory(1, &buffer, &status), TALVEX_STATUS_SUCCESS);
    EXPECT_EQ(status, PLXSIM_STATUS_NOT_MAPPED);
    EXPECT_EQ(PlxSim_BuffersHeld(), 2u);
}

TEST_F(HostBuffers, ReleasingAlwaysMakesBothCallsAndTheFreeDecides) {
    struct Case {
        bool unmap_fails, free_fails;
        std::int32_t status, result;
    };
    constexpr auto kUnmap = 0x2C1u, kFree = 0x2C2u;
    // When both calls fail, the word ends at the free's code 0x2C2, which replaces the unmapping's
    // 0x2C1. When only the unmapping fails, its code stays in the word and the result is still
    // success.
    for (const Case c : {Case{false, false, kEarlier, TALVEX_STATUS_SUCCESS},
                         Case{true, false, kUnmap, TALVEX_STATUS_SUCCESS},
                         Case{false, true, kFree, kFree}, Case{true, true, kFree, kFree}}) {
        HostBuffer buffer = wanted(4096);
        std::int32_t status = kEarlier;
        ASSERT_EQ(TALVEX_Get_Physical_Memory(1, &buffer, 0, &status), 4096u);
        // Taken before the release, the copy keeps the allocation's details whatever the free call
        // does to the record. The clean-up after a failed free depends on it.
        HostBuffer copy = buffer;
        if (c.unmap_fails) PlxSim_FailCall("PlxPci_PhysicalMemoryUnmap", 1, kUnmap);
        if (c.free_fails) PlxSim_FailCall("PlxPci_PhysicalMemoryFree", 1, kFree);
        const std::uint32_t unmaps = PlxSim_CallCount("PlxPci_PhysicalMemoryUnmap");
        const std::uint32_t frees = PlxSim_CallCount("PlxPci_PhysicalMemoryFree");
        EXPECT_EQ(TALVEX_Free_Physical_Memory(1, &buffer, &status), c.result);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(PlxSim_CallCount("PlxPci_PhysicalMemoryUnmap"), unmaps + 1);
        EXPECT_EQ(PlxSim_CallCount("PlxPci_PhysicalMemoryFree"), frees + 1);
        if (c.free_fails) {  // still held: release it for the next round
            status = TALVEX_STATUS_SUCCESS;
            EXPECT_EQ(TALVEX_Free_Physical_Memory(1, &copy, &status), TALVEX_STATUS_SUCCESS);
        }
        EXPECT_EQ(PlxSim_BuffersHeld(), 2u);
    }
}

TEST_F(HostBuffers, ANullRecordIsRefusedBeforeTheBridge) {
    const std::uint32_t calls = total_calls();
    std::int32_t status = TALVEX_STATUS_SUCCESS;
    // The get call returns a byte count, so a refusal shows as 0 and its code is found only in the
    // word; the free call returns the code as well.
    EXPECT_EQ(TALVEX_Get_Physical_Memory(1, nullptr, 0, &status), 0u);
    EXPECT_EQ(status, TALVEX_STATUS_NULL_POINTER);
    status = TALVEX_STATUS_SUCCESS;
    EXPECT_EQ(TALVEX_Free_Physical_Memory(1, nullptr, &status), TALVEX_STATUS_NULL_POINTER);
    EXPECT_EQ(status, TALVEX_STATUS_NULL_POINTER);
    // The board number is checked first.
    EXPECT_EQ(TALVEX_Free_Physical_Memory(0, nullptr, &status), TALVEX_STATUS_INVALID_BOARD);
    EXPECT_EQ(status, TALVEX_STATUS_INVALID_BOARD);
    EXPECT_EQ(TALVEX_Get_Physical_Memory(1, nullptr, 0, nullptr), 0u);
    EXPECT_EQ(total_calls(), calls);
}

TEST_F(HostBuffers, ANullStatusPointerStillDoesTheWork) {
    HostBuffer buffer = wanted(8192);
    EXPECT_EQ(TALVEX_Get_Physical_Memory(1, &buffer, 1, nullptr), 8192u);
    EXPECT_EQ(PlxSim_BuffersHeld(), 3u);
    PlxSim_FailCall("PlxPci_PhysicalMemoryUnmap", 1, kInjected);
    // With no word to store it in, the unmapping's failure goes unreported, since the result
    // follows the free alone.
    EXPECT_EQ(TALVEX_Free_Physical_Memory(1, &buffer, nullptr), TALVEX_STATUS_SUCCESS);
    EXPECT_EQ(PlxSim_BuffersHeld(), 2u);
}

}  // namespace
