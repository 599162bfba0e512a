// The extraction's state in the FilterProc (ExtractState): the output
// stream, the progress callback and the output waiting in the I/O buffer.
// Only src/extract/ reads or writes them.
#pragma once

#include <cstdint>

#include "tarflt.h"

namespace tarflt {

struct ExtractState {
    OutputStream *outStream;      // extraction target
    ProgressCallback progressFn;  // extraction progress callback
    uint32_t progressArg;         // host value passed back to progressFn
    uint16_t pendingOut;          // I/O buffer bytes waiting for the output stream
};

}  // namespace tarflt
