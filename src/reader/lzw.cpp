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
//     can never end, sets failed and leaves the stack empty.
#include "../platform/host.h"
#include "lzw_internal.h"
#include "reader.h"

namespace tarflt {
namespace lzw {

void ResetTables(const Tables &t, uint32_t maxMaxCode) {
    // Codes from 256 up to maxMaxCode - 1 are undefined. The prefix table is
    // cut into blocks of kPrefixPerBlock entries; fill whole runs per block.
    for (uint32_t code = kFirstTableCode; code < maxMaxCode;) {
        uint32_t block = code / kPrefixPerBlock;
        uint32_t entry = code % kPrefixPerBlock;
        uint32_t run = kPrefixPerBlock - entry;
        if (run > maxMaxCode - code) run = maxMaxCode - code;
        uint16_t *prefix = t.prefix[block] + entry;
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

using lzw::Tables;

bool FetchCodeByte(FilterProc *proc, uint8_t *byte) { return lzw::NextByte(proc, byte); }

uint16_t FetchCodeWord(FilterProc *proc, int16_t *bits) { return lzw::NextWord(proc, bits); }

uint16_t GetCode(FilterProc *proc) { return lzw::ReadCode(proc); }

void ResetDecoder(FilterProc *proc) {
    Tables t = lzw::TablesOf(proc);
    proc->bitCount = 0;
    proc->bitBuffer = 0;
    proc->codeGroupLeft = 0;
    proc->codeWidth = lzw::kFirstWidth;
    proc->maxCode = lzw::kFirstMaxCode;
    proc->freeEntry = proc->firstFree;
    proc->maxMaxCode = uint32_t{1} << lzw::WidestWidth(proc);
    lzw::ResetTables(t, proc->maxMaxCode);
    proc->stackTop = kStackEmpty;

    proc->oldCode = lzw::ReadCode(proc);
    if (proc->endOfInput != 0) return;
    // The first code after a restart point is taken as a byte, untested.
    proc->finChar = proc->oldCode;
    --proc->stackTop;
    t.stack[proc->stackTop] = static_cast<uint8_t>(proc->oldCode);
}

void DecodeStep(FilterProc *proc) {
    Tables t = lzw::TablesOf(proc);
    lzw::Step(proc, t);
}

Status CheckFirstCodes(FilterProc *proc) {
    proc->bitCount = 0;
    proc->bitBuffer = 0;
    for (uint32_t bound = proc->firstFree; bound <= lzw::kFirstMaxCode; ++bound) {
        uint16_t code = lzw::ReadCode(proc);
        if (proc->endOfInput != 0) return kOk;
        if (code > bound) return kFail;
    }
    return kOk;
}

}  // namespace tarflt
