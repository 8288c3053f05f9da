// The state that the whole library shares, and the rules every exported
// function follows: the status-word rule, the board-number guard and the
// null-pointer guard. Each lives here once.
//
// Every exported function takes the same steps at the C boundary:
//   1. wrap the caller's status pointer in a StatusWord;
//   2. turn the board number into a Board with with_board(), which refuses
//      a number of 0 or above 10 with 0x206 before anything else is touched;
//   3. refuse null record and array pointers with require();
//   4. do its work, storing each bridge status through StatusWord::check().
// The library is built without exceptions, so none can cross the boundary.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plx_api.h"
#include "talvex.h"

namespace talvex::detail {

inline constexpr std::uint32_t kMaxBoards = TALVEX_MAX_BOARDS;

// What discovery keeps of one board.
struct BoardRecord {
    std::int32_t board_number;  // 1 to 10; 0 in the record reset for the next probe
    std::uint8_t bus;           // 0xFF in a reset record
    std::uint8_t slot;          // 0xFF in a reset record
    DeviceKey key;              // exactly as the device find returned it
};

// Process-wide state in static storage: zero when the library is loaded,
// never allocated, never cleared as a whole. Board n uses entry n-1 of
// every array.
struct Registry {
    BoardRecord table[kMaxBoards];
    std::uint32_t count;  // boards found by the last discovery
    DeviceObject device[kMaxBoards];
    HostBuffer input[kMaxBoards];
    HostBuffer output[kMaxBoards];
    InterruptDescriptor interrupt[kMaxBoards];
};
extern Registry registry;

// The caller's status word. A bridge status other than success is stored
// unchanged; success is never stored, so the word keeps the last failure.
// A null pointer makes every store a no-op.
class StatusWord {
public:
    explicit StatusWord(std::int32_t *word) noexcept : word_(word) {}

    // Stores a failing bridge status; true when the call succeeded.
    bool check(PlxStatus result) noexcept {
        if (result == plx::kSuccess) return true;
        store(static_cast<std::int32_t>(result));
        return false;
    }
    void store(std::int32_t code) noexcept {
        if (word_ != nullptr) *word_ = code;
    }
    // The value the word holds now (0 when there is no word).
    std::int32_t current() const noexcept { return word_ != nullptr ? *word_ : 0; }
    // The caller's pointer, passed on unchanged to inner exported calls.
    std::int32_t *pointer() const noexcept { return word_; }

private:
    std::int32_t *word_;
};

// Board n's entries of the shared arrays.
struct Board {
    std::uint32_t number;
    std::size_t index;  // number - 1

    BoardRecord &record() const noexcept { return registry.table[index]; }
    DeviceObject *device() const noexcept { return &registry.device[index]; }
    HostBuffer &input() const noexcept { return registry.input[index]; }
    HostBuffer &output() const noexcept { return registry.output[index]; }
    InterruptDescriptor &interrupt() const noexcept { return registry.interrupt[index]; }
};

// The board-number guard: runs body(Board, StatusWord&) for board numbers 1
// to 10; for any other number stores 0x206 and returns `refused` without
// touching any per-board entry or calling the bridge.
template <class Result, class Body>
Result with_board(std::uint32_t number, std::int32_t *status_pointer, Result refused,
                  Body &&body) noexcept {
    StatusWord status{status_pointer};
    if (number == 0 || number > kMaxBoards) {
        status.store(TALVEX_STATUS_INVALID_BOARD);
        return refused;
    }
    return body(Board{number, number - 1}, status);
}

// The same for a function without a result.
template <class Body>
void with_board(std::uint32_t number, std::int32_t *status_pointer, Body &&body) noexcept {
    with_board(number, status_pointer, 0, [&](const Board &board, StatusWord &status) {
        body(board, status);
        return 0;
    });
}

// The null-pointer guard: false, with 0x202 stored, when pointer is null.
inline bool require(const void *pointer, StatusWord &status) noexcept {
    if (pointer != nullptr) return true;
    status.store(TALVEX_STATUS_NULL_POINTER);
    return false;
}

}  // namespace talvex::detail
