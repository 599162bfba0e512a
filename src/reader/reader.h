// The positioned reader: the one byte source of the decoded input.
//
// Invariant: after every call, proc->readerPos names the next decoded byte
// that ReadDecoded will deliver. For plain input it is {host position, 0}
// after every read. For compressed input readerPos.base is a restart point
// of the code stream (just past the header, or the code group after a clear
// code) and readerPos.offset counts the bytes delivered since; bytes that a
// DecodeStep left on the decode stack are not yet counted in it.
//
// Outcomes: a short read with endOfInput set means the input ended and the
// bytes delivered are valid; a short read with failed set means damage, a
// short plain read, or a failure earlier in the same entry point.
//
// The stream buffers (the I/O buffer, the EntryIndex, and for compressed
// input seven 32 KiB LZW blocks) are allocated at open, locked only while an
// entry point that reads runs, and released at close.
#pragma once

#include <cstdint>

#include "../platform/base.h"

namespace tarflt {

// Creates the buffers of a stream (compressed must be set): the EntryIndex
// and the I/O buffer, then for compressed input the seven LZW blocks. A
// failure releases everything obtained and leaves every handle 0.
Status AllocateStreamBuffers(FilterProc *proc);
// Locks the I/O buffer into ioBuffer and, for compressed input, the seven
// blocks into blockPtr. Does not test the addresses it gets.
void LockStreamBuffers(FilterProc *proc);
// The reverse: leaves ioBuffer and every blockPtr null.
void UnlockStreamBuffers(FilterProc *proc);
// True while the record holds the buffers of an open stream (from a
// successful allocation at open until the close).
bool HasStreamBuffers(const FilterProc *proc);
// Releases every buffer whose handle is not 0 (EntryIndex, I/O buffer, then
// the LZW blocks in order) and sets the handles to 0. Used by the close.
void ReleaseStreamBuffers(FilterProc *proc);

// Makes the reader stand at `target`, skipping forward in the same run or
// restarting at target.base. `chunk` (1..8192) becomes chunkSize; 0 or more
// than 8192 returns kFail and changes nothing. Buffers must be locked.
Status PositionReader(StreamPos target, uint16_t chunk, FilterProc *proc);
// Makes the next PositionReader restart at its target's base, whatever the
// target: for when readerPos says nothing of the stream now read (the host
// handed in another stream object).
void ForgetReaderPosition(FilterProc *proc);
// Delivers up to `count` (1..8192) decoded bytes into ioBuffer from its
// first byte; returns the number delivered. Buffers must be locked.
uint16_t ReadDecoded(uint16_t count, FilterProc *proc);

// ---- The LZW decoder (compressed input) ----

// Puts the decoder into its start state at a restart point and decodes the
// first code onto the stack; endOfInput tells whether it could be read.
void ResetDecoder(FilterProc *proc);
// Reads one code and pushes its string onto the (empty) decode stack, or
// sets endOfInput or failed and pushes nothing. Codes come from the host
// and are untrusted: out-of-range codes and string walks that would leave
// the stack or never end set failed.
void DecodeStep(FilterProc *proc);
// The next code of codeWidth bits; sets endOfInput when the host delivers
// no further byte (the code is then of no use).
uint16_t GetCode(FilterProc *proc);
// The next two bytes of the code stream, first byte in the low half; the
// number of bits obtained (16, 8 or 0) goes to *bits.
uint16_t FetchCodeWord(FilterProc *proc, int16_t *bits);
// The next byte of the current code group, fetching a group of codeWidth
// bytes when none is held; false when no byte came.
bool FetchCodeByte(FilterProc *proc, uint8_t *byte);
// The open-time check of the first codes, read straight from the host
// stream before any buffer exists. kOk accept, kFail refuse.
Status CheckFirstCodes(FilterProc *proc);

}  // namespace tarflt
