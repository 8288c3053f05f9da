// Call-sequence fuzzing: the input bytes pick a sequence of calls of the
// exported functions, with arbitrary board numbers, offsets, channels, word
// counts (up to and beyond a host buffer), selections, null and non-null
// pointers, interleaved with the simulator's devices, input words and
// injected faults. After each call the harness checks what must hold
// whatever the bridge answered:
//   - a call that the library must refuse (board 0 or above 10, a null
//     record or array, a word count beyond 32768) stores its code, returns
//     its refused result, makes no bridge call and touches no array;
//   - success is never stored; a word written without a bridge call is a
//     refusal; a failing status result is the one in the word;
//   - results lie in their range; a transfer touches the caller's array only
//     when it succeeds, and never past the requested count (guard words);
//   - the discovery report is one line per board, inside its buffer.
// Memory errors are the sanitizers' to find: among the steps are resets of
// the simulator under open boards, after which the library's records still
// hold the addresses of buffers that the reset released, and closes whose
// unmaps and frees are refused.
//
// The calibration is only called where it returns at once (a board number
// it refuses, or its event not created): an accepted one may wait 10 s.
#include "call_sequence.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "plxsim.h"
#include "register_map.h"
#include "talvex.h"
#include "talvex_bridge_operations.h"
#if !defined(_WIN32)
#  include "talvex_events.h"
#endif

namespace talvex_fuzz {

namespace {

// The bridge operations, from the bridge's list.
#define TALVEX_FUZZ_NAME(operation) #operation,
constexpr std::array kOperations = {TALVEX_BRIDGE_OPERATIONS(TALVEX_FUZZ_NAME)};
#undef TALVEX_FUZZ_NAME

constexpr std::int32_t kSuccess = TALVEX_STATUS_SUCCESS;
constexpr std::int32_t kUntouched = 0x5A5A5A5A;  // the status word before each call
constexpr std::uint32_t kPattern = 0xC0DEF00D;    // the caller's array before a transfer
constexpr std::uint32_t kGuardWords = 8;
constexpr std::size_t kMaxSteps = 96;

// Bridge statuses that the fuzzer injects: never success.
constexpr std::uint32_t kInjected[] = {PLXSIM_STATUS_FAILED, PLXSIM_STATUS_NOT_OPEN, 0x201, 0x2FF,
                                       0x0,                  0x80000000,             0xFFFFFFFF};

[[noreturn]] void violated(std::size_t step, const char *what, long long detail) {
    std::fprintf(stderr, "talvex fuzz: step %zu: %s (%lld, 0x%llX)\n", step, what, detail,
                 static_cast<unsigned long long>(detail));
    std::abort();
}

std::uint32_t total_calls() {
    std::uint32_t total = 0;
    for (const char *op : kOperations) total += PlxSim_CallCount(op);
    return total;
}

class Bytes {
public:
    Bytes(const std::uint8_t *data, std::size_t size) : p_(data), end_(data + size) {}
    bool empty() const { return p_ == end_; }
    std::uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
    std::uint32_t u32() {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value = value << 8 | byte();
        return value;
    }

private:
    const std::uint8_t *p_;
    const std::uint8_t *end_;
};

// A refusal the library must make, with its code; refused = false for a
// call that it passes on.
struct Refusal {
    bool refused = false;
    std::int32_t code = 0;
};

Refusal board_refusal(std::uint32_t board) { return {board == 0 || board > TALVEX_MAX_BOARDS, TALVEX_STATUS_INVALID_BOARD}; }

// The caller's array of a transfer: the requested words (at most a host
// buffer's) and guard words after them, in a heap block of exactly that
// size.
class Array {
public:
    explicit Array(std::uint32_t words)
        : count_(std::min<std::uint32_t>(words, TALVEX_MAX_WORDS)),
          words_(new std::uint32_t[count_ + kGuardWords]) {
        std::fill_n(words_.get(), count_ + kGuardWords, kPattern);
    }
    std::uint32_t *data() { return words_.get(); }
    // Words at or past `from` that no longer hold the pattern.
    bool changed_from(std::uint32_t from) const {
        return std::any_of(words_.get() + from, words_.get() + count_ + kGuardWords,
                           [](std::uint32_t w) { return w != kPattern; });
    }

private:
    std::uint32_t count_;
    std::unique_ptr<std::uint32_t[]> words_;
};

class Harness {
public:
    explicit Harness(Bytes bytes) : in_(bytes) {}

    void run() {
        add_devices(in_.byte());
        board_count_ = TALVEX_FindBoards(nullptr);
        while (!in_.empty() && step_ < kMaxSteps) {
            ++step_;
            const std::uint8_t op = in_.byte();
            const std::uint32_t before = total_calls();
            act(op);
            const std::uint32_t after = total_calls();  // a reset starts the counters again
            if (trace_) std::fprintf(stderr, "step %zu: action %d, %u bridge calls, word 0x%X\n", step_, op % 27,
                                     after >= before ? after - before : after, static_cast<unsigned>(word_));
        }
        finish();
    }

private:
    // ---- Picking arguments ----------------------------------------------
    std::uint32_t board() {
        const std::uint8_t b = in_.byte();
        switch (b % 16) {
        case 0: return 0;
        case 11: return 11;
        case 12: return 0xFFFFFFFF;
        case 13: return 0x80000001;
        case 14: return in_.u32();
        case 15: return 1;
        default: return b % 16;
        }
    }
    std::uint32_t offset() {
        const std::uint8_t b = in_.byte();
        namespace regs = talvex::regs;
        static_assert(std::size(regs::kRegisters) == 6, "cases 0-5 pick the registers of the map");
        switch (b % 10) {
        case 6: return (b & 0x3Fu) * regs::kRegisterBytes;  // anywhere in the window
        case 7: return regs::kWindowBytes;
        case 8: return in_.u32();      // unaligned, out of the window, anything
        case 9: return 0x02;
        default: return regs::kRegisters[b % 10].offset;
        }
    }
    std::uint32_t words() {
        const std::uint8_t b = in_.byte();
        switch (b % 10) {
        case 0: return 0;
        case 1: return 1 + (b >> 4);
        case 2: return TALVEX_MAX_WORDS;
        case 3: return TALVEX_MAX_WORDS - 1;
        case 4: return TALVEX_MAX_WORDS + 1;
        case 5: return 0xFFFFFFFF;
        case 6: return 0x40000000;  // 4 x words wraps to 0 in 32 bits
        case 7: return in_.u32() % (2 * TALVEX_MAX_WORDS);
        default: return in_.byte();
        }
    }
    std::int32_t selection() {
        const std::uint8_t b = in_.byte();
        if (b < 0x80) return b & 0x7F;                  // fields 0 and 1, and a stray fourth bit
        if (b < 0xC0) return static_cast<std::int32_t>((b & 0x3Fu) << 5);  // fields 1 and 2
        return static_cast<std::int32_t>(in_.u32());   // anything
    }
    // The caller's status word, or none.
    std::int32_t *status() {
        word_ = kUntouched;
        return (in_.byte() % 8 == 0) ? nullptr : &word_;
    }

    // ---- Checking ---------------------------------------------------------
    void require(bool holds, const char *what, long long detail = 0) const {
        if (!holds) violated(step_, what, detail);
    }
    bool word_written(const std::int32_t *word) const { return word != nullptr && *word != kUntouched; }

    // Runs one call and checks what holds for every call: the refusal, or
    // the word after a passed-on call.
    template <class Call>
    auto checked(const std::int32_t *word, Refusal refusal, Call call) {
        const std::uint32_t before = total_calls();
        const auto result = call();
        const std::uint32_t made = total_calls() - before;
        if (refusal.refused) {
            require(made == 0, "a refused call reached the bridge", made);
            if (word != nullptr) require(*word == refusal.code, "a refused call stored another code", *word);
        } else if (word != nullptr) {
            require(*word != kSuccess, "success was stored");
            require(made > 0 || *word == kUntouched, "the word was written without a bridge call", *word);
        }
        return result;
    }
    // A result that is a status: a failing one is also in the word.
    void status_result(const std::int32_t *word, Refusal refusal, std::int32_t result) const {
        if (refusal.refused) {
            require(result == refusal.code, "a refused call returned another result", result);
        } else if (word != nullptr && result != kSuccess) {
            require(*word == result, "the failing status returned is not the one stored", *word);
        }
    }

    // ---- The steps ----------------------------------------------------------
    void act(std::uint8_t op) {
        switch (op % 27) {
        case 0: return find_boards();
        case 1: return get_handle();
        case 2: return close_handle();
        case 3: return read_local();
        case 4: return write_local();
        case 5: return board_operation(0);
        case 6: return board_operation(1);
        case 7: return board_operation(2);
        case 8: return board_operation(3);
        case 9: return board_operation(4);
        case 10: return autocal();
        case 11: return enable_interrupt();
        case 12: return disable_interrupt();
        case 13: return notification(true);
        case 14: return notification(false);
        case 15: return get_memory();
        case 16: return free_memory();
        case 17: return channel(true);
        case 18: return transfer_from();
        case 19: return transfer_to();
        case 20: return channel(false);
        case 21: return inject_fault();
        case 22: return reset_simulator();
        case 23: return PlxSim_ClearFaults();
        case 24: return push_input();
        case 25: return poke_board();
        default: return add_devices(in_.byte());
        }
    }

    void add_devices(std::uint8_t b) {
        // Up to 11 boards, some with a device of another vendor before them.
        for (int i = 0; i < b % 12; ++i) {
            if ((b >> 4 & 1 << (i % 4)) != 0) PlxSim_AddDevice(0x8086, 0x1533, 0, static_cast<std::uint8_t>(i));
            PlxSim_AddDevice(0x10B5, static_cast<std::uint16_t>(0x2306 + i), 1, static_cast<std::uint8_t>(i));
        }
    }

    void find_boards() {
        const bool with_report = in_.byte() % 4 != 0;
        std::unique_ptr<char[]> report(new char[TALVEX_REPORT_SIZE]);
        std::memset(report.get(), 'x', TALVEX_REPORT_SIZE);
        const std::uint32_t found = TALVEX_FindBoards(with_report ? report.get() : nullptr);
        require(found <= TALVEX_MAX_BOARDS, "more boards than the table holds", found);
        board_count_ = found;
        if (!with_report) return;
        const char *text = report.get();
        const std::size_t length = strnlen(text, TALVEX_REPORT_SIZE);
        require(length < TALVEX_REPORT_SIZE, "the report is not terminated in its buffer");
        if (found == 0) {
            require(std::strcmp(text, "No Devices Available\n") == 0, "no board, but not the initial text");
        } else {
            require(std::count(text, text + length, '\n') == static_cast<long>(found), "not one line per board");
        }
    }

    void get_handle() {
        std::int32_t *word = status();
        const std::uint32_t n = board();
        const Refusal refusal = board_refusal(n);
        const std::int32_t result = checked(word, refusal, [&] { return TALVEX_Get_Handle(word, n); });
        if (refusal.refused) {
            require(result == -1, "a refused open did not return -1", result);
            return;
        }
        require(result == -1 || result == static_cast<std::int32_t>(board_count_), "an open returned neither -1 nor the count",
                result);
        if (word != nullptr) require((result == -1) == word_written(word), "an open's result and word disagree", *word);
    }

    void close_handle() {
        std::int32_t *word = status();
        const std::uint32_t n = board();
        const Refusal refusal = board_refusal(n);
        const std::int32_t result = checked(word, refusal, [&] { return TALVEX_Close_Handle(n, word); });
        status_result(word, refusal, result);
        // A device that closed puts the word back as it was.
        if (!refusal.refused && result == kSuccess && word != nullptr) {
            require(*word == kUntouched, "a close that succeeded left a status", *word);
        }
    }

    void read_local() {
        std::int32_t *word = status();
        const std::uint32_t n = board(), at = offset();
        const Refusal refusal = board_refusal(n);
        const std::uint32_t value = checked(word, refusal, [&] { return TALVEX_Read_Local32(n, word, at); });
        if (refusal.refused || word_written(word)) require(value == 0, "a failed read did not return 0", value);
    }

    void write_local() {
        std::int32_t *word = status();
        const std::uint32_t n = board(), at = offset(), value = in_.u32();
        const Refusal refusal = board_refusal(n);
        status_result(word, refusal, checked(word, refusal, [&] { return TALVEX_Write_Local32(n, word, at, value); }));
    }

    void board_operation(int which) {
        std::int32_t *word = status();
        const std::uint32_t n = board(), mode = in_.u32();
        const Refusal refusal = board_refusal(n);
        const std::int32_t result = checked(word, refusal, [&] {
            switch (which) {
            case 0: return TALVEX_Initialize(n, word);
            case 1: return TALVEX_Set_Input_Mode(n, word, mode);
            case 2: return TALVEX_Set_Output_Mode(n, word, mode);
            case 3: return TALVEX_Clear_Input_Buffer(n, word);
            default: return TALVEX_Clear_Output_Buffer(n, word);
            }
        });
        status_result(word, refusal, result);
    }

    void autocal() {
        std::int32_t *word = status();
        const std::uint32_t n = board();
        Refusal refusal = board_refusal(n);
        if (!refusal.refused) {
#if defined(_WIN32)
            return;  // only the event layer can make the creation fail
#else
            TalvexEvents_FailNextCreate();
            refusal = {true, TALVEX_STATUS_NO_RESOURCE};
#endif
        }
        const std::int32_t result = checked(word, refusal, [&] { return TALVEX_Autocal(n, word); });
        require(result == TALVEX_AUTOCAL_NO_EVENT, "a calibration that could not start returned", result);
    }

    void enable_interrupt() {
        std::int32_t *word = status();
        const std::uint32_t n = board();
        const std::int32_t sel = selection(), source = static_cast<std::int32_t>(in_.byte() % 3);
        const Refusal refusal = board_refusal(n);
        const std::int32_t result = checked(word, refusal, [&] { return TALVEX_EnableInterrupt(n, sel, source, word); });
        if (refusal.refused) {
            require(result == 0, "a refused enable returned", result);
        } else if (source == 0) {
            require((result & ~0x777) == 0, "an enable returned bits outside the fields", result);
        } else {
            require(result == sel, "a DMA enable did not return its selection", result);
        }
    }

    void disable_interrupt() {
        std::int32_t *word = status();
        const std::uint32_t n = board();
        const std::int32_t sel = selection(), source = static_cast<std::int32_t>(in_.byte() % 3);
        checked(word, board_refusal(n), [&] {
            TALVEX_DisableInterrupt(n, sel, source, word);
            return 0;
        });
    }

    void notification(bool registering) {
        std::int32_t *word = status();
        const std::uint32_t n = board();
        const std::uint8_t pick = in_.byte();
        NotifyObject *object = pick % 5 == 4 ? nullptr : &notify_[pick % 5];
        if (object != nullptr && registering) object->Event = pick & 0x80 ? in_.u32() : 0;
        const std::int32_t sel = selection(), type = static_cast<std::int32_t>(in_.byte() % 3);
        Refusal refusal = board_refusal(n);
        if (!refusal.refused && object == nullptr) refusal = {true, TALVEX_STATUS_NULL_POINTER};
        const std::int32_t result = checked(word, refusal, [&] {
            return registering ? TALVEX_Register_Interrupt_Notify(n, object, sel, type, word)
                               : TALVEX_Cancel_Interrupt_Notify(n, object, word);
        });
        status_result(word, refusal, result);
    }

    HostBuffer *own_buffer(std::uint8_t pick) { return pick % 5 == 4 ? nullptr : &buffers_[pick % 5]; }

    void get_memory() {
        std::int32_t *word = status();
        const std::uint32_t n = board();
        const std::uint8_t pick = in_.byte();
        HostBuffer *buffer = own_buffer(pick);
        if (buffer != nullptr) buffer->Size = pick & 0x80 ? TALVEX_HOST_BUFFER_SIZE : (pick & 0x7Fu) * 0x100;
        const std::uint8_t flag = in_.byte();
        Refusal refusal = board_refusal(n);
        if (!refusal.refused && buffer == nullptr) refusal = {true, TALVEX_STATUS_NULL_POINTER};
        const std::uint32_t result = checked(word, refusal, [&] { return TALVEX_Get_Physical_Memory(n, buffer, flag, word); });
        if (refusal.refused) {
            require(result == 0, "a refused allocation returned", result);
        } else if (result != 0) {
            require(result == buffer->Size, "an allocation returned another size than its record's", result);
            if (word != nullptr) require(!word_written(word), "an allocation that succeeded stored a status", *word);
        }
    }

    void free_memory() {
        std::int32_t *word = status();
        const std::uint32_t n = board();
        HostBuffer *buffer = own_buffer(in_.byte());
        Refusal refusal = board_refusal(n);
        if (!refusal.refused && buffer == nullptr) refusal = {true, TALVEX_STATUS_NULL_POINTER};
        status_result(word, refusal, checked(word, refusal, [&] { return TALVEX_Free_Physical_Memory(n, buffer, word); }));
    }

    void channel(bool opening) {
        std::int32_t *word = status();
        const std::uint32_t n = board();
        const std::uint32_t c = in_.byte() < 0x40 ? in_.u32() : in_.byte() % 4;
        const Refusal refusal = board_refusal(n);
        const std::int32_t result = checked(word, refusal, [&] {
            return opening ? TALVEX_Open_DMA_Channel(n, c, word) : TALVEX_Close_DMA_Channel(n, c, word);
        });
        status_result(word, refusal, result);
    }

    // The refusal of a transfer, in the order that decides.
    static Refusal transfer_refusal(std::uint32_t n, std::uint32_t count, const void *array) {
        Refusal refusal = board_refusal(n);
        if (!refusal.refused && count > 0 && array == nullptr) refusal = {true, TALVEX_STATUS_NULL_POINTER};
        if (!refusal.refused && count > TALVEX_MAX_WORDS) refusal = {true, TALVEX_STATUS_WORD_COUNT};
        return refusal;
    }

    void transfer_from() {
        std::int32_t *word = status();
        const std::uint32_t n = board(), c = in_.byte(), count = words();
        Array array(count);
        std::uint32_t *a = in_.byte() % 8 == 0 ? nullptr : array.data();
        const Refusal refusal = transfer_refusal(n, count, a);
        const std::uint32_t result = checked(word, refusal, [&] { return TALVEX_DMA_FROM_Buffer(n, c, count, a, word); });
        require(result == 0 || result == count, "a transfer returned neither 0 nor its count", result);
        if (result == 0 || refusal.refused) {
            require(!array.changed_from(0), "a transfer that moved nothing changed the array");
        } else {
            require(!array.changed_from(count), "a transfer wrote past its count");
            if (word != nullptr) require(!word_written(word), "a transfer that succeeded stored a status", *word);
        }
    }

    void transfer_to() {
        std::int32_t *word = status();
        const std::uint32_t n = board(), c = in_.byte(), count = words();
        Array array(count);
        const std::uint32_t *a = in_.byte() % 8 == 0 ? nullptr : array.data();
        const Refusal refusal = transfer_refusal(n, count, a);
        const std::uint32_t result = checked(word, refusal, [&] { return TALVEX_DMA_TO_Buffer(n, c, count, a, word); });
        require(result == 0 || result == count, "a transfer returned neither 0 nor its count", result);
        if (result == count && count > 0 && word != nullptr) {
            require(!word_written(word), "a transfer that succeeded stored a status", *word);
        }
        require(!array.changed_from(0), "an output transfer changed the caller's array");
    }

    // ---- The simulator's side ---------------------------------------------
    void inject_fault() {
        const std::uint8_t b = in_.byte();
        const std::size_t op = b % kOperations.size();
        const std::uint32_t nth = in_.byte() % 4;  // 0: every call from now on
        PlxSim_FailCall(kOperations[op], nth, kInjected[(b >> 4) % std::size(kInjected)]);
    }
    // Everything the simulator holds goes, open boards or not; then the
    // devices that the next byte picks.
    void reset_simulator() {
        PlxSim_Reset();
        add_devices(in_.byte());
    }
    void push_input() {
        const int device = in_.byte() % 12;
        std::uint32_t words[16];
        const std::uint32_t count = in_.byte() % 17;
        for (std::uint32_t i = 0; i < count; ++i) words[i] = in_.u32();
        PlxSim_PushInput(device, words, count);
    }
    void poke_board() {
        const int device = in_.byte() % 12;
        const std::uint8_t what = in_.byte();
        constexpr std::uint8_t kSources[] = {0x04, 0x40, 0x80};
        if (what & 1) {
            PlxSim_RaiseInterrupt(device, kSources[(what >> 1) % 3]);
        } else {
            PlxSim_WriteRegister(device, (what >> 1 & 0x3Fu) * 4, in_.u32());
        }
    }

    // Every board closed and the simulator emptied. The process runs input
    // after input, so the memory that the simulator kept for mappings still
    // in place goes too, once no record of the library's holds an address
    // of it: opening a board prepares its records afresh, and a close whose
    // device closed leaves no address in them. (The harness's own records
    // end with it.)
    void finish() {
        PlxSim_ClearFaults();
        for (std::uint32_t n = 1; n <= TALVEX_MAX_BOARDS; ++n) TALVEX_Close_Handle(n, nullptr);
        PlxSim_Reset();
        if (PlxSim_MappingsKept() == 0) return;
        add_devices(10);
        TALVEX_FindBoards(nullptr);
        for (std::uint32_t n = 1; n <= TALVEX_MAX_BOARDS; ++n) {
            TALVEX_Get_Handle(nullptr, n);
            TALVEX_Close_Handle(n, nullptr);
        }
        PlxSim_Reset();
        PlxSim_ReleaseKeptMappings();
    }

    Bytes in_;
    const bool trace_ = std::getenv("TALVEX_FUZZ_TRACE") != nullptr;  // each step on stderr
    std::size_t step_ = 0;
    std::uint32_t board_count_ = 0;
    std::int32_t word_ = kUntouched;
    std::array<HostBuffer, 4> buffers_{};
    std::array<NotifyObject, 4> notify_{};
};

}  // namespace

void run(const std::uint8_t *data, std::size_t size) {
    // Every input starts from an empty simulator.
    static const bool reset_once = (PlxSim_Reset(), true);
    (void)reset_once;
    Harness(Bytes(data, size)).run();
}

}  // namespace talvex_fuzz
