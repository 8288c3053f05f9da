// send: the words of a file, or of standard input, to the board's output by
// DMA, a block at a time.
#include <cstdio>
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

// An input that exists and is no directory, or "-".
CLI::Validator existing_input() {
    // CLI11 takes an empty string from a validator as acceptance and any other text as the error.
    // "-" is therefore accepted without a look at the file system, and every other name gets the
    // verdict of ExistingFile.
    return CLI::Validator(
        [](std::string &name) { return name == kStandardStream ? std::string() : CLI::ExistingFile(name); }, "");
}

// Reads and sends one block at a time. run() owns the count of words sent and passes it by
// reference to send(), so that the count survives an exception and the handlers can say how far
// the transfer got.
class Send final : public Subcommand {
public:
    explicit Send(CLI::App &command) : Subcommand(command) {
        command.add_option("-I,--in", file_, "The file of words to send, - for standard input")
            ->required()
            ->type_name("FILE")
            ->check(existing_input());
        add_format(command, format_, "one word per line, decimal or 0x-hexadecimal");
        add_channel(command, channel_);
        command.add_flag("--no-clear", no_clear_, "Keep what the board's output buffer holds (no clear first)");
        add_board(command, board_);
    }

    const char *notes() const override {
        return "A regular file is read and checked whole before the board is touched, so that bad content "
               "sends nothing; standard input and FIFOs are checked block by block as they are sent. Each byte is "
               "read once: a binary file is checked by its size, and the words of a CSV file are kept as they were "
               "checked, in memory up to 1048576 words and beyond that in a scratch file in the system's "
               "temporary folder, which goes when the send ends.";
    }

    const char *exit_status() const override {
        return "Exit status: 0 when every word was sent; 1 when the file could not be read or holds what is not a "
               "word (nothing is sent when it is a regular file), or a call of the library failed; 130, 143 or 129 "
               "when SIGINT, SIGTERM or SIGHUP stopped it (the blocks sent before stay sent); 2 for bad usage; 3 "
               "when no bridge API library could be loaded.";
    }

    int run() override {
        platform::InterruptWatch watch;
        std::uint64_t sent = 0;
        try {
            return send(sent);
        } catch (const Interrupted &e) {
            throw interruption(e.signal, sent);
        } catch (const Failure &) {  // also a read that a signal cut short
            // A Failure raised while a signal is pending is reported as an interruption, with the
            // count so far; without a signal it goes on unchanged.
            if (const int signal = platform::InterruptWatch::signal()) throw interruption(signal, sent);
            throw;
        } catch (const UsageError &e) {
            // With nothing sent the message stands as it is. Otherwise earlier blocks have already
            // reached the board, so the count is added to tell the user that the send was partial.
            if (sent == 0) throw;
            throw UsageError(std::string(e.what()) + " (" + std::to_string(sent) + " words were sent before it)");
        }
    }

private:
    int send(std::uint64_t &sent) {
        const Format format = resolve_format(format_, file_);
        WordReader reader(file_, format);
        // Only a rewindable input is counted here, before the board is opened. For others total_
        // stays 0, which here means that the length is unknown.
        if (reader.rewindable()) total_ = reader.check_whole();
        // One buffer serves every block. The span only points into it, so words has to live as
        // long as the loop uses block.
        const WordBlock words(TALVEX_MAX_WORDS);
        const std::span<std::uint32_t> block = words.words();

        talvex::Board board = open_found_board(board_);
        talvex::DmaChannel channel =
            attempt("open " + channel_name(channel_), [&] { return board.open_channel(channel_); });
        if (!no_clear_) attempt("clear output buffer", [&] { board.clear_output(); });
        {
            ProgressBar progress(stderr, "send", total_);
            for (;;) {
                // Checked between blocks, so a transfer is not abandoned here halfway and sent
                // counts whole blocks.
                stop_if_interrupted();
                const std::size_t count = reader.read(block);
                if (count == 0) break;
                // Catches a file that grew, before the surplus block is written: with total_ 1000
                // and sent 1000, a further read of 24 words gives 1024 and throws.
                if (reader.rewindable() && sent + count > total_) throw changed(reader);
                const std::span<const std::uint32_t> part = block.first(count);
                // sent has not been advanced yet, so the step names the zero-based index of the
                // block's first word: 0 for the first block.
                const std::string step = "output transfer at word " + std::to_string(sent);
                const std::uint32_t moved = attempt(step, [&] { return channel.write(part); });
                // A short transfer ends the send. sent is left alone, so the words moved by the
                // incomplete block appear in this message but not in the count.
                if (moved != count) {
                    throw Failure(step + " moved " + std::to_string(moved) + " of " + std::to_string(count) +
                                  " words");
                }
                sent += count;
                progress.update(sent);
            }
        }
        stop_if_interrupted();  // a signal that came with the end of the input
        // The loop has already refused a file that grew, so a difference here means that the input
        // ended early, with fewer words than were checked.
        if (reader.rewindable() && sent != total_) throw changed(reader);
        // The channel is closed before its board, and explicitly, so that a failed close is
        // reported as a step of its own and the success line below is not printed.
        attempt("close " + channel_name(channel_), [&] { channel.close(); });
        close_board(board);
        out("sent " + std::to_string(sent) + " words from " + reader.name() + " (" + format_name(format) +
            ") to board " + std::to_string(board_) + ", " + channel_name(channel_) + "\n");
        return kExitOk;
    }

    Failure changed(const WordReader &reader) const {
        return Failure(reader.name() + " changed while it was sent: it held " + std::to_string(total_) +
                       " words when it was checked");
    }

    // The total is named only when it is known and not zero: "after 4096 of 10000 words sent" for
    // a checked file, "after 4096 words sent" for standard input.
    Interrupted interruption(int signal, std::uint64_t sent) const {
        return Interrupted(signal, std::string("send interrupted by ") + platform::signal_name(signal) + " after " +
                                       std::to_string(sent) + (total_ > 0 ? " of " + std::to_string(total_) : "") +
                                       " words sent");
    }

    std::uint32_t board_ = 1;
    std::uint32_t channel_ = 0;
    std::string file_;
    std::string format_;
    bool no_clear_ = false;
    std::uint64_t total_ = 0;  // the words of a regular file, counted before the send
};

}  // namespace

std::unique_ptr<Subcommand> make_send_subcommand(CLI::App &tool) {
    return define<Send>(tool, "send", "Send the words of a file to the board's output by DMA");
}

}  // namespace talvex_tool
