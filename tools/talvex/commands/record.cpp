// record: input words by DMA into a file until the recording is stopped, by
// a signal or a limit, keeping every whole block recorded.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "boards.h"
#include "bridge_library.h"
#include "errors.h"
#include "json.h"
#include "library_loader.h"
#include "options.h"
#include "output.h"
#include "register_map.h"
#include "platform.h"
#include "recording.h"
#include "subcommand.h"
#include "terminal.h"
#include "word_files.h"

namespace talvex_tool {

namespace {

using Clock = std::chrono::steady_clock;

// Three decimals, so milliseconds show. The JSON summary inserts this text unquoted as a number,
// so it must stay free of a unit.
std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", seconds);
    return text;
}

// "1.2 GiB", "512 KiB"
std::string bytes_text(std::uint64_t bytes) {
    // The loop below stops at index 4, the last unit, so larger sizes stay in TiB. For example,
    // 1536 is divided once to 1.5 and prints as "1.5 KiB", while 1023 stays "1023 B".
    const char *units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    // Plain bytes are whole numbers and get no decimal. Both formats take the same two arguments.
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", value, units[unit]);
    return text;
}

// Adds an s except for exactly 1, so 0 gives "0 words". It suits nouns with a regular plural, such
// as word and block.
std::string plural(std::uint64_t n, const char *noun) {
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

// "0:01:02.5"
std::string clock_text(double seconds) {
    const auto whole = static_cast<unsigned long long>(seconds);
    // Drops the whole minutes but keeps the fraction. For 62.5, whole is 62, 62 - 62 % 60 is 60,
    // and 2.5 remains, which gives "0:01:02.5". Hours are not wrapped into days.
    const double within_minute = seconds - static_cast<double>(whole - whole % 60);
    char text[48];
    std::snprintf(text, sizeof text, "%llu:%02llu:%04.1f", whole / 3600, whole / 60 % 60, within_minute);
    return text;
}

// run() prepares file, board and channel in that order, record() moves blocks until something
// stops it, and summarize() reports. The reason for stopping travels as a short string such as
// "words" or "SIGINT", which goes into the file's metadata and the summary, and a separate failure
// text decides whether the run counts as failed.
class Record final : public Subcommand {
public:
    explicit Record(CLI::App &command) : Subcommand(command) {
        command
            .add_option("-O,--out", file_,
                        "The file to record into, - for standard output (bin and csv); a regular file is written "
                        "under a temporary name beside it and takes its place when the recording stops")
            ->required()
            ->type_name("FILE");
        command
            .add_option("-f,--format", format_,
                        "File format: bin (little-endian 32-bit words), csv (one decimal word per line) or hdf5 (a "
                        "dataset with the recording's metadata); default: by the file's extension (.bin, .csv, "
                        ".h5, .hdf5)")
            ->type_name("bin|csv|hdf5")
            ->check(CLI::IsMember({"bin", "csv", "hdf5"}));
        // The transform turns the text into the milliseconds that record() compares with. Without
        // the option the field stays 0, which means no limit.
        command.add_option("-d,--duration", duration_ms_, "Stop after this long: seconds, or 500ms, 10s, 1.5m, 2h")
            ->type_name("TIME")
            ->transform(duration());
        // The range starts at 1 because 0 in words_limit_ stands for no limit.
        command.add_option("-n,--words", words_limit_, "Stop after this many words, 1 to 2^64-1")
            ->type_name("N")
            ->check(number(1, UINT64_MAX));
        command
            .add_option("--max-size", max_bytes_,
                        "Stop before the words take more than this: bytes, or 64K, 10MiB, 1G, 500MB (HDF5: the "
                        "words' bytes; the file adds a few kilobytes)")
            ->type_name("SIZE")
            ->transform(size_in_bytes());
        // The upper bound is the most that one transfer may carry. The block size also sizes the
        // buffer in record() and is handed to the Recording.
        command.add_option("--block", block_words_, "Words per transfer, 1 to 32768 (default 32768)")
            ->type_name("N")
            ->check(number(1, TALVEX_MAX_WORDS));
        add_channel(command, channel_);
        // The option itself is kept because 0 is a valid mode: run() must tell "--input-mode 0"
        // from no option at all, and the value alone cannot.
        input_mode_option_ = command.add_option("-i,--input-mode", input_mode_, "Set the input mode, 0 to 15, first")
                                 ->type_name("M")
                                 ->check(number(0, 15));
        command.add_flag("--autocal", autocal_,
                         "Run the board's autocalibration first, and record only when it passed");
        command.add_flag("--no-clear", no_clear_, "Keep what the board's input buffer holds (no clear first)");
        add_json(command, json_, "Print a summary of the recording as JSON at its end");
        add_board(command, board_);
    }

    const char *notes() const override {
        return "The recording runs until SIGINT (Ctrl-C), SIGTERM or SIGHUP, or until --duration, --words or "
               "--max-size is reached, whichever comes first; it is stopped between two blocks, and the file is "
               "completed and closed with every whole block recorded. A regular file is "
               "written under a temporary name beside it and takes its place when the recording stops; a failure "
               "or a signal before the first transfer leaves an earlier file as it was. A symbolic link is followed; a device, "
               "FIFO or terminal is written in place (bin and csv). HDF5: one dataset 'words', chunked by the "
               "block and extendable, flushed at each block, with attributes board, model, bus, slot, channel, "
               "input_mode, output_mode, autocal, autocal_bit, start_time, library_version, library, "
               "bridge_library, block_words, words, blocks, overruns, format_version and stopped_by. On a "
               "terminal a progress line shows the words, the rate, the time and the free space.";
    }

    const char *exit_status() const override {
        return "Exit status: 0 when a limit was reached; 130, 143 or 129 when SIGINT, SIGTERM or SIGHUP stopped "
               "it, the file complete; 1 when the board or the disk failed midway, after a line that says so and "
               "what the file kept (or when it failed before the first block); 2 for bad usage; 3 when no bridge "
               "API library could be loaded.";
    }

    // It loads the libraries itself, once its usage is checked.
    bool needs_boards() const override { return false; }

    // The order of the steps matters: usage first, then the libraries, the output file, the board,
    // its setup and the transfers. A step that fails before the transfers leaves by exception,
    // while a failure during or after them is collected in a string so that the file is still
    // completed and summarized.
    int run() override {
        // Declared first, so it is destroyed last and outlives the recording, the board and the
        // channel. The later calls to InterruptWatch::signal() ask whether a signal has come.
        platform::InterruptWatch watch;
        // The name for standard output is let through before the file system is asked about it.
        if (file_ != kStandardStream && platform::file_kind(file_) == platform::FileKind::directory) {
            throw UsageError(file_ + " is a directory");
        }
        const RecordFormat format = resolve_record_format(format_, file_);
        require_libraries();  // after the usage is known good: a refused format needs no bridge
        // First, so that a bad place touches no board.
        Recording recording(file_, format, block_words_);
        // An optional lets the board be opened inside the try block and still be used after it.
        std::optional<talvex::Board> board;
        talvex::BoardInfo found;
        try {
            board.emplace(open_found_board(board_, &found));
        } catch (const Failure &) {
            // When a signal is pending, a failed open is reported as the interruption and not as a
            // board error.
            if (const int signal = platform::InterruptWatch::signal()) throw stopped_before(signal, recording);
            throw;
        }
        // Set before describe() reads BoardControl, so that the metadata is read after the change.
        // Without the option the board keeps the mode it has.
        if (input_mode_option_->count() > 0) {
            attempt("set input mode", [&] { board->set_input_mode(input_mode_); });
        }
        // This also runs the autocalibration when it was asked for, and throws if it did not pass,
        // before the channel is opened.
        RecordingInfo info = describe(*board, found);
        talvex::DmaChannel channel =
            attempt("open " + channel_name(channel_), [&] { return board->open_channel(channel_); });
        // The last board step before the transfers, so that input which piled up during the setup
        // is dropped too, unless --no-clear keeps it.
        if (!no_clear_) attempt("clear input buffer", [&] { board->clear_input(); });
        // The last point where a signal abandons the recording. From here on a signal ends the
        // loop in record() normally, and the file is completed even if it holds no block.
        if (const int signal = platform::InterruptWatch::signal()) throw stopped_before(signal, recording);

        // The wall-clock time goes into the metadata. Elapsed time comes from the steady clock
        // below, which does not jump when the system time is set.
        info.start_time = utc_now();
        recording.describe(info);
        const Clock::time_point start = Clock::now();
        // record() fills failure and status by reference. An empty failure means that nothing went
        // wrong, and the code below tests just that.
        std::string failure;
        std::int32_t status = TALVEX_STATUS_SUCCESS;
        const std::string stopped_by = record(recording, channel, start, failure, status);
        // Taken before the closes, so that their time does not lower the reported rate.
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

        // The board first, then the file: a close that fails is said, and the
        // file is kept all the same.
        try {
            attempt("close " + channel_name(channel_), [&] { channel.close(); });
            close_board(*board);
        } catch (const Failure &e) {
            // An earlier failure is kept, as it is the one that stopped the recording. A close
            // that fails counts only when there was none.
            if (failure.empty()) failure = e.what();
        }
        // The file says "failure" for any failure except a full disk, which keeps its own name.
        // For example, if --words was reached but the channel then failed to close, the file gets
        // "failure" and not "words".
        recording.close(!failure.empty() && stopped_by != "disk full" ? "failure" : stopped_by);
        summarize(recording, format, seconds, stopped_by, failure, status);
        // A failure outranks a signal in the exit status.
        if (!failure.empty()) return kExitFailure;
        // The shell's convention for signals: SIGINT is 2 and gives 130, SIGTERM is 15 and gives
        // 143, SIGHUP is 1 and gives 129.
        if (const int signal = platform::InterruptWatch::signal()) return 128 + signal;
        return kExitOk;
    }

private:
    // The board's state as the recording's metadata.
    RecordingInfo describe(const talvex::Board &board, const talvex::BoardInfo &found) {
        // May run the autocalibration, so it is more than a query. BoardControl is read after
        // that, which lets autocal_bit reflect the run just made.
        RecordingInfo info;
        info.board = board_;
        info.model = found.model;
        info.bus = found.bus;
        info.slot = found.slot;
        info.channel = channel_;
        if (autocal_) {
            // Two outcomes are checked apart: status says whether the call itself worked, and
            // result says whether the calibration passed. The result is looked at only after a
            // good status.
            std::int32_t status = TALVEX_STATUS_SUCCESS;
            const std::int32_t result = with_spinner(stderr, "autocalibrating board " + std::to_string(board_),
                                                     [&] { return TALVEX_Autocal(board.number(), &status); });
            if (status != TALVEX_STATUS_SUCCESS) throw Failure(step_failed("autocalibration", status));
            info.autocal = talvex::calibration_name(result);
            if (result != static_cast<std::int32_t>(talvex::Calibration::passed)) {
                throw Failure(std::string("autocalibration ") + info.autocal + ": nothing was recorded");
            }
        }
        namespace regs = talvex::regs;
        // One read supplies the three fields below, so they describe the same moment.
        const std::uint32_t control =
            attempt("read BoardControl", [&] { return board.read_register(regs::kBoardControl); });
        info.input_mode = regs::field::kInputMode.value_in(control);
        info.output_mode = regs::field::kOutputMode.value_in(control);
        info.autocal_bit = regs::field::kAutocalResult.value_in(control);
        info.library_version = TALVEX_VERSION_STRING;
        if (talvex_loader::library().loaded()) info.library = platform::module_path(talvex_loader::library().module);
        const BridgeLibrary &bridge = bridge_library();
        info.bridge_library = bridge.path + (bridge.simulator ? " (the simulator)" : "");
        return info;
    }

    // The blocks until a limit, a signal or a failure; returns what stopped
    // it ("duration", "words", "max-size", "SIGINT", ..., "failure").
    std::string record(Recording &recording, const talvex::DmaChannel &channel, Clock::time_point start,
                       std::string &failure, std::int32_t &status) {
        // One buffer serves the whole recording. A pass may use just its front part when a limit
        // shortens the block.
        const WordBlock block(block_words_);
        // Progress goes to stderr because standard output may be carrying the recorded words.
        StatusLine progress(stderr);
        for (;;) {
            // Stops are looked for between transfers, the signal first, so a block already read
            // has been appended before the loop can end here.
            if (const int signal = platform::InterruptWatch::signal()) return platform::signal_name(signal);
            const Clock::time_point now = Clock::now();
            // Checked before a transfer and not during it, so a recording can run past the
            // duration by the time of the block in progress.
            if (duration_ms_ > 0 && now - start >= std::chrono::milliseconds(duration_ms_)) return "duration";
            std::uint64_t count = block_words_;
            if (words_limit_ > 0) {
                // This test also keeps the unsigned subtraction below from wrapping.
                if (recording.words() >= words_limit_) return "words";
                // The last block is shortened to end exactly on the limit. With --words 40000 and
                // full blocks of 32768, the second pass asks for min(32768, 7232) = 7232 words.
                count = std::min(count, words_limit_ - recording.words());
            }
            if (max_bytes_ > 0) {
                // The most that one word can take in this format. Planning with the worst case
                // keeps the size under the limit where words differ in length, as decimal text
                // does.
                const std::uint64_t per_word = recording.most_bytes(1);
                // Zero once the limit is reached or passed, where a plain unsigned subtraction
                // would wrap to a huge room.
                const std::uint64_t room = max_bytes_ > recording.bytes() ? max_bytes_ - recording.bytes() : 0;
                // The division rounds down to whole words. With 100 bytes of room and 11 bytes per
                // word at most, 9 words are requested. When not even one word is sure to fit, the
                // recording stops, possibly a few bytes short of the limit.
                count = std::min(count, room / per_word);
                if (count == 0) return "max-size";
            }
            // HDF5 needs room to complete its file: it stops while there is.
            // A bin or csv file takes what fits, and the disk's refusal
            // stops it at the last whole block.
            if (recording.reserve_bytes() > 0 && recording.free_space_known()) {
                const std::uint64_t free = recording.free_bytes();
                // The worst case for this block plus the reserve must fit. Stopping here leaves
                // the reserve unused for completing the file.
                if (free < recording.most_bytes(count) + recording.reserve_bytes()) {
                    failure = "no room for the next block on the disk of " + recording.name() + " (" +
                              bytes_text(free) + " free)";
                    return "disk full";
                }
            }
            const std::span<std::uint32_t> words = block.words().first(static_cast<std::size_t>(count));
            // Built before the transfer, so that an error names the word position at which the
            // failed block would have begun.
            const std::string step = "input transfer at word " + std::to_string(recording.words());
            std::uint32_t moved = 0;
            try {
                moved = channel.read(words);
            } catch (const talvex::Error &e) {
                // A transfer that fails while a signal is pending counts as stopped by that
                // signal: failure and status stay untouched, and the run does not exit as a
                // failure.
                if (const int signal = platform::InterruptWatch::signal()) return platform::signal_name(signal);
                status = e.status();
                failure = step_failed(step, e.status());
                return "failure";
            }
            // A transfer that moved fewer words than requested is counted as an overrun. The words
            // that did arrive are still appended, and the loop goes on.
            if (moved < count) recording.count_overrun();
            try {
                recording.append(words.first(moved));
            } catch (const Failure &e) {
                // A Failure from append is classed as a full disk, whatever its text says. The
                // text itself is kept for the summary.
                failure = e.what();
                return "disk full";
            }
            if (progress.shown()) {
                const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
                // The rate is the average since the start, at 4 bytes per word in memory whatever
                // the file format. 1000000 words in 2 s are 2000000 bytes per second, shown as
                // "1.9 MiB/s". A dash stands in while no time has elapsed, which avoids dividing
                // by zero.
                std::string line = "record: " + std::to_string(recording.words()) + " words, " +
                                   (elapsed > 0 ? bytes_text(static_cast<std::uint64_t>(
                                                      static_cast<double>(recording.words()) * 4 / elapsed)) +
                                                      "/s"
                                                : std::string("-")) +
                                   ", " + clock_text(elapsed);
                if (recording.free_space_known()) line += ", " + bytes_text(recording.free_bytes()) + " free";
                progress.show(line);
            }
        }
    }

    // A failure or a signal gets a line on stderr, in JSON mode too. The text built after it is
    // either the JSON summary, written for every outcome, or the plain line for a recording that
    // ended at a limit.
    void summarize(const Recording &recording, RecordFormat format, double seconds, const std::string &stopped_by,
                   const std::string &failure, std::int32_t status) const {
        const std::string what = plural(recording.words(), "word") + " (" + plural(recording.blocks(), "block") +
                                 ") from board " +
                                 std::to_string(board_) + ", " + channel_name(channel_) + ", in " +
                                 seconds_text(seconds) + " s";
        const int signal = platform::InterruptWatch::signal();
        if (!failure.empty()) {
            std::fprintf(stderr, "talvex: %s; the recording stopped after %s; %s (%s)\n", failure.c_str(),
                         what.c_str(), recording.kept().c_str(), record_format_name(format));
        } else if (signal != 0) {
            std::fprintf(stderr, "talvex: recording stopped by %s after %s; %s (%s)\n", stopped_by.c_str(),
                         what.c_str(), recording.kept().c_str(), record_format_name(format));
        }
        std::string text;
        if (json_) {
            const double rate = seconds > 0 ? static_cast<double>(recording.words()) / seconds : 0;
            char rate_text[32];
            std::snprintf(rate_text, sizeof rate_text, "%.1f", rate);
            // Names and messages go through json_string for escaping. The format name is put
            // between quotes as it stands, so it must not need escaping.
            text = "{\"file\": " + json_string(recording.name()) + ", \"format\": \"" + record_format_name(format) +
                   "\", \"board\": " + std::to_string(board_) + ", \"channel\": " + std::to_string(channel_) +
                   ", \"words\": " + std::to_string(recording.words()) +
                   ", \"blocks\": " + std::to_string(recording.blocks()) +
                   ", \"overruns\": " + std::to_string(recording.overruns()) +
                   ", \"bytes\": " + std::to_string(recording.bytes()) + ", \"seconds\": " + seconds_text(seconds) +
                   ", \"words_per_second\": " + rate_text + ", \"stopped_by\": " + json_string(stopped_by) +
                   ", \"failure\": " + (failure.empty() ? std::string("null") : json_string(failure)) +
                   ", \"status\": " + std::to_string(status) +
                   ", \"status_name\": " + json_string(status_name(status)) + "}\n";
        } else if (failure.empty() && signal == 0) {
            text = "recorded " + what + " into " + recording.name() + " (" + record_format_name(format) +
                   "): " + limit_text(stopped_by) + "\n";
        }
        // Empty when a failure or a signal was already reported on stderr and no JSON was asked
        // for.
        if (text.empty()) return;
        // The summary must not be mixed into the recorded words when those go to standard output.
        if (recording.is_standard_output()) {
            std::fputs(text.c_str(), stderr);
        } else {
            out(text);
        }
    }

    // Turns the reason strings of record() into the option that caused the stop. The strings must
    // match the ones returned there, and an unknown one is passed through unchanged.
    std::string limit_text(const std::string &stopped_by) const {
        if (stopped_by == "duration") return "--duration reached";
        if (stopped_by == "words") return "--words reached";
        if (stopped_by == "max-size") return "--max-size reached";
        return stopped_by;
    }

    // A signal before the first transfer: nothing was recorded, and the
    // target stays as it was.
    Interrupted stopped_before(int signal, const Recording &recording) const {
        return Interrupted(signal, std::string("recording interrupted by ") + platform::signal_name(signal) +
                                       " before it began; " + recording.kept());
    }

    std::uint32_t board_ = 1;
    std::uint32_t channel_ = 0;
    std::uint32_t block_words_ = TALVEX_MAX_WORDS;
    std::uint32_t input_mode_ = 0;
    CLI::Option *input_mode_option_ = nullptr;
    // In this and the next two fields 0 means that no such limit was given.
    std::uint64_t duration_ms_ = 0;
    std::uint64_t words_limit_ = 0;
    std::uint64_t max_bytes_ = 0;
    std::string file_;
    std::string format_;
    bool autocal_ = false;
    bool no_clear_ = false;
    bool json_ = false;
};

}  // namespace

std::unique_ptr<Subcommand> make_record_subcommand(CLI::App &tool) {
    return define<Record>(tool, "record",
                          "Record input words by DMA into a file (bin, csv or HDF5) until Ctrl-C or a limit, keeping "
                          "every whole block");
}

}  // namespace talvex_tool
