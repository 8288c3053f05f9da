// send: the words of a file to the board's output by DMA.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "boards.h"
#include "errors.h"
#include "options.h"
#include "output.h"
#include "subcommand.h"
#include "terminal.h"
#include "word_files.h"

namespace talvex_tool {

namespace {

namespace fs = std::filesystem;

class Send final : public Subcommand {
public:
    explicit Send(CLI::App &command) : Subcommand(command) {
        command.add_option("-I,--in", file_, "The file of words to send")
            ->required()
            ->type_name("FILE")
            ->check(CLI::ExistingFile);
        add_format(command, format_);
        add_channel(command, channel_);
        command.add_flag("--no-clear", no_clear_, "Keep what the board's output buffer holds (no clear first)");
        add_board(command, board_);
    }

    // The whole file is read and checked before the board is touched, so
    // that bad content sends nothing.
    int run() override {
        const fs::path in = file_;
        const Format format = resolve_format(format_, in);
        const std::vector<std::uint32_t> words = read_words(in, format);

        talvex::Board board = open_found_board(board_);
        talvex::DmaChannel channel =
            attempt("open " + channel_name(channel_), [&] { return board.open_channel(channel_); });
        if (!no_clear_) attempt("clear output buffer", [&] { board.clear_output(); });
        {
            ProgressBar progress(stderr, "send", words.size());
            for (std::size_t done = 0; done < words.size();) {
                const std::size_t count = std::min<std::size_t>(words.size() - done, TALVEX_MAX_WORDS);
                const std::span<const std::uint32_t> part(words.data() + done, count);
                const std::string step = "output transfer at word " + std::to_string(done);
                const std::uint32_t moved = attempt(step, [&] { return channel.write(part); });
                if (moved != count) {
                    throw Failure(step + " moved " + std::to_string(moved) + " of " + std::to_string(count) +
                                  " words");
                }
                done += count;
                progress.update(done);
            }
        }
        attempt("close " + channel_name(channel_), [&] { channel.close(); });
        close_board(board);
        out("sent " + std::to_string(words.size()) + " words from " + in.string() + " (" + format_name(format) +
            ") to board " + std::to_string(board_) + ", " + channel_name(channel_) + "\n");
        return kExitOk;
    }

private:
    std::uint32_t board_ = 1;
    std::uint32_t channel_ = 0;
    std::string file_;
    std::string format_;
    bool no_clear_ = false;
};

}  // namespace

std::unique_ptr<Subcommand> make_send_subcommand(CLI::App &tool) {
    return define<Send>(tool, "send", "Send the words of a file to the board's output by DMA");
}

}  // namespace talvex_tool
