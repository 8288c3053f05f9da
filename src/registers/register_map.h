// The board's local registers behind PCI BAR 2, as the library uses them.
#pragma once

#include <cstdint>

namespace talvex::regs {

// Byte offsets in BAR 2.
inline constexpr std::uint32_t kBoardControl = 0x00;
inline constexpr std::uint32_t kInterruptControl = 0x04;
inline constexpr std::uint32_t kInputData = 0x08;  // DMA local address only
inline constexpr std::uint32_t kInputBufferControl = 0x0C;
inline constexpr std::uint32_t kOutputData = 0x18;  // DMA local address only
inline constexpr std::uint32_t kOutputBufferControl = 0x1C;

// BoardControl.
inline constexpr std::uint32_t kInputModeMask = 0x0000000F;  // bits 0-3
inline constexpr std::uint32_t kOutputModeShift = 8;         // bit 8
inline constexpr std::uint32_t kOutputModeMask = 1u << kOutputModeShift;
inline constexpr std::uint32_t kAutocalStart = 1u << 13;
inline constexpr std::uint32_t kAutocalResult = 1u << 14;
inline constexpr std::uint32_t kBoardInitialize = 1u << 15;

// InputBufferControl and OutputBufferControl.
inline constexpr std::uint32_t kBufferClear = 1u << 15;

// InterruptControl: three 4-bit fields, a 3-bit source value in each.
inline constexpr std::uint32_t kFieldMask[3] = {0x00F, 0x0F0, 0xF00};
inline constexpr std::uint32_t kSourceMask[3] = {0x007, 0x070, 0x700};
inline constexpr std::uint32_t kAllSources = 0x777;

}  // namespace talvex::regs
