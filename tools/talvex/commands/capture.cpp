// capture: input words by DMA into a file, complete or not at all.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <span>
#include <string>

#include "boards.h"
#include "errors.h"
#include "options.h"
#include "output.h"
#include "platform.h"
#include "subcommand.h"
#include "terminal.h"
#include "word_files.h"

namespace talvex_tool {

namespace {

// Captures a set number of input words from a board into a file that is put in place only when the
// whole run succeeded. run() owns the sink and the count of words written and hands both to
// capture() by reference, so they outlive a failure there and can go into the message. capture()
// opens the sink, the board and the channel in that order, moves the words block by block, closes
// channel and board, and only then commits the sink. An exception on the way skips the commit, and
// run() reports it as an interruption when a signal is pending.
class Capture final : public Subcommand {
public:
    explicit Capture(CLI::App &command) : Subcommand(command) {
        command.add_option("-n,--words", words_, "Words to capture, 1 to 4294967295")
            ->required()
            ->type_name("N")
            ->check(number(1, kMaxWord));
        command
            .add_option("-O,--out", file_,
                        "The file to write, - for standard output (a regular file is replaced only when the "
                        "capture succeeded)")
            ->required()
            ->type_name("FILE");
        add_format(command, format_, "one decimal word per line");
        add_channel(command, channel_);
        command.add_flag("--no-clear", no_clear_, "Keep what the board's input buffer holds (no clear first)");
        add_board(command, board_);
    }

    const char *notes() const override {
        return "A regular file is written under a temporary name beside it and takes its place only when every "
               "word is in and the board closed well; on any failure, SIGINT, SIGTERM or SIGHUP the temporary file goes "
               "and an earlier file stays as it was. A symbolic link is followed; a device, FIFO or terminal is "
               "written in place and never replaced. For a recording that may be stopped and keeps what it recorded "
               "(Ctrl-C, a duration, a size), with HDF5 and its metadata, use talvex record.";
    }

    const char *exit_status() const override {
        return "Exit status: 0 when every word was captured; 1 when a call of the library or the file failed (no "
               "file is made, an earlier one stays as it was); 130, 143 or 129 when SIGINT, SIGTERM or SIGHUP "
               "stopped it (no file is made either); 2 for bad usage; 3 when no bridge API library could be loaded.";
    }

    int run() override {
        // Comes before the sink and the board, so that the watch covers opening them too.
        platform::InterruptWatch watch;
        std::unique_ptr<WordSink> sink;
        std::uint64_t done = 0;
        try {
            return capture(sink, done);
        } catch (const Interrupted &e) {
            throw interruption(e.signal, sink.get(), done);
        } catch (const Failure &) {  // also a write or an open that a signal cut short
            // With a signal pending, the failure is reported as that interruption; otherwise it
            // goes on unchanged. The board and channel objects of capture() are already destroyed
            // here, while the sink still exists and can say what it leaves behind.
            if (const int signal = platform::InterruptWatch::signal()) throw interruption(signal, sink.get(), done);
            throw;
        } catch (const talvex::Error &) {
            if (const int signal = platform::InterruptWatch::signal()) throw interruption(signal, sink.get(), done);
            throw;
        }
    }

private:
    int capture(std::unique_ptr<WordSink> &sink, std::uint64_t &done) {
        // The name for standard output is no path, so it is not looked up as one.
        if (file_ != kStandardStream && platform::file_kind(file_) == platform::FileKind::directory) {
            throw UsageError(file_ + " is a directory");
        }
        const Format format = resolve_format(format_, file_);
        sink = std::make_unique<WordSink>(file_, format);  // first, so that a bad place touches no board
        talvex::Board board = open_found_board(board_);
        talvex::DmaChannel channel =
            attempt("open " + channel_name(channel_), [&] { return board.open_channel(channel_); });
        // Without the clear, words already waiting in the board's buffer would be the first ones
        // in the file.
        if (!no_clear_) attempt("clear input buffer", [&] { board.clear_input(); });

        // Filled by each transfer, and written from where the library put the words.
        const WordBlock block(static_cast<std::size_t>(std::min<std::uint64_t>(words_, TALVEX_MAX_WORDS)));
        {
            ProgressBar progress(stderr, "capture", words_);
            while (done < words_) {
                stop_if_interrupted();
                // The last transfer asks only for the rest, so done ends exactly at words_ and the
                // subtraction cannot wrap. With 32768 words a transfer, 70000 words are read as
                // 32768, 32768 and 4464.
                const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(words_ - done, TALVEX_MAX_WORDS));
                const std::span<std::uint32_t> words = block.words().first(count);
                const std::string step = "input transfer at word " + std::to_string(done);
                const std::uint32_t moved = attempt(step, [&] { return channel.read(words); });
                // Checked before the write: after a short transfer the end of the span holds no
                // words of this transfer, and they must not reach the sink.
                if (moved != count) {
                    throw Failure(step + " moved " + std::to_string(moved) + " of " + std::to_string(count) +
                                  " words");
                }
                sink->write(words);
                // Raised after the write, so that the message of an interruption counts words
                // handed to the sink, not words merely read.
                done += count;
                progress.update(done);
            }
        }
        // Channel and board are closed before the commit, because a failed close makes the capture
        // a failure and must leave an earlier file in place.
        attempt("close " + channel_name(channel_), [&] { channel.close(); });
        close_board(board);
        // A signal that came during the last transfer or the closing still prevents the commit.
        stop_if_interrupted();
        sink->commit();
        const std::string summary = "captured " + std::to_string(words_) + " words from board " +
                                    std::to_string(board_) + ", " + channel_name(channel_) + ", into " +
                                    sink->name() + " (" + format_name(format) + ")\n";
        // When the words themselves went to standard output, the summary must not be mixed in with
        // them.
        if (sink->is_standard_output()) {
            std::fputs(summary.c_str(), stderr);
        } else {
            out(summary);
        }
        return kExitOk;
    }

    // The sink is null when the run ended before capture() had made one; the message then names
    // the file as given on the command line.
    Interrupted interruption(int signal, const WordSink *sink, std::uint64_t done) const {
        return Interrupted(signal, std::string("capture interrupted by ") + platform::signal_name(signal) +
                                       " after " + std::to_string(done) + " of " + std::to_string(words_) +
                                       " words; " + (sink != nullptr ? sink->left_behind() : "nothing was written to " + file_));
    }

    std::uint32_t board_ = 1;
    std::uint32_t channel_ = 0;
    std::uint64_t words_ = 0;
    std::string file_;
    std::string format_;
    bool no_clear_ = false;
};

}  // namespace

std::unique_ptr<Subcommand> make_capture_subcommand(CLI::App &tool) {
    return define<Capture>(tool, "capture", "Capture input words by DMA into a file, complete or not at all");
}

}  // namespace talvex_tool
