// The C++ wrapper, against the simulator: what it opens it closes, what the
// library reports it throws, and its names and codes are the library's.
#include <cstdint>
#include <iterator>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "sim_fixture.h"
#include "talvex.hpp"
#include "talvex_events.h"

namespace {

using namespace talvex_test;

static_assert(!std::is_copy_constructible_v<talvex::Board> && !std::is_copy_assignable_v<talvex::Board>);
static_assert(std::is_nothrow_move_constructible_v<talvex::Board> && std::is_nothrow_move_assignable_v<talvex::Board>);
static_assert(!std::is_copy_constructible_v<talvex::DmaChannel> && std::is_nothrow_move_constructible_v<talvex::DmaChannel>);
static_assert(!std::is_copy_constructible_v<talvex::Notification> &&
              std::is_nothrow_move_constructible_v<talvex::Notification>);

// Runs f, which must throw talvex::Error; returns it.
template <class F>
talvex::Error thrown(F &&f) {
    try {
        f();
    } catch (const talvex::Error &e) {
        return e;
    }
    ADD_FAILURE() << "no talvex::Error thrown";
    return talvex::Error(0, "none");
}

TEST(StatusNames, EveryStatusOfTheTableHasItsNameAndOthersAreTheBridges) {
    struct Case {
        std::int32_t status;
        const char *text;
    };
    for (const Case c : {Case{0x200, "0x200 (success)"}, Case{0x202, "0x202 (null pointer)"},
                         Case{0x206, "0x206 (invalid board number)"},
                         Case{0x20A, "0x20A (word count beyond the host buffer)"},
                         Case{0x213, "0x213 (resource not obtained)"},
                         Case{0x2E8, "0x2E8 (DMA channel not open, or already open)"},
                         Case{0x2AB, "bridge API status 0x2AB"}, Case{-1, "bridge API status 0xFFFFFFFF"}}) {
        EXPECT_EQ(talvex::status_text(c.status), c.text);
    }
    EXPECT_STREQ(talvex::status_name(0x2AB), "bridge API status");
}

// The wrapper's table and the C header's function are the same table: every
// entry of one is in the other with the same name, and both print alike.
TEST(StatusNames, TheWrappersTableIsTheCHeaders) {
    std::size_t entries = 0;
#define TALVEX_TEST_COUNT(value, macro, name) ++entries;
    TALVEX_STATUS_NAMES(TALVEX_TEST_COUNT)
#undef TALVEX_TEST_COUNT
    ASSERT_EQ(std::size(talvex::kStatusNames), entries);
    for (const talvex::StatusName &entry : talvex::kStatusNames) {
        ASSERT_NE(talvex_status_name(entry.value), nullptr) << entry.value;
        EXPECT_STREQ(talvex_status_name(entry.value), entry.name);
        EXPECT_STREQ(talvex::status_name(entry.value), entry.name);
    }
    for (const std::int32_t status : {0x200, 0x213, 0x2E0, 0x2E9, 0x2AB, 0, -1, 0x7FFFFFFF}) {
        char text[TALVEX_STATUS_TEXT_SIZE];
        EXPECT_EQ(talvex::status_text(status), talvex_status_text(status, text)) << status;
    }
}

TEST(StatusNames, CalibrationResultsInWords) {
    struct Case {
        std::int32_t result;
        const char *name;
    };
    for (const Case c : {Case{0, "failed"}, Case{1, "passed"}, Case{0xAA, "timed out"}, Case{0x55, "event not created"},
                         Case{2, "unexpected result"}}) {
        EXPECT_STREQ(talvex::calibration_name(c.result), c.name);
    }
}

TEST(StatusNames, ErrorsAreErrorCodesOfTheTalvexCategory) {
    const talvex::Error e(TALVEX_STATUS_NO_RESOURCE, "TALVEX_Get_Handle");
    EXPECT_EQ(e.status(), 0x213);
    EXPECT_STREQ(e.name(), "resource not obtained");
    EXPECT_STREQ(e.function(), "TALVEX_Get_Handle");
    EXPECT_STREQ(e.what(), "TALVEX_Get_Handle: 0x213 (resource not obtained)");
    const std::error_code code = e.code();
    EXPECT_STREQ(code.category().name(), "talvex");
    EXPECT_EQ(code, talvex::Status::no_resource);
    EXPECT_NE(code, talvex::Status::invalid_board);
    EXPECT_NE(code, std::error_code(0x213, std::generic_category()));
    const std::error_code converted = talvex::Status::word_count;
    EXPECT_EQ(converted.message(), "0x20A (word count beyond the host buffer)");
}

class Wrapper : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        PlxSim_AddDevice(kPlx, 0x2306, 1, 4);
        PlxSim_AddDevice(kOtherVendor, 0x1533, 1, 5);
        PlxSim_AddDevice(kPlx, 0x0042, 0x0A, 0x1F);
    }
    void TearDown() override {
        EXPECT_EQ(PlxSim_DevicesOpen(), 0u);
        EXPECT_EQ(PlxSim_BuffersHeld(), 0u);
        SimTest::TearDown();
    }
};

TEST_F(Wrapper, FindBoardsParsesTheReportItKeeps) {
    const talvex::Discovery found = talvex::find_boards();
    EXPECT_EQ(found.report,
              "Board # - 1 : Bus - 1 : Slot - 4 : SSID - 2306 : Type - TALVEX-DIO32\n"
              "Board # - 2 : Bus - A : Slot - 1F : SSID - 0042 : Type - Unknown\n");
    ASSERT_EQ(found.boards.size(), 2u);
    const talvex::BoardInfo &second = found.boards[1];
    EXPECT_EQ(second.number, 2u);
    EXPECT_EQ(second.bus, 0x0Au);
    EXPECT_EQ(second.slot, 0x1Fu);
    EXPECT_EQ(second.sub_device_id, 0x42u);
    EXPECT_EQ(second.model, "Unknown");
    EXPECT_EQ(found.boards[0].model, "TALVEX-DIO32");

    PlxSim_Reset();
    const talvex::Discovery none = talvex::find_boards();
    EXPECT_EQ(none.report, "No Devices Available\n");
    EXPECT_TRUE(none.boards.empty());
}

TEST_F(Wrapper, BoardOpensAndClosesWithItsScope) {
    talvex::find_boards();
    {
        talvex::Board board(2);
        EXPECT_EQ(board.number(), 2u);
        EXPECT_EQ(PlxSim_DevicesOpen(), 1u);
        EXPECT_EQ(PlxSim_BuffersHeld(), 2u);
    }
    EXPECT_EQ(PlxSim_CallCount("PlxPci_DeviceClose"), 1u);
}

TEST_F(Wrapper, MovingHandsOverTheBoardAndClosesItOnce) {
    talvex::find_boards();
    talvex::Board first(1);
    talvex::Board moved(std::move(first));
    EXPECT_EQ(first.number(), 0u);
    EXPECT_EQ(moved.number(), 1u);
    talvex::Board other(2);
    other = std::move(moved);  // board 2 closes here
    EXPECT_EQ(PlxSim_CallCount("PlxPci_DeviceClose"), 1u);
    EXPECT_EQ(other.number(), 1u);
    other.close();
    EXPECT_EQ(other.number(), 0u);
    EXPECT_EQ(PlxSim_CallCount("PlxPci_DeviceClose"), 2u);
}

TEST_F(Wrapper, ABoardNotFoundOrOutOfRangeThrowsInvalidBoard) {
    talvex::find_boards();
    for (const std::uint32_t number : {0u, 3u, 11u}) {
        const talvex::Error e = thrown([&] { talvex::Board board(number); });
        EXPECT_EQ(e.code(), talvex::Status::invalid_board) << number;
        EXPECT_STREQ(e.function(), "TALVEX_Get_Handle");
    }
    EXPECT_STREQ(thrown([] { talvex::Board board(3); }).what(),
                 "TALVEX_Get_Handle: board 3 not found: the last discovery found 2 boards, 1 to 2: "
                 "0x206 (invalid board number)");
    EXPECT_STREQ(thrown([] { talvex::Board board(11); }).what(),
                 "TALVEX_Get_Handle: board 11: board numbers run from 1 to 10: 0x206 (invalid board number)");
    EXPECT_EQ(PlxSim_CallCount("PlxPci_DeviceOpen"), 0u);
}

TEST_F(Wrapper, ABoardOpenedBeforeAnyBoardWasFoundSaysWhatToDo) {
    PlxSim_Reset();  // no devices: the discovery finds none, as one that never ran
    talvex::find_boards();
    const talvex::Error e = thrown([] { talvex::Board board(1); });
    EXPECT_EQ(e.code(), talvex::Status::invalid_board);
    EXPECT_STREQ(e.what(),
                 "TALVEX_Get_Handle: board 1 not found: no discovery has found a board; call talvex::find_boards() "
                 "before opening one (on a machine without boards, run the program on the simulated boards: "
                 "plxsim-run PROGRAM): 0x206 (invalid board number)");
}

TEST_F(Wrapper, AHalfDoneOpenIsUndone) {
    talvex::find_boards();
    for (const std::uint32_t nth : {1u, 2u}) {  // the input buffer, the output buffer
        PlxSim_FailCall("PlxPci_PhysicalMemoryAllocate", nth, kInjected);
        const talvex::Error e = thrown([] { talvex::Board board(1); });
        EXPECT_EQ(e.code(), talvex::Status::no_resource);
        EXPECT_EQ(PlxSim_DevicesOpen(), 0u) << "buffer " << nth;
        EXPECT_EQ(PlxSim_BuffersHeld(), 0u) << "buffer " << nth;
    }
}

TEST_F(Wrapper, AFailedDeviceOpenLeavesTheOpenBoardAlone) {
    talvex::find_boards();
    talvex::Board board(1);
    const talvex::Error e = thrown([] { talvex::Board again(1); });
    EXPECT_EQ(e.status(), static_cast<std::int32_t>(PLXSIM_STATUS_IN_USE));
    EXPECT_EQ(PlxSim_DevicesOpen(), 1u);
    EXPECT_EQ(board.read_register(0x00), 0u);  // still usable
}

TEST_F(Wrapper, EveryCallThrowsWhatTheLibraryStored) {
    talvex::find_boards();
    talvex::Board board(1);
    struct Case {
        const char *operation;
        const char *function;
        void (*call)(const talvex::Board &);
    };
    const Case cases[] = {
        {"PlxPci_PciBarSpaceRead", "TALVEX_Read_Local32", [](const talvex::Board &b) { b.read_register(0x04); }},
        {"PlxPci_PciBarSpaceWrite", "TALVEX_Write_Local32", [](const talvex::Board &b) { b.write_register(0x04, 1); }},
        {"PlxPci_PciBarSpaceWrite", "TALVEX_Initialize", [](const talvex::Board &b) { b.initialize(); }},
        {"PlxPci_PciBarSpaceRead", "TALVEX_Set_Input_Mode", [](const talvex::Board &b) { b.set_input_mode(3); }},
        {"PlxPci_PciBarSpaceWrite", "TALVEX_Set_Output_Mode", [](const talvex::Board &b) { b.set_output_mode(1); }},
        {"PlxPci_PciBarSpaceWrite", "TALVEX_Clear_Input_Buffer", [](const talvex::Board &b) { b.clear_input(); }},
        {"PlxPci_PciBarSpaceRead", "TALVEX_Clear_Output_Buffer", [](const talvex::Board &b) { b.clear_output(); }},
        {"PlxPci_InterruptEnable", "TALVEX_EnableInterrupt", [](const talvex::Board &b) { b.enable_dma_interrupt(0); }},
        {"PlxPci_InterruptDisable", "TALVEX_DisableInterrupt", [](const talvex::Board &b) { b.disable_dma_interrupt(1); }},
        {"PlxPci_DmaChannelOpen", "TALVEX_Open_DMA_Channel", [](const talvex::Board &b) { b.open_channel(0); }},
    };
    for (const Case &c : cases) {
        PlxSim_FailCall(c.operation, 1, kInjected);
        const talvex::Error e = thrown([&] { c.call(board); });
        EXPECT_EQ(e.status(), static_cast<std::int32_t>(kInjected)) << c.function;
        EXPECT_STREQ(e.function(), c.function);
        PlxSim_ClearFaults();
    }
    // The same calls succeed, and return what the board holds.
    board.write_register(0x10, 0xCAFE);
    EXPECT_EQ(board.read_register(0x10), 0xCAFEu);
    board.set_input_mode(5);
    board.set_output_mode(1);
    EXPECT_EQ(board.read_register(0x00), 0x105u);
    EXPECT_EQ(board.enable_local_interrupt(0x001), 0x001);
    board.disable_local_interrupt(0x00F);
    EXPECT_EQ(PlxSim_ReadRegister(0, 0x04), 0u);
}

TEST_F(Wrapper, TheChannelGuardStreamsAndCloses) {
    talvex::find_boards();
    talvex::Board board(1);
    {
        talvex::DmaChannel channel = board.open_channel(2);  // only bit 0 counts
        EXPECT_EQ(channel.channel(), 0u);
        board.clear_input();
        std::vector<std::uint32_t> words(TALVEX_MAX_WORDS + 1, 0xDEAD);
        const talvex::Error e = thrown([&] { channel.read(words); });
        EXPECT_EQ(e.code(), talvex::Status::word_count);
        EXPECT_EQ(PlxSim_CallCount("PlxPci_DmaTransferBlock"), 0u);
        const std::span<std::uint32_t> block(words.data(), TALVEX_MAX_WORDS);
        ASSERT_EQ(channel.read(block), TALVEX_MAX_WORDS);
        ASSERT_EQ(board.dma_read(0, std::span(words.data(), 4)), 4u);
        EXPECT_EQ(words[0], 0x8000u);  // the sequence goes on across both forms
        EXPECT_EQ(words[3], 0x8003u);
        EXPECT_EQ(words[5], 5u);
        EXPECT_EQ(PlxSim_CallCount("PlxPci_DmaChannelClose"), 0u);
    }
    EXPECT_EQ(PlxSim_CallCount("PlxPci_DmaChannelClose"), 1u);

    talvex::DmaChannel channel = board.open_channel(1);
    const std::vector<std::uint32_t> out = {7, 8, 9};
    EXPECT_EQ(channel.write(out), 3u);
    std::uint32_t received[4] = {};
    EXPECT_EQ(PlxSim_PopOutput(0, received, 4), 3u);
    EXPECT_EQ(received[2], 9u);
    channel.close();
    EXPECT_EQ(PlxSim_CallCount("PlxPci_DmaChannelClose"), 2u);
    EXPECT_THROW(board.dma_write(1, out), talvex::Error);  // the channel is closed
}

TEST_F(Wrapper, ReadWordsAndWriteWordsMoveAnyCountInBlocksOfTheHostBuffer) {
    talvex::find_boards();
    talvex::Board board(1);
    talvex::DmaChannel input = board.open_channel(TALVEX_DMA_CHANNEL_0);
    board.clear_input();
    std::vector<std::uint32_t> words(2 * TALVEX_MAX_WORDS + 5, 0xDEAD);
    board.read_words(words);  // 3 transfers: two whole blocks, then 5 words
    EXPECT_EQ(PlxSim_CallCount("PlxPci_DmaTransferBlock"), 3u);
    EXPECT_EQ(words.front(), 0u);
    EXPECT_EQ(words.back(), 2u * TALVEX_MAX_WORDS + 4u);
    input.read_words(std::span(words.data(), 2));
    EXPECT_EQ(words[1], 2u * TALVEX_MAX_WORDS + 6u);  // the sequence goes on

    talvex::DmaChannel output = board.open_channel(TALVEX_DMA_CHANNEL_1);
    const std::vector<std::uint32_t> ramp = {1, 2, 3, 4};
    output.write_words(ramp);
    board.write_words(std::span(ramp).first(1), TALVEX_DMA_CHANNEL_1);
    std::uint32_t received[8] = {};
    EXPECT_EQ(PlxSim_PopOutput(0, received, 8), 5u);
    EXPECT_EQ(received[3], 4u);
    EXPECT_EQ(received[4], 1u);

    PlxSim_FailCall("PlxPci_DmaTransferBlock", 2, kInjected);  // the second block fails
    const talvex::Error e = thrown([&] { board.read_words(words); });
    EXPECT_EQ(e.status(), static_cast<std::int32_t>(kInjected));
    EXPECT_STREQ(e.function(), "TALVEX_DMA_FROM_Buffer");
    output.close();
    const talvex::Error closed = thrown([&] { board.write_words(ramp, TALVEX_DMA_CHANNEL_1); });
    EXPECT_EQ(closed.status(), static_cast<std::int32_t>(PLXSIM_STATUS_CHANNEL));
    EXPECT_STREQ(closed.function(), "TALVEX_DMA_TO_Buffer");
}

TEST_F(Wrapper, TheNotificationGuardSignalsUntilItGoes) {
    talvex::find_boards();
    talvex::Board board(1);
    void *event = CreateEventA(nullptr, 0, 0, nullptr);
    ASSERT_NE(event, nullptr);
    board.enable_dma_interrupt(0);
    talvex::DmaChannel channel = board.open_channel(0);
    std::uint32_t words[16];
    {
        talvex::Notification notification = board.notify_dma(event, 0);
        talvex::Notification moved = std::move(notification);  // the record stays where it was
        EXPECT_EQ(PlxSim_Notifications(0), 1u);
        channel.read(words);
        EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
    }
    EXPECT_EQ(PlxSim_Notifications(0), 0u);
    EXPECT_EQ(PlxSim_CallCount("ZK_CancelNotification"), 1u);
    {
        talvex::Notification local = board.notify_local(event);
        EXPECT_EQ(PlxSim_Notifications(0), 1u);
        local.cancel();
        EXPECT_EQ(PlxSim_Notifications(0), 0u);
    }
    EXPECT_EQ(PlxSim_CallCount("ZK_CancelNotification"), 2u);
    board.disable_dma_interrupt(0);
    EXPECT_EQ(PlxSim_InterruptEnables(0) & 0x40, 0);
    CloseHandle(event);
}

TEST_F(Wrapper, AutocalReturnsTheResultAndThrowsWhenNoEventWasCreated) {
    talvex::find_boards();
    talvex::Board board(1);
    EXPECT_EQ(board.autocal(), talvex::Calibration::passed);
    PlxSim_SetAutocal(0, 1, 0, 1);
    EXPECT_EQ(board.autocal(), talvex::Calibration::failed);
#if !defined(_WIN32)
    TalvexEvents_FailNextCreate();
    EXPECT_EQ(thrown([&] { board.autocal(); }).code(), talvex::Status::no_resource);
#endif
}

}  // namespace
