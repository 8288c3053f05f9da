// The TALVEX board behind BAR 2 of a simulated device of the bridge maker's
// vendor ID: its register window, its input and output data ports and the
// bridge's two DMA channels. Not locked itself: the device's mutex guards it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "bridge_api.h"

namespace plxsim {

// A queue of 32-bit words that moves blocks with one memcpy and keeps its
// storage when it empties, so that a steady stream allocates nothing.
class WordQueue {
public:
    void push(const std::uint32_t *words, std::size_t count);
    // Takes up to `count` of the oldest words; returns how many it took.
    std::size_t take(std::uint32_t *words, std::size_t count);
    void clear() {
        words_.clear();
        head_ = 0;
    }
    std::size_t size() const { return words_.size() - head_; }

private:
    std::vector<std::uint32_t> words_;
    std::size_t head_ = 0;  // words before it are taken
};

class Board {
public:
    static constexpr std::uint32_t kWindowBytes = 0x100;
    static constexpr std::uint32_t kBoardControl = 0x00;
    static constexpr std::uint32_t kInputData = 0x08;
    static constexpr std::uint32_t kInputBufferControl = 0x0C;
    static constexpr std::uint32_t kOutputData = 0x18;
    static constexpr std::uint32_t kOutputBufferControl = 0x1C;
    static constexpr std::uint32_t kInterruptControl = 0x04;
    static constexpr std::uint32_t kAutocalStart = 1u << 13;
    static constexpr std::uint32_t kAutocalResult = 1u << 14;
    static constexpr std::uint32_t kBoardInitialize = 1u << 15;
    static constexpr std::uint32_t kBufferClear = 1u << 15;
    static constexpr int kChannels = 2;

    // A 4-byte register of the window: aligned and inside it.
    static bool valid_offset(std::uint32_t offset) { return offset % 4 == 0 && offset < kWindowBytes; }

    // A register access over the bus, with the board's reaction: reading
    // InputData takes a word from the input port, writing OutputData gives
    // one to the output port, and the initialize and clear bits act and
    // read back as 0.
    std::uint32_t bus_read(std::uint32_t offset);
    void bus_write(std::uint32_t offset, std::uint32_t value);

    // The register as the board holds it, with no side effect.
    std::uint32_t peek(std::uint32_t offset) const { return registers_[offset / 4]; }
    void poke(std::uint32_t offset, std::uint32_t value) { registers_[offset / 4] = value; }

    // The input port: queued words first, then the board's own sample
    // sequence, a 32-bit counter from 0.
    void queue_input(const std::uint32_t *words, std::size_t count) { input_.push(words, count); }
    void read_input(std::uint32_t *words, std::size_t count);
    // The output port collects every word written to it.
    void write_output(const std::uint32_t *words, std::size_t count) { output_.push(words, count); }
    std::size_t take_output(std::uint32_t *words, std::size_t count) { return output_.take(words, count); }

    // Calibration: writing AutocalStart as 1 starts one, unless one runs;
    // resetting the board ends it unfinished. The device times it.
    bool calibrating() const { return calibrating_; }
    std::uint32_t calibration_number() const { return calibrations_; }
    // True once for each calibration started since the last call.
    bool take_calibration_start() { return std::exchange(calibration_started_, false); }
    // The board raises its local interrupt at the end only when field 0 of
    // InterruptControl selects the calibration, with the value 1.
    bool calibration_interrupt_selected() const { return (peek(kInterruptControl) & 0xF) == 1; }
    // Ends the calibration: AutocalResult set to `result`, AutocalStart cleared.
    void finish_calibration(bool result);

    // The bridge's DMA channels, open or not. The properties an open gave
    // are recorded with the call (PlxSim_LastRecord), and the simulated
    // engine moves every block the same way whatever they say.
    struct Channel {
        bool open = false;
    };
    std::array<Channel, kChannels> channels{};

private:
    void initialize();
    void clear_input() {
        input_.clear();
        next_sample_ = 0;
    }

    std::array<std::uint32_t, kWindowBytes / 4> registers_{};
    WordQueue input_;
    WordQueue output_;
    std::uint32_t next_sample_ = 0;
    bool calibrating_ = false;
    bool calibration_started_ = false;
    std::uint32_t calibrations_ = 0;  // calibrations started, to tell one from the next
};

}  // namespace plxsim
