// Shared set-up for the library's tests: a simulator emptied before and
// after each test, and small helpers to look at what reached the bridge.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bridge_api.h"
#include "plxsim.h"
#include "talvex.h"

namespace talvex_test {

#define TALVEX_TEST_OPERATION_NAME(operation) #operation,
inline constexpr std::array kOperations = {PLXSIM_OPERATIONS(TALVEX_TEST_OPERATION_NAME)};
#undef TALVEX_TEST_OPERATION_NAME

// Every bridge call made since the last reset.
inline std::uint32_t total_calls() {
    std::uint32_t total = 0;
    for (const char *op : kOperations) total += PlxSim_CallCount(op);
    return total;
}

// The value of the last register write that reached the bridge.
inline std::uint32_t last_written() {
    std::uint32_t value = 0;
    EXPECT_EQ(PlxSim_LastRecord("PlxPci_PciBarSpaceWrite", &value, sizeof value), sizeof value);
    return value;
}

inline constexpr std::uint16_t kPlx = 0x10B5;
inline constexpr std::uint16_t kOtherVendor = 0x8086;
inline constexpr std::int32_t kEarlier = 0x1234;  // a failure left by an earlier call
inline constexpr std::uint32_t kInjected = 0x2AB;  // an injected bridge status

class SimTest : public ::testing::Test {
protected:
    void SetUp() override { PlxSim_Reset(); }
    void TearDown() override { PlxSim_Reset(); }

    static std::string discover() {
        char report[TALVEX_REPORT_SIZE];
        std::memset(report, 'x', sizeof report);
        last_count_ = TALVEX_FindBoards(report);
        return report;
    }
    // Adds `boards` boards and finds them.
    static void found_boards(int boards) {
        for (int i = 0; i < boards; ++i) {
            PlxSim_AddDevice(kPlx, 0x2306, 1, static_cast<std::uint8_t>(i));
        }
        discover();
    }
    static inline std::uint32_t last_count_ = 0;
};

// Two boards found, board 1 open (simulator device 0); closed again after
// the test, which must leave no buffer behind.
class OpenBoardTest : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        found_boards(2);
        std::int32_t status = TALVEX_STATUS_SUCCESS;
        ASSERT_EQ(TALVEX_Get_Handle(&status, 1), 2);
    }
    void TearDown() override {
        std::int32_t status = TALVEX_STATUS_SUCCESS;
        TALVEX_Close_Handle(1, &status);
        EXPECT_EQ(PlxSim_BuffersHeld(), 0u);
        SimTest::TearDown();
    }
    // Closes the board with its output buffer's unmap and free refused, and
    // returns the words that the buffer held: the device object takes the
    // buffer along, and its memory stays valid since it is still mapped.
    static std::vector<std::uint32_t> output_buffer_after_close(std::uint32_t words) {
        PlxSim_FailCall("PlxPci_PhysicalMemoryUnmap", 2, kInjected);
        PlxSim_FailCall("PlxPci_PhysicalMemoryFree", 2, kInjected);
        std::int32_t status = TALVEX_STATUS_SUCCESS;
        TALVEX_Close_Handle(1, &status);
        HostBuffer output{};
        EXPECT_EQ(PlxSim_LastRecord("PlxPci_PhysicalMemoryFree", &output, sizeof output), sizeof output);
        const auto *data = reinterpret_cast<const std::uint32_t *>(static_cast<std::uintptr_t>(output.UserAddress));
        return std::vector<std::uint32_t>(data, data + words);
    }
};

// The same, with DMA channel 0 of board 1 open.
class OpenChannelTest : public OpenBoardTest {
protected:
    void SetUp() override {
        OpenBoardTest::SetUp();
        std::int32_t status = TALVEX_STATUS_SUCCESS;
        ASSERT_EQ(TALVEX_Open_DMA_Channel(1, 0, &status), TALVEX_STATUS_SUCCESS);
        ASSERT_EQ(status, TALVEX_STATUS_SUCCESS);
    }
};

}  // namespace talvex_test
