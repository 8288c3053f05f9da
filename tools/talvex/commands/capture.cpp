// capture: input words by DMA into a file, complete or not at all.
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

class Capture final : public Subcommand {
public:
    explicit Capture(CLI::App &command) : Subcommand(command) {
        command.add_option("-n,--words", words_, "Words to capture, 1 to 4294967295")
            ->required()
            ->type_name("N")
            ->check(number(1, kMaxWord));
        command.add_option("-O,--out", file_, "The file to write (replaced only when the capture succeeded)")
            ->required()
            ->type_name("FILE");
        add_format(command, format_);
        add_channel(command, channel_);
        command.add_flag("--no-clear", no_clear_, "Keep what the board's input buffer holds (no clear first)");
        add_board(command, board_);
    }

    // The file is written under a temporary name and takes its own name only
    // when every word is in and the board closed well; on any failure the
    // temporary file goes and an earlier file of that name stays as it was.
    int run() override {
        const fs::path target = file_;
        std::error_code ec;
        if (fs::is_directory(target, ec)) throw UsageError(target.string() + " is a directory");
        const Format format = resolve_format(format_, target);

        WordFile file(target, format);  // first, so that a bad place touches no board
        talvex::Board board = open_found_board(board_);
        talvex::DmaChannel channel =
            attempt("open " + channel_name(channel_), [&] { return board.open_channel(channel_); });
        if (!no_clear_) attempt("clear input buffer", [&] { board.clear_input(); });

        std::vector<std::uint32_t> block(
            static_cast<std::size_t>(std::min<std::uint64_t>(words_, TALVEX_MAX_WORDS)));
        {
            ProgressBar progress(stderr, "capture", words_);
            for (std::uint64_t done = 0; done < words_;) {
                const auto count =
                    static_cast<std::size_t>(std::min<std::uint64_t>(words_ - done, TALVEX_MAX_WORDS));
                const std::span<std::uint32_t> words(block.data(), count);
                const std::string step = "input transfer at word " + std::to_string(done);
                const std::uint32_t moved = attempt(step, [&] { return channel.read(words); });
                if (moved != count) {
                    throw Failure(step + " moved " + std::to_string(moved) + " of " + std::to_string(count) +
                                  " words");
                }
                file.write(words);
                done += count;
                progress.update(done);
            }
        }
        attempt("close " + channel_name(channel_), [&] { channel.close(); });
        close_board(board);
        file.commit();
        out("captured " + std::to_string(words_) + " words from board " + std::to_string(board_) + ", " +
            channel_name(channel_) + ", into " + target.string() + " (" + format_name(format) + ")\n");
        return kExitOk;
    }

private:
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
