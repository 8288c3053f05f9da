// The read-modify-write of one local register, built from the two exported
// register functions. Board control, autocalibration and interrupt enabling
// all change registers through this one function.
#pragma once

#include <cstdint>

#include "talvex.h"

namespace talvex::detail {

struct Modified {
    std::uint32_t written;  // the value written back
    std::int32_t result;    // the write's status, 0x200 on success
};

// Reads the register, computes change(value read), and writes the new value
// back, also when it did not change and also when the read failed (a failed
// read gives 0, so only the bits that `change` sets are then written). Both
// accesses store their failures in the caller's word.
template <class Change>
Modified read_modify_write(std::uint32_t board, std::int32_t *status, std::uint32_t offset,
                           Change &&change) noexcept {
    const std::uint32_t value = TALVEX_Read_Local32(board, status, offset);
    const std::uint32_t written = change(value);
    return {written, TALVEX_Write_Local32(board, status, offset, written)};
}

// The common case: clear the field's bits, then put the new bits in.
inline std::int32_t replace_bits(std::uint32_t board, std::int32_t *status, std::uint32_t offset,
                                 std::uint32_t field, std::uint32_t bits) noexcept {
    return read_modify_write(board, status, offset,
                             [&](std::uint32_t value) { return (value & ~field) | (bits & field); })
        .result;
}

}  // namespace talvex::detail
