// Extraction (placeholder).
#include "../platform/base.h"

extern "C" {
FLT_EXPORT void FLT_CALL FltDoSpecial(HostStream *, FltMemHandle, ProgressCallback, uint32_t,
                                      uint16_t *, uint32_t, FilterProc *) {}
}
