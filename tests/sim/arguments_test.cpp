// PlxSim_LastArguments: the plain-number arguments of each operation's last
// call; and how the calls of several devices add up in the bookkeeping.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "sim_test.h"

namespace {

using namespace plxsim_test;

using Arguments = BoardTest;

std::vector<std::uint64_t> last_arguments(const char *operation) {
    std::vector<std::uint64_t> values(8, 0xA5A5A5A5A5A5A5A5u);
    values.resize(PlxSim_LastArguments(operation, values.data(), values.size()));
    return values;
}

TEST_F(Arguments, EachOperationKeepsItsPlainNumbersInTheCallsOrder) {
    using Values = std::vector<std::uint64_t>;
    HostBuffer extra = wanted(0x2000);
    DmaParameters parameters{};
    parameters.host_address = bus();
    parameters.local_address = 0x08;
    parameters.byte_count = 4;
    parameters.flags = 2;
    DmaProperties properties{{0x13, 0x60, 0}};
    std::uint32_t value = 0;
    DeviceKey key = any_key();
    struct Case {
        const char *operation;
        std::function<PlxStatus()> call;
        Values expected;
    };
    const Case cases[] = {
        {kFind, [&] { return PlxPci_DeviceFind(&key, 1); }, {1}},
        {kRead, [&] { return PlxPci_PciBarSpaceRead(&device, 2, 0x40, &value, 4, 2, 0); }, {2, 0x40, 4, 2, 0}},
        // Refused calls keep their arguments too, unchanged and unclipped.
        {kWrite, [&] { return PlxPci_PciBarSpaceWrite(&device, 5, 0xFFFFFFF0, &value, 0xFFFFFFFF, 0x80000000, 0xFF); },
         {5, 0xFFFFFFF0, 0xFFFFFFFF, 0x80000000, 0xFF}},
        {kAllocate, [&] { return PlxPci_PhysicalMemoryAllocate(&device, &extra, 0x80); }, {0x80}},
        {kChannelOpen, [&] { return PlxPci_DmaChannelOpen(&device, 1, &properties); }, {1}},
        {kTransfer, [&] { return PlxPci_DmaTransferBlock(&device, 1, &parameters, 0xFFFFFFFFFFFFFFFFu); },
         {1, 0xFFFFFFFFFFFFFFFFu}},
        {kChannelClose, [&] { return PlxPci_DmaChannelClose(&device, 1); }, {1}},
        {kChannelClose, [&] { return PlxPci_DmaChannelClose(&device, 7); }, {7}},
        // No plain number.
        {kMap, [&] { return PlxPci_PhysicalMemoryMap(&device, &extra); }, {}},
        {kClose, [&] { return PlxPci_DeviceClose(&device); }, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.operation);
        c.call();
        EXPECT_EQ(last_arguments(c.operation), c.expected);
    }
}

TEST_F(Arguments, AnInjectedFaultAndANullObjectKeepThemAsWell) {
    DmaParameters parameters{};
    PlxSim_FailCall(kTransfer, 1, kInjected);
    ASSERT_EQ(PlxPci_DmaTransferBlock(&device, 0, &parameters, 17), kInjected);
    EXPECT_EQ(last_arguments(kTransfer), (std::vector<std::uint64_t>{0, 17}));
    ASSERT_EQ(PlxPci_DmaTransferBlock(nullptr, 1, &parameters, 18), PLXSIM_STATUS_NOT_OPEN);
    EXPECT_EQ(last_arguments(kTransfer), (std::vector<std::uint64_t>{1, 18}));
}

TEST_F(Arguments, CountWithoutRoomAndNothingToGive) {
    std::uint32_t value = 0;
    ASSERT_EQ(PlxPci_PciBarSpaceRead(&device, 2, 0x44, &value, 4, 2, 0), kOk);
    EXPECT_EQ(PlxSim_LastArguments(kRead, nullptr, 0), 5u);
    std::uint64_t two[3] = {9, 9, 9};
    EXPECT_EQ(PlxSim_LastArguments(kRead, two, 2), 5u);
    EXPECT_EQ(two[0], 2u);
    EXPECT_EQ(two[1], 0x44u);
    EXPECT_EQ(two[2], 9u);  // beyond `max`: untouched
    EXPECT_EQ(PlxSim_LastArguments("PlxPci_Bogus", two, 3), 0u);
    EXPECT_EQ(PlxSim_LastArguments(nullptr, two, 3), 0u);
    EXPECT_EQ(PlxSim_LastArguments(kFind, two, 3), 1u);  // the fixture's find
    PlxSim_Reset();
    EXPECT_EQ(PlxSim_LastArguments(kRead, two, 3), 0u);
    EXPECT_EQ(PlxSim_LastArguments(kFind, two, 3), 0u);
}

// Two boards: each call is counted once, and "last" is the latest call in
// time whichever device made it.
TEST_F(Arguments, TheLastCallOverAllDevicesAndTheCountsAddUp) {
    ASSERT_EQ(PlxSim_AddDevice(0x10B5, 0x2306, 1, 2), 2);
    DeviceObject second = opened(2);
    const std::uint32_t reads_before = PlxSim_CallCount(kRead);
    std::uint32_t value = 0;
    for (int round = 0; round < 3; ++round) {
        std::uint32_t a = 0x40 + 8 * round, b = 0x44 + 8 * round;
        ASSERT_EQ(PlxPci_PciBarSpaceWrite(&device, 2, a, &a, 4, 2, 0), kOk);
        EXPECT_EQ(last_arguments(kWrite)[1], a);
        ASSERT_EQ(PlxPci_PciBarSpaceWrite(&second, 2, b, &b, 4, 2, 0), kOk);
        EXPECT_EQ(last_arguments(kWrite)[1], b);
        std::uint32_t record = 0;
        ASSERT_EQ(PlxSim_LastRecord(kWrite, &record, sizeof record), sizeof record);
        EXPECT_EQ(record, b);
        ASSERT_EQ(PlxPci_PciBarSpaceRead(&device, 2, a, &value, 4, 2, 0), kOk);
    }
    // And the calls that name no open device are among them.
    ASSERT_EQ(PlxPci_PciBarSpaceRead(nullptr, 2, 0x60, &value, 4, 2, 0), PLXSIM_STATUS_NOT_OPEN);
    EXPECT_EQ(last_arguments(kRead)[1], 0x60u);
    EXPECT_EQ(PlxSim_CallCount(kRead) - reads_before, 4u);
    EXPECT_EQ(PlxSim_CallCount(kWrite), 6u);
    EXPECT_EQ(PlxSim_ReadRegister(0, 0x50), 0x50u);
    EXPECT_EQ(PlxSim_ReadRegister(2, 0x54), 0x54u);
}

// "Last" across threads that keep to their own boards and take turns: the
// latest call wins also when its thread made its previous call on the same
// board, with the other board's calls in between, and when a thread comes
// back after a turn of the other; also after pauses longer than the
// simulator's regime of threads that meet lasts (10 ms).
TEST_F(Arguments, TheLastCallOfThreadsThatTakeTurnsOnTheirOwnBoards) {
    ASSERT_EQ(PlxSim_AddDevice(0x10B5, 0x2306, 1, 2), 2);
    DeviceObject second = opened(2);
    DeviceObject *boards[2] = {&device, &second};
    // Whose turn each step is, 0 or 1.
    const int turns[] = {0, 1, 1, 0, 0, 1, 0, 1, 1, 1, 0, 1};
    constexpr int kSteps = static_cast<int>(sizeof turns / sizeof turns[0]);
    std::mutex mutex;
    std::condition_variable next;
    int step = 0;
    int wrong = 0;
    auto take_turns = [&](int who) {
        std::unique_lock lock(mutex);
        for (;;) {
            next.wait(lock, [&] { return step == kSteps || turns[step] == who; });
            if (step == kSteps) return;
            if (step == 4 || step == 8) std::this_thread::sleep_for(std::chrono::milliseconds(15));
            std::uint32_t offset = 0x40 + 4 * static_cast<std::uint32_t>(step);
            if (PlxPci_PciBarSpaceWrite(boards[who], 2, offset, &offset, 4, 2, 0) != kOk) ++wrong;
            std::uint32_t record = 0;
            if (last_arguments(kWrite)[1] != offset || PlxSim_LastRecord(kWrite, &record, sizeof record) != 4 ||
                record != offset) {
                ADD_FAILURE() << "step " << step << ": the last write is not board " << who << "'s";
            }
            ++step;
            next.notify_all();
        }
    };
    std::thread first(take_turns, 0), other(take_turns, 1);
    first.join();
    other.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(PlxSim_CallCount(kWrite), static_cast<std::uint32_t>(kSteps));
}

}  // namespace
