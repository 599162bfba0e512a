// The positioned reader: PositionReader places it at a StreamPos, and
// ReadDecoded delivers the decoded input from there into the I/O buffer,
// straight from the host for plain input or through the LZW decoder.
#include <cstring>

#include "../platform/host.h"
#include "lzw_internal.h"
#include "reader.h"

namespace tarflt {
namespace {

// Most strings are a few bytes long: up to this length they are copied
// with two overlapping moves of a fixed size instead of a call of memcpy.
constexpr uint32_t kShortRun = 16;

// A short string is moved as one 8-byte word.
constexpr uint32_t kHeadBytes = sizeof(uint64_t);

// Stores the 8 bytes of `head`, its low byte first.
inline void StoreHead(uint8_t *to, uint64_t head) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(to, &head, kHeadBytes);
#else
    for (uint32_t i = 0; i < kHeadBytes; ++i) to[i] = static_cast<uint8_t>(head >> (8 * i));
#endif
}

// The fixed sizes of the two overlapping moves.
constexpr uint32_t kMove8 = sizeof(uint64_t);
constexpr uint32_t kMove4 = sizeof(uint32_t);
static_assert(2 * kMove8 == kShortRun, "two 8-byte moves cover a short run");

// Copies `n` bytes; the two areas do not overlap.
inline void CopyRun(uint8_t *to, const uint8_t *from, uint32_t n) {
    if (n > kShortRun) {
        std::memcpy(to, from, n);
    } else if (n >= kMove8) {
        std::memcpy(to, from, kMove8);
        std::memcpy(to + n - kMove8, from + n - kMove8, kMove8);
    } else if (n >= kMove4) {
        std::memcpy(to, from, kMove4);
        std::memcpy(to + n - kMove4, from + n - kMove4, kMove4);
    } else if (n != 0) {
        to[0] = from[0];
        to[n / 2] = from[n / 2];
        to[n - 1] = from[n - 1];
    }
}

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

// Delivers up to `count` decoded bytes, copying whole runs from the decode
// stack and running one DecodeStep whenever it is empty; stops at the end of
// the input or at damage. When failed was set before the call nothing is
// delivered (after the one DecodeStep that an empty stack asks for).
uint16_t ReadCompressed(uint16_t count, FilterProc *proc) {
    lzw::Decoder d;
    d.Load(proc);
    if (proc->failed != 0) {
        // A failure earlier in the entry point: at most the one DecodeStep
        // that an empty stack asks for, and nothing delivered.
        if (d.stackTop == kStackEmpty) d.Step<false>();
        d.Store();
        return 0;
    }
    const uint8_t *const stack = d.t.stack;
    uint8_t *const out = proc->ioBuffer;
    uint32_t delivered = 0;
    while (delivered < count) {
        bool fresh = false;
        if (d.stackTop == kStackEmpty) {
            const lzw::Decoder::Took took = d.Step<true>();
            if (took == lzw::Decoder::kTookByte) {
                // One byte: straight into the buffer, as if pushed and copied.
                out[delivered++] = static_cast<uint8_t>(d.head);
                ++d.offset;
                continue;
            }
            if (took == lzw::Decoder::kTookNothing) break;
            fresh = true;
        }
        const uint32_t held = kStackEmpty - d.stackTop;
        uint32_t take = count - delivered;
        if (take > held) take = held;
        uint8_t *to = out + delivered;
        if (fresh && held <= kHeadBytes && count - delivered >= kHeadBytes) {
            // The whole short string, from the decoder's registers; the bytes
            // stored past it lie within this read and are overwritten next.
            StoreHead(to, d.head);
        } else {
            CopyRun(to, stack + d.stackTop, take);
        }
        d.stackTop += take;
        d.offset += take;
        delivered += take;
    }
    d.Store();
    return static_cast<uint16_t>(delivered);
}

}  // namespace

uint16_t ReadDecoded(uint16_t count, FilterProc *proc) {
    // Outside the contract: no read at all, and never more than the buffer.
    if (count == 0) return 0;
    if (count > kIoBufferSize) count = kIoBufferSize;
    uint16_t delivered = proc->compressed == 1 ? ReadCompressed(count, proc)
                                               : ReadPlain(count, proc);
    if (delivered < count && proc->endOfInput == 0) proc->failed = 1;
    return delivered;
}

Status PositionReader(StreamPos target, uint16_t chunk, FilterProc *proc) {
    if (chunk == 0 || chunk > kMaxChunk) return kFail;
    proc->chunkSize = chunk;
    // A base of kTellFailed names no place in the stream, only a tell of the
    // host that failed: the reader may stand anywhere then, so it never reads
    // on from where it stands but starts again there (and finds nothing).
    const bool sameRun = target.base == proc->readerPos.base && target.base != kTellFailed;
    if (sameRun && target.offset == proc->readerPos.offset) return kOk;

    uint32_t skip;
    if (sameRun && target.offset >= proc->readerPos.offset) {
        // Ahead in the same run: read on.
        skip = target.offset - proc->readerPos.offset;
    } else {
        // Behind, or another run: start again at target.base.
        HostSeek(proc->inStream, target.base, 0);
        proc->readerPos.base = target.base;
        proc->readerPos.offset = 0;
        proc->endOfInput = 0;
        if (proc->compressed == 1) {
            ResetDecoder(proc);
            if (proc->endOfInput != 0) return kOk;
        }
        skip = target.offset;
    }

    // Skipped bytes are read through the I/O buffer, never sought over.
    while (proc->chunkSize <= skip && proc->endOfInput == 0) {
        skip -= ReadDecoded(proc->chunkSize, proc);
        if (proc->failed != 0) return kFail;
    }
    if (proc->endOfInput == 0 && skip > 0) skip -= ReadDecoded(static_cast<uint16_t>(skip), proc);
    if (skip > 0) proc->failed = 1;
    return proc->failed != 0 ? kFail : kOk;
}

}  // namespace tarflt
