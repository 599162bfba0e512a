// Listing (placeholder).
#include "../platform/base.h"

extern "C" {
FLT_EXPORT int16_t FLT_CALL FltStreamSection(HostStream *, FilterProc *) { return 0; }
FLT_EXPORT int16_t FLT_CALL FltStreamRead(HostStream *, FilterProc *) { return 1; }
}
