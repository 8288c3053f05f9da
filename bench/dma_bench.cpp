// DMA transfers through the library beside the direct path: the simulated
// block transfer called by hand plus one memcpy of the same size. Each
// benchmark also counts the heap allocations made per transfer.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "plx_api.h"
#include "plxsim.h"
#include "talvex.h"

namespace {
// Times 32-bit word transfers in both directions against one simulator set-up that all benchmarks
// share. The first call of setup() builds it, and a benchmark reports an error instead of running
// when its ok flag is false. Each benchmark allocates its arrays, reads this counter, runs its
// timed loop, then hands the earlier reading to count_allocations. The replaced operator new feeds
// the counter, so it covers the whole process and only differences between two readings mean
// anything.
std::atomic<std::uint64_t> g_allocations{0};
}  // namespace

// Every operator new of the process, the libraries' included, is counted.
void *operator new(std::size_t size) {
    // Relaxed order is enough: the count must be exact, but no other data is published through it.
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would be taken here for exhausted memory, so a request of 0
    // bytes asks for 1.
    if (void *p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr std::uint32_t kSimDevice = 0;

// One simulated board, opened through the library as board 1, and a second
// device object with a buffer of its own for the direct path.
struct Setup {
    DeviceObject device{};
    HostBuffer buffer{};
    bool ok = false;

    Setup() {
        PlxSim_Reset();
        PlxSim_AddDevice(0x10B5, 0x2306, 1, 0);
        PlxSim_AddDevice(0x10B5, 0x2306, 1, 1);
        std::int32_t status = TALVEX_STATUS_SUCCESS;
        if (TALVEX_FindBoards(nullptr) != 2 || TALVEX_Get_Handle(&status, 1) != 2) return;
        if (TALVEX_Open_DMA_Channel(1, 0, &status) != TALVEX_STATUS_SUCCESS) return;
        DeviceKey key;
        // All ones in the key's fields match any device, so the index alone picks: 1 is the second
        // device, as the count starts at 0.
        std::memset(&key, 0xFF, sizeof key);
        if (PlxPci_DeviceFind(&key, 1) != plx::kSuccess || PlxPci_DeviceOpen(&key, &device) != plx::kSuccess) return;
        buffer.Size = TALVEX_HOST_BUFFER_SIZE;
        if (PlxPci_PhysicalMemoryAllocate(&device, &buffer, 0) != plx::kSuccess ||
            PlxPci_PhysicalMemoryMap(&device, &buffer) != plx::kSuccess) {
            return;
        }
        DmaProperties properties{{0x13, 0x60, 0}};
        // Set only by the last step; every early return above leaves it false.
        ok = PlxPci_DmaChannelOpen(&device, 0, &properties) == plx::kSuccess;
    }
};

Setup &setup() {
    // Built once, on first use; a failed set-up is kept and not tried again.
    static Setup s;
    return s;
}

// Call after the timed loop, when the iteration count is final: 500 allocations over 1000
// iterations show as 0.5.
void count_allocations(benchmark::State &state, std::uint64_t before) {
    state.counters["allocs_per_transfer"] = benchmark::Counter(
        static_cast<double>(g_allocations.load() - before), benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0) * 4);
}

void BM_LibraryInput(benchmark::State &state) {
    if (!setup().ok) return state.SkipWithError("simulator set-up failed");
    const auto words = static_cast<std::uint32_t>(state.range(0));
    std::vector<std::uint32_t> array(words);
    std::int32_t status = TALVEX_STATUS_SUCCESS;
    // Read after the array is allocated, so that the array is not counted.
    const std::uint64_t before = g_allocations.load();
    for (auto _ : state) {
        benchmark::DoNotOptimize(TALVEX_DMA_FROM_Buffer(1, 0, words, array.data(), &status));
        benchmark::ClobberMemory();
    }
    count_allocations(state, before);
    if (status != TALVEX_STATUS_SUCCESS) state.SkipWithError("transfer failed");
}

void BM_DirectInput(benchmark::State &state) {
    Setup &s = setup();
    if (!s.ok) return state.SkipWithError("simulator set-up failed");
    const auto words = static_cast<std::uint32_t>(state.range(0));
    std::vector<std::uint32_t> array(words);
    const auto *host = reinterpret_cast<const void *>(static_cast<std::uintptr_t>(s.buffer.UserAddress));
    bool failed = false;
    const std::uint64_t before = g_allocations.load();
    for (auto _ : state) {
        DmaParameters p{};
        p.host_address = static_cast<std::uint32_t>(s.buffer.BusAddress);
        p.local_address = 0x08;
        p.byte_count = words * 4;
        p.flags = 2;
        // The |= keeps a failure from any iteration, and the transfer still runs after one.
        failed |= PlxPci_DmaTransferBlock(&s.device, 0, &p, 2000) != plx::kSuccess;
        std::memcpy(array.data(), host, words * 4u);
        benchmark::ClobberMemory();
    }
    count_allocations(state, before);
    if (failed) state.SkipWithError("transfer failed");
}

void BM_LibraryOutput(benchmark::State &state) {
    if (!setup().ok) return state.SkipWithError("simulator set-up failed");
    const auto words = static_cast<std::uint32_t>(state.range(0));
    std::vector<std::uint32_t> array(words, 0x55AA55AA);
    std::vector<std::uint32_t> drain(TALVEX_MAX_WORDS);
    std::int32_t status = TALVEX_STATUS_SUCCESS;
    const std::uint64_t before = g_allocations.load();
    for (auto _ : state) {
        benchmark::DoNotOptimize(TALVEX_DMA_TO_Buffer(1, 0, words, array.data(), &status));
        // The drain stays out of the measured time, though allocations made during it still count.
        state.PauseTiming();
        PlxSim_PopOutput(static_cast<int>(kSimDevice), drain.data(), words);
        state.ResumeTiming();
    }
    count_allocations(state, before);
    if (status != TALVEX_STATUS_SUCCESS) state.SkipWithError("transfer failed");
}

// Arguments are words: 16 is 64 bytes, 32768 is 131072 bytes.
BENCHMARK(BM_LibraryInput)->Arg(16)->Arg(256)->Arg(4096)->Arg(32768);
BENCHMARK(BM_DirectInput)->Arg(16)->Arg(256)->Arg(4096)->Arg(32768);
BENCHMARK(BM_LibraryOutput)->Arg(16)->Arg(32768);

}  // namespace

BENCHMARK_MAIN();
