// The frame's state in the FilterProc (FrameState): the allocation that
// holds the record. Only src/frame/ reads or writes it.
#pragma once

#include "tarflt.h"

namespace tarflt {

struct FrameState {
    FltMemHandle selfHandle;  // the allocation holding this record
};

}  // namespace tarflt
