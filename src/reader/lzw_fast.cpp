// The LZW decoder's fast loop: the codes of a read that need nothing but
// the input held, the table and room in the read, decoded with the steps of
// lzw_decoder.h and without any of the careful path's tests.
//
// Assumes on entry:
//   - nothing is pending (the previous string is delivered whole);
//   - at least 3 bytes of [to, end) are free;
//   - the decoder's fields are within their bounds (Load made sure).
// Each turn takes one code and goes on only while the code is an ordinary
// one:
//   - its bits are held in the code input;
//   - it is a byte code, or a table code below the next entry that is not
//     the clear code and whose entry is usable, or it names the next entry
//     (or the one past it) while the previous string may be extended;
//   - its string fits the room left with 3 bytes to spare, since the last
//     piece is stored whole.
// Guarantees on exit:
//   - the code that stopped it is not taken: its bits, the table and the
//     counters are as before it, for the careful path to decide;
//   - or the last code's entry asks for a wider width: *widen is set and
//     the caller grows it (Decoder::Widen) before the next code;
//   - every code taken left exactly the state that Decoder::Step leaves
//     (the same bytes, entries, counters and offset), so the two paths can
//     take turns at any code;
//   - no byte at or past `end` is written.
#include "lzw_decoder.h"

namespace tarflt {
namespace lzw {

uint8_t *Decoder::FastLoop(uint8_t *to, uint8_t *end, bool *widen) {
    if (!HoldsCode()) return to;
    // A copy in locals, which the compiler keeps in registers; put back at
    // the end.
    Decoder d = *this;
    uint8_t *const start = to;
    const uint32_t lastBit = kBitsPerByte * d.bytes - d.width;  // where the last held code may begin
    for (;;) {
        if (d.bit > lastBit) break;
        const uint32_t at = d.bit;
        const uint32_t code = d.TakeCode();
        Entry top;
        // An unusable entry's length 0 wraps round to the largest value,
        // so one test leaves both it and a string without room to spare to
        // the careful path.
        if (d.Resolve(code, &top) != Decoder::Kind::kString ||
            top.length - 1u >= static_cast<uint32_t>(end - to) - 3u) {
            d.bit = at;
            break;
        }
        const uint32_t first = WriteString(d.table, top, to);
        to += top.length;
        if (d.Follow(code, first)) {
            *widen = true;
            break;
        }
    }
    d.offset += static_cast<uint64_t>(to - start);
    *this = d;
    return to;
}

}  // namespace lzw
}  // namespace tarflt
