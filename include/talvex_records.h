/*
 * talvex_records.h - the bridge API's records that cross the boundary with
 * the application: HostBuffer and NotifyObject, with their byte layouts.
 *
 * talvex.h includes it for applications; the bridge API's interface includes
 * it as it stands, so that the records' layouts are written once, and so
 * that the bridge's side (the simulator, the tracer) does not depend on the
 * library's header. Same byte layout in the 64-bit and the 32-bit builds.
 * With the rule for the event handle in a NotifyObject, TALVEX_NOTIFY_EVENT.
 */
#ifndef TALVEX_RECORDS_H
#define TALVEX_RECORDS_H

#include <stddef.h>
#include <stdint.h>

/* The records' byte layouts are checked at compile time by every compiler
 * that has a static assertion: C11 and C++11 on. Binding generators (SWIG,
 * and cffi, which reads the header preprocessed as C99) and earlier
 * standards do not see the checks; the library's own build always makes
 * them. */
#if !defined(SWIG)
#  if defined(__cplusplus)
#    if __cplusplus >= 201103L || (defined(_MSC_VER) && _MSC_VER >= 1600)
#      define TALVEX_LAYOUT_CHECK(cond, msg) static_assert(cond, msg)
#    endif
#  elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#    define TALVEX_LAYOUT_CHECK(cond, msg) _Static_assert(cond, msg)
#  endif
#endif
#if defined(TALVEX_BUILDING_LIBRARY) && !defined(TALVEX_LAYOUT_CHECK)
#  error "the library is built with a compiler that checks the records' layouts"
#endif

/**
 * One physically contiguous host buffer, as the bridge API describes it
 * (32 bytes). Set Size to the bytes wanted before TALVEX_Get_Physical_Memory;
 * the bridge API fills the rest.
 */
typedef struct HostBuffer {
    uint64_t UserAddress; /**< 0-7: where the buffer lies in this process; 0 while unmapped. */
    uint64_t BusAddress;  /**< 8-15: where the DMA engine finds it; the low 32 bits are used. */
    uint8_t ApiPrivate[8]; /**< 16-23: the bridge API's own; the library never touches them. */
    uint32_t Size;        /**< 24-27: bytes wanted before allocation, bytes provided after. */
    uint32_t Reserved;    /**< 28-31: never touched by the library. */
} HostBuffer;

#if defined(TALVEX_LAYOUT_CHECK)
TALVEX_LAYOUT_CHECK(sizeof(HostBuffer) == 32, "HostBuffer is 32 bytes");
TALVEX_LAYOUT_CHECK(offsetof(HostBuffer, UserAddress) == 0, "HostBuffer.UserAddress at 0");
TALVEX_LAYOUT_CHECK(offsetof(HostBuffer, BusAddress) == 8, "HostBuffer.BusAddress at 8");
TALVEX_LAYOUT_CHECK(offsetof(HostBuffer, ApiPrivate) == 16, "HostBuffer.ApiPrivate at 16");
TALVEX_LAYOUT_CHECK(offsetof(HostBuffer, Size) == 24, "HostBuffer.Size at 24");
TALVEX_LAYOUT_CHECK(offsetof(HostBuffer, Reserved) == 28, "HostBuffer.Reserved at 28");
#endif

/**
 * The bridge API's notification record (24 bytes), owned by the caller: it
 * carries the event to be signalled when a board's interrupt fires. Store
 * the event handle in Event before registering; the bridge API fills
 * ApiPrivate. Keep the record at the same place, unchanged, and the event
 * open, until the cancel has returned. A 32-bit process stores its handle
 * widened with its sign (bytes 20-23 all ones when the handle's top bit is
 * set).
 */
typedef struct NotifyObject {
    uint8_t ApiPrivate[16]; /**< 0-15: the bridge API's own. */
    uint64_t Event;         /**< 16-23: the event handle. */
} NotifyObject;

#if defined(TALVEX_LAYOUT_CHECK)
TALVEX_LAYOUT_CHECK(sizeof(NotifyObject) == 24, "NotifyObject is 24 bytes");
TALVEX_LAYOUT_CHECK(offsetof(NotifyObject, Event) == 16, "NotifyObject.Event at 16");
#endif

/*
 * The value of NotifyObject.Event for an event handle, the one rule for
 * storing one: the handle's bits as a signed integer of the process's
 * pointer width, widened to 64 bits with its sign. A 64-bit process's
 * handle stays as it is; a 32-bit process's with its top bit set gets bytes
 * 20-23 all ones. The library stores its calibration event so, and so must
 * applications (the C++ interface and the Python package do):
 *
 *   notify.Event = TALVEX_NOTIFY_EVENT(event);
 *
 * TALVEX_NOTIFY_EVENT_FROM_BITS takes the handle's bits as that signed
 * integer already (an int32_t for a 32-bit process's handle).
 */
#define TALVEX_NOTIFY_EVENT_FROM_BITS(signed_bits) ((uint64_t)(int64_t)(signed_bits))
#define TALVEX_NOTIFY_EVENT(handle) TALVEX_NOTIFY_EVENT_FROM_BITS((intptr_t)(handle))

#endif /* TALVEX_RECORDS_H */
