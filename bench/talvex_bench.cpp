// The library's cost beside two references measured in the same run: the
// direct path (the simulated bridge API called by hand, plus one memcpy for
// a transfer) and the copy limit (memcpy alone of the same size). Each
// benchmark also counts the heap allocations it made per iteration.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "direct_path.h"
#include "plxsim.h"
#include "talvex.h"

#include "allocation_counter.h"

namespace {

using talvex_bench::DirectPath;

constexpr std::uint32_t kBoard = 1;
constexpr std::uint32_t kBoards = TALVEX_MAX_BOARDS;
constexpr int kLibraryDevice = 0;          // the simulator's device behind board 1
constexpr std::uint16_t kDirectDevice = 11;  // past the ten boards that discovery takes

// Twelve simulated boards: the ten that discovery finds opened through the
// library with DMA channel 0 each, the last one opened by hand for the
// direct path. Safe to ask for from several benchmark threads at once.
class Rig {
public:
    static Rig *get() {
        std::lock_guard lock(mutex_);
        if (!instance_) instance_.reset(new Rig);
        return instance_->ok_ ? instance_.get() : nullptr;
    }
    // Closes everything, so that a benchmark can reset the simulator.
    static void release() {
        std::lock_guard lock(mutex_);
        instance_.reset();
    }

    DirectPath &direct() { return *direct_; }

    static bool open_board(std::uint32_t board) {
        std::int32_t status = TALVEX_STATUS_SUCCESS;
        return TALVEX_Get_Handle(&status, board) == static_cast<std::int32_t>(kBoards) &&
               TALVEX_Open_DMA_Channel(board, 0, &status) == TALVEX_STATUS_SUCCESS;
    }
    static void close_board(std::uint32_t board) {
        std::int32_t status = TALVEX_STATUS_SUCCESS;
        TALVEX_Close_DMA_Channel(board, 0, &status);
        TALVEX_Close_Handle(board, &status);
    }

    ~Rig() {
        direct_.reset();
        for (std::uint32_t board = 1; board <= kBoards; ++board) close_board(board);
    }

private:
    Rig() {
        PlxSim_Reset();
        for (std::uint8_t slot = 0; slot < 12; ++slot) PlxSim_AddDevice(0x10B5, 0x2306, 1, slot);
        if (TALVEX_FindBoards(nullptr) != kBoards) return;
        for (std::uint32_t board = 1; board <= kBoards; ++board) {
            if (!open_board(board)) return;
        }
        direct_ = std::make_unique<DirectPath>(kDirectDevice);
        ok_ = direct_->ok();
    }
    std::unique_ptr<DirectPath> direct_;
    bool ok_ = false;
    static inline std::mutex mutex_;
    static inline std::unique_ptr<Rig> instance_;
};

void finish(benchmark::State &state, std::uint64_t allocations_before, std::int64_t bytes_per_iteration) {
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(talvex_bench::allocations.load() - allocations_before),
                                                  benchmark::Counter::kAvgIterations);
    if (bytes_per_iteration > 0) state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes_per_iteration);
}

// The output port keeps every word: empty it now and then, off the clock.
void drain_output(benchmark::State &state, int device, std::uint64_t &words, std::vector<std::uint32_t> &sink) {
    if (words < (1u << 22)) return;
    state.PauseTiming();
    while (PlxSim_PopOutput(device, sink.data(), static_cast<std::uint32_t>(sink.size())) != 0) {
    }
    words = 0;
    state.ResumeTiming();
}

// ---- DMA ---------------------------------------------------------------------

void BM_Input_Library(benchmark::State &state) {
    Rig *rig = Rig::get();
    if (!rig) return state.SkipWithError("simulator set-up failed");
    const auto words = static_cast<std::uint32_t>(state.range(0));
    std::vector<std::uint32_t> array(words);
    std::int32_t status = TALVEX_STATUS_SUCCESS;
    const std::uint64_t before = talvex_bench::allocations.load();
    for (auto _ : state) {
        benchmark::DoNotOptimize(TALVEX_DMA_FROM_Buffer(kBoard, 0, words, array.data(), &status));
        benchmark::ClobberMemory();
    }
    finish(state, before, words * 4);
    if (status != TALVEX_STATUS_SUCCESS) state.SkipWithError("transfer failed");
}

void BM_Input_Direct(benchmark::State &state) {
    Rig *rig = Rig::get();
    if (!rig) return state.SkipWithError("simulator set-up failed");
    const auto words = static_cast<std::uint32_t>(state.range(0));
    std::vector<std::uint32_t> array(words);
    bool ok = true;
    const std::uint64_t before = talvex_bench::allocations.load();
    for (auto _ : state) {
        ok &= rig->direct().input(words, array.data());
        benchmark::ClobberMemory();
    }
    finish(state, before, words * 4);
    if (!ok) state.SkipWithError("transfer failed");
}

void BM_Output_Library(benchmark::State &state) {
    Rig *rig = Rig::get();
    if (!rig) return state.SkipWithError("simulator set-up failed");
    const auto words = static_cast<std::uint32_t>(state.range(0));
    std::vector<std::uint32_t> array(words, 0x55AA55AA), sink(TALVEX_MAX_WORDS);
    std::int32_t status = TALVEX_STATUS_SUCCESS;
    std::uint64_t queued = 0;
    const std::uint64_t before = talvex_bench::allocations.load();
    for (auto _ : state) {
        benchmark::DoNotOptimize(TALVEX_DMA_TO_Buffer(kBoard, 0, words, array.data(), &status));
        queued += words;
        drain_output(state, kLibraryDevice, queued, sink);
    }
    finish(state, before, words * 4);
    if (status != TALVEX_STATUS_SUCCESS) state.SkipWithError("transfer failed");
}

void BM_Output_Direct(benchmark::State &state) {
    Rig *rig = Rig::get();
    if (!rig) return state.SkipWithError("simulator set-up failed");
    const auto words = static_cast<std::uint32_t>(state.range(0));
    std::vector<std::uint32_t> array(words, 0x55AA55AA), sink(TALVEX_MAX_WORDS);
    bool ok = true;
    std::uint64_t queued = 0;
    const std::uint64_t before = talvex_bench::allocations.load();
    for (auto _ : state) {
        ok &= rig->direct().output(words, array.data());
        queued += words;
        drain_output(state, kDirectDevice, queued, sink);
    }
    finish(state, before, words * 4);
    if (!ok) state.SkipWithError("transfer failed");
}

// memcpy alone, of the same size, out of a 128 KiB buffer like the host buffers.
void BM_CopyLimit(benchmark::State &state) {
    const auto words = static_cast<std::uint32_t>(state.range(0));
    std::vector<std::uint32_t> source(TALVEX_MAX_WORDS, 7), array(words);
    const std::uint64_t before = talvex_bench::allocations.load();
    for (auto _ : state) {
        std::memcpy(array.data(), source.data(), words * 4u);
        benchmark::ClobberMemory();
    }
    finish(state, before, words * 4);
}

// ---- Registers ----------------------------------------------------------------

constexpr std::uint32_t kScratchRegister = 0x40;  // plain storage on the board

void BM_Read_Library(benchmark::State &state) {
    if (!Rig::get()) return state.SkipWithError("simulator set-up failed");
    std::int32_t status = TALVEX_STATUS_SUCCESS;
    const std::uint64_t before = talvex_bench::allocations.load();
    for (auto _ : state) benchmark::DoNotOptimize(TALVEX_Read_Local32(kBoard, &status, kScratchRegister));
    finish(state, before, 0);
}

void BM_Read_Direct(benchmark::State &state) {
    Rig *rig = Rig::get();
    if (!rig) return state.SkipWithError("simulator set-up failed");
    const std::uint64_t before = talvex_bench::allocations.load();
    for (auto _ : state) benchmark::DoNotOptimize(rig->direct().read(kScratchRegister));
    finish(state, before, 0);
}

void BM_Write_Library(benchmark::State &state) {
    if (!Rig::get()) return state.SkipWithError("simulator set-up failed");
    std::int32_t status = TALVEX_STATUS_SUCCESS;
    std::uint32_t value = 0;
    const std::uint64_t before = talvex_bench::allocations.load();
    for (auto _ : state) benchmark::DoNotOptimize(TALVEX_Write_Local32(kBoard, &status, kScratchRegister, ++value));
    finish(state, before, 0);
}

void BM_Write_Direct(benchmark::State &state) {
    Rig *rig = Rig::get();
    if (!rig) return state.SkipWithError("simulator set-up failed");
    std::uint32_t value = 0;
    const std::uint64_t before = talvex_bench::allocations.load();
    for (auto _ : state) benchmark::DoNotOptimize(rig->direct().write(kScratchRegister, ++value));
    finish(state, before, 0);
}

// The read-modify-write operations: two register accesses each.
template <std::int32_t (*Operation)(std::uint32_t, std::int32_t *)>
void BM_ReadModifyWrite(benchmark::State &state) {
    if (!Rig::get()) return state.SkipWithError("simulator set-up failed");
    std::int32_t status = TALVEX_STATUS_SUCCESS;
    const std::uint64_t before = talvex_bench::allocations.load();
    for (auto _ : state) benchmark::DoNotOptimize(Operation(kBoard, &status));
    finish(state, before, 0);
}
std::int32_t set_input_mode(std::uint32_t board, std::int32_t *status) { return TALVEX_Set_Input_Mode(board, status, 5); }
std::int32_t set_output_mode(std::uint32_t board, std::int32_t *status) { return TALVEX_Set_Output_Mode(board, status, 1); }

// ---- Open and close, discovery --------------------------------------------------

// Board 10 is closed for the measurement and opened again after it.
void BM_OpenClose(benchmark::State &state) {
    if (!Rig::get()) return state.SkipWithError("simulator set-up failed");
    Rig::close_board(kBoards);
    std::int32_t status = TALVEX_STATUS_SUCCESS;
    for (auto _ : state) {
        benchmark::DoNotOptimize(TALVEX_Get_Handle(&status, kBoards));
        benchmark::DoNotOptimize(TALVEX_Close_Handle(kBoards, &status));
    }
    if (status != TALVEX_STATUS_SUCCESS || !Rig::open_board(kBoards)) state.SkipWithError("open or close failed");
}

// Streams from the boards, one thread each: the aggregate throughput beside
// one board's shows how the library and the simulator scale.
void BM_Input_Boards(benchmark::State &state) {
    if (!Rig::get()) return state.SkipWithError("simulator set-up failed");
    const auto board = static_cast<std::uint32_t>(state.thread_index()) + 1;
    std::vector<std::uint32_t> array(TALVEX_MAX_WORDS);
    std::int32_t status = TALVEX_STATUS_SUCCESS;
    for (auto _ : state) {
        benchmark::DoNotOptimize(TALVEX_DMA_FROM_Buffer(board, 0, TALVEX_MAX_WORDS, array.data(), &status));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * TALVEX_MAX_WORDS * 4);
    if (status != TALVEX_STATUS_SUCCESS) state.SkipWithError("transfer failed");
}

// Discovery over N devices: one board first, then other vendors' devices,
// so that every device is probed (N + 1 probes, the last one failing).
void BM_FindBoards(benchmark::State &state) {
    Rig::release();
    PlxSim_Reset();
    PlxSim_AddDevice(0x10B5, 0x2306, 1, 0);
    for (std::int64_t i = 1; i < state.range(0); ++i) PlxSim_AddDevice(0x8086, 0x1533, 2, static_cast<std::uint8_t>(i));
    char report[TALVEX_REPORT_SIZE];
    for (auto _ : state) benchmark::DoNotOptimize(TALVEX_FindBoards(report));
    state.counters["devices"] = static_cast<double>(state.range(0));
    state.counters["per_device_ns"] = benchmark::Counter(
        static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    PlxSim_Reset();
}

}  // namespace

BENCHMARK(BM_Input_Library)->Arg(16)->Arg(256)->Arg(4096)->Arg(32768);
BENCHMARK(BM_Input_Direct)->Arg(16)->Arg(256)->Arg(4096)->Arg(32768);
BENCHMARK(BM_Output_Library)->Arg(16)->Arg(256)->Arg(4096)->Arg(32768);
BENCHMARK(BM_Output_Direct)->Arg(16)->Arg(256)->Arg(4096)->Arg(32768);
BENCHMARK(BM_CopyLimit)->Arg(16)->Arg(256)->Arg(4096)->Arg(32768);
BENCHMARK(BM_Read_Library);
BENCHMARK(BM_Read_Direct);
BENCHMARK(BM_Write_Library);
BENCHMARK(BM_Write_Direct);
BENCHMARK_TEMPLATE(BM_ReadModifyWrite, set_input_mode)->Name("BM_Set_Input_Mode");
BENCHMARK_TEMPLATE(BM_ReadModifyWrite, set_output_mode)->Name("BM_Set_Output_Mode");
BENCHMARK_TEMPLATE(BM_ReadModifyWrite, TALVEX_Clear_Input_Buffer)->Name("BM_Clear_Input_Buffer");
BENCHMARK_TEMPLATE(BM_ReadModifyWrite, TALVEX_Clear_Output_Buffer)->Name("BM_Clear_Output_Buffer");
BENCHMARK(BM_OpenClose);
BENCHMARK(BM_Input_Boards)->Threads(1)->Threads(static_cast<int>(kBoards))->UseRealTime();
// Last: it resets the simulator.
BENCHMARK(BM_FindBoards)->Arg(1)->Arg(10)->Arg(255);

BENCHMARK_MAIN();
