// The positioned reader: PositionReader places it at a StreamPos, and
// ReadDecoded delivers the decoded input from there into the I/O buffer,
// straight from the host for plain input or through the LZW decoder
// (lzw.h) for compressed input.
#include "platform/host.h"
#include "lzw.h"
#include "reader.h"
#include "restart_points.h"

namespace tarflt {
namespace {

// Delivers up to `count` bytes of the host stream; a read that gives fewer
// bytes but not none leaves endOfInput 0 (the caller then sets failed).
uint16_t ReadPlain(uint16_t count, FilterProc *proc) {
    uint16_t got = 0;
    HostRead(proc->reader.inStream, proc->reader.ioBuffer, count, &got);
    if (got == 0) proc->reader.endOfInput = true;
    proc->reader.readerPos.base = HostTell(proc->reader.inStream);
    proc->reader.readerPos.offset = 0;
    return got;
}

// Seek origins of the host stream.
constexpr uint32_t kFromStart = 0, kFromHere = 1;
// A jump to a restart point costs a host seek and a fresh piece of code
// input: it is made when it spares at least this much decoding.
constexpr uint64_t kJumpGain = kIoBufferSize;

}  // namespace

uint16_t ReadDecoded(uint16_t count, FilterProc *proc) {
    // Outside the contract: no read at all, and never more than the buffer.
    if (count == 0) return 0;
    if (count > kIoBufferSize) count = kIoBufferSize;
    uint16_t delivered = proc->reader.compressed == 1 ? DecodeCompressed(count, proc)
                                               : ReadPlain(count, proc);
    if (delivered < count && !proc->reader.endOfInput) proc->reader.failed = true;
    return delivered;
}

bool ReaderPosHolds(const FilterProc *proc) {
    return proc->reader.compressed != 1 || proc->reader.readerPosHigh == 0;
}

bool InputEndsAtReader(FilterProc *proc) {
    if (proc->reader.compressed == 1) return true;
    const uint32_t at = proc->reader.readerPos.base;
    if (at == kTellFailed) return false;
    if (at == 0) return true;  // nothing lies before the start
    HostSeek(proc->reader.inStream, at - 1, kFromStart);
    uint8_t last = 0;
    uint16_t got = 0;
    HostRead(proc->reader.inStream, &last, 1, &got);
    proc->reader.readerPos = StreamPos{HostTell(proc->reader.inStream), 0};
    return got == 1 && proc->reader.readerPos.base == at;
}

void ResetReader(FilterProc *proc) {
    proc->reader.readerPos = StreamPos{0, 0};
    proc->reader.readerPosHigh = 0;
    proc->reader.endOfInput = false;
    proc->reader.lzw.bytes = 0;
    proc->reader.lzw.bit = 0;
    proc->reader.lzw.pendLength = 0;
}

void SkipPlain(uint32_t count, FilterProc *proc) {
    HostSeek(proc->reader.inStream, count, kFromHere);
    proc->reader.readerPos = StreamPos{HostTell(proc->reader.inStream), 0};
}

void ClearFailure(FilterProc *proc) { proc->reader.failed = false; }

void ForgetReaderPosition(FilterProc *proc) {
    // A base of kTellFailed never counts as the run the reader stands in.
    proc->reader.readerPos = StreamPos{kTellFailed, 0};
    proc->reader.readerPosHigh = 0;
    // Nor is the code table known to hold a run of the stream now read.
    proc->reader.restarts.tableFurthest = 0;
}

void SetInputStream(FilterProc *proc, HostStream *stream) { proc->reader.inStream = stream; }

void SetCompressed(FilterProc *proc, bool compressed) { proc->reader.compressed = compressed; }

bool AdoptStream(FilterProc *proc, HostStream *stream) {
    // readerPos tells where the input stands; it says nothing of another
    // stream object, which must be positioned from its restart point.
    if (stream == proc->reader.inStream) return false;
    proc->reader.inStream = stream;
    ForgetReaderPosition(proc);
    return true;
}

void PositionReader(StreamPos target, uint16_t chunk, FilterProc *proc) {
    if (chunk == 0 || chunk > kMaxChunk) {
        proc->reader.failed = true;
        return;
    }
    proc->reader.chunkSize = chunk;
    // A base of kTellFailed names no place in the stream, only a tell of the
    // host that failed: the reader may stand anywhere then, so it never reads
    // on from where it stands but starts again there (and finds nothing).
    const bool sameRun = target.base == proc->reader.readerPos.base && target.base != kTellFailed;
    // Bytes decoded since readerPos.base (readerPosHigh is 0 for plain input).
    const uint64_t at = DecodedSinceBase(proc);
    if (sameRun && target.offset == at) return;

    // Compressed input: the restart point of the target's run nearest before
    // it, from which decoding can begin while the code table holds the run.
    RestartPoint point{};
    const bool havePoint = proc->reader.compressed == 1 && FindRestartPoint(proc, target, &point);
    // Whether beginning at the point spares decoding from `from` bytes into
    // the target's run, while the decoder stands in that run.
    auto worthJumping = [&](uint64_t from) {
        return havePoint && proc->reader.readerPos.base == target.base && point.offset >= from + kJumpGain &&
               CanJumpTo(proc, point);
    };
    // The bytes still to skip. They are counted as they are delivered, as a
    // decoding from target.base would count them, across a clear code too.
    uint64_t skip = 0;
    if (!sameRun || target.offset < at) {
        // Behind, or another run: start again at target.base.
        HostSeek(proc->reader.inStream, target.base, kFromStart);
        proc->reader.readerPos.base = target.base;
        proc->reader.readerPos.offset = 0;
        proc->reader.readerPosHigh = 0;
        proc->reader.endOfInput = false;
        skip = target.offset;
        // Compressed input begins at the point instead when the table holds
        // its run: the restart at target.base costs no decoding then.
        if (proc->reader.compressed == 1) {
            if (worthJumping(0)) {
                JumpDecoder(proc, point);
                skip = target.offset - point.offset;
            } else {
                RestartDecoder(proc);
                if (proc->reader.endOfInput != 0) return;
            }
        }
    } else {
        skip = target.offset - at;
    }

    // Skipped bytes are read through the I/O buffer, never sought over:
    // plain input in reads of chunkSize, compressed input in whole buffers.
    // A run that is decoded from its restart point until its table is full
    // can go on at a point beyond.
    const uint16_t piece = proc->reader.compressed == 1 ? kIoBufferSize : proc->reader.chunkSize;
    while (skip > 0 && proc->reader.endOfInput == 0 && proc->reader.failed == 0) {
        if (worthJumping(target.offset - skip)) {
            JumpDecoder(proc, point);
            skip = target.offset - point.offset;
            continue;
        }
        const uint16_t n = skip < piece ? static_cast<uint16_t>(skip) : piece;
        skip -= ReadDecoded(n, proc);
    }
    if (skip > 0) proc->reader.failed = true;
}

}  // namespace tarflt
