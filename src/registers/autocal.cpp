// Autocalibration: the board calibrates itself and raises its local
// interrupt when done. The operation arms that interrupt and a notification
// on an event of its own, starts the calibration, waits, and disarms again.
// It is built from the exported functions alone, each given the caller's
// status pointer.
//
// Calls across folders: TALVEX_EnableInterrupt, TALVEX_DisableInterrupt,
// TALVEX_Register_Interrupt_Notify and TALVEX_Cancel_Interrupt_Notify of
// interrupts/, beside the register functions of this folder (see
// src/README.md).
#include <cstring>

#include "talvex_events.h"
#include "read_modify_write.h"
#include "register_map.h"
#include "registry/board_table.h"

namespace {

using talvex::detail::Board;
using talvex::detail::StatusWord;
namespace regs = talvex::regs;

constexpr std::uint32_t kWaitMs = 10000;
constexpr std::int32_t kFieldZeroValueOne = 1;  // the board's calibration-done source, in field 0
constexpr std::int32_t kLocalSource = 0;
constexpr std::int32_t kLocalNotification = 0;
constexpr std::int32_t kChannelSelector = 1;  // unused by a local registration

}  // namespace

extern "C" TALVEX_API std::int32_t TALVEX_CALL TALVEX_Autocal(std::uint32_t number, std::int32_t *status_pointer) {
    return talvex::detail::with_board(number, status_pointer, std::int32_t{TALVEX_AUTOCAL_NO_EVENT},
                                      [](const Board &board, StatusWord &status) -> std::int32_t {
        void *event = CreateEventA(nullptr, 0, 0, nullptr);  // auto-reset, not signalled, unnamed
        if (event == nullptr) {
            status.store(TALVEX_STATUS_NO_RESOURCE);
            return TALVEX_AUTOCAL_NO_EVENT;
        }
        NotifyObject notify;
        std::memset(notify.ApiPrivate, 0, sizeof notify.ApiPrivate);  // the bridge API fills them
        notify.Event = TALVEX_NOTIFY_EVENT(event);

        const std::uint32_t n = board.number;
        std::int32_t *const word = status.pointer();
        TALVEX_EnableInterrupt(n, kFieldZeroValueOne, kLocalSource, word);
        TALVEX_Register_Interrupt_Notify(n, &notify, kChannelSelector, kLocalNotification, word);
        talvex::detail::read_modify_write(n, word, regs::kBoardControl,
                                          [](std::uint32_t value) { return value | regs::kAutocalStart; });
        const bool signalled = WaitForSingleObject(event, kWaitMs) == WAIT_OBJECT_0;
        TALVEX_Cancel_Interrupt_Notify(n, &notify, word);
        CloseHandle(event);
        TALVEX_DisableInterrupt(n, kFieldZeroValueOne, kLocalSource, word);
        const std::uint32_t control = TALVEX_Read_Local32(n, word, regs::kBoardControl);
        if (!signalled) return TALVEX_AUTOCAL_TIMED_OUT;
        return (control & regs::kAutocalResult) != 0 ? 1 : 0;
    });
}
