// The positioned reader: the one byte source of the decoded input.
//
// Invariant: after every call, proc->reader.readerPos names the next decoded byte
// that ReadDecoded will deliver. For plain input it is {host position, 0}
// after every read. For compressed input readerPos.base is a restart point
// of the code stream (just past the header, or the code group after a clear
// code) and readerPos.offset counts the bytes delivered since (with
// readerPosHigh above its 32 bits; see ReaderPosHolds); the part of a string
// that a read cut short is not yet counted in it.
//
// Outcomes: a short read with endOfInput set means the input ended and the
// bytes delivered are valid; a short read with failed set means damage, a
// short plain read, or a failure earlier in the same entry point.
//
// The stream buffers (the I/O buffer, and for compressed input the
// decoder's code table of 2^maxBits 8-byte entries, its 8 KiB buffer of
// code input, a 4-byte copy position per code, its window of recent output
// and its 64 KiB of restart points) are allocated at open, locked only while
// an entry point that reads runs, and released at close.
#pragma once

#include <cstdint>

#include "platform/base.h"
#include "platform/guard.h"
#include "platform/host.h"

namespace tarflt {

// Creates the buffers of a stream (compressed must be set, and for
// compressed input maxBits): the I/O buffer, then for compressed input the
// decoder's four blocks, all asked for before any is tested. True when
// all were obtained; false releases everything obtained and leaves every
// handle 0. Memory the system refuses is no state of the input, so it does
// not touch the reader's flags.
bool AllocateStreamBuffers(FilterProc *proc);
// Locks the I/O buffer into ioBuffer and, for compressed input, the
// decoder's blocks into blockPtr. Does not test the addresses it gets.
void LockStreamBuffers(FilterProc *proc);
// The reverse: leaves ioBuffer and every blockPtr null.
void UnlockStreamBuffers(FilterProc *proc);
// Holds those locks for the length of an entry point: locks at its
// construction and unlocks on every return.
using StreamLock = platform::Guard<platform::BuffersLock<LockStreamBuffers, UnlockStreamBuffers>>;
// True while the record holds the buffers of an open stream (from a
// successful allocation at open until the close).
bool HasStreamBuffers(const FilterProc *proc);
// Releases every buffer whose handle is not 0 (the I/O buffer, then the
// decoder's blocks in order) and sets the handles to 0. Used by the close.
void ReleaseStreamBuffers(FilterProc *proc);

// Reads the compressed header at the host stream's position (the open has
// rewound it): the magic bytes 0x1F 0x9D, then the flags, whose block-mode
// bit and widest width go into blockMode and maxBits even when the stream is
// refused. Widths 9 to 16 are read. Then checks the first codes straight
// from the host, before any buffer exists: in the first 255 codes (256
// without block mode) none may exceed the entry the decoder would define
// for it. Sets the width and firstFree. Once the header is found valid,
// *start becomes the first restart point, {the host's position after the
// header, 0}, also when the first codes are then refused. A refused stream
// sets failed; an accepted one leaves the flags as they were.
void OpenCodeStream(FilterProc *proc, StreamPos *start);

// Makes the reader stand at `target`, skipping forward in the same run or
// restarting at target.base; for compressed input beginning instead at the
// restart point of target.base's run nearest before it (restart_points.h)
// while the code table holds that run, or once its table is full. Either
// way the bytes, failures and damage are those of a decoding from
// target.base. `chunk` (1..8192) becomes chunkSize; 0 or more than 8192
// sets failed and changes nothing else. A seek of the host that leaves the
// reader short of the target, or damage on the way, sets failed; a failure
// set before stays set. Buffers must be locked.
void PositionReader(StreamPos target, uint16_t chunk, FilterProc *proc);
// Puts the reader of a new stream at {0, 0}: input not ended, no code input
// held, no string pending.
void ResetReader(FilterProc *proc);
// Plain input: moves the host stream `count` bytes forward with one seek and
// makes the reader stand there. The caller keeps the place below the 32-bit
// positions.
void SkipPlain(uint32_t count, FilterProc *proc);

// Clears failed, for a new read: at the start of an entry point, or after a
// failure the caller has dealt with. endOfInput is left as it is.
void ClearFailure(FilterProc *proc);

// The reader's sticky flags, as the layers above read them: a read fell
// short, the code stream is damaged or a seek left the reader short of its
// target in the current entry point (failed); the input is exhausted
// (endOfInput).
inline bool ReadFailed(const FilterProc *proc) { return proc->reader.failed; }
inline bool InputEnded(const FilterProc *proc) { return proc->reader.endOfInput; }
// Where the reader stands (see ReaderPosHolds for when that is a place).
inline StreamPos ReaderPos(const FilterProc *proc) { return proc->reader.readerPos; }
// The I/O buffer while the buffers are locked: ReadDecoded delivers into
// it from its first byte, and the extraction writes the output from it.
inline uint8_t *IoBuffer(const FilterProc *proc) { return proc->reader.ioBuffer; }
// Bytes per read, as PositionReader set them.
inline uint16_t ChunkSize(const FilterProc *proc) { return proc->reader.chunkSize; }
// Whether the input is a compress stream, as the open decided.
inline bool IsCompressed(const FilterProc *proc) { return proc->reader.compressed; }

// The open's input stream, and whether it is a compress stream.
void SetInputStream(FilterProc *proc, HostStream *stream);
void SetCompressed(FilterProc *proc, bool compressed);
// A listing or an extraction call's stream object: when it is another than
// the input, it becomes the input, and the next PositionReader restarts at
// its target's base (ForgetReaderPosition). True when the input changed.
bool AdoptStream(FilterProc *proc, HostStream *stream);

// Makes the next PositionReader restart at its target's base, whatever the
// target: for when readerPos says nothing of the stream now read (the host
// handed in another stream object).
void ForgetReaderPosition(FilterProc *proc);
// Delivers up to `count` (1..8192) decoded bytes into ioBuffer from its
// first byte; returns the number delivered. Buffers must be locked.
uint16_t ReadDecoded(uint16_t count, FilterProc *proc);

// After a read that delivered nothing and set endOfInput: true when the
// input holds every byte before readerPos, so that it ends exactly there.
// Compressed input stands just after the bytes it decoded, so it does.
// Plain input may stand past the end of the file after a seek over member
// data that are not all there: the byte before readerPos is read again
// (one seek and a one-byte read of the host stream), and the reader stands
// at readerPos afterwards. False after a failed tell.
bool InputEndsAtReader(FilterProc *proc);

// True while readerPos names where the reader stands. Its offset is 32-bit:
// once more bytes than that have been decoded since the last restart point
// of compressed input, no StreamPos names the place, and a caller must not
// record one.
bool ReaderPosHolds(const FilterProc *proc);
// Whether a StreamPos names the reader's place, so that it can be recorded
// and compared with recorded positions: ReaderPosHolds, and not the
// position of a failed tell (0xFFFFFFFF names no place in the stream: a
// positioning there finds nothing, and it would match any other position a
// failed tell gave).
inline bool ReaderPlaceNamed(const FilterProc *proc) {
    return ReaderPosHolds(proc) && proc->reader.readerPos.base != kTellFailed;
}

}  // namespace tarflt
