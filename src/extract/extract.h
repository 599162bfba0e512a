// Extraction: copying one member (or a compressed file's whole content) to
// the host's output stream in 8192-byte pieces, with progress reports.
#pragma once

#include <cstdint>

#include "platform/base.h"

namespace tarflt {

// How an extraction ended.
enum class [[nodiscard]] Extracted : uint8_t {
    kDone,    // every byte written
    kFailed,  // a read, a write, the host's stop, or a header that does not decode
    kNoData,  // the row is a hard link whose target is no earlier row: the
              // archive holds no data for it, and nothing was written
};

// Copies the member at which the reader stands to outStream; the reader's
// failed flag is left as the reading left it.
Extracted ExtractEntry(FilterProc *proc);
// Writes the pendingOut bytes at the start of ioBuffer to outStream; false
// for a short write. Sets pendingOut to 0.
[[nodiscard]] bool FlushOutput(FilterProc *proc);

}  // namespace tarflt
