// Restart points inside the runs of compressed input: code groups at which
// decoding can begin again without decoding the run from its clear code.
//
// Between two clear codes the code table only grows, and each entry is
// defined the same way every time the run is decoded. So the table that a
// decoding of a run has built up to entry F serves every earlier point of
// that run: to begin at a code group there, the decoder needs only the
// group's position in the host stream, the next entry to define at it (which
// gives the width) and the decoded offset of its first string. The first
// code read there is decoded from the table and defines nothing (its entry
// is already in it); the codes after it define the next entries again, the
// same as before. Once the table is full it stays as it is until the next
// clear code, so a group past that point can be reached after decoding the
// run only until the table is full.
//
// The decoder records a restart point once every `interval` decoded bytes
// of a run (16 KiB at first) at the next group start, while it decodes the
// run from one of its own restart points without damage. Points are kept
// in stream order, at most `capacity` (4096, 64 KiB); at the edge every
// second one is dropped and the interval doubles, so the points of an
// input of any length fit, the gap between two growing with the input
// (about its decoded length / 2048 at most).
#pragma once

#include <cstdint>

#include "platform/base.h"

namespace tarflt {

struct RestartPoint {
    uint32_t base;       // the run's restart point (readerPos.base there)
    uint32_t offset;     // decoded bytes from it to the group's first string
    uint32_t groupPos;   // the host stream position of the group
    uint32_t freeEntry;  // the next entry to define at the group
    uint32_t width;      // the code width there
};

constexpr uint32_t kRestartPoints = 4096;
constexpr uint32_t kRestartPointBytes = 16;
constexpr uint32_t kFirstRestartInterval = 16 * 1024;
// No point is due: the current run is not decoded cleanly, or its offsets
// no longer fit 32 bits.
constexpr uint32_t kNoRestartDue = 0xFFFFFFFFu;

// Empties the table of a new stream: no point, the first interval.
void ResetRestartPoints(FilterProc *proc);
// Keeps `point`, which must lie after every point held (else it is not
// kept); thins the table first when it is full.
void AddRestartPoint(FilterProc *proc, const RestartPoint &point);
// The offset in run `base`, at `offset` decoded bytes into it, at which the
// next restart point is due: an interval after the run's last point or its
// start, or kNoRestartDue when the points already go further than any
// point of this run could be kept (a later run has points).
uint32_t NextRestartDue(const FilterProc *proc, uint32_t base, uint64_t offset);
// The last point of run target.base at or before target.offset; false when
// there is none. The points must be locked.
bool FindRestartPoint(const FilterProc *proc, StreamPos target, RestartPoint *point);

}  // namespace tarflt
