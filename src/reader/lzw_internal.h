// The LZW decoder's working form, shared by its entry points (lzw.cpp) and
// the compressed read loop (positioned_reader.cpp).
//
// `Decoder` holds the decoder's fields of the FilterProc in locals for the
// length of one call: Load takes them from the record, Store puts them back.
// Between calls the record holds exactly the state that the one-code-at-a-
// time description gives (bitBuffer, bitCount, codeGroupLeft, ...), so the
// host sees the same reads of codeWidth bytes and the same tells, and a
// later call resumes where this one stopped. The hot path is inline: a code
// whose bits are held or lie in the current group, and a string walk that
// keeps one prefix block's address in a register.
#pragma once

#include <cstdint>

#include "../platform/base.h"
#include "../platform/host.h"

namespace tarflt {
namespace lzw {

// Codes are 9 bits wide after every restart and at most 16 bits wide: the
// tables hold 65536 entries and a code group has room for 16 bytes.
constexpr int32_t kFirstWidth = 9;
constexpr int32_t kWidestWidth = 16;
constexpr uint32_t kFirstMaxCode = (uint32_t{1} << kFirstWidth) - 1;  // 511
static_assert(sizeof(FilterProc{}.codeGroup) == kWidestWidth,
              "a code group of the widest width fills codeGroup");
static_assert((uint32_t{1} << kWidestWidth) == kMaxCodes, "the widest code indexes the tables");

// Codes below 256 stand for their byte; 256 is the clear code in block mode.
constexpr uint32_t kFirstTableCode = 256;
constexpr uint32_t kClearCode = 256;
// A prefix entry of -1 marks a code that is not defined.
constexpr uint16_t kUndefined = 0xFFFF;
// Entry n holds the n lowest bits.
constexpr uint16_t kMask[kWidestWidth + 1] = {
    0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F, 0x003F, 0x007F, 0x00FF,
    0x01FF, 0x03FF, 0x07FF, 0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF, 0xFFFF};
// The bit reader takes the code stream two bytes at a time.
constexpr int32_t kBitsPerByte = 8;
constexpr int32_t kBitsPerWord = 16;
// A prefix block lies within one suffix block.
static_assert(kSuffixPerBlock % kPrefixPerBlock == 0, "prefix blocks nest in suffix blocks");

// The seven locked LZW blocks, typed.
struct Tables {
    uint16_t *prefix[kPrefixBlocks];
    uint8_t *suffix[kSuffixBlocks];
    uint8_t *stack;
};

// Types the addresses of the locked blocks (null while unlocked).
inline Tables TablesOf(const FilterProc *proc) {
    Tables t;
    for (int i = 0; i < kPrefixBlocks; ++i)
        t.prefix[i] = reinterpret_cast<uint16_t *>(proc->blockPtr[i]);
    for (int i = 0; i < kSuffixBlocks; ++i) t.suffix[i] = proc->blockPtr[kPrefixBlocks + i];
    t.stack = proc->blockPtr[kStackBlock];
    return t;
}

// Reads and writes the prefix and suffix entries of `code`, which must lie
// below 65536 (every 16-bit code does).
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

// The hot path is inlined whatever the optimisation level decides.
#if defined(__GNUC__)
#define TARFLT_HOT inline __attribute__((always_inline))
#else
#define TARFLT_HOT inline
#endif

// Keeps `v` within lo..hi.
inline int32_t Within(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Sets codes 256..maxMaxCode-1 undefined and 0..255 (and 256's suffix) to
// their start values. maxMaxCode must not exceed 65536.
void ResetTables(const Tables &t, uint32_t maxMaxCode);

// The decoder's state for the length of one call (see the top of the file).
struct Decoder {
    FilterProc *proc;
    Tables t;
    // The bit reader.
    uint32_t bitBuffer;  // its low bitCount bits are the next bits of the stream
    int32_t bitCount;    // 0..16, never below 0
    const uint8_t *groupNext;
    uint32_t groupLeft;
    bool ended;  // endOfInput
    // The table.
    int32_t width;   // codeWidth, kept within 9..16
    int32_t widest;  // maxBits, kept within 9..16 (the open accepts 10..16)
    uint32_t maxCode, maxMaxCode, freeEntry, firstFree;
    bool blockMode;
    uint32_t oldCode;
    uint32_t finChar;   // only its low byte counts
    uint32_t stackTop;  // kStackEmpty when empty; never above it
    // The first bytes of the string that the latest Step pushed, as they
    // lie from stackTop up (at most 8, the first in the low byte): they let
    // the read loop move a short string without reading back the bytes just
    // pushed one by one.
    uint64_t head;
    uint32_t offset;  // readerPos.offset: the read loop counts delivered bytes here
    // Per prefix block: addresses that the block's codes index directly (the
    // block's address less its first code, in integer arithmetic) for its
    // prefixes and their suffixes, and the lowest code a walk follows there.
    const uint16_t *prefixOf[kPrefixBlocks];
    const uint8_t *suffixOf[kPrefixBlocks];
    uint32_t floorOf[kPrefixBlocks];

    // Takes the decoder's fields from `p`. Values that the decoder itself
    // would never store are brought within bounds, not trusted.
    void Load(FilterProc *p) {
        proc = p;
        t = TablesOf(p);
        bitBuffer = p->bitBuffer;
        bitCount = Within(p->bitCount, 0, kWidestWidth);
        // The unread bytes of the group must lie inside codeGroup.
        const uintptr_t begin = reinterpret_cast<uintptr_t>(p->codeGroup);
        const uintptr_t next = reinterpret_cast<uintptr_t>(p->codeGroupNext);
        groupLeft = p->codeGroupLeft;
        groupNext = p->codeGroupNext;
        if (groupLeft != 0 && (next < begin || next > begin + sizeof p->codeGroup ||
                               groupLeft > begin + sizeof p->codeGroup - next)) {
            groupLeft = 0;
        }
        ended = p->endOfInput != 0;
        width = Within(p->codeWidth, kFirstWidth, kWidestWidth);
        widest = Within(p->maxBits, kFirstWidth, kWidestWidth);
        maxCode = p->maxCode;
        maxMaxCode = p->maxMaxCode <= kMaxCodes ? p->maxMaxCode : kMaxCodes;
        freeEntry = p->freeEntry;
        firstFree = p->firstFree;
        blockMode = p->blockMode != 0;
        oldCode = p->oldCode;
        finChar = p->finChar;
        stackTop = p->stackTop <= kStackEmpty ? p->stackTop : kStackEmpty;
        head = 0;
        offset = p->readerPos.offset;
        for (uint32_t block = 0; block < kPrefixBlocks; ++block) {
            const uint32_t lo = block * kPrefixPerBlock;
            prefixOf[block] = reinterpret_cast<const uint16_t *>(
                reinterpret_cast<uintptr_t>(t.prefix[block]) - lo * sizeof(uint16_t));
            suffixOf[block] = reinterpret_cast<const uint8_t *>(
                reinterpret_cast<uintptr_t>(t.suffix[lo / kSuffixPerBlock]) -
                lo / kSuffixPerBlock * kSuffixPerBlock);
            floorOf[block] = lo > firstFree ? lo : firstFree;
        }
    }
    // Puts the fields back into the record.
    void Store() const {
        FilterProc *p = proc;
        p->bitBuffer = static_cast<uint16_t>(bitBuffer);
        p->bitCount = static_cast<int16_t>(bitCount);
        p->codeGroupNext = const_cast<uint8_t *>(groupNext);
        p->codeGroupLeft = static_cast<uint16_t>(groupLeft);
        if (ended) p->endOfInput = 1;
        p->codeWidth = static_cast<int16_t>(width);
        p->maxCode = maxCode;
        p->maxMaxCode = maxMaxCode;
        p->freeEntry = freeEntry;
        p->oldCode = static_cast<uint16_t>(oldCode);
        p->finChar = finChar;
        p->stackTop = static_cast<uint16_t>(stackTop);
        p->readerPos.offset = offset;
    }

    // FetchCodeByte: the next byte of the group, reading a group of `width`
    // bytes from the host when none is held. False when the host gave none.
    // A host may deliver a group in pieces: it is read on until it is whole
    // or a read gives nothing (the end of the input), since a clear code
    // drops the rest of its group and a group taken short would misplace
    // every code after it.
    bool NextByte(uint8_t *byte) {
        if (groupLeft == 0) {
            uint16_t got = 0;
            HostRead(proc->inStream, proc->codeGroup, static_cast<uint16_t>(width), &got);
            while (got != 0 && got < width) {
                uint16_t more = 0;
                HostRead(proc->inStream, proc->codeGroup + got,
                         static_cast<uint16_t>(width - got), &more);
                if (more == 0) break;
                got = static_cast<uint16_t>(got + more);
            }
            groupLeft = got;
            if (got == 0) return false;
            groupNext = proc->codeGroup;
        }
        *byte = *groupNext++;
        --groupLeft;
        return true;
    }

    // FetchCodeWord: two bytes, the first in the low half; a byte that did
    // not come counts as 0. The second byte may open the next group.
    TARFLT_HOT uint32_t NextWord(int32_t *bits) {
        if (groupLeft >= 2) {
            const uint32_t word = groupNext[0] | (uint32_t{groupNext[1]} << kBitsPerByte);
            groupNext += 2;
            groupLeft -= 2;
            *bits = kBitsPerWord;
            return word;
        }
        uint8_t low = 0, high = 0;
        int32_t got = 0;
        if (NextByte(&low)) got += kBitsPerByte;
        if (NextByte(&high)) got += kBitsPerByte;
        *bits = got;
        return low | (uint32_t{high} << kBitsPerByte);
    }

    // GetCode: the next code of `width` bits. When the host cannot supply
    // all of its bits the input has ended: `ended` is set, the bit reader is
    // left empty and the code is of no use.
    TARFLT_HOT uint32_t ReadCode() {
        if (bitCount >= width) {
            const uint32_t code = bitBuffer & kMask[width];
            bitBuffer >>= width;
            bitCount -= width;
            return code;
        }
        const int32_t need = width - bitCount;  // 1..16
        int32_t got = 0;
        const uint32_t word = NextWord(&got);
        const uint32_t code = (bitBuffer | ((word & kMask[need]) << bitCount)) & kMask[kWidestWidth];
        if (got < need) {
            ended = true;
            bitBuffer = 0;
            bitCount = 0;
            return code;
        }
        bitBuffer = word >> need;
        bitCount = got - need;
        return code;
    }

    // Starts a run at a restart point: empty bit reader, width 9, an empty
    // table; the next code is taken as a byte.
    void StartRun() {
        bitCount = 0;
        bitBuffer = 0;
        groupLeft = 0;
        width = kFirstWidth;
        maxCode = kFirstMaxCode;
        freeEntry = firstFree;
    }

    // Reads the first code of a run into oldCode and pushes its low byte,
    // untested, unless the input has ended.
    void FirstCode() {
        oldCode = ReadCode();
        if (ended) return;
        if (stackTop == 0) {  // only a caller that breaks "the stack is empty"
            proc->failed = 1;
            return;
        }
        finChar = oldCode;
        head = static_cast<uint8_t>(oldCode);
        t.stack[--stackTop] = static_cast<uint8_t>(oldCode);
    }

    // The clear code: the group after the current one becomes a restart
    // point, the bits left in the group are dropped, the table is emptied.
    void Clear() {
        proc->readerPos.base = HostTell(proc->inStream);
        offset = 0;
        const uint32_t end = freeEntry < kMaxCodes ? freeEntry : kMaxCodes;
        for (uint32_t code = firstFree; code < end; ++code) SetPrefix(t, code, kUndefined);
        StartRun();
        FirstCode();
    }

    // Pushes the string of `code` (the previous string and its first byte
    // when `code` is not defined yet) onto the stack, last byte first, and
    // gives its first byte. False, with the stack as it was, when the walk
    // would pass the stack's bottom or could never end.
    //
    // Each step follows the description: an undefined entry pushes finChar
    // and goes on with oldCode, a defined one pushes its suffix and goes on
    // with its prefix, until a code below firstFree. The fast loop takes the
    // steps of a valid chain, which go strictly down inside one prefix
    // block; it runs only with room on the stack for a whole block, so it
    // needs no test of the stack bottom. Whatever it cannot take (a prefix
    // of -1, a link upwards, too little room) goes to the careful step.
    TARFLT_HOT bool Walk(uint32_t code, uint8_t *first) {
        uint8_t *const stack = t.stack;
        const uint8_t fin = static_cast<uint8_t>(finChar);
        uint32_t top = stackTop;
        uint32_t walk = code;
        uint64_t bytes = 0;
        // A code that is not defined yet stands for the previous string and
        // that string's first byte; the walk handles it at its first step
        // like every undefined code it meets (a code below firstFree is
        // always defined, and the clear code never comes here).
        while (walk >= firstFree) {
            const uint32_t block = walk / kPrefixPerBlock;
            const uint16_t *const prefix = prefixOf[block];
            const uint8_t *const suffix = suffixOf[block];
            uint32_t next = prefix[walk];
            if (top > kPrefixPerBlock) {
                // The fast run: at most one block's worth of steps, each
                // pushing the suffix; it stops at the first link that does not
                // go strictly down inside the block (-1 included).
                const uint32_t floor = floorOf[block];
                uint8_t *sp = stack + top;
                uint32_t above = walk - floor;  // walk's place above floor
                for (;;) {
                    const uint8_t byte = suffix[walk];
                    *--sp = byte;
                    bytes = bytes << kBitsPerByte | byte;
                    const uint32_t nextAbove = next - floor;
                    if (nextAbove >= above) break;
                    above = nextAbove;
                    walk = next;
                    next = prefix[walk];
                }
                top = static_cast<uint32_t>(sp - stack);
                if (next != kUndefined) {
                    walk = next;
                    continue;
                }
                // The last step met an undefined entry: it pushes finChar
                // in place of the suffix.
                ++top;
                bytes >>= kBitsPerByte;
            }
            // The careful step.
            if (top == 0) return false;
            if (next == kUndefined) {
                // Going on with oldCode from oldCode itself never ends.
                if (walk == oldCode) return false;
                stack[--top] = fin;
                bytes = bytes << kBitsPerByte | fin;
                walk = oldCode;
            } else {
                const uint8_t byte = suffix[walk];
                stack[--top] = byte;
                bytes = bytes << kBitsPerByte | byte;
                walk = next;
            }
        }
        if (top == 0) return false;
        *first = SuffixOf(t, walk);
        stack[--top] = *first;
        head = bytes << kBitsPerByte | *first;
        stackTop = top;
        return true;
    }

    // Asks the processor to fetch the table entries of the code after this
    // one, when its bits are already held, so that fetching them overlaps the
    // walk of this code's string. Changes no state; a hint only.
    TARFLT_HOT void PrefetchNext() const {
#if defined(__GNUC__)
        uint32_t bits = bitBuffer;
        if (bitCount < width) {
            if (groupLeft < 2) return;
            bits |= (groupNext[0] | (uint32_t{groupNext[1]} << kBitsPerByte)) << bitCount;
        }
        const uint32_t next = bits & kMask[width];
        __builtin_prefetch(t.prefix[next / kPrefixPerBlock] + next % kPrefixPerBlock);
        __builtin_prefetch(t.suffix[next / kSuffixPerBlock] + next % kSuffixPerBlock);
#endif
    }

    // What a Step did.
    enum Took {
        kTookNothing,  // the input ended or the data are damaged (failed set)
        kTookStack,    // a string lies on the stack
        kTookByte,     // a code below 256: its byte is in `head`, not pushed
    };

    // DecodeStep: one code's string onto the stack, or ended, or failed (a
    // code above freeEntry + 1, or a walk that cannot be done), in which
    // case nothing is pushed and the table stays as it was. With
    // `byteApart`, the string of a code below 256 (its own byte) is left to
    // the caller instead of being pushed and read back at once.
    template <bool byteApart>
    TARFLT_HOT Took Step() {
        const uint32_t code = ReadCode();
        if (ended) return kTookNothing;
        if (code > freeEntry + 1) {
            proc->failed = 1;
            return kTookNothing;
        }
        uint8_t first;
        Took took = kTookStack;
        if (code < kFirstTableCode) {
            // A byte code: its string is the byte itself.
            first = static_cast<uint8_t>(code);
            head = first;
            if (byteApart) {
                took = kTookByte;
            } else {
                if (stackTop == 0) {  // only a caller that breaks "the stack is empty"
                    proc->failed = 1;
                    return kTookNothing;
                }
                t.stack[--stackTop] = first;
            }
        } else {
            if (code == kClearCode && blockMode) {
                Clear();
                return ended || proc->failed != 0 ? kTookNothing : kTookStack;
            }
            PrefetchNext();
            if (!Walk(code, &first)) {
                proc->failed = 1;
                return kTookNothing;
            }
        }
        finChar = first;
        if (freeEntry < maxMaxCode) {
            SetPrefix(t, freeEntry, static_cast<uint16_t>(oldCode));
            SetSuffix(t, freeEntry, first);
            ++freeEntry;
            if (freeEntry > maxCode) {
                ++width;
                maxCode = width >= widest ? maxMaxCode : (uint32_t{1} << width) - 1;
            }
        }
        oldCode = code;
        return took;
    }
};

}  // namespace lzw
}  // namespace tarflt
