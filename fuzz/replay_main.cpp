// Replays fuzz inputs without libFuzzer: each argument is an input file or
// a directory of them (the seed corpus). Any violation aborts.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "call_sequence.h"

namespace {

// False means only that the file could not be opened; a violation aborts inside run and never
// returns here.
bool replay(const std::filesystem::path &file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", file.string().c_str());
        return false;
    }
    // An empty file gives size 0, and data() may then be null.
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    talvex_fuzz::run(bytes.data(), bytes.size());
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s INPUT-FILE-OR-DIRECTORY...\n", argv[0]);
        return 2;
    }
    std::size_t replayed = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path(argv[i]);
        std::vector<std::filesystem::path> files;
        if (std::filesystem::is_directory(path)) {
            for (const auto &entry : std::filesystem::directory_iterator(path)) {
                // Subdirectories are skipped, not descended into.
                if (entry.is_regular_file()) files.push_back(entry.path());
            }
            // Directory iteration order is unspecified; sorting makes the replay order repeatable.
            std::sort(files.begin(), files.end());
        } else {
            // A path that does not exist also lands here, and replay reports it.
            files.push_back(path);
        }
        for (const auto &file : files) {
            if (!replay(file)) return 1;
            ++replayed;
        }
    }
    std::printf("replayed %zu inputs\n", replayed);
    // Replaying nothing, as with an empty directory, exits 1 so that it cannot pass for success.
    return replayed > 0 ? 0 : 1;
}
