// Registering an application's event to be signalled on a board's
// interrupt, and cancelling that again. The bridge API keeps the
// registrations; the library keeps no record of them.
#include "registry/board_table.h"

namespace {

using talvex::detail::Board;
using talvex::detail::require;
using talvex::detail::StatusWord;

// What both functions hand to with_board as the result for a board it refuses. The bridge's own
// status is returned otherwise, so a caller reads one kind of code from either path.
constexpr std::int32_t kRefused = TALVEX_STATUS_INVALID_BOARD;
constexpr std::int32_t kDmaSourceType = 1;

}  // namespace

extern "C" TALVEX_API std::int32_t TALVEX_CALL TALVEX_Register_Interrupt_Notify(std::uint32_t number,
                                                                                 NotifyObject *notify,
                                                                                 std::int32_t channel_selector,
                                                                                 std::int32_t source_type,
                                                                                 std::int32_t *status_pointer) {
    // Registering does not enable the interrupt; TALVEX_EnableInterrupt does that separately, and
    // TALVEX_Autocal makes both calls before it starts the calibration.
    return talvex::detail::with_board(number, status_pointer, kRefused,
                                      [&](const Board &board, StatusWord &status) -> std::int32_t {
        if (!require(notify, status)) return TALVEX_STATUS_NULL_POINTER;
        InterruptDescriptor descriptor{};  // the call's own, never the board's entry
        // Only the value 1 selects DMA; with any other source type the local interrupt is
        // registered and channel_selector is ignored. For DMA, selector 0 means channel 0 and any
        // other value channel 1, so type 1 with selector 5 gives kIrqDma1. TALVEX_EnableInterrupt
        // differs: there 0 is local and everything else DMA, so a 2 means DMA there but local
        // here.
        if (source_type == kDmaSourceType) {
            descriptor.sources = channel_selector != 0 ? plx::kIrqDma1 : plx::kIrqDma0;
        } else {
            descriptor.sources = plx::kIrqLocal;
        }
        const PlxStatus result = ZK_RegisterForNotification(board.device(), &descriptor, notify);
        status.check(result);
        return static_cast<std::int32_t>(result);
    });
}

extern "C" TALVEX_API std::int32_t TALVEX_CALL TALVEX_Cancel_Interrupt_Notify(std::uint32_t number,
                                                                               NotifyObject *notify,
                                                                               std::int32_t *status_pointer) {
    return talvex::detail::with_board(number, status_pointer, kRefused,
                                      [&](const Board &board, StatusWord &status) -> std::int32_t {
        if (!require(notify, status)) return TALVEX_STATUS_NULL_POINTER;
        // No descriptor is passed, so the notify object alone tells which registration ends: it
        // must be the one given at registration. TALVEX_Autocal cancels before it closes the
        // event.
        const PlxStatus result = ZK_CancelNotification(board.device(), notify);
        status.check(result);
        return static_cast<std::int32_t>(result);
    });
}
