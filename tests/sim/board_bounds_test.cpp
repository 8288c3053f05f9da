// The board's port accesses stay inside the bounds it was attached with,
// whatever its state holds: the state of a shared board may be written by
// another process at any moment, between the checks of a call and its
// accesses too. Ports with guard words after them show any access past
// the end, with or without AddressSanitizer.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "board.h"
#include "register_map.h"

namespace {

using plxsim::Board;
using plxsim::BoardState;

constexpr std::uint32_t kOutputDepth = 8;
constexpr std::uint32_t kInputDepth = 4;
constexpr std::size_t kGuard = 64;
constexpr std::uint32_t kGuardWord = 0xDEADBEEF;

struct Ports {
    std::vector<std::uint32_t> output = std::vector<std::uint32_t>(kOutputDepth + kGuard, kGuardWord);
    std::vector<std::uint32_t> input = std::vector<std::uint32_t>(kInputDepth + kGuard, kGuardWord);
    BoardState state{};
    Board board;

    Ports() {
        // The depths the state claims are not the board's bounds.
        state.output_depth = 1u << 28;
        state.input_depth = 1u << 20;
        board.attach({&state, output.data(), input.data(), kOutputDepth, kInputDepth});
    }
    // The guard words after each port, as they were.
    bool guards_whole() const {
        for (std::size_t i = kOutputDepth; i < output.size(); ++i) {
            if (output[i] != kGuardWord) return false;
        }
        for (std::size_t i = kInputDepth; i < input.size(); ++i) {
            if (input[i] != kGuardWord) return false;
        }
        return true;
    }
};

// Ring positions no board of these depths ever has.
const std::uint64_t kWrong[] = {kInputDepth,
                                kOutputDepth,
                                kOutputDepth + 1,
                                0xFFFFFFFFull,
                                0x100000000ull,
                                std::uint64_t{1} << 63,
                                std::numeric_limits<std::uint64_t>::max()};

enum class Field { output_head, output_count, input_head, input_count };
constexpr Field kFields[] = {Field::output_head, Field::output_count, Field::input_head, Field::input_count};

std::uint64_t &field_of(BoardState &state, Field field) {
    switch (field) {
    case Field::output_head:
        return state.output_head;
    case Field::output_count:
        return state.output_count;
    case Field::input_head:
        return state.input_head;
    case Field::input_count:
        break;
    }
    return state.input_count;
}

std::string name_of(Field field) {
    const char *names[] = {"output_head", "output_count", "input_head", "input_count"};
    return names[static_cast<int>(field)];
}

// Each port access, with more words than the ports hold; `fills` when it
// always writes its port's ring position back.
struct Access {
    const char *name;
    void (*run)(Board &board);
    bool fills_output = false;
};
const Access kAccesses[] = {
    {"OutputData write", [](Board &b) { b.bus_write(talvex::regs::kOutputData, 7); }, true},
    {"write_output of more than the depth",
     [](Board &b) {
         const std::vector<std::uint32_t> words(3 * kOutputDepth, 5);
         b.write_output(words.data(), words.size());
     },
     true},
    {"write_output of a few words",
     [](Board &b) {
         const std::uint32_t words[3] = {1, 2, 3};
         b.write_output(words, 3);
     },
     true},
    {"take_output",
     [](Board &b) {
         std::vector<std::uint32_t> words(4 * kOutputDepth);
         EXPECT_LE(b.take_output(words.data(), words.size()), kOutputDepth);
     }},
    {"queue_input",
     [](Board &b) {
         const std::vector<std::uint32_t> words(3 * kInputDepth, 9);
         EXPECT_LE(b.queue_input(words.data(), words.size()), kInputDepth);
     }},
    {"read_input",
     [](Board &b) {
         std::vector<std::uint32_t> words(3 * kInputDepth);
         b.read_input(words.data(), words.size());
     }},
    {"InputData read", [](Board &b) { b.bus_read(talvex::regs::kInputData); }},
};

TEST(BoardBounds, WrongRingPositionsKeepEveryAccessInsideThePorts) {
    for (const Field field : kFields) {
        for (const std::uint64_t wrong : kWrong) {
            for (const Access &access : kAccesses) {
                SCOPED_TRACE(name_of(field) + " = " + std::to_string(wrong) + ", " + access.name);
                Ports ports;
                field_of(ports.state, field) = wrong;
                access.run(ports.board);
                EXPECT_TRUE(ports.guards_whole());
                // The position it writes back lies inside its bounds.
                if (access.fills_output) {
                    EXPECT_LT(ports.state.output_head, kOutputDepth);
                    EXPECT_LE(ports.state.output_count, kOutputDepth);
                }
            }
        }
    }
}

// The words a port keeps come back in order from a head that the state
// held beyond the ring: brought inside it, the ring goes on as a ring.
TEST(BoardBounds, AHeadBeyondTheRingIsTakenModuloTheDepth) {
    Ports ports;
    ports.state.output_head = 3 * std::uint64_t{kOutputDepth} + 5;  // 5 inside the ring
    const std::uint32_t words[6] = {10, 11, 12, 13, 14, 15};
    ports.board.write_output(words, 6);
    EXPECT_EQ(ports.state.output_head, 5u);
    EXPECT_EQ(ports.state.output_count, 6u);
    std::uint32_t taken[8] = {};
    ASSERT_EQ(ports.board.take_output(taken, 8), 6u);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(taken[i], words[i]);
    EXPECT_EQ(ports.output[5], 10u);
    EXPECT_EQ(ports.output[0], 13u);  // wrapped
    EXPECT_TRUE(ports.guards_whole());
}

// A board attached to ports of no room keeps nothing and touches nothing.
TEST(BoardBounds, PortsOfNoRoom) {
    std::vector<std::uint32_t> guard(kGuard, kGuardWord);
    BoardState state{};
    state.output_head = state.output_count = state.input_head = state.input_count = 77;
    Board board;
    board.attach({&state, guard.data(), guard.data(), 0, 0});
    const std::uint32_t words[2] = {1, 2};
    board.write_output(words, 2);
    EXPECT_EQ(board.output_dropped(), 2u);
    std::uint32_t out[2] = {};
    EXPECT_EQ(board.take_output(out, 2), 0u);
    EXPECT_EQ(board.queue_input(words, 2), 0u);
    board.read_input(out, 2);
    EXPECT_EQ(out[0], 0u);  // the sample sequence from 0
    for (const std::uint32_t word : guard) EXPECT_EQ(word, kGuardWord);
}

}  // namespace
