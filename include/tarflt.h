/*
 * tarflt: the C interface of the archive stream filter.
 *
 * A viewer host loads the plug-in, fetches its entry points (FltGetRtns or
 * by name), allocates one FilterProc per file and drives it through the
 * calls below. Every entry point that concerns a file takes the FilterProc
 * as its last argument. All numbers exchanged with the host are
 * little-endian; the records the host reads or writes byte by byte
 * (OpenFileInfo, ExtractRequest) have their layout given by offset.
 *
 * The order of the calls, what each routine of the host receives and how
 * every outcome is reported: docs/hosting.md (installed with the README).
 * The memory handles of an extraction request: tarflt/memory.h.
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
 * itself so that a host and the plug-in can pass blocks to each other.
 * tarflt/memory.h makes such blocks on every platform. */
typedef void *FltMemHandle;

/* ------------------------------------------------------------------ */
/* Host stream objects                                                 */
/* ------------------------------------------------------------------ */

typedef struct HostStream HostStream;

/* Slot 0 is the host's own; the filter never calls it. */
typedef int32_t(FLT_CALL *HostStreamReserved)(HostStream *stream);
/* Reads up to count bytes (at most 8192) into buffer and stores the number
 * delivered through got. Deliver all count bytes unless the input ends: 0
 * bytes means the input has ended, and a plain read that delivers some but
 * not all is taken as a failed read. The result is not looked at. */
typedef int32_t(FLT_CALL *HostStreamRead)(HostStream *stream, void *buffer, uint32_t count,
                                          uint32_t *got);
/* Writes count bytes (1 to 8192) and stores the number written through
 * written; any number but count is a failed write. The result is not looked
 * at. */
typedef int32_t(FLT_CALL *HostStreamWrite)(HostStream *stream, const void *buffer,
                                           uint32_t count, uint32_t *written);
/* Moves to offset: origin 0 from the start, origin 1 forward from the
 * current position (offset is unsigned). The filter never seeks from the
 * end. The result is not looked at; a seek past the end must let the next
 * read deliver 0 bytes. */
typedef int32_t(FLT_CALL *HostStreamSeek)(HostStream *stream, uint32_t origin, uint32_t offset);
/* Stores the current position; returns 0, or non-zero for a failure (also
 * for a position that 32 bits cannot hold). The filter then takes the
 * position 0xFFFFFFFF, which names no place: a listing that reaches it
 * fails (routine 20) after the last row whose end it could name. */
typedef int32_t(FLT_CALL *HostStreamTell)(HostStream *stream, uint32_t *position);

/* A stream object begins with these five operation addresses; the host
 * puts its own state behind them. The filter keeps the input's address from
 * FltStreamOpen to FltStreamClose: the object must stay valid that long,
 * and only the filter moves it. The filter goes on from where it left the
 * stream, so a host that reads or seeks it between calls gets wrong rows
 * and bytes; a host that reads the file itself uses another stream object.
 * An input needs read, seek and tell. */
struct HostStream {
    HostStreamReserved reserved; /* slot 0: not used by the filter */
    HostStreamRead read;         /* slot 1 */
    HostStreamWrite write;       /* slot 2 */
    HostStreamSeek seek;         /* slot 3 */
    HostStreamTell tell;         /* slot 4 */
};

/* The extraction target has the same form; only write is used (the other
 * slots may be null). */
typedef HostStream OutputStream;

/* ------------------------------------------------------------------ */
/* Output routines                                                     */
/* ------------------------------------------------------------------ */

/* A routine slot holds a host routine stored as this generic type. The
 * filter converts it back to the exact type of its slot (below) before it
 * calls, and never calls a slot that is empty or holds NoOpRoutine (the
 * filter's own do-nothing routine, not exported, which FltLocalUp and a null
 * routine given to FltSetSoRtn install): such a slot answers 0. Every
 * routine receives the two user values of FltSetUser as its two last
 * arguments, and is called on the host's thread inside the entry point
 * that reports. Texts and values passed hold only during the call. */
typedef void(FLT_CALL *FltRoutine)(void);

#define FLT_ROUTINE_SLOTS 102

/* Routine 5 (FltStreamRead): code 5 a row is complete; code 2 the listing
 * has ended (also for a listing that fails: the result of FltStreamRead
 * tells); code 9 "go on?" after a row once a call has decoded much
 * compressed input. For codes 5 and 9 a non-zero result makes
 * FltStreamRead return 0 after this row; only its low 16 bits count. The
 * result for code 2 is not looked at. */
typedef int32_t(FLT_CALL *FltRoutineStatus)(uint32_t code, uint32_t zero, uint32_t user1,
                                            uint32_t user2);
/* Routine 9: the address of a 32-bit value of the current row: the size,
 * then the packed date and time (see FLT_TITLE_MODIFIED). */
typedef int32_t(FLT_CALL *FltRoutineValue)(const uint32_t *value, uint32_t user1,
                                           uint32_t user2);
/* Routines 10 (first piece) and 11 (further pieces) of a text field of the
 * current row: length bytes, at most 128, not NUL-terminated and not
 * converted; more is 1 when another piece of the same field follows. */
typedef int32_t(FLT_CALL *FltRoutineText)(const char *text, uint32_t length, uint32_t more,
                                          uint32_t user1, uint32_t user2);
/* Routines 13 (before the first column) and 17 (after the last column) of
 * FltStreamSection. */
typedef int32_t(FLT_CALL *FltRoutinePlain)(uint32_t user1, uint32_t user2);
/* Routine 18: a section begins, with (5, 0, 0). */
typedef int32_t(FLT_CALL *FltRoutineSection)(uint32_t kind, uint32_t a, uint32_t b,
                                             uint32_t user1, uint32_t user2);
/* Routine 19: the section's name, NUL-terminated. */
typedef int32_t(FLT_CALL *FltRoutineName)(const char *name, uint32_t user1, uint32_t user2);
/* Routine 20: the current operation has failed, with 0. A host must
 * install it: for FltDoSpecial it is the only report of a request that
 * cannot start, and for FltStreamRead of a failed read. A listing call
 * that fails at a member whose path, link name or owner name is longer
 * than the filter keeps (FLT_PATH_CHARS, FLT_OWNER_CHARS) calls routine 20
 * and then routine 5 with code 2: the listing cannot go past that member.
 * Damage ends a listing with code 2 alone, a failed read with routine 20
 * alone. */
typedef int32_t(FLT_CALL *FltRoutineFailed)(uint32_t zero, uint32_t user1, uint32_t user2);
/* Routine 99: (code, value, 0, 0): (84, 0x00254BD0) after the section's
 * name, (79, 2) after each column. */
typedef int32_t(FLT_CALL *FltRoutineAttribute)(uint32_t code, uint32_t value, uint32_t a,
                                               uint32_t b, uint32_t user1, uint32_t user2);
/* Routine 100: a column is declared with (width, title id, 5). */
typedef int32_t(FLT_CALL *FltRoutineColumn)(uint32_t width, uint32_t titleId, uint32_t five,
                                            uint32_t user1, uint32_t user2);
/* Routine 101: the column's format, three 32-bit words. The low 16 bits of
 * the third are 12 for a column of text (routines 10 and 11), 1 for a
 * column of 32-bit values (routine 9). */
typedef int32_t(FLT_CALL *FltRoutineFormat)(uint32_t word1, uint32_t word2, uint32_t word3,
                                            uint32_t user1, uint32_t user2);

/* Slot numbers the filter calls; all others stay unused. */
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

/* Codes passed to routine 5: the end of the listing, a row complete, "go
 * on?". */
enum { FLT_STATUS_END = 2, FLT_STATUS_ROW = 5, FLT_STATUS_CONTINUE = 9 };

/* Title ids of the columns declared by FltStreamSection, in their order:
 * path (text), size (value: bytes, 0xFFFFFFFF for 4 GiB and more),
 * modified (value: the date in the high 16 bits, (year - 1980) << 9 |
 * month << 5 | day, the time in the low 16 bits, hour << 11 | minute << 5 |
 * second / 2, in UTC; a time after 2106-02-07 06:28:15 shows as
 * 2106-02-07 06:28:14), user and group (text). A compressed file that
 * holds no tar archive gets the path column alone. */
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

/* Called by FltDoSpecial with (progressValue, percentage). A tar member:
 * after each full 8192-byte piece written, the share written before that
 * piece (0 first), also after a piece the input's end cut short; no call
 * for the last, shorter piece of a whole member (a sparse member: a call
 * after every piece). A compressed file that holds no tar archive:
 * after every piece, an estimate below 100. Then 100 once the copy is
 * over: for a tar member also after a stop or an input that ended, and
 * possibly not after a failed read or write; for the compressed content
 * only once it has ended. Non-zero before the final 100 stops the
 * extraction, which then fails; the answer to 100 is not looked at, and
 * 100 is no success (the flag is). May be null. */
typedef uint16_t(FLT_CALL *ProgressCallback)(uint32_t hostValue, uint32_t percent);

/* The content of the host's movable block whose handle FltDoSpecial gets
 * (tarflt/memory.h makes one on every platform). Only the two fields are
 * read; the bytes between them are not. The filter locks the block during
 * the call only. */
typedef struct ExtractRequest {
    OutputStream *outStream;                  /* offset 0: the target */
    uint8_t reserved[16 - sizeof(void *)];    /* not read */
    uint32_t rowNumber;                       /* offset 16: the listed row, from 0 */
} ExtractRequest;

/* ------------------------------------------------------------------ */
/* Records of the filter                                               */
/* ------------------------------------------------------------------ */

/* Where listing resumes, as the host saves and restores it: 10 bytes that
 * FltGetData writes and FltSetData takes back: the position of the next tar
 * header (a restart point in the host stream and the decoded bytes after
 * it, 4 bytes each), then the number of the next row modulo 65536 (2
 * bytes), little-endian. FltGetData after any FltStreamRead, FltSetData
 * before the next: the listing goes on after the last row of the data
 * given back. Row numbers are 32-bit; the save data hold them modulo
 * 65536, and the filter works the whole number out from the position (save
 * data of an earlier open: by reading the archive up to it first). */
#define FLT_SAVE_DATA_SIZE 10 /* bytes of the save data; information query 1 */

/* A path or link target is kept whole up to 32767 bytes, the longest path
 * Windows can name, and a NUL; a user or group name up to 255 bytes and a
 * NUL. A member with a longer one is not listed: the listing ends there
 * with a failure (routine 20, then routine 5 with code 2). */
#define FLT_PATH_CHARS 32768
#define FLT_OWNER_CHARS 256


/* What the open writes into the host's record on success, and only then:
 * the type name is "UNIX Compress" for a compressed file that holds no tar
 * archive, else "Tar". */
#define FLT_OPEN_INFO_MAGIC 5u
#define FLT_OPEN_INFO_VERSION 0x00010100u
typedef struct OpenFileInfo {
    uint8_t magic[4];    /* offset 0: 5, little-endian */
    uint8_t version[4];  /* offset 4: 0x00010100, little-endian */
    char typeName[32];   /* offset 8: the type name, NUL-terminated */
} OpenFileInfo;

/* File-type ids, as the host recognises a file: FLT_TYPE_COMPRESS for one
 * that begins with 0x1F 0x9D (a tar archive inside it, or any other
 * content), FLT_TYPE_TAR for a plain tar archive. */
#define FLT_TYPE_COMPRESS 1806
#define FLT_TYPE_TAR 1807

/* Results of FltStreamOpen. After any of them FltStreamClose is allowed,
 * and after a refusal the record holds no stream: FltStreamRead and
 * FltDoSpecial then report a failure through routine 20. */
#define FLT_OPEN_OK 0
#define FLT_OPEN_REFUSED ((int16_t)-2)   /* 0xFFFE: not a file the filter reads (no tar
                                            archive; a bad .Z header, code width
                                            or first codes; an unreadable start) */
#define FLT_OPEN_NO_MEMORY ((int16_t)-6) /* 0xFFFA: buffers cannot be allocated */
#define FLT_OPEN_BAD_TYPE ((int16_t)-7)  /* 0xFFF9: unknown file-type id */

/* The per-instance record: all of the filter's state for one file. The host
 * gets it from FltAllocProc and passes it back as the last argument; it
 * never looks inside. Its layout is the filter's own: FltGetData and
 * FltSetData exchange the save data, and information query 2 answers a
 * fixed 796, no more than the record's size. Records share nothing: each may be used on
 * its own thread, but calls on one record must not overlap. */
typedef struct FilterProc FilterProc;

/* Slots of the host's entry-point table that FltGetRtns fills, from 0:
 * FltStreamOpen, FltStreamSection, FltStreamRead, FltStreamTell,
 * FltStreamSeek, FltGetInfo, FltGetData, FltSetData, FltLocalUp,
 * FltLocalDown, FltAllocProc, FltFreeProc, FltSetUser, FltSetSoRtn,
 * FltStreamClose, null, null, FltStreamReadRecord (slots 0 to 17, always
 * written); FltDoSpecial (slot 18, written when version is 19 or more);
 * null (slots 19 to 21, written when version is 22 or more). A slot not
 * written keeps what the host put there. FltGetSectionData and
 * FltSetSectionData are reached by name only. */
#define FLT_ENTRY_SLOTS 22
typedef void(FLT_CALL *FltEntryPoint)(void);

/* ------------------------------------------------------------------ */
/* The twenty entry points                                             */
/* ------------------------------------------------------------------ */

/* Fills the host's table (FLT_ENTRY_SLOTS) by version; pass 22. */
FLT_EXPORT void FLT_CALL FltGetRtns(FltEntryPoint *table, uint16_t version);
/* A new zero-filled record, its routine slots empty; null without memory. */
FLT_EXPORT FilterProc *FLT_CALL FltAllocProc(void);
/* Releases the record, but not a stream's buffers: FltStreamClose first. */
FLT_EXPORT void FLT_CALL FltFreeProc(FilterProc *proc);
/* The two values that every output routine receives last. */
FLT_EXPORT void FLT_CALL FltSetUser(uint32_t value1, uint32_t value2, FilterProc *proc);
/* Puts routine into slot 1 to 102 (a null routine empties it); any other
 * slot number is ignored. */
FLT_EXPORT void FLT_CALL FltSetSoRtn(int16_t slot, FltRoutine routine, FilterProc *proc);
/* Stores value through out and empties all 102 routine slots: call it
 * before FltSetSoRtn. */
FLT_EXPORT void FLT_CALL FltLocalUp(uint32_t value, uint32_t *out, FilterProc *proc);
/* Stores value through out; nothing else. */
FLT_EXPORT void FLT_CALL FltLocalDown(uint32_t value, uint32_t *out);
/* Information query code 1 to 13: writes its answer to dest and returns 1;
 * any other code writes nothing and returns 0. */
FLT_EXPORT int16_t FLT_CALL FltGetInfo(void *dest, uint16_t code);
/* Copies the FLT_SAVE_DATA_SIZE bytes of save data to dest. */
FLT_EXPORT void FLT_CALL FltGetData(void *dest, FilterProc *proc);
/* Takes back save data that FltGetData gave for this record and file. */
FLT_EXPORT void FLT_CALL FltSetData(const void *src, FilterProc *proc);
/* Kept for hosts that call them: they do nothing (the last two return 0). */
FLT_EXPORT void FLT_CALL FltGetSectionData(void);
FLT_EXPORT void FLT_CALL FltSetSectionData(void);
FLT_EXPORT void FLT_CALL FltStreamReadRecord(void);
FLT_EXPORT int16_t FLT_CALL FltStreamTell(void);
FLT_EXPORT int16_t FLT_CALL FltStreamSeek(void);

/* Opens stream as a file of type fileTypeId; fileName is shown as given
 * (its first 255 bytes) as the row of a compressed file that holds no tar
 * archive: pass the name to show, such as the base name. Returns
 * FLT_OPEN_OK and fills info (may be null), or a refusal. A new open on the
 * same record closes the stream it held. */
FLT_EXPORT int16_t FLT_CALL FltStreamOpen(HostStream *stream, uint16_t fileTypeId,
                                          const char *fileName, OpenFileInfo *info,
                                          FilterProc *proc);
/* Releases the stream's buffers; always allowed, also twice or after a
 * refused open. stream is not used. */
FLT_EXPORT void FLT_CALL FltStreamClose(HostStream *stream, FilterProc *proc);
/* Declares the section and its columns (routines 18, 19, 99, 13, then 100,
 * 101, 99 per column, then 17). Returns 0; stream is not used. */
FLT_EXPORT int16_t FLT_CALL FltStreamSection(HostStream *stream, FilterProc *proc);
/* Lists rows from the save data on, until routine 5 answers non-zero or
 * the listing ends (routine 5 with code 2). Returns 0, or 1 when the
 * listing failed (rows delivered before stay valid). Pass the stream of the
 * open; another object is read afresh from the save data. */
FLT_EXPORT int16_t FLT_CALL FltStreamRead(HostStream *stream, FilterProc *proc);
/* Writes the listed row that the request names to its output stream. The
 * outcome is *outFailed: 0 done, 1 failed. A request that cannot start (a
 * row not listed, a member out of reach, a hard link whose target is no
 * earlier row and so has no data, no stream, a request that does not
 * lock) is reported through routine 20 alone, *outFailed then 0 or left as
 * it was: a host must count routine 20 too. reserved: pass 0. */
FLT_EXPORT void FLT_CALL FltDoSpecial(HostStream *stream, FltMemHandle request,
                                      ProgressCallback progress, uint32_t progressValue,
                                      uint16_t *outFailed, uint32_t reserved, FilterProc *proc);

/* The entry points' types, for a host that loads the plug-in and converts
 * the slots of FltGetRtns's table (or the addresses found by name) before
 * it calls: e.g. ((FltStreamOpenFn)table[0])(stream, FLT_TYPE_TAR, ...). */
typedef void(FLT_CALL *FltGetRtnsFn)(FltEntryPoint *table, uint16_t version);
typedef FilterProc *(FLT_CALL *FltAllocProcFn)(void);
typedef void(FLT_CALL *FltFreeProcFn)(FilterProc *proc);
typedef void(FLT_CALL *FltSetUserFn)(uint32_t value1, uint32_t value2, FilterProc *proc);
typedef void(FLT_CALL *FltSetSoRtnFn)(int16_t slot, FltRoutine routine, FilterProc *proc);
typedef void(FLT_CALL *FltLocalUpFn)(uint32_t value, uint32_t *out, FilterProc *proc);
typedef void(FLT_CALL *FltLocalDownFn)(uint32_t value, uint32_t *out);
typedef int16_t(FLT_CALL *FltGetInfoFn)(void *dest, uint16_t code);
typedef void(FLT_CALL *FltGetDataFn)(void *dest, FilterProc *proc);
typedef void(FLT_CALL *FltSetDataFn)(const void *src, FilterProc *proc);
typedef void(FLT_CALL *FltGetSectionDataFn)(void);
typedef void(FLT_CALL *FltSetSectionDataFn)(void);
typedef void(FLT_CALL *FltStreamReadRecordFn)(void);
typedef int16_t(FLT_CALL *FltStreamTellFn)(void);
typedef int16_t(FLT_CALL *FltStreamSeekFn)(void);
typedef int16_t(FLT_CALL *FltStreamOpenFn)(HostStream *stream, uint16_t fileTypeId,
                                           const char *fileName, OpenFileInfo *info,
                                           FilterProc *proc);
typedef void(FLT_CALL *FltStreamCloseFn)(HostStream *stream, FilterProc *proc);
typedef int16_t(FLT_CALL *FltStreamSectionFn)(HostStream *stream, FilterProc *proc);
typedef int16_t(FLT_CALL *FltStreamReadFn)(HostStream *stream, FilterProc *proc);
typedef void(FLT_CALL *FltDoSpecialFn)(HostStream *stream, FltMemHandle request,
                                       ProgressCallback progress, uint32_t progressValue,
                                       uint16_t *outFailed, uint32_t reserved, FilterProc *proc);

#ifdef __cplusplus
}
#endif

#endif /* TARFLT_H */
