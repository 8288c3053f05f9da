// The TALVEX board behind BAR 2 of a simulated device of the bridge maker's
// vendor ID: its register window, its input and output data ports and the
// bridge's two DMA channels. Not locked itself: the device's lock guards it.
//
// What the board holds is a BoardState of fixed layout and the words of its
// two ports beside it, so that it can live in the process's own memory or in
// a segment shared by several processes, 32-bit and 64-bit alike. The
// calibration's progress is the process's own (its timer runs there).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "bridge_api.h"
#include "register_map.h"

namespace plxsim {

namespace regs = talvex::regs;

// The board's state, the same bytes in every process that shares it.
struct BoardState {
    std::uint32_t registers[regs::kWindowBytes / regs::kRegisterBytes];  // 0: the window
    std::uint32_t next_sample;     // 256: the sample sequence's next word
    std::uint32_t channels_open;   // 260: bit c set while DMA channel c is open
    std::uint32_t output_depth;    // 264: words the output port keeps
    std::uint32_t input_depth;     // 268: words the input port queues
    std::uint64_t output_head;     // 272: ring position of the oldest word kept
    std::uint64_t output_count;    // 280: words kept, not yet taken
    std::uint64_t output_written;  // 288: words written since the device was made
    std::uint64_t output_dropped;  // 296: of them, overwritten before they were taken
    std::uint64_t input_head;      // 304: ring position of the oldest word queued
    std::uint64_t input_count;     // 312: words queued
};
static_assert(sizeof(BoardState) == 320 && alignof(BoardState) == 8 && sizeof(BoardState::registers) == 256);
static_assert(offsetof(BoardState, next_sample) == 256 && offsetof(BoardState, output_head) == 272);
static_assert(offsetof(BoardState, input_count) == 312);

// Where a board's state and port words are.
struct BoardMemory {
    BoardState *state = nullptr;
    std::uint32_t *output = nullptr;  // output_depth words
    std::uint32_t *input = nullptr;   // input_depth words
};

// Writes `count` words of the sample sequence from `first` (a 32-bit counter
// that wraps) at `words`; as fast as the stores allow.
void fill_samples(std::uint32_t *words, std::size_t count, std::uint32_t first);

class Board {
public:
    static constexpr int kChannels = 2;

    // A 4-byte register of the window: aligned and inside it.
    static bool valid_offset(std::uint32_t offset) { return regs::in_window(offset); }

    // The memory the board works in; none until the device has its storage.
    void attach(const BoardMemory &memory) { memory_ = memory; }
    const BoardMemory &memory() const { return memory_; }
    bool attached() const { return memory_.state != nullptr; }

    // A register access over the bus, with the board's reaction: reading
    // InputData takes a word from the input port, writing OutputData gives
    // one to the output port, and the initialize and clear bits act and
    // read back as 0.
    std::uint32_t bus_read(std::uint32_t offset);
    void bus_write(std::uint32_t offset, std::uint32_t value);

    // The register as the board holds it, with no side effect.
    std::uint32_t peek(std::uint32_t offset) const { return state().registers[offset / regs::kRegisterBytes]; }
    void poke(std::uint32_t offset, std::uint32_t value) { state().registers[offset / regs::kRegisterBytes] = value; }

    // The input port: queued words first, then the board's own sample
    // sequence, a 32-bit counter from 0. The queue holds input_depth words;
    // what is pushed beyond that is not queued. Returns the words queued.
    std::size_t queue_input(const std::uint32_t *words, std::size_t count);
    void read_input(std::uint32_t *words, std::size_t count);
    // The output port keeps the most recent output_depth words not yet
    // taken; older ones are dropped (and counted).
    void write_output(const std::uint32_t *words, std::size_t count);
    std::size_t take_output(std::uint32_t *words, std::size_t count);
    std::uint64_t output_written() const { return state().output_written; }
    std::uint64_t output_dropped() const { return state().output_dropped; }

    bool channel_open(int channel) const { return (state().channels_open >> channel & 1u) != 0; }
    void set_channel_open(int channel, bool open) {
        const std::uint32_t bit = 1u << channel;
        state().channels_open = open ? (state().channels_open | bit) : (state().channels_open & ~bit);
    }

    // Calibration: writing AutocalStart as 1 starts one, unless one runs;
    // resetting the board ends it unfinished. The device times it.
    bool calibrating() const { return calibrating_; }
    std::uint32_t calibration_number() const { return calibrations_; }
    // True once for each calibration started since the last call.
    bool take_calibration_start() { return std::exchange(calibration_started_, false); }
    // The board raises its local interrupt at the end only when field 0 of
    // InterruptControl selects the calibration, with the value 1.
    bool calibration_interrupt_selected() const {
        return regs::field::kInterrupt[0].value_in(peek(regs::kInterruptControl)) == 1;
    }
    // Ends the calibration: AutocalResult set to `result`, AutocalStart cleared.
    void finish_calibration(bool result);
    // Forgets a calibration under way (the process's part of the board).
    void forget_calibration() {
        calibrating_ = false;
        calibration_started_ = false;
    }

    // A fresh board: registers 0, both ports empty and counted from 0, both
    // channels closed; the depths stay.
    static void clear_state(BoardState &state);

private:
    BoardState &state() const { return *memory_.state; }
    void initialize();
    void clear_input() {
        state().input_head = 0;
        state().input_count = 0;
        state().next_sample = 0;
    }
    void clear_output() {
        state().output_head = 0;
        state().output_count = 0;
    }

    BoardMemory memory_;
    bool calibrating_ = false;
    bool calibration_started_ = false;
    std::uint32_t calibrations_ = 0;  // calibrations started, to tell one from the next
};

}  // namespace plxsim
