// The board's local registers as the library uses them, with their named
// bits and fields, and which of the library's functions changes each: the
// panel's one description of the map, which the page decodes values by.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>

namespace talvex_tool::panel {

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

struct FieldInfo {
    const char *name;
    unsigned low;    // lowest bit
    unsigned width;  // bits
    FieldOperation operation;
    const char *meaning;
};

struct RegisterInfo {
    std::uint32_t offset;
    const char *name;
    // A data port: reading takes a word from the board's input, writing
    // gives the output one; the panel reads such a register only when asked.
    bool data_port;
    const char *meaning;
    std::span<const FieldInfo> fields;
};

inline constexpr FieldInfo kBoardControlFields[] = {
    {"InputMode", 0, 4, FieldOperation::input_mode, "input mode, 0 to 15"},
    {"OutputMode", 8, 1, FieldOperation::output_mode, "output mode, 0 or 1"},
    {"AutocalStart", 13, 1, FieldOperation::autocal, "1 starts autocalibration"},
    {"AutocalResult", 14, 1, FieldOperation::none, "the calibration's result bit"},
    {"BoardInitialize", 15, 1, FieldOperation::initialize, "1 initializes the board"},
};
inline constexpr FieldInfo kInterruptControlFields[] = {
    {"Field 0", 0, 4, FieldOperation::irq_field, "interrupt source value in bits 0-2"},
    {"Field 1", 4, 4, FieldOperation::irq_field, "interrupt source value in bits 4-6"},
    {"Field 2", 8, 4, FieldOperation::irq_field, "interrupt source value in bits 8-10"},
};
inline constexpr FieldInfo kInputBufferControlFields[] = {
    {"BufferClear", 15, 1, FieldOperation::clear_input, "1 clears the board's input data buffer"},
};
inline constexpr FieldInfo kOutputBufferControlFields[] = {
    {"BufferClear", 15, 1, FieldOperation::clear_output, "1 clears the board's output data buffer"},
};

inline constexpr std::uint32_t kBoardControl = 0x00;
inline constexpr std::uint32_t kInterruptControl = 0x04;
inline constexpr std::uint32_t kInputData = 0x08;
inline constexpr std::uint32_t kInputBufferControl = 0x0C;
inline constexpr std::uint32_t kOutputData = 0x18;
inline constexpr std::uint32_t kOutputBufferControl = 0x1C;

inline constexpr RegisterInfo kRegisterMap[] = {
    {kBoardControl, "BoardControl", false, "modes, calibration and initialization", kBoardControlFields},
    {kInterruptControl, "InterruptControl", false, "the board's three interrupt source fields",
     kInterruptControlFields},
    {kInputData, "InputData", true, "input data port: a read takes one word", {}},
    {kInputBufferControl, "InputBufferControl", false, "the board's input data buffer", kInputBufferControlFields},
    {kOutputData, "OutputData", true, "output data port: a write gives it one word", {}},
    {kOutputBufferControl, "OutputBufferControl", false, "the board's output data buffer",
     kOutputBufferControlFields},
};

inline const RegisterInfo *register_at(std::uint32_t offset) {
    for (const RegisterInfo &info : kRegisterMap) {
        if (info.offset == offset) return &info;
    }
    return nullptr;
}

inline bool is_data_port(std::uint32_t offset) {
    const RegisterInfo *info = register_at(offset);
    return info != nullptr && info->data_port;
}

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
