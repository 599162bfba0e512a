// The host's services as the filter reaches them: the three operations on
// the input stream, and calls through the output-routine slots.
//
// The results of the host's read and seek are not acted on: readers go by
// the byte count alone (0 bytes ends the input), a failed seek goes
// unnoticed, and a failed tell yields the position 0xFFFFFFFF.
//
// A routine slot is called through the exact type of its slot. An empty
// slot, or one that holds NoOpRoutine, is not called at all and answers 0,
// which lets a listing go on.
#pragma once

#include <cstdint>

#include "record.h"
#include "tarflt.h"

namespace tarflt {

constexpr uint32_t kTellFailed = 0xFFFFFFFFu;

// Reads up to `count` bytes of `stream` into `buffer`; stores the number
// the host reports (starting from 0) through `got`. Host-reported counts
// above `count` are cut to `count`.
void HostRead(HostStream *stream, void *buffer, uint16_t count, uint16_t *got);
// Moves `stream` to `offset`, from the start (origin 0) or the current
// position (origin 1). The outcome is not reported.
void HostSeek(HostStream *stream, uint32_t offset, uint32_t origin);
// The host stream's position, or kTellFailed when its tell fails.
uint32_t HostTell(HostStream *stream);

// The filter's do-nothing routine that stands in every slot the host has
// not filled. Not exported.
extern "C" void FLT_CALL NoOpRoutine(void);

// The host's routines and user values as the frame installs them: `routine`
// into slot `slot` (1..102), NoOpRoutine into every slot, the two values
// that every routine receives last.
void SetRoutine(FilterProc *proc, int slot, FltRoutine routine);
void EmptyRoutines(FilterProc *proc);
void SetUserValues(FilterProc *proc, uint32_t value1, uint32_t value2);

// Calls through slot `slot` (1..102) of proc->routines.outputRoutine, appending
// userData1 and userData2. Each returns the routine's result (0 when the
// slot is empty or holds NoOpRoutine).
int32_t CallStatus(FilterProc *proc, uint32_t code);                                 // 5
int32_t CallValue(FilterProc *proc, const uint32_t *value);                           // 9
int32_t CallText(FilterProc *proc, int slot, const char *text, uint32_t length,
                 uint32_t more);                                                      // 10, 11
int32_t CallPlain(FilterProc *proc, int slot);                                        // 13, 17
int32_t CallSection(FilterProc *proc, uint32_t kind, uint32_t a, uint32_t b);         // 18
int32_t CallName(FilterProc *proc, const char *name);                                 // 19
int32_t CallFailed(FilterProc *proc);                                                 // 20 with 0
int32_t CallAttribute(FilterProc *proc, uint32_t code, uint32_t value);              // 99 (code, value, 0, 0)
int32_t CallColumn(FilterProc *proc, uint32_t width, uint32_t titleId, uint32_t five);// 100
int32_t CallFormat(FilterProc *proc, uint32_t w1, uint32_t w2, uint32_t w3);          // 101

}  // namespace tarflt
