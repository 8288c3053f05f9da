/*
 * talvex.h - user-mode access library for the TALVEX PCI I/O board.
 *
 * Plain C interface, usable from C, C++ and foreign-function interfaces.
 *
 * Typical use:
 *   char report[TALVEX_REPORT_SIZE];
 *   int32_t status = TALVEX_STATUS_SUCCESS;
 *   uint32_t boards = TALVEX_FindBoards(report);
 *   if (boards > 0 && TALVEX_Get_Handle(&status, 1) >= 1) {
 *       ... register, interrupt and DMA calls on board 1 ...
 *       TALVEX_Close_Handle(1, &status);
 *   }
 *   if (status != TALVEX_STATUS_SUCCESS) ... the last failure of the series ...
 *
 * Boards are named by their board number, 1 to 10, in the order that
 * TALVEX_FindBoards found them. The library holds no object for the
 * application: every function takes the board number.
 *
 * The status word. Every function but TALVEX_FindBoards takes a pointer to
 * the caller's int32_t status word. A failing bridge call stores its status
 * there; a success never writes it, so the word keeps the last failure until
 * the application resets it. Exceptions: TALVEX_Close_Handle always writes
 * the word (see there), and two early returns leave it untouched. A null
 * status pointer is allowed: the call does its work and writes no status.
 *
 * Calling convention: every function uses the platform's C calling
 * convention (__cdecl on 32-bit Windows), with undecorated names, in both
 * the 64-bit and the 32-bit builds. Declare them the same way in a
 * foreign-function interface (ctypes: CDLL, not WinDLL).
 *
 * Threads: the library takes no lock. Calls on different boards may run in
 * different threads; two calls on one board, or a discovery beside any other
 * call, must not overlap.
 */
#ifndef TALVEX_H
#define TALVEX_H

#include <stddef.h>
#include <stdint.h>

#include "talvex_records.h"

#if defined(_WIN32)
#  define TALVEX_CALL __cdecl
#  if defined(TALVEX_BUILDING_LIBRARY)
#    define TALVEX_API __declspec(dllexport)
#  else
#    define TALVEX_API __declspec(dllimport)
#  endif
#else
#  define TALVEX_CALL
#  if defined(TALVEX_BUILDING_LIBRARY)
#    define TALVEX_API __attribute__((visibility("default")))
#  else
#    define TALVEX_API
#  endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Status values -------------------------------------------------------
 * Any other value in a status word is a bridge API status, stored unchanged. */

/** The bridge API's success; never stored by the library. */
#define TALVEX_STATUS_SUCCESS 0x200
/** A required pointer argument (host buffer record, array, notify object) was null. */
#define TALVEX_STATUS_NULL_POINTER 0x202
/** The board number is 0 or above TALVEX_MAX_BOARDS. */
#define TALVEX_STATUS_INVALID_BOARD 0x206
/** A word count beyond the host buffer (more than TALVEX_MAX_WORDS). */
#define TALVEX_STATUS_WORD_COUNT 0x20A
/** A resource was not obtained: a host buffer at open, or the calibration event. */
#define TALVEX_STATUS_NO_RESOURCE 0x213

/* ---- Limits -------------------------------------------------------------- */

/** Board numbers run from 1 to this. */
#define TALVEX_MAX_BOARDS 10
/** Size in bytes of each of a board's two host buffers (128 KiB). */
#define TALVEX_HOST_BUFFER_SIZE 0x20000
/** Most 32-bit words one DMA transfer moves: one whole host buffer. */
#define TALVEX_MAX_WORDS 32768
/** Longest model name in the discovery report, in characters. */
#define TALVEX_MODEL_NAME_MAX 19
/** Bytes that the report of TALVEX_FindBoards may need, its NUL included. */
#define TALVEX_REPORT_SIZE (592 + TALVEX_MAX_BOARDS * TALVEX_MODEL_NAME_MAX)

/* ---- Records shared with the bridge API ---------------------------------
 * HostBuffer and NotifyObject, with their byte layouts: talvex_records.h. */

/* ---- Discovery ----------------------------------------------------------- */

/**
 * Finds the boards that the bridge driver reaches and numbers them 1, 2, ...
 * in the order found (at most TALVEX_MAX_BOARDS).
 *
 * report: buffer of at least TALVEX_REPORT_SIZE bytes for the report text,
 *   "No Devices Available\n" or one line per board:
 *   "Board # - 1 : Bus - 1 : Slot - 4 : SSID - 2306 : Type - <model>\n".
 *   May be null: discovery still runs and fills the board table, and no
 *   text is written.
 * Returns the number of boards found, 0 to TALVEX_MAX_BOARDS. Writes no status.
 */
TALVEX_API uint32_t TALVEX_CALL TALVEX_FindBoards(char *report);

/* ---- Opening and closing a board ----------------------------------------- */

/**
 * Opens board `board`: its bridge device object and its two 128 KiB host
 * buffers. Note the order: the status pointer comes first.
 *
 * Returns -1 on failure (0x206 for a board number out of range, the bridge's
 * status when the device open fails, 0x213 when a host buffer is not
 * obtained). Otherwise returns the board count, also when no board of that
 * number was found; then nothing is done and no status is written. So the
 * board was opened exactly when the result is `board` or more.
 */
TALVEX_API int32_t TALVEX_CALL TALVEX_Get_Handle(int32_t *status, uint32_t board);

/**
 * Frees the board's two host buffers and closes its device object.
 * Always writes the status word: when the device close succeeds, the value
 * the word had on entry (failures of the buffer frees do not remain);
 * otherwise the close's status.
 * Returns the status of the device close, 0x200 on success, or 0x206.
 */
TALVEX_API int32_t TALVEX_CALL TALVEX_Close_Handle(uint32_t board, int32_t *status);

/* ---- Host buffers -------------------------------------------------------- */

/**
 * Allocates a physically contiguous buffer of buffer->Size bytes through the
 * board's device object and maps it into the process. flag: any non-zero
 * value is handed to the bridge as 1.
 * Returns the size provided (buffer->Size after mapping), or 0 on failure
 * with the failing status stored (0x206 bad board, 0x202 null buffer).
 * A buffer whose mapping failed stays allocated until it is freed.
 */
TALVEX_API uint32_t TALVEX_CALL TALVEX_Get_Physical_Memory(uint32_t board, HostBuffer *buffer,
                                                           uint8_t flag, int32_t *status);

/**
 * Unmaps and frees a buffer that TALVEX_Get_Physical_Memory filled. Both
 * steps are always made; each failure is stored, the later one winning.
 * Returns the status of the free, 0x200 on success (or 0x206, 0x202).
 */
TALVEX_API int32_t TALVEX_CALL TALVEX_Free_Physical_Memory(uint32_t board, HostBuffer *buffer,
                                                           int32_t *status);

/* ---- Local registers ------------------------------------------------------
 * 32-bit registers of an open board, by byte offset in PCI BAR 2. The offset
 * is passed to the bridge unchanged: the bridge refuses what it cannot
 * serve, and its status lands in the word. Note the order: the status
 * pointer comes second. */

/** Reads one register. Returns its content, or 0 when the read failed. */
TALVEX_API uint32_t TALVEX_CALL TALVEX_Read_Local32(uint32_t board, int32_t *status, uint32_t offset);

/** Writes one register. Returns the bridge's status, 0x200 on success. */
TALVEX_API int32_t TALVEX_CALL TALVEX_Write_Local32(uint32_t board, int32_t *status, uint32_t offset,
                                                    uint32_t value);

/* ---- Board control ---------------------------------------------------------
 * Each returns the status of its register write, 0x200 on success (0x206 for
 * a board number out of range). The status of a read-modify-write's read
 * reaches only the status word. */

/** Writes 0x8000 to BoardControl: initializes the board, every other bit 0. */
TALVEX_API int32_t TALVEX_CALL TALVEX_Initialize(uint32_t board, int32_t *status);

/** Puts the low 4 bits of `mode` into the input mode (BoardControl bits 0-3). */
TALVEX_API int32_t TALVEX_CALL TALVEX_Set_Input_Mode(uint32_t board, int32_t *status, uint32_t mode);

/** Puts bit 0 of `mode` into the output mode (BoardControl bit 8). */
TALVEX_API int32_t TALVEX_CALL TALVEX_Set_Output_Mode(uint32_t board, int32_t *status, uint32_t mode);

/** Clears the board's own input data buffer (not the host buffer). */
TALVEX_API int32_t TALVEX_CALL TALVEX_Clear_Input_Buffer(uint32_t board, int32_t *status);

/** Clears the board's own output data buffer (not the host buffer). */
TALVEX_API int32_t TALVEX_CALL TALVEX_Clear_Output_Buffer(uint32_t board, int32_t *status);

/* ---- Autocalibration ------------------------------------------------------ */

/** TALVEX_Autocal results other than the calibration bit 0 or 1. */
#define TALVEX_AUTOCAL_TIMED_OUT 0xAA /**< no interrupt within 10000 ms, or the wait failed */
#define TALVEX_AUTOCAL_NO_EVENT 0x55  /**< the calibration event could not be created (status 0x213) */

/**
 * Runs the board's autocalibration and waits for its end, up to 10000 ms:
 * arms the board's local interrupt and a notification on an event of its
 * own, starts the calibration, waits, then cancels, closes the event and
 * disarms (field 0 of InterruptControl ends at 0). Returns the board's
 * calibration result bit (0 or 1) when the interrupt came,
 * TALVEX_AUTOCAL_TIMED_OUT when it did not, and TALVEX_AUTOCAL_NO_EVENT
 * (with 0x213 stored, and nothing else done) when no event could be created.
 */
TALVEX_API int32_t TALVEX_CALL TALVEX_Autocal(uint32_t board, int32_t *status);

/* ---- Interrupts --------------------------------------------------------------
 * source 0: the board's local interrupt, whose sources are the three 4-bit
 * fields of InterruptControl (register 0x04), given in place in `selection`
 * (a 3-bit value in bits 0-2, 4-6 and 8-10). Any other source: a DMA
 * channel's interrupt, selection 0 for channel 0 and anything else for 1. */

/**
 * Enables interrupts: on the local path, rewrites the fields whose value bits
 * are selected (selection & 0x777) and enables the bridge's local input; on
 * the DMA path, the channel's interrupt. Both add the bridge's general enable.
 * Returns the written fields (value & 0x777) on the local path, the selection
 * on the DMA path, 0 for a board number out of range.
 */
TALVEX_API int32_t TALVEX_CALL TALVEX_EnableInterrupt(uint32_t board, int32_t selection, int32_t source,
                                                      int32_t *status);

/**
 * Disables interrupts: on the local path, clears each field with any of its
 * four bits in `selection`, and disables the bridge's local input only when
 * the register is then 0; on the DMA path, the channel's interrupt.
 */
TALVEX_API void TALVEX_CALL TALVEX_DisableInterrupt(uint32_t board, int32_t selection, int32_t source,
                                                    int32_t *status);

/**
 * Registers `notify` (its Event set) to be signalled on an interrupt:
 * source_type 1 is a DMA channel's (channel 0 for channel_selector 0, else
 * channel 1), any other value the board's local interrupt. Enable the source
 * separately. Returns the bridge's status (0x202 for a null record).
 */
TALVEX_API int32_t TALVEX_CALL TALVEX_Register_Interrupt_Notify(uint32_t board, NotifyObject *notify,
                                                                int32_t channel_selector, int32_t source_type,
                                                                int32_t *status);

/** Cancels a registration; once it returns, the event is no longer signalled. */
TALVEX_API int32_t TALVEX_CALL TALVEX_Cancel_Interrupt_Notify(uint32_t board, NotifyObject *notify,
                                                              int32_t *status);

/* ---- DMA -------------------------------------------------------------------
 * Channels 0 and 1; only bit 0 of `channel` counts. A transfer moves up to
 * TALVEX_MAX_WORDS 32-bit words as one block, through the board's host
 * buffer, and returns the word count on success or 0 on failure. A transfer
 * is refused, with nothing touched and no bridge call, for a null array
 * with words > 0 (0x202) and for words > TALVEX_MAX_WORDS (0x20A). On a board
 * without that direction's host buffer it returns 0 at once and writes no
 * status. Reset the status word before a call to tell a failure from a
 * transfer of 0 words. */

/** Opens a DMA channel of the board. Returns the bridge's status. */
TALVEX_API int32_t TALVEX_CALL TALVEX_Open_DMA_Channel(uint32_t board, uint32_t channel, int32_t *status);

/** Moves `words` words from the board's input data port into `array`. */
TALVEX_API uint32_t TALVEX_CALL TALVEX_DMA_FROM_Buffer(uint32_t board, uint32_t channel, uint32_t words,
                                                       uint32_t *array, int32_t *status);

/** Moves `words` words of `array` to the board's output data port. */
TALVEX_API uint32_t TALVEX_CALL TALVEX_DMA_TO_Buffer(uint32_t board, uint32_t channel, uint32_t words,
                                                     const uint32_t *array, int32_t *status);

/** Closes a DMA channel of the board. Returns the bridge's status. */
TALVEX_API int32_t TALVEX_CALL TALVEX_Close_DMA_Channel(uint32_t board, uint32_t channel, int32_t *status);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* TALVEX_H */
