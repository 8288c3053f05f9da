/*
 * talvex_status.h - the names of the status values.
 *
 * One table names every status that a status word of the library can hold
 * with a meaning known here: the library's own (talvex.h) and those of the
 * simulated bridge API (plxsim.h). The C++ interface (talvex.hpp), the
 * talvex tool and the Python package take their names from it.
 *
 *   char text[TALVEX_STATUS_TEXT_SIZE];
 *   fprintf(stderr, "failed: %s\n", talvex_status_text(status, text));
 *     -> "failed: 0x213 (resource not obtained)"
 *     -> "failed: bridge API status 0x2AB"       (a value no table names)
 *
 * The functions are inline: they add nothing to the library's exports. They
 * are defined for C99 and later and for C++; a binding generator sees only
 * the tables (SWIG, or define TALVEX_NO_INLINE, as for cffi).
 */
#ifndef TALVEX_STATUS_H
#define TALVEX_STATUS_H

/*
 * X(value, macro, name) for each status: its value, the macro that defines
 * it (never expanded here) and its name. The library's own, from talvex.h.
 */
#define TALVEX_LIBRARY_STATUSES(X) \
    X(0x200, TALVEX_STATUS_SUCCESS, "success") \
    X(0x202, TALVEX_STATUS_NULL_POINTER, "null pointer") \
    X(0x206, TALVEX_STATUS_INVALID_BOARD, "invalid board number") \
    X(0x20A, TALVEX_STATUS_WORD_COUNT, "word count beyond the host buffer") \
    X(0x213, TALVEX_STATUS_NO_RESOURCE, "resource not obtained")

/* The simulated bridge API's refusals, from plxsim.h; one line each. */
#define TALVEX_SIMULATOR_STATUSES(X) \
    X(0x2E0, PLXSIM_STATUS_FAILED, "simulated bridge failure") \
    X(0x2E1, PLXSIM_STATUS_NO_DEVICE, "no such device") \
    X(0x2E2, PLXSIM_STATUS_NOT_OPEN, "device not open") \
    X(0x2E3, PLXSIM_STATUS_IN_USE, "already open or registered") \
    X(0x2E4, PLXSIM_STATUS_INVALID_ARGUMENT, "invalid argument") \
    X(0x2E5, PLXSIM_STATUS_NO_MEMORY, "out of memory or bus addresses") \
    X(0x2E6, PLXSIM_STATUS_NOT_ALLOCATED, "buffer not allocated") \
    X(0x2E7, PLXSIM_STATUS_NOT_MAPPED, "buffer not mapped") \
    X(0x2E8, PLXSIM_STATUS_CHANNEL, "DMA channel not open, or already open") \
    X(0x2E9, PLXSIM_STATUS_BAD_ADDRESS, "no mapped buffer at the DMA address") \
    X(0x2EA, PLXSIM_STATUS_TIMED_OUT, "DMA block timed out at the bus rate") \
    X(0x2EB, PLXSIM_STATUS_HELD, "device held open by another process")

/* Both tables. */
#define TALVEX_STATUS_NAMES(X) TALVEX_LIBRARY_STATUSES(X) TALVEX_SIMULATOR_STATUSES(X)

/* What a value that no table names is, in front of its value. */
#define TALVEX_OTHER_STATUS_NAME "bridge API status"

/* Bytes that talvex_status_text() may write, its NUL included. */
#define TALVEX_STATUS_TEXT_SIZE 64

#if !defined(SWIG) && !defined(TALVEX_NO_INLINE) && \
    (defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L))

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The name of a status value, or a null pointer when no table names it. */
static inline const char *talvex_status_name(int32_t status) {
#define TALVEX_STATUS_NAME_CASE(value, macro, name) \
    case value:                                    \
        return name;
    switch ((uint32_t)status) {
        TALVEX_STATUS_NAMES(TALVEX_STATUS_NAME_CASE)
    default:
        return 0;
    }
#undef TALVEX_STATUS_NAME_CASE
}

/*
 * Writes the status as the tool prints it into text (TALVEX_STATUS_TEXT_SIZE
 * bytes): "0x213 (resource not obtained)", or "bridge API status 0x2AB" for
 * a value that no table names. Returns text.
 */
static inline char *talvex_status_text(int32_t status, char *text) {
    static const char digits[] = "0123456789ABCDEF";
    const char *name = talvex_status_name(status);
    uint32_t value = (uint32_t)status;
    char hex[11];
    int length = 0;
    int shift = 28;
    char *end = text;
    const char *from;
    while (shift > 0 && ((value >> shift) & 0xFu) == 0) shift -= 4;
    hex[length++] = '0';
    hex[length++] = 'x';
    for (; shift >= 0; shift -= 4) hex[length++] = digits[(value >> shift) & 0xFu];
    hex[length] = '\0';
    if (name == 0) {
        for (from = TALVEX_OTHER_STATUS_NAME " "; *from != '\0'; ++from) *end++ = *from;
        for (from = hex; *from != '\0'; ++from) *end++ = *from;
    } else {
        for (from = hex; *from != '\0'; ++from) *end++ = *from;
        *end++ = ' ';
        *end++ = '(';
        for (from = name; *from != '\0' && end < text + TALVEX_STATUS_TEXT_SIZE - 2; ++from) *end++ = *from;
        *end++ = ')';
    }
    *end = '\0';
    return text;
}

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* inline functions */

#endif /* TALVEX_STATUS_H */
