// The board's local registers behind PCI BAR 2: each register with its
// offset, its access and what it is, each named field with its bits and
// meaning, and the window of registers that a simulated board has. The one
// description of the map: the library takes its offsets and bits from it,
// the simulator its board's, the tool its hints, its panel's decoder and its
// bench, the benchmarks their data ports, the Tango server its register
// attributes and mode fields; the register table of the documents is
// checked against it.
//
// Plain constants and constexpr tables: no allocation and no exception, so
// that the library (built without exceptions) includes it as it is.
//
//   for (const talvex::regs::Register &r : talvex::regs::kRegisters)
//       for (const talvex::regs::Field &f : r.fields) ... f.name, f.low, f.width, f.mask()
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace talvex::regs {

// Who may change a register or field: the library and the application, or
// the board alone (read-only), or writes that the board takes and never
// gives back (write-only).
enum class Access : std::uint8_t { read_write, read_only, write_only };

constexpr bool readable(Access access) { return access != Access::write_only; }
constexpr bool writable(Access access) { return access != Access::read_only; }

// A named group of bits of a register: `width` bits from bit `low`.
struct Field {
    const char *name;
    unsigned low;
    unsigned width;
    Access access;
    const char *meaning;

    constexpr std::uint32_t mask() const {
        return (width >= 32 ? ~std::uint32_t{0} : ((std::uint32_t{1} << width) - 1u)) << low;
    }
    // The field's value within a register's value.
    constexpr std::uint32_t value_in(std::uint32_t register_value) const { return (register_value & mask()) >> low; }
    // The largest value the field holds.
    constexpr std::uint32_t max_value() const { return mask() >> low; }
};

// A data port moves a word per access: reading the input port takes one of
// the board's input words, writing the output port gives it one. Such a
// register is read or written only when that is meant.
enum class Port : std::uint8_t { none, input, output };

struct Register {
    std::uint32_t offset;  // byte offset in BAR 2
    const char *name;
    Access access;
    Port port;
    const char *meaning;
    std::span<const Field> fields;  // none for a data port

    constexpr bool data_port() const { return port != Port::none; }
};

// ---- Offsets -------------------------------------------------------------

inline constexpr std::uint32_t kBoardControl = 0x00;
inline constexpr std::uint32_t kInterruptControl = 0x04;
inline constexpr std::uint32_t kInputData = 0x08;  // the library: DMA local address only
inline constexpr std::uint32_t kInputBufferControl = 0x0C;
inline constexpr std::uint32_t kOutputData = 0x18;  // the library: DMA local address only
inline constexpr std::uint32_t kOutputBufferControl = 0x1C;

// ---- Fields --------------------------------------------------------------

namespace field {
inline constexpr Field kInputMode{"InputMode", 0, 4, Access::read_write, "input mode, 0 to 15"};
inline constexpr Field kOutputMode{"OutputMode", 8, 1, Access::read_write, "output mode, 0 or 1"};
inline constexpr Field kAutocalStart{"AutocalStart", 13, 1, Access::read_write, "1 starts autocalibration"};
inline constexpr Field kAutocalResult{"AutocalResult", 14, 1, Access::read_only, "the calibration's result bit"};
inline constexpr Field kBoardInitialize{"BoardInitialize", 15, 1, Access::read_write, "1 initializes the board"};
// InterruptControl: three 4-bit fields, each a 3-bit source value in its
// low three bits (0: off); bits 12-31 are never changed.
inline constexpr Field kInterrupt[3] = {
    {"Field 0", 0, 4, Access::read_write, "interrupt source value in bits 0-2"},
    {"Field 1", 4, 4, Access::read_write, "interrupt source value in bits 4-6"},
    {"Field 2", 8, 4, Access::read_write, "interrupt source value in bits 8-10"},
};
inline constexpr Field kInputBufferClear{"BufferClear", 15, 1, Access::read_write,
                                         "1 clears the board's input data buffer"};
inline constexpr Field kOutputBufferClear{"BufferClear", 15, 1, Access::read_write,
                                          "1 clears the board's output data buffer"};
}  // namespace field

inline constexpr Field kBoardControlFields[] = {field::kInputMode, field::kOutputMode, field::kAutocalStart,
                                                field::kAutocalResult, field::kBoardInitialize};
inline constexpr Field kInputBufferControlFields[] = {field::kInputBufferClear};
inline constexpr Field kOutputBufferControlFields[] = {field::kOutputBufferClear};

// ---- The map, in the order of the offsets ---------------------------------

inline constexpr Register kRegisters[] = {
    {kBoardControl, "BoardControl", Access::read_write, Port::none, "modes, calibration and initialization",
     kBoardControlFields},
    {kInterruptControl, "InterruptControl", Access::read_write, Port::none,
     "the board's three interrupt source fields", field::kInterrupt},
    {kInputData, "InputData", Access::read_only, Port::input, "input data port: a read takes one word", {}},
    {kInputBufferControl, "InputBufferControl", Access::read_write, Port::none, "the board's input data buffer",
     kInputBufferControlFields},
    {kOutputData, "OutputData", Access::write_only, Port::output, "output data port: a write gives it one word", {}},
    {kOutputBufferControl, "OutputBufferControl", Access::read_write, Port::none, "the board's output data buffer",
     kOutputBufferControlFields},
};

// The register at `offset`, or null for an offset that the map does not name.
constexpr const Register *register_at(std::uint32_t offset) {
    for (const Register &r : kRegisters) {
        if (r.offset == offset) return &r;
    }
    return nullptr;
}

constexpr const Register *register_named(std::string_view name) {
    for (const Register &r : kRegisters) {
        if (name == r.name) return &r;
    }
    return nullptr;
}

constexpr const Field *field_named(const Register &r, std::string_view name) {
    for (const Field &f : r.fields) {
        if (name == f.name) return &f;
    }
    return nullptr;
}

constexpr bool is_data_port(std::uint32_t offset) {
    const Register *r = register_at(offset);
    return r != nullptr && r->data_port();
}

// ---- The bits as the library writes them -----------------------------------

inline constexpr std::uint32_t kInputModeMask = field::kInputMode.mask();
inline constexpr std::uint32_t kOutputModeShift = field::kOutputMode.low;
inline constexpr std::uint32_t kOutputModeMask = field::kOutputMode.mask();
inline constexpr std::uint32_t kAutocalStart = field::kAutocalStart.mask();
inline constexpr std::uint32_t kAutocalResult = field::kAutocalResult.mask();
inline constexpr std::uint32_t kBoardInitialize = field::kBoardInitialize.mask();
// BufferClear, the same bit of InputBufferControl and OutputBufferControl.
inline constexpr std::uint32_t kBufferClear = field::kInputBufferClear.mask();
static_assert(field::kOutputBufferClear.mask() == kBufferClear);

// InterruptControl: each field's four bits, and its 3-bit source value.
inline constexpr unsigned kSourceValueBits = 3;
constexpr std::uint32_t source_mask(const Field &f) { return ((std::uint32_t{1} << kSourceValueBits) - 1u) << f.low; }
inline constexpr std::uint32_t kFieldMask[3] = {field::kInterrupt[0].mask(), field::kInterrupt[1].mask(),
                                                field::kInterrupt[2].mask()};
inline constexpr std::uint32_t kSourceMask[3] = {source_mask(field::kInterrupt[0]), source_mask(field::kInterrupt[1]),
                                                 source_mask(field::kInterrupt[2])};
inline constexpr std::uint32_t kAllSources = kSourceMask[0] | kSourceMask[1] | kSourceMask[2];
inline constexpr std::uint32_t kAllFields = kFieldMask[0] | kFieldMask[1] | kFieldMask[2];

// ---- The window -------------------------------------------------------------

// A simulated board answers 32-bit accesses at the multiples of 4 below
// this offset of BAR 2; the offsets that the map does not name are plain
// storage there, which read back what was written. (The window of a board
// in the machine is its own; the width is not.)
inline constexpr std::uint32_t kWindowBytes = 0x100;
inline constexpr std::uint32_t kRegisterBytes = 4;

constexpr bool in_window(std::uint32_t offset) { return offset % kRegisterBytes == 0 && offset < kWindowBytes; }

// A register of the window outside the map, plain storage with no side
// effect: what the benchmarks time register accesses on.
inline constexpr std::uint32_t kScratchRegister = 0x40;

// ---- What holds by construction --------------------------------------------

namespace check {
constexpr bool fields_fit(const Register &r) {
    std::uint32_t seen = 0;
    for (const Field &f : r.fields) {
        if (f.width == 0 || f.low + f.width > 32 || (seen & f.mask()) != 0) return false;
        seen |= f.mask();
    }
    return true;
}
constexpr bool map_is_sound() {
    std::uint32_t previous = 0;
    bool first = true;
    for (const Register &r : kRegisters) {
        if (!in_window(r.offset) || (!first && r.offset <= previous) || !fields_fit(r)) return false;
        if (r.data_port() != r.fields.empty()) return false;
        previous = r.offset;
        first = false;
    }
    return true;
}
}  // namespace check
static_assert(check::map_is_sound(), "registers in order, in the window, with fields that do not overlap");
static_assert(in_window(kScratchRegister) && register_at(kScratchRegister) == nullptr);
static_assert(kAllSources == 0x777 && kFieldMask[2] == 0xF00 && kAllFields == 0xFFF);

}  // namespace talvex::regs
