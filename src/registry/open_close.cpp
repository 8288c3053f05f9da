// Opening a found board (its device object and its two host buffers) and
// closing it again.
//
// Calls across folders: the host buffers are obtained and released with
// TALVEX_Get_Physical_Memory and TALVEX_Free_Physical_Memory of dma/, given
// the caller's status pointer (see src/README.md).
#include <initializer_list>

#include "board_table.h"

namespace {

using talvex::detail::Board;
using talvex::detail::registry;
using talvex::detail::StatusWord;

// The buffers of a board are prepared the same way before each is asked for.
void prepare(HostBuffer &buffer) noexcept {
    buffer.UserAddress = 0;
    buffer.Size = TALVEX_HOST_BUFFER_SIZE;
}

// A board whose device object closed keeps no address of its buffers,
// whatever the frees reported: the memory is no longer the library's, and
// every later transfer on the board returns at once as for a board without
// a mapped buffer.
void forget_buffers(const Board &board) noexcept {
    for (HostBuffer *buffer : {&board.input(), &board.output()}) {
        buffer->UserAddress = 0;
        buffer->BusAddress = 0;
    }
}

// A record below the board count holds board number n, or none does.
bool found(std::uint32_t number) noexcept {
    for (std::uint32_t i = 0; i < registry.count; ++i) {
        if (registry.table[i].board_number == static_cast<std::int32_t>(number)) return true;
    }
    return false;
}

}  // namespace

extern "C" TALVEX_API std::int32_t TALVEX_CALL TALVEX_Get_Handle(std::int32_t *status_pointer,
                                                                  std::uint32_t number) {
    return talvex::detail::with_board(number, status_pointer, std::int32_t{-1},
                                      [](const Board &board, StatusWord &status) -> std::int32_t {
        const auto board_count = static_cast<std::int32_t>(registry.count);
        if (!found(board.number)) return board_count;

        DeviceKey key = board.record().key;  // the API gets a copy, never the record
        if (!status.check(PlxPci_DeviceOpen(&key, board.device()))) return -1;

        prepare(board.input());
        prepare(board.output());
        if (TALVEX_Get_Physical_Memory(board.number, &board.input(), 0, status.pointer()) == 0) {
            status.store(TALVEX_STATUS_NO_RESOURCE);
            return -1;
        }
        if (TALVEX_Get_Physical_Memory(board.number, &board.output(), 0, status.pointer()) == 0) {
            status.store(TALVEX_STATUS_NO_RESOURCE);
            TALVEX_Free_Physical_Memory(board.number, &board.input(), status.pointer());
            return -1;
        }
        return board_count;
    });
}

extern "C" TALVEX_API std::int32_t TALVEX_CALL TALVEX_Close_Handle(std::uint32_t number,
                                                                    std::int32_t *status_pointer) {
    return talvex::detail::with_board(number, status_pointer, std::int32_t{TALVEX_STATUS_INVALID_BOARD},
                                      [](const Board &board, StatusWord &status) -> std::int32_t {
        const std::int32_t on_entry = status.current();
        TALVEX_Free_Physical_Memory(board.number, &board.input(), status.pointer());
        TALVEX_Free_Physical_Memory(board.number, &board.output(), status.pointer());
        const PlxStatus closed = PlxPci_DeviceClose(board.device());
        if (closed == plx::kSuccess) forget_buffers(board);
        // The word is always written: the failures of the frees do not remain
        // when the device itself closed.
        status.store(closed == plx::kSuccess ? on_entry : static_cast<std::int32_t>(closed));
        return static_cast<std::int32_t>(closed);
    });
}
