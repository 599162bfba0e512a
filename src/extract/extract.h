// Extraction: copying one member (or a compressed file's whole content) to
// the host's output stream in 8192-byte pieces, with progress reports.
#pragma once

#include <cstdint>

#include "../platform/base.h"

namespace tarflt {

// Copies the member at which the reader stands to outStream. kOk, or kFail
// for every failure (a header that does not decode included); the reader's
// failed flag is left as the reading left it.
Status ExtractEntry(FilterProc *proc);
// Writes the pendingOut bytes at the start of ioBuffer to outStream; false
// for a short write. Sets pendingOut to 0.
[[nodiscard]] bool FlushOutput(FilterProc *proc);

}  // namespace tarflt
