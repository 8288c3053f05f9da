// What tracing costs, in one process: its bridge library is the tracing
// library, in front of the simulator, writing its trace to a file. The
// direct path (one block transfer and one copy, or one register access)
// runs through the tracer and straight on the simulator's own functions, in
// turn on the same device and buffer, so that the ratio holds on a busy
// machine. The library's transfer and register access are measured through
// the tracer too; talvex_bench has them untraced.
//
// The trace goes to a file in the system's temporary directory, removed at
// the end; TALVEX_TRACE_FILE and TALVEX_TRACE_FORMAT, when set, choose
// another file or the JSON form.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "direct_path.h"
#include "modules.h"
#include "plxsim.h"
#include "register_map.h"
#include "talvex.h"
#include "this_process.h"

namespace {

using talvex_direct::BridgeCalls;
using talvex_direct::DirectPath;

constexpr std::uint32_t kBoard = 1;
constexpr std::uint16_t kDirectDevice = 1;  // past board 1, which the library opens
constexpr std::uint32_t kScratchRegister = talvex::regs::kScratchRegister;

// The simulator's operations, found in it by name: calls that bypass the
// tracer in front of it.
bool simulator_calls(BridgeCalls &calls) {
    std::string error, missing;
    talvex_platform::Module *simulator = talvex_platform::load_module(TALVEX_BENCH_SIMULATOR, error);
    if (simulator == nullptr || !talvex_direct::module_bridge_calls(simulator, calls, missing)) return false;
    bool all = true;
#define TALVEX_BENCH_UNTRACED(name) all = all && calls.name != &::name;
    TALVEX_BRIDGE_OPERATIONS(TALVEX_BENCH_UNTRACED)
#undef TALVEX_BENCH_UNTRACED
    return all;
}

// Two simulated boards: board 1 for the library, the other one for the
// direct path, whose calls go through the tracer or straight to the
// simulator, on the same device object and host buffer.
class Rig {
public:
    static Rig *get() {
        static std::once_flag once;
        static std::unique_ptr<Rig> rig;
        std::call_once(once, [] { rig.reset(new Rig); });
        return rig->ok_ ? rig.get() : nullptr;
    }
    DirectPath &traced() {
        direct_->use(traced_);
        return *direct_;
    }
    DirectPath &untraced() {
        direct_->use(untraced_);
        return *direct_;
    }

private:
    Rig() {
        PlxSim_Reset();
        for (std::uint8_t slot = 0; slot < 2; ++slot) PlxSim_AddDevice(0x10B5, 0x2306, 1, slot);
        std::int32_t status = TALVEX_STATUS_SUCCESS;
        if (TALVEX_FindBoards(nullptr) != 2 || TALVEX_Get_Handle(&status, kBoard) != 2 ||
            TALVEX_Open_DMA_Channel(kBoard, 0, &status) != TALVEX_STATUS_SUCCESS || !simulator_calls(untraced_)) {
            return;
        }
        direct_ = std::make_unique<DirectPath>(kDirectDevice, 0, traced_);
        ok_ = direct_->ok();
    }
    BridgeCalls traced_ = talvex_direct::linked_bridge_calls();  // the tracer's
    BridgeCalls untraced_;
    std::unique_ptr<DirectPath> direct_;
    bool ok_ = false;
};

using Clock = std::chrono::steady_clock;

// One untraced and one traced call in each iteration, in turn first, each
// timed: a slow moment of the machine hits both. The iteration's time is
// the traced call's; the counters give both and their ratio.
template <typename Call>
void paired(benchmark::State &state, Rig &rig, Call &&call) {
    double untraced_ns = 0, traced_ns = 0;
    bool ok = true;
    bool traced_first = false;
    for (auto _ : state) {
        double took[2];
        for (int turn = 0; turn < 2; ++turn) {
            const bool traced = (turn == 0) == traced_first;
            DirectPath &path = traced ? rig.traced() : rig.untraced();
            const auto start = Clock::now();
            ok &= call(path);
            took[traced] = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        }
        untraced_ns += took[0];
        traced_ns += took[1];
        state.SetIterationTime(took[1] * 1e-9);
        traced_first = !traced_first;
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["untraced_ns"] = untraced_ns / n;
    state.counters["traced_ns"] = traced_ns / n;
    state.counters["added_ns"] = (traced_ns - untraced_ns) / n;
    state.counters["ratio"] = traced_ns / untraced_ns;
    if (!ok) state.SkipWithError("bridge call failed");
}

// Words that start a page, as the host buffer does: the direct path's
// memcpy is then not in its slow case (a destination a few bytes past the
// source's place in a page, where a large array from malloc starts), which
// would hide what the tracer adds behind a slower copy.
struct PageWords {
    explicit PageWords(std::size_t count)
        : words(static_cast<std::uint32_t *>(::operator new(count * 4, std::align_val_t(4096)))) {
        std::fill(words, words + count, 0u);
    }
    ~PageWords() { ::operator delete(words, std::align_val_t(4096)); }
    PageWords(const PageWords &) = delete;
    PageWords &operator=(const PageWords &) = delete;
    std::uint32_t *words;
};

void BM_Input(benchmark::State &state) {
    Rig *rig = Rig::get();
    if (!rig) return state.SkipWithError("simulator set-up failed");
    const auto words = static_cast<std::uint32_t>(state.range(0));
    const PageWords array(words);
    paired(state, *rig, [&](DirectPath &path) {
        const bool ok = path.input(words, array.words);
        benchmark::ClobberMemory();
        return ok;
    });
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * words * 4);
}

void BM_Read(benchmark::State &state) {
    Rig *rig = Rig::get();
    if (!rig) return state.SkipWithError("simulator set-up failed");
    paired(state, *rig, [&](DirectPath &path) {
        benchmark::DoNotOptimize(path.read(kScratchRegister));
        return true;
    });
}

void BM_Write(benchmark::State &state) {
    Rig *rig = Rig::get();
    if (!rig) return state.SkipWithError("simulator set-up failed");
    std::uint32_t value = 0;
    paired(state, *rig, [&](DirectPath &path) { return path.write(kScratchRegister, ++value); });
}

// The library's calls, all through the tracer (talvex_bench has them
// untraced).
void BM_Input_Library_Traced(benchmark::State &state) {
    if (!Rig::get()) return state.SkipWithError("simulator set-up failed");
    const auto words = static_cast<std::uint32_t>(state.range(0));
    std::vector<std::uint32_t> array(words);
    std::int32_t status = TALVEX_STATUS_SUCCESS;
    for (auto _ : state) {
        benchmark::DoNotOptimize(TALVEX_DMA_FROM_Buffer(kBoard, 0, words, array.data(), &status));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * words * 4);
    if (status != TALVEX_STATUS_SUCCESS) state.SkipWithError("transfer failed");
}

void BM_Read_Library_Traced(benchmark::State &state) {
    if (!Rig::get()) return state.SkipWithError("simulator set-up failed");
    std::int32_t status = TALVEX_STATUS_SUCCESS;
    for (auto _ : state) benchmark::DoNotOptimize(TALVEX_Read_Local32(kBoard, &status, kScratchRegister));
}

}  // namespace

BENCHMARK(BM_Input)->Arg(16)->Arg(32768)->UseManualTime();
BENCHMARK(BM_Read)->UseManualTime();
BENCHMARK(BM_Write)->UseManualTime();
BENCHMARK(BM_Input_Library_Traced)->Arg(16)->Arg(32768);
BENCHMARK(BM_Read_Library_Traced);

int main(int argc, char **argv) {
    // Read by the tracer at the first bridge call, which comes after this.
    talvex_platform::set_environment("TALVEX_TRACE_BRIDGE", TALVEX_BENCH_SIMULATOR);
    std::filesystem::path own_file;
    if (!talvex_platform::environment("TALVEX_TRACE_FILE")) {
        std::error_code ec;
        own_file = std::filesystem::temp_directory_path(ec) /
                   ("talvex-trace-bench-" + std::to_string(talvex_platform::process_id()) + ".trace");
        talvex_platform::set_environment("TALVEX_TRACE_FILE", own_file.string());
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!own_file.empty()) {
        std::error_code ignored;
        std::filesystem::remove(own_file, ignored);
    }
    return 0;
}
