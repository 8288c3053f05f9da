// The event handle as the 64-bit field of a NotifyObject holds it:
// unchanged from a 64-bit process, widened with its sign from a 32-bit one.
// The calibration stores its own event this way, and applications must too.
#pragma once

#include <cstdint>

namespace talvex::detail {

constexpr std::uint64_t widen_handle(std::uint64_t handle) noexcept { return handle; }
constexpr std::uint64_t widen_handle(std::uint32_t handle) noexcept {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(handle)));
}

inline std::uint64_t handle_field(void *event) noexcept {
    const auto bits = reinterpret_cast<std::uintptr_t>(event);
    if constexpr (sizeof bits == 4) {
        return widen_handle(static_cast<std::uint32_t>(bits));
    } else {
        return widen_handle(static_cast<std::uint64_t>(bits));
    }
}

}  // namespace talvex::detail
