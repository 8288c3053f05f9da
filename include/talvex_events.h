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
 *   HANDLE event = CreateEventA(NULL, FALSE, FALSE, NULL); // auto-reset, not signalled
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
 * Creates an event: auto-reset when manual_reset is 0 (a wait that sees it
 * signalled resets it), signalled from the start when initial_state is not 0.
 * security must be null; named events are not supported (name must be null).
 * Returns the handle, or null on failure.
 */
TALVEX_EVENTS_API void *CreateEventA(void *security, int manual_reset, int initial_state, const char *name);

/** Signals the event; wakes one waiter of an auto-reset event. Non-zero on success. */
TALVEX_EVENTS_API int SetEvent(void *event);

/** Waits until the event is signalled or `milliseconds` passed (INFINITE: no limit). */
TALVEX_EVENTS_API uint32_t WaitForSingleObject(void *handle, uint32_t milliseconds);

/** Closes the handle; a wait already under way ends by its time-out. Non-zero on success. */
TALVEX_EVENTS_API int CloseHandle(void *handle);

/* For tests: the next CreateEventA fails (returns null); and the number of
 * events created and not yet closed. */
TALVEX_EVENTS_API void TalvexEvents_FailNextCreate(void);
TALVEX_EVENTS_API uint32_t TalvexEvents_Open(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* !_WIN32 */

#endif /* TALVEX_EVENTS_H */
