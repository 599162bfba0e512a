// The FilterProc record: the layout of the filter's state, internal to the
// filter. The public header declares the type only; hosts allocate records
// through FltAllocProc and exchange the save data through FltGetData and
// FltSetData.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tarflt.h"

extern "C" {

/* The LZW decoder's blocks: its code table, its buffer of code input, the
 * position of a recent copy of each code's string, and its window of recent
 * output. */
#define FLT_LZW_BLOCKS 4
/* Strings longer than a read are delivered in pieces; the decoder marks
 * where each 2048 bytes of such a string begin in its chain of entries. */
#define FLT_LZW_MARKS 32

/* The per-instance record: all of the filter's state for one file. The host
 * gets it from FltAllocProc and passes it back as the last argument; it
 * never looks inside. Fields in their fixed order; each comment begins with
 * the layer that writes the field:
 *   frame    src/frame/ (the entry points of the record and the open): the
 *            host's routines, user values and stream objects, the kind of
 *            input, the file name, the save data as the host restores them
 *   listing  src/listing/rows.cpp: the save data as the listing moves them,
 *            the entry last decoded and where its header is
 *   extract  src/extract/: the output stream, progress and pending output
 *   tar      src/tar/: the EntryIndex, the record block, the row table, the
 *            archive kind
 *   reader   src/reader/: the stream buffers, the reader's position, the
 *            decoder's state and the sticky flags endOfInput and failed
 * Where another layer writes a field, the comment at the write says why. */
struct FilterProc {
    StreamSaveData saveData;              /* frame, listing; tar the entry number (slot n is
                                             row n): where listing resumes; host may restore it */
    uint8_t *blockPtr[FLT_LZW_BLOCKS];    /* reader: LZW blocks while locked (code table, code
                                             input, copy positions, window), else null */
    FltMemHandle blockHandle[FLT_LZW_BLOCKS]; /* reader: their handles; compressed input only */
    FltMemHandle ioBufferHandle;          /* reader: the 8192-byte I/O buffer */
    FltMemHandle indexHandle;             /* tar: the EntryIndex block */
    uint16_t indexCapacity;               /* tar: slots the EntryIndex holds (64, doubling) */
    uint16_t indexCount;                  /* tar: slots recorded */
    StreamPos readerPos;                  /* reader: where the positioned reader stands */
    StreamPos lastHeaderPos;              /* listing: position of the header in entry */
    uint32_t lastHeaderPosValid;          /* listing: 1 while entry and lastHeaderPos belong together */
    uint32_t readerPosHigh;               /* reader: decoded bytes since readerPos.base above the 32
                                             bits of readerPos.offset; readerPos names the
                                             reader's place only while this is 0 */
    uint32_t codeBit;                     /* reader: bit of the code input where the next code
                                             begins; past codeBytes while the rest of a code
                                             group is still to be dropped */
    uint16_t codeBytes;                   /* reader: bytes of code input held */
    uint16_t groupPhase;                  /* reader: code input index, modulo codeWidth, at which
                                             code groups begin */
    uint16_t pendingOut;                  /* extract: I/O buffer bytes waiting for the output stream */
    uint8_t *ioBuffer;                    /* reader: the I/O buffer while locked, else null */
    uint16_t chunkSize;                   /* reader: bytes per read: 512 listing, 8192 extracting */
    uint16_t pendingCode;                 /* reader: code whose string is partly delivered */
    uint16_t pendingDone;                 /* reader: bytes of that string delivered so far */
    OutputStream *outStream;              /* extract: extraction target */
    HostStream *inStream;                 /* frame (each entry point that reads): the input
                                             stream */
    uint32_t endOfInput;                  /* reader: 1 once the input is exhausted */
    uint32_t compressed;                  /* frame: 1 for id 1806, 0 for a plain tar */
    uint32_t progressTotal;               /* listing: progress scale when not 0; listing sets 0 */
    char fileName[256];                   /* frame: name given to the open, NUL-terminated */
    int16_t archiveKind;                  /* tar: 0 not tar, 1 old tar, 2 ustar, 3 GNU */
    int16_t codeWidth;                    /* reader: current LZW code width in bits */
    uint32_t finChar;                     /* reader: first byte of the last decoded string */
    uint32_t maxCode;                     /* reader: freeEntry above which the width grows */
    uint32_t maxMaxCode;                  /* reader: 2 to the power maxBits: the codes of the table */
    uint32_t freeEntry;                   /* reader: next code to be defined */
    uint16_t firstFree;                   /* reader: first code defined after a restart: 256 or 257 */
    int16_t blockMode;                    /* reader: 0x80 when the clear code is in use */
    int16_t maxBits;                      /* reader: widest code width, from the header */
    uint16_t pendingLength;               /* reader: length of that string; 0: none pending */
    uint16_t oldCode;                     /* reader: the previous code */
    uint16_t pendingMark[FLT_LZW_MARKS];  /* reader: mark k: the entry of the pending string's first
                                             2048 * (k + 1) bytes */
    uint32_t windowAt;                    /* reader: index in the window of the next decoded byte */
    uint32_t windowLow;                   /* reader: index in the window of the oldest byte decoded
                                             since the last restart */
    uint32_t windowPos;                   /* reader: the next decoded byte's place, modulo 2^32, as
                                             the copy positions count it */
    uint32_t oldPos;                      /* reader: the place of the previous code's string */
    uint32_t pendingCopy;                 /* reader: how far back the window holds the pending
                                             string's source; 0: it is walked from its marks */
    uint32_t shortLinks;                  /* reader: how the decoder's fast loop writes short
                                             strings: links walked straight (0, 1 or 3; 3 through
                                             the window) */
    ProgressCallback progressFn;          /* extract: extraction progress callback */
    uint32_t progressArg;                 /* extract: host value passed back to progressFn */
    int16_t failed;                       /* reader; each entry point clears it, and the layers
                                             above set it for damage the reader cannot see:
                                             error or abort in the current entry point */
    FltRoutine outputRoutine[FLT_ROUTINE_SLOTS]; /* frame: host routines, slots 1..102 at 0..101 */
    uint32_t userData1;                   /* frame: first value of FltSetUser */
    uint32_t userData2;                   /* frame: second value of FltSetUser */
    FltMemHandle selfHandle;              /* frame: the allocation holding this record */
    FltMemHandle recordBlockHandle;       /* tar: tar layer: the decoded member's path and link,
                                             the pax global records, the sparse map window */
    uint8_t *recordBlock;                 /* tar: that block while locked, else null */
    FltMemHandle rowTableHandle;          /* tar: tar layer: path hash and shown size of each row,
                                             for hard links; grows with the EntryIndex */
    EntryRecord entry;                    /* listing: header of the current entry (listing); after
                                             the routine slots, as its owner names do not fit the
                                             fields that information query 2 counts */
};

}  // extern "C"

// The save data lead the record: a record's first bytes are where listing
// resumes.
static_assert(offsetof(FilterProc, saveData) == 0, "the save data lead the record");
static_assert(FLT_ROUTINE_SLOTS == sizeof(FilterProc::outputRoutine) / sizeof(FltRoutine),
              "one routine slot per host routine");
