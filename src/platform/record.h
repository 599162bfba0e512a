// The FilterProc record: the layout of the filter's state, internal to the
// filter. The public header declares the type only; hosts allocate records
// through FltAllocProc and exchange the save data through FltGetData and
// FltSetData.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tarflt.h"
#include "../reader/state.h"

extern "C" {

/* The LZW decoder's blocks: its code table, its buffer of code input, the
 * position of a recent copy of each code's string, and its window of recent
 * output. */
#define FLT_LZW_BLOCKS 4

/* The EntryIndex: every listed row of the open, rows 0 to count - 1 with none
 * missing, in chunks of rows (src/tar/index.cpp says what a row holds). */
typedef struct FltRowIndex {
    FltMemHandle directory;   /* the handles of the row chunks and of their link data */
    uint32_t count;           /* rows recorded */
    uint32_t capacity;        /* rows the chunks allocated hold */
    FltMemHandle runs;        /* compressed input: the restart point of each run of rows */
    uint32_t runCount;        /* runs recorded */
    uint32_t runCapacity;     /* runs the block holds */
    FltMemHandle buckets;     /* the link table's bucket heads, from the first link on */
    uint32_t bucketCount;     /* 0 while there is no link table; else a power of two */
    uint32_t frontierRow;     /* the number of the first row a walk from frontierPos lists */
    StreamPos frontierPos;    /* where a walk past the last recorded row begins */
    uint8_t *directoryHeld;   /* the directory, the buckets and the runs while an entry point */
    uint8_t *bucketsHeld;     /*   that reads holds them locked (each null when it does not, */
    uint8_t *runsHeld;        /*   or when there is no such block) */
} FltRowIndex;

/* Restart points inside the runs of compressed input (src/reader/
 * restart_points.cpp), and what the decoder's code table holds. */
typedef struct FltRestarts {
    FltMemHandle handle;      /* the block of restart points */
    uint8_t *points;          /* that block while locked, else null */
    uint32_t count;           /* restart points held, in stream order */
    uint32_t capacity;        /* room for that many (4096; tests lower it) */
    uint32_t interval;        /* decoded bytes between two in a run; doubled as they thin out */
    uint32_t due;             /* offset in the current run at which the next is due;
                                 0xFFFFFFFF: none */
    uint32_t tableBase;       /* the run whose definitions the code table holds */
    uint32_t tableFurthest;   /* table entries below this are that run's; 0: none known */
    uint32_t runClean;        /* 1 while the current run is decoded from a restart point of
                                 its own, without damage */
} FltRestarts;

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
    StreamSaveData saveData;              /* frame, listing: where listing resumes, with the row
                                             number modulo 65536; the host may restore it */
    uint8_t *blockPtr[FLT_LZW_BLOCKS];    /* reader: LZW blocks while locked (code table, code
                                             input, copy positions, window), else null */
    FltMemHandle blockHandle[FLT_LZW_BLOCKS]; /* reader: their handles; compressed input only */
    FltMemHandle ioBufferHandle;          /* reader: the 8192-byte I/O buffer */
    FltRowIndex index;                    /* tar: the EntryIndex */
    uint32_t rowNumber;                   /* listing: the whole number of the next row */
    uint32_t saveRestored;                /* frame: 1 once the host restored save data, whose row
                                             number the next listing works out; listing clears it */
    StreamPos readerPos;                  /* reader: where the positioned reader stands */
    StreamPos lastHeaderPos;              /* listing: position of the header in entry */
    uint32_t lastHeaderPosValid;          /* listing: 1 while entry and lastHeaderPos belong together */
    uint32_t readerPosHigh;               /* reader: decoded bytes since readerPos.base above the 32
                                             bits of readerPos.offset; readerPos names the
                                             reader's place only while this is 0 */
    uint16_t pendingOut;                  /* extract: I/O buffer bytes waiting for the output stream */
    uint8_t *ioBuffer;                    /* reader: the I/O buffer while locked, else null */
    uint16_t chunkSize;                   /* reader: bytes per read: 512 listing, 8192 extracting */
    OutputStream *outStream;              /* extract: extraction target */
    HostStream *inStream;                 /* frame (each entry point that reads): the input
                                             stream */
    uint32_t endOfInput;                  /* reader: 1 once the input is exhausted */
    uint32_t compressed;                  /* frame: 1 for id 1806, 0 for a plain tar */
    uint32_t progressTotal;               /* listing: progress scale when not 0; listing sets 0 */
    char fileName[256];                   /* frame: name given to the open, NUL-terminated */
    int16_t archiveKind;                  /* tar: 0 not tar, 1 old tar, 2 ustar, 3 GNU */
    tarflt::LzwState lzw;                 /* reader: the LZW decoder between reads */
    tarflt::LzwMarks lzwMarks;            /* reader: the marks of the string a read cut short */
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
    EntryRecord entry;                    /* listing: header of the current entry (listing); after
                                             the routine slots, as its owner names do not fit the
                                             fields that information query 2 counts */
    uint64_t pathKey[2];                  /* tar: the key of the path hash, from the system's random
                                             source at each open */
    uint32_t pathKeyHeld;                 /* tar: 1 once pathKey holds such a key; without one no
                                             hard link is looked up */
    FltRestarts restarts;                 /* reader: restart points and the code table's run */
};

}  // extern "C"

// The save data lead the record: a record's first bytes are where listing
// resumes.
static_assert(offsetof(FilterProc, saveData) == 0, "the save data lead the record");
static_assert(FLT_ROUTINE_SLOTS == sizeof(FilterProc::outputRoutine) / sizeof(FltRoutine),
              "one routine slot per host routine");
