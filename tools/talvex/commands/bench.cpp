// bench: the library's cost beside the direct bridge path, measured in one
// process on the simulated boards.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "bridge_library.h"
#include "direct_path.h"
#include "errors.h"
#include "library_loader.h"
#include "options.h"
#include "output.h"
#include "register_map.h"
#include "subcommand.h"
#include "talvex.hpp"
#include "word_files.h"

namespace talvex_tool {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint32_t kBoard = 1;

// Nanoseconds per call of `step`, over enough calls to last ~2 ms.
double time_per_call(const std::function<void()> &step) {
    std::uint64_t calls = 1;
    for (;;) {
        const auto start = Clock::now();
        for (std::uint64_t i = 0; i < calls; ++i) step();
        const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        if (ns > 2e6 || calls > (1u << 24)) return ns / static_cast<double>(calls);
        calls *= 4;
    }
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Row {
    std::string what;
    std::uint32_t words = 0;  // 0 for a register access
    double library_ns = 0, direct_ns = 0, ratio = 0, copy_ns = 0;
};

// A and B in turn over the rounds: the ratio is the median of the
// per-round ratios, the times are medians too.
Row measure(const std::string &what, std::uint32_t words, int rounds, const std::function<void()> &library,
            const std::function<void()> &direct, const std::function<void()> &copy) {
    std::vector<double> a, b, ratio, c;
    for (int r = 0; r < rounds; ++r) {
        a.push_back(time_per_call(library));
        b.push_back(time_per_call(direct));
        ratio.push_back(a.back() / b.back());
        if (copy) c.push_back(time_per_call(copy));
    }
    return {what, words, median(a), median(b), median(ratio), c.empty() ? 0 : median(c)};
}

// The bridge operations of the bridge library that the tool loaded, for the
// direct path.
talvex_direct::BridgeCalls bridge_calls() {
    talvex_direct::BridgeCalls calls;
    std::string missing;
    if (!talvex_direct::module_bridge_calls(talvex_loader::bridge().module, calls, missing)) {
        throw Failure("bench calls the bridge API itself, and the bridge library " + bridge_library().path +
                      " has no " + missing);
    }
    return calls;
}

// The simulator's device of the first board: the one the library opens as board 1.
int first_board_device(const talvex_direct::BridgeCalls &bridge) {
    for (unsigned n = 0; n < 256; ++n) {
        DeviceKey key;
        std::memset(&key, 0xFF, sizeof key);
        if (bridge.PlxPci_DeviceFind(&key, static_cast<std::uint16_t>(n)) != plx::kSuccess) return -1;
        if (key.vendor_id == plx::kVendorPlx) return static_cast<int>(n);
    }
    return -1;
}

double mb_per_s(std::uint32_t words, double ns) { return words * 4.0 / ns * 1e3; }

// printf into a string, for the table's columns.
template <class... Args>
std::string format(const char *pattern, Args... args) {
    char text[256];
    std::snprintf(text, sizeof text, pattern, args...);
    return text;
}

std::string report(const std::vector<Row> &rows, bool json) {
    std::string text;
    if (json) {
        text += "{\"rows\": [";
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const Row &r = rows[i];
            text += format("%s\n  {\"what\": \"%s\", \"words\": %u, \"library_ns\": %.1f, \"direct_ns\": %.1f, "
                           "\"ratio\": %.4f",
                           i ? "," : "", r.what.c_str(), r.words, r.library_ns, r.direct_ns, r.ratio);
            if (r.copy_ns > 0) {
                text += format(", \"library_mb_s\": %.1f, \"copy_limit_mb_s\": %.1f, \"of_copy_limit\": %.4f",
                               mb_per_s(r.words, r.library_ns), mb_per_s(r.words, r.copy_ns),
                               r.copy_ns / r.library_ns);
            }
            text += "}";
        }
        return text + "\n]}\n";
    }
    text += format("%-16s %7s %12s %12s %8s %12s %10s\n", "measurement", "words", "library ns", "direct ns", "ratio",
                   "library MB/s", "of copy");
    for (const Row &r : rows) {
        text += format("%-16s %7u %12.1f %12.1f %8.3f", r.what.c_str(), r.words, r.library_ns, r.direct_ns, r.ratio);
        if (r.copy_ns > 0) {
            text += format(" %12.1f %9.1f%%", mb_per_s(r.words, r.library_ns), 100.0 * r.copy_ns / r.library_ns);
        }
        text += "\n";
    }
    return text + "ratio: library time / direct path time, the median of the rounds' ratios; "
                  "of copy: the library's throughput as a share of memcpy's alone\n";
}

int run_bench(int rounds, bool json) {
    const talvex_direct::BridgeCalls bridge = bridge_calls();
    const int device = first_board_device(bridge);
    std::int32_t status = TALVEX_STATUS_SUCCESS;
    if (device < 0 || TALVEX_FindBoards(nullptr) < 1 || TALVEX_Get_Handle(&status, kBoard) < 1) {
        std::fprintf(stderr, "talvex: bench needs a board: none could be opened\n");
        return 1;
    }
    TALVEX_Open_DMA_Channel(kBoard, 0, &status);
    // A second device object on the same device, with the other channel.
    talvex_direct::DirectPath direct(static_cast<std::uint16_t>(device), 1, bridge);
    if (!direct.ok() || status != TALVEX_STATUS_SUCCESS) {
        std::fprintf(stderr, "talvex: bench could not set up its transfers\n");
        TALVEX_Close_Handle(kBoard, &status);
        return 1;
    }

    // Both at the start of a page, as a host buffer is: where an array
    // starts in its page can make memcpy, and so the direct path, many times
    // slower (the library's own copy does not care).
    const WordBlock array_block(TALVEX_MAX_WORDS), source_block(TALVEX_MAX_WORDS);
    const std::span<std::uint32_t> array = array_block.words(), source = source_block.words();
    std::fill(array.begin(), array.end(), 0x5A5A5A5Au);
    std::fill(source.begin(), source.end(), 7u);
    // The board's output buffer fills up: clear it now and then, through
    // the bridge API itself, so that the tool needs nothing beyond it.
    std::uint64_t queued = 0;
    auto drain = [&](std::uint32_t words) {
        queued += words;
        if (queued < (1u << 22)) return;
        direct.write(talvex::regs::kOutputBufferControl, talvex::regs::kBufferClear);
        queued = 0;
    };

    std::vector<Row> rows;
    for (const std::uint32_t words : {16u, 256u, 4096u, 32768u}) {
        auto copy = [&] { std::memcpy(array.data(), source.data(), words * 4u); };
        rows.push_back(measure(
            "input", words, rounds,
            [&] { TALVEX_DMA_FROM_Buffer(kBoard, 0, words, array.data(), &status); },
            [&] { direct.input(words, array.data()); }, copy));
        rows.push_back(measure(
            "output", words, rounds,
            [&] {
                TALVEX_DMA_TO_Buffer(kBoard, 0, words, array.data(), &status);
                drain(words);
            },
            [&] {
                direct.output(words, array.data());
                drain(words);
            },
            copy));
    }
    constexpr std::uint32_t kScratch = talvex::regs::kScratchRegister;
    std::uint32_t value = 0;
    rows.push_back(measure(
        "register read", 0, rounds, [&] { value += TALVEX_Read_Local32(kBoard, &status, kScratch); },
        [&] { value += direct.read(kScratch); }, nullptr));
    rows.push_back(measure(
        "register write", 0, rounds, [&] { TALVEX_Write_Local32(kBoard, &status, kScratch, ++value); },
        [&] { direct.write(kScratch, ++value); }, nullptr));

    TALVEX_Close_DMA_Channel(kBoard, 0, &status);
    TALVEX_Close_Handle(kBoard, &status);
    if (status != TALVEX_STATUS_SUCCESS) {
        std::fprintf(stderr, "talvex: bench: a call failed: %s\n", status_text(status).c_str());
        return 1;
    }
    out(report(rows, json));
    return 0;
}

class Bench final : public Subcommand {
public:
    explicit Bench(CLI::App &command) : Subcommand(command) {
        command.add_option("--rounds", rounds_, "Rounds of measurements; medians are reported (default 9)")
            ->type_name("N")
            ->check(number(1, 1000));
        add_json(command, json_, "Print the figures as JSON");
    }
    int run() override { return run_bench(static_cast<int>(rounds_), json_); }

private:
    std::uint32_t rounds_ = 9;
    bool json_ = false;
};

}  // namespace

std::unique_ptr<Subcommand> make_bench_subcommand(CLI::App &tool) {
    return define<Bench>(tool, "bench",
                         "Measure the library beside the direct bridge path on board 1 (simulated boards)");
}

}  // namespace talvex_tool
