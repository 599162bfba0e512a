/* A minimal viewer host built against the installed package: it loads the
 * plug-in whose path the package gives, fetches the entry points with
 * FltGetRtns, and checks what the information queries answer. Prints "ok"
 * and exits 0 when all holds. */
#include <stdio.h>
#include <string.h>

#include <dlfcn.h>

#include "tarflt.h"

typedef void(FLT_CALL *GetRtnsFn)(FltEntryPoint *table, uint16_t version);
typedef int16_t(FLT_CALL *GetInfoFn)(void *dest, uint16_t code);

static int Fail(const char *what) {
    fprintf(stderr, "outside_host: %s\n", what);
    return 1;
}

int main(int argc, char **argv) {
    const char *path = argc > 1 ? argv[1] : OUTSIDE_PLUGIN;
    uint8_t answer[16];
    FltEntryPoint table[FLT_ENTRY_SLOTS];
    GetRtnsFn getRtns;
    GetInfoFn getInfo;
    void *library;

    if (strcmp(OUTSIDE_PLUGIN, OUTSIDE_PLUGIN_TARGET) != 0)
        return Fail("TARFLT_PLUGIN and tarflt::plugin name different files");
    library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library) return Fail(dlerror());
    *(void **)&getRtns = dlsym(library, "FltGetRtns");
    *(void **)&getInfo = dlsym(library, "FltGetInfo");
    if (!getRtns || !getInfo) return Fail("FltGetRtns or FltGetInfo is not exported");

    memset(table, 0, sizeof table);
    getRtns(table, 22);
    if ((void *)table[5] != *(void **)&getInfo) return Fail("slot 5 is not FltGetInfo");

    memset(answer, 0, sizeof answer);
    if (getInfo(answer, 1) != 1 || answer[0] != FLT_SAVE_DATA_SIZE || answer[1] != 0)
        return Fail("query 1 does not answer the save data size");
    memset(answer, 0, sizeof answer);
    if (getInfo(answer, 6) != 1 || answer[0] != 2) return Fail("query 6 does not answer 2 types");
    memset(answer, 0, sizeof answer);
    if (getInfo(answer, 7) != 1 || (answer[0] | answer[1] << 8) != FLT_TYPE_COMPRESS ||
        (answer[2] | answer[3] << 8) != FLT_TYPE_TAR)
        return Fail("query 7 does not answer 1806, 1807");
    dlclose(library);
    printf("ok\n");
    return 0;
}
