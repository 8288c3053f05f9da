// Bad input, function by function. Refused: board numbers 0, 11 and
// 0xFFFFFFFF, null records and arrays, word counts beyond a host buffer; each
// gets its code and its refused result, reaches no bridge call, and leaves
// the caller's array and records, the board's host buffers and the rest of
// the library's state as they were. Passed on: offsets, channels, modes and
// selections with bits that do not count, which the bridge receives as the
// contract says and refuses where it cannot serve them.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "sim_fixture.h"
#if !defined(_WIN32)
#  include "talvex_events.h"
#endif

namespace {

using namespace talvex_test;

// The largest word count that a transfer takes, 32768; the first refused count, 32769, is built
// from it as kMaxWords + 1.
constexpr std::uint32_t kMaxWords = TALVEX_MAX_WORDS;
// Extra words behind the largest legal transfer, so that a write just past the end of the caller's
// array shows up as a changed fill word.
constexpr std::uint32_t kGuard = 8;
constexpr std::uint32_t kFill = 0xA5A5A5A5;

// What a refused call returns: its code, 0, -1, the calibration's "no
// event", or nothing.
enum class Refused { kCode, kZero, kMinusOne, kNoEvent, kNothing };

// Bits, not ordinals: Function::takes and Spoiler::spoils are ANDed to decide whether a bad input
// applies to a function. A new kind of argument needs the next free power of two.
enum Takes : unsigned { kBuffer = 1, kNotify = 2, kArray = 4 };

// The arguments that a row may spoil. The test fills in good values first and lets one Spoiler
// overwrite some of them, so a refusal can come only from what the Spoiler changed.
struct Args {
    std::uint32_t board = 1;
    std::int32_t *status = nullptr;
    HostBuffer *buffer = nullptr;
    NotifyObject *notify = nullptr;
    std::uint32_t *array = nullptr;
    std::uint32_t words = 16;
};

// One library function behind a uniform signature. The lambdas capture nothing, so they convert to
// plain function pointers, and results of different types are widened to 64 bits for one
// comparison.
struct Function {
    const char *name;
    std::int64_t (*call)(const Args &);
    Refused refused;
    // Left at 0 for a function with no pointer argument besides the status word; it then meets
    // only the board number rows.
    unsigned takes = 0;
};

// Arguments that are not taken from Args are fixed at acceptable values, such as offset 0x1C or
// mode 3, so that they give no second reason for a refusal. A function added here runs against the
// matching rows of kBadInputs without further code.
const Function kFunctions[] = {
    {"Get_Handle", [](const Args &a) -> std::int64_t { return TALVEX_Get_Handle(a.status, a.board); }, Refused::kMinusOne},
    {"Close_Handle", [](const Args &a) -> std::int64_t { return TALVEX_Close_Handle(a.board, a.status); }, Refused::kCode},
    {"Read_Local32", [](const Args &a) -> std::int64_t { return TALVEX_Read_Local32(a.board, a.status, 0x1C); },
     Refused::kZero},
    {"Write_Local32", [](const Args &a) -> std::int64_t { return TALVEX_Write_Local32(a.board, a.status, 0x1C, 1); },
     Refused::kCode},
    {"Initialize", [](const Args &a) -> std::int64_t { return TALVEX_Initialize(a.board, a.status); }, Refused::kCode},
    {"Set_Input_Mode", [](const Args &a) -> std::int64_t { return TALVEX_Set_Input_Mode(a.board, a.status, 3); },
     Refused::kCode},
    {"Set_Output_Mode", [](const Args &a) -> std::int64_t { return TALVEX_Set_Output_Mode(a.board, a.status, 1); },
     Refused::kCode},
    {"Clear_Input_Buffer", [](const Args &a) -> std::int64_t { return TALVEX_Clear_Input_Buffer(a.board, a.status); },
     Refused::kCode},
    {"Clear_Output_Buffer", [](const Args &a) -> std::int64_t { return TALVEX_Clear_Output_Buffer(a.board, a.status); },
     Refused::kCode},
    {"Autocal", [](const Args &a) -> std::int64_t { return TALVEX_Autocal(a.board, a.status); }, Refused::kNoEvent},
    {"EnableInterrupt", [](const Args &a) -> std::int64_t { return TALVEX_EnableInterrupt(a.board, 1, 0, a.status); },
     Refused::kZero},
    {"DisableInterrupt",
     [](const Args &a) -> std::int64_t {
         // There is no return value to check, so 0 stands for it and matches what refused_result
         // gives for kNothing; the status word is what shows the refusal.
         TALVEX_DisableInterrupt(a.board, 1, 0, a.status);
         return 0;
     },
     Refused::kNothing},
    {"Register_Interrupt_Notify",
     [](const Args &a) -> std::int64_t { return TALVEX_Register_Interrupt_Notify(a.board, a.notify, 0, 0, a.status); },
     Refused::kCode, kNotify},
    {"Cancel_Interrupt_Notify",
     [](const Args &a) -> std::int64_t { return TALVEX_Cancel_Interrupt_Notify(a.board, a.notify, a.status); },
     Refused::kCode, kNotify},
    {"Get_Physical_Memory",
     [](const Args &a) -> std::int64_t { return TALVEX_Get_Physical_Memory(a.board, a.buffer, 1, a.status); },
     Refused::kZero, kBuffer},
    {"Free_Physical_Memory",
     [](const Args &a) -> std::int64_t { return TALVEX_Free_Physical_Memory(a.board, a.buffer, a.status); },
     Refused::kCode, kBuffer},
    {"Open_DMA_Channel", [](const Args &a) -> std::int64_t { return TALVEX_Open_DMA_Channel(a.board, 0, a.status); },
     Refused::kCode},
    {"DMA_FROM_Buffer",
     [](const Args &a) -> std::int64_t { return TALVEX_DMA_FROM_Buffer(a.board, 0, a.words, a.array, a.status); },
     Refused::kZero, kArray},
    {"DMA_TO_Buffer",
     [](const Args &a) -> std::int64_t { return TALVEX_DMA_TO_Buffer(a.board, 0, a.words, a.array, a.status); },
     Refused::kZero, kArray},
    {"Close_DMA_Channel", [](const Args &a) -> std::int64_t { return TALVEX_Close_DMA_Channel(a.board, 0, a.status); },
     Refused::kCode},
};

// A bad input for the functions that take what it spoils; where several
// apply, the first in the order board, null pointer, word count decides.
struct Spoiler {
    // Printed after the function's name in each failure message, to identify the pair that failed.
    const char *name;
    unsigned spoils;  // 0: the board number, which every function takes
    // Edits arguments that are good until then, and may spoil more than one of them to test which
    // fault is reported.
    void (*apply)(Args &);
    std::int32_t code;
};

// The rows with two faults pin the order of the checks. A null array with 32769 words must give
// the null pointer code, and 32769 words on board 0 the board code. In such rows, spoils names the
// argument kind that limits which functions run it, even when the expected code is the board's.
const Spoiler kBadInputs[] = {
    {"board 0", 0, [](Args &a) { a.board = 0; }, TALVEX_STATUS_INVALID_BOARD},
    {"board 11", 0, [](Args &a) { a.board = 11; }, TALVEX_STATUS_INVALID_BOARD},
    {"board 0xFFFFFFFF", 0, [](Args &a) { a.board = 0xFFFFFFFF; }, TALVEX_STATUS_INVALID_BOARD},
    {"board 11, no status word", 0,
     [](Args &a) {
         a.board = 11;
         // With nowhere to write the code, the function must still refuse and return its usual
         // refused result, without writing through the null pointer.
         a.status = nullptr;
     },
     TALVEX_STATUS_INVALID_BOARD},
    {"null record", kBuffer, [](Args &a) { a.buffer = nullptr; }, TALVEX_STATUS_NULL_POINTER},
    {"null record, board 0", kBuffer,
     [](Args &a) {
         a.buffer = nullptr;
         a.board = 0;
     },
     TALVEX_STATUS_INVALID_BOARD},
    {"null NotifyObject", kNotify, [](Args &a) { a.notify = nullptr; }, TALVEX_STATUS_NULL_POINTER},
    {"null NotifyObject, board 11", kNotify,
     [](Args &a) {
         a.notify = nullptr;
         a.board = 11;
     },
     TALVEX_STATUS_INVALID_BOARD},
    {"null array", kArray, [](Args &a) { a.array = nullptr; }, TALVEX_STATUS_NULL_POINTER},
    {"32769 words", kArray, [](Args &a) { a.words = kMaxWords + 1; }, TALVEX_STATUS_WORD_COUNT},
    {"0xFFFFFFFF words", kArray, [](Args &a) { a.words = 0xFFFFFFFF; }, TALVEX_STATUS_WORD_COUNT},
    {"0x40000000 words (4 x words wraps to 0)", kArray, [](Args &a) { a.words = 0x40000000; },
     TALVEX_STATUS_WORD_COUNT},
    {"null array, 32769 words", kArray,
     [](Args &a) {
         a.array = nullptr;
         // Either fault alone would be refused; the expected code shows that the pointer is looked
         // at before the count.
         a.words = kMaxWords + 1;
     },
     TALVEX_STATUS_NULL_POINTER},
    {"32769 words, board 0", kArray,
     [](Args &a) {
         a.words = kMaxWords + 1;
         a.board = 0;
     },
     TALVEX_STATUS_INVALID_BOARD},
};

// Turns a function's way of refusing into the number expected from it. Only kCode depends on the
// input: board 11 gives TALVEX_STATUS_INVALID_BOARD there, but -1 from Get_Handle and 0 from
// Read_Local32.
std::int64_t refused_result(Refused refused, std::int32_t code) {
    switch (refused) {
    case Refused::kCode: return code;
    case Refused::kMinusOne: return -1;
    case Refused::kNoEvent: return TALVEX_AUTOCAL_NO_EVENT;
    // Covers kZero and kNothing, which both compare as 0.
    default: return 0;
    }
}

using BadInput = OpenChannelTest;

// The board's input buffer as it is, copied out by an input transfer that
// the bridge reports done without moving anything.
std::vector<std::uint32_t> input_buffer() {
    std::vector<std::uint32_t> words(kMaxWords, 0);
    // The injected status is success, so the library believes the transfer happened and copies out
    // its host buffer. A real transfer would first overwrite the very words that are to be
    // inspected.
    PlxSim_FailCall("PlxPci_DmaTransferBlock", 1, TALVEX_STATUS_SUCCESS);
    std::int32_t status = TALVEX_STATUS_SUCCESS;
    EXPECT_EQ(TALVEX_DMA_FROM_Buffer(1, 0, kMaxWords, words.data(), &status), kMaxWords);
    return words;
}

// Runs each function against each bad input that applies to it and compares everything a refused
// call could have touched. The present tables give 100 calls: 20 functions by 4 board rows, 2 by 2
// for the records, 2 by 2 for the NotifyObject and 2 by 6 for the array.
TEST_F(BadInput, RefusedCallsGetTheirCodeAndChangeNothing) {
    // Both host buffers hold known words: the input buffer the board's
    // sample sequence, the output buffer a pattern.
    std::int32_t status = TALVEX_STATUS_SUCCESS;
    std::vector<std::uint32_t> sequence(kMaxWords), pattern(kMaxWords);
    ASSERT_EQ(TALVEX_DMA_FROM_Buffer(1, 0, kMaxWords, sequence.data(), &status), kMaxWords);
    // The values run from 0x77000000 to 0x77007FFF without a repeat, so a moved or partly
    // overwritten buffer differs as surely as a cleared one.
    std::iota(pattern.begin(), pattern.end(), 0x7700'0000u);
    ASSERT_EQ(TALVEX_DMA_TO_Buffer(1, 0, kMaxWords, pattern.data(), &status), kMaxWords);
    ASSERT_EQ(status, TALVEX_STATUS_SUCCESS);
    std::vector<std::uint32_t> drained(kMaxWords);
    // Takes the pattern out of the simulated board's output port. The copy in the host buffer is a
    // separate one and is compared at the end of the test.
    ASSERT_EQ(PlxSim_PopOutput(0, drained.data(), kMaxWords), kMaxWords);

    HostBuffer buffer{};
    buffer.Size = 0x1000;
    // A real allocation, so that a Free_Physical_Memory wrongly let through would have something
    // to release and the held count would drop.
    ASSERT_EQ(TALVEX_Get_Physical_Memory(1, &buffer, 0, &status), 0x1000u);
    NotifyObject notify;
    // A nonzero byte in the whole object makes a stray write visible, even one that stores 0. The
    // object is not registered anywhere, and the refused calls must leave it so.
    std::memset(&notify, 0x5C, sizeof notify);
    std::vector<std::uint32_t> array(kMaxWords + kGuard, kFill);
    const HostBuffer buffer_before = buffer;
    const NotifyObject notify_before = notify;
    // Taken after the set-up, whose own calls reach the bridge. From here until the loop ends the
    // total must stand still.
    const std::uint32_t calls = total_calls();
    const std::uint32_t held = PlxSim_BuffersHeld();

    int rows = 0;
    for (const Function &f : kFunctions) {
        for (const Spoiler &bad : kBadInputs) {
            // Board rows have spoils at 0 and run for every function; the others need a shared
            // bit. Read_Local32 therefore gets 4 rows, and DMA_TO_Buffer 10.
            if (bad.spoils != 0 && (f.takes & bad.spoils) == 0) continue;
            // A fresh preset for each row, so that a code left by the row before cannot pass for
            // this one's.
            std::int32_t word = kEarlier;
            // Rebuilt for each row because apply edits it. The values are positional and must
            // follow the order of the fields in Args.
            Args args{1, &word, &buffer, &notify, array.data(), 16};
            bad.apply(args);
            const std::int64_t result = f.call(args);
            const std::string row = std::string(f.name) + ", " + bad.name;
            EXPECT_EQ(result, refused_result(f.refused, bad.code)) << row;
            // When the row took the status pointer away, the function never saw this word, and it
            // must still hold the preset.
            EXPECT_EQ(word, args.status != nullptr ? bad.code : kEarlier) << row;
            // Compared with the total from before the loop, so after one call slips through, the
            // later rows fail too; the first row reported is the one to look at.
            EXPECT_EQ(total_calls(), calls) << row << ": reached the bridge";
            EXPECT_EQ(std::memcmp(&buffer, &buffer_before, sizeof buffer), 0) << row << ": the record changed";
            EXPECT_EQ(std::memcmp(&notify, &notify_before, sizeof notify), 0) << row << ": the NotifyObject changed";
            // Looks at the whole array, guard words included, although a good call would use just
            // 16 words of it.
            EXPECT_TRUE(std::all_of(array.begin(), array.end(), [](std::uint32_t w) { return w == kFill; }))
                << row << ": the array changed";
            ++rows;
        }
    }
    std::printf("[bad input] %d refused calls\n", rows);

    // Nothing held or released; the device still open; both host buffers
    // still where they were, with the words they held.
    EXPECT_EQ(PlxSim_BuffersHeld(), held);
    // The Close_Handle rows were refused as well, so the one device opened by the fixture is still
    // open.
    EXPECT_EQ(PlxSim_DevicesOpen(), 1u);
#if !defined(_WIN32)
    // Autocal creates an event of its own when it runs; none may remain from its refused rows.
    EXPECT_EQ(TalvexEvents_Open(), 0u);
#endif
    // The read-back is itself a transfer on channel 0 and calls the bridge, so it needs the
    // channel open and has to stay outside the loop that watches the call total.
    EXPECT_EQ(input_buffer(), sequence);
    EXPECT_EQ(TALVEX_Free_Physical_Memory(1, &buffer, &status), TALVEX_STATUS_SUCCESS);
    EXPECT_EQ(output_buffer_after_close(kMaxWords), pattern);
}

// Inputs that reach the bridge as the contract says: each row's result,
// status word and bridge calls, and what the simulated board then shows.
struct PassedOn {
    // One step of a sequence. The rows share the board, passed_notify, passed_buffer and words, so
    // a row may depend on what an earlier one left behind.
    const char *name;
    // Receives nothing but the status word, so whatever else a row needs is a constant or lives at
    // namespace scope.
    std::int64_t (*call)(std::int32_t *status);
    std::int64_t result;
    std::int32_t status;  // kEarlier: not written
    // Bridge calls made by this row alone, not a running total.
    std::uint32_t calls;
    std::uint64_t (*observe)();  // null: nothing more to look at
    // Rows that leave out the last two members get a null observe and 0 here, through aggregate
    // initialization.
    std::uint64_t observed;
};

std::uint64_t interrupt_control() { return PlxSim_ReadRegister(0, 0x04); }
// Byte 4 of the enable, disable and registration records holds the interrupt sources as bits, so
// one helper and a 12-byte buffer serve all three. For example, 0x04 is the local interrupt, and
// 0x05 adds the general enable.
std::uint64_t last_sources(const char *op) {
    unsigned char record[12] = {};
    PlxSim_LastRecord(op, record, sizeof record);
    return record[4];
}
// Widens the result so that the function's type fits PassedOn::observe.
std::uint64_t written() { return last_written(); }
// The register rows and the cancel rows after them must use the same object, which the captureless
// lambdas can reach only at namespace scope.
NotifyObject passed_notify{};
HostBuffer passed_buffer{};

// The simulator's own refusal. The rows expect it unchanged in the status word, and a read returns
// 0 beside it.
constexpr std::int32_t kRefusedArgument = PLXSIM_STATUS_INVALID_ARGUMENT;
// Expected when a channel is opened twice, or used or closed while it is not open.
constexpr std::int32_t kChannelState = PLXSIM_STATUS_CHANNEL;

// Filled by the input row, sent by the output row, then filled again by that row's observer as it
// pops the output port.
std::uint32_t words[16];

// The order of the rows matters. Channel 2 opens channel 0, so 0xFFFFFFFE finds it open already; 3
// opens channel 1, and 0x7FFFFFFF closes it before the row that expects it closed. The mode rows
// build on each other too: input mode 0xFFFFFFF3 leaves 3, output mode 0xFFFFFFFE has bit 0 clear
// and keeps 0x3, and 0x80000003 sets bit 8 and gives 0x103.
const PassedOn kPassedOn[] = {
    // Offsets reach the bridge unchanged, which serves aligned offsets in
    // its 0x100-byte window only.
    {"read at 0x02", [](std::int32_t *s) -> std::int64_t { return TALVEX_Read_Local32(1, s, 0x02); }, 0,
     kRefusedArgument, 1},
    {"read at 0x1D", [](std::int32_t *s) -> std::int64_t { return TALVEX_Read_Local32(1, s, 0x1D); }, 0,
     kRefusedArgument, 1},
    {"read at 0x100", [](std::int32_t *s) -> std::int64_t { return TALVEX_Read_Local32(1, s, 0x100); }, 0,
     kRefusedArgument, 1},
    {"read at 0xFFFFFFFC", [](std::int32_t *s) -> std::int64_t { return TALVEX_Read_Local32(1, s, 0xFFFFFFFC); },
     0, kRefusedArgument, 1},
    {"write at 0x02", [](std::int32_t *s) -> std::int64_t { return TALVEX_Write_Local32(1, s, 0x02, 7); },
     kRefusedArgument, kRefusedArgument, 1, [] { return std::uint64_t{PlxSim_ReadRegister(0, 0x00)}; }, 0},
    {"write at 0x1D", [](std::int32_t *s) -> std::int64_t { return TALVEX_Write_Local32(1, s, 0x1D, 7); },
     kRefusedArgument, kRefusedArgument, 1, [] { return std::uint64_t{PlxSim_ReadRegister(0, 0x1C)}; }, 0},
    {"write at 0x100", [](std::int32_t *s) -> std::int64_t { return TALVEX_Write_Local32(1, s, 0x100, 7); },
     kRefusedArgument, kRefusedArgument, 1, [] { return std::uint64_t{PlxSim_ReadRegister(0, 0x00)}; }, 0},
    {"write at 0xFFFFFFFC", [](std::int32_t *s) -> std::int64_t { return TALVEX_Write_Local32(1, s, 0xFFFFFFFC, 7); },
     kRefusedArgument, kRefusedArgument, 1, [] { return std::uint64_t{PlxSim_ReadRegister(0, 0xFC)}; }, 0},

    // Only bit 0 of a channel counts.
    {"open channel 2", [](std::int32_t *s) -> std::int64_t { return TALVEX_Open_DMA_Channel(1, 2, s); },
     TALVEX_STATUS_SUCCESS, kEarlier, 1},
    {"open channel 0xFFFFFFFE, channel 0 again",
     [](std::int32_t *s) -> std::int64_t { return TALVEX_Open_DMA_Channel(1, 0xFFFFFFFE, s); }, kChannelState,
     kChannelState, 1},
    {"open channel 3", [](std::int32_t *s) -> std::int64_t { return TALVEX_Open_DMA_Channel(1, 3, s); },
     TALVEX_STATUS_SUCCESS, kEarlier, 1},
    {"open channel 0x80000001, channel 1 again",
     [](std::int32_t *s) -> std::int64_t { return TALVEX_Open_DMA_Channel(1, 0x80000001, s); }, kChannelState,
     kChannelState, 1},
    {"input on channel 0xFFFFFFFF",
     [](std::int32_t *s) -> std::int64_t { return TALVEX_DMA_FROM_Buffer(1, 0xFFFFFFFF, 16, words, s); }, 16,
     kEarlier, 1},
    {"output on channel 0xFFFFFFFE",
     [](std::int32_t *s) -> std::int64_t { return TALVEX_DMA_TO_Buffer(1, 0xFFFFFFFE, 16, words, s); }, 16,
     kEarlier, 1, [] { return std::uint64_t{PlxSim_PopOutput(0, words, 16)}; }, 16},
    {"close channel 0x7FFFFFFF", [](std::int32_t *s) -> std::int64_t { return TALVEX_Close_DMA_Channel(1, 0x7FFFFFFF, s); },
     TALVEX_STATUS_SUCCESS, kEarlier, 1},
    {"input on channel 3, closed now",
     [](std::int32_t *s) -> std::int64_t { return TALVEX_DMA_FROM_Buffer(1, 3, 16, words, s); }, 0, kChannelState,
     1},
    {"close channel 2", [](std::int32_t *s) -> std::int64_t { return TALVEX_Close_DMA_Channel(1, 2, s); },
     TALVEX_STATUS_SUCCESS, kEarlier, 1},
    {"close channel 4, closed now", [](std::int32_t *s) -> std::int64_t { return TALVEX_Close_DMA_Channel(1, 4, s); },
     kChannelState, kChannelState, 1},

    // Selections: bits that name no field's value, or nothing at all, are
    // passed over; bits 12-31 of InterruptControl stay. The register holds
    // 0x12345 at the start.
    {"enable, only fourth bits and bits 12-31",
     [](std::int32_t *s) -> std::int64_t { return TALVEX_EnableInterrupt(1, static_cast<std::int32_t>(0xFFFFF888), 0, s); },
     0x345, kEarlier, 3, interrupt_control, 0x12345},
    {"the bridge gets the local input and the general enable", nullptr, 0, kEarlier, 0,
     [] { return last_sources("PlxPci_InterruptEnable"); }, 0x05},
    {"disable, only bits 12-31",
     [](std::int32_t *s) -> std::int64_t {
         // The selection has no bit in the three fields, so 0x345 survives below the upper bits.
         // The function returns nothing, hence the 0 for the row's result.
         TALVEX_DisableInterrupt(1, static_cast<std::int32_t>(0xFFFFF000), 0, s);
         return 0;
     },
     0, kEarlier, 2, interrupt_control, 0x12345},
    {"enable, every bit", [](std::int32_t *s) -> std::int64_t { return TALVEX_EnableInterrupt(1, -1, 0, s); }, 0x777,
     kEarlier, 3, interrupt_control, 0x12777},
    {"disable, every bit: bits 12-31 stay, the bridge is not called",
     [](std::int32_t *s) -> std::int64_t {
         // The row before left 0x12777; clearing the three fields gives 0x12000. That is not 0, so
         // the bridge's local input stays enabled and the count remains at two calls.
         TALVEX_DisableInterrupt(1, -1, 0, s);
         return 0;
     },
     0, kEarlier, 2, interrupt_control, 0x12000},
    {"enable a DMA channel, selection 0x7FFF0000",
     [](std::int32_t *s) -> std::int64_t { return TALVEX_EnableInterrupt(1, 0x7FFF0000, 1, s); }, 0x7FFF0000,
     kEarlier, 1, [] { return last_sources("PlxPci_InterruptEnable"); }, 0x81},
    {"disable a DMA channel, selection 0x100, source -1",
     [](std::int32_t *s) -> std::int64_t {
         // A source of -1 still selects the DMA side, unlike in registration, where 0x101 falls
         // back to the local interrupt. The expected 0x80 is channel 1 without the general enable
         // bit, which the enable row above had as 0x81.
         TALVEX_DisableInterrupt(1, 0x100, -1, s);
         return 0;
     },
     0, kEarlier, 1, [] { return last_sources("PlxPci_InterruptDisable"); }, 0x80},
    {"register, source type 0x101 is not 1: the local interrupt",
     [](std::int32_t *s) -> std::int64_t { return TALVEX_Register_Interrupt_Notify(1, &passed_notify, 0, 0x101, s); },
     TALVEX_STATUS_SUCCESS, kEarlier, 1, [] { return last_sources("ZK_RegisterForNotification"); }, 0x04},
    {"cancel", [](std::int32_t *s) -> std::int64_t { return TALVEX_Cancel_Interrupt_Notify(1, &passed_notify, s); },
     TALVEX_STATUS_SUCCESS, kEarlier, 1, [] { return std::uint64_t{PlxSim_Notifications(0)}; }, 0},
    {"register, DMA with channel selector 0x10: channel 1",
     [](std::int32_t *s) -> std::int64_t { return TALVEX_Register_Interrupt_Notify(1, &passed_notify, 0x10, 1, s); },
     TALVEX_STATUS_SUCCESS, kEarlier, 1, [] { return last_sources("ZK_RegisterForNotification"); }, 0x80},
    {"cancel again", [](std::int32_t *s) -> std::int64_t { return TALVEX_Cancel_Interrupt_Notify(1, &passed_notify, s); },
     TALVEX_STATUS_SUCCESS, kEarlier, 1},

    // Modes: the bits above the field are dropped. BoardControl holds 0.
    {"input mode 0xFFFFFFF3", [](std::int32_t *s) -> std::int64_t { return TALVEX_Set_Input_Mode(1, s, 0xFFFFFFF3); },
     TALVEX_STATUS_SUCCESS, kEarlier, 2, written, 0x3},
    {"output mode 0xFFFFFFFE", [](std::int32_t *s) -> std::int64_t { return TALVEX_Set_Output_Mode(1, s, 0xFFFFFFFE); },
     TALVEX_STATUS_SUCCESS, kEarlier, 2, written, 0x3},
    {"output mode 0x80000003", [](std::int32_t *s) -> std::int64_t { return TALVEX_Set_Output_Mode(1, s, 0x80000003); },
     TALVEX_STATUS_SUCCESS, kEarlier, 2, written, 0x103},

    // An allocation flag of 0x80 reaches the bridge as 1.
    {"allocate with flag 0x80",
     [](std::int32_t *s) -> std::int64_t {
         passed_buffer = HostBuffer{};
         // The record is cleared and its size set again on each run, so nothing from an earlier
         // allocation is carried in. The next row frees this buffer and expects 2 still held, the
         // board's own pair.
         passed_buffer.Size = 0x1000;
         return TALVEX_Get_Physical_Memory(1, &passed_buffer, 0x80, s);
     },
     0x1000, kEarlier, 2, [] { return std::uint64_t{passed_buffer.ApiPrivate[0]}; }, 1},
    {"free it", [](std::int32_t *s) -> std::int64_t { return TALVEX_Free_Physical_Memory(1, &passed_buffer, s); },
     TALVEX_STATUS_SUCCESS, kEarlier, 2, [] { return std::uint64_t{PlxSim_BuffersHeld()}; }, 2},

    // Discovery without a report still finds the boards, and leaves the
    // open board open.
    {"discovery without a report", [](std::int32_t *) -> std::int64_t { return TALVEX_FindBoards(nullptr); }, 2,
     kEarlier, 3, [] { return std::uint64_t{PlxSim_DevicesOpen()}; }, 1},
};

// Plays kPassedOn from top to bottom on one open board. Each row is checked for its result, status
// word and number of bridge calls, and then, where it has an observer, for the state it left.
TEST_F(BadInput, PassedOnInputsReachTheBridgeAsTheContractSays) {
    std::int32_t status = TALVEX_STATUS_SUCCESS;
    // The fixture opened channel 0. It must be closed first, or the row that opens channel 2,
    // which means channel 0, would be refused.
    ASSERT_EQ(TALVEX_Close_DMA_Channel(1, 0, &status), TALVEX_STATUS_SUCCESS);
    // The selection rows expect exactly this start: 0x345 in the three fields and 0x12000 above
    // them, which must survive each enable and disable.
    PlxSim_WriteRegister(0, 0x04, 0x12345);
    for (const PassedOn &row : kPassedOn) {
        // A row without a call only looks at what the row before it left, and its result, status
        // and call count are not compared.
        if (row.call != nullptr) {
            std::int32_t word = kEarlier;
            // Taken anew for each row, so one wrong count does not spoil the rows after it.
            const std::uint32_t calls = total_calls();
            EXPECT_EQ(row.call(&word), row.result) << row.name;
            EXPECT_EQ(word, row.status) << row.name;
            EXPECT_EQ(total_calls() - calls, row.calls) << row.name;
        }
        // Runs last because an observer can change the board: the one for the output row pops the
        // 16 words that the row sent.
        if (row.observe != nullptr) EXPECT_EQ(row.observe(), row.observed) << row.name;
    }
}

}  // namespace
