// Stream input by DMA, in C++ with talvex.hpp: the board and the channel
// close themselves, and a failure arrives as a talvex::Error.
#include <cstdint>
#include <cstdio>
#include <vector>

#include <talvex.hpp>

int main() {
    try {
        const talvex::Discovery found = talvex::find_boards();
        if (found.boards.empty()) {
            std::fputs("no board found\n", stderr);
            return 1;
        }
        std::printf("board 1: %s\n", found.boards[0].model.c_str());

        talvex::Board board(1);
        board.initialize();
        talvex::DmaChannel channel = board.open_channel(TALVEX_DMA_CHANNEL_0);
        board.clear_input();

        std::vector<std::uint32_t> words(TALVEX_MAX_WORDS);
        std::uint32_t total = 0, wrong = 0;
        for (int block = 0; block < 8; ++block) {
            const std::uint32_t moved = channel.read(words);
            for (std::uint32_t i = 0; i < moved; ++i, ++total) {
                if (words[i] != total) ++wrong;  // the simulated board's sample sequence
            }
        }
        std::printf("%u words streamed, %u off the sample sequence\n", total, wrong);
        return wrong == 0 ? 0 : 1;
    } catch (const talvex::Error &e) {
        std::fprintf(stderr, "%s\n", e.what());  // "TALVEX_Get_Handle: 0x213 (resource not obtained)"
        return 1;
    }
}
