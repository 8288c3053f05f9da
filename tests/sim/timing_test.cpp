// A block's bus time at the device's bus rate, and the call's time-out.
// Only lower bounds of time and the outcomes are asserted: a loaded machine
// makes every wait longer, never shorter.
#include <chrono>
#include <vector>

#include "sim_test.h"

namespace {

using namespace plxsim_test;
using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

class Timing : public BoardTest {
protected:
    void SetUp() override {
        BoardTest::SetUp();
        large = wanted(0x20000);
        ASSERT_EQ(PlxPci_PhysicalMemoryAllocate(&device, &large, 0), kOk);
        ASSERT_EQ(PlxPci_PhysicalMemoryMap(&device, &large), kOk);
    }
    // One block of `bytes` of the large buffer, to the host or not, and how
    // long the call took.
    PlxStatus timed(std::uint32_t bytes, bool to_host, std::uint64_t timeout_ms, Clock::duration &took) {
        DmaParameters p{};
        p.host_address = static_cast<std::uint32_t>(large.BusAddress);
        p.local_address = to_host ? 0x08 : 0x18;
        p.byte_count = bytes;
        p.flags = to_host ? 2 : 0;
        const auto start = Clock::now();
        const PlxStatus status = PlxPci_DmaTransferBlock(&device, 0, &p, timeout_ms);
        took = Clock::now() - start;
        return status;
    }
    std::uint32_t *large_words() const { return reinterpret_cast<std::uint32_t *>(memory_of(large)); }
    HostBuffer large{};
};

TEST_F(Timing, ABlockTakesAtLeastItsBusTime) {
    struct Case {
        std::uint32_t rate, bytes;
        bool to_host;
        microseconds bus_time;  // bytes / rate
    };
    for (const Case c : {Case{132, 0x20000, true, microseconds(993)},   // 128 KiB over the board's PCI bus
                         Case{132, 0x20000, false, microseconds(993)},
                         Case{10, 40000, true, microseconds(4000)},
                         Case{1, 64, false, microseconds(64)}}) {
        SCOPED_TRACE(testing::Message() << c.rate << " MB/s, " << c.bytes << " bytes");
        PlxSim_SetBusRate(0, c.rate);
        Clock::duration took{};
        ASSERT_EQ(timed(c.bytes, c.to_host, 2000, took), kOk);
        EXPECT_GE(took, c.bus_time);
    }
    // The words moved as without a rate.
    PlxSim_SetBusRate(0, 132);
    ASSERT_EQ(write(0x0C, 1u << 15), kOk);
    Clock::duration took{};
    ASSERT_EQ(timed(64, true, 2000, took), kOk);
    for (std::uint32_t i = 0; i < 16; ++i) EXPECT_EQ(large_words()[i], i);
}

TEST_F(Timing, ABlockWhoseBusTimeExceedsTheTimeOutTimesOutAndMovesNothing) {
    PlxSim_SetBusRate(0, 1);  // 128 KiB take 131 ms
    std::fill(large_words(), large_words() + 0x8000, 0x5A5A5A5Au);
    Clock::duration took{};
    EXPECT_EQ(timed(0x20000, true, 20, took), PLXSIM_STATUS_TIMED_OUT);
    EXPECT_GE(took, milliseconds(20));
    for (std::uint32_t i = 0; i < 0x8000; ++i) ASSERT_EQ(large_words()[i], 0x5A5A5A5Au) << i;

    EXPECT_EQ(timed(0x20000, false, 20, took), PLXSIM_STATUS_TIMED_OUT);
    EXPECT_EQ(PlxSim_OutputWritten(0), 0u);
    EXPECT_EQ(timed(4, false, 0, took), PLXSIM_STATUS_TIMED_OUT);  // 4 us of bus time, no time at all allowed

    // Within the time-out it goes through, the sample sequence from 0.
    EXPECT_EQ(timed(4000, true, 20, took), kOk);
    EXPECT_GE(took, milliseconds(4));
    EXPECT_EQ(large_words()[999], 999u);
}

TEST_F(Timing, WithoutARateNoBlockTimesOut) {
    for (const std::uint64_t timeout : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{2000}}) {
        Clock::duration took{};
        EXPECT_EQ(timed(0x20000, true, timeout, took), kOk) << timeout;
        EXPECT_EQ(timed(0x20000, false, timeout, took), kOk) << timeout;
    }
    EXPECT_EQ(PlxSim_OutputWritten(0), 3u * 0x8000);
    // A reset device has no rate again.
    PlxSim_SetBusRate(0, 1);
    PlxSim_Reset();
    ASSERT_EQ(PlxSim_AddDevice(0x10B5, 0x2306, 1, 0), 0);
    DeviceObject fresh = opened(0);
    HostBuffer fresh_buffer = wanted(0x20000);
    ASSERT_EQ(PlxPci_PhysicalMemoryAllocate(&fresh, &fresh_buffer, 0), kOk);
    ASSERT_EQ(PlxPci_PhysicalMemoryMap(&fresh, &fresh_buffer), kOk);
    DmaProperties properties{{0x13, 0x60, 0}};
    ASSERT_EQ(PlxPci_DmaChannelOpen(&fresh, 0, &properties), kOk);
    DmaParameters p{};
    p.host_address = static_cast<std::uint32_t>(fresh_buffer.BusAddress);
    p.local_address = 0x08;
    p.byte_count = 0x20000;
    p.flags = 2;
    EXPECT_EQ(PlxPci_DmaTransferBlock(&fresh, 0, &p, 0), kOk);
}

}  // namespace
