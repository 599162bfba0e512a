// The host services' state in the FilterProc (HostRoutines): the host's
// output routines and the two user values that every routine receives.
// Only src/platform/host.cpp reads or writes them; the frame installs them
// through host.h.
#pragma once

#include <cstdint>

#include "tarflt.h"

namespace tarflt {

struct HostRoutines {
    FltRoutine outputRoutine[FLT_ROUTINE_SLOTS];  // host routines, slots 1..102 at 0..101
    uint32_t userData1;                  // first value of FltSetUser
    uint32_t userData2;                  // second value of FltSetUser
};
static_assert(FLT_ROUTINE_SLOTS == sizeof(HostRoutines::outputRoutine) / sizeof(FltRoutine),
              "one routine slot per host routine");

}  // namespace tarflt
