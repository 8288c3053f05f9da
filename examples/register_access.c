/* Read and write a register: set the input mode field (bits 0-3) of
 * BoardControl (offset 0x00) by hand, then read it back. */
#include <stdio.h>

#include <talvex.h>

#define BOARD_CONTROL 0x00u
#define INPUT_MODE_MASK 0xFu

int main(void) {
    char report[TALVEX_REPORT_SIZE];
    int32_t status = TALVEX_STATUS_SUCCESS;
    uint32_t before, after;

    if (TALVEX_FindBoards(report) < 1) {
        fputs("no board found\n", stderr);
        return 1;
    }
    if (TALVEX_Get_Handle(&status, 1) < 1) {
        fprintf(stderr, "board 1 not opened: status 0x%X\n", (unsigned)status);
        return 1;
    }
    before = TALVEX_Read_Local32(1, &status, BOARD_CONTROL);
    TALVEX_Write_Local32(1, &status, BOARD_CONTROL, (before & ~INPUT_MODE_MASK) | 5u);
    after = TALVEX_Read_Local32(1, &status, BOARD_CONTROL);
    TALVEX_Close_Handle(1, &status);

    printf("BoardControl: 0x%08X, then 0x%08X\n", (unsigned)before, (unsigned)after);
    if (status != TALVEX_STATUS_SUCCESS) { /* the last failure of the series */
        fprintf(stderr, "failed: status 0x%X\n", (unsigned)status);
        return 1;
    }
    return (after & INPUT_MODE_MASK) == 5u ? 0 : 1;
}
