/* List the boards: the discovery report, one line per board. */
#include <stdio.h>

#include <talvex.h>

int main(void) {
    char report[TALVEX_REPORT_SIZE];
    uint32_t boards = TALVEX_FindBoards(report);

    fputs(report, stdout);
    printf("%u board(s) found\n", (unsigned)boards);
    return 0;
}
