/* Wait on an interrupt event: the interrupt of DMA channel 0, which a
 * completed block raises, signals an event of ours. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <talvex.h>
#include <talvex_events.h>

int main(void) {
    char report[TALVEX_REPORT_SIZE];
    int32_t status = TALVEX_STATUS_SUCCESS;
    uint32_t words[64];
    NotifyObject notify;
    void *event;
    int signalled;

    if (TALVEX_FindBoards(report) < 1 || TALVEX_Get_Handle(&status, 1) < 1) {
        fprintf(stderr, "board 1 not opened: status 0x%X\n", (unsigned)status);
        return 1;
    }
    event = CreateEventA(NULL, 0, 0, NULL); /* auto-reset, not signalled */
    /* The board is already open at this point, so this exit has to close it as well. */
    if (event == NULL) {
        TALVEX_Close_Handle(1, &status);
        return 1;
    }
    /* Clears the whole record first, so that the bytes beside the event handle hold no stack
       leftovers. */
    memset(&notify, 0, sizeof notify);
    notify.Event = TALVEX_NOTIFY_EVENT(event); /* sign-widened in a 32-bit process */

    /* The interrupt is enabled and the event registered before the transfer, since the block's
       completion raises the interrupt that this program waits for. */
    TALVEX_EnableInterrupt(1, TALVEX_DMA_CHANNEL_0, TALVEX_INTERRUPT_DMA, &status);
    TALVEX_Register_Interrupt_Notify(1, &notify, TALVEX_DMA_CHANNEL_0, TALVEX_NOTIFY_DMA, &status);
    TALVEX_Open_DMA_Channel(1, TALVEX_DMA_CHANNEL_0, &status);
    TALVEX_DMA_FROM_Buffer(1, TALVEX_DMA_CHANNEL_0, 64, words, &status);
    /* The signal may come before this wait starts; the auto-reset event keeps it until a wait
       takes it. The limit of 1000 ms ends the program's wait if no interrupt arrives. */
    signalled = WaitForSingleObject(event, 1000) == WAIT_OBJECT_0;

    TALVEX_Close_DMA_Channel(1, TALVEX_DMA_CHANNEL_0, &status);
    TALVEX_Cancel_Interrupt_Notify(1, &notify, &status); /* before the event closes */
    CloseHandle(event);
    TALVEX_DisableInterrupt(1, TALVEX_DMA_CHANNEL_0, TALVEX_INTERRUPT_DMA, &status);
    TALVEX_Close_Handle(1, &status);

    printf("DMA channel 0 interrupt: %s\n", signalled ? "event signalled" : "no signal within 1000 ms");
    if (status != TALVEX_STATUS_SUCCESS) fprintf(stderr, "failed: status 0x%X\n", (unsigned)status);
    return signalled && status == TALVEX_STATUS_SUCCESS ? 0 : 1;
}
