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
 * A program that loads the library while it runs, and defines these
 * functions itself to forward to the loaded ones, defines
 * TALVEX_LOADED_AT_RUN_TIME before this header: on Windows its calls are
 * then of its own definitions, not imports from the DLL.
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
#  elif defined(TALVEX_LOADED_AT_RUN_TIME)
#    define TALVEX_API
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

/* ---- Version --------------------------------------------------------------
 * The version of this header, which is the library's: a program compiled
 * with it can say which interface it was written for. The shared library
 * carries the same version in its file name (its soname names the major
 * version). TALVEX_VERSION is MAJOR * 10000 + MINOR * 100 + PATCH, for
 * comparisons in the preprocessor:
 *   #if TALVEX_VERSION >= 100    (0.1.0 or later)
 */

#define TALVEX_VERSION_MAJOR 0
#define TALVEX_VERSION_MINOR 1
#define TALVEX_VERSION_PATCH 0
#define TALVEX_VERSION (TALVEX_VERSION_MAJOR * 10000 + TALVEX_VERSION_MINOR * 100 + TALVEX_VERSION_PATCH)
/** The version as text, "MAJOR.MINOR.PATCH". */
#define TALVEX_VERSION_STRING "0.1.0"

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

/* ---- Discovery -----------------------------------------------------------
 * The function pages (man 3 NAME, and the HTML reference) are made from the
 * comments below: a summary sentence, the description, @param for every
 * parameter, @return, @par sections (Status word, Notes), @par Example with
 * a @code block (compiled by the build), and @see. */

/**
 * Finds the boards that the bridge driver reaches and numbers them.
 *
 * Asks the bridge API for every device it knows, device numbers 0 to 255,
 * and keeps those of the TALVEX boards, numbered 1, 2, ... in the order
 * found (at most TALVEX_MAX_BOARDS). Every other function names a board by
 * this number. A new discovery numbers the boards afresh; boards open at
 * that moment stay open under their numbers.
 *
 * @param report  A buffer of at least TALVEX_REPORT_SIZE bytes for the
 *   report: "No Devices Available\n", or one line per board,
 *   "Board # - 1 : Bus - 1 : Slot - 4 : SSID - 2306 : Type - TALVEX-DIO32\n"
 *   (bus, slot and SSID in hexadecimal; the type "Unknown" for a
 *   sub-device ID of no known model). May be null: discovery still runs
 *   and numbers the boards, and no text is written.
 * @return The number of boards found, 0 to TALVEX_MAX_BOARDS.
 * @par Status word
 *   Takes none and writes none. A bridge that finds no device gives 0 boards
 *   and the report "No Devices Available".
 * @par Example
 * @code
 *   char report[TALVEX_REPORT_SIZE];
 *   uint32_t boards = TALVEX_FindBoards(report);
 *   fputs(report, stdout);
 *   printf("%u boards\n", (unsigned)boards);
 * @endcode
 * @see TALVEX_Get_Handle, TALVEX_Close_Handle, talvex(1)
 */
TALVEX_API uint32_t TALVEX_CALL TALVEX_FindBoards(char *report);

/* ---- Opening and closing a board ----------------------------------------- */

/**
 * Opens a board: its bridge device object and its two 128 KiB host buffers.
 *
 * Opens the device object of a board that the last TALVEX_FindBoards
 * found, then obtains its two host buffers of TALVEX_HOST_BUFFER_SIZE
 * bytes, one for each direction of DMA. Note the order of the parameters:
 * the status pointer comes first. There is no open flag: a second call
 * after a failed open reaches the bridge API again.
 *
 * @param status  The caller's status word, or null.
 * @param board  The board number, 1 to TALVEX_MAX_BOARDS.
 * @return -1 when the open failed. Otherwise the board count of the last
 *   discovery, also when it found no board of that number: then nothing is
 *   done and no status is written. So the board was opened exactly when the
 *   result is `board` or more.
 * @par Status word
 *   0x206 (TALVEX_STATUS_INVALID_BOARD) for a board number of 0 or above 10,
 *   with nothing touched; the bridge's status when the device open fails;
 *   0x213 (TALVEX_STATUS_NO_RESOURCE) when a host buffer was not obtained.
 *   After 0x213 the device object stays open: call TALVEX_Close_Handle then
 *   too.
 * @par Example
 * @code
 *   int32_t status = TALVEX_STATUS_SUCCESS;
 *   if (TALVEX_FindBoards(NULL) >= 1 && TALVEX_Get_Handle(&status, 1) >= 1) {
 *       TALVEX_Initialize(1, &status);
 *       TALVEX_Close_Handle(1, &status);
 *   } else if (status == TALVEX_STATUS_NO_RESOURCE) {
 *       TALVEX_Close_Handle(1, &status);
 *   }
 * @endcode
 * @see TALVEX_FindBoards, TALVEX_Close_Handle, TALVEX_Get_Physical_Memory
 */
TALVEX_API int32_t TALVEX_CALL TALVEX_Get_Handle(int32_t *status, uint32_t board);

/**
 * Frees a board's two host buffers and closes its device object.
 *
 * Both buffers are unmapped and freed, then the device object is closed.
 * A board whose device object closed keeps no address of its buffers, even
 * when a free failed: every later transfer on it returns 0 at once.
 *
 * @param board  The board number, 1 to TALVEX_MAX_BOARDS.
 * @param status  The caller's status word, or null.
 * @return The status of the device close: 0x200 (TALVEX_STATUS_SUCCESS) on
 *   success, the bridge's status, or 0x206 for a board number out of range.
 * @par Status word
 *   Always written, unlike every other function's: when the device object
 *   closed, the word gets back the value it had on entry (failures of the
 *   buffer frees do not remain); otherwise the close's status. 0x206 for a
 *   board number of 0 or above 10.
 * @par Example
 * @code
 *   int32_t status = TALVEX_STATUS_SUCCESS;
 *   if (TALVEX_Close_Handle(1, &status) != TALVEX_STATUS_SUCCESS)
 *       fprintf(stderr, "board 1 did not close: 0x%X\n", (unsigned)status);
 * @endcode
 * @see TALVEX_Get_Handle, TALVEX_Free_Physical_Memory
 */
TALVEX_API int32_t TALVEX_CALL TALVEX_Close_Handle(uint32_t board, int32_t *status);

/* ---- Host buffers -------------------------------------------------------- */

/**
 * Allocates a physically contiguous host buffer and maps it into the process.
 *
 * The library obtains a board's own two buffers itself at
 * TALVEX_Get_Handle; this is for buffers of the application's own, through
 * the board's device object (which must be open). Set buffer->Size to the
 * bytes wanted; the bridge API fills the rest of the record. A buffer whose
 * mapping failed stays allocated until it is freed.
 *
 * @param board  The board number, 1 to TALVEX_MAX_BOARDS, of an open board.
 * @param buffer  The record of the buffer, Size set.
 * @param flag  Handed to the bridge as 1 when not 0.
 * @param status  The caller's status word, or null.
 * @return The size provided (buffer->Size after mapping), or 0 on failure.
 * @par Status word
 *   0x206 for a board number out of range and 0x202
 *   (TALVEX_STATUS_NULL_POINTER) for a null buffer, both with no bridge
 *   call; otherwise the bridge's status when the allocation or the mapping
 *   failed.
 * @par Example
 * @code
 *   int32_t status = TALVEX_STATUS_SUCCESS;
 *   HostBuffer buffer;
 *   memset(&buffer, 0, sizeof buffer);
 *   buffer.Size = 4096;
 *   if (TALVEX_Get_Physical_Memory(1, &buffer, 0, &status) != 0)
 *       TALVEX_Free_Physical_Memory(1, &buffer, &status);
 * @endcode
 * @see TALVEX_Free_Physical_Memory, TALVEX_Get_Handle
 */
TALVEX_API uint32_t TALVEX_CALL TALVEX_Get_Physical_Memory(uint32_t board, HostBuffer *buffer,
                                                           uint8_t flag, int32_t *status);

/**
 * Unmaps and frees a host buffer that TALVEX_Get_Physical_Memory filled.
 *
 * Both steps are always made, the free also when the unmap failed.
 *
 * @param board  The board number, 1 to TALVEX_MAX_BOARDS, of an open board.
 * @param buffer  The record that TALVEX_Get_Physical_Memory filled.
 * @param status  The caller's status word, or null.
 * @return The status of the free: 0x200 on success, the bridge's status,
 *   0x206 for a board number out of range or 0x202 for a null buffer.
 * @par Status word
 *   Each failing step's status is stored, the later one winning; 0x206 and
 *   0x202 with no bridge call.
 * @par Example
 * @code
 *   int32_t status = TALVEX_STATUS_SUCCESS;
 *   HostBuffer buffer;
 *   memset(&buffer, 0, sizeof buffer);
 *   buffer.Size = 4096;
 *   if (TALVEX_Get_Physical_Memory(1, &buffer, 0, &status) != 0 &&
 *       TALVEX_Free_Physical_Memory(1, &buffer, &status) != TALVEX_STATUS_SUCCESS)
 *       fprintf(stderr, "the buffer was not freed: 0x%X\n", (unsigned)status);
 * @endcode
 * @see TALVEX_Get_Physical_Memory, TALVEX_Close_Handle
 */
TALVEX_API int32_t TALVEX_CALL TALVEX_Free_Physical_Memory(uint32_t board, HostBuffer *buffer,
                                                           int32_t *status);

/* ---- Local registers ------------------------------------------------------
 * 32-bit registers of an open board, by byte offset in PCI BAR 2. The offset
 * is passed to the bridge unchanged: the bridge refuses what it cannot
 * serve, and its status lands in the word. Note the order: the status
 * pointer comes second. */

/**
 * Reads one 32-bit register of a board.
 *
 * One 4-byte read at byte offset `offset` of the board's PCI BAR 2. The
 * board's registers: BoardControl 0x00, InterruptControl 0x04, InputData
 * 0x08, InputBufferControl 0x0C, OutputData 0x18, OutputBufferControl 0x1C.
 * A read of a data port takes a word from it.
 *
 * @param board  The board number, 1 to TALVEX_MAX_BOARDS, of an open board.
 * @param status  The caller's status word, or null.
 * @param offset  The register's byte offset, passed to the bridge unchanged
 *   (the simulated board's window: multiples of 4 from 0x0 to 0xFC).
 * @return The register's content, or 0 when the read failed (never
 *   leftover bytes).
 * @par Status word
 *   0x206 for a board number out of range, with no bridge call; otherwise
 *   the bridge's status when it refused the read (a board that is not
 *   open, an offset it cannot serve).
 * @par Example
 * @code
 *   int32_t status = TALVEX_STATUS_SUCCESS;
 *   uint32_t control = TALVEX_Read_Local32(1, &status, 0x00);
 *   if (status == TALVEX_STATUS_SUCCESS)
 *       printf("BoardControl: 0x%08X\n", (unsigned)control);
 * @endcode
 * @see TALVEX_Write_Local32, TALVEX_Initialize
 */
TALVEX_API uint32_t TALVEX_CALL TALVEX_Read_Local32(uint32_t board, int32_t *status, uint32_t offset);

/**
 * Writes one 32-bit register of a board.
 *
 * One 4-byte write at byte offset `offset` of the board's PCI BAR 2. Prefer
 * the board-control functions for BoardControl's fields: they change only
 * their own bits.
 *
 * @param board  The board number, 1 to TALVEX_MAX_BOARDS, of an open board.
 * @param status  The caller's status word, or null.
 * @param offset  The register's byte offset, passed to the bridge unchanged.
 * @param value  The 32 bits to write.
 * @return The bridge's status, 0x200 on success (0x206 for a board number
 *   out of range).
 * @par Status word
 *   0x206 for a board number out of range, with no bridge call; otherwise
 *   the bridge's status when it refused the write.
 * @par Example
 * @code
 *   int32_t status = TALVEX_STATUS_SUCCESS;
 *   TALVEX_Write_Local32(1, &status, 0x40, 0x1234);
 *   printf("0x%08X\n", (unsigned)TALVEX_Read_Local32(1, &status, 0x40));
 * @endcode
 * @see TALVEX_Read_Local32
 */
TALVEX_API int32_t TALVEX_CALL TALVEX_Write_Local32(uint32_t board, int32_t *status, uint32_t offset,
                                                    uint32_t value);

/* ---- Board control ---------------------------------------------------------
 * Each returns the status of its register write, 0x200 on success (0x206 for
 * a board number out of range). The status of a read-modify-write's read
 * reaches only the status word. */

/**
 * Initializes (resets) a board.
 *
 * Writes 0x8000 to BoardControl: the BoardInitialize bit alone, every other
 * bit 0. The board resets its registers and empties both data ports.
 *
 * @param board  The board number, 1 to TALVEX_MAX_BOARDS, of an open board.
 * @param status  The caller's status word, or null.
 * @return The status of the register write, 0x200 on success (0x206 for a
 *   board number out of range).
 * @par Status word
 *   0x206 for a board number out of range, with no bridge call; otherwise
 *   the bridge's status when the write failed.
 * @par Example
 * @code
 *   int32_t status = TALVEX_STATUS_SUCCESS;
 *   if (TALVEX_Initialize(1, &status) != TALVEX_STATUS_SUCCESS)
 *       fprintf(stderr, "initialize: 0x%X\n", (unsigned)status);
 * @endcode
 * @see TALVEX_Set_Input_Mode, TALVEX_Set_Output_Mode, TALVEX_Autocal
 */
TALVEX_API int32_t TALVEX_CALL TALVEX_Initialize(uint32_t board, int32_t *status);

/**
 * Sets a board's input mode.
 *
 * A read-modify-write of BoardControl: its bits 0 to 3 (InputMode) get the
 * low 4 bits of `mode`; every other bit is written back as it was read.
 *
 * @param board  The board number, 1 to TALVEX_MAX_BOARDS, of an open board.
 * @param status  The caller's status word, or null.
 * @param mode  The input mode, 0 to 15 (higher bits are dropped).
 * @return The status of the register write, 0x200 on success (0x206 for a
 *   board number out of range).
 * @par Status word
 *   0x206 for a board number out of range; the bridge's status when the
 *   read or the write failed (a failed read writes only the mode's bits).
 * @par Example
 * @code
 *   int32_t status = TALVEX_STATUS_SUCCESS;
 *   TALVEX_Set_Input_Mode(1, &status, 5);
 * @endcode
 * @see TALVEX_Set_Output_Mode, TALVEX_Read_Local32
 */
TALVEX_API int32_t TALVEX_CALL TALVEX_Set_Input_Mode(uint32_t board, int32_t *status, uint32_t mode);

/**
 * Sets a board's output mode.
 *
 * A read-modify-write of BoardControl: its bit 8 (OutputMode) gets bit 0 of
 * `mode`; every other bit is written back as it was read.
 *
 * @param board  The board number, 1 to TALVEX_MAX_BOARDS, of an open board.
 * @param status  The caller's status word, or null.
 * @param mode  The output mode, 0 or 1 (only bit 0 counts).
 * @return The status of the register write, 0x200 on success (0x206 for a
 *   board number out of range).
 * @par Status word
 *   0x206 for a board number out of range; the bridge's status when the
 *   read or the write failed.
 * @par Example
 * @code
 *   int32_t status = TALVEX_STATUS_SUCCESS;
 *   TALVEX_Set_Output_Mode(1, &status, 1);
 * @endcode
 * @see TALVEX_Set_Input_Mode
 */
TALVEX_API int32_t TALVEX_CALL TALVEX_Set_Output_Mode(uint32_t board, int32_t *status, uint32_t mode);

/**
 * Empties a board's own input data buffer.
 *
 * A read-modify-write of InputBufferControl that sets its BufferClear bit
 * (15). The board's input buffer is emptied, not the host buffer; on the
 * simulated board the sample sequence starts again from 0.
 *
 * @param board  The board number, 1 to TALVEX_MAX_BOARDS, of an open board.
 * @param status  The caller's status word, or null.
 * @return The status of the register write, 0x200 on success (0x206 for a
 *   board number out of range).
 * @par Status word
 *   0x206 for a board number out of range; the bridge's status when the
 *   read or the write failed.
 * @par Example
 * @code
 *   int32_t status = TALVEX_STATUS_SUCCESS;
 *   TALVEX_Clear_Input_Buffer(1, &status);
 * @endcode
 * @see TALVEX_Clear_Output_Buffer, TALVEX_DMA_FROM_Buffer
 */
TALVEX_API int32_t TALVEX_CALL TALVEX_Clear_Input_Buffer(uint32_t board, int32_t *status);

/**
 * Empties a board's own output data buffer.
 *
 * A read-modify-write of OutputBufferControl that sets its BufferClear bit
 * (15). The board's output buffer is emptied, not the host buffer.
 *
 * @param board  The board number, 1 to TALVEX_MAX_BOARDS, of an open board.
 * @param status  The caller's status word, or null.
 * @return The status of the register write, 0x200 on success (0x206 for a
 *   board number out of range).
 * @par Status word
 *   0x206 for a board number out of range; the bridge's status when the
 *   read or the write failed.
 * @par Example
 * @code
 *   int32_t status = TALVEX_STATUS_SUCCESS;
 *   TALVEX_Clear_Output_Buffer(1, &status);
 * @endcode
 * @see TALVEX_Clear_Input_Buffer, TALVEX_DMA_TO_Buffer
 */
TALVEX_API int32_t TALVEX_CALL TALVEX_Clear_Output_Buffer(uint32_t board, int32_t *status);

/* ---- Autocalibration ------------------------------------------------------ */

/** TALVEX_Autocal results other than the calibration bit 0 or 1. */
#define TALVEX_AUTOCAL_TIMED_OUT 0xAA /**< no interrupt within 10000 ms, or the wait failed */
#define TALVEX_AUTOCAL_NO_EVENT 0x55  /**< the calibration event could not be created (status 0x213) */

/**
 * Runs a board's autocalibration and waits for its end.
 *
 * Arms the board's local interrupt (field 0 of InterruptControl set to 1)
 * and a notification on an event of its own, starts the calibration
 * (AutocalStart, bit 13 of BoardControl), waits up to 10000 ms for the
 * interrupt, then cancels the notification, closes the event and disarms:
 * field 0 ends at 0. The result is read from AutocalResult (bit 14).
 *
 * @param board  The board number, 1 to TALVEX_MAX_BOARDS, of an open board.
 * @param status  The caller's status word, or null.
 * @return The board's calibration result bit, 1 (passed) or 0 (failed),
 *   when the interrupt came; TALVEX_AUTOCAL_TIMED_OUT (0xAA) when it did
 *   not come within 10000 ms or the wait failed; TALVEX_AUTOCAL_NO_EVENT
 *   (0x55) when no event could be created, or for a board number out of
 *   range.
 * @par Status word
 *   0x213 with TALVEX_AUTOCAL_NO_EVENT, and nothing else done; 0x206 for a
 *   board number out of range; otherwise the status of any bridge call of
 *   the sequence that failed.
 * @par Example
 * @code
 *   int32_t status = TALVEX_STATUS_SUCCESS;
 *   int32_t result = TALVEX_Autocal(1, &status);
 *   if (result == 1)
 *       puts("calibration passed");
 *   else if (result == TALVEX_AUTOCAL_TIMED_OUT)
 *       puts("no interrupt within 10 s");
 * @endcode
 * @see TALVEX_EnableInterrupt, TALVEX_Register_Interrupt_Notify, TALVEX_Initialize
 */
TALVEX_API int32_t TALVEX_CALL TALVEX_Autocal(uint32_t board, int32_t *status);

/* ---- Interrupt sources, notification types and DMA channels ---------------
 * The plain numbers that the interrupt and DMA functions take, by name. The
 * parameters stay int32_t and uint32_t: these are their values. */

/** `source` of TALVEX_EnableInterrupt and TALVEX_DisableInterrupt: the board's local interrupt. */
#define TALVEX_INTERRUPT_LOCAL 0
/** `source` of TALVEX_EnableInterrupt and TALVEX_DisableInterrupt: a DMA channel's (any value but 0). */
#define TALVEX_INTERRUPT_DMA 1

/** `source_type` of TALVEX_Register_Interrupt_Notify: the board's local interrupt (any value but 1). */
#define TALVEX_NOTIFY_LOCAL 0
/** `source_type` of TALVEX_Register_Interrupt_Notify: a DMA channel's interrupt. */
#define TALVEX_NOTIFY_DMA 1

/** DMA channel 0: a `channel` of the DMA functions, and the DMA path's `selection` or `channel_selector`. */
#define TALVEX_DMA_CHANNEL_0 0
/** DMA channel 1 (of `channel` only bit 0 counts; a selection or selector other than 0 is channel 1). */
#define TALVEX_DMA_CHANNEL_1 1

/**
 * A `selection` of the local path: source value `value` (0 to 7; 0 is off)
 * in field `field` (0, 1 or 2) of InterruptControl. Fields combine with |,
 * as in TALVEX_LOCAL_FIELD(0, 1) | TALVEX_LOCAL_FIELD(2, 3).
 */
#define TALVEX_LOCAL_FIELD(field, value) ((int32_t)(((value) & 7) << (4 * (field))))

/* ---- Interrupts --------------------------------------------------------------
 * TALVEX_INTERRUPT_LOCAL: the board's local interrupt, whose sources are the
 * three 4-bit fields of InterruptControl (register 0x04), given in place in
 * `selection` (a 3-bit value in bits 0-2, 4-6 and 8-10). Any other source: a
 * DMA channel's interrupt, selection 0 for channel 0 and anything else for 1. */

/**
 * Enables a board's local interrupt sources, or a DMA channel's interrupt.
 *
 * On the local path (`source` TALVEX_INTERRUPT_LOCAL) it rewrites, by a
 * read-modify-write of InterruptControl, the fields whose value bits
 * `selection` holds (selection & 0x777), leaving bits 12 to 31 as they were,
 * and enables the bridge's local interrupt input. On the DMA path (any
 * other source) it enables the channel's interrupt. Both add the bridge's
 * general enable. A notification registered with
 * TALVEX_Register_Interrupt_Notify is then signalled when the source fires.
 *
 * @param board  The board number, 1 to TALVEX_MAX_BOARDS, of an open board.
 * @param selection  On the local path the fields to write, made with
 *   TALVEX_LOCAL_FIELD; on the DMA path the channel, TALVEX_DMA_CHANNEL_0 or
 *   TALVEX_DMA_CHANNEL_1 (any value but 0).
 * @param source  TALVEX_INTERRUPT_LOCAL (0), or TALVEX_INTERRUPT_DMA (any
 *   other value).
 * @param status  The caller's status word, or null.
 * @return The fields written (selection & 0x777) on the local path, the
 *   selection on the DMA path, 0 for a board number out of range.
 * @par Status word
 *   0x206 for a board number out of range, with no bridge call; otherwise
 *   the bridge's status when a register access or the enable failed.
 * @par Example
 * @code
 *   int32_t status = TALVEX_STATUS_SUCCESS;
 *   TALVEX_EnableInterrupt(1, TALVEX_DMA_CHANNEL_0, TALVEX_INTERRUPT_DMA, &status);
 *   TALVEX_EnableInterrupt(1, TALVEX_LOCAL_FIELD(0, 1), TALVEX_INTERRUPT_LOCAL, &status);
 * @endcode
 * @see TALVEX_DisableInterrupt, TALVEX_Register_Interrupt_Notify, TALVEX_Autocal
 */
TALVEX_API int32_t TALVEX_CALL TALVEX_EnableInterrupt(uint32_t board, int32_t selection, int32_t source,
                                                      int32_t *status);

/**
 * Disables a board's local interrupt sources, or a DMA channel's interrupt.
 *
 * On the local path it clears, by a read-modify-write of InterruptControl,
 * each field with any of its four bits in `selection`, and disables the
 * bridge's local interrupt input only when the register is then 0. On the
 * DMA path it disables the channel's interrupt.
 *
 * @param board  The board number, 1 to TALVEX_MAX_BOARDS, of an open board.
 * @param selection  On the local path the fields to clear (0xF, 0xF0 and
 *   0xF00 select fields 0, 1 and 2); on the DMA path the channel.
 * @param source  TALVEX_INTERRUPT_LOCAL (0), or TALVEX_INTERRUPT_DMA (any
 *   other value).
 * @param status  The caller's status word, or null.
 * @return Nothing.
 * @par Status word
 *   0x206 for a board number out of range, with no bridge call; otherwise
 *   the bridge's status when a register access or the disable failed.
 * @par Example
 * @code
 *   int32_t status = TALVEX_STATUS_SUCCESS;
 *   TALVEX_DisableInterrupt(1, TALVEX_DMA_CHANNEL_0, TALVEX_INTERRUPT_DMA, &status);
 *   TALVEX_DisableInterrupt(1, 0xF, TALVEX_INTERRUPT_LOCAL, &status);
 * @endcode
 * @see TALVEX_EnableInterrupt
 */
TALVEX_API void TALVEX_CALL TALVEX_DisableInterrupt(uint32_t board, int32_t selection, int32_t source,
                                                    int32_t *status);

/**
 * Registers an event to be signalled on a board's interrupt.
 *
 * The bridge API signals the event of `notify` from a thread of its own
 * each time the interrupt fires, until TALVEX_Cancel_Interrupt_Notify.
 * Enable the source separately, with TALVEX_EnableInterrupt. Store the
 * event handle in notify->Event first, widened with its sign in a 32-bit
 * process; keep the record at its place, unchanged, and the event open
 * until the cancel has returned. Events come from CreateEventA (the
 * kernel's on Windows, talvex_events elsewhere).
 *
 * @param board  The board number, 1 to TALVEX_MAX_BOARDS, of an open board.
 * @param notify  The notification record, its Event set.
 * @param channel_selector  On the DMA path, the channel:
 *   TALVEX_DMA_CHANNEL_0, or any other value for channel 1.
 * @param source_type  TALVEX_NOTIFY_DMA (1) for a DMA channel's interrupt,
 *   TALVEX_NOTIFY_LOCAL (any other value) for the board's local interrupt.
 * @param status  The caller's status word, or null.
 * @return The bridge's status, 0x200 on success (0x206 for a board number
 *   out of range, 0x202 for a null record).
 * @par Status word
 *   0x206 and 0x202 with no bridge call; otherwise the bridge's status when
 *   the registration failed.
 * @par Example
 * @code
 *   int32_t status = TALVEX_STATUS_SUCCESS;
 *   void *event = CreateEventA(NULL, 0, 0, NULL);
 *   NotifyObject notify;
 *   memset(&notify, 0, sizeof notify);
 *   notify.Event = (uint64_t)(int64_t)(intptr_t)event;
 *   TALVEX_Register_Interrupt_Notify(1, &notify, TALVEX_DMA_CHANNEL_0, TALVEX_NOTIFY_DMA, &status);
 *   if (WaitForSingleObject(event, 1000) == WAIT_OBJECT_0)
 *       puts("interrupt");
 *   TALVEX_Cancel_Interrupt_Notify(1, &notify, &status);
 *   CloseHandle(event);
 * @endcode
 * @see TALVEX_Cancel_Interrupt_Notify, TALVEX_EnableInterrupt, CreateEventA, WaitForSingleObject
 */
TALVEX_API int32_t TALVEX_CALL TALVEX_Register_Interrupt_Notify(uint32_t board, NotifyObject *notify,
                                                                int32_t channel_selector, int32_t source_type,
                                                                int32_t *status);

/**
 * Cancels a registration made with TALVEX_Register_Interrupt_Notify.
 *
 * Once it has returned, the event is no longer signalled, and the record
 * and the event may go.
 *
 * @param board  The board number, 1 to TALVEX_MAX_BOARDS, of an open board.
 * @param notify  The record that was registered.
 * @param status  The caller's status word, or null.
 * @return The bridge's status, 0x200 on success (0x206 for a board number
 *   out of range, 0x202 for a null record).
 * @par Status word
 *   0x206 and 0x202 with no bridge call; otherwise the bridge's status when
 *   the cancel failed.
 * @par Example
 * @code
 *   int32_t status = TALVEX_STATUS_SUCCESS;
 *   NotifyObject notify;
 *   memset(&notify, 0, sizeof notify);
 *   notify.Event = (uint64_t)(int64_t)(intptr_t)CreateEventA(NULL, 0, 0, NULL);
 *   TALVEX_Register_Interrupt_Notify(1, &notify, 0, TALVEX_NOTIFY_LOCAL, &status);
 *   TALVEX_Cancel_Interrupt_Notify(1, &notify, &status);
 *   CloseHandle((void *)(intptr_t)notify.Event);
 * @endcode
 * @see TALVEX_Register_Interrupt_Notify, CloseHandle
 */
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

/**
 * Opens a DMA channel of a board.
 *
 * A channel must be open for the transfers on it, and is closed with
 * TALVEX_Close_DMA_Channel before the board.
 *
 * @param board  The board number, 1 to TALVEX_MAX_BOARDS, of an open board.
 * @param channel  TALVEX_DMA_CHANNEL_0 or TALVEX_DMA_CHANNEL_1 (only bit 0
 *   counts).
 * @param status  The caller's status word, or null.
 * @return The bridge's status, 0x200 on success (0x206 for a board number
 *   out of range).
 * @par Status word
 *   0x206 with no bridge call; otherwise the bridge's status, for example
 *   when the channel is open already.
 * @par Example
 * @code
 *   int32_t status = TALVEX_STATUS_SUCCESS;
 *   if (TALVEX_Open_DMA_Channel(1, TALVEX_DMA_CHANNEL_0, &status) == TALVEX_STATUS_SUCCESS)
 *       TALVEX_Close_DMA_Channel(1, TALVEX_DMA_CHANNEL_0, &status);
 * @endcode
 * @see TALVEX_DMA_FROM_Buffer, TALVEX_DMA_TO_Buffer, TALVEX_Close_DMA_Channel
 */
TALVEX_API int32_t TALVEX_CALL TALVEX_Open_DMA_Channel(uint32_t board, uint32_t channel, int32_t *status);

/**
 * Moves words from a board's input data port into an array, by DMA.
 *
 * One block of `words` 32-bit words from InputData into the board's input
 * host buffer, then into `array`. A completed block raises the channel's
 * interrupt.
 *
 * @param board  The board number, 1 to TALVEX_MAX_BOARDS, of an open board.
 * @param channel  An open DMA channel, TALVEX_DMA_CHANNEL_0 or
 *   TALVEX_DMA_CHANNEL_1 (only bit 0 counts).
 * @param words  How many words, 0 to TALVEX_MAX_WORDS.
 * @param array  Room for `words` words; may be null when `words` is 0.
 * @param status  The caller's status word, or null.
 * @return The words moved, `words` on success, or 0.
 * @par Status word
 *   Refused with nothing touched and no bridge call: 0x206 for a board
 *   number out of range, 0x202 for a null array with `words` above 0,
 *   0x20A (TALVEX_STATUS_WORD_COUNT) for more than TALVEX_MAX_WORDS words,
 *   in that order. On a board without an input host buffer it returns 0
 *   and writes no status. Otherwise the bridge's status when the transfer
 *   failed (a channel that is not open, say).
 * @par Example
 * @code
 *   static uint32_t words[TALVEX_MAX_WORDS];
 *   int32_t status = TALVEX_STATUS_SUCCESS;
 *   TALVEX_Open_DMA_Channel(1, TALVEX_DMA_CHANNEL_0, &status);
 *   if (TALVEX_DMA_FROM_Buffer(1, TALVEX_DMA_CHANNEL_0, TALVEX_MAX_WORDS, words, &status) != TALVEX_MAX_WORDS)
 *       fprintf(stderr, "transfer failed: 0x%X\n", (unsigned)status);
 *   TALVEX_Close_DMA_Channel(1, TALVEX_DMA_CHANNEL_0, &status);
 * @endcode
 * @see TALVEX_Open_DMA_Channel, TALVEX_DMA_TO_Buffer, TALVEX_Clear_Input_Buffer
 */
TALVEX_API uint32_t TALVEX_CALL TALVEX_DMA_FROM_Buffer(uint32_t board, uint32_t channel, uint32_t words,
                                                       uint32_t *array, int32_t *status);

/**
 * Moves words of an array to a board's output data port, by DMA.
 *
 * One block of `words` 32-bit words from `array` into the board's output
 * host buffer, then to OutputData. A completed block raises the channel's
 * interrupt.
 *
 * @param board  The board number, 1 to TALVEX_MAX_BOARDS, of an open board.
 * @param channel  An open DMA channel, TALVEX_DMA_CHANNEL_0 or
 *   TALVEX_DMA_CHANNEL_1 (only bit 0 counts).
 * @param words  How many words, 0 to TALVEX_MAX_WORDS.
 * @param array  The words; may be null when `words` is 0.
 * @param status  The caller's status word, or null.
 * @return The words moved, `words` on success, or 0.
 * @par Status word
 *   Refused with nothing touched and no bridge call: 0x206, then 0x202 for
 *   a null array with `words` above 0, then 0x20A for more than
 *   TALVEX_MAX_WORDS words. On a board without an output host buffer it
 *   returns 0 and writes no status. Otherwise the bridge's status when the
 *   transfer failed.
 * @par Example
 * @code
 *   uint32_t ramp[256];
 *   int32_t status = TALVEX_STATUS_SUCCESS;
 *   uint32_t i;
 *   for (i = 0; i < 256; ++i) ramp[i] = i;
 *   TALVEX_Open_DMA_Channel(1, TALVEX_DMA_CHANNEL_1, &status);
 *   TALVEX_DMA_TO_Buffer(1, TALVEX_DMA_CHANNEL_1, 256, ramp, &status);
 *   TALVEX_Close_DMA_Channel(1, TALVEX_DMA_CHANNEL_1, &status);
 * @endcode
 * @see TALVEX_Open_DMA_Channel, TALVEX_DMA_FROM_Buffer, TALVEX_Clear_Output_Buffer
 */
TALVEX_API uint32_t TALVEX_CALL TALVEX_DMA_TO_Buffer(uint32_t board, uint32_t channel, uint32_t words,
                                                     const uint32_t *array, int32_t *status);

/**
 * Closes a DMA channel of a board.
 *
 * @param board  The board number, 1 to TALVEX_MAX_BOARDS, of an open board.
 * @param channel  TALVEX_DMA_CHANNEL_0 or TALVEX_DMA_CHANNEL_1 (only bit 0
 *   counts).
 * @param status  The caller's status word, or null.
 * @return The bridge's status, 0x200 on success (0x206 for a board number
 *   out of range).
 * @par Status word
 *   0x206 with no bridge call; otherwise the bridge's status, for example
 *   when the channel is not open.
 * @par Example
 * @code
 *   int32_t status = TALVEX_STATUS_SUCCESS;
 *   TALVEX_Open_DMA_Channel(1, TALVEX_DMA_CHANNEL_1, &status);
 *   TALVEX_Close_DMA_Channel(1, TALVEX_DMA_CHANNEL_1, &status);
 * @endcode
 * @see TALVEX_Open_DMA_Channel, TALVEX_Close_Handle
 */
TALVEX_API int32_t TALVEX_CALL TALVEX_Close_DMA_Channel(uint32_t board, uint32_t channel, int32_t *status);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* TALVEX_H */
