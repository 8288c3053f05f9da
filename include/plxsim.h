/*
 * plxsim.h - control interface of the simulated bridge API.
 *
 * The simulator is a drop-in replacement for the bridge vendor's user-mode
 * API library (same name, same operations), with simulated PCI devices
 * behind it. Applications link it instead of the vendor's library to test
 * their own code without hardware, and use these functions to set up the
 * devices, inject faults and look at what the library asked of the API.
 *
 * Initial devices: until the first PlxSim_Reset, the simulator holds the
 * devices listed in the environment variable PLXSIM_DEVICES, as
 * comma-separated entries VVVV:SSSS@BB.SS (hexadecimal vendor ID,
 * sub-device ID, bus and slot), for example "10B5:2306@01.04,8086:1533@01.05".
 * An empty value means no device; a malformed one is refused with a message
 * on stderr and gives no device. When the variable is unset, the default set
 * is two boards (sub-device IDs 0x2306 and 0x3100) with a device of another
 * vendor between them. PlxSim_AddDevice appends to the current set.
 *
 * The simulated board. Every device of vendor ID 0x10B5 is a TALVEX board
 * behind BAR 2: a window of 0x100 bytes of 32-bit registers, reached with
 * 4-byte accesses of access type 2 and flag 0 (anything else is refused with
 * PLXSIM_STATUS_INVALID_ARGUMENT). Writing bit 15 of BoardControl (0x00)
 * resets the board: every register 0, both data ports emptied. Writing bit 15
 * of InputBufferControl (0x0C) or OutputBufferControl (0x1C) empties that
 * port; the bit reads back as 0. The input port (InputData, 0x08) delivers the
 * words queued with PlxSim_PushInput, in order, and when none are pending the
 * board's sample sequence: a 32-bit counter from 0, started again when the
 * input port is cleared or the board reset. The output port (OutputData,
 * 0x18) keeps the most recent words written to it that the application has
 * not taken, up to its depth (PLXSIM_DEFAULT_OUTPUT_DEPTH words unless
 * PlxSim_SetOutputDepth says otherwise); older ones are dropped, and
 * PlxSim_OutputWritten and PlxSim_OutputDropped count both.
 * PlxSim_PopOutput takes them, oldest first. The input port queues up to
 * PLXSIM_INPUT_DEPTH words; what is pushed beyond that is not queued. A
 * register access of InputData takes one word from the port, one of
 * OutputData gives it one; other registers read back what was written. The
 * storage of both ports is made with the device: no transfer or register
 * access allocates memory.
 *
 * The simulated DMA engine: a block transfer reads its DmaParameters as the
 * hardware would. Bit 1 of the flag word set moves byte count bytes from
 * InputData into host memory, clear moves them from host memory to
 * OutputData; the host address is a bus address that one allocated and
 * mapped buffer must hold for the whole byte count (else
 * PLXSIM_STATUS_BAD_ADDRESS, and nothing is written), and the channel must be
 * open (else PLXSIM_STATUS_CHANNEL). At the device's bus rate
 * (PlxSim_SetBusRate) a block takes its bus time, byte count divided by the
 * rate, before the call returns; one whose bus time exceeds the call's
 * time-out moves nothing and returns PLXSIM_STATUS_TIMED_OUT once the
 * time-out has passed. At rate 0, the default, a block takes no bus time.
 *
 * Interrupts. Each device keeps the bridge's interrupt enables: 0x01
 * general, 0x04 local, 0x40 DMA channel 0, 0x80 DMA channel 1, switched on
 * and off by the bits of byte 4 of the descriptor. A NotifyObject registered
 * for a source (known by its address; bytes 0-15 are filled, never read) has
 * its event signalled when that source fires while the general enable and
 * the source's enable are both on, for the interrupts raised after the
 * registration was made and no earlier one (also when an earlier one still
 * waited for delivery); once its cancel has returned, or the device object
 * that registered it has been closed, never again, and an interrupt that
 * waited for delivery then is dropped for it (cancelling an object that is
 * not registered succeeds and does nothing; registering one twice is refused
 * with PLXSIM_STATUS_IN_USE). Interrupts of one source that come before
 * their delivery are delivered as one signal. An interrupt is delivered by
 * the call that raised it, before the call returns, while the device's
 * raising calls have spent less than 5 us delivering in the current window
 * of 100 us and nothing waits for the simulator's delivery thread or is
 * held; else by that thread, which gathers a stream's further interrupts
 * into one delivery about every 50 us (an interrupt moderation), as it ends
 * calibrations. An interrupt is delivered by the enables as they are when
 * its delivery comes: one whose general enable or source enable was switched
 * off between its raise and its delivery is dropped, and not delivered later
 * when the enable comes back (PlxSim_HoldDeliveries holds the deliveries for
 * a while, to reach that moment). A cancel whose object's event was closed
 * already breaks the API's rule that the event stays open until its cancel
 * has returned: it is counted (PlxSim_ClosedEventCancels). A completed DMA
 * block raises its
 * channel's interrupt. Writing AutocalStart (bit 13 of BoardControl) as 1
 * starts a calibration; it ends after a delay (20 ms by default), sets
 * AutocalResult (bit 14) to the configured result (1 by default), clears
 * AutocalStart, and raises the local interrupt if field 0 of
 * InterruptControl holds 1. A reset of the board ends it unfinished.
 * On Windows the events are the kernel's; elsewhere talvex_events's.
 *
 * The simulated API keeps the flag of an allocation in ApiPrivate[0] of the
 * host-buffer record, and resets the record's user address to 0 on unmap
 * and both addresses to 0 on free. An allocation provides the whole size
 * asked for; a mapping leaves the record's size field as the allocation
 * wrote it, unless PlxSim_SetMapShortfall makes it provide less. Closing a device object releases, as a
 * driver does, every buffer allocated through that object that is still
 * held, also after a refused unmap or free.
 *
 * Mapped memory is never pulled from under the process. A buffer released
 * while it is still mapped (freed before its unmap, released with its
 * device object, or by PlxSim_Reset) is no buffer any more, but its memory
 * is kept: it stays valid, and unused, until the process ends (or
 * PlxSim_ReleaseKeptMappings), so that a record that still holds its user
 * address writes into memory of its own and never into the heap. Its bus
 * range is not handed out again meanwhile, and no DMA reaches it. Kept
 * blocks take room of the bus address space, which bounds them: once it is
 * full, allocations are refused with PLXSIM_STATUS_NO_MEMORY.
 *
 * Boards shared between processes. With PLXSIM_SHARED=NAME in the
 * environment (1 to 64 letters, digits, '.', '_' or '-'), the devices and
 * their boards live in a segment of shared memory of that name (on Windows a
 * file of that name in the temporary directory), so that every process
 * with the same NAME sees the same devices, registers, data ports (with
 * their depths and counts) and DMA channels, as processes do on hardware;
 * the boards stay as they are between processes. The process that makes
 * the segment fills it with its initial devices; PlxSim_Reset and
 * PlxSim_AddDevice change the devices for all. A device object open on a
 * device in one process makes an open in another process fail with
 * PLXSIM_STATUS_HELD, until the holder closes its last device object on it
 * or ends (a holder that died is detected, and its DMA channels closed).
 * Each process keeps its own: the call counts, records, arguments and
 * faults, host buffers, device objects, bus rates, interrupt enables and
 * notification registrations (events do not cross processes) and
 * calibrations in progress. The ports' words of shared boards come from
 * an area of 256 MiB in the segment, taken as devices are added and depths
 * set and given back by PlxSim_Reset: a device or depth that finds no room
 * there is refused (PlxSim_AddDevice returns -1; the depth stays). Without
 * PLXSIM_SHARED, or when the segment cannot be had (said on stderr), the
 * boards are the process's own.
 *
 * All functions are thread-safe. Calls on different devices share no lock
 * and, in a steady stream, no written memory of the simulator's, whatever
 * thread makes them: a call that hands an interrupt to the delivery thread
 * sets its device's bit in that thread's word once until the thread takes
 * it, and the order of calls for PlxSim_LastRecord and PlxSim_LastArguments
 * is written process-wide only when a thread turns to another device or
 * threads begin or stop making calls at the same time.
 */
#ifndef PLXSIM_H
#define PLXSIM_H

#include <stddef.h>
#include <stdint.h>

#include "talvex_bridge_operations.h"

#if defined(_WIN32)
#  define PLXSIM_CALL __cdecl
#  if defined(PLXAPI_BUILDING_SIMULATOR)
#    define PLXSIM_API __declspec(dllexport)
#  else
#    define PLXSIM_API __declspec(dllimport)
#  endif
#else
#  define PLXSIM_CALL
#  if defined(PLXAPI_BUILDING_SIMULATOR)
#    define PLXSIM_API __attribute__((visibility("default")))
#  else
#    define PLXSIM_API
#  endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/**
 * The bridge API's operations, each once, as X(name): the names that
 * PlxSim_FailCall, PlxSim_CallCount and PlxSim_LastRecord take. The list is
 * the bridge's own (talvex_bridge_operations.h, installed beside this header).
 *   #define NAME_OF(op) #op,
 *   static const char *const operations[] = {PLXSIM_OPERATIONS(NAME_OF)};
 */
#define PLXSIM_OPERATIONS(X) TALVEX_BRIDGE_OPERATIONS(X)

/** Most simulated devices at once. */
#define PLXSIM_MAX_DEVICES 256

/* Statuses with which the simulated API refuses a call (never 0x200). */
#define PLXSIM_STATUS_FAILED 0x2E0          /**< generic failure, the default for injected faults */
#define PLXSIM_STATUS_NO_DEVICE 0x2E1       /**< no device of that number, or the key names none */
#define PLXSIM_STATUS_NOT_OPEN 0x2E2        /**< the device object is not open */
#define PLXSIM_STATUS_IN_USE 0x2E3          /**< the device object is already open */
#define PLXSIM_STATUS_INVALID_ARGUMENT 0x2E4 /**< null record, bad size or parameter */
#define PLXSIM_STATUS_NO_MEMORY 0x2E5       /**< host memory or bus address space exhausted */
#define PLXSIM_STATUS_NOT_ALLOCATED 0x2E6   /**< no buffer is allocated at that bus address */
#define PLXSIM_STATUS_NOT_MAPPED 0x2E7      /**< the buffer is not mapped at that user address */
#define PLXSIM_STATUS_CHANNEL 0x2E8         /**< DMA channel not open (transfer, close) or already open */
#define PLXSIM_STATUS_BAD_ADDRESS 0x2E9     /**< no mapped buffer holds the transfer's host bytes */
#define PLXSIM_STATUS_TIMED_OUT 0x2EA       /**< the block's bus time exceeded the call's time-out */
#define PLXSIM_STATUS_HELD 0x2EB            /**< another process holds the device open */

/** Words a board's output port keeps unless PlxSim_SetOutputDepth says otherwise. */
#define PLXSIM_DEFAULT_OUTPUT_DEPTH 262144
/** Largest depth PlxSim_SetOutputDepth takes (1 GiB of words). */
#define PLXSIM_MAX_OUTPUT_DEPTH 268435456
/** Words a board's input port queues. */
#define PLXSIM_INPUT_DEPTH 65536

/**
 * Tells that this bridge library is the simulator.
 *
 * The simulator's statuses (PLXSIM_STATUS_) are its own: the vendor's
 * library may return the same values with another meaning, and it has no
 * function of this name. A program that looks this function up in the
 * bridge library at run time (the talvex tool, the C++ interface and the
 * Python package do, to tell whether those statuses have their names,
 * talvex_status.h) takes its absence for 0. The tracing bridge API answers
 * what the library behind it answers, and 0 when that one has no such
 * function.
 *
 * @return 1.
 * @par Example
 * @code
 *   char text[TALVEX_STATUS_TEXT_SIZE];
 *   puts(talvex_bridge_status_text(PLXSIM_STATUS_IN_USE, PlxSim_IsSimulator(), text));
 * @endcode
 * @see PlxSim_Reset, PlxSim_FailCall
 */
PLXSIM_API int PLXSIM_CALL PlxSim_IsSimulator(void);

/**
 * Empties the simulator: no devices, no faults, zero counters.
 *
 * Closes or releases every device object and buffer still held; a device
 * object opened before is refused by every call afterwards. The memory of a
 * buffer that is still mapped is kept (see "Mapped memory" above), so that
 * a board left open before the reset, or any record that still holds a
 * user address, never corrupts the heap. Does not load the initial devices
 * of PLXSIM_DEVICES again. With PLXSIM_SHARED, the shared devices change
 * for every process.
 *
 * @par Example
 * @code
 *   PlxSim_Reset();
 *   PlxSim_AddDevice(0x10B5, 0x2306, 1, 4);
 *   printf("%u board(s)\n", (unsigned)TALVEX_FindBoards(NULL));
 * @endcode
 * @see PlxSim_AddDevice, PlxSim_ClearFaults, PlxSim_ReleaseKeptMappings
 */
PLXSIM_API void PLXSIM_CALL PlxSim_Reset(void);

/**
 * Appends a simulated device.
 *
 * A device of vendor ID 0x10B5 is a TALVEX board: TALVEX_FindBoards finds
 * it, in the order the devices were added.
 *
 * @param vendor_id  The PCI vendor ID; 0x10B5 makes a TALVEX board.
 * @param sub_device_id  The sub-device ID: 0x2306 is the TALVEX-DIO32,
 *   0x3100 the TALVEX-HSI32; another one is of the model "Unknown".
 * @param bus  The PCI bus number.
 * @param slot  The PCI slot number.
 * @return The new device's number (0, 1, ...), or -1 when the simulator
 *   holds PLXSIM_MAX_DEVICES devices already (or, with PLXSIM_SHARED, the
 *   shared segment has no room for its ports).
 * @par Example
 * @code
 *   int device;
 *   PlxSim_Reset();
 *   device = PlxSim_AddDevice(0x10B5, 0x3100, 2, 8);
 *   if (device < 0) puts("no room for another device");
 * @endcode
 * @see PlxSim_Reset, TALVEX_FindBoards
 */
PLXSIM_API int PLXSIM_CALL PlxSim_AddDevice(uint16_t vendor_id, uint16_t sub_device_id, uint8_t bus,
                                            uint8_t slot);

/**
 * Makes a later call of a bridge operation fail with a given status.
 *
 * The nth call of `operation` from now on returns `status` and does
 * nothing else. Several faults may be armed at once; when two match the
 * same call, the one armed first decides. An injected status comes before
 * any check of the call's arguments.
 *
 * @param operation  The bridge operation's name, one of PLXSIM_OPERATIONS,
 *   for example "PlxPci_DeviceOpen"; an unknown name arms nothing.
 * @param nth  1 for the next call, 2 for the one after, ...; 0 for every
 *   call from now on, until PlxSim_Reset or PlxSim_ClearFaults.
 * @param status  The status the call returns.
 * @par Example
 * @code
 *   int32_t status = TALVEX_STATUS_SUCCESS;
 *   PlxSim_FailCall("PlxPci_DeviceOpen", 1, PLXSIM_STATUS_FAILED);
 *   if (TALVEX_FindBoards(NULL) >= 1 && TALVEX_Get_Handle(&status, 1) == -1)
 *       printf("open refused: 0x%X\n", (unsigned)status);
 * @endcode
 * @see PlxSim_ClearFaults, PlxSim_CallCount
 */
PLXSIM_API void PLXSIM_CALL PlxSim_FailCall(const char *operation, uint32_t nth, uint32_t status);

/**
 * Disarms every fault that PlxSim_FailCall armed.
 *
 * @par Example
 * @code
 *   PlxSim_FailCall("PlxPci_DmaTransferBlock", 0, PLXSIM_STATUS_TIMED_OUT);
 *   PlxSim_ClearFaults();
 * @endcode
 * @see PlxSim_FailCall, PlxSim_Reset
 */
PLXSIM_API void PLXSIM_CALL PlxSim_ClearFaults(void);

/**
 * Counts the calls of a bridge operation.
 *
 * @param operation  The bridge operation's name, one of PLXSIM_OPERATIONS.
 * @return The calls of `operation` since PlxSim_Reset, failed ones
 *   included, over all devices and threads; 0 for an unknown name.
 * @par Example
 * @code
 *   TALVEX_FindBoards(NULL);
 *   printf("%u device finds\n", (unsigned)PlxSim_CallCount("PlxPci_DeviceFind"));
 * @endcode
 * @see PlxSim_LastRecord, PlxSim_LastArguments, PlxSim_FailCall
 */
PLXSIM_API uint32_t PLXSIM_CALL PlxSim_CallCount(const char *operation);

/**
 * Counts the host buffers allocated and not yet freed.
 *
 * @return The buffers held.
 * @par Example
 * @code
 *   int32_t status = TALVEX_STATUS_SUCCESS;
 *   if (TALVEX_FindBoards(NULL) >= 1 && TALVEX_Get_Handle(&status, 1) >= 1) {
 *       printf("%u buffers held\n", (unsigned)PlxSim_BuffersHeld());
 *       TALVEX_Close_Handle(1, &status);
 *   }
 * @endcode
 * @see PlxSim_DevicesOpen, PlxSim_MappingsKept
 */
PLXSIM_API uint32_t PLXSIM_CALL PlxSim_BuffersHeld(void);

/**
 * Counts the device objects open.
 *
 * @return The device objects open in this process.
 * @par Example
 * @code
 *   if (PlxSim_DevicesOpen() != 0) puts("a board was left open");
 * @endcode
 * @see PlxSim_BuffersHeld
 */
PLXSIM_API uint32_t PLXSIM_CALL PlxSim_DevicesOpen(void);

/**
 * Counts the blocks of memory kept because their buffer was released while still mapped.
 *
 * @return The blocks kept.
 * @par Example
 * @code
 *   if (PlxSim_MappingsKept() != 0) PlxSim_ReleaseKeptMappings();
 * @endcode
 * @see PlxSim_ReleaseKeptMappings, PlxSim_Reset
 */
PLXSIM_API uint32_t PLXSIM_CALL PlxSim_MappingsKept(void);

/**
 * Gives the kept blocks' memory and bus ranges back.
 *
 * For a long-running test harness only, at a point where it knows that no
 * record, its own or the library's, still holds one of their user
 * addresses (the library's records of a board hold none after a
 * TALVEX_Close_Handle whose device close succeeded): writing through one
 * afterwards writes into freed memory.
 *
 * @par Example
 * @code
 *   PlxSim_Reset();
 *   PlxSim_ReleaseKeptMappings();
 * @endcode
 * @see PlxSim_MappingsKept, PlxSim_Reset
 */
PLXSIM_API void PLXSIM_CALL PlxSim_ReleaseKeptMappings(void);

/**
 * Copies the record that the last call of a bridge operation was given.
 *
 * The record as it was when the call began: the device key of
 * PlxPci_DeviceFind and PlxPci_DeviceOpen; the host-buffer record of the
 * four physical-memory operations; the 4-byte buffer of
 * PlxPci_PciBarSpaceRead and PlxPci_PciBarSpaceWrite (for a write, the
 * value written; fewer bytes when the byte count is smaller, never more
 * than 4); the DmaProperties of PlxPci_DmaChannelOpen and the DmaParameters
 * of PlxPci_DmaTransferBlock; the InterruptDescriptor of
 * PlxPci_InterruptEnable and PlxPci_InterruptDisable; the
 * InterruptDescriptor followed by the NotifyObject (36 bytes) of
 * ZK_RegisterForNotification, and the NotifyObject of ZK_CancelNotification.
 * The last call is the latest in time over all devices and threads.
 *
 * @param operation  The bridge operation's name, one of PLXSIM_OPERATIONS.
 * @param out  Where the record goes.
 * @param size  The room at `out`, in bytes.
 * @return The bytes copied; 0 when the operation has not been called since
 *   PlxSim_Reset, takes no record or is unknown, and when `out` is null.
 * @par Example
 * @code
 *   HostBuffer last;
 *   if (PlxSim_LastRecord("PlxPci_PhysicalMemoryAllocate", &last, sizeof last) == sizeof last)
 *       printf("last allocation: %u bytes\n", (unsigned)last.Size);
 * @endcode
 * @see PlxSim_LastArguments, PlxSim_CallCount
 */
PLXSIM_API size_t PLXSIM_CALL PlxSim_LastRecord(const char *operation, void *out, size_t size);

/**
 * Copies the plain-number arguments of the last call of a bridge operation.
 *
 * Every parameter that is not a pointer, in the call's order, each widened
 * to 64 bits: the device number of PlxPci_DeviceFind; the BAR, offset, byte
 * count, access type and flag of PlxPci_PciBarSpaceRead and
 * PlxPci_PciBarSpaceWrite; the flag of PlxPci_PhysicalMemoryAllocate; the
 * channel of PlxPci_DmaChannelOpen and PlxPci_DmaChannelClose; the channel
 * and time-out of PlxPci_DmaTransferBlock. The last call is the latest in
 * time over all devices and threads.
 *
 * @param operation  The bridge operation's name, one of PLXSIM_OPERATIONS.
 * @param out  Where the arguments go; may be null to learn their count.
 * @param max  The room at `out`, in arguments.
 * @return How many plain-number arguments the operation has (the other
 *   operations none); 0 also when it has not been called since
 *   PlxSim_Reset or is unknown.
 * @par Example
 * @code
 *   uint64_t arguments[5];
 *   if (PlxSim_LastArguments("PlxPci_PciBarSpaceRead", arguments, 5) == 5)
 *       printf("last read at offset 0x%X\n", (unsigned)arguments[1]);
 * @endcode
 * @see PlxSim_LastRecord, PlxSim_CallCount
 */
PLXSIM_API size_t PLXSIM_CALL PlxSim_LastArguments(const char *operation, uint64_t *out, size_t max);

/**
 * Removes a shared segment of simulated boards.
 *
 * The segment that PLXSIM_SHARED=NAME made (see above); processes that have
 * it mapped keep it until they end.
 *
 * @param name  The segment's name, as PLXSIM_SHARED gave it.
 * @return 0 when it was removed, -1 when there was none of that name.
 * @par Example
 * @code
 *   if (PlxSim_RemoveShared("bench1") != 0) puts("no segment bench1");
 * @endcode
 * @see PlxSim_Reset
 */
PLXSIM_API int PLXSIM_CALL PlxSim_RemoveShared(const char *name);

/* The functions below take the simulator's device number. An unknown
 * device, or an offset that is not a register of the window, reads 0 and
 * changes nothing. */

/**
 * Reads a simulated board's register as the board holds it, with no side effect.
 *
 * Unlike a bridge read, a read of a data port takes no word from it.
 *
 * @param device  The simulator's device number (what PlxSim_AddDevice returned).
 * @param offset  The register's byte offset, a multiple of 4 from 0x0 to 0xFC.
 * @return The register's content; 0 for an unknown device or offset.
 * @par Example
 * @code
 *   printf("BoardControl of device 0: 0x%08X\n", (unsigned)PlxSim_ReadRegister(0, 0x00));
 * @endcode
 * @see PlxSim_WriteRegister, TALVEX_Read_Local32
 */
PLXSIM_API uint32_t PLXSIM_CALL PlxSim_ReadRegister(int device, uint32_t offset);

/**
 * Sets a simulated board's register, with no side effect.
 *
 * Unlike a bridge write, writing BoardInitialize or a BufferClear bit this
 * way resets or empties nothing, and a data port takes no word.
 *
 * @param device  The simulator's device number.
 * @param offset  The register's byte offset, a multiple of 4 from 0x0 to 0xFC.
 * @param value  The 32 bits the register holds afterwards.
 * @par Example
 * @code
 *   PlxSim_WriteRegister(0, 0x40, 0x1234);
 * @endcode
 * @see PlxSim_ReadRegister, TALVEX_Write_Local32
 */
PLXSIM_API void PLXSIM_CALL PlxSim_WriteRegister(int device, uint32_t offset, uint32_t value);

/**
 * Queues words on a simulated board's input port.
 *
 * The input port delivers them, in order, after the words queued already
 * and before the sample sequence; it queues up to PLXSIM_INPUT_DEPTH words,
 * and what is pushed beyond that is not queued.
 *
 * @param device  The simulator's device number.
 * @param words  The words.
 * @param count  How many.
 * @par Example
 * @code
 *   const uint32_t marks[3] = {0xA, 0xB, 0xC};
 *   PlxSim_PushInput(0, marks, 3);
 * @endcode
 * @see PlxSim_PopOutput, TALVEX_DMA_FROM_Buffer
 */
PLXSIM_API void PLXSIM_CALL PlxSim_PushInput(int device, const uint32_t *words, uint32_t count);

/**
 * Takes words that a simulated board's output port received.
 *
 * Oldest first, of the words the port keeps (the most recent ones, up to
 * its depth).
 *
 * @param device  The simulator's device number.
 * @param words  Room for `max` words.
 * @param max  The most words to take.
 * @return How many words it took.
 * @par Example
 * @code
 *   uint32_t received[256];
 *   uint32_t taken = PlxSim_PopOutput(0, received, 256);
 *   printf("%u words came out\n", (unsigned)taken);
 * @endcode
 * @see PlxSim_SetOutputDepth, PlxSim_OutputWritten, TALVEX_DMA_TO_Buffer
 */
PLXSIM_API uint32_t PLXSIM_CALL PlxSim_PopOutput(int device, uint32_t *words, uint32_t max);

/**
 * Sets how many words a simulated board's output port keeps, and empties it.
 *
 * The port's storage is made here; when none of that size can be had, the
 * depth stays as it was. The default is PLXSIM_DEFAULT_OUTPUT_DEPTH.
 *
 * @param device  The simulator's device number.
 * @param words  The depth, 0 to PLXSIM_MAX_OUTPUT_DEPTH (larger values are
 *   taken as that).
 * @par Example
 * @code
 *   PlxSim_SetOutputDepth(0, 1024);
 * @endcode
 * @see PlxSim_PopOutput, PlxSim_OutputDropped
 */
PLXSIM_API void PLXSIM_CALL PlxSim_SetOutputDepth(int device, uint32_t words);

/**
 * Counts the words written to a simulated board's output port.
 *
 * @param device  The simulator's device number.
 * @return The words written since the device was made; 0 for an unknown device.
 * @par Example
 * @code
 *   printf("%llu written, %llu dropped\n", (unsigned long long)PlxSim_OutputWritten(0),
 *          (unsigned long long)PlxSim_OutputDropped(0));
 * @endcode
 * @see PlxSim_OutputDropped, PlxSim_PopOutput
 */
PLXSIM_API uint64_t PLXSIM_CALL PlxSim_OutputWritten(int device);

/**
 * Counts the words a simulated board's output port dropped.
 *
 * Of the words written, those overwritten by later ones before they were
 * taken.
 *
 * @param device  The simulator's device number.
 * @return The words dropped since the device was made; 0 for an unknown device.
 * @par Example
 * @code
 *   if (PlxSim_OutputDropped(0) != 0) puts("the output port overflowed");
 * @endcode
 * @see PlxSim_OutputWritten, PlxSim_SetOutputDepth
 */
PLXSIM_API uint64_t PLXSIM_CALL PlxSim_OutputDropped(int device);

/**
 * Sets a simulated board's bus rate.
 *
 * At a rate above 0 a DMA block takes its bus time, byte count divided by
 * the rate, before the call returns; one whose bus time exceeds the call's
 * time-out moves nothing and fails with PLXSIM_STATUS_TIMED_OUT.
 *
 * @param device  The simulator's device number.
 * @param megabytes_per_second  The rate in megabytes (10^6 bytes) per
 *   second, for example 132 for the board's PCI bus; 0, the default, takes
 *   no bus time.
 * @par Example
 * @code
 *   PlxSim_SetBusRate(0, 132);
 * @endcode
 * @see TALVEX_DMA_FROM_Buffer, TALVEX_DMA_TO_Buffer
 */
PLXSIM_API void PLXSIM_CALL PlxSim_SetBusRate(int device, uint32_t megabytes_per_second);

/**
 * Sets how a simulated board's calibrations end.
 *
 * The default: after 20 ms, with result 1, raising the local interrupt.
 *
 * @param device  The simulator's device number.
 * @param delay_ms  How long a calibration takes, in milliseconds.
 * @param result_bit  What AutocalResult is set to, 0 or 1.
 * @param raises_interrupt  0: the calibration raises no interrupt (and
 *   TALVEX_Autocal times out); anything else: it raises the local
 *   interrupt, when field 0 of InterruptControl holds 1.
 * @par Example
 * @code
 *   int32_t status = TALVEX_STATUS_SUCCESS;
 *   PlxSim_SetAutocal(0, 5, 0, 1);
 *   if (TALVEX_FindBoards(NULL) >= 1 && TALVEX_Get_Handle(&status, 1) >= 1) {
 *       printf("calibration result %d\n", (int)TALVEX_Autocal(1, &status));
 *       TALVEX_Close_Handle(1, &status);
 *   }
 * @endcode
 * @see TALVEX_Autocal
 */
PLXSIM_API void PLXSIM_CALL PlxSim_SetAutocal(int device, uint32_t delay_ms, int result_bit, int raises_interrupt);

/**
 * Tells which of the bridge's interrupt sources are enabled on a simulated device.
 *
 * @param device  The simulator's device number.
 * @return The enabled sources, as the bits of byte 4 of the interrupt
 *   descriptor: 0x01 general, 0x04 local, 0x40 DMA channel 0, 0x80 DMA
 *   channel 1.
 * @par Example
 * @code
 *   if (PlxSim_InterruptEnables(0) & 0x40) puts("DMA channel 0's interrupt is on");
 * @endcode
 * @see TALVEX_EnableInterrupt, PlxSim_RaiseInterrupt
 */
PLXSIM_API uint8_t PLXSIM_CALL PlxSim_InterruptEnables(int device);

/**
 * Counts the notification registrations active on a simulated device.
 *
 * @param device  The simulator's device number.
 * @return The registrations now active.
 * @par Example
 * @code
 *   if (PlxSim_Notifications(0) != 0) puts("a notification was left registered");
 * @endcode
 * @see TALVEX_Register_Interrupt_Notify, TALVEX_Cancel_Interrupt_Notify
 */
PLXSIM_API uint32_t PLXSIM_CALL PlxSim_Notifications(int device);

/**
 * Raises one interrupt source of a simulated device now.
 *
 * The events registered for it are signalled, by this call or by the
 * simulator's delivery thread as any interrupt is delivered, when the
 * general enable and the source's enable are on, both now and when its
 * delivery comes.
 *
 * @param device  The simulator's device number.
 * @param source  0x04 (local), 0x40 (DMA channel 0) or 0x80 (DMA channel 1).
 * @par Example
 * @code
 *   PlxSim_RaiseInterrupt(0, 0x04);
 * @endcode
 * @see PlxSim_InterruptEnables, TALVEX_Register_Interrupt_Notify
 */
PLXSIM_API void PLXSIM_CALL PlxSim_RaiseInterrupt(int device, uint8_t source);

/**
 * Makes a mapping provide less than its buffer holds, as a bridge may.
 *
 * The nth successful PlxPci_PhysicalMemoryMap through the device from now
 * on leaves in the record's size field `bytes` fewer than the buffer was
 * allocated with, 0 when `bytes` is that size or more. The buffer keeps its
 * whole size for the DMA engine and in memory: only what the record says
 * was provided is less. A new setting replaces the one before.
 *
 * @param device  The simulator's device number.
 * @param nth  1 for the next successful mapping, 2 for the one after, ...;
 *   0 for every one, until PlxSim_Reset or the next setting.
 * @param bytes  How many bytes fewer the record says; 0 ends the setting.
 * @par Example
 * @code
 *   int32_t status = TALVEX_STATUS_SUCCESS;
 *   PlxSim_SetMapShortfall(0, 1, TALVEX_HOST_BUFFER_SIZE);  // the next mapping provides nothing
 *   if (TALVEX_FindBoards(NULL) >= 1 && TALVEX_Get_Handle(&status, 1) == -1)
 *       printf("open refused: 0x%X\n", (unsigned)status);  // 0x213: no host buffer
 *   TALVEX_Close_Handle(1, &status);
 * @endcode
 * @see TALVEX_Get_Physical_Memory, TALVEX_Get_Handle, PlxSim_FailCall
 */
PLXSIM_API void PLXSIM_CALL PlxSim_SetMapShortfall(int device, uint32_t nth, uint32_t bytes);

/**
 * Holds the delivery of interrupts, or ends the hold.
 *
 * While the hold lasts, the interrupts raised wait, undelivered, until it
 * ends (calibrations still end on time; their interrupt waits too), so that
 * a test can change the enables or the registrations between a raise and
 * its delivery. When the hold ends, what waits is delivered by the enables
 * and registrations as they are then, from the simulator's thread as
 * always, and the call returns once it has been. PlxSim_Reset ends a hold
 * too, with nothing left to deliver.
 *
 * @param hold  Non-zero to hold the deliveries from now on, 0 to end the hold.
 * @par Example
 * @code
 *   PlxSim_HoldDeliveries(1);
 *   PlxSim_RaiseInterrupt(0, 0x40);
 *   PlxSim_HoldDeliveries(0);
 * @endcode
 * @see PlxSim_RaiseInterrupt, TALVEX_DisableInterrupt, TALVEX_Cancel_Interrupt_Notify
 */
PLXSIM_API void PLXSIM_CALL PlxSim_HoldDeliveries(int hold);

/**
 * Counts the cancels whose event had been closed before them.
 *
 * Cancels through the device (ZK_CancelNotification) whose NotifyObject's
 * event was no longer an open event when the cancel came: the event was
 * closed before its registration was cancelled, against the API's rule
 * that the event stays open until its cancel has returned.
 *
 * @param device  The simulator's device number.
 * @return Those cancels; 0 when every event stayed open until its cancel.
 * @par Example
 * @code
 *   if (PlxSim_ClosedEventCancels(0) != 0) puts("an event was closed before its cancel");
 * @endcode
 * @see TALVEX_Cancel_Interrupt_Notify, CloseHandle
 */
PLXSIM_API uint32_t PLXSIM_CALL PlxSim_ClosedEventCancels(int device);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* PLXSIM_H */
