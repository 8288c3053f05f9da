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
 * PlxSim_FailCall, PlxSim_CallCount and PlxSim_LastRecord take.
 *   #define NAME_OF(op) #op,
 *   static const char *const operations[] = {PLXSIM_OPERATIONS(NAME_OF)};
 */
#define PLXSIM_OPERATIONS(X)                                                                       \
    X(PlxPci_DeviceFind)                                                                           \
    X(PlxPci_DeviceOpen)                                                                           \
    X(PlxPci_DeviceClose)                                                                          \
    X(PlxPci_PciBarSpaceRead)                                                                      \
    X(PlxPci_PciBarSpaceWrite)                                                                     \
    X(PlxPci_InterruptEnable)                                                                      \
    X(PlxPci_InterruptDisable)                                                                     \
    X(ZK_RegisterForNotification)                                                                  \
    X(ZK_CancelNotification)                                                                       \
    X(PlxPci_PhysicalMemoryAllocate)                                                               \
    X(PlxPci_PhysicalMemoryMap)                                                                    \
    X(PlxPci_PhysicalMemoryUnmap)                                                                  \
    X(PlxPci_PhysicalMemoryFree)                                                                   \
    X(PlxPci_DmaChannelOpen)                                                                       \
    X(PlxPci_DmaTransferBlock)                                                                     \
    X(PlxPci_DmaChannelClose)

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
 * Leaves no devices, no faults and zero counters, and closes or releases
 * every device object and buffer still held; a device object opened before
 * is refused by every call afterwards. The memory of a buffer that is still
 * mapped is kept (see above), so that a board left open before the reset,
 * or any record that still holds a user address, never corrupts the heap.
 * Does not load the initial devices again.
 */
PLXSIM_API void PLXSIM_CALL PlxSim_Reset(void);

/** Appends a device; returns its device number (0, 1, ...) or -1 when full. */
PLXSIM_API int PLXSIM_CALL PlxSim_AddDevice(uint16_t vendor_id, uint16_t sub_device_id, uint8_t bus,
                                            uint8_t slot);

/**
 * Makes the nth call of `operation` from now on (1 = the next) return
 * `status` and do nothing else. nth 0 means every call from now on, until
 * PlxSim_Reset or PlxSim_ClearFaults. `operation` is the API operation's
 * name, for example "PlxPci_DeviceOpen"; an unknown name arms nothing.
 * Several faults may be armed at once; when two match the same call, the
 * one armed first decides. An injected status comes before any check of the
 * call's arguments.
 */
PLXSIM_API void PLXSIM_CALL PlxSim_FailCall(const char *operation, uint32_t nth, uint32_t status);

/** Disarms every fault. */
PLXSIM_API void PLXSIM_CALL PlxSim_ClearFaults(void);

/** Calls of `operation` since PlxSim_Reset, failed ones included. */
PLXSIM_API uint32_t PLXSIM_CALL PlxSim_CallCount(const char *operation);

/** Buffers allocated and not yet freed. */
PLXSIM_API uint32_t PLXSIM_CALL PlxSim_BuffersHeld(void);

/** Device objects open. */
PLXSIM_API uint32_t PLXSIM_CALL PlxSim_DevicesOpen(void);

/** Blocks of memory kept because their buffer was released while still mapped. */
PLXSIM_API uint32_t PLXSIM_CALL PlxSim_MappingsKept(void);

/**
 * Gives the kept blocks' memory and bus ranges back. For a long-running
 * test harness only, at a point where it knows that no record, its own or
 * the library's, still holds one of their user addresses (the library's
 * records of a board hold none after a TALVEX_Close_Handle whose device
 * close succeeded): writing through one afterwards writes into freed memory.
 */
PLXSIM_API void PLXSIM_CALL PlxSim_ReleaseKeptMappings(void);

/**
 * Copies to `out` (at most `size` bytes) the record that the last call of
 * `operation` was given, as it was when the call began: the device key of
 * PlxPci_DeviceFind and PlxPci_DeviceOpen, the host-buffer record of the
 * four physical-memory operations. Returns the number of bytes copied; 0
 * when that operation has not been called since PlxSim_Reset, takes no
 * record, or is unknown, and when `out` is null.
 * Also the 4-byte buffer of PlxPci_PciBarSpaceRead and PlxPci_PciBarSpaceWrite
 * (for a write, the value written; fewer bytes when the byte count is
 * smaller, never more than 4), the DmaProperties of
 * PlxPci_DmaChannelOpen and the DmaParameters of PlxPci_DmaTransferBlock;
 * the InterruptDescriptor of PlxPci_InterruptEnable and
 * PlxPci_InterruptDisable; the InterruptDescriptor followed by the
 * NotifyObject (36 bytes) of ZK_RegisterForNotification, and the
 * NotifyObject of ZK_CancelNotification.
 */
PLXSIM_API size_t PLXSIM_CALL PlxSim_LastRecord(const char *operation, void *out, size_t size);

/**
 * Copies to `out` (at most `max` of them) the plain-number arguments of the
 * last call of `operation`, every parameter that is not a pointer, in the
 * call's order, each widened to 64 bits: the device number of
 * PlxPci_DeviceFind; the BAR, offset, byte count, access type and flag of
 * PlxPci_PciBarSpaceRead and PlxPci_PciBarSpaceWrite; the flag of
 * PlxPci_PhysicalMemoryAllocate; the channel of PlxPci_DmaChannelOpen and
 * PlxPci_DmaChannelClose; the channel and time-out of
 * PlxPci_DmaTransferBlock. Returns how many the operation has (the other
 * operations none); 0 also when it has not been called since PlxSim_Reset
 * or is unknown. `out` may be null to learn the count. The last call is the
 * latest in time over all devices and threads.
 */
PLXSIM_API size_t PLXSIM_CALL PlxSim_LastArguments(const char *operation, uint64_t *out, size_t max);

/**
 * Removes the shared segment NAME (see PLXSIM_SHARED above); processes that
 * have it mapped keep it until they end. Returns 0 when it was removed, -1
 * when there was none of that name.
 */
PLXSIM_API int PLXSIM_CALL PlxSim_RemoveShared(const char *name);

/* The functions below take the simulator's device number. An unknown
 * device, or an offset that is not a register of the window, reads 0 and
 * changes nothing. */

/** A register as the board holds it, with no side effect. */
PLXSIM_API uint32_t PLXSIM_CALL PlxSim_ReadRegister(int device, uint32_t offset);

/** Sets a register, with no side effect. */
PLXSIM_API void PLXSIM_CALL PlxSim_WriteRegister(int device, uint32_t offset, uint32_t value);

/** Queues words on the board's input port, after those already queued. */
PLXSIM_API void PLXSIM_CALL PlxSim_PushInput(int device, const uint32_t *words, uint32_t count);

/** Takes, oldest first, up to max of the words the output port keeps; returns how many. */
PLXSIM_API uint32_t PLXSIM_CALL PlxSim_PopOutput(int device, uint32_t *words, uint32_t max);

/**
 * Sets how many words the output port keeps, from 0 to
 * PLXSIM_MAX_OUTPUT_DEPTH (larger values are taken as that), and empties
 * it; its storage is made here. When no storage of that size can be had,
 * the depth stays as it was.
 */
PLXSIM_API void PLXSIM_CALL PlxSim_SetOutputDepth(int device, uint32_t words);

/** Words written to the output port since the device was made. */
PLXSIM_API uint64_t PLXSIM_CALL PlxSim_OutputWritten(int device);

/** Of them, the words dropped: overwritten by later ones before they were taken. */
PLXSIM_API uint64_t PLXSIM_CALL PlxSim_OutputDropped(int device);

/**
 * Sets the device's bus rate in megabytes (10^6 bytes) per second, for
 * example 132 for the board's PCI bus; 0, the default, takes no bus time.
 */
PLXSIM_API void PLXSIM_CALL PlxSim_SetBusRate(int device, uint32_t megabytes_per_second);

/**
 * Sets how calibrations of the device end: after delay_ms, with
 * AutocalResult set to result_bit (0 or 1), raising the local interrupt
 * unless raises_interrupt is 0.
 */
PLXSIM_API void PLXSIM_CALL PlxSim_SetAutocal(int device, uint32_t delay_ms, int result_bit, int raises_interrupt);

/** The bridge's interrupt sources now enabled on the device, as the byte-4 bits. */
PLXSIM_API uint8_t PLXSIM_CALL PlxSim_InterruptEnables(int device);

/** The notification registrations now active on the device. */
PLXSIM_API uint32_t PLXSIM_CALL PlxSim_Notifications(int device);

/** Raises one interrupt source of the device now: 0x04, 0x40 or 0x80. */
PLXSIM_API void PLXSIM_CALL PlxSim_RaiseInterrupt(int device, uint8_t source);

/**
 * Makes a mapping provide less than its buffer holds, as a bridge may: the
 * nth successful PlxPci_PhysicalMemoryMap through the device from now on
 * (1 = the next; 0 = every one, until PlxSim_Reset or the next setting)
 * leaves in the record's size field `bytes` fewer than the buffer was
 * allocated with, 0 when `bytes` is that size or more. The buffer keeps its
 * whole size for the DMA engine and in memory: only what the record says
 * was provided is less. `bytes` 0 ends the setting; a new setting replaces
 * the one before.
 */
PLXSIM_API void PLXSIM_CALL PlxSim_SetMapShortfall(int device, uint32_t nth, uint32_t bytes);

/**
 * hold non-zero: the interrupts raised from now on wait, undelivered, until
 * the hold ends (calibrations still end on time; their interrupt waits
 * too), so that a test can change the enables or the registrations between
 * a raise and its delivery. hold 0 ends the hold: what waits is delivered
 * by the enables and registrations as they are then, from the simulator's
 * thread as always, and the call returns once it has been. PlxSim_Reset
 * ends a hold too, with nothing left to deliver.
 */
PLXSIM_API void PLXSIM_CALL PlxSim_HoldDeliveries(int hold);

/**
 * Cancels through the device (ZK_CancelNotification) whose NotifyObject's
 * event was no longer an open event when the cancel came: the event was
 * closed before its registration was cancelled. 0 when every event stayed
 * open until its cancel.
 */
PLXSIM_API uint32_t PLXSIM_CALL PlxSim_ClosedEventCancels(int device);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* PLXSIM_H */
