// Words sent on a board's DMA channel, and on a simulated board the check of
// what its output port received against what was sent.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "board_access.h"
#include "bridge_module.h"
#include "changes.h"
#include "outcome.h"

namespace talvex_tool::panel {

// What the simulated output port held after a send, or at a look at it.
// The port keeps the most recent words written to it, up to its depth: what
// it received is compared with the tail of what was sent.
struct OutputCheck {
    std::string pattern;  // what was sent; empty for a plain look at the port
    std::uint64_t sent = 0;
    std::uint64_t received = 0;
    std::uint64_t dropped = 0;  // words sent that the port did not keep: the first ones
    bool matches = false;       // every word received is one of the tail sent, in place
    // The first word received that differs from the word sent in its place,
    // as the index of that word among those sent; or, for a word received
    // before any that was sent, `beyond_sent`.
    std::optional<std::uint64_t> first_difference;
    bool beyond_sent = false;
    std::uint32_t got = 0;
    std::uint32_t expected = 0;
    std::vector<std::uint32_t> head;  // the first words received
};

class OutputPort {
public:
    OutputPort(const BridgeModule &bridge, BoardAccess &access, Changes &changes)
        : bridge_(bridge), access_(access), changes_(changes) {}
    OutputPort(const OutputPort &) = delete;
    OutputPort &operator=(const OutputPort &) = delete;

    // The caller holds the board's control lock.
    Outcome send(Board &b, std::uint32_t channel, const std::vector<std::uint32_t> &words, bool clear,
                 const std::string &pattern);
    Outcome take(Board &b);  // throws Conflict when the board is not simulated

    // The board's last check, if any since it was opened.
    std::optional<OutputCheck> check(std::uint32_t board) const;
    // The board opens anew: its last check is gone.
    void forget(std::uint32_t board);

private:
    // The transfers of `words`, block by block: how many went, and what
    // stopped them ("" when nothing did).
    std::uint64_t transfer(Board &b, std::uint32_t channel, const std::vector<std::uint32_t> &words,
                           std::string &failure);
    // Takes every word the simulated output port holds, compares the last
    // of them with the tail of `sent` when `compare`, and keeps the first
    // few.
    OutputCheck drain(int device, std::span<const std::uint32_t> sent, bool compare) const;
    void keep(const Board &b, OutputCheck check);

    const BridgeModule &bridge_;
    BoardAccess &access_;
    Changes &changes_;
    mutable std::mutex mutex_;  // guards checks_
    std::array<std::optional<OutputCheck>, TALVEX_MAX_BOARDS> checks_;
};

}  // namespace talvex_tool::panel
