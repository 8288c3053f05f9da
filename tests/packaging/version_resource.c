/* Reads the version resource of each file named, as Explorer's properties
 * do (GetFileVersionInfo, VerQueryValue), and prints one line per file:
 *   NAME: FILEVERSION a.b.c.d PRODUCTVERSION a.b.c.d FileVersion=... ProductVersion=... OriginalFilename=...
 * Exits 1 when a file has no version resource. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

/* The text returned lies inside the info block, so it must be used before that block is freed. */
static const char *string_value(void *info, WORD language, WORD code_page, const char *name) {
    char key[128];
    char *value = NULL;
    UINT length = 0;
    /* Both numbers are padded to four hex digits, as the string table's name requires: language
       0x0409 with code page 0x04B0 gives \StringFileInfo\040904b0\FileVersion. */
    snprintf(key, sizeof key, "\\StringFileInfo\\%04x%04x\\%s", language, code_page, name);
    if (!VerQueryValueA(info, key, (void **)&value, &length) || length == 0) return "(none)";
    return value;
}

int main(int argc, char **argv) {
    int failures = 0;
    for (int i = 1; i < argc; ++i) {
        const char *base = strrchr(argv[i], '/') ? strrchr(argv[i], '/') + 1 : argv[i];
        DWORD handle = 0;
        DWORD size = GetFileVersionInfoSizeA(argv[i], &handle);
        /* A size of 0 leaves info NULL, which ends the test below before any query runs;
           free(NULL) does nothing. */
        void *info = size ? malloc(size) : NULL;
        VS_FIXEDFILEINFO *fixed = NULL;
        /* One entry of the translation list. The list may hold several, and the first picks the
           string table read below. */
        struct { WORD language, code_page; } *translation = NULL;
        UINT length = 0;
        /* The block is filled before it is queried, and length is checked after each query because
           the next one overwrites it. */
        if (!info || !GetFileVersionInfoA(argv[i], 0, size, info) ||
            !VerQueryValueA(info, "\\", (void **)&fixed, &length) || length < sizeof *fixed ||
            !VerQueryValueA(info, "\\VarFileInfo\\Translation", (void **)&translation, &length) ||
            length < sizeof *translation) {
            printf("%s: no version resource (error %lu)\n", base, (unsigned long)GetLastError());
            ++failures;
            free(info);
            continue;
        }
        /* Each 32-bit half packs two 16-bit parts: MS 0x00010002 with LS 0x00030004 prints
           1.2.3.4. */
        printf("%s: FILEVERSION %lu.%lu.%lu.%lu PRODUCTVERSION %lu.%lu.%lu.%lu FileVersion=%s ProductVersion=%s "
               "OriginalFilename=%s\n",
               base, (unsigned long)HIWORD(fixed->dwFileVersionMS), (unsigned long)LOWORD(fixed->dwFileVersionMS),
               (unsigned long)HIWORD(fixed->dwFileVersionLS), (unsigned long)LOWORD(fixed->dwFileVersionLS),
               (unsigned long)HIWORD(fixed->dwProductVersionMS), (unsigned long)LOWORD(fixed->dwProductVersionMS),
               (unsigned long)HIWORD(fixed->dwProductVersionLS), (unsigned long)LOWORD(fixed->dwProductVersionLS),
               string_value(info, translation->language, translation->code_page, "FileVersion"),
               string_value(info, translation->language, translation->code_page, "ProductVersion"),
               string_value(info, translation->language, translation->code_page, "OriginalFilename"));
        /* Freed only after printing, since fixed, translation and the strings all point into it. */
        free(info);
    }
    return failures ? 1 : 0;
}
