// Inline pieces of the LZW decoder shared by the decoder's entry points and
// the compressed read loop, so that the hot path makes no call per code
// other than the host read of a new code group.
#pragma once

#include <cstdint>

#include "../platform/base.h"
#include "../platform/host.h"

namespace tarflt {
namespace lzw {

// Codes are 9 bits wide after every restart and at most 16 bits wide: the
// tables hold 65536 entries and a code group has room for 16 bytes.
constexpr int16_t kFirstWidth = 9;
constexpr int16_t kWidestWidth = 16;
constexpr uint32_t kFirstMaxCode = (uint32_t{1} << kFirstWidth) - 1;  // 511
static_assert(sizeof(FilterProc{}.codeGroup) == kWidestWidth,
              "a code group of the widest width fills codeGroup");
static_assert((uint32_t{1} << kWidestWidth) == kMaxCodes, "the widest code indexes the tables");

// Codes below 256 stand for their byte; 256 is the clear code in block mode.
constexpr uint32_t kFirstTableCode = 256;
constexpr uint16_t kClearCode = 256;
// A prefix entry of -1 marks a code that is not defined.
constexpr uint16_t kUndefined = 0xFFFF;
// Entry n holds the n lowest bits.
constexpr uint16_t kMask[kWidestWidth + 1] = {
    0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F, 0x003F, 0x007F, 0x00FF,
    0x01FF, 0x03FF, 0x07FF, 0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF, 0xFFFF};
// FetchCodeWord reports 16, 8 or 0 bits.
constexpr int16_t kBitsPerByte = 8;

// The seven locked LZW blocks, typed.
struct Tables {
    uint16_t *prefix[kPrefixBlocks];
    uint8_t *suffix[kSuffixBlocks];
    uint8_t *stack;
};

// Types the addresses of the locked blocks. The blocks must be locked.
inline Tables TablesOf(FilterProc *proc) {
    Tables t;
    for (int i = 0; i < kPrefixBlocks; ++i)
        t.prefix[i] = reinterpret_cast<uint16_t *>(proc->blockPtr[i]);
    for (int i = 0; i < kSuffixBlocks; ++i) t.suffix[i] = proc->blockPtr[kPrefixBlocks + i];
    t.stack = proc->blockPtr[kStackBlock];
    return t;
}

// Prefix and suffix entries of `code` (below 65536).
inline uint16_t PrefixOf(const Tables &t, uint32_t code) {
    return t.prefix[code / kPrefixPerBlock][code % kPrefixPerBlock];
}
inline void SetPrefix(const Tables &t, uint32_t code, uint16_t value) {
    t.prefix[code / kPrefixPerBlock][code % kPrefixPerBlock] = value;
}
inline uint8_t SuffixOf(const Tables &t, uint32_t code) {
    return t.suffix[code / kSuffixPerBlock][code % kSuffixPerBlock];
}
inline void SetSuffix(const Tables &t, uint32_t code, uint8_t value) {
    t.suffix[code / kSuffixPerBlock][code % kSuffixPerBlock] = value;
}

// Sets codes 256..maxMaxCode-1 undefined and 0..255 (and 256's suffix) to
// their start values. maxMaxCode must not exceed 65536.
void ResetTables(const Tables &t, uint32_t maxMaxCode);

// The widest code width, kept within 9..16 whatever maxBits holds (the open
// accepts only 10, 12, 14 and 16).
inline int16_t WidestWidth(const FilterProc *proc) {
    int16_t bits = proc->maxBits;
    if (bits < kFirstWidth) return kFirstWidth;
    if (bits > kWidestWidth) return kWidestWidth;
    return bits;
}

// The code width in force, kept within 9..16 so that a group fits codeGroup
// and the masks stay within their table.
inline int16_t Width(const FilterProc *proc) {
    int16_t width = proc->codeWidth;
    if (width < kFirstWidth) return kFirstWidth;
    if (width > kWidestWidth) return kWidestWidth;
    return width;
}

// FetchCodeByte: the next byte of the group, reading a group of codeWidth
// bytes from the host when none is held. False when the host gave nothing.
inline bool NextByte(FilterProc *proc, uint8_t *byte) {
    if (proc->codeGroupLeft == 0) {
        uint16_t got = 0;
        HostRead(proc->inStream, proc->codeGroup, static_cast<uint16_t>(Width(proc)), &got);
        proc->codeGroupLeft = got;
        if (got == 0) return false;
        proc->codeGroupNext = proc->codeGroup;
    }
    *byte = *proc->codeGroupNext++;
    --proc->codeGroupLeft;
    return true;
}

// FetchCodeWord: two bytes, the first in the low half; a byte that did not
// come counts as 0. The second byte may open the next group.
inline uint16_t NextWord(FilterProc *proc, int16_t *bits) {
    uint8_t low = 0, high = 0;
    int16_t got = 0;
    if (NextByte(proc, &low)) got = static_cast<int16_t>(got + kBitsPerByte);
    if (NextByte(proc, &high)) got = static_cast<int16_t>(got + kBitsPerByte);
    *bits = got;
    return static_cast<uint16_t>(low | (high << kBitsPerByte));
}

// GetCode: the next code of codeWidth bits. When the host cannot supply all
// of its bits the input has ended: endOfInput is set, the bit reader is left
// empty (never a negative count) and the code is of no use.
inline uint16_t ReadCode(FilterProc *proc) {
    const int16_t width = Width(proc);
    const int16_t held = proc->bitCount > 0 ? proc->bitCount : 0;
    if (held >= width) {
        uint16_t code = static_cast<uint16_t>(proc->bitBuffer & kMask[width]);
        proc->bitBuffer = static_cast<uint16_t>(proc->bitBuffer >> width);
        proc->bitCount = static_cast<int16_t>(held - width);
        return code;
    }
    const int16_t need = static_cast<int16_t>(width - held);  // 1..16
    const uint16_t oldBits = static_cast<uint16_t>(proc->bitBuffer & kMask[held]);
    int16_t got = 0;
    uint16_t word = NextWord(proc, &got);
    uint16_t code = static_cast<uint16_t>(oldBits | ((word & kMask[need]) << held));
    if (got < need) {
        proc->endOfInput = 1;
        proc->bitBuffer = 0;
        proc->bitCount = 0;
        return code;
    }
    proc->bitBuffer = static_cast<uint16_t>(static_cast<uint32_t>(word) >> need);
    proc->bitCount = static_cast<int16_t>(got - need);
    return code;
}

// The clear code: the next group becomes a restart point, the bits left in
// the current group are dropped, the table is emptied and the next code is
// taken as a byte.
inline void Clear(FilterProc *proc, const Tables &t) {
    proc->readerPos.base = HostTell(proc->inStream);
    proc->readerPos.offset = 0;
    proc->bitCount = 0;
    proc->bitBuffer = 0;
    proc->codeGroupLeft = 0;
    uint32_t end = proc->freeEntry < kMaxCodes ? proc->freeEntry : kMaxCodes;
    for (uint32_t code = proc->firstFree; code < end; ++code) SetPrefix(t, code, kUndefined);
    proc->freeEntry = proc->firstFree;
    proc->maxCode = kFirstMaxCode;
    proc->codeWidth = kFirstWidth;
    proc->oldCode = ReadCode(proc);
    if (proc->endOfInput != 0) return;
    proc->finChar = proc->oldCode;
    --proc->stackTop;
    t.stack[proc->stackTop] = static_cast<uint8_t>(proc->oldCode);
}

// DecodeStep on the typed blocks. The stack must be empty (stackTop 0x8000).
// Untrusted codes: a code above freeEntry + 1, a walk deeper than the stack
// or a walk that can never end sets failed; nothing is pushed and the table
// and counters stay as they were.
inline void Step(FilterProc *proc, const Tables &t) {
    const uint16_t code = ReadCode(proc);
    if (proc->endOfInput != 0) return;
    if (code > proc->freeEntry + 1) {
        proc->failed = 1;
        return;
    }
    if (code == kClearCode && proc->blockMode != 0) {
        Clear(proc, t);
        return;
    }

    const uint32_t firstFree = proc->firstFree;
    const uint16_t oldCode = proc->oldCode;
    const uint8_t finChar = static_cast<uint8_t>(proc->finChar);
    uint8_t *const stack = t.stack;
    const uint32_t start = proc->stackTop <= kStackEmpty ? proc->stackTop : kStackEmpty;
    uint32_t top = start;
    uint32_t walk = code;

    // A code not yet defined is the previous string and its first byte.
    if (PrefixOf(t, walk) == kUndefined) {
        if (top == 0) goto broken;
        stack[--top] = finChar;
        walk = oldCode;
    }
    while (walk >= firstFree) {
        if (top == 0) goto broken;
        uint16_t prefix = PrefixOf(t, walk);
        if (prefix == kUndefined) {
            // Going on with oldCode from oldCode itself would never end.
            if (walk == oldCode) goto broken;
            stack[--top] = finChar;
            walk = oldCode;
        } else {
            stack[--top] = SuffixOf(t, walk);
            walk = prefix;
        }
    }
    if (top == 0) goto broken;
    {
        const uint8_t first = SuffixOf(t, walk);
        stack[--top] = first;
        proc->finChar = first;
        proc->stackTop = static_cast<uint16_t>(top);

        if (proc->freeEntry < proc->maxMaxCode && proc->freeEntry < kMaxCodes) {
            SetPrefix(t, proc->freeEntry, oldCode);
            SetSuffix(t, proc->freeEntry, first);
            ++proc->freeEntry;
            if (proc->freeEntry > proc->maxCode) {
                ++proc->codeWidth;
                proc->maxCode = proc->codeWidth >= WidestWidth(proc)
                                    ? proc->maxMaxCode
                                    : (uint32_t{1} << proc->codeWidth) - 1;
            }
        }
        proc->oldCode = code;
        return;
    }
broken:
    proc->stackTop = static_cast<uint16_t>(start);
    proc->failed = 1;
}

}  // namespace lzw
}  // namespace tarflt
