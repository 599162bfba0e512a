// The tar layer's state in the FilterProc (TarState): the archive kind, the
// EntryIndex, the record block and the key of the path hash; and the
// decoded header of a member (EntryRecord) that DecodeEntry hands to the
// layers above. Only src/tar/ reads or writes TarState; the layers above go
// through tar.h.
#pragma once

#include <cstdint>

#include "tarflt.h"
#include "reader/state.h"

/* Values of EntryRecord.sparseForm: how a sparse member stores its map. */
enum {
    FLT_SPARSE_NONE = 0,     /* not sparse */
    FLT_SPARSE_GNU = 1,      /* typeflag 'S': map in the header and extension blocks */
    FLT_SPARSE_PAX_0_0 = 2,  /* pax GNU.sparse.offset / GNU.sparse.numbytes records */
    FLT_SPARSE_PAX_0_1 = 3,  /* pax GNU.sparse.map record */
    FLT_SPARSE_PAX_1_0 = 4,  /* pax GNU.sparse.major=1: the map leads the member data */
    FLT_SPARSE_UNKNOWN = 5   /* a sparse version the filter does not read */
};

/* The decoded header of one tar member, with the records before it (long
 * names, pax extended and global headers) applied. The path and the link
 * target, up to 32767 bytes each, are held in the tar layer's record block,
 * not here. */
struct EntryRecord {
    uint64_t size;               /* bytes of member data after the header (the listing
                                    passes over them) */
    uint64_t realSize;           /* bytes of the file: a sparse member's expanded size,
                                    a hard link's target size once found, else size */
    int64_t mtime;               /* seconds since 1970-01-01 00:00:00 UTC; may be negative */
    uint32_t headerBlocks;       /* 512-byte blocks of the header and its records */
    uint16_t pathLength;         /* bytes of the path: ustar prefix "/" name, or a record's */
    uint16_t linkLength;         /* bytes of the link target */
    char typeFlag;               /* '0' regular (also NUL, '7' and 'S'), '1' hard link, ...;
                                    '?' empty path or ending in "/" */
    uint8_t sparseForm;          /* FLT_SPARSE_* */
    char user[FLT_OWNER_CHARS];  /* ustar and GNU: uname (the uid in decimal when empty);
                                    old tar: uid field text (or decimal) */
    char group[FLT_OWNER_CHARS]; /* ustar and GNU: gname (the gid in decimal when empty);
                                    old tar: gid field text (or decimal) */
};

namespace tarflt {

// The EntryIndex: every listed row of the open, rows 0 to count - 1 with none
// missing, in chunks of rows (index.cpp says what a row holds).
struct RowIndex {
    FltMemHandle directory;   // the handles of the row chunks and of their link data
    uint32_t count;           // rows recorded
    uint32_t capacity;        // rows the chunks allocated hold
    FltMemHandle runs;        // compressed input: the restart point of each run of rows
    uint32_t runCount;        // runs recorded
    uint32_t runCapacity;     // runs the block holds
    FltMemHandle buckets;     // the link table's bucket heads, from the first link on
    uint32_t bucketCount;     // 0 while there is no link table; else a power of two
    uint32_t frontierRow;     // the number of the first row a walk from frontierPos lists
    StreamPos frontierPos;    // where a walk past the last recorded row begins
    uint8_t *directoryHeld;   // the directory, the buckets and the runs while an entry point
    uint8_t *bucketsHeld;     //   that reads holds them locked (each null when it does not,
    uint8_t *runsHeld;        //   or when there is no such block)
    FltMemHandle shadows;     // before the link table: members that are no rows, by path hash
    uint32_t shadowCount;     //   and the rows before each (index.cpp)
    uint32_t shadowCapacity;
    StreamPos lastShadowPos;  // the header of the last such member taken in, when shadowSeen
    bool shadowSeen;
};

struct TarState {
    int16_t archiveKind;           // ArchiveKind: 0 not tar, 1 old tar, 2 ustar, 3 GNU
    RowIndex index;                // the EntryIndex
    FltMemHandle recordBlockHandle; // the decoded member's path and link, the pax global
                                   // records, the sparse map window (record_block.h)
    uint8_t *recordBlock;          // that block while locked, else null
    uint64_t pathKey[2];           // the key of the path hash, from the system's random
                                   // source at each open
    bool pathKeyHeld;              // pathKey holds such a key; without one no hard link
                                   // is looked up
};

}  // namespace tarflt
