/*
 * talvex.hpp - header-only C++ interface to the TALVEX access library.
 *
 * A thin layer over the C functions of talvex.h (C++20), in the library's
 * own terms:
 *
 *   auto found = talvex::find_boards();           // discovery, parsed
 *   talvex::Board board(1);                        // opened here, closed when it goes
 *   board.initialize();
 *   auto channel = board.open_channel(0);          // closed when it goes
 *   board.clear_input();
 *   std::vector<std::uint32_t> words(TALVEX_MAX_WORDS);
 *   channel.read(words);                           // one DMA block
 *
 * Failures throw talvex::Error: each call starts from a status word of its
 * own set to success, and when the library changed it, the call throws with
 * that status. Error is a std::system_error in the talvex error category, so
 * its code() compares with talvex::Status values and with std::error_code.
 *
 * The names of the status values come from talvex_status.h; those of the
 * calibration results live here, once, for the wrapper and the talvex tool.
 * talvex::Error names a status as the bridge library that the process
 * loaded tells it: the simulated bridge's statuses by their names in front
 * of the simulator, as "bridge API status" in front of another bridge
 * library (the vendor's), whose values mean what its maker says.
 *
 * Everything here is inline: the wrapper adds nothing to the library's
 * exports, and an application links the same libraries as from C.
 */
#ifndef TALVEX_HPP
#define TALVEX_HPP

#if !defined(__cplusplus) || (__cplusplus < 202002L && !(defined(_MSVC_LANG) && _MSVC_LANG >= 202002L))
#  error "talvex.hpp needs C++20; from C, include talvex.h"
#endif

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "talvex.h"
#include "talvex_status.h"

#if defined(_WIN32)
#  if !defined(_WINDOWS_) && !defined(_INC_WINDOWS)
// The two kernel functions that find the bridge library and a function of
// it, declared as <windows.h> declares them, so that this header does not
// bring <windows.h> (and its min and max macros) into the application.
struct HINSTANCE__;
typedef std::intptr_t(__stdcall *talvex_hpp_farproc)();
extern "C" {
__declspec(dllimport) HINSTANCE__ *__stdcall GetModuleHandleW(const wchar_t *module_name);
__declspec(dllimport) talvex_hpp_farproc __stdcall GetProcAddress(HINSTANCE__ *module, const char *proc_name);
}
#  endif
#else
#  include <dlfcn.h>
#endif

namespace talvex {

// ---- Status values and their names ------------------------------------------

/** The library's own status values; any other value is the bridge API's. */
enum class Status : std::int32_t {
    success = TALVEX_STATUS_SUCCESS,
    null_pointer = TALVEX_STATUS_NULL_POINTER,
    invalid_board = TALVEX_STATUS_INVALID_BOARD,
    word_count = TALVEX_STATUS_WORD_COUNT,
    no_resource = TALVEX_STATUS_NO_RESOURCE,
};

struct StatusName {
    std::int32_t value;
    const char *name;
};

/** The names of the statuses, the library's and the simulated bridge's: talvex_status.h's table. */
#define TALVEX_HPP_STATUS_NAME(value, macro, name) {value, name},
inline constexpr StatusName kStatusNames[] = {TALVEX_STATUS_NAMES(TALVEX_HPP_STATUS_NAME)};
#undef TALVEX_HPP_STATUS_NAME

/**
 * The name of a status value in the table, whichever the bridge; "bridge API
 * status" for one that no table names. bridge_status_name() names it as the
 * bridge library of this process tells.
 */
constexpr const char *status_name(std::int32_t status) noexcept {
    for (const StatusName &entry : kStatusNames) {
        if (entry.value == status) return entry.name;
    }
    return TALVEX_OTHER_STATUS_NAME;
}

/**
 * A status as the table names it: "0x213 (resource not obtained)", or
 * "bridge API status 0x2AB" for one that no table names.
 */
inline std::string status_text(std::int32_t status) {
    char text[TALVEX_STATUS_TEXT_SIZE];
    return talvex_status_text(status, text);
}

namespace detail {

// Asks the bridge library that the process loaded (the one the library
// imports, by its name) whether it is the simulator: the simulator and a
// tracing bridge library in front of one have PlxSim_IsSimulator
// (plxsim.h); the vendor's library has no such function, and a process
// without the library's bridge library has none either.
inline bool ask_bridge_is_simulator() noexcept {
    using IsSimulator = int(TALVEX_CALL *)();
    constexpr bool wide = sizeof(void *) == 8;
#if defined(_WIN32)
    const auto module = ::GetModuleHandleW(wide ? L"PlxApi_5.22_64.dll" : L"PlxApi_5.22_32.dll");
    if (module == nullptr) return false;
    const auto found = ::GetProcAddress(module, "PlxSim_IsSimulator");
    const auto is_simulator = reinterpret_cast<IsSimulator>(reinterpret_cast<void (*)()>(found));
    return is_simulator != nullptr && is_simulator() != 0;
#else
    void *module = ::dlopen(wide ? "libPlxApi_5.22_64.so" : "libPlxApi_5.22_32.so", RTLD_LAZY | RTLD_NOLOAD);
    if (module == nullptr) return false;
    const auto is_simulator = reinterpret_cast<IsSimulator>(::dlsym(module, "PlxSim_IsSimulator"));
    const bool simulator = is_simulator != nullptr && is_simulator() != 0;
    ::dlclose(module);
    return simulator;
#endif
}

}  // namespace detail

/**
 * Whether the bridge library behind the library is the simulator, as it
 * tells (PlxSim_IsSimulator): asked once, at the first call.
 */
inline bool bridge_is_simulator() noexcept {
    static const bool simulator = detail::ask_bridge_is_simulator();
    return simulator;
}

/**
 * The name of a status as the bridge library of this process tells it:
 * the simulated bridge's names only in front of the simulator; "bridge API
 * status" for one that no table names for that bridge.
 */
inline const char *bridge_status_name(std::int32_t status) noexcept {
    const char *name = talvex_bridge_status_name(status, bridge_is_simulator() ? 1 : 0);
    return name != nullptr ? name : TALVEX_OTHER_STATUS_NAME;
}

/**
 * A status as the tool and the wrapper print it, named so: "0x213 (resource
 * not obtained)", "0x2E4 (invalid argument)" in front of the simulator,
 * "bridge API status 0x2E4" in front of the vendor's library.
 */
inline std::string bridge_status_text(std::int32_t status) {
    char text[TALVEX_STATUS_TEXT_SIZE];
    return talvex_bridge_status_text(status, bridge_is_simulator() ? 1 : 0, text);
}

// ---- Calibration results and their names -------------------------------------

/** What TALVEX_Autocal returns. */
enum class Calibration : std::int32_t {
    failed = 0,                          // the board's calibration bit is 0
    passed = 1,                          // the board's calibration bit is 1
    timed_out = TALVEX_AUTOCAL_TIMED_OUT, // no interrupt within 10000 ms
    no_event = TALVEX_AUTOCAL_NO_EVENT,   // the calibration event was not created
};

/** The result of TALVEX_Autocal in words. */
constexpr const char *calibration_name(std::int32_t result) noexcept {
    switch (result) {
    case static_cast<std::int32_t>(Calibration::failed): return "failed";
    case static_cast<std::int32_t>(Calibration::passed): return "passed";
    case static_cast<std::int32_t>(Calibration::timed_out): return "timed out";
    case static_cast<std::int32_t>(Calibration::no_event): return "event not created";
    default: return "unexpected result";
    }
}
constexpr const char *calibration_name(Calibration result) noexcept {
    return calibration_name(static_cast<std::int32_t>(result));
}

// ---- Errors -----------------------------------------------------------------

/**
 * The error category of the status values: name "talvex", messages like
 * "0x213 (resource not obtained)", named as bridge_status_text() names them.
 */
class StatusCategory final : public std::error_category {
public:
    const char *name() const noexcept override { return "talvex"; }
    std::string message(int status) const override { return bridge_status_text(status); }
};

inline const std::error_category &category() noexcept {
    static const StatusCategory instance;
    return instance;
}

inline std::error_code make_error_code(Status status) noexcept {
    return {static_cast<int>(status), category()};
}

/**
 * A failure that the library reported: the status it stored, the C function
 * that stored it. what() reads "TALVEX_Get_Handle: 0x213 (resource not obtained)".
 */
class Error : public std::system_error {
public:
    Error(std::int32_t status, const char *function)
        : std::system_error(static_cast<int>(status), category(), function), function_(function) {}
    Error(std::int32_t status, const char *function, const std::string &detail)
        : std::system_error(static_cast<int>(status), category(), std::string(function) + ": " + detail),
          function_(function) {}

    std::int32_t status() const noexcept { return static_cast<std::int32_t>(code().value()); }
    const char *name() const noexcept { return bridge_status_name(status()); }
    const char *function() const noexcept { return function_; }

private:
    const char *function_;
};

namespace detail {

// Runs call(&status) with a status word of its own set to success; throws
// when the library changed the word.
template <class Call>
auto checked(const char *function, Call &&call) {
    std::int32_t status = TALVEX_STATUS_SUCCESS;
    if constexpr (std::is_void_v<decltype(call(&status))>) {
        call(&status);
        if (status != TALVEX_STATUS_SUCCESS) throw Error(status, function);
    } else {
        auto result = call(&status);
        if (status != TALVEX_STATUS_SUCCESS) throw Error(status, function);
        return result;
    }
}

// A span's length as a word count; longer than any transfer is refused by
// the library itself (0x20A), so the length saturates rather than wraps.
inline std::uint32_t word_count(std::size_t words) noexcept {
    constexpr std::size_t most = std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(words < most ? words : most);
}

inline std::uint32_t dma_read(std::uint32_t board, std::uint32_t channel, std::span<std::uint32_t> words) {
    return checked("TALVEX_DMA_FROM_Buffer", [&](std::int32_t *s) {
        return TALVEX_DMA_FROM_Buffer(board, channel, word_count(words.size()), words.data(), s);
    });
}

inline std::uint32_t dma_write(std::uint32_t board, std::uint32_t channel, std::span<const std::uint32_t> words) {
    return checked("TALVEX_DMA_TO_Buffer", [&](std::int32_t *s) {
        return TALVEX_DMA_TO_Buffer(board, channel, word_count(words.size()), words.data(), s);
    });
}

// Moves all of `words` in transfers of at most TALVEX_MAX_WORDS, each one
// block; a block that moved fewer words than asked is a failure.
template <class Span, class Transfer>
void all_words(const char *function, Span words, Transfer transfer) {
    std::size_t done = 0;
    while (done < words.size()) {
        const std::size_t count = words.size() - done < TALVEX_MAX_WORDS ? words.size() - done : TALVEX_MAX_WORDS;
        const std::uint32_t moved = transfer(words.subspan(done, count));
        if (moved != count) {
            throw Error(TALVEX_STATUS_SUCCESS, function,
                        "moved " + std::to_string(moved) + " of " + std::to_string(count) + " words");
        }
        done += count;
    }
}

}  // namespace detail

// ---- Discovery ----------------------------------------------------------------

/** One line of the discovery report. */
struct BoardInfo {
    std::uint32_t number = 0;         // 1 to 10
    std::uint32_t bus = 0;
    std::uint32_t slot = 0;
    std::uint32_t sub_device_id = 0;
    std::string model;                // "Unknown" for a sub-device ID of no known model
};

/** What a discovery found: the report as the library wrote it, and its lines parsed. */
struct Discovery {
    std::string report;
    std::vector<BoardInfo> boards;
};

/** Runs TALVEX_FindBoards. A Board can be opened only after a discovery found it. */
inline Discovery find_boards() {
    std::vector<char> text(TALVEX_REPORT_SIZE, '\0');
    const std::uint32_t count = TALVEX_FindBoards(text.data());
    Discovery found;
    found.report = text.data();
    std::size_t start = 0;
    while (found.boards.size() < count && start < found.report.size()) {
        std::size_t end = found.report.find('\n', start);
        if (end == std::string::npos) end = found.report.size();
        const std::string line = found.report.substr(start, end - start);
        start = end + 1;
        BoardInfo info;
        unsigned number = 0, bus = 0, slot = 0, id = 0;
        int model_at = -1;
        if (std::sscanf(line.c_str(), "Board # - %u : Bus - %X : Slot - %X : SSID - %X : Type - %n", &number,
                        &bus, &slot, &id, &model_at) != 4 ||
            model_at < 0) {
            continue;
        }
        info.number = number;
        info.bus = bus;
        info.slot = slot;
        info.sub_device_id = id;
        info.model = line.substr(static_cast<std::size_t>(model_at));
        found.boards.push_back(std::move(info));
    }
    return found;
}

/**
 * TALVEX_Get_Handle, and the undoing of a half-done open: when a host buffer
 * was not obtained (0x213), the library leaves the board's device object
 * open, and this closes it again (the status word keeps 0x213). Returns what
 * TALVEX_Get_Handle returned.
 */
inline std::int32_t open_board(std::int32_t *status, std::uint32_t number) noexcept {
    std::int32_t word = TALVEX_STATUS_SUCCESS;
    const std::int32_t result = TALVEX_Get_Handle(&word, number);
    if (result == -1 && word == TALVEX_STATUS_NO_RESOURCE) {
        std::int32_t ignored = word;
        TALVEX_Close_Handle(number, &ignored);
    }
    if (word != TALVEX_STATUS_SUCCESS && status != nullptr) *status = word;
    return result;
}

class DmaChannel;
class Notification;

// ---- The board ------------------------------------------------------------------

/**
 * An open board. Opens on construction (find_boards() must have found it),
 * closes on destruction. Movable, not copyable. Destroy the channels and
 * notifications of a board before the board.
 */
class Board {
public:
    /**
     * Opens board `number` of the last talvex::find_boards(); throws Error (0x206,
     * saying what to do, also when no board of that number was found).
     */
    explicit Board(std::uint32_t number) : number_(number) {
        std::int32_t status = TALVEX_STATUS_SUCCESS;
        const std::int32_t result = open_board(&status, number);
        if (result == -1 && status == TALVEX_STATUS_INVALID_BOARD) {
            throw Error(status, "TALVEX_Get_Handle",
                        "board " + std::to_string(number) + ": board numbers run from 1 to " +
                            std::to_string(TALVEX_MAX_BOARDS));
        }
        if (result == -1) throw Error(status, "TALVEX_Get_Handle");
        if (result < static_cast<std::int32_t>(number)) {
            throw Error(TALVEX_STATUS_INVALID_BOARD, "TALVEX_Get_Handle", not_found(number, result));
        }
    }
    ~Board() { release(); }

    Board(Board &&other) noexcept : number_(std::exchange(other.number_, 0)) {}
    Board &operator=(Board &&other) noexcept {
        if (this != &other) {
            release();
            number_ = std::exchange(other.number_, 0);
        }
        return *this;
    }
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;

    /** The board number, for calls of the C functions; 0 once moved from or closed. */
    std::uint32_t number() const noexcept { return number_; }

    /** Closes the board now, and throws when the device did not close. */
    void close() {
        const std::uint32_t n = std::exchange(number_, 0);
        if (n != 0) detail::checked("TALVEX_Close_Handle", [&](std::int32_t *s) { TALVEX_Close_Handle(n, s); });
    }

    std::uint32_t read_register(std::uint32_t offset) const {
        return detail::checked("TALVEX_Read_Local32",
                               [&](std::int32_t *s) { return TALVEX_Read_Local32(number_, s, offset); });
    }
    void write_register(std::uint32_t offset, std::uint32_t value) const {
        detail::checked("TALVEX_Write_Local32",
                        [&](std::int32_t *s) { return TALVEX_Write_Local32(number_, s, offset, value); });
    }

    void initialize() const {
        detail::checked("TALVEX_Initialize", [&](std::int32_t *s) { return TALVEX_Initialize(number_, s); });
    }
    /** Input mode 0 to 15 (higher bits are dropped by the library). */
    void set_input_mode(std::uint32_t mode) const {
        detail::checked("TALVEX_Set_Input_Mode",
                        [&](std::int32_t *s) { return TALVEX_Set_Input_Mode(number_, s, mode); });
    }
    /** Output mode 0 or 1 (only bit 0 counts). */
    void set_output_mode(std::uint32_t mode) const {
        detail::checked("TALVEX_Set_Output_Mode",
                        [&](std::int32_t *s) { return TALVEX_Set_Output_Mode(number_, s, mode); });
    }
    void clear_input() const {
        detail::checked("TALVEX_Clear_Input_Buffer",
                        [&](std::int32_t *s) { return TALVEX_Clear_Input_Buffer(number_, s); });
    }
    void clear_output() const {
        detail::checked("TALVEX_Clear_Output_Buffer",
                        [&](std::int32_t *s) { return TALVEX_Clear_Output_Buffer(number_, s); });
    }

    /** Calibrates and waits (up to 10 s). A result that stored a status (no event: 0x213) throws. */
    Calibration autocal() const {
        return static_cast<Calibration>(
            detail::checked("TALVEX_Autocal", [&](std::int32_t *s) { return TALVEX_Autocal(number_, s); }));
    }

    /** The local interrupt's fields of `selection` (see TALVEX_EnableInterrupt); returns the fields written. */
    std::int32_t enable_local_interrupt(std::int32_t selection) const {
        return detail::checked("TALVEX_EnableInterrupt", [&](std::int32_t *s) {
            return TALVEX_EnableInterrupt(number_, selection, TALVEX_INTERRUPT_LOCAL, s);
        });
    }
    void disable_local_interrupt(std::int32_t selection) const {
        detail::checked("TALVEX_DisableInterrupt", [&](std::int32_t *s) {
            TALVEX_DisableInterrupt(number_, selection, TALVEX_INTERRUPT_LOCAL, s);
        });
    }
    /** The interrupt of DMA channel 0 or 1. */
    void enable_dma_interrupt(std::uint32_t channel) const {
        detail::checked("TALVEX_EnableInterrupt", [&](std::int32_t *s) {
            return TALVEX_EnableInterrupt(number_, channel_selector(channel), TALVEX_INTERRUPT_DMA, s);
        });
    }
    void disable_dma_interrupt(std::uint32_t channel) const {
        detail::checked("TALVEX_DisableInterrupt", [&](std::int32_t *s) {
            TALVEX_DisableInterrupt(number_, channel_selector(channel), TALVEX_INTERRUPT_DMA, s);
        });
    }

    /** Opens DMA channel 0 or 1 (only bit 0 counts); the guard closes it. */
    DmaChannel open_channel(std::uint32_t channel) const;

    /** One input block into `words` (at most TALVEX_MAX_WORDS); returns the words moved. */
    std::uint32_t dma_read(std::uint32_t channel, std::span<std::uint32_t> words) const {
        return detail::dma_read(number_, channel, words);
    }
    /** One output block of `words` (at most TALVEX_MAX_WORDS); returns the words moved. */
    std::uint32_t dma_write(std::uint32_t channel, std::span<const std::uint32_t> words) const {
        return detail::dma_write(number_, channel, words);
    }

    /**
     * Fills all of `out` with input words over DMA channel `channel` (open), in
     * transfers of at most TALVEX_MAX_WORDS; throws when a transfer failed or
     * moved fewer words. As Python's Board.read_words.
     */
    void read_words(std::span<std::uint32_t> out, std::uint32_t channel = TALVEX_DMA_CHANNEL_0) const {
        detail::all_words("TALVEX_DMA_FROM_Buffer", out,
                          [&](std::span<std::uint32_t> block) { return detail::dma_read(number_, channel, block); });
    }
    /** Writes all of `words` over DMA channel `channel` (open), as read_words reads. */
    void write_words(std::span<const std::uint32_t> words, std::uint32_t channel = TALVEX_DMA_CHANNEL_0) const {
        detail::all_words("TALVEX_DMA_TO_Buffer", words, [&](std::span<const std::uint32_t> block) {
            return detail::dma_write(number_, channel, block);
        });
    }

    /** Has `event` signalled on the board's local interrupt until the guard goes. */
    Notification notify_local(void *event) const;
    /** Has `event` signalled on DMA channel 0 or 1's interrupt until the guard goes. */
    Notification notify_dma(void *event, std::uint32_t channel) const;

private:
    // Why a board number names no board, and what to do.
    static std::string not_found(std::uint32_t number, std::int32_t count) {
        const std::string board = "board " + std::to_string(number) + " not found: ";
        if (count <= 0) {
            return board + "no discovery has found a board; call talvex::find_boards() before opening one (on a "
                           "machine without boards, run the program on the simulated boards: plxsim-run PROGRAM)";
        }
        return board + "the last discovery found " +
               (count == 1 ? std::string("1 board, board 1") : std::to_string(count) + " boards, 1 to " +
                                                                    std::to_string(count));
    }

    static std::int32_t channel_selector(std::uint32_t channel) noexcept {
        return (channel & 1u) ? TALVEX_DMA_CHANNEL_1 : TALVEX_DMA_CHANNEL_0;
    }

    void release() noexcept {
        const std::uint32_t n = std::exchange(number_, 0);
        if (n != 0) {
            std::int32_t ignored = TALVEX_STATUS_SUCCESS;
            TALVEX_Close_Handle(n, &ignored);
        }
    }

    std::uint32_t number_;
};

// ---- Scoped guards ------------------------------------------------------------------

/** An open DMA channel of a board; closes it on destruction. Movable, not copyable. */
class DmaChannel {
public:
    DmaChannel(const Board &board, std::uint32_t channel) : board_(board.number()), channel_(channel & 1u) {
        detail::checked("TALVEX_Open_DMA_Channel",
                        [&](std::int32_t *s) { return TALVEX_Open_DMA_Channel(board_, channel_, s); });
    }
    ~DmaChannel() { release(); }

    DmaChannel(DmaChannel &&other) noexcept
        : board_(std::exchange(other.board_, 0)), channel_(other.channel_) {}
    DmaChannel &operator=(DmaChannel &&other) noexcept {
        if (this != &other) {
            release();
            board_ = std::exchange(other.board_, 0);
            channel_ = other.channel_;
        }
        return *this;
    }
    DmaChannel(const DmaChannel &) = delete;
    DmaChannel &operator=(const DmaChannel &) = delete;

    std::uint32_t channel() const noexcept { return channel_; }

    /** One input block into `words`; returns the words moved. */
    std::uint32_t read(std::span<std::uint32_t> words) const { return detail::dma_read(board_, channel_, words); }
    /** One output block of `words`; returns the words moved. */
    std::uint32_t write(std::span<const std::uint32_t> words) const {
        return detail::dma_write(board_, channel_, words);
    }
    /** Fills all of `out`, in transfers of at most TALVEX_MAX_WORDS (Board::read_words). */
    void read_words(std::span<std::uint32_t> out) const {
        detail::all_words("TALVEX_DMA_FROM_Buffer", out,
                          [&](std::span<std::uint32_t> block) { return detail::dma_read(board_, channel_, block); });
    }
    /** Writes all of `words`, in transfers of at most TALVEX_MAX_WORDS (Board::write_words). */
    void write_words(std::span<const std::uint32_t> words) const {
        detail::all_words("TALVEX_DMA_TO_Buffer", words, [&](std::span<const std::uint32_t> block) {
            return detail::dma_write(board_, channel_, block);
        });
    }

    /** Closes the channel now, and throws when that failed. */
    void close() {
        const std::uint32_t board = std::exchange(board_, 0);
        if (board != 0) {
            detail::checked("TALVEX_Close_DMA_Channel",
                            [&](std::int32_t *s) { return TALVEX_Close_DMA_Channel(board, channel_, s); });
        }
    }

private:
    void release() noexcept {
        const std::uint32_t board = std::exchange(board_, 0);
        if (board != 0) {
            std::int32_t ignored = TALVEX_STATUS_SUCCESS;
            TALVEX_Close_DMA_Channel(board, channel_, &ignored);
        }
    }

    std::uint32_t board_;
    std::uint32_t channel_;
};

/**
 * A notification registration: `event` is signalled on the interrupt until
 * the guard cancels it on destruction. The record stays at one place for
 * the whole registration, also when the guard moves. Keep the event open
 * until the guard is gone. Movable, not copyable.
 */
class Notification {
public:
    /** source_type TALVEX_NOTIFY_DMA: a DMA channel's (channel_selector 0 or 1); TALVEX_NOTIFY_LOCAL: the local interrupt. */
    Notification(const Board &board, void *event, std::int32_t channel_selector, std::int32_t source_type)
        : board_(board.number()), record_(std::make_unique<NotifyObject>()) {
        record_->Event = TALVEX_NOTIFY_EVENT(event);
        detail::checked("TALVEX_Register_Interrupt_Notify", [&](std::int32_t *s) {
            return TALVEX_Register_Interrupt_Notify(board_, record_.get(), channel_selector, source_type, s);
        });
    }
    ~Notification() { release(); }

    Notification(Notification &&other) noexcept
        : board_(std::exchange(other.board_, 0)), record_(std::move(other.record_)) {}
    Notification &operator=(Notification &&other) noexcept {
        if (this != &other) {
            release();
            board_ = std::exchange(other.board_, 0);
            record_ = std::move(other.record_);
        }
        return *this;
    }
    Notification(const Notification &) = delete;
    Notification &operator=(const Notification &) = delete;

    /** Cancels now, and throws when that failed. */
    void cancel() {
        const std::uint32_t board = std::exchange(board_, 0);
        if (board != 0) {
            detail::checked("TALVEX_Cancel_Interrupt_Notify",
                            [&](std::int32_t *s) { return TALVEX_Cancel_Interrupt_Notify(board, record_.get(), s); });
        }
    }

private:
    void release() noexcept {
        const std::uint32_t board = std::exchange(board_, 0);
        if (board != 0) {
            std::int32_t ignored = TALVEX_STATUS_SUCCESS;
            TALVEX_Cancel_Interrupt_Notify(board, record_.get(), &ignored);
        }
    }

    std::uint32_t board_;
    std::unique_ptr<NotifyObject> record_;
};

inline DmaChannel Board::open_channel(std::uint32_t channel) const { return DmaChannel(*this, channel); }

inline Notification Board::notify_local(void *event) const {
    return Notification(*this, event, TALVEX_DMA_CHANNEL_0, TALVEX_NOTIFY_LOCAL);
}

inline Notification Board::notify_dma(void *event, std::uint32_t channel) const {
    return Notification(*this, event, channel_selector(channel), TALVEX_NOTIFY_DMA);
}

}  // namespace talvex

namespace std {
template <>
struct is_error_code_enum<talvex::Status> : true_type {};
}  // namespace std

#endif /* TALVEX_HPP */
