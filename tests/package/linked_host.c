/* A host that links the plug-in instead of loading it: built from a release
 * package against its header and one of its import libraries (MinGW's
 * libtarflt.dll.a or MSVC's tarflt.lib on Win32, libtarflt.so elsewhere),
 * it calls the entry points by name, allocates and frees a record, and
 * checks what the information queries answer. Prints "ok" and exits 0 when
 * all holds. */
#include <stdio.h>
#include <string.h>

#include "tarflt.h"

static int Fail(const char *what) {
    fprintf(stderr, "linked_host: %s\n", what);
    return 1;
}

int main(void) {
    uint8_t answer[16];
    FltEntryPoint table[FLT_ENTRY_SLOTS];
    FilterProc *proc;

    memset(table, 0, sizeof table);
    FltGetRtns(table, 22);
    if (table[5] == NULL) return Fail("FltGetRtns left slot 5 empty");

    memset(answer, 0, sizeof answer);
    if (FltGetInfo(answer, 1) != 1 || answer[0] != FLT_SAVE_DATA_SIZE || answer[1] != 0)
        return Fail("query 1 does not answer the save data size");
    memset(answer, 0, sizeof answer);
    if (FltGetInfo(answer, 7) != 1 || (answer[0] | answer[1] << 8) != FLT_TYPE_COMPRESS ||
        (answer[2] | answer[3] << 8) != FLT_TYPE_TAR)
        return Fail("query 7 does not answer 1806, 1807");

    proc = FltAllocProc();
    if (proc == NULL) return Fail("FltAllocProc gave no record");
    FltFreeProc(proc);
    printf("ok\n");
    return 0;
}
