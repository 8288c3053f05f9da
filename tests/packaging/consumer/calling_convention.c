/*
 * A C application of its own, built against the installed library: it calls
 * through talvex.h and the library it links, and looks the functions up by
 * their plain names the way a foreign-function interface does, calling them
 * through pointers that it declares itself with the C calling convention.
 *
 *   calling_convention NAME...
 *
 * NAME: the exported names, each of which must be found in the library
 * (TALVEX_LIBRARY_FILE, loaded by its file name). Expects the simulator's
 * default boards. Prints "calling convention: ok" and exits 0 when
 * everything agrees.
 */
#include <stdio.h>
#include <string.h>

#include "talvex.h"

/* Loading a library by name and finding a function in it: the one part of
 * this program that differs between Windows and elsewhere. */
#if defined(_WIN32)
#  include <windows.h>
#  define C_CALL __cdecl
typedef HMODULE Library;
static Library load_library(const char *name) { return LoadLibraryA(name); }
static void *find_function(Library library, const char *name) {
    return (void *)GetProcAddress(library, name);
}
#else
#  include <dlfcn.h>
#  define C_CALL
typedef void *Library;
static Library load_library(const char *name) { return dlopen(name, RTLD_NOW); }
static void *find_function(Library library, const char *name) { return dlsym(library, name); }
#endif

/* The functions as a foreign-function interface declares them: plain C
 * calling convention (ctypes: CDLL). */
typedef uint32_t(C_CALL *FindBoardsFn)(char *);
typedef int32_t(C_CALL *GetHandleFn)(int32_t *, uint32_t);
typedef int32_t(C_CALL *CloseHandleFn)(uint32_t, int32_t *);
typedef uint32_t(C_CALL *GetPhysicalMemoryFn)(uint32_t, HostBuffer *, uint8_t, int32_t *);
typedef int32_t(C_CALL *FreePhysicalMemoryFn)(uint32_t, HostBuffer *, int32_t *);

/* The header declares them the same way: with another convention these
 * initialisations do not compile. */
static const FindBoardsFn header_find_boards = TALVEX_FindBoards;
static const GetHandleFn header_get_handle = TALVEX_Get_Handle;
static const CloseHandleFn header_close_handle = TALVEX_Close_Handle;
static const GetPhysicalMemoryFn header_get_memory = TALVEX_Get_Physical_Memory;
static const FreePhysicalMemoryFn header_free_memory = TALVEX_Free_Physical_Memory;

static const char kReport[] =
    "Board # - 1 : Bus - 1 : Slot - 4 : SSID - 2306 : Type - TALVEX-DIO32\n"
    "Board # - 2 : Bus - 2 : Slot - 8 : SSID - 3100 : Type - TALVEX-HSI32\n";

static int failures = 0;

static void check(int ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "calling_convention: %s\n", what);
        ++failures;
    }
}

/* One open, buffer and close of board 1 through the given functions. */
static void open_buffer_close(GetHandleFn get_handle, GetPhysicalMemoryFn get_memory,
                              FreePhysicalMemoryFn free_memory, CloseHandleFn close_handle,
                              const char *how) {
    int32_t status = TALVEX_STATUS_SUCCESS;
    HostBuffer buffer;
    fprintf(stderr, "calling_convention: open, buffer and close %s\n", how);
    check(get_handle(&status, 1) == 2, "board 1 did not open (result is not the board count 2)");
    memset(&buffer, 0, sizeof buffer);
    buffer.Size = 4096;
    check(get_memory(1, &buffer, 1, &status) == 4096, "no 4096-byte host buffer");
    check(buffer.UserAddress != 0 && buffer.BusAddress != 0, "host buffer record not filled");
    check(free_memory(1, &buffer, &status) == TALVEX_STATUS_SUCCESS, "host buffer not freed");
    check(close_handle(1, &status) == TALVEX_STATUS_SUCCESS, "board 1 did not close");
    check(status == TALVEX_STATUS_SUCCESS, "a failure landed in the status word");

    /* Out of range: the arguments arrive in their places. */
    status = TALVEX_STATUS_SUCCESS;
    check(get_handle(&status, TALVEX_MAX_BOARDS + 1) == -1, "board 11 was not refused with -1");
    check(status == TALVEX_STATUS_INVALID_BOARD, "board 11 did not store 0x206");
    status = TALVEX_STATUS_SUCCESS;
    check(close_handle(0, &status) == TALVEX_STATUS_INVALID_BOARD, "board 0 close was not refused");
    check(status == TALVEX_STATUS_INVALID_BOARD, "board 0 close did not store 0x206");
}

int main(int argc, char **argv) {
    char report[TALVEX_REPORT_SIZE];
    Library library;
    FindBoardsFn find_boards;
    int i;

    if (argc < 2) {
        fprintf(stderr, "usage: calling_convention NAME...\n");
        return 2;
    }

    /* Through the header and the linked library. */
    memset(report, 'x', sizeof report);
    check(TALVEX_FindBoards(report) == 2, "the header's TALVEX_FindBoards did not find 2 boards");
    check(strcmp(report, kReport) == 0, "report differs");
    open_buffer_close(header_get_handle, header_get_memory, header_free_memory, header_close_handle,
                      "through the header");
    check(header_find_boards(NULL) == 2, "TALVEX_FindBoards(NULL) did not find 2 boards");

    /* By plain name, as a foreign-function interface finds them. */
    library = load_library(TALVEX_LIBRARY_FILE);
    if (library == NULL) {
        fprintf(stderr, "calling_convention: cannot load %s\n", TALVEX_LIBRARY_FILE);
        return 1;
    }
    for (i = 1; i < argc; ++i) {
        if (find_function(library, argv[i]) == NULL) {
            fprintf(stderr, "calling_convention: %s exports no %s\n", TALVEX_LIBRARY_FILE, argv[i]);
            ++failures;
        }
    }
    find_boards = (FindBoardsFn)find_function(library, "TALVEX_FindBoards");
    if (find_boards == NULL) return 1;
    memset(report, 'x', sizeof report);
    check(find_boards(report) == 2, "TALVEX_FindBoards by name did not find 2 boards");
    check(strcmp(report, kReport) == 0, "report by name differs");
    if (find_function(library, "TALVEX_Get_Handle") && find_function(library, "TALVEX_Close_Handle") &&
        find_function(library, "TALVEX_Get_Physical_Memory") &&
        find_function(library, "TALVEX_Free_Physical_Memory")) {
        open_buffer_close((GetHandleFn)find_function(library, "TALVEX_Get_Handle"),
                          (GetPhysicalMemoryFn)find_function(library, "TALVEX_Get_Physical_Memory"),
                          (FreePhysicalMemoryFn)find_function(library, "TALVEX_Free_Physical_Memory"),
                          (CloseHandleFn)find_function(library, "TALVEX_Close_Handle"), "by name");
    }

    if (failures != 0) {
        fprintf(stderr, "calling_convention: %d failures\n", failures);
        return 1;
    }
    puts("calling convention: ok");
    return 0;
}
