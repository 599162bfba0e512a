// The LZW decoder's fast loop: the codes of a read that need nothing but
// the input held, the table and room in the read, decoded with the steps of
// lzw_decoder.h and without any of the careful path's tests.
//
// Three ways of writing short strings (kLinks, lzw_decoder.h), each with a
// form for a table that is full (kFull: no entry is defined, no code names
// the next entry), which Fast chooses at every entry.
//
// Assumes on entry:
//   - nothing is pending (the previous string is delivered whole);
//   - with kLinks 4, [to, end) lies in the window, with the window's slack
//     after it for what is stored past a string's end; with kLinks 0 or 1,
//     3 bytes after `end` are free for the last piece, and nothing is
//     copied;
//   - with kFull, the table is full;
//   - the decoder's fields are within their bounds (Load made sure).
// Each turn takes one code and goes on only while the code is an ordinary
// one:
//   - its bits are held in the code input;
//   - it is a byte code, or a table code below the next entry that is not
//     the clear code and whose entry is usable, or it names the next entry
//     (or the one past it) while the previous string may be extended;
//   - its string fits the room left.
// A string within the straight walk's reach is written from its pieces
// with no branch on its length; in the window a longer one is copied from
// an earlier copy that it holds, else walked.
// Guarantees on exit:
//   - the code that stopped it is not taken: its bits, the table and the
//     counters are as before it, for the careful path to decide;
//   - or the last code's entry asks for a wider width: *widen is set and
//     the caller grows it (Decoder::Widen) before the next code;
//   - every code taken left exactly the state that Decoder::Step leaves
//     (the same bytes, entries, counters and offset), so the two paths can
//     take turns at any code;
//   - bytes past `end` are written only within that room, and belong to
//     whatever is decoded next.
#include <type_traits>

#include "lzw_decoder.h"

namespace tarflt {
namespace lzw {

template <uint32_t kLinks, bool kFull, bool kAhead>
uint8_t *Decoder::FastLoop(uint8_t *to, uint8_t *end, bool *widen) {
    if (!HoldsCode()) return to;
    // A copy in locals, which the compiler keeps in registers; put back at
    // the end.
    Decoder d = *this;
    uint8_t *const start = to;
    const uint8_t *const oldest = d.copyLow;  // the oldest byte a copy may read
    // The place of a byte of [start, end): its address plus this, modulo 2^32.
    const uint32_t placeOf = d.winPos - static_cast<uint32_t>(reinterpret_cast<uintptr_t>(start));
    const uint32_t lastBit = kBitsPerByte * d.bytes - d.width;  // where the last held code may begin
    const uint32_t firstBit = d.bit;
    for (;;) {
        if (d.bit > lastBit) break;
        const uint32_t at = d.bit;
        if constexpr (kAhead) {
            // The entry (and in the window the place) of the code
            // kAheadCodes on is asked for now, so that its load is under way
            // when the loop reaches it. Any code of the width lies inside
            // both tables; past the input held the last held code is taken.
            const uint32_t ahead = at + kAheadCodes * d.width;
            const uint32_t later = CodeAt(d.in, ahead < lastBit ? ahead : lastBit, d.mask);
            LoadAhead(&d.table[later]);
            if constexpr (kLinks == kManyLinks) LoadAhead(&d.positions[later]);
        }
        const uint32_t code = d.TakeCode();
        Entry top;
        if constexpr (kFull) {
            // A full table defines no more entries until a clear code, and
            // every code lies below the next entry.
            if (code == d.clearCode) {
                d.bit = at;
                break;
            }
            top = d.table[code];
        } else if (code < d.freeEntry) {
            if (code == d.clearCode) {
                d.bit = at;
                break;
            }
            top = d.table[code];
        } else {
            if (code > d.freeEntry + 1 || !d.OldUsable()) {
                d.bit = at;
                break;
            }
            top = Extend(d.table[d.oldCode], d.oldCode, d.finChar);
        }
        // An unusable entry (length 0) wraps round to the largest value.
        if (top.length - 1u >= static_cast<uint32_t>(end - to)) {
            d.bit = at;
            break;
        }
        uint32_t first;
        bool wider = false;
        if constexpr (kLinks == kManyLinks) {
            // Into the window: long strings are copied, and places recorded.
            const uint32_t here = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(to)) + placeOf;
            if (top.length <= ShortString(kLinks)) {
                first = WriteShort<kLinks>(d.table, top, to);
            } else {
                const uint32_t back = d.template SourceBack<kFull>(code, top.length, here, to, oldest);
                if (back != 0) {
                    CopyLong(to, back, top.length);
                    first = *(to - back);
                } else {
                    first = WriteString(d.table, top, to);
                }
                if (kFull || code < d.freeEntry) d.positions[code] = here;
            }
            if constexpr (!kFull) wider = d.template Define<kFlatExtend>(first, d.oldPos);
            d.oldPos = here;
        } else {
            // Straight to the I/O buffer; the entries' places are given
            // after the loop.
            if constexpr (kLinks == kFewLinks) {
                first = top.length <= ShortString(kLinks) ? WriteShort<kLinks>(d.table, top, to)
                                                          : WriteString(d.table, top, to);
            } else {
                first = WriteString(d.table, top, to);
            }
            if constexpr (!kFull) wider = d.DefineUnplaced(first);
        }
        to += top.length;
        d.oldCode = code;
        d.finChar = first;
        if constexpr (!kFull) {
            if (wider) {
                *widen = true;
                break;
            }
        }
    }
    if constexpr (kLinks != kManyLinks) {
        // The entries defined (no clear code comes inside the loop) and the
        // last string get the place where the loop began: the window is left
        // empty after a read that goes straight to the I/O buffer, so no
        // copy is ever made from them, and the place stays a recent one.
        if constexpr (!kFull) {
            for (uint32_t code = freeEntry; code < d.freeEntry; ++code) d.positions[code] = d.winPos;
        }
        d.oldPos = d.winPos;
    }
    d.Advance(static_cast<uint32_t>(to - start));
    *this = d;
    // Enough codes to judge by (no code taken changed the width).
    constexpr uint32_t kJudged = 64;
    const uint32_t codes = (d.bit - firstBit) / d.width;
    if (codes >= kJudged) {
        const uint32_t tenths = static_cast<uint32_t>(to - start) * 10;
        links = tenths > kManyLinksAverage * codes  ? kManyLinks
                : tenths > kFewLinksAverage * codes ? kFewLinks
                                                    : kWalkLinks;
    }
    return to;
}

uint8_t *Decoder::Fast(uint8_t *to, uint8_t *end, bool windowed, bool *widen) {
    // A read that goes straight to the I/O buffer stays so to its end, even
    // when the strings met in it ask for the window from the next read on.
    const uint32_t way = windowed ? kManyLinks : links == kWalkLinks ? kWalkLinks : kFewLinks;
    // Most codes of a long stream come once its table is full. Loads ahead
    // pay where the table outgrows the first-level caches and the strings
    // take more than the walk of a piece or two.
    const bool ahead = kLoadsAhead && widest >= kAheadWidest;
    // The loop for the way chosen, with or without loads ahead, for a full
    // table or one still growing.
    auto run = [&](auto full) -> uint8_t * {
        constexpr bool kFull = decltype(full)::value;
        switch (way) {
            case kWalkLinks: return FastLoop<kWalkLinks, kFull, false>(to, end, widen);
            case kFewLinks:
                return ahead ? FastLoop<kFewLinks, kFull, true>(to, end, widen)
                             : FastLoop<kFewLinks, kFull, false>(to, end, widen);
            default:
                return ahead ? FastLoop<kManyLinks, kFull, true>(to, end, widen)
                             : FastLoop<kManyLinks, kFull, false>(to, end, widen);
        }
    };
    return freeEntry >= maxMaxCode ? run(std::true_type{}) : run(std::false_type{});
}

}  // namespace lzw
}  // namespace tarflt
