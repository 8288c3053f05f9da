// Physically contiguous host buffers: obtained through a board's device
// object and mapped into the process, so that DMA reaches them by bus
// address and the library copies to and from them by user address.
#include "registry/board_table.h"

namespace {
using talvex::detail::Board;
using talvex::detail::require;
using talvex::detail::StatusWord;
}  // namespace

extern "C" TALVEX_API std::uint32_t TALVEX_CALL TALVEX_Get_Physical_Memory(std::uint32_t number,
                                                                            HostBuffer *buffer,
                                                                            std::uint8_t flag,
                                                                            std::int32_t *status_pointer) {
    return talvex::detail::with_board(number, status_pointer, std::uint32_t{0},
                                      [&](const Board &board, StatusWord &status) -> std::uint32_t {
        if (!require(buffer, status)) return 0;
        const std::uint8_t allocate_flag = flag != 0 ? 1 : 0;
        if (!status.check(PlxPci_PhysicalMemoryAllocate(board.device(), buffer, allocate_flag))) return 0;
        // A failed mapping leaves the buffer allocated until it is freed.
        if (!status.check(PlxPci_PhysicalMemoryMap(board.device(), buffer))) return 0;
        return buffer->Size;
    });
}

extern "C" TALVEX_API std::int32_t TALVEX_CALL TALVEX_Free_Physical_Memory(std::uint32_t number,
                                                                            HostBuffer *buffer,
                                                                            std::int32_t *status_pointer) {
    return talvex::detail::with_board(number, status_pointer, std::int32_t{TALVEX_STATUS_INVALID_BOARD},
                                      [&](const Board &board, StatusWord &status) -> std::int32_t {
        if (!require(buffer, status)) return TALVEX_STATUS_NULL_POINTER;
        // Both steps are always made; a failing free's status lands over a
        // failing unmap's.
        status.check(PlxPci_PhysicalMemoryUnmap(board.device(), buffer));
        const PlxStatus freed = PlxPci_PhysicalMemoryFree(board.device(), buffer);
        status.check(freed);
        return static_cast<std::int32_t>(freed);
    });
}
