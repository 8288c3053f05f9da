// Enabling and disabling a board's interrupts: the fields of its
// InterruptControl register for the local interrupt, and the bridge's own
// enables for the local input and the two DMA channels.
//
// Calls across folders: the InterruptControl fields change through the one
// read-modify-write of registers/read_modify_write.h, that is through
// TALVEX_Read_Local32 and TALVEX_Write_Local32 with the caller's status
// pointer (see src/README.md).
#include "registers/read_modify_write.h"
#include "register_map.h"
#include "registry/board_table.h"

namespace {

using talvex::detail::Board;
using talvex::detail::StatusWord;
namespace regs = talvex::regs;

// The bridge source of a DMA channel: channel 0 for 0, else channel 1.
std::uint8_t dma_source(std::int32_t channel) noexcept { return channel != 0 ? plx::kIrqDma1 : plx::kIrqDma0; }

// Clears each field of `value` whose bits in `selection` match `test`.
std::uint32_t clear_fields(std::uint32_t value, std::uint32_t selection, const std::uint32_t (&test)[3]) noexcept {
    for (int field = 0; field < 3; ++field) {
        if ((selection & test[field]) != 0) value &= ~regs::kFieldMask[field];
    }
    return value;
}

// The board's descriptor entry, cleared before each use.
InterruptDescriptor &fresh_descriptor(const Board &board) noexcept {
    InterruptDescriptor &descriptor = board.interrupt();
    descriptor = InterruptDescriptor{};
    return descriptor;
}

}  // namespace

extern "C" TALVEX_API std::int32_t TALVEX_CALL TALVEX_EnableInterrupt(std::uint32_t number, std::int32_t selection,
                                                                       std::int32_t source,
                                                                       std::int32_t *status_pointer) {
    return talvex::detail::with_board(number, status_pointer, std::int32_t{0},
                                      [&](const Board &board, StatusWord &status) -> std::int32_t {
        InterruptDescriptor &descriptor = fresh_descriptor(board);
        std::int32_t result = selection;
        if (source == 0) {
            const auto wanted = static_cast<std::uint32_t>(selection);
            // A field is rewritten only when one of its three value bits is selected.
            const auto modified = talvex::detail::read_modify_write(
                board.number, status.pointer(), regs::kInterruptControl, [&](std::uint32_t value) {
                    return clear_fields(value, wanted, regs::kSourceMask) | (wanted & regs::kAllSources);
                });
            descriptor.sources = plx::kIrqLocal;
            result = static_cast<std::int32_t>(modified.written & regs::kAllSources);
        } else {
            descriptor.sources = dma_source(selection);
        }
        descriptor.sources |= plx::kIrqGeneral;
        status.check(PlxPci_InterruptEnable(board.device(), &descriptor));
        return result;
    });
}

extern "C" TALVEX_API void TALVEX_CALL TALVEX_DisableInterrupt(std::uint32_t number, std::int32_t selection,
                                                                std::int32_t source, std::int32_t *status_pointer) {
    talvex::detail::with_board(number, status_pointer, [&](const Board &board, StatusWord &status) {
        InterruptDescriptor &descriptor = fresh_descriptor(board);
        if (source == 0) {
            // A field is cleared when any of its four bits is selected.
            const auto modified = talvex::detail::read_modify_write(
                board.number, status.pointer(), regs::kInterruptControl, [&](std::uint32_t value) {
                    return clear_fields(value, static_cast<std::uint32_t>(selection), regs::kFieldMask);
                });
            descriptor.sources = plx::kIrqLocal;
            // Some source of the board is still selected: the bridge's local
            // input stays enabled.
            if (modified.written != 0) return;
        } else {
            descriptor.sources = dma_source(selection);
        }
        status.check(PlxPci_InterruptDisable(board.device(), &descriptor));
    });
}
