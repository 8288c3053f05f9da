/*
 * Carries out register accesses and the two data ports of a board on the state and ring memory
 * given to attach(), which has to come first. bus_read and bus_write handle the registers that
 * have side effects and leave plain storage to peek and poke. Each port is a ring described by a
 * head and a count, its write position being (head + count) % depth. A full input ring refuses new
 * words, while a full output ring gives up its oldest.
 */
#include "board.h"

#include <algorithm>
#include <cstring>

namespace plxsim {

namespace {

// Copies `count` words into a ring of `depth` words from position `at`.
void ring_put(std::uint32_t *ring, std::uint64_t depth, std::uint64_t at, const std::uint32_t *words,
              std::size_t count) {
    // Needs at < depth and count <= depth. With depth 8, at 6 and count 5, 2 words go to the end
    // of the ring and the other 3 to its start.
    const std::size_t first = static_cast<std::size_t>(std::min<std::uint64_t>(count, depth - at));
    std::memcpy(ring + at, words, first * sizeof(std::uint32_t));
    std::memcpy(ring, words + first, (count - first) * sizeof(std::uint32_t));
}

// Copies `count` words out of a ring of `depth` words from position `at`.
void ring_get(const std::uint32_t *ring, std::uint64_t depth, std::uint64_t at, std::uint32_t *words,
              std::size_t count) {
    const std::size_t first = static_cast<std::size_t>(std::min<std::uint64_t>(count, depth - at));
    std::memcpy(words, ring + at, first * sizeof(std::uint32_t));
    std::memcpy(words + first, ring, (count - first) * sizeof(std::uint32_t));
}

}  // namespace

void Board::clear_state(BoardState &state) {
    const std::uint32_t output_depth = state.output_depth, input_depth = state.input_depth;
    state = BoardState{};
    state.output_depth = output_depth;
    state.input_depth = input_depth;
}

std::size_t Board::queue_input(const std::uint32_t *words, std::size_t count) {
    BoardState &s = state();
    const std::size_t room = static_cast<std::size_t>(s.input_depth - s.input_count);
    const std::size_t queued = std::min(count, room);
    // Also keeps a depth of 0 away from the modulo below, since such a queue has no room.
    if (queued == 0) return 0;
    ring_put(memory_.input, s.input_depth, (s.input_head + s.input_count) % s.input_depth, words, queued);
    s.input_count += queued;
    return queued;
}

void Board::read_input(std::uint32_t *words, std::size_t count) {
    BoardState &s = state();
    // A read never falls short: with 3 words queued and next_sample 10, a read of 5 gives those 3,
    // then 10 and 11, and leaves next_sample at 12.
    const std::size_t queued = static_cast<std::size_t>(std::min<std::uint64_t>(count, s.input_count));
    if (queued > 0) {
        ring_get(memory_.input, s.input_depth, s.input_head, words, queued);
        s.input_head = (s.input_head + queued) % s.input_depth;
        s.input_count -= queued;
    }
    // The rest is the sample sequence, written straight into the host buffer.
    fill_samples(words + queued, count - queued, s.next_sample);
    s.next_sample += static_cast<std::uint32_t>(count - queued);
}

void Board::write_output(const std::uint32_t *words, std::size_t count) {
    BoardState &s = state();
    s.output_written += count;
    const std::uint64_t depth = s.output_depth;
    if (depth == 0) {
        s.output_dropped += count;
        return;
    }
    // Only the most recent `depth` of these words can be kept.
    if (count > depth) {
        // With depth 4 and 3 words kept, a write of 6 drops its own first 2 here; the overflow
        // below is then 3 + 4 - 4 = 3, so the kept words go too and 5 in total are counted as
        // dropped.
        s.output_dropped += count - depth;
        words += count - depth;
        count = static_cast<std::size_t>(depth);
    }
    const std::uint64_t overflow = s.output_count + count > depth ? s.output_count + count - depth : 0;
    if (overflow > 0) {  // the oldest words kept give way
        s.output_dropped += overflow;
        s.output_head = (s.output_head + overflow) % depth;
        s.output_count -= overflow;
    }
    ring_put(memory_.output, depth, (s.output_head + s.output_count) % depth, words, count);
    s.output_count += count;
}

std::size_t Board::take_output(std::uint32_t *words, std::size_t count) {
    BoardState &s = state();
    const std::size_t taken = static_cast<std::size_t>(std::min<std::uint64_t>(count, s.output_count));
    if (taken == 0) return 0;
    ring_get(memory_.output, s.output_depth, s.output_head, words, taken);
    s.output_head = (s.output_head + taken) % s.output_depth;
    s.output_count -= taken;
    return taken;
}

void Board::finish_calibration(bool result) {
    calibrating_ = false;
    std::uint32_t &control = state().registers[regs::kBoardControl / regs::kRegisterBytes];
    control = (control & ~(regs::kAutocalStart | regs::kAutocalResult)) | (result ? regs::kAutocalResult : 0);
}

// Narrower than clear_state: the totals written and dropped and the open channels survive.
void Board::initialize() {
    forget_calibration();
    std::fill(std::begin(state().registers), std::end(state().registers), 0u);
    clear_output();
    clear_input();
}

std::uint32_t Board::bus_read(std::uint32_t offset) {
    if (offset == regs::kInputData) {
        std::uint32_t word = 0;
        read_input(&word, 1);
        return word;
    }
    return peek(offset);
}

void Board::bus_write(std::uint32_t offset, std::uint32_t value) {
    switch (offset) {
    case regs::kBoardControl:
        // Returns before poke, so the written value is not stored and other bits in it,
        // AutocalStart included, have no effect.
        if ((value & regs::kBoardInitialize) != 0) return initialize();
        if ((value & regs::kAutocalStart) != 0 && !calibrating_) {
            calibrating_ = true;
            calibration_started_ = true;
            ++calibrations_;
        }
        break;
    case regs::kInputBufferControl:
        if ((value & regs::kBufferClear) != 0) clear_input();
        value &= ~regs::kBufferClear;
        break;
    case regs::kOutputBufferControl:
        if ((value & regs::kBufferClear) != 0) clear_output();
        value &= ~regs::kBufferClear;
        break;
    case regs::kOutputData:
        write_output(&value, 1);
        break;
    default:
        break;
    }
    // The offset must have passed valid_offset, as poke does not check it. A word for OutputData
    // is stored here too, so a bus read of that register returns the last one written.
    poke(offset, value);
}

}  // namespace plxsim
