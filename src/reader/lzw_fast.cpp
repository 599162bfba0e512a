// The LZW decoder's fast loop: the codes of a read that need nothing but
// the input held, the table and room in the read, decoded with the steps of
// lzw_decoder.h and without any of the careful path's tests.
//
// Assumes on entry:
//   - nothing is pending (the previous string is delivered whole);
//   - [to, end) lies in the window, at window[winAt] on, with the window's
//     slack after it for what is stored past a string's end;
//   - the decoder's fields are within their bounds (Load made sure).
// Each turn takes one code and goes on only while the code is an ordinary
// one:
//   - its bits are held in the code input;
//   - it is a byte code, or a table code below the next entry that is not
//     the clear code and whose entry is usable, or it names the next entry
//     (or the one past it) while the previous string may be extended;
//   - its string fits the room left.
// A string of up to 16 bytes is written from its pieces with no branch on
// its length; a longer one is copied from the window when it holds a copy,
// else walked.
// Guarantees on exit:
//   - the code that stopped it is not taken: its bits, the table and the
//     counters are as before it, for the careful path to decide;
//   - or the last code's entry asks for a wider width: *widen is set and
//     the caller grows it (Decoder::Widen) before the next code;
//   - every code taken left exactly the state that Decoder::Step leaves
//     (the same bytes, entries, counters and offset), so the two paths can
//     take turns at any code;
//   - bytes past `end` are written only within the window's slack, and
//     belong to whatever is decoded next.
#include "lzw_decoder.h"

namespace tarflt {
namespace lzw {

template <uint32_t kLinks>
uint8_t *Decoder::FastLoop(uint8_t *to, uint8_t *end, bool *widen, bool *longer) {
    if (!HoldsCode()) return to;
    // A copy in locals, which the compiler keeps in registers; put back at
    // the end.
    Decoder d = *this;
    uint8_t *const start = to;
    const uint8_t *const low = d.window + d.winLow;  // the oldest byte of this run
    // The place of a byte of [start, end): its address plus this, modulo 2^32.
    const uint32_t placeOf = d.winPos - static_cast<uint32_t>(reinterpret_cast<uintptr_t>(start));
    const uint32_t lastBit = kBitsPerByte * d.bytes - d.width;  // where the last held code may begin
    // Codes taken, and those of more than 8 bytes among them.
    uint32_t codes = 0, over8 = 0;
    for (;;) {
        if (d.bit > lastBit) break;
        const uint32_t at = d.bit;
        const uint32_t code = d.TakeCode();
        Entry top;
        if (code < d.freeEntry) {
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
        const uint32_t here = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(to)) + placeOf;
        ++codes;
        over8 += top.length > ShortString(kShortLinksFew) ? 1u : 0u;
        uint32_t first;
        if (top.length <= ShortString(kLinks)) {
            first = WriteShort<kLinks>(d.table, top, to);
        } else {
            const uint32_t back = d.SourceBack(code, top.length, here, to, low);
            if (back != 0) {
                CopyBack(to, back, top.length);
                first = *(to - back);
            } else {
                first = WriteString(d.table, top, to);
            }
            if (code < d.freeEntry) d.positions[code] = here;
        }
        to += top.length;
        const bool wider = d.Define(first);
        d.oldCode = code;
        d.oldPos = here;
        d.finChar = first;
        if (wider) {
            *widen = true;
            break;
        }
    }
    d.Advance(static_cast<uint32_t>(to - start));
    *this = d;
    // Enough codes to judge by: a quarter of more than 8 bytes pays for the
    // two links more.
    constexpr uint32_t kJudged = 64;
    if (codes >= kJudged) *longer = over8 * 4 > codes;
    return to;
}

template uint8_t *Decoder::FastLoop<kShortLinksFew>(uint8_t *, uint8_t *, bool *, bool *);
template uint8_t *Decoder::FastLoop<kShortLinksMany>(uint8_t *, uint8_t *, bool *, bool *);

}  // namespace lzw
}  // namespace tarflt
