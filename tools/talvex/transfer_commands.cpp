// capture and send: words between a file and the board, by DMA blocks of
// at most TALVEX_MAX_WORDS.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "commands.h"
#include "errors.h"
#include "terminal.h"
#include "word_files.h"

namespace talvex_tool {

namespace {

namespace fs = std::filesystem;

std::string channel_name(std::uint32_t channel) { return "DMA channel " + std::to_string(channel); }

}  // namespace

// The file is written under a temporary name and takes its own name only
// when every word is in and the board closed well; on any failure the
// temporary file goes and an earlier file of that name stays as it was.
int run_capture(const Options &o) {
    const fs::path out = o.file;
    std::error_code ec;
    if (fs::is_directory(out, ec)) throw UsageError(out.string() + " is a directory");
    const Format format = resolve_format(o.format, out);

    WordFile file(out, format);  // first, so that a bad place touches no board
    talvex::Board board = open_found_board(o.board);
    talvex::DmaChannel channel =
        attempt("open " + channel_name(o.channel), [&] { return board.open_channel(o.channel); });
    if (!o.no_clear) attempt("clear input buffer", [&] { board.clear_input(); });

    std::vector<std::uint32_t> block(static_cast<std::size_t>(std::min<std::uint64_t>(o.words, TALVEX_MAX_WORDS)));
    {
        ProgressBar progress(stderr, "capture", o.words);
        for (std::uint64_t done = 0; done < o.words;) {
            const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(o.words - done, TALVEX_MAX_WORDS));
            const std::span<std::uint32_t> words(block.data(), count);
            const std::string step = "input transfer at word " + std::to_string(done);
            const std::uint32_t moved = attempt(step, [&] { return channel.read(words); });
            if (moved != count) {
                throw Failure(step + " moved " + std::to_string(moved) + " of " + std::to_string(count) + " words");
            }
            file.write(words);
            done += count;
            progress.update(done);
        }
    }
    attempt("close " + channel_name(o.channel), [&] { channel.close(); });
    attempt("close board " + std::to_string(o.board), [&] { board.close(); });
    file.commit();
    std::printf("captured %llu words from board %u, %s, into %s (%s)\n", static_cast<unsigned long long>(o.words),
                static_cast<unsigned>(o.board), channel_name(o.channel).c_str(), out.string().c_str(),
                format_name(format));
    return kExitOk;
}

// The whole file is read and checked before the board is touched, so that
// bad content sends nothing.
int run_send(const Options &o) {
    const fs::path in = o.file;
    const Format format = resolve_format(o.format, in);
    const std::vector<std::uint32_t> words = read_words(in, format);

    talvex::Board board = open_found_board(o.board);
    talvex::DmaChannel channel =
        attempt("open " + channel_name(o.channel), [&] { return board.open_channel(o.channel); });
    if (!o.no_clear) attempt("clear output buffer", [&] { board.clear_output(); });
    {
        ProgressBar progress(stderr, "send", words.size());
        for (std::size_t done = 0; done < words.size();) {
            const std::size_t count = std::min<std::size_t>(words.size() - done, TALVEX_MAX_WORDS);
            const std::span<const std::uint32_t> part(words.data() + done, count);
            const std::string step = "output transfer at word " + std::to_string(done);
            const std::uint32_t moved = attempt(step, [&] { return channel.write(part); });
            if (moved != count) {
                throw Failure(step + " moved " + std::to_string(moved) + " of " + std::to_string(count) + " words");
            }
            done += count;
            progress.update(done);
        }
    }
    attempt("close " + channel_name(o.channel), [&] { channel.close(); });
    attempt("close board " + std::to_string(o.board), [&] { board.close(); });
    std::printf("sent %llu words from %s (%s) to board %u, %s\n", static_cast<unsigned long long>(words.size()), in.string().c_str(),
                format_name(format), static_cast<unsigned>(o.board), channel_name(o.channel).c_str());
    return kExitOk;
}

}  // namespace talvex_tool
