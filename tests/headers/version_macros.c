/* Prints the version macros of talvex.h, for the test that compares them
 * with the project's version: "MAJOR.MINOR.PATCH NUMBER STRING". */
#include <stdio.h>

#include <talvex.h>

int main(void) {
    printf("%d.%d.%d %ld %s\n", TALVEX_VERSION_MAJOR, TALVEX_VERSION_MINOR, TALVEX_VERSION_PATCH,
           (long)TALVEX_VERSION, TALVEX_VERSION_STRING);
    return 0;
}
