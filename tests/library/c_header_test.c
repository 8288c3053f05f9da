/* The public headers compile as C, and the library is callable from C. */
#include <stdio.h>
#include <string.h>

#include "plxsim.h"
#include "talvex.h"

/* Each step that fails returns its own exit code, 1 to 6, so the code alone tells which call
   broke. Handle and memory are released in the reverse order of their acquisition, and the last
   check needs status still at success and no buffer held. */
int main(void) {
    char report[TALVEX_REPORT_SIZE];
    int32_t status = TALVEX_STATUS_SUCCESS;
    HostBuffer buffer;
    uint32_t boards;

    PlxSim_Reset();
    PlxSim_AddDevice(0x10B5, 0x2306, 1, 4);
    boards = TALVEX_FindBoards(report);
    if (boards != 1 || strstr(report, "Type - TALVEX-DIO32\n") == NULL) {
        fprintf(stderr, "discovery from C: %u boards, report %s", (unsigned)boards, report);
        return 1;
    }
    /* The 1 compared here is the number of boards found. */
    if (TALVEX_Get_Handle(&status, 1) != 1) return 2;
    memset(&buffer, 0, sizeof buffer);
    buffer.Size = 4096;
    if (TALVEX_Get_Physical_Memory(1, &buffer, 0, &status) != 4096) return 3;
    if (TALVEX_Free_Physical_Memory(1, &buffer, &status) != TALVEX_STATUS_SUCCESS) return 4;
    if (TALVEX_Close_Handle(1, &status) != TALVEX_STATUS_SUCCESS) return 5;
    if (status != TALVEX_STATUS_SUCCESS || PlxSim_BuffersHeld() != 0) return 6;
    puts("C caller: ok");
    return 0;
}
