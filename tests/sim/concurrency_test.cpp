// Many threads driving their own boards at once leave the simulator's
// bookkeeping exact.
#include <atomic>
#include <thread>
#include <vector>

#include "sim_test.h"

namespace {

using namespace plxsim_test;

using Concurrency = SimTest;

TEST_F(Concurrency, ThreadsOnTheirOwnBoards) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 50;
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(PlxSim_AddDevice(0x10B5, 0x2306, static_cast<std::uint8_t>(t + 1), 4), t);
    }
    std::atomic<int> failures{0};
    auto check = [&](bool ok) {
        if (!ok) failures.fetch_add(1);
    };
    auto drive = [&](int t) {
        DeviceKey key = any_key();
        key.bus = static_cast<std::uint8_t>(t + 1);
        check(PlxPci_DeviceFind(&key, 0) == kOk);
        DeviceObject kept{};
        check(PlxPci_DeviceOpen(&key, &kept) == kOk);
        HostBuffer held = wanted(4096);
        check(PlxPci_PhysicalMemoryAllocate(&kept, &held, 0) == kOk);
        for (int round = 0; round < kRounds; ++round) {
            DeviceObject object{};
            check(PlxPci_DeviceOpen(&key, &object) == kOk);
            HostBuffer buffers[2] = {wanted(4096), wanted(0x20000)};
            for (HostBuffer &b : buffers) {
                check(PlxPci_PhysicalMemoryAllocate(&object, &b, 0) == kOk);
                check(PlxPci_PhysicalMemoryMap(&object, &b) == kOk);
                if (b.UserAddress != 0) std::memset(memory_of(b), t, b.Size);
            }
            for (HostBuffer &b : buffers) {
                check(b.UserAddress != 0 && memory_of(b)[b.Size - 1] == t);
                check(PlxPci_PhysicalMemoryUnmap(&object, &b) == kOk);
                check(PlxPci_PhysicalMemoryFree(&object, &b) == kOk);
            }
            check(PlxPci_DeviceClose(&object) == kOk);
            PlxSim_BuffersHeld();  // a reader among the writers
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(drive, t);
    for (std::thread &thread : threads) thread.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(PlxSim_DevicesOpen(), static_cast<std::uint32_t>(kThreads));
    EXPECT_EQ(PlxSim_BuffersHeld(), static_cast<std::uint32_t>(kThreads));
    EXPECT_EQ(PlxSim_CallCount(kOpen), static_cast<std::uint32_t>(kThreads * (kRounds + 1)));
    EXPECT_EQ(PlxSim_CallCount(kAllocate), static_cast<std::uint32_t>(kThreads * (2 * kRounds + 1)));
    EXPECT_EQ(PlxSim_CallCount(kFree), static_cast<std::uint32_t>(kThreads * 2 * kRounds));
}

}  // namespace
