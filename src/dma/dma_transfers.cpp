// The bridge's two DMA channels and the block transfers between the board's
// data ports and the caller's arrays. Input goes by DMA into the board's
// InputBuffer and is then copied out; output is copied into the
// OutputBuffer and then goes by DMA. One block transfer and one copy per
// call (dma/block_copy.h), nothing allocated.
//
// No call across folders: the transfers use the host buffers that opening
// the board obtained (registry/open_close.cpp) and the data ports of the
// register map (see src/README.md).
#include "dma/block_copy.h"
#include "register_map.h"
#include "registry/board_table.h"

namespace {

using talvex::detail::Board;
using talvex::detail::StatusWord;

constexpr std::uint64_t kBlockTimeoutMs = 2000;
constexpr std::uint32_t kLocalToHost = 1u << 1;  // the direction bit of the flag word
constexpr std::uint32_t kHostToLocal = 0;

// Only bit 0 of the caller's channel counts.
std::uint8_t channel_of(std::uint32_t channel) noexcept { return static_cast<std::uint8_t>(channel & 1u); }

void *user_pointer(const HostBuffer &buffer) noexcept {
    return reinterpret_cast<void *>(static_cast<std::uintptr_t>(buffer.UserAddress));
}

// The checks before a transfer, in the order that decides: a null array
// (unless no word is asked for), then a count beyond the host buffer.
bool transfer_refused(std::uint32_t words, const void *array, StatusWord &status) noexcept {
    if (words > 0 && !talvex::detail::require(array, status)) return true;
    if (words > TALVEX_MAX_WORDS) {
        status.store(TALVEX_STATUS_WORD_COUNT);
        return true;
    }
    return false;
}

// Moves one block between the buffer and a local-bus address.
bool transfer_block(const Board &board, std::uint32_t channel, const HostBuffer &buffer,
                    std::uint32_t local_address, std::uint32_t bytes, std::uint32_t direction,
                    StatusWord &status) noexcept {
    DmaParameters parameters{};
    parameters.host_address = static_cast<std::uint32_t>(buffer.BusAddress);
    parameters.local_address = local_address;
    parameters.byte_count = bytes;
    parameters.flags = direction;
    return status.check(PlxPci_DmaTransferBlock(board.device(), channel_of(channel), &parameters, kBlockTimeoutMs));
}

}  // namespace

extern "C" TALVEX_API std::int32_t TALVEX_CALL TALVEX_Open_DMA_Channel(std::uint32_t number, std::uint32_t channel,
                                                                        std::int32_t *status_pointer) {
    return talvex::detail::with_board(number, status_pointer, std::int32_t{TALVEX_STATUS_INVALID_BOARD},
                                      [&](const Board &board, StatusWord &status) -> std::int32_t {
        DmaProperties properties{};
        properties.bits[0] = 0x13;  // bits 0, 1 and 4
        properties.bits[1] = 0x60;  // bits 5 and 6
        const PlxStatus result = PlxPci_DmaChannelOpen(board.device(), channel_of(channel), &properties);
        status.check(result);
        return static_cast<std::int32_t>(result);
    });
}

extern "C" TALVEX_API std::int32_t TALVEX_CALL TALVEX_Close_DMA_Channel(std::uint32_t number, std::uint32_t channel,
                                                                         std::int32_t *status_pointer) {
    return talvex::detail::with_board(number, status_pointer, std::int32_t{TALVEX_STATUS_INVALID_BOARD},
                                      [&](const Board &board, StatusWord &status) -> std::int32_t {
        const PlxStatus result = PlxPci_DmaChannelClose(board.device(), channel_of(channel));
        status.check(result);
        return static_cast<std::int32_t>(result);
    });
}

extern "C" TALVEX_API std::uint32_t TALVEX_CALL TALVEX_DMA_FROM_Buffer(std::uint32_t number, std::uint32_t channel,
                                                                        std::uint32_t words, std::uint32_t *array,
                                                                        std::int32_t *status_pointer) {
    return talvex::detail::with_board(number, status_pointer, std::uint32_t{0},
                                      [&](const Board &board, StatusWord &status) -> std::uint32_t {
        if (transfer_refused(words, array, status)) return 0;
        const HostBuffer &buffer = board.input();
        if (buffer.UserAddress == 0) return 0;  // no input buffer: nothing to copy from
        const std::uint32_t bytes = words * 4u;
        if (!transfer_block(board, channel, buffer, talvex::regs::kInputData, bytes, kLocalToHost, status)) return 0;
        if (bytes > 0) talvex::detail::copy_block(array, user_pointer(buffer), bytes);
        return words;
    });
}

extern "C" TALVEX_API std::uint32_t TALVEX_CALL TALVEX_DMA_TO_Buffer(std::uint32_t number, std::uint32_t channel,
                                                                      std::uint32_t words, const std::uint32_t *array,
                                                                      std::int32_t *status_pointer) {
    return talvex::detail::with_board(number, status_pointer, std::uint32_t{0},
                                      [&](const Board &board, StatusWord &status) -> std::uint32_t {
        if (transfer_refused(words, array, status)) return 0;
        const HostBuffer &buffer = board.output();
        if (buffer.UserAddress == 0) return 0;  // no output buffer: nothing done, no status
        const std::uint32_t bytes = words * 4u;
        if (bytes > 0) talvex::detail::copy_block(user_pointer(buffer), array, bytes);
        if (!transfer_block(board, channel, buffer, talvex::regs::kOutputData, bytes, kHostToLocal, status)) return 0;
        return words;
    });
}
