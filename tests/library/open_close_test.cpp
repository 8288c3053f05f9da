/*
 * Drives the two calls that open and close a board, TALVEX_Get_Handle and TALVEX_Close_Handle, and
 * checks the returned value, the status word and what the simulated bridge still holds. An open
 * takes the device first, then allocates and maps an input and an output buffer; a close releases
 * the buffers before the device. The tests inject faults at single bridge calls to show how far an
 * open gets and what it leaves for the close. The status word is preset before a call, so a test
 * can tell a stored status from an untouched word.
 */
#include <cstdint>
#include <ostream>
#include <cstring>
#include <string>
#include <vector>

#include "bridge_api.h"
#include "sim_fixture.h"

namespace {

using namespace talvex_test;

// The undo steps get codes of their own, different from each other, so the status word shows which
// of the two failed last.
constexpr std::uint32_t kUnmapStatus = 0x2C1;
constexpr std::uint32_t kFreeStatus = 0x2C2;

using OpenClose = SimTest;

// The return value is the number of boards found, not the number asked for: opening board 1 of 2
// gives 2. A success must leave the earlier status in place.
TEST_F(OpenClose, OpensAFoundBoardAndReturnsTheBoardCount) {
    found_boards(2);
    std::int32_t status = kEarlier;
    EXPECT_EQ(TALVEX_Get_Handle(&status, 1), 2);
    EXPECT_EQ(status, kEarlier);
    EXPECT_EQ(PlxSim_DevicesOpen(), 1u);
    EXPECT_EQ(PlxSim_BuffersHeld(), 2u);

    // The device is opened with a copy of the key that discovery found.
    unsigned char found_key[60], opened_key[60];
    // Fields of all ones match any device, so the search for index 0 takes the first one and fills
    // the key with that device's own values.
    std::memset(found_key, 0xFF, sizeof found_key);
    ASSERT_EQ(PlxPci_DeviceFind(reinterpret_cast<DeviceKey *>(found_key), 0), 0x200u);
    // Asserted rather than expected: opened_key is uninitialised until the record has filled all
    // 60 bytes, so comparing it after a short record would mean nothing.
    ASSERT_EQ(PlxSim_LastRecord("PlxPci_DeviceOpen", opened_key, sizeof opened_key), 60u);
    EXPECT_EQ(std::memcmp(found_key, opened_key, sizeof found_key), 0);

    // Each buffer is asked for with user address 0 and 128 KiB, input first.
    HostBuffer asked{};
    // Only the last record is kept here, so this is the request for the output buffer; the call
    // counts below show that there were two.
    ASSERT_EQ(PlxSim_LastRecord("PlxPci_PhysicalMemoryAllocate", &asked, sizeof asked), sizeof asked);
    EXPECT_EQ(asked.UserAddress, 0u);
    EXPECT_EQ(asked.Size, static_cast<std::uint32_t>(TALVEX_HOST_BUFFER_SIZE));
    EXPECT_EQ(PlxSim_CallCount("PlxPci_PhysicalMemoryAllocate"), 2u);
    EXPECT_EQ(PlxSim_CallCount("PlxPci_PhysicalMemoryMap"), 2u);

    // The close is as quiet as the open: the word still holds the earlier status, and both buffers
    // and the device are given back.
    EXPECT_EQ(TALVEX_Close_Handle(1, &status), TALVEX_STATUS_SUCCESS);
    EXPECT_EQ(status, kEarlier);
    EXPECT_EQ(PlxSim_DevicesOpen(), 0u);
    EXPECT_EQ(PlxSim_BuffersHeld(), 0u);
}

// Numbers 3 and 10 are within the range 1 to 10, but only two boards were found. The call returns
// 2 and stores no status, so a caller has to compare its board number with the returned count to
// learn that nothing was opened.
TEST_F(OpenClose, ABoardNumberNoRecordHoldsReturnsTheCountAndCallsNothing) {
    found_boards(2);
    const std::uint32_t calls = total_calls();
    std::int32_t status = kEarlier;
    EXPECT_EQ(TALVEX_Get_Handle(&status, 3), 2);
    EXPECT_EQ(TALVEX_Get_Handle(&status, 10), 2);
    EXPECT_EQ(status, kEarlier);
    EXPECT_EQ(total_calls(), calls);
}

// A second open must allocate again and not reuse what the first close released.
TEST_F(OpenClose, OpenedClosedAndOpenedAgainGetsTwoNewBuffers) {
    found_boards(1);
    std::int32_t status = TALVEX_STATUS_SUCCESS;
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(TALVEX_Get_Handle(&status, 1), 1);
        HostBuffer mapped{};
        // The record is read again in both rounds, so a size left over or cleared by the close
        // would show in the second one.
        ASSERT_EQ(PlxSim_LastRecord("PlxPci_PhysicalMemoryMap", &mapped, sizeof mapped), sizeof mapped);
        EXPECT_EQ(mapped.Size, static_cast<std::uint32_t>(TALVEX_HOST_BUFFER_SIZE));
        EXPECT_EQ(PlxSim_BuffersHeld(), 2u);
        EXPECT_EQ(TALVEX_Close_Handle(1, &status), TALVEX_STATUS_SUCCESS);
        EXPECT_EQ(PlxSim_BuffersHeld(), 0u);
    }
    // Two buffers in each of two rounds make 4 allocations.
    EXPECT_EQ(PlxSim_CallCount("PlxPci_PhysicalMemoryAllocate"), 4u);
    EXPECT_EQ(status, TALVEX_STATUS_SUCCESS);
}

// Each way an open can fail: what the word holds, what stays held until the
// close, and that the close then leaves nothing behind.
struct OpenFailure {
    // Also becomes the name of the parameterized test, so it has to be unique and made of letters
    // and digits only.
    const char *what;
    // The nth call is counted from the moment the fault is set, so 1 is the next call of that
    // operation.
    std::vector<std::pair<const char *, std::uint32_t>> faults;  // operation, nth call
    // The last failure wins: a failed buffer gives TALVEX_STATUS_NO_RESOURCE, unless undoing the
    // input buffer fails after it and stores its own status.
    std::int32_t status;
    std::uint32_t allocations;  // allocation calls the open made
    // A buffer that was allocated but not mapped stays allocated until the close, so a failed
    // mapping leaves 1 here where a failed allocation leaves 0.
    std::uint32_t held;         // buffers still allocated after the failed open
    // True for the buffer failures: the open returned -1, yet the device is still open and the
    // caller must close it.
    bool device_open;
    // Has a default so that the rows without an empty mapping can leave it out.
    std::uint32_t empty_map = 0;  // the open's nth mapping provides no bytes at all (0: none)
    // Lets the test framework print a failing case by its name instead of dumping its bytes.
    friend void PrintTo(const OpenFailure &c, std::ostream *os) { *os << c.what; }
};

class OpenFails : public SimTest, public ::testing::WithParamInterface<OpenFailure> {};

TEST_P(OpenFails, ReportsAndLeavesWhatItSays) {
    const OpenFailure &c = GetParam();
    found_boards(1);
    for (const auto &[op, nth] : c.faults) {
        // The code follows from the operation's name: PlxPci_PhysicalMemoryUnmap gets 0x2C1,
        // PlxPci_PhysicalMemoryFree gets 0x2C2, and the others get kInjected. The injected code of
        // a failed allocation or mapping does not reach the caller, who sees
        // TALVEX_STATUS_NO_RESOURCE.
        const std::uint32_t code = std::string(op).find("Unmap") != std::string::npos ? kUnmapStatus
                                   : std::string(op).find("Free") != std::string::npos ? kFreeStatus
                                                                                        : kInjected;
        PlxSim_FailCall(op, nth, code);
    }
    // A shortfall as large as the whole buffer leaves 0 bytes: the mapping call succeeds but
    // provides nothing.
    if (c.empty_map != 0) PlxSim_SetMapShortfall(0, c.empty_map, TALVEX_HOST_BUFFER_SIZE);
    std::int32_t status = TALVEX_STATUS_SUCCESS;
    EXPECT_EQ(TALVEX_Get_Handle(&status, 1), -1);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(PlxSim_CallCount("PlxPci_PhysicalMemoryAllocate"), c.allocations);
    EXPECT_EQ(PlxSim_BuffersHeld(), c.held);
    EXPECT_EQ(PlxSim_DevicesOpen(), c.device_open ? 1u : 0u);

    // The close has to run without injected failures, so that it shows only what the failed open
    // left behind.
    PlxSim_ClearFaults();
    std::int32_t close_status = kEarlier;
    const std::int32_t closed = TALVEX_Close_Handle(1, &close_status);
    if (c.device_open) {
        EXPECT_EQ(closed, TALVEX_STATUS_SUCCESS);
        EXPECT_EQ(close_status, kEarlier);
    } else {
        // Nothing was open: the bridge refuses the close, and the word says so.
        EXPECT_NE(closed, TALVEX_STATUS_SUCCESS);
        EXPECT_EQ(close_status, closed);
    }
    EXPECT_EQ(PlxSim_BuffersHeld(), 0u);
    EXPECT_EQ(PlxSim_DevicesOpen(), 0u);

    // No open flag: the board can be opened again at once.
    status = TALVEX_STATUS_SUCCESS;
    // The reopening uses the same board number without a new discovery, so a failed open must not
    // have spoilt the board's record.
    EXPECT_EQ(TALVEX_Get_Handle(&status, 1), 1);
    EXPECT_EQ(status, TALVEX_STATUS_SUCCESS);
    EXPECT_EQ(TALVEX_Close_Handle(1, &status), TALVEX_STATUS_SUCCESS);
}

// Follow the last columns by example. OutputMapping makes 2 allocations and holds 1, because the
// input buffer is released and the unmapped output buffer waits for the close. When the input's
// unmap fails during the undo, its free is still made, so 0 are held; when the free itself fails,
// 1 is held.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenFails,
    ::testing::Values(
        OpenFailure{"DeviceOpen", {{"PlxPci_DeviceOpen", 1}}, static_cast<std::int32_t>(kInjected), 0, 0, false},
        OpenFailure{"InputAllocation", {{"PlxPci_PhysicalMemoryAllocate", 1}}, TALVEX_STATUS_NO_RESOURCE, 1, 0,
                    true},
        OpenFailure{"InputMapping", {{"PlxPci_PhysicalMemoryMap", 1}}, TALVEX_STATUS_NO_RESOURCE, 1, 1, true},
        OpenFailure{"OutputAllocation", {{"PlxPci_PhysicalMemoryAllocate", 2}}, TALVEX_STATUS_NO_RESOURCE, 2, 0,
                    true},
        OpenFailure{"OutputMapping", {{"PlxPci_PhysicalMemoryMap", 2}}, TALVEX_STATUS_NO_RESOURCE, 2, 1, true},
        // Mapped, but with a size of 0: not obtained, as a failed mapping.
        OpenFailure{"InputProvidedNothing", {}, TALVEX_STATUS_NO_RESOURCE, 1, 1, true, 1},
        OpenFailure{"OutputProvidedNothing", {}, TALVEX_STATUS_NO_RESOURCE, 2, 1, true, 2},
        OpenFailure{"OutputAllocationThenInputUnmap",
                    {{"PlxPci_PhysicalMemoryAllocate", 2}, {"PlxPci_PhysicalMemoryUnmap", 1}},
                    static_cast<std::int32_t>(kUnmapStatus), 2, 0, true},
        OpenFailure{"OutputAllocationThenInputFree",
                    {{"PlxPci_PhysicalMemoryAllocate", 2}, {"PlxPci_PhysicalMemoryFree", 1}},
                    static_cast<std::int32_t>(kFreeStatus), 2, 1, true}),
    [](const auto &info) { return std::string(info.param.what); });

// Buffers that the bridge provided smaller than asked, but not empty, are
// taken: the open does not compare their size. (The simulator's buffers
// stay whole in memory, so a transfer of the whole size still lands.)
TEST_F(OpenClose, BuffersProvidedSmallerStillOpenTheBoard) {
    found_boards(1);
    // The mappings come out 0x1000 bytes short: 0x20000 - 0x1000 = 0x1F000 bytes, which is less
    // than asked for but not the 0 that makes an open fail.
    PlxSim_SetMapShortfall(0, 0, 0x1000);
    std::int32_t status = TALVEX_STATUS_SUCCESS;
    ASSERT_EQ(TALVEX_Get_Handle(&status, 1), 1);
    EXPECT_EQ(status, TALVEX_STATUS_SUCCESS);
    EXPECT_EQ(PlxSim_CallCount("PlxPci_PhysicalMemoryMap"), 2u);
    ASSERT_EQ(TALVEX_Open_DMA_Channel(1, 0, &status), TALVEX_STATUS_SUCCESS);
    std::vector<std::uint32_t> words(TALVEX_MAX_WORDS);
    EXPECT_EQ(TALVEX_DMA_FROM_Buffer(1, 0, TALVEX_MAX_WORDS, words.data(), &status), TALVEX_MAX_WORDS);
    // The simulated input counts up from 0, so a last word of TALVEX_MAX_WORDS - 1 shows that the
    // transfer reached the end of the block.
    EXPECT_EQ(words.back(), TALVEX_MAX_WORDS - 1);
    EXPECT_EQ(TALVEX_Close_DMA_Channel(1, 0, &status), TALVEX_STATUS_SUCCESS);
    EXPECT_EQ(TALVEX_Close_Handle(1, &status), TALVEX_STATUS_SUCCESS);
    EXPECT_EQ(status, TALVEX_STATUS_SUCCESS);
    EXPECT_EQ(PlxSim_BuffersHeld(), 0u);
}

// The result of a close is decided by the device close alone: failed unmaps or frees on the way
// are not reported, and the word gets back the value it had on entry.
TEST_F(OpenClose, CloseRestoresTheWordWhenTheDeviceCloses) {
    found_boards(1);
    struct Case {
        const char *fault;
        std::int32_t entry;
    };
    // The entry values differ, so the test covers both an earlier error that must survive and a
    // success that must not be replaced by the injected failure.
    for (const Case c : {Case{nullptr, kEarlier}, Case{"PlxPci_PhysicalMemoryUnmap", kEarlier},
                         Case{"PlxPci_PhysicalMemoryFree", TALVEX_STATUS_SUCCESS}}) {
        std::int32_t status = TALVEX_STATUS_SUCCESS;
        ASSERT_EQ(TALVEX_Get_Handle(&status, 1), 1);
        // An nth of 0 makes every call of the operation fail, not just one.
        if (c.fault != nullptr) PlxSim_FailCall(c.fault, 0, kInjected);  // both buffers fail
        status = c.entry;
        EXPECT_EQ(TALVEX_Close_Handle(1, &status), TALVEX_STATUS_SUCCESS);
        EXPECT_EQ(status, c.entry) << (c.fault ? c.fault : "no fault");
        PlxSim_ClearFaults();
        EXPECT_EQ(PlxSim_DevicesOpen(), 0u);
    }
}

// When the device close fails, its status is both returned and stored, and the device stays open,
// so the caller can close it once more.
TEST_F(OpenClose, CloseLeavesTheDeviceClosesStatusWhenThatFails) {
    found_boards(1);
    std::int32_t status = TALVEX_STATUS_SUCCESS;
    ASSERT_EQ(TALVEX_Get_Handle(&status, 1), 1);
    PlxSim_FailCall("PlxPci_DeviceClose", 1, kInjected);
    status = kEarlier;
    EXPECT_EQ(TALVEX_Close_Handle(1, &status), static_cast<std::int32_t>(kInjected));
    EXPECT_EQ(status, static_cast<std::int32_t>(kInjected));
    EXPECT_EQ(PlxSim_CallCount("PlxPci_PhysicalMemoryFree"), 2u);  // the frees were made first
    EXPECT_EQ(PlxSim_BuffersHeld(), 0u);
    EXPECT_EQ(PlxSim_DevicesOpen(), 1u);
    // The retry finds the buffers already released and has only the device left to close.
    EXPECT_EQ(TALVEX_Close_Handle(1, &status), TALVEX_STATUS_SUCCESS);
    EXPECT_EQ(PlxSim_DevicesOpen(), 0u);
}

// The refused open must not touch the buffers of the first one: 2 are still held after it, and the
// one close that follows releases them and the device.
TEST_F(OpenClose, ASecondOpenOfAnOpenBoardIsRefusedAndKeepsTheFirst) {
    found_boards(1);
    std::int32_t status = TALVEX_STATUS_SUCCESS;
    ASSERT_EQ(TALVEX_Get_Handle(&status, 1), 1);
    EXPECT_EQ(TALVEX_Get_Handle(&status, 1), -1);
    EXPECT_EQ(status, PLXSIM_STATUS_IN_USE);
    EXPECT_EQ(PlxSim_BuffersHeld(), 2u);
    EXPECT_EQ(TALVEX_Close_Handle(1, &status), TALVEX_STATUS_SUCCESS);
    EXPECT_EQ(PlxSim_BuffersHeld(), 0u);
    EXPECT_EQ(PlxSim_DevicesOpen(), 0u);
}

// Without a status word the return value is the only report, so the paths that would store one are
// run here with null: a failed device open, a bad board number and a close with nothing open.
TEST_F(OpenClose, ANullStatusPointerIsNeverWritten) {
    found_boards(1);
    EXPECT_EQ(TALVEX_Get_Handle(nullptr, 1), 1);
    EXPECT_EQ(TALVEX_Close_Handle(1, nullptr), TALVEX_STATUS_SUCCESS);
    PlxSim_FailCall("PlxPci_DeviceOpen", 1, kInjected);
    EXPECT_EQ(TALVEX_Get_Handle(nullptr, 1), -1);
    EXPECT_EQ(TALVEX_Get_Handle(nullptr, 0), -1);
    EXPECT_EQ(TALVEX_Close_Handle(1, nullptr), static_cast<std::int32_t>(PLXSIM_STATUS_NOT_OPEN));
    EXPECT_EQ(PlxSim_DevicesOpen(), 0u);
}

// Board numbers 0 and above 10: 0x206, nothing touched, no bridge call.
TEST_F(OpenClose, BoardNumbersOutOfRangeAreRefusedEverywhere) {
    found_boards(1);
    HostBuffer buffer{};
    buffer.Size = 4096;
    const std::uint32_t calls = total_calls();
    // 0 lies just below the range, 11 just above it, and 0xFFFFFFFF is what -1 turns into as an
    // unsigned number.
    for (const std::uint32_t board : {0u, 11u, 0xFFFFFFFFu}) {
        std::int32_t status = TALVEX_STATUS_SUCCESS;
        EXPECT_EQ(TALVEX_Get_Handle(&status, board), -1);
        EXPECT_EQ(status, TALVEX_STATUS_INVALID_BOARD);
        status = TALVEX_STATUS_SUCCESS;
        EXPECT_EQ(TALVEX_Close_Handle(board, &status), TALVEX_STATUS_INVALID_BOARD);
        EXPECT_EQ(status, TALVEX_STATUS_INVALID_BOARD);
        status = TALVEX_STATUS_SUCCESS;
        // This call returns a size, not a status, so a refusal gives 0 and the reason is found
        // only in the status word.
        EXPECT_EQ(TALVEX_Get_Physical_Memory(board, &buffer, 0, &status), 0u);
        EXPECT_EQ(status, TALVEX_STATUS_INVALID_BOARD);
        status = TALVEX_STATUS_SUCCESS;
        EXPECT_EQ(TALVEX_Free_Physical_Memory(board, &buffer, &status), TALVEX_STATUS_INVALID_BOARD);
        EXPECT_EQ(status, TALVEX_STATUS_INVALID_BOARD);
    }
    EXPECT_EQ(total_calls(), calls);
    // A second buffer built the same way serves as the reference: a refused call that wrote into
    // the caller's structure would make the two differ.
    HostBuffer untouched{};
    untouched.Size = 4096;
    EXPECT_EQ(std::memcmp(&buffer, &untouched, sizeof buffer), 0);
}

}  // namespace
