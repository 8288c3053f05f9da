// One 32-bit access to a local register of an open board, through BAR 2.
// Every register access of the library goes through these two functions.
#include "registry/board_table.h"

namespace {

using talvex::detail::Board;
using talvex::detail::StatusWord;

constexpr std::uint32_t kAccessBytes = 4;
constexpr std::uint8_t kOffsetInBar = 0;  // the offset is relative to the BAR, not a local address

}  // namespace

extern "C" TALVEX_API std::uint32_t TALVEX_CALL TALVEX_Read_Local32(std::uint32_t number,
                                                                     std::int32_t *status_pointer,
                                                                     std::uint32_t offset) {
    return talvex::detail::with_board(number, status_pointer, std::uint32_t{0},
                                      [&](const Board &board, StatusWord &status) -> std::uint32_t {
        std::uint32_t value = 0;
        if (!status.check(PlxPci_PciBarSpaceRead(board.device(), plx::kBar2, offset, &value, kAccessBytes,
                                                 plx::kAccess32Bit, kOffsetInBar))) {
            return 0;  // never bytes of a failed read
        }
        return value;
    });
}

extern "C" TALVEX_API std::int32_t TALVEX_CALL TALVEX_Write_Local32(std::uint32_t number,
                                                                     std::int32_t *status_pointer,
                                                                     std::uint32_t offset,
                                                                     std::uint32_t value) {
    return talvex::detail::with_board(number, status_pointer, std::int32_t{TALVEX_STATUS_INVALID_BOARD},
                                      [&](const Board &board, StatusWord &status) -> std::int32_t {
        std::uint32_t buffer = value;
        const PlxStatus result = PlxPci_PciBarSpaceWrite(board.device(), plx::kBar2, offset, &buffer,
                                                         kAccessBytes, plx::kAccess32Bit, kOffsetInBar);
        status.check(result);
        return static_cast<std::int32_t>(result);
    });
}
