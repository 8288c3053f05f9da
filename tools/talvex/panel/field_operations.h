// The panel's view of the board's register map (the ground floor's
// register_map.h, which the page decodes values by), and the panel's own
// knowledge beside it: which of the library's functions changes each field.
#pragma once

#include <cstdint>

#include "register_map.h"

namespace talvex_tool::panel {

using RegisterInfo = talvex::regs::Register;
using FieldInfo = talvex::regs::Field;
inline constexpr const auto &kRegisterMap = talvex::regs::kRegisters;
using talvex::regs::is_data_port;
using talvex::regs::kBoardControl;
using talvex::regs::kInputBufferControl;
using talvex::regs::kInterruptControl;
using talvex::regs::kOutputBufferControl;

// The library function that sets a field; the page offers it beside the
// field, so that a change of a field is the library's own read-modify-write.
enum class FieldOperation {
    none,          // only read: set by the board
    input_mode,    // TALVEX_Set_Input_Mode: a value 0 to 15
    output_mode,   // TALVEX_Set_Output_Mode: 0 or 1
    autocal,       // TALVEX_Autocal: the whole calibration
    initialize,    // TALVEX_Initialize: a plain write of this bit alone
    irq_field,     // TALVEX_EnableInterrupt / TALVEX_DisableInterrupt on the field
    clear_input,   // TALVEX_Clear_Input_Buffer
    clear_output,  // TALVEX_Clear_Output_Buffer
};

// The operation of each field that one sets, keyed by its register and bits.
struct FieldOperationEntry {
    std::uint32_t offset;
    std::uint32_t mask;
    FieldOperation operation;
};
inline constexpr FieldOperationEntry kFieldOperations[] = {
    {kBoardControl, talvex::regs::kInputModeMask, FieldOperation::input_mode},
    {kBoardControl, talvex::regs::kOutputModeMask, FieldOperation::output_mode},
    {kBoardControl, talvex::regs::kAutocalStart, FieldOperation::autocal},
    {kBoardControl, talvex::regs::kBoardInitialize, FieldOperation::initialize},
    {kInterruptControl, talvex::regs::kFieldMask[0], FieldOperation::irq_field},
    {kInterruptControl, talvex::regs::kFieldMask[1], FieldOperation::irq_field},
    {kInterruptControl, talvex::regs::kFieldMask[2], FieldOperation::irq_field},
    {kInputBufferControl, talvex::regs::kBufferClear, FieldOperation::clear_input},
    {kOutputBufferControl, talvex::regs::kBufferClear, FieldOperation::clear_output},
};

constexpr FieldOperation operation_of(const RegisterInfo &info, const FieldInfo &field) {
    for (const FieldOperationEntry &entry : kFieldOperations) {
        if (entry.offset == info.offset && entry.mask == field.mask()) return entry.operation;
    }
    return FieldOperation::none;
}

// Every entry names a field of the map, and no field that the board alone
// sets has an operation.
constexpr bool operations_name_fields() {
    for (const FieldOperationEntry &entry : kFieldOperations) {
        const RegisterInfo *info = talvex::regs::register_at(entry.offset);
        bool found = false;
        for (const FieldInfo &field : info != nullptr ? info->fields : std::span<const FieldInfo>{}) {
            if (field.mask() == entry.mask) found = talvex::regs::writable(field.access);
        }
        if (!found) return false;
    }
    return true;
}
static_assert(operations_name_fields());

inline const char *operation_name(FieldOperation operation) {
    switch (operation) {
    case FieldOperation::none: return "";
    case FieldOperation::input_mode: return "input-mode";
    case FieldOperation::output_mode: return "output-mode";
    case FieldOperation::autocal: return "autocal";
    case FieldOperation::initialize: return "initialize";
    case FieldOperation::irq_field: return "irq-field";
    case FieldOperation::clear_input: return "clear-input";
    case FieldOperation::clear_output: return "clear-output";
    }
    return "";
}

}  // namespace talvex_tool::panel
