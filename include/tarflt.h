/*
 * tarflt: the C interface of the archive stream filter.
 *
 * A viewer host loads the plug-in, fetches its entry points (FltGetRtns or
 * by name), allocates one FilterProc per file and drives it through the
 * calls below. Every entry point that concerns a file takes the FilterProc
 * as its last argument. All numbers exchanged with the host are
 * little-endian; the records the host reads or writes byte by byte
 * (StreamSaveData, OpenFileInfo) have their layout given by offset.
 *
 * Usable from C and C++.
 */
#ifndef TARFLT_H
#define TARFLT_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define FLT_CALL __cdecl
#else
#define FLT_CALL
#endif

#if defined(TARFLT_BUILDING_PLUGIN)
#if defined(_WIN32)
#define FLT_EXPORT /* exported by name through tarflt.def */
#else
#define FLT_EXPORT __attribute__((visibility("default")))
#endif
#else
#define FLT_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------ */
/* Memory handles                                                      */
/* ------------------------------------------------------------------ */

/* A block of the host's or the filter's global memory. On Win32 this is an
 * HGLOBAL; elsewhere a handle of tarflt's own memory layer, which describes
 * itself so that a host and the plug-in can pass blocks to each other. */
typedef void *FltMemHandle;

/* ------------------------------------------------------------------ */
/* Host stream objects                                                 */
/* ------------------------------------------------------------------ */

typedef struct HostStream HostStream;

/* Slot 0 is the host's own; the filter never calls it. */
typedef int32_t(FLT_CALL *HostStreamReserved)(HostStream *stream);
/* Reads up to count bytes; stores the number delivered through got.
 * 0 bytes means the input has ended. The result is not looked at. */
typedef int32_t(FLT_CALL *HostStreamRead)(HostStream *stream, void *buffer, uint32_t count,
                                          uint32_t *got);
/* Writes count bytes; stores the number written through written. */
typedef int32_t(FLT_CALL *HostStreamWrite)(HostStream *stream, const void *buffer,
                                           uint32_t count, uint32_t *written);
/* origin 0: from the start; origin 1: from the current position. */
typedef int32_t(FLT_CALL *HostStreamSeek)(HostStream *stream, uint32_t origin, uint32_t offset);
/* Stores the current position; returns 0, or non-zero for a failure. */
typedef int32_t(FLT_CALL *HostStreamTell)(HostStream *stream, uint32_t *position);

/* A stream object begins with these five operation addresses; the host
 * puts its own state behind them. */
struct HostStream {
    HostStreamReserved reserved; /* slot 0: not used by the filter */
    HostStreamRead read;         /* slot 1 */
    HostStreamWrite write;       /* slot 2 */
    HostStreamSeek seek;         /* slot 3 */
    HostStreamTell tell;         /* slot 4 */
};

/* The extraction target has the same form; only write is used. */
typedef HostStream OutputStream;

/* ------------------------------------------------------------------ */
/* Output routines                                                     */
/* ------------------------------------------------------------------ */

/* A routine slot holds a host routine stored as this generic type. The
 * filter converts it back to the exact type of its slot (below) before it
 * calls, and never calls a slot that is empty or holds NoOpRoutine. Every
 * routine receives userData1 and userData2 as its two last arguments. */
typedef void(FLT_CALL *FltRoutine)(void);

#define FLT_ROUTINE_SLOTS 102

/* Routine 5: code 2 the listing has ended, 5 a row is complete, 9 asked
 * again for compressed input; a non-zero result asks the filter to return.
 * Only the low 16 bits of the result count. */
typedef int32_t(FLT_CALL *FltRoutineStatus)(uint32_t code, uint32_t zero, uint32_t user1,
                                            uint32_t user2);
/* Routine 9: the address of a 32-bit value of the current row. */
typedef int32_t(FLT_CALL *FltRoutineValue)(const uint32_t *value, uint32_t user1,
                                           uint32_t user2);
/* Routines 10 (first piece) and 11 (further pieces) of a text field;
 * length at most 128, more is 1 when another piece follows. */
typedef int32_t(FLT_CALL *FltRoutineText)(const char *text, uint32_t length, uint32_t more,
                                          uint32_t user1, uint32_t user2);
/* Routines 13 (before the first column) and 17 (after the last column). */
typedef int32_t(FLT_CALL *FltRoutinePlain)(uint32_t user1, uint32_t user2);
/* Routine 18: a section begins, with (5, 0, 0). */
typedef int32_t(FLT_CALL *FltRoutineSection)(uint32_t kind, uint32_t a, uint32_t b,
                                             uint32_t user1, uint32_t user2);
/* Routine 19: the section's name, NUL-terminated. */
typedef int32_t(FLT_CALL *FltRoutineName)(const char *name, uint32_t user1, uint32_t user2);
/* Routine 20: the current operation has failed, with 0. A listing call
 * that fails at a member whose path, link name or owner name is longer
 * than the filter keeps (FLT_PATH_CHARS, FLT_OWNER_CHARS) calls routine 20
 * and then routine 5 with code 2: the listing cannot go past that member.
 * Damage ends a listing with code 2 alone, a failed read with routine 20
 * alone. */
typedef int32_t(FLT_CALL *FltRoutineFailed)(uint32_t zero, uint32_t user1, uint32_t user2);
/* Routine 99: (code, value, 0, 0). */
typedef int32_t(FLT_CALL *FltRoutineAttribute)(uint32_t code, uint32_t value, uint32_t a,
                                               uint32_t b, uint32_t user1, uint32_t user2);
/* Routine 100: a column is declared with (width, title id, 5). */
typedef int32_t(FLT_CALL *FltRoutineColumn)(uint32_t width, uint32_t titleId, uint32_t five,
                                            uint32_t user1, uint32_t user2);
/* Routine 101: the column's format, three 32-bit words. */
typedef int32_t(FLT_CALL *FltRoutineFormat)(uint32_t word1, uint32_t word2, uint32_t word3,
                                            uint32_t user1, uint32_t user2);

/* Slot numbers the filter calls. */
enum {
    FLT_RTN_STATUS = 5,
    FLT_RTN_VALUE = 9,
    FLT_RTN_TEXT_FIRST = 10,
    FLT_RTN_TEXT_MORE = 11,
    FLT_RTN_COLUMNS_BEGIN = 13,
    FLT_RTN_COLUMNS_END = 17,
    FLT_RTN_SECTION = 18,
    FLT_RTN_SECTION_NAME = 19,
    FLT_RTN_FAILED = 20,
    FLT_RTN_ATTRIBUTE = 99,
    FLT_RTN_COLUMN = 100,
    FLT_RTN_FORMAT = 101
};

/* Codes passed to routine 5. */
enum { FLT_STATUS_END = 2, FLT_STATUS_ROW = 5, FLT_STATUS_CONTINUE = 9 };

/* Title ids of the columns declared by FltStreamSection. */
enum {
    FLT_TITLE_PATH = 0x10113,
    FLT_TITLE_SIZE = 0x10114,
    FLT_TITLE_MODIFIED = 0x10115,
    FLT_TITLE_USER_NAME = 0x10120,  /* ustar and GNU: the user name of the header */
    FLT_TITLE_GROUP_NAME = 0x10121, /* ustar and GNU: the group name of the header */
    FLT_TITLE_USER_ID = 0x10122,    /* old tar: the numeric uid as octal text */
    FLT_TITLE_GROUP_ID = 0x10123    /* old tar: the numeric gid as octal text */
};

/* ------------------------------------------------------------------ */
/* Extraction                                                          */
/* ------------------------------------------------------------------ */

/* (host value, percentage); non-zero stops an extraction. */
typedef uint16_t(FLT_CALL *ProgressCallback)(uint32_t hostValue, uint32_t percent);

/* The content of the host's movable block whose handle FltDoSpecial gets.
 * Only the two fields are read; the bytes between them are not. */
typedef struct ExtractRequest {
    OutputStream *outStream;                  /* offset 0: the target */
    uint8_t reserved[16 - sizeof(void *)];    /* not read */
    uint32_t rowNumber;                       /* offset 16: the listed row */
} ExtractRequest;

/* ------------------------------------------------------------------ */
/* Records of the filter                                               */
/* ------------------------------------------------------------------ */

/* A position in the decoded input: a restart point in the host stream and
 * the decoded bytes after it. */
typedef struct StreamPos {
    uint32_t base;   /* host stream offset where reading can begin clean */
    uint32_t offset; /* decoded bytes between base and the position */
} StreamPos;

/* Where listing resumes. Exchanged with the host as 10 bytes: pos.base,
 * pos.offset (4 bytes each), entryNumber (2 bytes), little-endian. */
typedef struct StreamSaveData {
    StreamPos pos;        /* the next tar header to read */
    uint16_t entryNumber; /* entries listed so far: the number of the next */
} StreamSaveData;

#define FLT_SAVE_DATA_SIZE 10

/* A path or link target is kept whole up to 32767 bytes, the longest path
 * Windows can name, and a NUL; a user or group name up to 255 bytes and a
 * NUL. A member with a longer one is not listed: the listing ends there
 * with a failure (routine 20, then routine 5 with code 2). */
#define FLT_PATH_CHARS 32768
#define FLT_OWNER_CHARS 256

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
typedef struct EntryRecord {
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
} EntryRecord;

/* What the open writes into the host's record on success. */
#define FLT_OPEN_INFO_MAGIC 5u
#define FLT_OPEN_INFO_VERSION 0x00010100u
typedef struct OpenFileInfo {
    uint8_t magic[4];    /* offset 0: 5, little-endian */
    uint8_t version[4];  /* offset 4: 0x00010100, little-endian */
    char typeName[32];   /* offset 8: the type name, NUL-terminated */
} OpenFileInfo;

/* File-type ids. */
#define FLT_TYPE_COMPRESS 1806
#define FLT_TYPE_TAR 1807

/* Results of FltStreamOpen. */
#define FLT_OPEN_OK 0
#define FLT_OPEN_REFUSED ((int16_t)-2)   /* 0xFFFE: not a file the filter reads */
#define FLT_OPEN_NO_MEMORY ((int16_t)-6) /* 0xFFFA: buffers cannot be allocated */
#define FLT_OPEN_BAD_TYPE ((int16_t)-7)  /* 0xFFF9: unknown file-type id */

/* The per-instance record: all of the filter's state for one file. The host
 * gets it from FltAllocProc and passes it back as the last argument; it
 * never looks inside. Its layout is the filter's own: FltGetData and
 * FltSetData exchange the save data, and information query 2 tells the
 * size of the filter's fields. */
typedef struct FilterProc FilterProc;

/* Slots of the host's entry-point table that FltGetRtns fills. */
#define FLT_ENTRY_SLOTS 22
typedef void(FLT_CALL *FltEntryPoint)(void);

/* ------------------------------------------------------------------ */
/* The twenty entry points                                             */
/* ------------------------------------------------------------------ */

FLT_EXPORT void FLT_CALL FltGetRtns(FltEntryPoint *table, uint16_t version);
FLT_EXPORT FilterProc *FLT_CALL FltAllocProc(void);
FLT_EXPORT void FLT_CALL FltFreeProc(FilterProc *proc);
FLT_EXPORT void FLT_CALL FltSetUser(uint32_t value1, uint32_t value2, FilterProc *proc);
FLT_EXPORT void FLT_CALL FltSetSoRtn(int16_t slot, FltRoutine routine, FilterProc *proc);
FLT_EXPORT void FLT_CALL FltLocalUp(uint32_t value, uint32_t *out, FilterProc *proc);
FLT_EXPORT void FLT_CALL FltLocalDown(uint32_t value, uint32_t *out);
FLT_EXPORT int16_t FLT_CALL FltGetInfo(void *dest, uint16_t code);
FLT_EXPORT void FLT_CALL FltGetData(void *dest, FilterProc *proc);
FLT_EXPORT void FLT_CALL FltSetData(const void *src, FilterProc *proc);
FLT_EXPORT void FLT_CALL FltGetSectionData(void);
FLT_EXPORT void FLT_CALL FltSetSectionData(void);
FLT_EXPORT void FLT_CALL FltStreamReadRecord(void);
FLT_EXPORT int16_t FLT_CALL FltStreamTell(void);
FLT_EXPORT int16_t FLT_CALL FltStreamSeek(void);

FLT_EXPORT int16_t FLT_CALL FltStreamOpen(HostStream *stream, uint16_t fileTypeId,
                                          const char *fileName, OpenFileInfo *info,
                                          FilterProc *proc);
FLT_EXPORT void FLT_CALL FltStreamClose(HostStream *stream, FilterProc *proc);
FLT_EXPORT int16_t FLT_CALL FltStreamSection(HostStream *stream, FilterProc *proc);
FLT_EXPORT int16_t FLT_CALL FltStreamRead(HostStream *stream, FilterProc *proc);
FLT_EXPORT void FLT_CALL FltDoSpecial(HostStream *stream, FltMemHandle request,
                                      ProgressCallback progress, uint32_t progressValue,
                                      uint16_t *outFailed, uint32_t reserved, FilterProc *proc);

#ifdef __cplusplus
}
#endif

#endif /* TARFLT_H */
