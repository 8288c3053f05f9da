// Writes the tool's manual page or its bash completion, for the build:
//   talvex_docs man|bash-completion FILE
#include <cstdio>
#include <cstring>
#include <string>

#include "docs.h"

// Returns 2 for a wrong command line, before anything is built or opened, and 1 when the file
// cannot be written.
int main(int argc, char **argv) {
    if (argc != 3 || (std::strcmp(argv[1], "man") != 0 && std::strcmp(argv[1], "bash-completion") != 0)) {
        std::fputs("usage: talvex_docs man|bash-completion FILE\n", stderr);
        return 2;
    }
    const auto tool = talvex_tool::define_tool();
    const std::string text = std::strcmp(argv[1], "man") == 0 ? talvex_tool::manual_page(*tool)
                                                              : talvex_tool::bash_completion(*tool);
    std::FILE *file = std::fopen(argv[2], "wb");
    // Binary mode keeps the newlines as they are on Windows too. The result of fclose() counts as
    // well, because buffered text may only reach the disk, and fail, there.
    if (file == nullptr || std::fwrite(text.data(), 1, text.size(), file) != text.size() || std::fclose(file) != 0) {
        std::perror(argv[2]);
        return 1;
    }
    return 0;
}
