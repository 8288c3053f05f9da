/*
 * talvex_events.h - operating-system events for interrupt notification.
 *
 * The library's calibration wait, and applications that wait for a board's
 * interrupt, use event objects that the bridge API signals from a thread of
 * its own. On Windows these are the kernel's event objects: this header then
 * only includes <windows.h>. Elsewhere, the talvex_events library stands in
 * for the four kernel functions below, under the same names and with the
 * same semantics, so that one source serves both:
 *
 *   void *event = CreateEventA(NULL, 0, 0, NULL); // auto-reset, not signalled
 *   ... register it in a NotifyObject, wait:
 *   if (WaitForSingleObject(event, 1000) == WAIT_OBJECT_0) ...  // signalled
 *   CloseHandle(event);
 *
 * Handles may be used from any thread. A closed or unknown handle fails
 * cleanly: SetEvent and CloseHandle return 0, WaitForSingleObject returns
 * WAIT_FAILED.
 */
#ifndef TALVEX_EVENTS_H
#define TALVEX_EVENTS_H

#if defined(_WIN32)

#include <windows.h>

#else

#include <stdint.h>

#if defined(TALVEX_BUILDING_EVENTS)
#  define TALVEX_EVENTS_API __attribute__((visibility("default")))
#else
#  define TALVEX_EVENTS_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#ifndef WAIT_OBJECT_0
#  define WAIT_OBJECT_0 0x00000000u /**< the event was signalled */
#endif
#ifndef WAIT_TIMEOUT
#  define WAIT_TIMEOUT 0x00000102u  /**< the time-out passed first */
#endif
#ifndef WAIT_FAILED
#  define WAIT_FAILED 0xFFFFFFFFu   /**< no such handle */
#endif
#ifndef INFINITE
#  define INFINITE 0xFFFFFFFFu      /**< wait without a time-out */
#endif

/**
 * Creates an event object, auto-reset or manual-reset.
 *
 * The event layer's stand-in for the Windows kernel's function of the same
 * name (on Windows, <windows.h> declares the kernel's). An auto-reset event
 * is reset by the wait that sees it signalled, so one signal wakes one
 * waiter; a manual-reset event stays signalled until it is closed.
 *
 * @param security  Must be null.
 * @param manual_reset  0 for an auto-reset event, anything else for a
 *   manual-reset one.
 * @param initial_state  Anything but 0: signalled from the start.
 * @param name  Must be null: named events are not supported.
 * @return The event's handle, or null on failure (a security or name that
 *   is not null, or no memory).
 * @par Example
 * @code
 *   void *event = CreateEventA(NULL, 0, 0, NULL);
 *   if (event == NULL) puts("no event");
 *   else CloseHandle(event);
 * @endcode
 * @see SetEvent, WaitForSingleObject, CloseHandle, TALVEX_Register_Interrupt_Notify
 */
TALVEX_EVENTS_API void *CreateEventA(void *security, int manual_reset, int initial_state, const char *name);

/**
 * Signals an event.
 *
 * Wakes one waiter of an auto-reset event (or the next wait, when none
 * waits), every waiter of a manual-reset one. The bridge API signals the
 * events of notification records so.
 *
 * @param event  A handle that CreateEventA gave.
 * @return Non-zero on success; 0 for a closed or unknown handle.
 * @par Example
 * @code
 *   void *event = CreateEventA(NULL, 0, 0, NULL);
 *   SetEvent(event);
 *   printf("%s\n", WaitForSingleObject(event, 0) == WAIT_OBJECT_0 ? "signalled" : "not signalled");
 *   CloseHandle(event);
 * @endcode
 * @see CreateEventA, WaitForSingleObject
 */
TALVEX_EVENTS_API int SetEvent(void *event);

/**
 * Waits until an event is signalled or a time-out passes.
 *
 * May be called from any thread. An auto-reset event that the wait sees
 * signalled is reset.
 *
 * @param handle  A handle that CreateEventA gave.
 * @param milliseconds  The longest wait, or INFINITE for no limit.
 * @return WAIT_OBJECT_0 when the event was signalled, WAIT_TIMEOUT when the
 *   time-out passed first (also when the handle was closed during the
 *   wait), WAIT_FAILED for a closed or unknown handle.
 * @par Example
 * @code
 *   void *event = CreateEventA(NULL, 0, 0, NULL);
 *   if (WaitForSingleObject(event, 10) == WAIT_TIMEOUT) puts("nothing within 10 ms");
 *   CloseHandle(event);
 * @endcode
 * @see CreateEventA, SetEvent
 */
TALVEX_EVENTS_API uint32_t WaitForSingleObject(void *handle, uint32_t milliseconds);

/**
 * Closes an event's handle.
 *
 * A wait already under way ends by its time-out. Cancel a notification
 * registration of the event before closing it.
 *
 * @param handle  A handle that CreateEventA gave.
 * @return Non-zero on success; 0 for a closed or unknown handle.
 * @par Example
 * @code
 *   void *event = CreateEventA(NULL, 1, 0, NULL);
 *   if (!CloseHandle(event)) puts("not closed");
 * @endcode
 * @see CreateEventA, TALVEX_Cancel_Interrupt_Notify
 */
TALVEX_EVENTS_API int CloseHandle(void *handle);

/**
 * Makes the next CreateEventA fail, for tests.
 *
 * The next CreateEventA returns null, as when the system has no event to
 * give; TALVEX_Autocal then returns TALVEX_AUTOCAL_NO_EVENT. Not part of
 * the Windows kernel's functions: a test that uses it runs off Windows.
 *
 * @par Example
 * @code
 *   TalvexEvents_FailNextCreate();
 *   if (CreateEventA(NULL, 0, 0, NULL) == NULL) puts("refused, as asked");
 * @endcode
 * @see CreateEventA, TalvexEvents_Open
 */
TALVEX_EVENTS_API void TalvexEvents_FailNextCreate(void);

/**
 * Counts the events created and not yet closed, for tests.
 *
 * @return The events open in this process.
 * @par Example
 * @code
 *   if (TalvexEvents_Open() != 0) puts("an event was left open");
 * @endcode
 * @see CreateEventA, CloseHandle
 */
TALVEX_EVENTS_API uint32_t TalvexEvents_Open(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* !_WIN32 */

#endif /* TALVEX_EVENTS_H */
