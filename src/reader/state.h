// The reader layer's state in the FilterProc (ReaderState): the input
// stream, the stream buffers, the positioned reader's place and flags, the
// LZW decoder's fields that live from one read to the next and the restart
// points. Only src/reader/ reads or writes them; the layers above go
// through reader.h and lzw.h.
#pragma once

#include <cstdint>

#include "tarflt.h"

// A position in the decoded input: a restart point in the host stream and
// the decoded bytes after it.
struct StreamPos {
    uint32_t base;   // host stream offset where reading can begin clean
    uint32_t offset; // decoded bytes between base and the position
};
static_assert(sizeof(StreamPos) == 8, "a position is two words");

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
    // or 4; 4 through the window).
    uint32_t links;
};

// The marks of the string that a read cut short: mark k is the entry of
// its first 2048 * (k + 1) bytes. Apart from LzwState, which the decoder
// copies in and out at every call, as only the walk of such a string reads
// and writes them.
struct LzwMarks {
    uint16_t entry[kLzwMarks];
};

// Restart points inside the runs of compressed input (restart_points.cpp),
// and what the decoder's code table holds.
struct RestartTable {
    FltMemHandle handle;      // the block of restart points
    uint8_t *points;          // that block while locked, else null
    uint32_t count;           // restart points held, in stream order
    uint32_t capacity;        // room for that many (4096; tests lower it)
    uint32_t interval;        // decoded bytes between two in a run; doubled as they thin out
    uint32_t due;             // offset in the current run at which the next is due;
                              // 0xFFFFFFFF: none
    uint32_t tableBase;       // the run whose definitions the code table holds
    uint32_t tableFurthest;   // table entries below this are that run's; 0: none known
    bool runClean;            // the current run is decoded from a restart point of its
                              // own, without damage
};

// The LZW decoder's blocks: its code table, its buffer of code input, the
// position of a recent copy of each code's string, and its window of recent
// output.
constexpr int kLzwBlocks = 4;

struct ReaderState {
    HostStream *inStream;            // the input: the open's stream object, or the one
                                     // the last listing or extraction call adopted
    bool compressed;                 // the input is a compress stream (id 1806)
    bool endOfInput;                 // the input is exhausted
    bool failed;                     // a read fell short, the code stream is damaged or a
                                     // seek fell short in the current entry point; set by
                                     // the reader only, cleared by each entry point
    uint16_t chunkSize;              // bytes per read: 512 listing, 8192 extracting
    StreamPos readerPos;             // where the positioned reader stands
    uint32_t readerPosHigh;          // decoded bytes since readerPos.base above the 32
                                     // bits of readerPos.offset; readerPos names the
                                     // reader's place only while this is 0
    FltMemHandle ioBufferHandle;     // the 8192-byte I/O buffer
    uint8_t *ioBuffer;               // that buffer while locked, else null
    FltMemHandle blockHandle[kLzwBlocks]; // the decoder's blocks; compressed input only
    uint8_t *blockPtr[kLzwBlocks];   // those blocks while locked, else null
    LzwState lzw;                    // the decoder between reads
    LzwMarks lzwMarks;               // the marks of the string a read cut short
    RestartTable restarts;           // restart points and the code table's run
};

}  // namespace tarflt
