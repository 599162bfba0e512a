// The reader layer's state in the FilterProc: the LZW decoder's fields that
// live from one read to the next. Only src/reader/ reads or writes them;
// the layers above go through reader.h and lzw.h.
#pragma once

#include <cstdint>

namespace tarflt {

// Strings longer than a read are delivered in pieces; the decoder marks
// where each 2048 bytes of such a string begin in its chain of entries.
constexpr uint32_t kLzwMarks = 32;

// The decoder between two reads (lzw_decoder.h says what each field means
// while it decodes; its Decoder works on a copy of this record for the
// length of one call). Set at open from the stream's header: blockMode,
// maxBits, width and firstFree.
struct LzwState {
    bool blockMode;      // the header's block-mode flag: the clear code is in use
    int16_t maxBits;     // widest code width, as the header gives it
    // The code input: bytes held, the bit at which the next code begins
    // (past `bytes` while the rest of a code group is still to be dropped),
    // and the index, modulo width, at which code groups begin.
    uint32_t bit;
    uint32_t bytes;
    uint32_t phase;
    // The table's counters.
    uint32_t width;      // current code width in bits
    uint32_t maxCode;    // freeEntry above which the width grows
    uint32_t freeEntry;  // next code to be defined
    uint32_t firstFree;  // first code defined after a restart: 256 or 257
    uint32_t oldCode;    // the previous code
    uint32_t finChar;    // first byte of the previous code's string
    // The string that a read cut short: its code, its length (0: none
    // pending), the bytes delivered so far, and how far back the window
    // holds its source (0: it is walked from its marks, LzwMarks).
    uint32_t pendCode;
    uint32_t pendLength;
    uint32_t pendDone;
    uint32_t pendCopy;
    // The window: index of the next decoded byte, index of the oldest byte
    // decoded since the last restart, the next byte's place modulo 2^32 as
    // the copy positions count it, and the place of the previous code's
    // string.
    uint32_t winAt;
    uint32_t winLow;
    uint32_t winPos;
    uint32_t oldPos;
    // How the fast loop writes short strings: links walked straight (0, 1
    // or 3; 3 through the window).
    uint32_t links;
};

// The marks of the string that a read cut short: mark k is the entry of
// its first 2048 * (k + 1) bytes. Apart from LzwState, which the decoder
// copies in and out at every call, as only the walk of such a string reads
// and writes them.
struct LzwMarks {
    uint16_t entry[kLzwMarks];
};

}  // namespace tarflt
