// The positioned reader: PositionReader places it at a StreamPos, and
// ReadDecoded delivers the decoded input from there into the I/O buffer,
// straight from the host for plain input or through the LZW decoder
// (lzw.h) for compressed input.
#include "../platform/host.h"
#include "lzw.h"
#include "reader.h"

namespace tarflt {
namespace {

// Delivers up to `count` bytes of the host stream; a read that gives fewer
// bytes but not none leaves endOfInput 0 (the caller then sets failed).
uint16_t ReadPlain(uint16_t count, FilterProc *proc) {
    uint16_t got = 0;
    HostRead(proc->inStream, proc->ioBuffer, count, &got);
    if (got == 0) proc->endOfInput = 1;
    proc->readerPos.base = HostTell(proc->inStream);
    proc->readerPos.offset = 0;
    return got;
}

// Seek origins of the host stream.
constexpr uint32_t kFromStart = 0, kFromHere = 1;

}  // namespace

uint16_t ReadDecoded(uint16_t count, FilterProc *proc) {
    // Outside the contract: no read at all, and never more than the buffer.
    if (count == 0) return 0;
    if (count > kIoBufferSize) count = kIoBufferSize;
    uint16_t delivered = proc->compressed == 1 ? DecodeCompressed(count, proc)
                                               : ReadPlain(count, proc);
    if (delivered < count && proc->endOfInput == 0) proc->failed = 1;
    return delivered;
}

bool ReaderPosHolds(const FilterProc *proc) {
    return proc->compressed != 1 || proc->readerPosHigh == 0;
}

bool InputEndsAtReader(FilterProc *proc) {
    if (proc->compressed == 1) return true;
    const uint32_t at = proc->readerPos.base;
    if (at == kTellFailed) return false;
    if (at == 0) return true;  // nothing lies before the start
    HostSeek(proc->inStream, at - 1, kFromStart);
    uint8_t last = 0;
    uint16_t got = 0;
    HostRead(proc->inStream, &last, 1, &got);
    proc->readerPos = StreamPos{HostTell(proc->inStream), 0};
    return got == 1 && proc->readerPos.base == at;
}

void ResetReader(FilterProc *proc) {
    proc->readerPos = StreamPos{0, 0};
    proc->readerPosHigh = 0;
    proc->endOfInput = 0;
    proc->codeBytes = 0;
    proc->codeBit = 0;
    proc->pendingLength = 0;
}

void SkipPlain(uint32_t count, FilterProc *proc) {
    HostSeek(proc->inStream, count, kFromHere);
    proc->readerPos = StreamPos{HostTell(proc->inStream), 0};
}

void ClearFailure(FilterProc *proc) { proc->failed = 0; }

void ForgetReaderPosition(FilterProc *proc) {
    // A base of kTellFailed never counts as the run the reader stands in.
    proc->readerPos = StreamPos{kTellFailed, 0};
    proc->readerPosHigh = 0;
}

void PositionReader(StreamPos target, uint16_t chunk, FilterProc *proc) {
    if (chunk == 0 || chunk > kMaxChunk) {
        proc->failed = 1;
        return;
    }
    proc->chunkSize = chunk;
    // A base of kTellFailed names no place in the stream, only a tell of the
    // host that failed: the reader may stand anywhere then, so it never reads
    // on from where it stands but starts again there (and finds nothing).
    const bool sameRun = target.base == proc->readerPos.base && target.base != kTellFailed;
    // Bytes decoded since readerPos.base (readerPosHigh is 0 for plain input).
    const uint64_t at = DecodedSinceBase(proc);
    if (sameRun && target.offset == at) return;

    uint32_t skip;
    if (sameRun && target.offset >= at) {
        // Ahead in the same run: read on.
        skip = static_cast<uint32_t>(target.offset - at);
    } else {
        // Behind, or another run: start again at target.base.
        HostSeek(proc->inStream, target.base, kFromStart);
        proc->readerPos.base = target.base;
        proc->readerPos.offset = 0;
        proc->readerPosHigh = 0;
        proc->endOfInput = 0;
        if (proc->compressed == 1) {
            RestartDecoder(proc);
            if (proc->endOfInput != 0) return;
        }
        skip = target.offset;
    }

    // Skipped bytes are read through the I/O buffer, never sought over.
    while (proc->chunkSize <= skip && proc->endOfInput == 0) {
        skip -= ReadDecoded(proc->chunkSize, proc);
        if (proc->failed != 0) return;
    }
    if (proc->endOfInput == 0 && skip > 0) skip -= ReadDecoded(static_cast<uint16_t>(skip), proc);
    if (skip > 0) proc->failed = 1;
}

}  // namespace tarflt
