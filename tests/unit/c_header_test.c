/*
 * The public headers compiled as C: a host written in C builds against
 * them, sees the records at the offsets the host exchanges, can drive the
 * instance entry points and can make the memory blocks of an extraction
 * request. c_header_call_test.cpp runs the checks below.
 */
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "tarflt.h"
#include "tarflt/memory.h"

/* A C99 compile-time check: a negative array size fails the build. */
#define C_CHECK(name, cond) typedef char c_check_##name[(cond) ? 1 : -1]

C_CHECK(open_info_magic_at_0, offsetof(OpenFileInfo, magic) == 0);
C_CHECK(open_info_version_at_4, offsetof(OpenFileInfo, version) == 4);
C_CHECK(open_info_name_at_8, offsetof(OpenFileInfo, typeName) == 8);
C_CHECK(request_stream_at_0, offsetof(ExtractRequest, outStream) == 0);
C_CHECK(request_row_at_16, offsetof(ExtractRequest, rowNumber) == 16);
C_CHECK(stream_ops_in_slot_order, offsetof(HostStream, tell) == 4 * sizeof(void (*)(void)));

/* Each entry point's type is the one its declaration gives: a mismatch
 * fails the build (an incompatible pointer initialisation, -Werror). */
static const FltGetRtnsFn kGetRtns = FltGetRtns;
static const FltAllocProcFn kAllocProc = FltAllocProc;
static const FltFreeProcFn kFreeProc = FltFreeProc;
static const FltSetUserFn kSetUser = FltSetUser;
static const FltSetSoRtnFn kSetSoRtn = FltSetSoRtn;
static const FltLocalUpFn kLocalUp = FltLocalUp;
static const FltLocalDownFn kLocalDown = FltLocalDown;
static const FltGetInfoFn kGetInfo = FltGetInfo;
static const FltGetDataFn kGetData = FltGetData;
static const FltSetDataFn kSetData = FltSetData;
static const FltGetSectionDataFn kGetSectionData = FltGetSectionData;
static const FltSetSectionDataFn kSetSectionData = FltSetSectionData;
static const FltStreamReadRecordFn kStreamReadRecord = FltStreamReadRecord;
static const FltStreamTellFn kStreamTell = FltStreamTell;
static const FltStreamSeekFn kStreamSeek = FltStreamSeek;
static const FltStreamOpenFn kStreamOpen = FltStreamOpen;
static const FltStreamCloseFn kStreamClose = FltStreamClose;
static const FltStreamSectionFn kStreamSection = FltStreamSection;
static const FltStreamReadFn kStreamRead = FltStreamRead;
static const FltDoSpecialFn kDoSpecial = FltDoSpecial;

/* Calls the instance entry points from C. Returns 0 when all is well, else
 * the number of the first check that failed. */
int tarflt_c_header_check(void) {
    FltEntryPoint table[FLT_ENTRY_SLOTS];
    FilterProc *proc;
    uint8_t save[FLT_SAVE_DATA_SIZE];
    uint8_t back[FLT_SAVE_DATA_SIZE + 2];
    uint8_t info[4];
    uint32_t out = 0;
    int16_t result;
    size_t i;

    memset(table, 0, sizeof table);
    kGetRtns(table, 22);
    if (table[10] != (FltEntryPoint)kAllocProc) return 1;
    if (table[18] != (FltEntryPoint)kDoSpecial) return 2;
    if (table[0] != (FltEntryPoint)kStreamOpen || table[1] != (FltEntryPoint)kStreamSection ||
        table[2] != (FltEntryPoint)kStreamRead || table[3] != (FltEntryPoint)kStreamTell ||
        table[4] != (FltEntryPoint)kStreamSeek || table[5] != (FltEntryPoint)kGetInfo ||
        table[6] != (FltEntryPoint)kGetData || table[7] != (FltEntryPoint)kSetData ||
        table[8] != (FltEntryPoint)kLocalUp || table[9] != (FltEntryPoint)kLocalDown ||
        table[11] != (FltEntryPoint)kFreeProc || table[12] != (FltEntryPoint)kSetUser ||
        table[13] != (FltEntryPoint)kSetSoRtn || table[14] != (FltEntryPoint)kStreamClose ||
        table[17] != (FltEntryPoint)kStreamReadRecord)
        return 8;
    if (kGetSectionData == NULL || kSetSectionData == NULL) return 9;

    proc = FltAllocProc();
    if (proc == NULL) return 3;
    FltSetUser(1u, 2u, proc);
    FltLocalUp(42u, &out, proc);
    if (out != 42u) return 4;
    FltSetSoRtn(FLT_RTN_STATUS, (FltRoutine)0, proc);

    for (i = 0; i < sizeof save; ++i) save[i] = (uint8_t)(0xF0u + i);
    memset(back, 0xA5, sizeof back);
    FltSetData(save, proc);
    FltGetData(back, proc);
    if (memcmp(save, back, sizeof save) != 0) return 5;
    if (back[FLT_SAVE_DATA_SIZE] != 0xA5 || back[FLT_SAVE_DATA_SIZE + 1] != 0xA5) return 6;

    result = FltGetInfo(info, 7);
    if (result != 1 || info[0] != 0x0E || info[1] != 0x07 || info[2] != 0x0F || info[3] != 0x07)
        return 7;

    FltFreeProc(proc);
    return 0;
}

/* The calls of tarflt/memory.h, as a host makes an ExtractRequest: the
 * kernel's on Win32, the memory layer elsewhere, with the same answers for
 * a movable block. Returns 0, or the number of the first check that
 * failed. */
int tarflt_c_memory_check(void) {
    FltMemHandle handle, grown;
    uint8_t *bytes, *again;
    size_t i;

    handle = FltMemAlloc(FLT_MEM_MOVEABLE | FLT_MEM_ZEROINIT, sizeof(ExtractRequest));
    if (handle == NULL) return 1;
    bytes = (uint8_t *)FltMemLock(handle);
    if (bytes == NULL) return 2;
    for (i = 0; i < sizeof(ExtractRequest); ++i)
        if (bytes[i] != 0) return 3;
    memset(bytes, 0x5A, sizeof(ExtractRequest));
    again = (uint8_t *)FltMemLock(handle); /* locks nest */
    if (again != bytes) return 4;
    if (FltMemUnlock(handle) == 0) return 5; /* still locked once */
    if (FltMemUnlock(handle) != 0) return 6; /* now unlocked */

    grown = FltMemReAlloc(handle, 4096, FLT_MEM_ZEROINIT);
    if (grown == NULL) return 7;
    bytes = (uint8_t *)FltMemLock(grown);
    if (bytes == NULL) return 8;
    for (i = 0; i < 4096; ++i)
        if (bytes[i] != (i < sizeof(ExtractRequest) ? 0x5A : 0)) return 9;
    if (FltMemUnlock(grown) != 0) return 10;
    if (FltMemFree(grown) != NULL) return 11;

    if (FltMemLock(NULL) != NULL || FltMemUnlock(NULL) != 0 || FltMemFree(NULL) != NULL)
        return 12;
    return 0;
}
