#include <chrono>
#include <cstdint>
#include <cstring>
#include <ostream>

#include "talvex_events.h"
#include "sim_fixture.h"

namespace {

using namespace talvex_test;

class Autocal : public OpenBoardTest {
protected:
    // Nothing of the calibration's is left: no registration, no event, and
    // field 0 of InterruptControl at 0; and the event was closed only after
    // the notification on it had been cancelled.
    static void expect_disarmed() {
        EXPECT_EQ(PlxSim_Notifications(0), 0u);
        EXPECT_EQ(PlxSim_ClosedEventCancels(0), 0u);
#if !defined(_WIN32)
        EXPECT_EQ(TalvexEvents_Open(), 0u);
#endif
        EXPECT_EQ(PlxSim_ReadRegister(0, 0x04) & 0xF, 0u);
    }
};

TEST_F(Autocal, ReturnsTheBoardsResultBit) {
    for (const int result : {1, 0, 1}) {
        PlxSim_SetAutocal(0, 5, result, 1);
        std::int32_t status = kEarlier;
        EXPECT_EQ(TALVEX_Autocal(1, &status), result);
        EXPECT_EQ(status, kEarlier);
        // The board ended the calibration: the start bit is clear again.
        EXPECT_EQ(PlxSim_ReadRegister(0, 0x00) & 0x6000u, result == 1 ? 0x4000u : 0u);
        expect_disarmed();
    }
}

TEST_F(Autocal, RegistersItsOwnEventForTheLocalInterrupt) {
    std::int32_t status = TALVEX_STATUS_SUCCESS;
    ASSERT_EQ(TALVEX_Autocal(1, &status), 1);
    unsigned char record[36];
    ASSERT_EQ(PlxSim_LastRecord("ZK_RegisterForNotification", record, sizeof record), sizeof record);
    EXPECT_EQ(record[4], 0x04);  // the local interrupt
    std::uint64_t event = 0;
    std::memcpy(&event, record + 12 + 16, sizeof event);
    EXPECT_NE(event, 0u);
    // Bytes 16 to 23 hold the handle as 64 bits: a 32-bit process widens it
    // with its sign, so bytes 20 to 23 repeat the top bit of the handle.
    if constexpr (sizeof(void *) == 4) {
        const auto handle = static_cast<std::uint32_t>(event);
        EXPECT_EQ(event, TALVEX_NOTIFY_EVENT_FROM_BITS(static_cast<std::int32_t>(handle)));
        EXPECT_EQ(event >> 32, (handle & 0x80000000u) != 0 ? 0xFFFFFFFFu : 0u);
    }
    // The same object, unchanged, is cancelled.
    unsigned char cancelled[24];
    ASSERT_EQ(PlxSim_LastRecord("ZK_CancelNotification", cancelled, sizeof cancelled), sizeof cancelled);
    EXPECT_EQ(std::memcmp(cancelled + 16, record + 12 + 16, 8), 0);
    // Armed with field 0 = 1 and the bridge's local input and general enable.
    unsigned char enable[12];
    ASSERT_EQ(PlxSim_LastRecord("PlxPci_InterruptEnable", enable, sizeof enable), sizeof enable);
    EXPECT_EQ(enable[4], 0x05);
}

TEST_F(Autocal, FieldZeroEndsAtZeroAndTheOtherFieldsStay) {
    struct Case {
        std::uint32_t before, after;
        bool local_input_stays;
    };
    for (const Case c : {Case{0x000, 0x000, false}, Case{0x007, 0x000, false}, Case{0x350, 0x350, true},
                         Case{0x35F, 0x350, true}, Case{0x10000, 0x10000, true}}) {
        PlxSim_WriteRegister(0, 0x04, c.before);
        std::int32_t status = TALVEX_STATUS_SUCCESS;
        EXPECT_EQ(TALVEX_Autocal(1, &status), 1) << std::hex << c.before;
        EXPECT_EQ(PlxSim_ReadRegister(0, 0x04), c.after) << std::hex << c.before;
        // The bridge's local input is disabled only when the register ended at 0.
        EXPECT_EQ((PlxSim_InterruptEnables(0) & 0x04) != 0, c.local_input_stays) << std::hex << c.before;
        EXPECT_EQ(status, TALVEX_STATUS_SUCCESS);
    }
}

#if !defined(_WIN32)
TEST_F(Autocal, NoEventMeansNothingElseIsDone) {
    const std::uint32_t calls = total_calls();
    TalvexEvents_FailNextCreate();
    std::int32_t status = TALVEX_STATUS_SUCCESS;
    EXPECT_EQ(TALVEX_Autocal(1, &status), TALVEX_AUTOCAL_NO_EVENT);
    EXPECT_EQ(status, TALVEX_STATUS_NO_RESOURCE);
    EXPECT_EQ(total_calls(), calls);
}
#endif

// A calibration whose cancel fails leaves its registration to the bridge,
// with a NotifyObject that ended with the call. Closing the board ends the
// registration, so that the board calibrates again once it is reopened.
TEST_F(Autocal, ARegistrationThatAFailedCancelLeftEndsWhenTheBoardCloses) {
    PlxSim_SetAutocal(0, 1, 1, 1);
    PlxSim_FailCall("ZK_CancelNotification", 1, kInjected);
    std::int32_t status = TALVEX_STATUS_SUCCESS;
    EXPECT_EQ(TALVEX_Autocal(1, &status), 1);
    EXPECT_EQ(status, static_cast<std::int32_t>(kInjected));
    EXPECT_EQ(PlxSim_Notifications(0), 1u);

    status = TALVEX_STATUS_SUCCESS;
    ASSERT_EQ(TALVEX_Close_Handle(1, &status), TALVEX_STATUS_SUCCESS);
    EXPECT_EQ(PlxSim_Notifications(0), 0u);
    ASSERT_EQ(TALVEX_Get_Handle(&status, 1), 2);
    EXPECT_EQ(TALVEX_Autocal(1, &status), 1);
    EXPECT_EQ(status, TALVEX_STATUS_SUCCESS);
    expect_disarmed();
}

TEST_F(Autocal, ABoardNumberOutOfRangeCreatesNoEvent) {
    const std::uint32_t calls = total_calls();
    for (const std::uint32_t board : {0u, 11u, 0xFFFFFFFFu}) {
        std::int32_t status = TALVEX_STATUS_SUCCESS;
        EXPECT_EQ(TALVEX_Autocal(board, &status), TALVEX_AUTOCAL_NO_EVENT);
        EXPECT_EQ(status, TALVEX_STATUS_INVALID_BOARD);
    }
    EXPECT_EQ(total_calls(), calls);
    expect_disarmed();
}

// No interrupt comes: the full 10000 ms wait, then everything is undone all
// the same. Each case takes its ten seconds; the wait is measured with a
// lower bound only (a wait may end a timer tick early, never seconds).
struct Silent {
    const char *what;
    const char *fault;  // a call that fails, or none
    std::int32_t status;
    friend void PrintTo(const Silent &c, std::ostream *os) { *os << c.what; }
};
class AutocalTimesOut : public Autocal, public ::testing::WithParamInterface<Silent> {};

TEST_P(AutocalTimesOut, AfterTheFullWaitAndStillDisarms) {
    PlxSim_SetAutocal(0, 5, 1, 0);  // the board never raises the interrupt...
    if (GetParam().fault != nullptr) {
        PlxSim_SetAutocal(0, 5, 1, 1);  // ... or does, but nobody is registered
        PlxSim_FailCall(GetParam().fault, 1, kInjected);
    }
    const std::uint32_t cancels = PlxSim_CallCount("ZK_CancelNotification");
    const std::uint32_t disables = PlxSim_CallCount("PlxPci_InterruptDisable");
    const std::uint32_t reads = PlxSim_CallCount("PlxPci_PciBarSpaceRead");
    std::int32_t status = TALVEX_STATUS_SUCCESS;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(TALVEX_Autocal(1, &status), TALVEX_AUTOCAL_TIMED_OUT);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(9950))
        << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms";
    EXPECT_EQ(status, GetParam().status);
    EXPECT_EQ(PlxSim_CallCount("ZK_CancelNotification"), cancels + 1);
    EXPECT_EQ(PlxSim_CallCount("PlxPci_InterruptDisable"), disables + 1);
    EXPECT_EQ(PlxSim_CallCount("PlxPci_PciBarSpaceRead"), reads + 4);  // enable, start, disable, final read
    expect_disarmed();
}

INSTANTIATE_TEST_SUITE_P(Cases, AutocalTimesOut,
                         ::testing::Values(Silent{"NoInterrupt", nullptr, TALVEX_STATUS_SUCCESS},
                                           Silent{"RegistrationFails", "ZK_RegisterForNotification",
                                                  static_cast<std::int32_t>(kInjected)}),
                         [](const auto &info) { return std::string(info.param.what); });

}  // namespace
