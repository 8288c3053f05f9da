// A C++ program on the library's C++ interface alone, whose register read
// the bridge refuses (an offset that is not a multiple of 4): prints the
// talvex::Error it gets, what() and name(), one a line, as the bridge
// library behind the library names the status.
#include <cstdio>

#include "talvex.hpp"

int main() {
    try {
        talvex::find_boards();
        const talvex::Board board(1);
        board.read_register(2);
    } catch (const talvex::Error &e) {
        std::printf("%s\n%s\n", e.what(), e.name());
        return 0;
    }
    std::fputs("the read was not refused\n", stderr);
    return 1;
}
