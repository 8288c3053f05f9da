/* An application's own test on the simulator: it sets up the devices it
 * wants through plxsim.h, then uses the library on them. */
#include <stdio.h>
#include <string.h>

#include <plxsim.h>
#include <talvex.h>

int main(void) {
    char report[TALVEX_REPORT_SIZE];
    PlxSim_Reset();
    PlxSim_AddDevice(0x10B5, 0x3100, 2, 8);
    if (TALVEX_FindBoards(report) != 1 || strstr(report, "Type - TALVEX-HSI32\n") == NULL) return 1;
    fputs(report, stdout);
    return 0;
}
