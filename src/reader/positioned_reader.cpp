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
// with fixed-size moves instead of a call of memcpy.
constexpr uint32_t kShortRun = 16;
static_assert(kShortRun <= lzw::kWalkPad, "a short string's move stays inside the stack");

// A short string's first bytes are moved as one word from a register.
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

// Whether two codes are walked side by side. The pair's loop holds two
// chains, two stack pointers and two heads at once: with the sixteen
// registers of a 64-bit processor that pays (text decodes 12 % faster,
// executables 5 %), with the eight of 32-bit x86 the spills cost more than
// the overlap brings (text 6 % faster, but executables and tar archives 7 to
// 8 % slower), so a 32-bit build walks one code at a time.
constexpr bool kPairWalks = sizeof(void *) >= 8;

// Copies a string that a fast walk built at `from` to `to`, where `room`
// bytes are free, at least `length`; gives `length`. A short string's first
// 8 bytes come from `head`, the rest (stored first in the walk) from the
// stack; when room allows, the bytes written past the string lie within the
// read and are overwritten next.
inline uint32_t PutString(uint8_t *to, uint32_t room, const uint8_t *from, uint32_t length,
                          uint64_t head) {
    if (length <= kShortRun && room >= kShortRun) {
        StoreHead(to, head);
        if (length > kHeadBytes) std::memcpy(to + length - kMove8, from + length - kMove8, kMove8);
    } else {
        std::memcpy(to, from, length);
    }
    return length;
}

// The decoder's fields that change with every code, held in locals while
// the read loop runs so that they stay in registers; the Decoder gets them
// back (Put) before any of its own steps runs, and they are taken again
// (Take) after it.
struct Running {
    // The bit reader: bitBuffer, bitCount, groupNext, groupLeft.
    struct Bits {
        uint32_t bits;
        int32_t held;
        const uint8_t *next;
        uint32_t left;

        // Takes the next code of `w` bits (`m` its mask) when its bits are
        // held or lie in the current group, as GetCode does; false, with
        // nothing changed, when they need the next group.
        TARFLT_HOT bool Take(int32_t w, uint32_t m, uint32_t *code) {
            if (held >= w) {
                *code = bits & m;
                bits >>= w;
                held -= w;
                return true;
            }
            if (left < 2) return false;
            const uint32_t word = next[0] | (uint32_t{next[1]} << lzw::kBitsPerByte);
            next += 2;
            left -= 2;
            *code = (bits | (word << held)) & m;
            bits = word >> (w - held);
            held += lzw::kBitsPerWord - w;
            return true;
        }
    } in;
    int32_t width;
    uint32_t mask;  // the mask of width bits
    uint32_t maxCode, freeEntry, oldCode, finChar;

    TARFLT_HOT void Take(const lzw::Decoder &d) {
        in.bits = d.bitBuffer;
        in.held = d.bitCount;
        in.next = d.groupNext;
        in.left = d.groupLeft;
        width = d.width;
        mask = lzw::kMask[width];
        maxCode = d.maxCode;
        freeEntry = d.freeEntry;
        oldCode = d.oldCode;
        finChar = d.finChar;
    }
    TARFLT_HOT void Put(lzw::Decoder *d) const {
        d->bitBuffer = in.bits;
        d->bitCount = in.held;
        d->groupNext = in.next;
        d->groupLeft = in.left;
        d->width = width;
        d->maxCode = maxCode;
        d->freeEntry = freeEntry;
        d->oldCode = oldCode;
        d->finChar = finChar;
    }
};

// Delivers up to `count` decoded bytes, running the decoder's steps one
// code at a time and copying each string out; stops at the end of the input
// or at damage. When failed was set before the call nothing is delivered
// (after the one DecodeStep that an empty stack asks for).
//
// The inner loop works on the Running copy of the fields; for the rare
// events (a group to read from the host, a clear code, damage, a chain for
// the careful walk) it hands them back to the Decoder, runs the Decoder's
// own step, and takes them again. A string that the fast walk builds is
// copied straight to the buffer; only the part that does not fit the read
// is left on the stack, moved up to its end, so that between calls the
// stack holds what one DecodeStep and the copy of the description leave
// there.
uint16_t ReadCompressed(uint16_t count, FilterProc *proc) {
    lzw::Decoder d;
    d.Load(proc);
    if (proc->failed != 0) {
        // A failure earlier in the entry point: at most the one DecodeStep
        // that an empty stack asks for, and nothing delivered.
        if (d.stackTop == kStackEmpty) d.Step();
        d.Store();
        return 0;
    }
    uint8_t *const stack = d.t.stack;
    const uint8_t *const walkEnd = stack + (kStackEmpty - lzw::kWalkPad);
    const uint8_t *const pairEnd = stack + (lzw::kPairEnd - lzw::kWalkPad);
    uint8_t *const out = proc->ioBuffer;
    uint8_t *const end = out + count;
    // The clear code, or a value no code takes without block mode.
    const uint32_t clearCode = d.blockMode ? lzw::kClearCode : kMaxCodes;
    uint8_t *to = out;
    bool stop = false;  // the input ended or is damaged
    while (to < end && !stop) {
        if (d.stackTop != kStackEmpty) {
            // Bytes held on the stack: left by an earlier read, or a string
            // of the careful walk.
            const uint32_t held = kStackEmpty - d.stackTop;
            uint32_t take = static_cast<uint32_t>(end - to);
            if (take > held) take = held;
            CopyRun(to, stack + d.stackTop, take);
            d.stackTop += take;
            d.offset += take;
            to += take;
            continue;
        }
        // The stack is empty from here to the end of the inner loop; the
        // bytes delivered from `counted` on are added to offset at its end.
        Running r;
        r.Take(d);
        uint8_t *counted = to;
        while (to < end) {
            uint32_t code;
            if (!r.in.Take(r.width, r.mask, &code)) {
                // The code's bits come (partly) from the next group.
                r.Put(&d);
                code = d.ReadCode();
                r.Take(d);
                if (d.ended) {
                    stop = true;
                    break;
                }
            }
            uint8_t first;
            if (code < lzw::kFirstTableCode) {
                // A byte code: straight into the buffer, as if pushed and copied.
                first = static_cast<uint8_t>(code);
                *to++ = first;
            } else if (code > r.freeEntry + 1) {
                proc->failed = 1;  // out of range: nothing pushed, nothing defined
                stop = true;
                break;
            } else if (code == clearCode) {
                r.Put(&d);
                d.Clear();  // offset 0 at the new restart point
                r.Take(d);
                counted = to;
                if (d.ended || proc->failed != 0) {
                    stop = true;
                    break;
                }
                // The first code after it lies on the stack, alone.
                *to++ = stack[d.stackTop];
                d.stackTop = kStackEmpty;
                continue;
            } else {
                // A pair: when this code's entry does not widen the code and
                // the next code's bits are held, a next code that is a table
                // code below the entry this one defines does not depend on
                // it, and both strings are walked side by side. The next
                // code is only taken when both strings fit the read.
                const uint8_t *from = nullptr;  // this code's string, once walked
                uint64_t head = 0;
                Running::Bits after = r.in;  // the bit reader past the next code
                uint32_t code2;
                if (kPairWalks && code < r.freeEntry &&
                    (r.freeEntry < r.maxCode || r.freeEntry >= d.maxMaxCode) &&
                    after.Take(r.width, r.mask, &code2) && code2 >= lzw::kFirstTableCode &&
                    code2 < r.freeEntry && code2 != clearCode) {
                    uint8_t *fromA, *fromB;
                    uint64_t headA, headB;
                    if (d.PairWalk(code, code2, &fromA, &headA, &fromB, &headB)) {
                        const uint32_t lengthA = static_cast<uint32_t>(walkEnd - fromA);
                        const uint32_t lengthB = static_cast<uint32_t>(pairEnd - fromB);
                        const uint32_t room = static_cast<uint32_t>(end - to);
                        if (lengthA + lengthB <= room) {
                            to += PutString(to, room, fromA, lengthA, headA);
                            to += PutString(to, room - lengthA, fromB, lengthB, headB);
                            // This code's entry (no widening), then the next
                            // one's below.
                            if (r.freeEntry < d.maxMaxCode) {
                                lzw::SetPrefix(d.t, r.freeEntry, static_cast<uint16_t>(r.oldCode));
                                lzw::SetSuffix(d.t, r.freeEntry, *fromA);
                                ++r.freeEntry;
                            }
                            r.in = after;
                            r.oldCode = code;
                            code = code2;
                            first = *fromB;
                            goto define;
                        }
                        // Too long for the read: this string alone.
                        from = fromA;
                        head = headA;
                    }
                }
                if (from == nullptr) from = d.FastWalk(code, r.freeEntry, r.oldCode, r.finChar, &head);
                if (from == nullptr) {
                    r.Put(&d);
                    if (!d.Walk(code, &first)) {
                        proc->failed = 1;
                        stop = true;
                        break;
                    }
                    d.Define(code, first);
                    r.Take(d);
                    break;  // the string lies on the stack
                }
                first = *from;
                const uint32_t length = static_cast<uint32_t>(walkEnd - from);
                const uint32_t room = static_cast<uint32_t>(end - to);
                if (length <= room) {
                    to += PutString(to, room, from, length, head);
                } else {
                    // The read ends inside the string: the rest stays on the
                    // stack, at its end.
                    std::memcpy(to, from, room);
                    const uint32_t rest = length - room;
                    d.stackTop = kStackEmpty - rest;
                    std::memmove(stack + d.stackTop, from + room, rest);
                    to = end;
                }
            }
        define:
            // Steps 8 and 9: define the entry freeEntry, widen when due.
            r.finChar = first;
            if (r.freeEntry < d.maxMaxCode) {
                lzw::SetPrefix(d.t, r.freeEntry, static_cast<uint16_t>(r.oldCode));
                lzw::SetSuffix(d.t, r.freeEntry, first);
                if (++r.freeEntry > r.maxCode) {
                    ++r.width;
                    r.mask = lzw::kMask[r.width];
                    r.maxCode = r.width >= d.widest ? d.maxMaxCode : (uint32_t{1} << r.width) - 1;
                }
            }
            r.oldCode = code;
        }
        r.Put(&d);
        d.offset += static_cast<uint32_t>(to - counted);
    }
    d.Store();
    return static_cast<uint16_t>(to - out);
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

void ForgetReaderPosition(FilterProc *proc) {
    // A base of kTellFailed never counts as the run the reader stands in.
    proc->readerPos = StreamPos{kTellFailed, 0};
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
