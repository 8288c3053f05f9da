// demo: the typical use step by step, on the C functions as an application
// writes it.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "errors.h"
#include "hints.h"
#include "json.h"
#include "options.h"
#include "output.h"
#include "subcommand.h"
#include "talvex.hpp"

namespace talvex_tool {

namespace {

// Runs a fixed series of library calls on one board, from finding it to closing it, and shows the
// status after each. Demo::run() passes one status word to the calls and wraps each in a step that
// StepLog prints at once or keeps for the JSON text. Check compares the words of the input
// transfers with a counting sequence and adds up the transfer time. The first failure is the one
// reported; it makes the later steps do nothing, while whatever was opened is still closed.
std::string count_of(std::uint64_t n, const char *noun) {
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

// Eight digits with leading zeros, so 255 becomes 0x000000FF; the ten characters and the end mark
// fit in the buffer.
std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

// The steps of the demo as they run: in human form one line each, printed
// as it happens; in JSON form gathered and printed at the end.
class StepLog {
public:
    explicit StepLog(bool json) : json_(json) {}

    // Each begin() needs its end() before the next one, since only one label is held between them.
    // The flush makes the label visible while the step is still running.
    void begin(const std::string &label) {
        label_ = label;
        if (json_) return;
        std::string padded = label + " ";
        // Dots fill the label up to a fixed column: "find boards" and its space are 12 characters,
        // so 14 dots follow. A longer label gets none and pushes its result to the right.
        if (padded.size() < kLabelWidth) padded.append(kLabelWidth - padded.size(), '.');
        out(padded + " ");
        flush_out();
    }
    void end(const std::string &result, std::int32_t status) {
        // Kept in both forms, though only json() reads the steps.
        steps_.push_back({label_, result, status});
        if (json_) return;
        std::string line = result;
        if (line.size() < kResultWidth) line.append(kResultWidth - line.size(), ' ');
        out(line + " status " + status_text(status) + "\n");
        flush_out();
    }
    // Gives only the array; its indentation fits the object that Demo::run() builds around it. The
    // separator goes before each step but the first, so no comma is left at the end.
    std::string json() const {
        std::string text = "[";
        for (std::size_t i = 0; i < steps_.size(); ++i) {
            const Step &s = steps_[i];
            text += (i == 0 ? "\n    " : ",\n    ");
            text += "{\"step\": " + json_string(s.label) + ", \"result\": " + json_string(s.result) +
                   ", \"status\": " + std::to_string(s.status) +
                   ", \"status_text\": " + json_string(status_text(s.status)) + "}";
        }
        return text + "\n  ]";
    }

private:
    static constexpr std::size_t kLabelWidth = 26;
    static constexpr std::size_t kResultWidth = 22;
    struct Step {
        std::string label, result;
        std::int32_t status;
    };
    bool json_;
    std::string label_;
    std::vector<Step> steps_;
};

// What the input transfers brought, checked against the board's sample
// sequence: 0, 1, 2, ... from the clear on, across blocks.
struct Check {
    std::uint64_t words = 0;
    std::uint64_t mismatches = 0;
    std::uint64_t first_at = 0;
    std::uint32_t first_value = 0;
    double seconds = 0;

    void add(const std::uint32_t *block, std::uint32_t count) {
        // words runs on from block to block and is also the expected value, so blocks must be
        // added in the order they arrived. The sequence is never realigned: if one word is lost,
        // the words after it count as mismatches too.
        for (std::uint32_t i = 0; i < count; ++i, ++words) {
            // The cast makes the expected value wrap as a 32-bit counter does. This is within
            // reach: 131072 blocks of 32768 words are 2^32 words, so the next block is expected to
            // start at 0 again.
            if (block[i] == static_cast<std::uint32_t>(words)) continue;
            // Only the first mismatch keeps its place and value; later ones are just counted.
            if (mismatches++ == 0) {
                first_at = words;
                first_value = block[i];
            }
        }
    }
    // Four bytes a word and a million bytes a megabyte: 524288 words in 0.01 s give 209.7 MB/s.
    // With no time measured the result is 0, not a division by zero.
    double megabytes_per_second() const {
        return seconds > 0 ? static_cast<double>(words) * 4.0 / 1e6 / seconds : 0.0;
    }
    std::string summary() const {
        char rate[64];
        std::snprintf(rate, sizeof rate, "%.1f MB/s", megabytes_per_second());
        std::string text = count_of(words, "word") + " moved, ";
        if (mismatches == 0) {
            // Zero words are handled apart, because words - 1 would wrap to a huge number.
            text += words == 0 ? "nothing to check"
                               : "all match the sample sequence 0 to " + std::to_string(words - 1);
        } else {
            text += std::to_string(mismatches) + " differ from the sample sequence (first: word " +
                    std::to_string(first_at) + " is " + hex(first_value) + ", expected " +
                    hex(static_cast<std::uint32_t>(first_at)) + ")";
        }
        return text + ", " + rate;
    }
};

// The typical use with the C functions and one status word for the whole
// series, as an application writes it; each step shows the word after it.
// The steps stop at the first failure; the closing steps run in any case.
class Demo final : public Subcommand {
public:
    explicit Demo(CLI::App &command) : Subcommand(command) {
        add_board(command, board_);
        command.add_option("-k,--blocks", blocks_, "Input transfers of 32768 words each (default 16)")
            ->type_name("K")
            ->check(number(1, 1000000));
        add_json(command, json_, "Print the steps and the result as JSON");
    }
    int run() override;

private:
    std::uint32_t board_ = 1;
    std::uint32_t blocks_ = 16;
    bool json_ = false;
};

int Demo::run() {
    const std::uint32_t n = board_;
    const std::string board_name = "board " + std::to_string(n);
    StepLog log(json_);
    Check check;
    std::string failure;  // the first failure, in words
    std::string hint;     // what to do about it, when that is known
    std::int32_t status = TALVEX_STATUS_SUCCESS;
    // Keeps the first reason only, so a precise one given inside a step is not overwritten by the
    // general one that follows it.
    auto fail = [&](const std::string &why) {
        if (failure.empty()) failure = why;
    };
    // The body runs between begin() and end(), and status is read after it. A body may also call
    // fail() itself when the status is good but the result is not; later steps are then skipped
    // just the same.
    auto step = [&](const std::string &label, auto &&body) {
        if (!failure.empty()) return;
        log.begin(label);
        const std::string result = body();
        log.end(result, status);
        if (status != TALVEX_STATUS_SUCCESS) fail(step_failed(label, status));
    };
    // Runs even after a failure. The status word may already hold an earlier error by then, so
    // only a change of it counts as a failure to close.
    auto closing_step = [&](const std::string &label, auto &&body) {
        const std::int32_t before = status;
        log.begin(label);
        body();
        log.end(status == before ? "closed" : "not closed", status);
        if (status != before) fail(step_failed(label, status));
    };

    bool opened = false;
    bool channel_open = false;
    step("find boards", [&] {
        char report[TALVEX_REPORT_SIZE];
        const std::uint32_t boards = TALVEX_FindBoards(report);
        // Boards are numbered from 1, so a number above the count is not there. The hint is given
        // only when no board was found at all.
        if (n > boards) {
            fail(board_name + " not found (" + count_of(boards, "board") + " found)");
            if (boards == 0) hint = no_boards_hint();
        }
        return count_of(boards, "board");
    });
    step("open " + board_name, [&] {
        opened = talvex::open_board(&status, n) >= static_cast<std::int32_t>(n);
        if (!opened) hint = open_hint(n, status);
        return std::string(opened ? "opened" : "not opened");
    });
    step("initialize", [&] {
        TALVEX_Initialize(n, &status);
        return std::string("done");
    });
    step("autocalibrate", [&] {
        const std::int32_t result = TALVEX_Autocal(n, &status);
        // A calibration can end badly although the call itself succeeded, so the result is judged
        // as well. With a bad status the step reports that instead.
        if (status == TALVEX_STATUS_SUCCESS && result != static_cast<std::int32_t>(talvex::Calibration::passed)) {
            fail(std::string("autocalibration ") + talvex::calibration_name(result));
        }
        return std::string(talvex::calibration_name(result));
    });
    step("set input mode 0", [&] {
        TALVEX_Set_Input_Mode(n, &status, 0);
        return std::string("done");
    });
    step("set output mode 0", [&] {
        TALVEX_Set_Output_Mode(n, &status, 0);
        return std::string("done");
    });
    step("open DMA channel 0", [&] {
        TALVEX_Open_DMA_Channel(n, 0, &status);
        // Remembered for the end of run(), where it decides whether there is a channel to close
        // and a summary to print.
        channel_open = status == TALVEX_STATUS_SUCCESS;
        return std::string(channel_open ? "open" : "not open");
    });
    // The check expects the first word to be 0, which holds only when the sequence starts with
    // this clear.
    step("clear input buffer", [&] {
        TALVEX_Clear_Input_Buffer(n, &status);
        return std::string("cleared");
    });
    step(std::to_string(blocks_) + " input transfers", [&] {
        std::vector<std::uint32_t> block(TALVEX_MAX_WORDS);
        // A failed or short transfer sets failure and so ends the loop; a mismatch does not, and
        // the remaining blocks are still read and checked.
        for (std::uint32_t k = 1; k <= blocks_ && failure.empty(); ++k) {
            const auto start = std::chrono::steady_clock::now();
            const std::uint32_t moved = TALVEX_DMA_FROM_Buffer(n, 0, TALVEX_MAX_WORDS, block.data(), &status);
            // Only the transfer call is timed, so the rate leaves out the checking of the words.
            check.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // Adds what was moved even when the transfer failed or fell short, so the totals
            // include its words.
            check.add(block.data(), moved);
            const std::string transfer = "input transfer " + std::to_string(k) + " of " + std::to_string(blocks_);
            if (status != TALVEX_STATUS_SUCCESS) {
                fail(step_failed(transfer, status));
            } else if (moved != TALVEX_MAX_WORDS) {
                fail(transfer + " moved " + std::to_string(moved) + " of " + std::to_string(TALVEX_MAX_WORDS) +
                     " words");
            }
        }
        return count_of(check.words, "word");
    });
    // Closed in the reverse order of opening, the channel before the board it belongs to.
    if (channel_open) closing_step("close DMA channel 0", [&] { TALVEX_Close_DMA_Channel(n, 0, &status); });
    if (opened) closing_step("close " + board_name, [&] { TALVEX_Close_Handle(n, &status); });
    // Comes last, so a failed step or a failed close is reported in preference to mismatches.
    if (check.mismatches != 0) fail(std::to_string(check.mismatches) + " words differ from the sample sequence");

    // The JSON text is printed after a failure too, with the steps that ran up to then; the reason
    // goes to stderr as well.
    if (json_) {
        char rate[32];
        std::snprintf(rate, sizeof rate, "%.1f", check.megabytes_per_second());
        const std::string text = "{\n  \"board\": " + std::to_string(n) + ",\n  \"blocks\": " +
                          std::to_string(blocks_) + ",\n  \"steps\": " + log.json() +
                          ",\n  \"words\": " + std::to_string(check.words) +
                          ",\n  \"mismatches\": " + std::to_string(check.mismatches) +
                          ",\n  \"mb_per_s\": " + rate + ",\n  \"status\": " + std::to_string(status) +
                          ",\n  \"ok\": " + (failure.empty() ? "true" : "false") + ",\n  \"failure\": " +
                          (failure.empty() ? std::string("null") : json_string(failure)) + "\n}\n";
        out(text);
    } else if (channel_open) {
        out(check.summary() + "\n");
    }
    flush_out();
    if (failure.empty()) return kExitOk;
    std::fprintf(stderr, "talvex: demo: %s\n", failure.c_str());
    if (!hint.empty()) std::fprintf(stderr, "talvex: hint: %s\n", hint.c_str());
    return kExitFailure;
}

}  // namespace

std::unique_ptr<Subcommand> make_demo_subcommand(CLI::App &tool) {
    return define<Demo>(tool, "demo",
                        "Run the typical use step by step: find, open, initialize, autocalibrate, set the modes, "
                        "stream input by DMA, close");
}

}  // namespace talvex_tool
