/* Autocalibrate board 1 and wait for the result (up to 10 s). */
#include <stdio.h>

#include <talvex.h>

int main(void) {
    char report[TALVEX_REPORT_SIZE];
    int32_t status = TALVEX_STATUS_SUCCESS;
    int32_t result;

    /* The search runs first, and a search without boards skips the open, which leaves status at
       success in the message. */
    if (TALVEX_FindBoards(report) < 1 || TALVEX_Get_Handle(&status, 1) < 1) {
        fprintf(stderr, "board 1 not opened: status 0x%X\n", (unsigned)status);
        return 1;
    }
    TALVEX_Initialize(1, &status);
    result = TALVEX_Autocal(1, &status);
    TALVEX_Close_Handle(1, &status);

    switch (result) {
    case 1: puts("calibration passed"); break;
    case 0: puts("calibration failed"); break;
    case TALVEX_AUTOCAL_TIMED_OUT: puts("calibration timed out"); break;
    case TALVEX_AUTOCAL_NO_EVENT: puts("no calibration event could be created"); break;
    default: printf("unexpected result 0x%X\n", (unsigned)result); break;
    }
    if (status != TALVEX_STATUS_SUCCESS) fprintf(stderr, "status 0x%X\n", (unsigned)status);
    /* A passed calibration is not enough: calls store failures but not success, so a failed
       initialization still shows in status here and makes the exit code 1. */
    return result == 1 && status == TALVEX_STATUS_SUCCESS ? 0 : 1;
}
