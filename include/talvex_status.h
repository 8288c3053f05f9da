/*
 * talvex_status.h - the names of the status values.
 *
 * One table names every status that a status word of the library can hold
 * with a meaning known here: the library's own (talvex.h) and those of the
 * simulated bridge API (plxsim.h). The C++ interface (talvex.hpp), the
 * talvex tool, the tracing bridge API and the Python package take their
 * names from it.
 *
 *   char text[TALVEX_STATUS_TEXT_SIZE];
 *   fprintf(stderr, "failed: %s\n", talvex_status_text(status, text));
 *     -> "failed: 0x213 (resource not obtained)"
 *     -> "failed: bridge API status 0x2AB"       (a value no table names)
 *
 * The simulator's statuses are its own: another bridge library (the
 * vendor's) may return the same values with another meaning. The
 * talvex_bridge_ functions are told whether the bridge is the simulator and
 * name them only then; the bindings of the library name statuses so, with
 * the kind of the bridge library that the process loaded (the simulator's
 * PlxSim_IsSimulator, plxsim.h). talvex_status_name and talvex_status_text
 * name them always.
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

/* Whether the status is one of the simulated bridge API's (plxsim.h). */
static inline int talvex_is_simulator_status(int32_t status) {
#define TALVEX_STATUS_SIMULATOR_CASE(value, macro, name) \
    case value:                                         \
        return 1;
    switch ((uint32_t)status) {
        TALVEX_SIMULATOR_STATUSES(TALVEX_STATUS_SIMULATOR_CASE)
    default:
        return 0;
    }
#undef TALVEX_STATUS_SIMULATOR_CASE
}

/*
 * The name of a status that a bridge library returned, or a null pointer
 * when no table names it for that bridge: the simulator's statuses are
 * named only when is_simulator is not 0, the library's always.
 */
static inline const char *talvex_bridge_status_name(int32_t status, int is_simulator) {
    if (!is_simulator && talvex_is_simulator_status(status)) return 0;
    return talvex_status_name(status);
}

/*
 * Writes the status as the tool prints it into text (TALVEX_STATUS_TEXT_SIZE
 * bytes), named as talvex_bridge_status_name() names it: "0x213 (resource
 * not obtained)", or "bridge API status 0x2AB" for a value that no table
 * names for that bridge. Returns text.
 */
static inline char *talvex_bridge_status_text(int32_t status, int is_simulator, char *text) {
    static const char digits[] = "0123456789ABCDEF";
    const char *name = talvex_bridge_status_name(status, is_simulator);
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

/*
 * Writes the status as the tool prints it into text (TALVEX_STATUS_TEXT_SIZE
 * bytes): "0x213 (resource not obtained)", or "bridge API status 0x2AB" for
 * a value that no table names. Returns text.
 */
static inline char *talvex_status_text(int32_t status, char *text) {
    return talvex_bridge_status_text(status, 1, text);
}

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* inline functions */

#endif /* TALVEX_STATUS_H */
