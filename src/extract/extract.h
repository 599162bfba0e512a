// Extraction: copying one member (or a compressed file's whole content) to
// the host's output stream in 8192-byte pieces, with progress reports.
#pragma once

#include <cstdint>

#include "../platform/base.h"

namespace tarflt {

// Copies the member at which the reader stands to outStream. Returns
// kOk/kFail; the caller takes the outcome from failed, which every failure
// (a header that does not decode included) leaves set.
Status ExtractEntry(FilterProc *proc);
// Writes the pendingOut bytes at the start of ioBuffer to outStream; a
// short write sets failed. Sets pendingOut to 0.
void FlushOutput(FilterProc *proc);

}  // namespace tarflt
