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
// picks each code's block by index and needs no leaving of its loop when the
// chain moves between blocks.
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
// FastWalk leaves this many bytes free at the top of the stack, so that a
// string of up to that length can be moved out with one fixed-size copy
// that reads no byte past the stack's end.
constexpr uint32_t kWalkPad = 16;
// PairWalk puts its second string in the lower half of the stack, ending
// kWalkPad bytes below this index.
constexpr uint32_t kPairEnd = kStackEmpty / 2;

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
    uint32_t offset;  // readerPos.offset: the read loop counts delivered bytes here
    // Per prefix block: addresses that the block's codes index directly (the
    // block's address less its first code, in integer arithmetic) for its
    // prefixes and their suffixes.
    const uint16_t *prefixOf[kPrefixBlocks];
    const uint8_t *suffixOf[kPrefixBlocks];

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
        offset = p->readerPos.offset;
        for (uint32_t block = 0; block < kPrefixBlocks; ++block) {
            const uint32_t lo = block * kPrefixPerBlock;
            prefixOf[block] = reinterpret_cast<const uint16_t *>(
                reinterpret_cast<uintptr_t>(t.prefix[block]) - lo * sizeof(uint16_t));
            suffixOf[block] = reinterpret_cast<const uint8_t *>(
                reinterpret_cast<uintptr_t>(t.suffix[lo / kSuffixPerBlock]) -
                lo / kSuffixPerBlock * kSuffixPerBlock);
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
    // gives its first byte. False, with stackTop as it was, when the walk
    // would pass the stack's bottom or could never end.
    //
    // Each step is the description's: an undefined entry pushes finChar and
    // goes on with oldCode, a defined one pushes its suffix and goes on with
    // its prefix, until a code below firstFree. This is the careful walk,
    // for every chain that FastWalk does not take.
    bool Walk(uint32_t code, uint8_t *first) {
        uint8_t *const stack = t.stack;
        const uint8_t fin = static_cast<uint8_t>(finChar);
        uint32_t top = stackTop;
        uint32_t walk = code;
        while (walk >= firstFree) {
            if (top == 0) return false;
            const uint32_t next = PrefixOf(t, walk);
            if (next == kUndefined) {
                // Going on with oldCode from oldCode itself never ends.
                if (walk == oldCode) return false;
                stack[--top] = fin;
                walk = oldCode;
            } else {
                stack[--top] = SuffixOf(t, walk);
                walk = next;
            }
        }
        if (top == 0) return false;
        *first = SuffixOf(t, walk);
        stack[--top] = *first;
        stackTop = top;
        return true;
    }

    // The walk of every valid stream, fast: `code` is defined, or is the
    // next entry to be defined with oldCode defined, and each link goes
    // strictly down through defined entries to a code below firstFree.
    // Writes the string so that it ends kWalkPad bytes below the stack's end
    // (the stack must be empty) and returns the address of its first byte;
    // stackTop is not changed. Its first 8 bytes also go to *head, the first
    // in the low byte, so that a short string can be moved out without
    // reading back bytes just stored (a wide load of fresh byte stores waits
    // for them). Returns null, having written only below the end, for any
    // other chain, which the careful Walk then takes from the start.
    //
    // A falling chain always ends, and the stack test bounds it all the
    // same.
    //
    // The table's counters come as arguments, since the read loop holds
    // its own copies of them while it runs.
    TARFLT_HOT uint8_t *FastWalk(uint32_t code, uint32_t free, uint32_t old, uint32_t fin,
                                 uint64_t *head) const {
        uint8_t *const stack = t.stack;
        uint8_t *sp = stack + (kStackEmpty - kWalkPad);
        uint32_t walk = code;
        uint64_t bytes = 0;
        if (walk >= free) {
            if (PrefixOf(t, walk) != kUndefined) return nullptr;
            *--sp = static_cast<uint8_t>(fin);
            bytes = static_cast<uint8_t>(fin);
            walk = old;
            if (walk >= free) return nullptr;
        }
        // Each step picks the block of its code afresh, so a chain that
        // moves between blocks costs no leaving of the loop. The walk goes
        // on down to a byte code: in block mode code 256 is never defined,
        // so a chain that reaches it stops here at its -1 and the careful
        // Walk, which ends at firstFree, takes it.
        const uint8_t *const low = stack + 1;  // room for the first byte
        while (walk >= kFirstTableCode) {
            if (sp == low) return nullptr;
            const uint32_t block = walk / kPrefixPerBlock;
            const uint8_t byte = suffixOf[block][walk];
            *--sp = byte;
            bytes = bytes << kBitsPerByte | byte;
            const uint32_t next = prefixOf[block][walk];
            if (next >= walk) return nullptr;  // -1 lies above every code
            walk = next;
        }
        // A byte code's suffix is the byte itself.
        const uint8_t byte = static_cast<uint8_t>(walk);
        *--sp = byte;
        *head = bytes << kBitsPerByte | byte;
        return sp;
    }

    // The fast walk of two defined codes at once, each a table code below
    // the table's next entry, so that neither string depends on the other:
    // the two chains are followed side by side until both have reached a
    // byte code, so that the loads of one are under way while those of the
    // other come back, and the loop ends once for the two. A chain that has
    // ended stays on its byte code (whose prefix entry is followed but not
    // taken) and pushes nothing more. The first string ends where FastWalk
    // puts its string, the second kWalkPad bytes below kPairEnd; each gets
    // its head as FastWalk gives it. False, having written only below the
    // two ends, when a chain does not fall or would leave its half of the
    // stack.
    TARFLT_HOT bool PairWalk(uint32_t a, uint32_t b, uint8_t **fromA, uint64_t *headA,
                             uint8_t **fromB, uint64_t *headB) const {
        uint8_t *const stack = t.stack;
        uint8_t *spa = stack + (kStackEmpty - kWalkPad);
        uint8_t *spb = stack + (kPairEnd - kWalkPad);
        const uint8_t *const lowA = stack + kPairEnd + 1;
        const uint8_t *const lowB = stack + 1;
        uint64_t ha = 0, hb = 0;
        bool rising = false;  // a link that does not fall: not a valid chain
        do {
            if (spa == lowA || spb == lowB) return false;
            const bool onA = a >= kFirstTableCode;
            const bool onB = b >= kFirstTableCode;
            const uint32_t ka = a / kPrefixPerBlock;
            const uint32_t kb = b / kPrefixPerBlock;
            const uint8_t xa = suffixOf[ka][a];
            const uint8_t xb = suffixOf[kb][b];
            const uint32_t na = prefixOf[ka][a];
            const uint32_t nb = prefixOf[kb][b];
            // An ended chain's byte lands below its string and is written
            // over by its first byte at the end.
            spa[-1] = xa;
            spb[-1] = xb;
            spa -= onA;
            spb -= onB;
            ha = onA ? (ha << kBitsPerByte | xa) : ha;
            hb = onB ? (hb << kBitsPerByte | xb) : hb;
            rising |= (onA & (na >= a)) | (onB & (nb >= b));
            a = onA ? na : a;
            b = onB ? nb : b;
        } while ((a | b) >= kFirstTableCode && !rising);
        if (rising) return false;
        *--spa = static_cast<uint8_t>(a);
        *--spb = static_cast<uint8_t>(b);
        *headA = ha << kBitsPerByte | static_cast<uint8_t>(a);
        *headB = hb << kBitsPerByte | static_cast<uint8_t>(b);
        *fromA = spa;
        *fromB = spb;
        return true;
    }

    // Steps 8 and 9 of a code whose string begins with `first`: defines the
    // entry freeEntry and widens the code when it is due.
    TARFLT_HOT void Define(uint32_t code, uint8_t first) {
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
    }

    // DecodeStep: one code's string onto the stack, or ended, or failed (a
    // code above freeEntry + 1, or a walk that cannot be done), in which
    // case nothing is pushed and the table stays as it was.
    void Step() {
        const uint32_t code = ReadCode();
        if (ended) return;
        if (code > freeEntry + 1) {
            proc->failed = 1;
            return;
        }
        uint8_t first;
        if (code < kFirstTableCode) {
            // A byte code: its string is the byte itself.
            if (stackTop == 0) {  // only a caller that breaks "the stack is empty"
                proc->failed = 1;
                return;
            }
            first = static_cast<uint8_t>(code);
            t.stack[--stackTop] = first;
        } else {
            if (code == kClearCode && blockMode) {
                Clear();
                return;
            }
            if (!Walk(code, &first)) {
                proc->failed = 1;
                return;
            }
        }
        Define(code, first);
    }
};

}  // namespace lzw
}  // namespace tarflt
