// Stream open and close (placeholder until the reader and tar layers exist).
#include "../platform/base.h"

extern "C" {
FLT_EXPORT int16_t FLT_CALL FltStreamOpen(HostStream *, uint16_t, const char *, OpenFileInfo *,
                                          FilterProc *) {
    return FLT_OPEN_BAD_TYPE;
}
FLT_EXPORT void FLT_CALL FltStreamClose(HostStream *, FilterProc *) {}
}
