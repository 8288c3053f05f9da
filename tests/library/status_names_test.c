/* The status names from C: talvex_status.h's functions give every entry of
 * its table, by the value of the macro that the entry names, and print a
 * value that no table names as the bridge's; told the bridge's kind, they
 * give the simulator's names only in front of the simulator. */
#include <stdio.h>
#include <string.h>

#include "plxsim.h"
#include "talvex.h"
#include "talvex_status.h"

/* The semicolon belongs to the macro because the table lists its entries with nothing between
   them. A value that differs from its macro stops the build instead of failing at run time. */
#define TALVEX_TEST_VALUE_IS_THE_MACROS(value, macro, name) \
    _Static_assert((value) == (macro), #macro " is " #value);
TALVEX_STATUS_NAMES(TALVEX_TEST_VALUE_IS_THE_MACROS)

struct Case {
    int32_t status;
    const char *text;
};

/* The values without a name include 0, one just above success, and 0x80000200, which differs from
   success only in its top bit and so shows that all 32 bits are compared. Negative values print as
   unsigned hexadecimal: -1 gives 0xFFFFFFFF. */
static const struct Case cases[] = {
    {TALVEX_STATUS_SUCCESS, "0x200 (success)"},
    {TALVEX_STATUS_NO_RESOURCE, "0x213 (resource not obtained)"},
    {PLXSIM_STATUS_INVALID_ARGUMENT, "0x2E4 (invalid argument)"},
    {PLXSIM_STATUS_BAD_ADDRESS, "0x2E9 (no mapped buffer at the DMA address)"},
    {0x2AB, "bridge API status 0x2AB"},
    {0, "bridge API status 0x0"},
    {0x201, "bridge API status 0x201"},
    {-1, "bridge API status 0xFFFFFFFF"},
    {(int32_t)0x80000200u, "bridge API status 0x80000200"},
};

/* Failures are counted and the run goes on, so one run reports every mismatch; main turns the
   count into the exit code. */
static int failures = 0;

/* Also requires the function to return the buffer it was given, which lets callers use the call
   directly as a string argument. */
static void expect_text(int32_t status, const char *expected) {
    char text[TALVEX_STATUS_TEXT_SIZE];
    /* Filled with a visible character first, so that a missing terminator or an unwritten buffer
       cannot pass for a correct text. */
    memset(text, 'x', sizeof text);
    if (talvex_status_text(status, text) != text || strcmp(text, expected) != 0) {
        fprintf(stderr, "status 0x%X: \"%s\", expected \"%s\"\n", (unsigned)status, text, expected);
        ++failures;
    }
}

/* Checks the name alone and then the text built from it, so 0x213 with its name must give "0x213
   (resource not obtained)". */
static void expect_name(int32_t status, const char *expected) {
    const char *name = talvex_status_name(status);
    /* Larger than the library's own limit, so that the expected text is not cut here and a name
       too long for the limit shows up as a difference. */
    char text[TALVEX_STATUS_TEXT_SIZE + 16];
    if (name == NULL || strcmp(name, expected) != 0) {
        fprintf(stderr, "status 0x%X named \"%s\", expected \"%s\"\n", (unsigned)status, name ? name : "(none)",
                expected);
        ++failures;
    }
    snprintf(text, sizeof text, "0x%X (%s)", (unsigned)status, expected);
    expect_text(status, text);
}

/* A status of the library's own table: named for either bridge. */
static void expect_named_for_both(int32_t status, const char *expected) {
    /* Two buffers are needed because both texts are compared in one call; with a shared one the
       comparison would see the same string twice. */
    char text[TALVEX_STATUS_TEXT_SIZE];
    char alone[TALVEX_STATUS_TEXT_SIZE];
    const char *for_vendor = talvex_bridge_status_name(status, 0);
    const char *for_simulator = talvex_bridge_status_name(status, 1);
    if (for_vendor == NULL || for_simulator == NULL || strcmp(for_vendor, expected) != 0 ||
        strcmp(for_simulator, expected) != 0 || talvex_is_simulator_status(status) ||
        strcmp(talvex_bridge_status_text(status, 0, text), talvex_status_text(status, alone)) != 0) {
        fprintf(stderr, "library status 0x%X not named \"%s\" for both bridges\n", (unsigned)status, expected);
        ++failures;
    }
}

/* A status of the simulator's table: its name in front of the simulator,
 * none in front of another bridge library. */
static void expect_named_for_simulator(int32_t status, const char *expected) {
    /* Holds what another bridge must give for this status: the plain number, without the
       simulator's name. */
    char text[TALVEX_STATUS_TEXT_SIZE];
    char wanted[TALVEX_STATUS_TEXT_SIZE + 16];
    const char *for_simulator = talvex_bridge_status_name(status, 1);
    if (for_simulator == NULL || strcmp(for_simulator, expected) != 0 || !talvex_is_simulator_status(status)) {
        fprintf(stderr, "simulator status 0x%X not named \"%s\" in front of the simulator\n", (unsigned)status,
                expected);
        ++failures;
    }
    /* Another bridge may use the same number for something else, so the name must be withheld and
       not merely marked. */
    if (talvex_bridge_status_name(status, 0) != NULL) {
        fprintf(stderr, "simulator status 0x%X named in front of another bridge\n", (unsigned)status);
        ++failures;
    }
    snprintf(wanted, sizeof wanted, "bridge API status 0x%X", (unsigned)status);
    if (strcmp(talvex_bridge_status_text(status, 0, text), wanted) != 0) {
        fprintf(stderr, "simulator status 0x%X in front of another bridge: \"%s\"\n", (unsigned)status, text);
        ++failures;
    }
}

int main(void) {
    size_t i;
    /* Counts the table's entries as they are expanded, because an empty table would otherwise run
       no checks and still pass. */
    int entries = 0;
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) expect_text(cases[i].status, cases[i].text);
    if (talvex_status_name(0x2AB) != NULL || talvex_status_name(-1) != NULL) {
        fputs("an unknown status has a name\n", stderr);
        ++failures;
    }
/* Expands to two statements for each entry: the check of its name and text, and the count. */
#define TALVEX_TEST_NAME(value, macro, name) \
    expect_name(value, name);                \
    ++entries;
    TALVEX_STATUS_NAMES(TALVEX_TEST_NAME)
#define TALVEX_TEST_LIBRARY(value, macro, name) expect_named_for_both(value, name);
    TALVEX_LIBRARY_STATUSES(TALVEX_TEST_LIBRARY)
#define TALVEX_TEST_SIMULATOR(value, macro, name) expect_named_for_simulator(value, name);
    TALVEX_SIMULATOR_STATUSES(TALVEX_TEST_SIMULATOR)
    if (talvex_bridge_status_name(0x2AB, 1) != NULL || talvex_bridge_status_name(0x2AB, 0) != NULL) {
        fputs("an unknown status has a name for a bridge\n", stderr);
        ++failures;
    }
    if (entries == 0) {
        fputs("the table is empty\n", stderr);
        ++failures;
    }
    if (failures != 0) return 1;
    puts("status names from C: ok");
    return 0;
}
