// Board operations, each one write or one read-modify-write of a register.
#include "read_modify_write.h"
#include "register_map.h"
#include "registry/board_table.h"

namespace {

using talvex::detail::Board;
using talvex::detail::replace_bits;
using talvex::detail::StatusWord;
namespace regs = talvex::regs;

constexpr std::int32_t kRefused = TALVEX_STATUS_INVALID_BOARD;

// Sets `bits` within `field` of a register of the board.
std::int32_t set_field(std::uint32_t number, std::int32_t *status_pointer, std::uint32_t offset,
                       std::uint32_t field, std::uint32_t bits) noexcept {
    // The result is the status of the write alone; a failed read shows only in the caller's status
    // word.
    return talvex::detail::with_board(number, status_pointer, kRefused, [&](const Board &board, StatusWord &status) {
        return replace_bits(board.number, status.pointer(), offset, field, bits);
    });
}

}  // namespace

// The modes share this register, so input and output modes set earlier are overwritten with 0; set
// them after this call.
extern "C" TALVEX_API std::int32_t TALVEX_CALL TALVEX_Initialize(std::uint32_t number, std::int32_t *status_pointer) {
    return talvex::detail::with_board(number, status_pointer, kRefused, [](const Board &board, StatusWord &status) {
        // A plain write: every other bit of the register becomes 0.
        return TALVEX_Write_Local32(board.number, status.pointer(), regs::kBoardControl, regs::kBoardInitialize);
    });
}

extern "C" TALVEX_API std::int32_t TALVEX_CALL TALVEX_Set_Input_Mode(std::uint32_t number, std::int32_t *status_pointer,
                                                                      std::uint32_t mode) {
    // replace_bits masks the mode to bits 0-3, so larger values wrap instead of spilling into
    // neighbours: with 0x0105 in the register, mode 0x13 writes 0x0103.
    return set_field(number, status_pointer, regs::kBoardControl, regs::kInputModeMask, mode);
}

extern "C" TALVEX_API std::int32_t TALVEX_CALL TALVEX_Set_Output_Mode(std::uint32_t number,
                                                                       std::int32_t *status_pointer,
                                                                       std::uint32_t mode) {
    // Only bit 0 of the mode counts: 3 gives 0x100 and 2 gives 0. Without the shift, the field
    // mask would drop the bit and mode 1 would write 0.
    return set_field(number, status_pointer, regs::kBoardControl, regs::kOutputModeMask,
                     (mode & 1u) << regs::kOutputModeShift);
}

extern "C" TALVEX_API std::int32_t TALVEX_CALL TALVEX_Clear_Input_Buffer(std::uint32_t number,
                                                                          std::int32_t *status_pointer) {
    // With the same mask as field and as bits, the write is the old value with bit 15 set, and the
    // register's other bits keep what was read.
    return set_field(number, status_pointer, regs::kInputBufferControl, regs::kBufferClear, regs::kBufferClear);
}

extern "C" TALVEX_API std::int32_t TALVEX_CALL TALVEX_Clear_Output_Buffer(std::uint32_t number,
                                                                           std::int32_t *status_pointer) {
    // Each buffer has its own control register, so this leaves the input buffer's register alone.
    return set_field(number, status_pointer, regs::kOutputBufferControl, regs::kBufferClear, regs::kBufferClear);
}
