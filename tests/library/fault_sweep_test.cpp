// Fault injection at every bridge call.
//
// Each exported function runs fault-free, then once for every call position
// k of what it calls outside the library (the bridge calls, and the
// calibration's event): once with call k failing, and once with every call
// from k on failing, each position failing with a status of its own. A model
// of each function's algorithm, written from its contract and independent of
// the library, tells for each such plan which calls are made in which order,
// what the status word ends with, what the function returns and what it
// leaves held. The simulator's counters and records must agree, and after
// the board is closed nothing is left: closing a device object releases
// what was allocated through it.
//
// One gtest case per (function, plan), so that ctest runs them side by side:
// the calibration's cases whose interrupt never comes each wait the full
// 10 s. Each case prints a "[sweep case]" line; run as one process, the
// binary prints the total.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "sim_fixture.h"
#if !defined(_WIN32)
#  include "talvex_events.h"
#endif

namespace {

using namespace talvex_test;

constexpr std::int32_t kSuccess = TALVEX_STATUS_SUCCESS;

// What a function calls outside the library: the bridge operations, at
// their places in plxsim.h's list (kOperations), and the calibration's
// event after them.
#define TALVEX_SWEEP_INDEX(operation) k_##operation,
enum OperationIndex : int { PLXSIM_OPERATIONS(TALVEX_SWEEP_INDEX) kBridgeCalls };
#undef TALVEX_SWEEP_INDEX
enum Call : int {
    Find = k_PlxPci_DeviceFind, Open = k_PlxPci_DeviceOpen, Close = k_PlxPci_DeviceClose,
    Read = k_PlxPci_PciBarSpaceRead, Write = k_PlxPci_PciBarSpaceWrite,
    IrqEnable = k_PlxPci_InterruptEnable, IrqDisable = k_PlxPci_InterruptDisable,
    Register = k_ZK_RegisterForNotification, Cancel = k_ZK_CancelNotification,
    Allocate = k_PlxPci_PhysicalMemoryAllocate, Map = k_PlxPci_PhysicalMemoryMap,
    Unmap = k_PlxPci_PhysicalMemoryUnmap, Free = k_PlxPci_PhysicalMemoryFree,
    DmaOpen = k_PlxPci_DmaChannelOpen, Transfer = k_PlxPci_DmaTransferBlock, DmaClose = k_PlxPci_DmaChannelClose,
    Event = kBridgeCalls,
};
static_assert(kOperations.size() == kBridgeCalls);

#if defined(_WIN32)
constexpr bool kEventsFailOnRequest = false;  // the kernel's events have no test hook
std::uint32_t events_open() { return 0; }
#else
constexpr bool kEventsFailOnRequest = true;
std::uint32_t events_open() { return TalvexEvents_Open(); }
#endif

// Which calls fail: none, the one at a position (1 = the first call), or
// every call from that position on. Position k fails with status_at(k).
struct Plan {
    enum Kind { kNone, kOnce, kFrom } kind = kNone;
    std::size_t at = 0;

    bool fails(std::size_t position) const {
        return (kind == kOnce && position == at) || (kind == kFrom && position >= at);
    }
    static std::uint32_t status_at(std::size_t position) { return 0x7000u + static_cast<std::uint32_t>(position); }
    std::string name() const {
        if (kind == kNone) return "fault_free";
        return (kind == kOnce ? "once_at_" : "from_") + std::to_string(at);
    }
};

// What the simulator and the event layer hold: host buffers, open device
// objects, notification registrations.
struct Held {
    int buffers = 0, devices = 0, notifications = 0;
};

// One run of a function's algorithm under a plan.
class Model {
public:
    Model(Plan plan, std::int32_t word, const std::map<std::uint32_t, std::uint32_t> &registers, Held initial)
        : word(word), registers(registers), initial(initial), plan_(plan) {}

    // One outside call; false when it fails, by the plan or by itself.
    bool attempt(Call call, bool fails_by_itself = false) {
        calls.push_back(call);
        failed_ = plan_.fails(calls.size()) ? Plan::status_at(calls.size()) : 0;
        if (failed_ == 0 && fails_by_itself) failed_ = PLXSIM_STATUS_NO_DEVICE;
        return failed_ == 0;
    }
    // One bridge call of a function with a status word: a failure is stored.
    bool ok(Call call) {
        if (attempt(call)) return true;
        word = static_cast<std::int32_t>(failed_);
        return false;
    }
    // The same, as the status the call returned.
    std::int32_t status(Call call) { return ok(call) ? kSuccess : static_cast<std::int32_t>(failed_); }

    // TALVEX_Read_Local32 and TALVEX_Write_Local32 on the board's registers;
    // a failed read gives 0.
    std::uint32_t read(std::uint32_t offset) { return ok(Read) ? registers[offset] : 0; }
    std::int32_t write(std::uint32_t offset, std::uint32_t value) {
        last_written = value;
        const std::int32_t result = status(Write);
        if (result == kSuccess) registers[offset] = value;
        return result;
    }

    std::vector<Call> calls;
    std::int32_t word;
    std::map<std::uint32_t, std::uint32_t> registers;
    std::int64_t last_written = -1;  // the value of the last register write, -1 for none
    const Held initial;              // what the set-up holds
    Held held{};                     // what the call adds to it (negative: releases)

private:
    Plan plan_;
    std::uint32_t failed_ = 0;
};

// The exported functions that others are built from, as their contracts
// give them.

// TALVEX_Get_Physical_Memory: no mapping after a failed allocation; the size
// provided, or 0.
std::uint32_t get_memory(Model &m, std::uint32_t size) {
    if (!m.ok(Allocate)) return 0;
    ++m.held.buffers;
    return m.ok(Map) ? size : 0;
}

// TALVEX_Free_Physical_Memory: both calls always; the free's status.
std::int32_t free_memory(Model &m) {
    m.ok(Unmap);
    const std::int32_t freed = m.status(Free);
    if (freed == kSuccess) --m.held.buffers;
    return freed;
}

// A read-modify-write of the board control operations: the write follows
// a failed read too; its status is the result.
template <class Change>
std::int32_t read_modify_write(Model &m, std::uint32_t offset, Change change) {
    const std::uint32_t value = m.read(offset);
    return m.write(offset, change(value));
}

constexpr std::uint32_t kFieldMask[3] = {0x00F, 0x0F0, 0xF00};
constexpr std::uint32_t kValueMask[3] = {0x007, 0x070, 0x700};

// TALVEX_EnableInterrupt.
std::int32_t enable(Model &m, std::int32_t selection, std::int32_t source) {
    std::int32_t result = selection;
    if (source == 0) {
        const auto wanted = static_cast<std::uint32_t>(selection);
        std::uint32_t value = m.read(0x04);
        for (int f = 0; f < 3; ++f) {
            if ((wanted & kValueMask[f]) != 0) value &= ~kFieldMask[f];
        }
        value |= wanted & 0x777u;
        m.write(0x04, value);
        result = static_cast<std::int32_t>(value & 0x777u);
    }
    m.ok(IrqEnable);
    return result;
}

// TALVEX_DisableInterrupt: the bridge only when the register was written as 0.
void disable(Model &m, std::int32_t selection, std::int32_t source) {
    if (source == 0) {
        std::uint32_t value = m.read(0x04);
        for (const std::uint32_t field : kFieldMask) {
            if ((static_cast<std::uint32_t>(selection) & field) != 0) value &= ~field;
        }
        m.write(0x04, value);
        if (value != 0) return;
    }
    m.ok(IrqDisable);
}

// ---- The rows ----------------------------------------------------------------

constexpr std::uint32_t kWords = 16;
constexpr std::uint32_t kGuard = 4;
constexpr std::uint32_t kFill = 0xDEADBEEF;
constexpr std::uint32_t kOwnBufferSize = 0x1000;

// What a case hands the function, and looks at afterwards.
struct State {
    std::vector<std::uint32_t> words = std::vector<std::uint32_t>(kWords + kGuard, kFill);
    HostBuffer buffer{};
    NotifyObject notify{};
    char report[TALVEX_REPORT_SIZE] = {};
};

// The simulated devices of every case: two boards with a device of another
// vendor between them. Board 1 is device 0.
void add_devices() {
    PlxSim_AddDevice(kPlx, 0x2306, 1, 4);
    PlxSim_AddDevice(kOtherVendor, 0x1533, 1, 5);
    PlxSim_AddDevice(kPlx, 0x3100, 2, 8);
}
constexpr int kDevices = 3;
constexpr std::int32_t kBoardsFound = 2;

void found(State &) {
    add_devices();
    TALVEX_FindBoards(nullptr);
}
void opened(State &s) {
    found(s);
    TALVEX_Get_Handle(nullptr, 1);
}
void channel_open(State &s) {
    opened(s);
    TALVEX_Open_DMA_Channel(1, 0, nullptr);
}
void registered(State &s) {
    opened(s);
    TALVEX_Register_Interrupt_Notify(1, &s.notify, 0, 0, nullptr);
}
void own_buffer(State &s) {
    opened(s);
    s.buffer.Size = kOwnBufferSize;
    TALVEX_Get_Physical_Memory(1, &s.buffer, 0, nullptr);
}
// Board 1 opened, but one of its buffers was not obtained.
void without_input_buffer(State &s) {
    found(s);
    PlxSim_FailCall(kOperations[Allocate], 1, kInjected);
    TALVEX_Get_Handle(nullptr, 1);
}
void without_output_buffer(State &s) {
    found(s);
    PlxSim_FailCall(kOperations[Allocate], 2, kInjected);
    TALVEX_Get_Handle(nullptr, 1);
}
// The bridge's local interrupt and field 0 of InterruptControl are on
// before the calibration, so that the calibration's interrupt still comes
// when the call's own arming fails; only a failed registration or a failed
// start leaves the wait to its 10 s.
void calibration_armed(State &s) {
    opened(s);
    PlxSim_SetAutocal(0, 1, 1, 1);
    TALVEX_EnableInterrupt(1, 1, 0, nullptr);
}

void cancel_notify(State &s) { TALVEX_Cancel_Interrupt_Notify(1, &s.notify, nullptr); }
void free_own_buffer(State &s) { TALVEX_Free_Physical_Memory(1, &s.buffer, nullptr); }
void close_channel(State &) { TALVEX_Close_DMA_Channel(1, 0, nullptr); }

// What a row's own check sees.
using Check = void (*)(State &, std::int64_t result);

void report_lists_the_boards(State &s, std::int64_t result) {
    const std::string report = s.report;
    if (result == 0) {
        EXPECT_EQ(report, "No Devices Available\n");
    } else {
        EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), result) << report;
    }
}
// The array holds the board's sample sequence after a transfer, and is
// untouched after a failure; the guard words after it always.
void input_arrived_or_untouched(State &s, std::int64_t result) {
    for (std::uint32_t i = 0; i < kWords + kGuard; ++i) {
        const std::uint32_t expected = (result == kWords && i < kWords) ? i : kFill;
        ASSERT_EQ(s.words[i], expected) << "word " << i;
    }
}
// The board's output port received the words after a transfer, and
// nothing after a failure.
void output_arrived_or_not(State &s, std::int64_t result) {
    std::vector<std::uint32_t> received(kWords * 2);
    const std::uint32_t count = PlxSim_PopOutput(0, received.data(), static_cast<std::uint32_t>(received.size()));
    ASSERT_EQ(count, result == kWords ? kWords : 0u);
    EXPECT_TRUE(std::equal(received.begin(), received.begin() + count, s.words.begin()));
}
// A board whose device closed keeps no buffer address: both transfers
// return at once, with no bridge call and no status, and touch nothing.
void closed_board_moves_nothing(State &s, std::int64_t result) {
    if (result != kSuccess) return;
    const std::uint32_t calls = total_calls();
    std::int32_t word = kEarlier;
    EXPECT_EQ(TALVEX_DMA_TO_Buffer(1, 0, kWords, s.words.data(), &word), 0u);
    EXPECT_EQ(TALVEX_DMA_FROM_Buffer(1, 0, kWords, s.words.data(), &word), 0u);
    EXPECT_EQ(total_calls(), calls);
    EXPECT_EQ(word, kEarlier);
    input_arrived_or_untouched(s, 0);
}
void output_words(State &s) {
    for (std::uint32_t i = 0; i < kWords; ++i) s.words[i] = 0x5000u + i;
    found(s);
}

struct Row {
    const char *name;
    void (*setup)(State &);
    std::int64_t (*act)(State &, std::int32_t *word);
    std::int64_t (*model)(Model &);
    Held initial{};
    std::map<std::uint32_t, std::uint32_t> registers{};  // the board's, before the call
    Check check = nullptr;
    void (*cleanup)(State &) = nullptr;  // before the board is closed
};

// The input and output transfers share their model.
std::int64_t transfer(Model &m) { return m.ok(Transfer) ? kWords : 0; }

const Held kOpenBoard{2, 1, 0};
const Held kOpenBoardAndOwnBuffer{3, 1, 0};
const Held kOpenBoardAndRegistration{2, 1, 1};
// What is left of board 1 when one of its buffers was not obtained: the
// device, and nothing else.
const Held kOpenDeviceOnly{0, 1, 0};

// The functions' rows. Boards are found with their count of 2; board 1 is
// the one used. Where the function takes a register's content, the board
// holds `registers` before the call.
const Row kRows[] = {
    {"FindBoards", [](State &) { add_devices(); },
     [](State &s, std::int32_t *) -> std::int64_t { return TALVEX_FindBoards(s.report); },
     [](Model &m) -> std::int64_t {
         // Device 1 is of another vendor; there is no device 3. No status word.
         constexpr bool kBoard[kDevices] = {true, false, true};
         std::int64_t count = 0;
         for (int device = 0;; ++device) {
             if (!m.attempt(Find, device >= kDevices)) break;
             if (kBoard[device] && ++count == TALVEX_MAX_BOARDS) break;
         }
         return count;
     },
     {}, {}, report_lists_the_boards},

    {"Get_Handle", found, [](State &, std::int32_t *w) -> std::int64_t { return TALVEX_Get_Handle(w, 1); },
     [](Model &m) -> std::int64_t {
         if (!m.ok(Open)) return -1;
         ++m.held.devices;
         if (get_memory(m, TALVEX_HOST_BUFFER_SIZE) == 0) {
             m.word = TALVEX_STATUS_NO_RESOURCE;
             return -1;
         }
         if (get_memory(m, TALVEX_HOST_BUFFER_SIZE) == 0) {
             m.word = TALVEX_STATUS_NO_RESOURCE;  // then the input buffer's release may store over it
             free_memory(m);
             return -1;
         }
         return kBoardsFound;
     }},

    // A number that no record holds: the board count, no call, no status.
    {"Get_Handle_unknown_board", found,
     [](State &, std::int32_t *w) -> std::int64_t { return TALVEX_Get_Handle(w, 3); },
     [](Model &) -> std::int64_t { return kBoardsFound; }},

    {"Close_Handle", opened, [](State &, std::int32_t *w) -> std::int64_t { return TALVEX_Close_Handle(1, w); },
     [](Model &m) -> std::int64_t {
         const std::int32_t on_entry = m.word;
         free_memory(m);
         free_memory(m);
         const std::int32_t closed = m.status(Close);
         if (closed == kSuccess) {
             // The word gets its value on entry back, and the device object
             // takes every buffer allocated through it along, also one whose
             // release failed.
             m.word = on_entry;
             --m.held.devices;
             m.held.buffers = -m.initial.buffers;
         }
         return closed;
     },
     kOpenBoard, {}, closed_board_moves_nothing},

    {"Read_Local32", opened,
     [](State &, std::int32_t *w) -> std::int64_t { return TALVEX_Read_Local32(1, w, 0x1C); },
     [](Model &m) -> std::int64_t { return m.read(0x1C); }, kOpenBoard, {{0x1C, 0xCAFE0001}}},

    {"Write_Local32", opened,
     [](State &, std::int32_t *w) -> std::int64_t { return TALVEX_Write_Local32(1, w, 0x1C, 0x5A5A0000); },
     [](Model &m) -> std::int64_t { return m.write(0x1C, 0x5A5A0000); }, kOpenBoard},

    {"Initialize", opened, [](State &, std::int32_t *w) -> std::int64_t { return TALVEX_Initialize(1, w); },
     [](Model &m) -> std::int64_t { return m.write(0x00, 0x8000); }, kOpenBoard, {{0x00, 0x2F0F}}},

    {"Set_Input_Mode", opened,
     [](State &, std::int32_t *w) -> std::int64_t { return TALVEX_Set_Input_Mode(1, w, 0x13); },
     [](Model &m) -> std::int64_t {
         return read_modify_write(m, 0x00, [](std::uint32_t v) { return (v & ~0xFu) | 0x3u; });
     },
     kOpenBoard, {{0x00, 0x10F}}},

    {"Set_Output_Mode", opened,
     [](State &, std::int32_t *w) -> std::int64_t { return TALVEX_Set_Output_Mode(1, w, 1); },
     [](Model &m) -> std::int64_t {
         return read_modify_write(m, 0x00, [](std::uint32_t v) { return v | 0x100u; });
     },
     kOpenBoard, {{0x00, 0x00F}}},

    {"Clear_Input_Buffer", opened,
     [](State &, std::int32_t *w) -> std::int64_t { return TALVEX_Clear_Input_Buffer(1, w); },
     [](Model &m) -> std::int64_t {
         return read_modify_write(m, 0x0C, [](std::uint32_t v) { return v | 0x8000u; });
     },
     kOpenBoard, {{0x0C, 0x12340007}}},

    {"Clear_Output_Buffer", opened,
     [](State &, std::int32_t *w) -> std::int64_t { return TALVEX_Clear_Output_Buffer(1, w); },
     [](Model &m) -> std::int64_t {
         return read_modify_write(m, 0x1C, [](std::uint32_t v) { return v | 0x8000u; });
     },
     kOpenBoard, {{0x1C, 0x00000005}}},

    {"Autocal", calibration_armed, [](State &, std::int32_t *w) -> std::int64_t { return TALVEX_Autocal(1, w); },
     [](Model &m) -> std::int64_t {
         if (!m.attempt(Event)) {
             m.word = TALVEX_STATUS_NO_RESOURCE;
             return TALVEX_AUTOCAL_NO_EVENT;
         }
         enable(m, 1, 0);
         const bool registration = m.ok(Register);
         if (registration) ++m.held.notifications;
         const bool started =
             read_modify_write(m, 0x00, [](std::uint32_t v) { return v | 0x2000u; }) == kSuccess;
         // The calibration ends: AutocalStart clear, AutocalResult the board's 1.
         if (started) m.registers[0x00] = (m.registers[0x00] & ~0x2000u) | 0x4000u;
         const bool signalled = registration && started;
         // A registration that a failed cancel leaves ends when the board closes.
         if (m.ok(Cancel) && registration) --m.held.notifications;
         disable(m, 1, 0);
         const std::uint32_t control = m.read(0x00);
         if (!signalled) return TALVEX_AUTOCAL_TIMED_OUT;
         return (control >> 14) & 1u;
     },
     kOpenBoard, {{0x00, 0x0000}, {0x04, 0x001}}},

    {"EnableInterrupt_local", opened,
     [](State &, std::int32_t *w) -> std::int64_t { return TALVEX_EnableInterrupt(1, 0x123, 0, w); },
     [](Model &m) -> std::int64_t { return enable(m, 0x123, 0); }, kOpenBoard, {{0x04, 0xF8F}}},

    {"EnableInterrupt_dma", opened,
     [](State &, std::int32_t *w) -> std::int64_t { return TALVEX_EnableInterrupt(1, 7, 1, w); },
     [](Model &m) -> std::int64_t { return enable(m, 7, 1); }, kOpenBoard},

    // The last field cleared: the bridge's local input goes off too.
    {"DisableInterrupt_local_last_field", opened,
     [](State &, std::int32_t *w) -> std::int64_t {
         TALVEX_DisableInterrupt(1, 0x001, 0, w);
         return 0;
     },
     [](Model &m) -> std::int64_t {
         disable(m, 0x001, 0);
         return 0;
     },
     kOpenBoard, {{0x04, 0x003}}},

    // Field 1 stays: no bridge call, unless a failed read made the value 0.
    {"DisableInterrupt_local_field_stays", opened,
     [](State &, std::int32_t *w) -> std::int64_t {
         TALVEX_DisableInterrupt(1, 0x00F, 0, w);
         return 0;
     },
     [](Model &m) -> std::int64_t {
         disable(m, 0x00F, 0);
         return 0;
     },
     kOpenBoard, {{0x04, 0x021}}},

    {"DisableInterrupt_dma", opened,
     [](State &, std::int32_t *w) -> std::int64_t {
         TALVEX_DisableInterrupt(1, 0, 1, w);
         return 0;
     },
     [](Model &m) -> std::int64_t {
         disable(m, 0, 1);
         return 0;
     },
     kOpenBoard},

    {"Register_Interrupt_Notify", opened,
     [](State &s, std::int32_t *w) -> std::int64_t { return TALVEX_Register_Interrupt_Notify(1, &s.notify, 0, 0, w); },
     [](Model &m) -> std::int64_t {
         const std::int32_t result = m.status(Register);
         if (result == kSuccess) ++m.held.notifications;
         return result;
     },
     kOpenBoard, {}, nullptr, cancel_notify},

    {"Cancel_Interrupt_Notify", registered,
     [](State &s, std::int32_t *w) -> std::int64_t { return TALVEX_Cancel_Interrupt_Notify(1, &s.notify, w); },
     [](Model &m) -> std::int64_t {
         const std::int32_t result = m.status(Cancel);
         if (result == kSuccess) --m.held.notifications;
         return result;
     },
     kOpenBoardAndRegistration, {}, nullptr, cancel_notify},

    {"Get_Physical_Memory", opened,
     [](State &s, std::int32_t *w) -> std::int64_t {
         s.buffer.Size = kOwnBufferSize;
         return TALVEX_Get_Physical_Memory(1, &s.buffer, 0, w);
     },
     [](Model &m) -> std::int64_t { return get_memory(m, kOwnBufferSize); }, kOpenBoard, {}, nullptr,
     free_own_buffer},

    {"Free_Physical_Memory", own_buffer,
     [](State &s, std::int32_t *w) -> std::int64_t { return TALVEX_Free_Physical_Memory(1, &s.buffer, w); },
     [](Model &m) -> std::int64_t { return free_memory(m); }, kOpenBoardAndOwnBuffer, {}, nullptr, free_own_buffer},

    {"Open_DMA_Channel", opened,
     [](State &, std::int32_t *w) -> std::int64_t { return TALVEX_Open_DMA_Channel(1, 0, w); },
     [](Model &m) -> std::int64_t { return m.status(DmaOpen); }, kOpenBoard, {}, nullptr, close_channel},

    {"DMA_FROM_Buffer", channel_open,
     [](State &s, std::int32_t *w) -> std::int64_t { return TALVEX_DMA_FROM_Buffer(1, 0, kWords, s.words.data(), w); },
     transfer, kOpenBoard, {}, input_arrived_or_untouched, close_channel},

    {"DMA_FROM_Buffer_without_input_buffer", without_input_buffer,
     [](State &s, std::int32_t *w) -> std::int64_t { return TALVEX_DMA_FROM_Buffer(1, 0, kWords, s.words.data(), w); },
     [](Model &) -> std::int64_t { return 0; }, kOpenDeviceOnly, {}, input_arrived_or_untouched},

    {"DMA_TO_Buffer",
     [](State &s) {
         output_words(s);
         TALVEX_Get_Handle(nullptr, 1);
         TALVEX_Open_DMA_Channel(1, 0, nullptr);
     },
     [](State &s, std::int32_t *w) -> std::int64_t { return TALVEX_DMA_TO_Buffer(1, 0, kWords, s.words.data(), w); },
     transfer, kOpenBoard, {}, output_arrived_or_not, close_channel},

    // No output buffer: nothing done and no status written.
    {"DMA_TO_Buffer_without_output_buffer",
     [](State &s) {
         output_words(s);
         without_output_buffer(s);
     },
     [](State &s, std::int32_t *w) -> std::int64_t { return TALVEX_DMA_TO_Buffer(1, 0, kWords, s.words.data(), w); },
     [](Model &) -> std::int64_t { return 0; }, kOpenDeviceOnly, {}, output_arrived_or_not},

    {"Close_DMA_Channel", channel_open,
     [](State &, std::int32_t *w) -> std::int64_t { return TALVEX_Close_DMA_Channel(1, 0, w); },
     [](Model &m) -> std::int64_t { return m.status(DmaClose); }, kOpenBoard},
};

// ---- The cases ---------------------------------------------------------------

struct Case {
    const Row *row;
    Plan plan;
    std::string name() const { return std::string(row->name) + "_" + plan.name(); }
    friend void PrintTo(const Case &c, std::ostream *os) { *os << c.name(); }
};

struct Expected {
    Model model;
    std::int64_t result;
};

Expected expect(const Row &row, Plan plan) {
    Model m(plan, kEarlier, row.registers, row.initial);
    const std::int64_t result = row.model(m);
    return {m, result};
}

std::vector<Case> all_cases() {
    std::vector<Case> cases;
    for (const Row &row : kRows) {
        cases.push_back({&row, {}});
        const std::vector<Call> calls = expect(row, {}).model.calls;
        for (std::size_t k = 1; k <= calls.size(); ++k) {
            if (calls[k - 1] == Event && !kEventsFailOnRequest) continue;
            cases.push_back({&row, {Plan::kOnce, k}});
            // Every call from k on: a case of its own when a call after k is made.
            if (expect(row, {Plan::kFrom, k}).model.calls.size() > k) cases.push_back({&row, {Plan::kFrom, k}});
        }
    }
    return cases;
}

Held held_now() {
    Held held{static_cast<int>(PlxSim_BuffersHeld()), static_cast<int>(PlxSim_DevicesOpen()), 0};
    for (int device = 0; device < kDevices; ++device) held.notifications += static_cast<int>(PlxSim_Notifications(device));
    return held;
}

std::array<std::uint32_t, kBridgeCalls> call_counts() {
    std::array<std::uint32_t, kBridgeCalls> counts{};
    for (int op = 0; op < kBridgeCalls; ++op) counts[op] = PlxSim_CallCount(kOperations[op]);
    return counts;
}

int cases_run = 0;

class Total : public ::testing::Environment {
    void TearDown() override {
        std::printf("[sweep] %d cases run, of %zu in all, over %zu rows\n", cases_run, all_cases().size(),
                    std::size(kRows));
    }
};
[[maybe_unused]] ::testing::Environment *const total = ::testing::AddGlobalTestEnvironment(new Total);

class Sweep : public SimTest, public ::testing::WithParamInterface<Case> {};

TEST_P(Sweep, CallsStatusResultAndWhatIsLeftAgreeWithTheModel) {
    const Case &c = GetParam();
    const Row &row = *c.row;
    State s;
    row.setup(s);
    for (const auto &[offset, value] : row.registers) PlxSim_WriteRegister(0, offset, value);
    PlxSim_ClearFaults();
    const Held before = held_now();
    ASSERT_EQ(before.buffers, row.initial.buffers);
    ASSERT_EQ(before.devices, row.initial.devices);
    ASSERT_EQ(before.notifications, row.initial.notifications);

    // Arm the plan's failures at the calls the model says are made, each
    // with the status of its position.
    const Expected e = expect(row, c.plan);
    const std::vector<Call> &calls = e.model.calls;
    std::array<std::uint32_t, kBridgeCalls> expected_counts{};
    for (std::size_t j = 0; j < calls.size(); ++j) {
        const bool fails = c.plan.fails(j + 1);
        if (calls[j] == Event) {
#if !defined(_WIN32)
            if (fails) TalvexEvents_FailNextCreate();
#endif
            continue;
        }
        const std::uint32_t nth = ++expected_counts[calls[j]];
        if (fails) PlxSim_FailCall(kOperations[calls[j]], nth, Plan::status_at(j + 1));
    }

    const auto counts_before = call_counts();
    std::int32_t word = kEarlier;
    const std::int64_t result = row.act(s, &word);
    PlxSim_ClearFaults();

    // No call skipped and none added.
    const auto counts_after = call_counts();
    for (int op = 0; op < kBridgeCalls; ++op) {
        EXPECT_EQ(counts_after[op] - counts_before[op], expected_counts[op]) << kOperations[op];
    }
    EXPECT_EQ(word, e.model.word) << std::hex << "status word 0x" << word << ", expected 0x" << e.model.word;
    EXPECT_EQ(result, e.result);
    if (e.model.last_written >= 0) {
        std::uint32_t written = 0;
        ASSERT_EQ(PlxSim_LastRecord(kOperations[Write], &written, sizeof written), sizeof written);
        EXPECT_EQ(written, e.model.last_written) << "the last register write";
    }
    // What the call left held.
    const Held after = held_now();
    EXPECT_EQ(after.buffers - before.buffers, e.model.held.buffers) << "buffers";
    EXPECT_EQ(after.devices - before.devices, e.model.held.devices) << "device objects";
    EXPECT_EQ(after.notifications - before.notifications, e.model.held.notifications) << "registrations";
    EXPECT_EQ(events_open(), 0u) << "events";
    if (row.check != nullptr) row.check(s, result);

    // Released as an application would, and the board closed: nothing is
    // left but what no call can release any more.
    if (row.cleanup != nullptr) row.cleanup(s);
    TALVEX_Close_Handle(1, nullptr);
    const Held left = held_now();
    EXPECT_EQ(left.buffers, 0) << "buffers left";
    EXPECT_EQ(left.devices, 0) << "device objects left";
    EXPECT_EQ(left.notifications, 0) << "registrations left";
    EXPECT_EQ(events_open(), 0u) << "events left";

    ++cases_run;
    std::printf("[sweep case] %s: %zu calls\n", c.name().c_str(), calls.size());
}

INSTANTIATE_TEST_SUITE_P(Functions, Sweep, ::testing::ValuesIn(all_cases()),
                         [](const auto &info) { return info.param.name(); });

}  // namespace
