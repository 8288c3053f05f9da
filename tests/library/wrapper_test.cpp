// The C++ wrapper, against the simulator: what it opens it closes, what the
// library reports it throws, and its names and codes are the library's.
#include <cstdint>
#include <functional>
#include <span>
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

// A copy would be a second owner that closes the same board again, so ownership can only be moved.
// Moves must not throw, or a failure halfway would leave it unclear who closes.
static_assert(!std::is_copy_constructible_v<talvex::Board> && !std::is_copy_assignable_v<talvex::Board>);
static_assert(std::is_nothrow_move_constructible_v<talvex::Board> && std::is_nothrow_move_assignable_v<talvex::Board>);
static_assert(!std::is_copy_constructible_v<talvex::DmaChannel> && std::is_nothrow_move_constructible_v<talvex::DmaChannel>);
static_assert(!std::is_copy_constructible_v<talvex::Notification> &&
              std::is_nothrow_move_constructible_v<talvex::Notification>);

// Runs f, which must throw talvex::Error; returns it.
template <class F>
talvex::Error thrown(F &&f) {
    // Only talvex::Error is caught. Any other exception passes through and fails the test that
    // called this.
    try {
        f();
    } catch (const talvex::Error &e) {
        // Returned by value, because the caught object is gone once the handler ends.
        return e;
    }
    // Records the failure without leaving the function, which still has to return an Error; its
    // status 0 then fails the caller's checks as well.
    ADD_FAILURE() << "no talvex::Error thrown";
    return talvex::Error(0, "none");
}

// The wrapper names every status as the C header does, the values of its
// table and those that no table names: in status_name and status_text, and
// in the name, message and what() of an Error.
TEST(StatusNames, TheWrapperNamesEveryStatusAsTheCHeaderDoes) {
    // Values chosen around the table: 0 and both signs of 1, the largest positive number, and a
    // negative one whose low bits equal success.
    std::vector<std::int32_t> values = {0, 1, -1, 0x201, 0x2AB, 0x7FFFFFFF, static_cast<std::int32_t>(0x80000200u)};
#define TALVEX_TEST_VALUE(value, macro, name) values.push_back(value);
    TALVEX_STATUS_NAMES(TALVEX_TEST_VALUE)
#undef TALVEX_TEST_VALUE
    for (const std::int32_t status : values) {
        SCOPED_TRACE(status);
        char text[TALVEX_STATUS_TEXT_SIZE];
        const std::string c_text = talvex_status_text(status, text);
        const char *c_name = talvex_status_name(status);
        // The C function gives null for an unknown status, while the wrapper gives a fixed name,
        // so the expected name has to be chosen here.
        const std::string name = c_name != nullptr ? c_name : TALVEX_OTHER_STATUS_NAME;
        EXPECT_EQ(talvex::status_name(status), name);
        EXPECT_EQ(talvex::status_text(status), c_text);
        const talvex::Error e(status, "TALVEX_Initialize");
        EXPECT_EQ(e.status(), status);
        EXPECT_EQ(e.name(), name);
        EXPECT_EQ(e.code().message(), c_text);
        // what() is built from the function's name, a colon and the status text.
        EXPECT_EQ(std::string(e.what()), "TALVEX_Initialize: " + c_text);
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
    // The same number in another category must not be equal: the category is part of an error
    // code's identity.
    EXPECT_NE(code, std::error_code(0x213, std::generic_category()));
    // Compiles only because Status is registered as an error code enumeration, which gives
    // std::error_code its implicit conversion from it.
    const std::error_code converted = talvex::Status::word_count;
    EXPECT_EQ(converted.message(), "0x20A (word count beyond the host buffer)");
}

// In front of the simulator, which says that it is, the simulated bridge's
// statuses have their names (tests/trace runs the wrapper in front of a
// bridge library that is not the simulator).
TEST(StatusNames, ErrorsNameTheSimulatorsStatusesInFrontOfIt) {
    // Asserted, because the names expected below are given only when the bridge says that it is
    // the simulator.
    ASSERT_TRUE(talvex::bridge_is_simulator());
    const talvex::Error e(PLXSIM_STATUS_INVALID_ARGUMENT, "TALVEX_Read_Local32");
    EXPECT_STREQ(e.name(), "invalid argument");
    EXPECT_STREQ(e.what(), "TALVEX_Read_Local32: 0x2E4 (invalid argument)");
    EXPECT_EQ(talvex::bridge_status_text(PLXSIM_STATUS_HELD), "0x2EB (device held open by another process)");
    EXPECT_STREQ(talvex::bridge_status_name(0x2AB), "bridge API status");
}

// Gives each test three devices, two of which are boards, and checks afterwards that nothing is
// left open. The tests have to call find_boards themselves before they open a board.
class Wrapper : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        PlxSim_AddDevice(kPlx, 0x2306, 1, 4);
        // Another vendor's device between the two boards: discovery has to skip it without using
        // up a number, so the third device added becomes board 2.
        PlxSim_AddDevice(kOtherVendor, 0x1533, 1, 5);
        PlxSim_AddDevice(kPlx, 0x0042, 0x0A, 0x1F);
    }
    void TearDown() override {
        // Runs after the test's own guards have been destroyed, so a guard that did not release
        // its board or buffers fails here even if the test itself does not look.
        EXPECT_EQ(PlxSim_DevicesOpen(), 0u);
        EXPECT_EQ(PlxSim_BuffersHeld(), 0u);
        SimTest::TearDown();
    }
};

// The report prints bus, slot and SSID in hexadecimal without a prefix, and the parser must read
// them so: "1F" is slot 31 and "0042" is 0x42. An SSID without a known model still makes a board,
// named "Unknown".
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

    // Removes the devices, so the second discovery has to replace the first result: its report is
    // one line that must not be parsed as a board.
    PlxSim_Reset();
    const talvex::Discovery none = talvex::find_boards();
    EXPECT_EQ(none.report, "No Devices Available\n");
    EXPECT_TRUE(none.boards.empty());
}

TEST_F(Wrapper, BoardOpensAndClosesWithItsScope) {
    talvex::find_boards();
    {
        // Board 2 and not 1, so that a wrapper which ignored the number would be noticed.
        talvex::Board board(2);
        EXPECT_EQ(board.number(), 2u);
        EXPECT_EQ(PlxSim_DevicesOpen(), 1u);
        EXPECT_EQ(PlxSim_BuffersHeld(), 2u);
    }
    // Exactly one close for the one guard, made by the end of the scope.
    EXPECT_EQ(PlxSim_CallCount("PlxPci_DeviceClose"), 1u);
}

// The number 0 marks a guard that owns nothing. A move leaves the source at 0, so its destructor
// has no board to close.
TEST_F(Wrapper, MovingHandsOverTheBoardAndClosesItOnce) {
    talvex::find_boards();
    talvex::Board first(1);
    talvex::Board moved(std::move(first));
    EXPECT_EQ(first.number(), 0u);
    EXPECT_EQ(moved.number(), 1u);
    talvex::Board other(2);
    // The target must give up its own board before it takes over the other; otherwise board 2
    // would stay open with no owner.
    other = std::move(moved);  // board 2 closes here
    EXPECT_EQ(PlxSim_CallCount("PlxPci_DeviceClose"), 1u);
    EXPECT_EQ(other.number(), 1u);
    // An explicit close also sets the number to 0, so the destructor does not close the board a
    // second time.
    other.close();
    EXPECT_EQ(other.number(), 0u);
    EXPECT_EQ(PlxSim_CallCount("PlxPci_DeviceClose"), 2u);
}

TEST_F(Wrapper, ABoardNotFoundOrOutOfRangeThrowsInvalidBoard) {
    talvex::find_boards();
    // 0 and 11 are outside the range and the library reports them itself. 3 is in range but not
    // found: there the library stores nothing and returns the count 2, so the wrapper has to turn
    // that into an error.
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
    // The devices added by the fixture are dropped again, so the message for zero boards can be
    // checked; it differs from the one for a number above the count.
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
    // The C call leaves the device open when a buffer is not obtained. The constructor throws
    // here, so no destructor will run, and it has to close the device itself before it throws.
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
    // The opposite of a half-done open: this attempt did not get the device, so closing it on the
    // way out would take the board away from its first owner.
    const talvex::Error e = thrown([] { talvex::Board again(1); });
    EXPECT_EQ(e.status(), static_cast<std::int32_t>(PLXSIM_STATUS_IN_USE));
    EXPECT_EQ(PlxSim_DevicesOpen(), 1u);
    EXPECT_EQ(board.read_register(0x00), 0u);  // still usable
}

// A failing call throws what the library stored as a talvex::Error, which
// a caller catches as the standard's std::system_error: the status as its
// code in the talvex category (equal to the library's Status values), its
// name, and the C function that stored it.
TEST_F(Wrapper, AFailingCallThrowsItsStatusAsAnErrorCode) {
    talvex::find_boards();
    talvex::Board board(1);
    talvex::DmaChannel channel = board.open_channel(0);
    // One word more than a block can hold, for the case that is refused for its count.
    std::vector<std::uint32_t> words(TALVEX_MAX_WORDS + 1);
    struct Case {
        const char *what;
        std::function<void()> call;
        std::int32_t status;
        const char *function;
        const char *name;
    };
    const Case cases[] = {
        {"more words than a host buffer holds", [&] { channel.read(words); }, TALVEX_STATUS_WORD_COUNT,
         "TALVEX_DMA_FROM_Buffer", "word count beyond the host buffer"},
        {"a host buffer not obtained",
         [] {
             // Counted from here, the second allocation is the output buffer of board 2, so the
             // error arises after the device and the input buffer were obtained.
             PlxSim_FailCall("PlxPci_PhysicalMemoryAllocate", 2, kInjected);
             talvex::Board other(2);
         },
         TALVEX_STATUS_NO_RESOURCE, "TALVEX_Get_Handle", "resource not obtained"},
        {"a channel that is not open", [&] { board.dma_write(1, std::span(words.data(), 4)); }, PLXSIM_STATUS_CHANNEL,
         "TALVEX_DMA_TO_Buffer", "DMA channel not open, or already open"},
        {"an offset outside the window", [&] { board.read_register(0x100); }, PLXSIM_STATUS_INVALID_ARGUMENT,
         "TALVEX_Read_Local32", "invalid argument"},
        {"a status that no table names",
         [&] {
             // kInjected is in no table, so the error carries the general name while its number is
             // kept.
             PlxSim_FailCall("PlxPci_PciBarSpaceWrite", 1, kInjected);
             board.write_register(0x10, 1);
         },
         static_cast<std::int32_t>(kInjected), "TALVEX_Write_Local32", "bridge API status"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.call();
            ADD_FAILURE() << "nothing thrown";
        } catch (const std::system_error &e) {
            // The handler names the standard base class, as a caller might, and the cast checks
            // that the object behind it is still a talvex::Error and was not sliced.
            const auto *error = dynamic_cast<const talvex::Error *>(&e);
            ASSERT_NE(error, nullptr);
            EXPECT_EQ(error->status(), c.status);
            EXPECT_EQ(e.code(), std::error_code(c.status, talvex::category()));
            EXPECT_NE(e.code(), std::error_code(c.status, std::generic_category()));
            EXPECT_STREQ(error->name(), c.name);
            EXPECT_STREQ(error->function(), c.function);
            char text[TALVEX_STATUS_TEXT_SIZE];
            EXPECT_EQ(std::string(e.what()), std::string(c.function) + ": " + talvex_status_text(c.status, text));
        }
        // Removes a fault that its case did not use up, so that it cannot strike the next one.
        PlxSim_ClearFaults();
    }
    // The library's own statuses compare equal to their Status values.
    EXPECT_EQ(thrown([&] { channel.read(words); }).code(), talvex::Status::word_count);
    // Nothing is left open by the failures; the board still works.
    EXPECT_EQ(PlxSim_DevicesOpen(), 1u);
    // A write and a read back show that the guard still owns a working board after five failed
    // calls.
    board.write_register(0x10, 0xCAFE);
    EXPECT_EQ(board.read_register(0x10), 0xCAFEu);
}

TEST_F(Wrapper, EveryCallThrowsWhatTheLibraryStored) {
    talvex::find_boards();
    talvex::Board board(1);
    struct Case {
        const char *operation;
        const char *function;
        // A plain function pointer is enough, as the calls capture nothing and get the board as an
        // argument. The const reference also shows that these operations are const members.
        void (*call)(const talvex::Board &);
    };
    // The mode and clear calls read before they write, and some rows fail that read on purpose.
    // After a failed read the C setter can still return success, so the wrapper must throw on the
    // stored status and not on the return value.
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
    // Input mode 5 fills the low four bits and output mode 1 sets bit 8, which together read as
    // 0x105.
    EXPECT_EQ(board.read_register(0x00), 0x105u);
    EXPECT_EQ(board.enable_local_interrupt(0x001), 0x001);
    // The mask covers bits 0 to 3, more than the one bit enabled before; the register must end at
    // 0.
    board.disable_local_interrupt(0x00F);
    EXPECT_EQ(PlxSim_ReadRegister(0, 0x04), 0u);
}

TEST_F(Wrapper, TheChannelGuardStreamsAndCloses) {
    talvex::find_boards();
    talvex::Board board(1);
    {
        // 2 has its lowest bit clear, so the guard opens channel 0 and reports that number, not
        // the one given.
        talvex::DmaChannel channel = board.open_channel(2);  // only bit 0 counts
        EXPECT_EQ(channel.channel(), 0u);
        board.clear_input();
        std::vector<std::uint32_t> words(TALVEX_MAX_WORDS + 1, 0xDEAD);
        const talvex::Error e = thrown([&] { channel.read(words); });
        EXPECT_EQ(e.code(), talvex::Status::word_count);
        // The count is refused before any transfer starts, so the input sequence has not moved and
        // the next read begins at 0.
        EXPECT_EQ(PlxSim_CallCount("PlxPci_DmaTransferBlock"), 0u);
        const std::span<std::uint32_t> block(words.data(), TALVEX_MAX_WORDS);
        ASSERT_EQ(channel.read(block), TALVEX_MAX_WORDS);
        // Uses the board's own form on the channel that the guard holds open, with no second open
        // needed.
        ASSERT_EQ(board.dma_read(0, std::span(words.data(), 4)), 4u);
        // The first read took the words 0 to 0x7FFF, so the next word is 0x8000.
        EXPECT_EQ(words[0], 0x8000u);  // the sequence goes on across both forms
        EXPECT_EQ(words[3], 0x8003u);
        // The second read replaced only the first four words; the sixth still holds its value from
        // the first read.
        EXPECT_EQ(words[5], 5u);
        EXPECT_EQ(PlxSim_CallCount("PlxPci_DmaChannelClose"), 0u);
    }
    EXPECT_EQ(PlxSim_CallCount("PlxPci_DmaChannelClose"), 1u);

    talvex::DmaChannel channel = board.open_channel(1);
    const std::vector<std::uint32_t> out = {7, 8, 9};
    EXPECT_EQ(channel.write(out), 3u);
    std::uint32_t received[4] = {};
    // Asks for one word more than was written, so an extra word in the output would be counted
    // too.
    EXPECT_EQ(PlxSim_PopOutput(0, received, 4), 3u);
    EXPECT_EQ(received[2], 9u);
    channel.close();
    EXPECT_EQ(PlxSim_CallCount("PlxPci_DmaChannelClose"), 2u);
    // The board's form needs an open channel as well, so it throws once the guard has closed it.
    EXPECT_THROW(board.dma_write(1, out), talvex::Error);  // the channel is closed
}

TEST_F(Wrapper, ReadWordsAndWriteWordsMoveAnyCountInBlocksOfTheHostBuffer) {
    talvex::find_boards();
    talvex::Board board(1);
    // The guards are declared after the board and so are destroyed before it: the channels close
    // while the board is still open.
    talvex::DmaChannel input = board.open_channel(TALVEX_DMA_CHANNEL_0);
    board.clear_input();
    std::vector<std::uint32_t> words(2 * TALVEX_MAX_WORDS + 5, 0xDEAD);
    board.read_words(words);  // 3 transfers: two whole blocks, then 5 words
    // 2 * 32768 + 5 words need three transfers; the count also shows that no empty fourth one is
    // made.
    EXPECT_EQ(PlxSim_CallCount("PlxPci_DmaTransferBlock"), 3u);
    EXPECT_EQ(words.front(), 0u);
    // The sequence starts at 0, so the last of 65541 words is 65540.
    EXPECT_EQ(words.back(), 2u * TALVEX_MAX_WORDS + 4u);
    input.read_words(std::span(words.data(), 2));
    // The next two words are 65541 and 65542, and the second of them is 2 * TALVEX_MAX_WORDS + 6.
    EXPECT_EQ(words[1], 2u * TALVEX_MAX_WORDS + 6u);  // the sequence goes on

    talvex::DmaChannel output = board.open_channel(TALVEX_DMA_CHANNEL_1);
    const std::vector<std::uint32_t> ramp = {1, 2, 3, 4};
    output.write_words(ramp);
    board.write_words(std::span(ramp).first(1), TALVEX_DMA_CHANNEL_1);
    std::uint32_t received[8] = {};
    // Four words from the guard and one from the board's form arrive in the order they were
    // written, so the fifth is 1 again.
    EXPECT_EQ(PlxSim_PopOutput(0, received, 8), 5u);
    EXPECT_EQ(received[3], 4u);
    EXPECT_EQ(received[4], 1u);

    // Counted from this call, so the transfers made earlier do not matter: the first block
    // succeeds, the second fails, and the error must come through instead of a short count.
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
    // An unnamed event that starts unsignalled and resets itself once a wait has seen it.
    void *event = CreateEventA(nullptr, 0, 0, nullptr);
    ASSERT_NE(event, nullptr);
    board.enable_dma_interrupt(0);
    talvex::DmaChannel channel = board.open_channel(0);
    std::uint32_t words[16];
    {
        talvex::Notification notification = board.notify_dma(event, 0);
        // The move must hand over the existing registration and not make a second one, so the
        // simulator still counts 1.
        talvex::Notification moved = std::move(notification);  // the record stays where it was
        EXPECT_EQ(PlxSim_Notifications(0), 1u);
        channel.read(words);
        // Five seconds is only an upper limit; the wait ends as soon as the transfer's interrupt
        // signals the event.
        EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
    }
    EXPECT_EQ(PlxSim_Notifications(0), 0u);
    // Two guards went out of scope but only one cancel was made, because the moved-from guard owns
    // nothing.
    EXPECT_EQ(PlxSim_CallCount("ZK_CancelNotification"), 1u);
    {
        talvex::Notification local = board.notify_local(event);
        EXPECT_EQ(PlxSim_Notifications(0), 1u);
        // Cancels early; the count of 2 after the scope shows that the destructor did not cancel
        // again.
        local.cancel();
        EXPECT_EQ(PlxSim_Notifications(0), 0u);
    }
    EXPECT_EQ(PlxSim_CallCount("ZK_CancelNotification"), 2u);
    board.disable_dma_interrupt(0);
    EXPECT_EQ(PlxSim_InterruptEnables(0) & 0x40, 0);
    // The event goes last, after both registrations that could signal it have been cancelled.
    CloseHandle(event);
}

// The board's result, named as the tool prints it; a calibration that
// stored a status throws it, whatever it returned.
TEST_F(Wrapper, AutocalReturnsTheResultAndThrowsWhatItStored) {
    talvex::find_boards();
    talvex::Board board(1);
    // A failed calibration is a result like a passed one, and no exception is thrown for it; only
    // a stored status makes autocal throw.
    const talvex::Calibration passed = board.autocal();
    EXPECT_EQ(passed, talvex::Calibration::passed);
    EXPECT_STREQ(talvex::calibration_name(passed), "passed");
    PlxSim_SetAutocal(0, 1, 0, 1);
    const talvex::Calibration failed = board.autocal();
    EXPECT_EQ(failed, talvex::Calibration::failed);
    EXPECT_STREQ(talvex::calibration_name(failed), "failed");
    PlxSim_FailCall("ZK_CancelNotification", 1, kInjected);  // calibrated, but the cancel failed
    const talvex::Error e = thrown([&] { board.autocal(); });
    EXPECT_EQ(e.status(), static_cast<std::int32_t>(kInjected));
    EXPECT_STREQ(e.function(), "TALVEX_Autocal");
    // The name function also takes a plain number, and one that is not a known result still gets a
    // text.
    EXPECT_STREQ(talvex::calibration_name(2), "unexpected result");  // no result of the library's
#if !defined(_WIN32)
    // The fault is used up by one event creation, so it has to be set again before the second
    // call.
    TalvexEvents_FailNextCreate();
    EXPECT_EQ(thrown([&] { board.autocal(); }).code(), talvex::Status::no_resource);
    TalvexEvents_FailNextCreate();
    std::int32_t status = TALVEX_STATUS_SUCCESS;
    // Calls the C function directly, because the wrapper throws in this case and the caller would
    // not see the result that has this name.
    EXPECT_STREQ(talvex::calibration_name(TALVEX_Autocal(1, &status)), "event not created");
#endif
}

// No interrupt within the wait: timed out, which stores no status and so
// is a result, not an error. Takes the calibration's ten seconds.
TEST_F(Wrapper, ACalibrationWithoutItsInterruptTimesOutWithoutThrowing) {
    talvex::find_boards();
    talvex::Board board(1);
    PlxSim_SetAutocal(0, 1, 1, 0);
    const talvex::Calibration result = board.autocal();
    EXPECT_EQ(result, talvex::Calibration::timed_out);
    EXPECT_STREQ(talvex::calibration_name(result), "timed out");
}

}  // namespace
