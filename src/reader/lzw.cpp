// The LZW decoder of the compressed input: codes of 9 to 16 bits read in
// groups from the host, a prefix/suffix table in six 32 KiB blocks and a
// decode stack in the seventh, on which each code's string is built from its
// last byte backwards.
//
// Everything read from the host is untrusted. The bounds that keep the
// decoder inside its memory whatever the input holds:
//   - a code group never exceeds the 16 bytes of codeGroup (codeWidth <= 16);
//   - codes are at most 16 bits, so every code indexes the 65536-entry tables;
//   - a string walk that would pass the bottom of the decode stack, or that
//     can never end, sets failed and leaves the stack as it was.
#include "lzw_internal.h"
#include "reader.h"

namespace tarflt {
namespace lzw {

void ResetTables(const Tables &t, uint32_t maxMaxCode) {
    // Codes from 256 up to maxMaxCode - 1 are undefined, filled a block's
    // run at a time.
    for (uint32_t code = kFirstTableCode; code < maxMaxCode;) {
        const uint32_t entry = code % kPrefixPerBlock;
        uint32_t run = kPrefixPerBlock - entry;
        if (run > maxMaxCode - code) run = maxMaxCode - code;
        uint16_t *prefix = t.prefix[code / kPrefixPerBlock] + entry;
        for (uint32_t i = 0; i < run; ++i) prefix[i] = kUndefined;
        code += run;
    }
    // Codes 0 to 255 stand for their own byte; their prefix is never followed.
    for (uint32_t code = 0; code < kFirstTableCode; ++code) {
        t.prefix[0][code] = 0;
        t.suffix[0][code] = static_cast<uint8_t>(code);
    }
    // In block mode 256 is never defined; a damaged stream can still end a
    // walk there (a first code of 256 is taken as the byte 0), so it holds 0.
    t.suffix[0][kClearCode] = 0;
}

}  // namespace lzw

bool FetchCodeByte(FilterProc *proc, uint8_t *byte) {
    lzw::Decoder d;
    d.Load(proc);
    bool came = d.NextByte(byte);
    d.Store();
    return came;
}

uint16_t FetchCodeWord(FilterProc *proc, int16_t *bits) {
    lzw::Decoder d;
    d.Load(proc);
    int32_t got = 0;
    uint32_t word = d.NextWord(&got);
    d.Store();
    *bits = static_cast<int16_t>(got);
    return static_cast<uint16_t>(word);
}

uint16_t GetCode(FilterProc *proc) {
    lzw::Decoder d;
    d.Load(proc);
    uint32_t code = d.ReadCode();
    d.Store();
    return static_cast<uint16_t>(code);
}

void ResetDecoder(FilterProc *proc) {
    lzw::Decoder d;
    d.Load(proc);
    d.StartRun();
    d.maxMaxCode = uint32_t{1} << d.widest;
    lzw::ResetTables(d.t, d.maxMaxCode);
    d.stackTop = kStackEmpty;
    d.FirstCode();
    d.Store();
}

void DecodeStep(FilterProc *proc) {
    lzw::Decoder d;
    d.Load(proc);
    d.Step();
    d.Store();
}

Status CheckFirstCodes(FilterProc *proc) {
    lzw::Decoder d;
    d.Load(proc);
    d.bitCount = 0;
    d.bitBuffer = 0;
    Status verdict = kOk;
    for (uint32_t bound = d.firstFree; bound <= lzw::kFirstMaxCode; ++bound) {
        uint32_t code = d.ReadCode();
        if (d.ended) break;
        if (code > bound) {
            verdict = kFail;
            break;
        }
    }
    d.Store();
    return verdict;
}

}  // namespace tarflt
