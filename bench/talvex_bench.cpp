// The library's cost beside two references measured in the same run: the
// direct path (the simulated bridge API called by hand, plus one memcpy for
// a transfer) and the copy limit (memcpy alone of the same size). Each
// benchmark also counts the heap allocations it made per iteration.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstddef>
#include <ctime>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "direct_path.h"
#include "plxsim.h"
#include "register_map.h"
#include "talvex.h"
#include "talvex_events.h"

#include "allocation_counter.h"

namespace {

using talvex_direct::DirectPath;

constexpr std::uint32_t kBoard = 1;
constexpr std::uint32_t kBoards = TALVEX_MAX_BOARDS;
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
        direct_ = std::make_unique<DirectPath>(kDirectDevice, 0, talvex_direct::linked_bridge_calls());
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

// ---- DMA ---------------------------------------------------------------------

// Transfers of state.range(0) words from board 1's channel 0 through the
// library, one an iteration.
void input_through_library(benchmark::State &state) {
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

void BM_Input_Library(benchmark::State &state) {
    if (!Rig::get()) return state.SkipWithError("simulator set-up failed");
    input_through_library(state);
}

void BM_Input_Direct(benchmark::State &state) {
    Rig *rig = Rig::get();
    if (!rig) return state.SkipWithError("simulator set-up failed");
    const auto words = static_cast<std::uint32_t>(state.range(0));
    // The words start a page, as the host buffer does: the direct path's
    // memcpy is then not in its slow case (a destination a few bytes past
    // the source's place in a page, where malloc puts a large array), which
    // the library's own copy avoids wherever the caller's array starts.
    std::vector<std::uint32_t> storage(words + 1024);
    std::uint32_t *const array =
        storage.data() + (4096 - reinterpret_cast<std::uintptr_t>(storage.data()) % 4096) % 4096 / 4;
    bool ok = true;
    const std::uint64_t before = talvex_bench::allocations.load();
    for (auto _ : state) {
        ok &= rig->direct().input(words, array);
        benchmark::ClobberMemory();
    }
    finish(state, before, words * 4);
    if (!ok) state.SkipWithError("transfer failed");
}

void BM_Output_Library(benchmark::State &state) {
    Rig *rig = Rig::get();
    if (!rig) return state.SkipWithError("simulator set-up failed");
    const auto words = static_cast<std::uint32_t>(state.range(0));
    std::vector<std::uint32_t> array(words, 0x55AA55AA);
    std::int32_t status = TALVEX_STATUS_SUCCESS;
    const std::uint64_t before = talvex_bench::allocations.load();
    // The output port keeps the most recent words of its depth: a steady
    // stream needs no draining.
    for (auto _ : state) benchmark::DoNotOptimize(TALVEX_DMA_TO_Buffer(kBoard, 0, words, array.data(), &status));
    finish(state, before, words * 4);
    if (status != TALVEX_STATUS_SUCCESS) state.SkipWithError("transfer failed");
}

void BM_Output_Direct(benchmark::State &state) {
    Rig *rig = Rig::get();
    if (!rig) return state.SkipWithError("simulator set-up failed");
    const auto words = static_cast<std::uint32_t>(state.range(0));
    std::vector<std::uint32_t> array(words, 0x55AA55AA);
    bool ok = true;
    const std::uint64_t before = talvex_bench::allocations.load();
    for (auto _ : state) ok &= rig->direct().output(words, array.data());
    finish(state, before, words * 4);
    if (!ok) state.SkipWithError("transfer failed");
}

// A DMA notification of its own registered on a board for the channel's
// interrupt (its event never waited on, as a stream that looks at it now and
// then), for as long as the object lives.
class Notified {
public:
    explicit Notified(std::uint32_t board) : board_(board), event_(CreateEventA(nullptr, 0, 0, nullptr)) {
        notify_.Event = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(event_));
        std::int32_t status = TALVEX_STATUS_SUCCESS;
        TALVEX_EnableInterrupt(board_, 0, 1, &status);
        TALVEX_Register_Interrupt_Notify(board_, &notify_, 0, 1, &status);
        ok_ = event_ != nullptr && status == TALVEX_STATUS_SUCCESS;
    }
    ~Notified() {
        std::int32_t status = TALVEX_STATUS_SUCCESS;
        TALVEX_Cancel_Interrupt_Notify(board_, &notify_, &status);
        TALVEX_DisableInterrupt(board_, 0, 1, &status);
        if (event_ != nullptr) CloseHandle(event_);
    }
    Notified(const Notified &) = delete;
    Notified &operator=(const Notified &) = delete;
    bool ok() const { return ok_; }
    void *event() const { return event_; }

private:
    std::uint32_t board_;
    void *event_;
    NotifyObject notify_{};
    bool ok_ = false;
};

// BM_Input_Library with a DMA notification registered: every transfer
// raises the interrupt that the simulator delivers.
void BM_Input_Notified(benchmark::State &state) {
    if (!Rig::get()) return state.SkipWithError("simulator set-up failed");
    Notified notified(kBoard);
    if (!notified.ok()) return state.SkipWithError("notification set-up failed");
    input_through_library(state);
}

// The documented way to wait for a block: a transfer, then a wait on the
// notification's event, which the block's interrupt signals.
void BM_TransferThenWait(benchmark::State &state) {
    Rig *rig = Rig::get();
    if (!rig) return state.SkipWithError("simulator set-up failed");
    Notified notified(kBoard);
    if (!notified.ok()) return state.SkipWithError("notification set-up failed");
    const auto words = static_cast<std::uint32_t>(state.range(0));
    std::vector<std::uint32_t> array(words);
    std::int32_t status = TALVEX_STATUS_SUCCESS;
    bool signalled = true;
    WaitForSingleObject(notified.event(), 0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(TALVEX_DMA_FROM_Buffer(kBoard, 0, words, array.data(), &status));
        signalled &= WaitForSingleObject(notified.event(), 2000) == WAIT_OBJECT_0;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    if (status != TALVEX_STATUS_SUCCESS || !signalled) state.SkipWithError("transfer or its signal failed");
}

// Page-aligned words, not cleared.
struct PageWords {
    explicit PageWords(std::size_t words)
        : words(static_cast<std::uint32_t *>(::operator new(words * 4, std::align_val_t(4096)))) {}
    ~PageWords() { ::operator delete(words, std::align_val_t(4096)); }
    PageWords(const PageWords &) = delete;
    PageWords &operator=(const PageWords &) = delete;
    std::uint32_t *words;
};

// memcpy alone, of the same size, out of a 128 KiB buffer that starts a page
// like the host buffers, into an array that starts a page too (where an
// array starts in its page can make memcpy many times slower: see
// BM_InputAtOffset).
void BM_CopyLimit(benchmark::State &state) {
    const auto words = static_cast<std::uint32_t>(state.range(0));
    const PageWords source(TALVEX_MAX_WORDS), array(words);
    std::fill(source.words, source.words + TALVEX_MAX_WORDS, 7u);
    std::fill(array.words, array.words + words, 0u);
    const std::uint64_t before = talvex_bench::allocations.load();
    for (auto _ : state) {
        std::memcpy(array.words, source.words, words * 4u);
        benchmark::ClobberMemory();
    }
    finish(state, before, words * 4);
}

// Input of a whole host buffer into an array that starts `offset` bytes
// into a page (a host buffer starts a page; a large array from malloc 16
// bytes into one), hot (the same array each time, in the cache) or cold
// (each transfer into the next of 512 arrays, 66 MiB in all, more than the
// last-level cache holds).
void BM_InputAtOffset(benchmark::State &state) {
    Rig *rig = Rig::get();
    if (!rig) return state.SkipWithError("simulator set-up failed");
    constexpr std::size_t kPage = 4096;
    constexpr std::uint32_t words = TALVEX_MAX_WORDS;
    constexpr std::size_t stride = words * 4 + kPage;  // whole pages, with room for the offset
    const auto offset = static_cast<std::size_t>(state.range(0));
    const std::size_t arrays = state.range(1) != 0 ? 512 : 1;
    auto *block = static_cast<std::byte *>(::operator new(stride * arrays, std::align_val_t(kPage)));
    std::memset(block, 0, stride * arrays);  // every page there before the first transfer
    std::int32_t status = TALVEX_STATUS_SUCCESS;
    std::size_t next = 0;
    const std::uint64_t before = talvex_bench::allocations.load();
    for (auto _ : state) {
        auto *array = reinterpret_cast<std::uint32_t *>(block + next * stride + offset);
        benchmark::DoNotOptimize(TALVEX_DMA_FROM_Buffer(kBoard, 0, words, array, &status));
        benchmark::ClobberMemory();
        if (++next == arrays) next = 0;
    }
    finish(state, before, words * 4);
    ::operator delete(block, std::align_val_t(kPage));
    if (status != TALVEX_STATUS_SUCCESS) state.SkipWithError("transfer failed");
}

// ---- Registers ----------------------------------------------------------------

constexpr std::uint32_t kScratchRegister = talvex::regs::kScratchRegister;  // plain storage on the board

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

// One thread's stream from `board`: false when a transfer failed.
bool stream_board(benchmark::State &state, std::uint32_t board) {
    const auto words = static_cast<std::uint32_t>(state.range(0));
    std::vector<std::uint32_t> array(words);
    std::int32_t status = TALVEX_STATUS_SUCCESS;
    for (auto _ : state) {
        benchmark::DoNotOptimize(TALVEX_DMA_FROM_Buffer(board, 0, words, array.data(), &status));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.counters["words/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * words,
                                                   benchmark::Counter::kIsRate);
    return status == TALVEX_STATUS_SUCCESS;
}

// Streams from the boards, one thread each: the aggregate throughput beside
// one board's shows how the library and the simulator scale. Items are
// transfers; "words/s" the words moved by all threads.
void BM_Boards(benchmark::State &state) {
    if (!Rig::get()) return state.SkipWithError("simulator set-up failed");
    const auto board = static_cast<std::uint32_t>(state.thread_index()) + 1;
    if (!stream_board(state, board)) state.SkipWithError("transfer failed");
}

// BM_Boards with a DMA notification registered on each board (by its own
// thread, before its stream).
void BM_Boards_Notified(benchmark::State &state) {
    if (!Rig::get()) return state.SkipWithError("simulator set-up failed");
    const auto board = static_cast<std::uint32_t>(state.thread_index()) + 1;
    Notified notified(board);
    if (!stream_board(state, board) || !notified.ok()) state.SkipWithError("transfer failed");
}

// ---- The simulator by itself --------------------------------------------------

// The board's sample sequence written into a host buffer by one block
// transfer (no copy), beside memset of the same words of the same buffer.
void BM_SampleFill(benchmark::State &state) {
    Rig *rig = Rig::get();
    if (!rig) return state.SkipWithError("simulator set-up failed");
    const auto words = static_cast<std::uint32_t>(state.range(0));
    bool ok = true;
    for (auto _ : state) {
        ok &= rig->direct().fill(words);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * words * 4);
    if (!ok) state.SkipWithError("transfer failed");
}

void BM_Memset(benchmark::State &state) {
    Rig *rig = Rig::get();
    if (!rig) return state.SkipWithError("simulator set-up failed");
    const auto words = static_cast<std::uint32_t>(state.range(0));
    std::uint32_t *host = rig->direct().host_words();
    int value = 0;
    for (auto _ : state) {
        std::memset(host, ++value & 0xFF, words * 4u);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * words * 4);
}

// The simulator's fixed cost of one call: a block transfer of no bytes
// (counted, recorded, checked and resolved like any other), and a register
// read.
void BM_SimulatorCall_Transfer(benchmark::State &state) {
    Rig *rig = Rig::get();
    if (!rig) return state.SkipWithError("simulator set-up failed");
    bool ok = true;
    for (auto _ : state) ok &= rig->direct().fill(0);
    if (!ok) state.SkipWithError("transfer failed");
}

void BM_SimulatorCall_Register(benchmark::State &state) {
    Rig *rig = Rig::get();
    if (!rig) return state.SkipWithError("simulator set-up failed");
    for (auto _ : state) benchmark::DoNotOptimize(rig->direct().read(kScratchRegister));
}

// ---- Interrupt delivery -------------------------------------------------------

using WakeClock = std::chrono::steady_clock;

// The median and the 99th percentile of the wake-up latencies, in
// microseconds, as the benchmark's counters.
void report_latencies(benchmark::State &state, std::vector<double> &latencies) {
    if (latencies.empty()) return;
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double q) { return latencies[static_cast<std::size_t>(q * static_cast<double>(latencies.size() - 1))]; };
    state.counters["median_us"] = at(0.5);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = latencies.back();
}

// The wakes of a waiter thread that stores the time it ran into `woke`: in
// each iteration, after a pause that lets it block again, `raise()` and the
// time until the waiter runs; reported as the latencies' median and p99.
template <class Raise>
void measure_wakes(benchmark::State &state, std::atomic<WakeClock::rep> &woke, Raise &&raise) {
    std::vector<double> latencies;
    latencies.reserve(100000);
    for (auto _ : state) {
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        woke.store(0);
        state.ResumeTiming();
        const auto raised = WakeClock::now();
        raise();
        WakeClock::rep at = 0;
        while ((at = woke.load()) == 0) {
        }
        latencies.push_back(std::chrono::duration<double, std::micro>(WakeClock::duration(at) -
                                                                      raised.time_since_epoch())
                                .count());
    }
    report_latencies(state, latencies);
}

// A waiter thread blocked on an event registered for DMA channel 0 of a
// board; the simulator's thread signals it when the interrupt is raised.
// Each iteration: the interrupt raised, the time until the waiter runs.
// The waiter is given time to block again between iterations.
void BM_InterruptWake(benchmark::State &state) {
    if (!Rig::get()) return state.SkipWithError("simulator set-up failed");
    constexpr std::uint32_t board = kBoards - 1;  // board 9: device 8
    constexpr int device = static_cast<int>(board) - 1;
    std::int32_t status = TALVEX_STATUS_SUCCESS;
    void *event = CreateEventA(nullptr, 0, 0, nullptr);
    NotifyObject notify{};
    notify.Event = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(event));
    TALVEX_EnableInterrupt(board, 0, 1, &status);
    TALVEX_Register_Interrupt_Notify(board, &notify, 0, 1, &status);
    std::atomic<WakeClock::rep> woke{0};
    std::atomic<bool> stop{false};
    std::thread waiter([&] {
        while (WaitForSingleObject(event, INFINITE) == WAIT_OBJECT_0 && !stop.load()) {
            woke.store(WakeClock::now().time_since_epoch().count());
        }
    });
    measure_wakes(state, woke, [&] { PlxSim_RaiseInterrupt(device, 0x40); });
    stop.store(true);
    SetEvent(event);
    waiter.join();
    TALVEX_Cancel_Interrupt_Notify(board, &notify, &status);
    TALVEX_DisableInterrupt(board, 0, 1, &status);
    CloseHandle(event);
    if (status != TALVEX_STATUS_SUCCESS) state.SkipWithError("interrupt set-up failed");
}

// The reference: a waiter thread blocked on a bare condition variable, woken
// by a notify after a flag is set under its mutex.
void BM_ConditionVariableWake(benchmark::State &state) {
    std::mutex mutex;
    std::condition_variable wake;
    bool signalled = false, stop = false;
    std::atomic<WakeClock::rep> woke{0};
    std::thread waiter([&] {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return signalled || stop; });
            if (stop) return;
            signalled = false;
            woke.store(WakeClock::now().time_since_epoch().count());
        }
    });
    measure_wakes(state, woke, [&] {
        {
            std::lock_guard lock(mutex);
            signalled = true;
        }
        wake.notify_one();
    });
    {
        std::lock_guard lock(mutex);
        stop = true;
    }
    wake.notify_one();
    waiter.join();
}

// The floor of any delivery from a thread of its own: the same two steps
// without the simulator. The waiter blocks on an event as above; a relay
// thread, woken by a condition variable, signals it.
void BM_RelayWake(benchmark::State &state) {
    void *event = CreateEventA(nullptr, 0, 0, nullptr);
    std::mutex mutex;
    std::condition_variable wake;
    bool signalled = false, stop = false;
    std::atomic<WakeClock::rep> woke{0};
    std::thread relay([&] {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return signalled || stop; });
            if (stop) return;
            signalled = false;
            lock.unlock();
            SetEvent(event);
            lock.lock();
        }
    });
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        while (WaitForSingleObject(event, INFINITE) == WAIT_OBJECT_0 && !done.load()) {
            woke.store(WakeClock::now().time_since_epoch().count());
        }
    });
    measure_wakes(state, woke, [&] {
        {
            std::lock_guard lock(mutex);
            signalled = true;
        }
        wake.notify_one();
    });
    {
        std::lock_guard lock(mutex);
        stop = true;
    }
    wake.notify_one();
    relay.join();
    done.store(true);
    SetEvent(event);
    waiter.join();
    CloseHandle(event);
}

// Interrupts at fixed intervals. The rounds of each kind (set with
// --wake_rounds=N on the command line; 100000 unless said otherwise).
std::size_t wake_rounds = 100000;

// The wakes of one waiter: the time each of its rounds was raised, and the
// time the waiter ran after it. On each wake the waiter takes every round
// raised since its last wake (two raises that came before one wake were
// delivered as one signal, and both waited that long).
class Wakes {
public:
    explicit Wakes(std::size_t rounds) : raised_(rounds), woke_(rounds) {}
    // Before a raise: the round's time, then the round counted.
    void raising() {
        const std::size_t round = raises_.load(std::memory_order_relaxed);
        raised_[round] = WakeClock::now().time_since_epoch().count();
        raises_.store(round + 1, std::memory_order_release);
    }
    // In the waiter, when it runs.
    void woke() {
        const WakeClock::rep now = WakeClock::now().time_since_epoch().count();
        const std::size_t raised = raises_.load(std::memory_order_acquire);
        for (; taken_ < raised; ++taken_) woke_[taken_] = now;
        taken_all_.store(taken_, std::memory_order_release);
    }
    // After the last raise: until the waiter has taken every round, at most a second.
    bool all_taken() const {
        const auto until = WakeClock::now() + std::chrono::seconds(1);
        while (taken_all_.load(std::memory_order_acquire) < raises_.load() && WakeClock::now() < until) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return taken_all_.load() == raises_.load();
    }
    // The latencies in microseconds, sorted.
    std::vector<double> latencies() const {
        std::vector<double> us;
        for (std::size_t i = 0; i < taken_all_.load(); ++i) {
            us.push_back(std::chrono::duration<double, std::micro>(WakeClock::duration(woke_[i] - raised_[i])).count());
        }
        std::sort(us.begin(), us.end());
        return us;
    }

private:
    std::vector<WakeClock::rep> raised_, woke_;
    std::atomic<std::size_t> raises_{0};
    std::size_t taken_ = 0;  // the waiter's own
    std::atomic<std::size_t> taken_all_{0};
};

double quantile(const std::vector<double> &sorted, double q) {
    return sorted.empty() ? 0.0 : sorted[static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1))];
}

// An interrupt raised at a fixed interval (the argument, in microseconds)
// reaching a thread blocked in WaitForSingleObject on an event registered
// for it, in turn with a bare condition-variable wake of another thread on
// the same schedule: --wake_rounds of each. The counters: the median, 99th
// and 99.9th percentile and the largest latency of each, in microseconds;
// the ratio of the medians; and the processor time of the whole process
// (the raising thread, both waiters and the simulator) as a share of one
// core over the run.
void BM_InterruptInterval(benchmark::State &state) {
    if (!Rig::get()) return state.SkipWithError("simulator set-up failed");
    constexpr std::uint32_t board = kBoards - 1;  // board 9: device 8
    constexpr int device = static_cast<int>(board) - 1;
    const auto interval = std::chrono::microseconds(state.range(0));
    for (auto _ : state) {
        Notified notified(board);
        if (!notified.ok()) return state.SkipWithError("notification set-up failed");
        Wakes interrupts(wake_rounds), bare(wake_rounds);
        std::atomic<bool> stop{false};
        std::thread waiter([&] {
            while (WaitForSingleObject(notified.event(), INFINITE) == WAIT_OBJECT_0 && !stop.load()) interrupts.woke();
        });
        std::mutex mutex;
        std::condition_variable wake;
        bool signalled = false;
        std::thread bare_waiter([&] {
            std::unique_lock lock(mutex);
            for (;;) {
                wake.wait(lock, [&] { return signalled || stop.load(); });
                if (stop.load()) return;
                signalled = false;
                bare.woke();
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // both blocked
        const std::clock_t cpu_start = std::clock();
        const auto start = WakeClock::now();
        auto next = start;
        for (std::size_t round = 0; round < 2 * wake_rounds; ++round) {
            next += interval;
            std::this_thread::sleep_until(next);
            if (round % 2 == 0) {
                interrupts.raising();
                PlxSim_RaiseInterrupt(device, 0x40);
            } else {
                bare.raising();
                {
                    std::lock_guard lock(mutex);
                    signalled = true;
                }
                wake.notify_one();
            }
        }
        const bool complete = interrupts.all_taken() && bare.all_taken();
        const double wall = std::chrono::duration<double>(WakeClock::now() - start).count();
        const double cpu = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
        stop.store(true);
        SetEvent(notified.event());
        {
            std::lock_guard lock(mutex);
            signalled = true;
        }
        wake.notify_one();
        waiter.join();
        bare_waiter.join();
        if (!complete) return state.SkipWithError("a raise was never delivered");
        const std::vector<double> irq = interrupts.latencies(), cv = bare.latencies();
        state.counters["median_us"] = quantile(irq, 0.5);
        state.counters["p99_us"] = quantile(irq, 0.99);
        state.counters["p999_us"] = quantile(irq, 0.999);
        state.counters["max_us"] = irq.empty() ? 0.0 : irq.back();
        state.counters["cv_median_us"] = quantile(cv, 0.5);
        state.counters["cv_p99_us"] = quantile(cv, 0.99);
        state.counters["cv_p999_us"] = quantile(cv, 0.999);
        state.counters["ratio"] = quantile(irq, 0.5) / quantile(cv, 0.5);
        state.counters["cpu_pct"] = 100.0 * cpu / wall;
        state.counters["rounds"] = static_cast<double>(wake_rounds);
    }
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
BENCHMARK(BM_Input_Notified)->Arg(16)->Arg(32768);
BENCHMARK(BM_TransferThenWait)->Arg(16);
BENCHMARK(BM_CopyLimit)->Arg(16)->Arg(256)->Arg(4096)->Arg(32768);
BENCHMARK(BM_InputAtOffset)->ArgsProduct({{0, 16, 64, 2048}, {0, 1}})->ArgNames({"offset", "cold"});
BENCHMARK(BM_Read_Library);
BENCHMARK(BM_Read_Direct);
BENCHMARK(BM_Write_Library);
BENCHMARK(BM_Write_Direct);
BENCHMARK_TEMPLATE(BM_ReadModifyWrite, set_input_mode)->Name("BM_Set_Input_Mode");
BENCHMARK_TEMPLATE(BM_ReadModifyWrite, set_output_mode)->Name("BM_Set_Output_Mode");
BENCHMARK_TEMPLATE(BM_ReadModifyWrite, TALVEX_Clear_Input_Buffer)->Name("BM_Clear_Input_Buffer");
BENCHMARK_TEMPLATE(BM_ReadModifyWrite, TALVEX_Clear_Output_Buffer)->Name("BM_Clear_Output_Buffer");
BENCHMARK(BM_OpenClose);
BENCHMARK(BM_Boards)->Arg(16)->Arg(32768)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->Threads(10)->UseRealTime();
BENCHMARK(BM_Boards_Notified)->Arg(16)->Arg(32768)->Threads(1)->Threads(10)->UseRealTime();
BENCHMARK(BM_SampleFill)->Arg(4096)->Arg(32768);
BENCHMARK(BM_Memset)->Arg(4096)->Arg(32768);
BENCHMARK(BM_SimulatorCall_Transfer);
BENCHMARK(BM_SimulatorCall_Register);
BENCHMARK(BM_InterruptWake)->UseRealTime();
BENCHMARK(BM_ConditionVariableWake)->UseRealTime();
BENCHMARK(BM_RelayWake)->UseRealTime();
BENCHMARK(BM_InterruptInterval)->Arg(200)->Arg(1000)->Arg(2000)->Iterations(1)->UseRealTime();
// Last: it resets the simulator.
BENCHMARK(BM_FindBoards)->Arg(1)->Arg(10)->Arg(255);

// Google Benchmark's own flags, and --wake_rounds=N (BM_InterruptInterval).
int main(int argc, char **argv) {
    constexpr std::string_view kRounds = "--wake_rounds=";
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument.substr(0, kRounds.size()) == kRounds) {
            const std::string value(argument.substr(kRounds.size()));
            char *end = nullptr;
            const unsigned long long rounds = std::strtoull(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || rounds == 0 || rounds > 10'000'000) {
                std::fprintf(stderr, "talvex_bench: --wake_rounds takes a number from 1 to 10000000, not '%s'\n",
                             value.c_str());
                return 2;
            }
            wake_rounds = static_cast<std::size_t>(rounds);
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
