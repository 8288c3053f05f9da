#include "board.h"

#include <cstring>

namespace plxsim {

void WordQueue::push(const std::uint32_t *words, std::size_t count) {
    if (count == 0) return;
    if (head_ == words_.size()) clear();  // empty: start again at the front
    words_.insert(words_.end(), words, words + count);
}

std::size_t WordQueue::take(std::uint32_t *words, std::size_t count) {
    const std::size_t taken = count < size() ? count : size();
    if (taken > 0) std::memcpy(words, words_.data() + head_, taken * sizeof(std::uint32_t));
    head_ += taken;
    if (head_ == words_.size()) {
        clear();
    } else if (head_ > words_.size() / 2) {  // keep the taken part from growing without end
        words_.erase(words_.begin(), words_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
    return taken;
}

void Board::read_input(std::uint32_t *words, std::size_t count) {
    const std::size_t queued = input_.take(words, count);
    // The sample sequence, written straight into the host buffer in one
    // loop of 32-bit lanes that the compiler turns into vector stores.
    std::uint32_t sample = next_sample_;
    for (std::uint32_t *word = words + queued, *end = words + count; word != end; ++word) *word = sample++;
    next_sample_ = sample;
}

void Board::finish_calibration(bool result) {
    calibrating_ = false;
    std::uint32_t &control = registers_[kBoardControl / 4];
    control = (control & ~(kAutocalStart | kAutocalResult)) | (result ? kAutocalResult : 0);
}

void Board::initialize() {
    calibrating_ = false;
    calibration_started_ = false;
    registers_.fill(0);
    output_.clear();
    clear_input();
}

std::uint32_t Board::bus_read(std::uint32_t offset) {
    if (offset == kInputData) {
        std::uint32_t word = 0;
        return input_.take(&word, 1) == 1 ? word : next_sample_++;
    }
    return peek(offset);
}

void Board::bus_write(std::uint32_t offset, std::uint32_t value) {
    switch (offset) {
    case kBoardControl:
        if ((value & kBoardInitialize) != 0) return initialize();
        if ((value & kAutocalStart) != 0 && !calibrating_) {
            calibrating_ = true;
            calibration_started_ = true;
            ++calibrations_;
        }
        break;
    case kInputBufferControl:
        if ((value & kBufferClear) != 0) clear_input();
        value &= ~kBufferClear;
        break;
    case kOutputBufferControl:
        if ((value & kBufferClear) != 0) output_.clear();
        value &= ~kBufferClear;
        break;
    case kOutputData:
        write_output(&value, 1);
        break;
    default:
        break;
    }
    poke(offset, value);
}

}  // namespace plxsim
