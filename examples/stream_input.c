/* Stream input by DMA: 8 blocks of 32768 words from board 1, channel 0.
 * The simulated board delivers 0, 1, 2, ... after a clear; the check below
 * holds on the simulator only. */
#include <stdio.h>
#include <stdlib.h>

#include <talvex.h>

#define BLOCKS 8

int main(void) {
    char report[TALVEX_REPORT_SIZE];
    int32_t status = TALVEX_STATUS_SUCCESS;
    uint32_t *words = malloc(TALVEX_MAX_WORDS * sizeof *words);
    uint32_t total = 0, wrong = 0;
    int block;

    if (words == NULL) return 1;
    if (TALVEX_FindBoards(report) < 1 || TALVEX_Get_Handle(&status, 1) < 1) {
        fprintf(stderr, "board 1 not opened: status 0x%X\n", (unsigned)status);
        free(words);
        return 1;
    }
    TALVEX_Open_DMA_Channel(1, TALVEX_DMA_CHANNEL_0, &status);
    /* Restarts the simulated samples at 0, which is where total starts, so it has to come before
       the first block. */
    TALVEX_Clear_Input_Buffer(1, &status);
    for (block = 0; block < BLOCKS && status == TALVEX_STATUS_SUCCESS; ++block) {
        uint32_t moved = TALVEX_DMA_FROM_Buffer(1, TALVEX_DMA_CHANNEL_0, TALVEX_MAX_WORDS, words, &status);
        uint32_t i;
        /* total runs on across blocks: the second block is expected to start with words[0] equal
           to 32768. */
        for (i = 0; i < moved; ++i, ++total) {
            if (words[i] != total) ++wrong;
        }
        /* A transfer moves its full count or nothing, so anything else ends the stream. */
        if (moved != TALVEX_MAX_WORDS) break;
    }
    TALVEX_Close_DMA_Channel(1, TALVEX_DMA_CHANNEL_0, &status);
    TALVEX_Close_Handle(1, &status);
    free(words);

    printf("%u words streamed, %u off the sample sequence\n", (unsigned)total, (unsigned)wrong);
    if (status != TALVEX_STATUS_SUCCESS) fprintf(stderr, "failed: status 0x%X\n", (unsigned)status);
    /* total must reach 8 x 32768 = 262144, because a stream that stopped early could still have
       wrong at 0. */
    return status == TALVEX_STATUS_SUCCESS && total == BLOCKS * TALVEX_MAX_WORDS && wrong == 0 ? 0 : 1;
}
