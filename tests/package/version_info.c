/* Prints the version resource of a Win32 file as Windows reads it (what the
 * file's Properties show under Details): the fixed file and product versions
 * and the strings, one "Name=value" a line. Exits 1 when the file has none.
 *
 *   version_info FILE */
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include <windows.h>

int wmain(int argc, wchar_t **argv) {
    static const wchar_t *const kNames[] = {L"FileDescription", L"FileVersion", L"ProductName",
                                            L"ProductVersion", L"LegalCopyright",
                                            L"OriginalFilename"};
    DWORD unused = 0, size;
    void *block, *value;
    UINT length;
    VS_FIXEDFILEINFO *fixed;
    size_t i;

    if (argc != 2) return 2;
    size = GetFileVersionInfoSizeW(argv[1], &unused);
    if (size == 0) {
        fprintf(stderr, "version_info: no version resource (error %lu)\n", GetLastError());
        return 1;
    }
    block = malloc(size);
    if (!block || !GetFileVersionInfoW(argv[1], 0, size, block)) return 1;
    if (!VerQueryValueW(block, L"\\", &value, &length) || length < sizeof *fixed) return 1;
    fixed = (VS_FIXEDFILEINFO *)value;
    printf("Fixed=%u.%u.%u.%u/%u.%u.%u.%u\n", (unsigned)HIWORD(fixed->dwFileVersionMS),
           (unsigned)LOWORD(fixed->dwFileVersionMS), (unsigned)HIWORD(fixed->dwFileVersionLS),
           (unsigned)LOWORD(fixed->dwFileVersionLS), (unsigned)HIWORD(fixed->dwProductVersionMS),
           (unsigned)LOWORD(fixed->dwProductVersionMS), (unsigned)HIWORD(fixed->dwProductVersionLS),
           (unsigned)LOWORD(fixed->dwProductVersionLS));
    for (i = 0; i < sizeof kNames / sizeof kNames[0]; ++i) {
        wchar_t query[128];
        swprintf(query, 128, L"\\StringFileInfo\\040904B0\\%ls", kNames[i]);
        if (VerQueryValueW(block, query, &value, &length) && length > 0)
            printf("%ls=%ls\n", kNames[i], (const wchar_t *)value);
    }
    free(block);
    return 0;
}
