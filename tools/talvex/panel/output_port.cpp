/*
 * Sends words to a board's output port by DMA and, on a simulated board, reads the port back to
 * compare them with what was sent. send() runs the transfer in blocks, drains the port and keeps
 * the result as the board's latest check; take() drains without comparing. mutex_ guards only the
 * kept checks, not the transfer or the drain.
 */
#include "output_port.h"

#include <algorithm>

#include "errors.h"
#include "wording.h"

namespace talvex_tool::panel {

namespace {

constexpr std::int32_t kSuccess = TALVEX_STATUS_SUCCESS;

}  // namespace

// Returns the words of the blocks that went through whole, and sets failure when it stops early.
// With a limit of 1000, 2500 words would go as 1000, 1000 and 500; an error in the second block
// returns 1000.
std::uint64_t OutputPort::transfer(Board &b, std::uint32_t channel, const std::vector<std::uint32_t> &words,
                                   std::string &failure) {
    const std::uint32_t n = b.number;
    std::uint64_t done = 0;
    while (done < words.size()) {
        const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(words.size() - done, TALVEX_MAX_WORDS));
        std::int32_t status = kSuccess;
        const std::uint32_t moved =
            access_.call(b, [&] { return TALVEX_DMA_TO_Buffer(n, channel, count, words.data() + done, &status); });
        access_.log(b, call_entry("TALVEX_DMA_TO_Buffer",
                                  std::to_string(n) + ", " + std::to_string(channel) + ", " + std::to_string(count) +
                                      ", words, &status",
                                  std::to_string(moved), status));
        // A short count is a failure even with a good status; the words such a block did move are
        // not in done.
        if (status != kSuccess || moved != count) {
            failure = status != kSuccess
                          ? "output transfer at word " + std::to_string(done) + " failed: " + status_text(status)
                          : "output transfer at word " + std::to_string(done) + " moved " + std::to_string(moved) +
                                " of " + words_text(count);
            break;
        }
        done += count;
    }
    return done;
}

OutputCheck OutputPort::drain(int device, std::span<const std::uint32_t> sent, bool compare) const {
    OutputCheck check;
    // The last words received, as many as were sent, in a ring: the port
    // may hold more than was sent (words written before, not cleared).
    const std::size_t window = compare ? sent.size() : 0;
    std::vector<std::uint32_t> last(window);
    std::vector<std::uint32_t> chunk(TALVEX_MAX_WORDS);
    for (;;) {
        const std::uint32_t count = bridge_.pop_output(device, chunk.data(), static_cast<std::uint32_t>(chunk.size()));
        if (count == 0) break;
        // received serves as the running index across chunks, so the ring position carries on from
        // one chunk to the next.
        for (std::uint32_t i = 0; i < count; ++i, ++check.received) {
            if (check.head.size() < 16) check.head.push_back(chunk[i]);
            if (window > 0) last[check.received % window] = chunk[i];
        }
    }
    if (!compare) return check;
    const std::uint64_t received = check.received;
    const std::uint64_t kept = std::min<std::uint64_t>(received, window);
    // Missing words are taken to be the earliest ones. With 4 sent and 3 received, dropped is 1
    // and the received words are compared with sent words 1 to 3; the drop alone records no
    // difference.
    check.dropped = window - kept;
    if (received > window) {
        // Words received before the first of those sent.
        check.first_difference = 0;
        check.beyond_sent = true;
        check.got = check.head.front();
    }
    for (std::uint64_t j = 0; j < kept && !check.first_difference; ++j) {
        const std::uint64_t at = received - kept + j;  // among those received
        const std::uint32_t got = last[at % window];
        const std::uint64_t in_sent = window - kept + j;
        if (got != sent[in_sent]) {
            check.first_difference = in_sent;
            check.got = got;
            check.expected = sent[in_sent];
        }
    }
    return check;
}

void OutputPort::keep(const Board &b, OutputCheck check) {
    std::lock_guard guard(mutex_);
    checks_[b.number - 1] = std::move(check);
}

Outcome OutputPort::send(Board &b, std::uint32_t channel, const std::vector<std::uint32_t> &words, bool clear,
                         const std::string &pattern) {
    // Empty when the channel is refused, otherwise whether this call opened it; a channel that was
    // open before is left open below.
    const std::optional<bool> opened = access_.take_channel(b, channel);
    if (!opened) return access_.channel_refused(b, channel);
    if (clear) access_.clear_buffer(b, Direction::output);
    std::string failure;
    const std::uint64_t done = transfer(b, channel, words, failure);
    if (*opened) access_.close_channel(b, channel);

    const std::optional<int> device = access_.state_of(b).sim_device;
    if (device && bridge_.simulator()) {
        // Only the words that transfer() reports as done are compared, so a transfer that failed
        // midway still gets a check of its whole blocks.
        OutputCheck check =
            drain(*device, std::span<const std::uint32_t>(words.data(), static_cast<std::size_t>(done)), true);
        check.pattern = pattern;
        check.sent = done;
        check.matches = !check.first_difference;
        keep(b, std::move(check));
    }
    changes_.bump();
    // Reported only now, so that the channel is closed and the check kept after a failed transfer
    // too.
    if (!failure.empty()) return {false, failure};
    return {true, "sent " + words_text(done) + " (" + pattern + ") on DMA channel " + std::to_string(channel)};
}

Outcome OutputPort::take(Board &b) {
    const std::optional<int> device = access_.state_of(b).sim_device;
    if (!device || !bridge_.simulator()) throw Conflict("the board is not a simulated board");
    OutputCheck check = drain(*device, {}, false);
    // Read before the move below gives the check away.
    const std::uint64_t received = check.received;
    keep(b, std::move(check));
    changes_.bump();
    return {true, "the output port held " + words_text(received)};
}

// Hands out a copy made under the lock, so a later send cannot change it in the caller's hands.
std::optional<OutputCheck> OutputPort::check(std::uint32_t board) const {
    std::lock_guard guard(mutex_);
    return checks_[board - 1];
}

void OutputPort::forget(std::uint32_t board) {
    std::lock_guard guard(mutex_);
    checks_[board - 1].reset();
}

}  // namespace talvex_tool::panel
