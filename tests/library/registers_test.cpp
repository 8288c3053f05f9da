/*
 * Checks the calls that read and write a board's registers, and the mode, clear and initialize
 * calls built on them. The tests preset a register directly in the simulator, make one library
 * call, and then compare the value last written to the bridge with the register afterwards. These
 * two can differ, because the simulated board acts on some bits and clears them. Failures are
 * injected into the read or the write to show which one ends up in the return value and which in
 * the status word.
 */
#include <cstdint>

#include "sim_fixture.h"

namespace {

using namespace talvex_test;

using OpenBoard = OpenBoardTest;

TEST_F(OpenBoard, ReadsAndWritesTheRegisterAtTheByteOffsetGiven) {
    std::int32_t status = kEarlier;
    // The simulator counts devices from 0 and the library counts boards from 1, so device 0 here
    // is board 1 in the calls below.
    PlxSim_WriteRegister(0, 0x1C, 0xCAFE0001);
    PlxSim_WriteRegister(0, 0x70, 0x12345678);  // not in the map: plain storage
    EXPECT_EQ(TALVEX_Read_Local32(1, &status, 0x1C), 0xCAFE0001u);
    EXPECT_EQ(TALVEX_Read_Local32(1, &status, 0x70), 0x12345678u);
    EXPECT_EQ(TALVEX_Write_Local32(1, &status, 0xFC, 0xA5A5A5A5), TALVEX_STATUS_SUCCESS);
    EXPECT_EQ(PlxSim_ReadRegister(0, 0xFC), 0xA5A5A5A5u);
    EXPECT_EQ(last_written(), 0xA5A5A5A5u);
    EXPECT_EQ(status, kEarlier);  // successes write nothing
}

TEST_F(OpenBoard, OffsetsReachTheBridgeUncheckedAndItsRefusalIsStored) {
    // Unaligned and out-of-window offsets are the bridge's to refuse.
    for (const std::uint32_t offset : {0x02u, 0x1Du, 0x100u, 0xFFFFFFFCu}) {
        std::int32_t status = TALVEX_STATUS_SUCCESS;
        const std::uint32_t reads = PlxSim_CallCount("PlxPci_PciBarSpaceRead");
        EXPECT_EQ(TALVEX_Read_Local32(1, &status, offset), 0u) << offset;
        // One more bridge read shows that the library passed the offset on instead of refusing it
        // itself.
        EXPECT_EQ(PlxSim_CallCount("PlxPci_PciBarSpaceRead"), reads + 1);
        EXPECT_EQ(status, PLXSIM_STATUS_INVALID_ARGUMENT);
        status = TALVEX_STATUS_SUCCESS;
        EXPECT_EQ(TALVEX_Write_Local32(1, &status, offset, 1), PLXSIM_STATUS_INVALID_ARGUMENT);
        EXPECT_EQ(status, PLXSIM_STATUS_INVALID_ARGUMENT);
    }
}

TEST_F(OpenBoard, AFailedAccessStoresItsStatusAndAFailedReadGivesZero) {
    // All ones, so that the 0 returned by the failed read cannot be the register's content.
    PlxSim_WriteRegister(0, 0x1C, 0xFFFFFFFF);
    std::int32_t status = TALVEX_STATUS_SUCCESS;
    PlxSim_FailCall("PlxPci_PciBarSpaceRead", 1, kInjected);
    EXPECT_EQ(TALVEX_Read_Local32(1, &status, 0x1C), 0u);
    EXPECT_EQ(status, static_cast<std::int32_t>(kInjected));

    status = TALVEX_STATUS_SUCCESS;
    PlxSim_FailCall("PlxPci_PciBarSpaceWrite", 1, kInjected);
    EXPECT_EQ(TALVEX_Write_Local32(1, &status, 0x1C, 0), static_cast<std::int32_t>(kInjected));
    EXPECT_EQ(status, static_cast<std::int32_t>(kInjected));
    EXPECT_EQ(PlxSim_ReadRegister(0, 0x1C), 0xFFFFFFFFu);  // the failed write changed nothing
}

// The setters read the register, replace their own field and write the result back. The input mode
// is the low four bits, the output mode is bit 8.
TEST_F(OpenBoard, TheModeSettersChangeOnlyTheirField) {
    struct Case {
        std::uint32_t before;
        bool input;
        std::uint32_t mode;
        std::uint32_t written;
    };
    // Modes are cut to their field: input 0x13 becomes 0x3, and output 2 becomes 0 because only
    // its lowest bit counts. With 0x10F before, input mode 5 gives 0x105 and bit 8 stays; with
    // 0xA000 before, output mode 1 gives 0xA100.
    for (const Case c : {Case{0x0, true, 0x13, 0x3}, Case{0x0, false, 2, 0x0}, Case{0x10F, true, 5, 0x105},
                         Case{0x10F, false, 1, 0x10F}, Case{0x105, false, 0, 0x5},
                         Case{0xFFFFFFFF, true, 0, 0xFFFFFFF0}, Case{0xA000, true, 0xF, 0xA00F},
                         Case{0xA000, false, 1, 0xA100}}) {
        PlxSim_WriteRegister(0, 0x00, c.before);
        std::int32_t status = kEarlier;
        const std::uint32_t writes = PlxSim_CallCount("PlxPci_PciBarSpaceWrite");
        const std::int32_t result = c.input ? TALVEX_Set_Input_Mode(1, &status, c.mode)
                                            : TALVEX_Set_Output_Mode(1, &status, c.mode);
        EXPECT_EQ(result, TALVEX_STATUS_SUCCESS);
        EXPECT_EQ(PlxSim_CallCount("PlxPci_PciBarSpaceWrite"), writes + 1);  // also when unchanged
        EXPECT_EQ(last_written(), c.written) << std::hex << c.before << (c.input ? " input " : " output ") << c.mode;
        EXPECT_EQ(status, kEarlier);
    }
}

TEST_F(OpenBoard, TheBufferClearsSetBit15AndKeepTheRest) {
    // Both clear functions have the same signature, so one loop can run them through a pointer,
    // each with the offset of its own register.
    for (const auto &[offset, clear] : {std::pair{0x0Cu, &TALVEX_Clear_Input_Buffer},
                                        std::pair{0x1Cu, &TALVEX_Clear_Output_Buffer}}) {
        // 0x12340007 is written as 0x12348007 and reads back as 0x12340007. Starting from 0x8000
        // shows that a bit already set is written again.
        for (const std::uint32_t before : {0x0u, 0x8000u, 0x12340007u}) {
            PlxSim_WriteRegister(0, offset, before);
            std::int32_t status = TALVEX_STATUS_SUCCESS;
            EXPECT_EQ(clear(1, &status), TALVEX_STATUS_SUCCESS);
            EXPECT_EQ(last_written(), before | 0x8000u);
            // The board acts on the bit and it reads back as 0.
            EXPECT_EQ(PlxSim_ReadRegister(0, offset), before & ~0x8000u);
        }
    }
}

TEST_F(OpenBoard, InitializeIsOnePlainWrite) {
    PlxSim_WriteRegister(0, 0x00, 0x2F0F);
    PlxSim_WriteRegister(0, 0x04, 0x123);
    std::int32_t status = kEarlier;
    // The read count must not move: initialize writes a fixed 0x8000 and does not carry over the
    // mode bits that the register held.
    const std::uint32_t reads = PlxSim_CallCount("PlxPci_PciBarSpaceRead");
    EXPECT_EQ(TALVEX_Initialize(1, &status), TALVEX_STATUS_SUCCESS);
    EXPECT_EQ(PlxSim_CallCount("PlxPci_PciBarSpaceRead"), reads);
    EXPECT_EQ(last_written(), 0x8000u);
    EXPECT_EQ(PlxSim_ReadRegister(0, 0x00), 0u);  // the board reset itself
    EXPECT_EQ(PlxSim_ReadRegister(0, 0x04), 0u);
    EXPECT_EQ(status, kEarlier);

    PlxSim_FailCall("PlxPci_PciBarSpaceWrite", 1, kInjected);
    EXPECT_EQ(TALVEX_Initialize(1, &status), static_cast<std::int32_t>(kInjected));
    EXPECT_EQ(status, static_cast<std::int32_t>(kInjected));
}

TEST_F(OpenBoard, AFailedReadStillWritesButOnlyTheFieldsOwnBits) {
    // BoardControl holds the start and initialize bits: a read-modify-write
    // whose read failed must not write them back by accident.
    for (const auto &[fail_write, result] :
         {std::pair{false, TALVEX_STATUS_SUCCESS}, std::pair{true, static_cast<std::int32_t>(kInjected + 1)}}) {
        // With a working read, mode 0x13 would write 0xE103 and so repeat the upper bits. With the
        // read failed, the old value counts as 0 and only 0x3 is written.
        PlxSim_WriteRegister(0, 0x00, 0xE10F);
        std::int32_t status = TALVEX_STATUS_SUCCESS;
        // The read and the write fail with different codes, so the checks below can tell whose
        // status was kept.
        PlxSim_FailCall("PlxPci_PciBarSpaceRead", 1, kInjected);
        if (fail_write) PlxSim_FailCall("PlxPci_PciBarSpaceWrite", 1, kInjected + 1);
        // The return value is the write's alone: after a failed read and a good write it is
        // success, and only the status word tells the caller that something went wrong.
        EXPECT_EQ(TALVEX_Set_Input_Mode(1, &status, 0x13), result);
        EXPECT_EQ(last_written(), 0x3u);
        // The read's failure stays unless the write failed after it.
        EXPECT_EQ(status, fail_write ? result : static_cast<std::int32_t>(kInjected));
    }
}

}  // namespace
