/* The status names from C: talvex_status.h's functions give every entry of
 * its table, by the value of the macro that the entry names, and print a
 * value that no table names as the bridge's. */
#include <stdio.h>
#include <string.h>

#include "plxsim.h"
#include "talvex.h"
#include "talvex_status.h"

#define TALVEX_TEST_VALUE_IS_THE_MACROS(value, macro, name) \
    _Static_assert((value) == (macro), #macro " is " #value);
TALVEX_STATUS_NAMES(TALVEX_TEST_VALUE_IS_THE_MACROS)

struct Case {
    int32_t status;
    const char *text;
};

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

static int failures = 0;

static void expect_text(int32_t status, const char *expected) {
    char text[TALVEX_STATUS_TEXT_SIZE];
    memset(text, 'x', sizeof text);
    if (talvex_status_text(status, text) != text || strcmp(text, expected) != 0) {
        fprintf(stderr, "status 0x%X: \"%s\", expected \"%s\"\n", (unsigned)status, text, expected);
        ++failures;
    }
}

static void expect_name(int32_t status, const char *expected) {
    const char *name = talvex_status_name(status);
    char text[TALVEX_STATUS_TEXT_SIZE + 16];
    if (name == NULL || strcmp(name, expected) != 0) {
        fprintf(stderr, "status 0x%X named \"%s\", expected \"%s\"\n", (unsigned)status, name ? name : "(none)",
                expected);
        ++failures;
    }
    snprintf(text, sizeof text, "0x%X (%s)", (unsigned)status, expected);
    expect_text(status, text);
}

int main(void) {
    size_t i;
    int entries = 0;
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) expect_text(cases[i].status, cases[i].text);
    if (talvex_status_name(0x2AB) != NULL || talvex_status_name(-1) != NULL) {
        fputs("an unknown status has a name\n", stderr);
        ++failures;
    }
#define TALVEX_TEST_NAME(value, macro, name) \
    expect_name(value, name);                \
    ++entries;
    TALVEX_STATUS_NAMES(TALVEX_TEST_NAME)
    if (entries == 0) {
        fputs("the table is empty\n", stderr);
        ++failures;
    }
    if (failures != 0) return 1;
    puts("status names from C: ok");
    return 0;
}
