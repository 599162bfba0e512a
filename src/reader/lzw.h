// The LZW decoder as the open and the positioned reader use it. Its state
// and steps are in lzw_decoder.h, the careful path in lzw.cpp, the fast
// loop in lzw_fast.cpp.
#pragma once

#include <cstdint>

#include "platform/base.h"
#include "restart_points.h"

namespace tarflt {

// The size of the decoder's block `block` (0 the code table, 1 the code
// input) for the stream's maxBits.
uint32_t DecoderBlockBytes(const FilterProc *proc, int block);

// Puts the decoder at the restart point where the host stream stands:
// empties its input, its table and what it holds pending, and reads the
// first code, whose byte is then pending; endOfInput tells whether it came.
// Decoded bytes count from 0 there. Buffers must be locked.
void RestartDecoder(FilterProc *proc);

// Whether the decoder can begin at `point` now: the code table holds the
// definitions of the point's run at least up to the entry its first code
// may stand for (or the whole table, once it was full there).
bool CanJumpTo(const FilterProc *proc, const RestartPoint &point);
// Puts the decoder at `point` (CanJumpTo must hold): moves the host stream
// to its group and reads the group's first code, whose string is then
// pending; readerPos becomes {point.base, point.offset}. A damaged first
// code sets failed. Buffers must be locked.
void JumpDecoder(FilterProc *proc, const RestartPoint &point);

// How a read decodes: through the fast loop wherever its conditions hold,
// or one code at a time. Both deliver the same bytes, fail at the same code
// and leave the same state.
enum class DecodePath { kFast, kCareful };

// Delivers up to `count` (1..8192) decoded bytes into ioBuffer from its
// first byte; returns the number delivered, fewer with endOfInput set when
// the input ended, or with failed set when the code stream is damaged. With
// failed set on entry nothing is delivered: at most one code is decoded and
// its string kept pending. Buffers must be locked.
uint16_t DecodeCompressed(uint16_t count, FilterProc *proc, DecodePath path = DecodePath::kFast);

// The decoded bytes since readerPos.base, which may pass 32 bits.
uint64_t DecodedSinceBase(const FilterProc *proc);

}  // namespace tarflt
