/*
 * list_extract: a small viewer host of the tarflt plug-in, in plain C.
 *
 *   list_extract ARCHIVE            prints the path of every row, one a line
 *   list_extract ARCHIVE ROW OUT    writes row ROW (counted from 0) to OUT
 *
 * It links the plug-in (libtarflt.so, or tarflt.dll through an import
 * library) and drives it as hosting.md (beside the README) describes: a
 * record, the output routines it needs, the open, the section, the rows in
 * pages with the save data kept between calls, an extraction request in a
 * movable memory block (tarflt/memory.h), the close. Exit status: 0 done;
 * 1 the plug-in reported a failure (OUT is then removed); 2 a usage error,
 * a file that cannot be read or written, a row that the archive does not
 * list; 3 the plug-in refused the file.
 */
#if !defined(_WIN32)
#define _FILE_OFFSET_BITS 64 /* archives above 2 GiB on 32-bit systems */
#define _POSIX_C_SOURCE 200809L
#endif
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tarflt.h"
#include "tarflt/memory.h"

#if defined(_WIN32)
#define SeekFile _fseeki64
#define TellFile _ftelli64
#else
#define SeekFile fseeko
#define TellFile ftello
#endif

enum { PAGE_ROWS = 64 }; /* rows per FltStreamRead call */

/* A stream object: the five operations first, then the host's own state. */
typedef struct FileStream {
    HostStream ops;
    FILE *file;
} FileStream;

static int32_t FLT_CALL FileRead(HostStream *s, void *buffer, uint32_t count, uint32_t *got) {
    /* fread fills the buffer unless the file ends: a short read is the end. */
    *got = (uint32_t)fread(buffer, 1, count, ((FileStream *)s)->file);
    return 0;
}
static int32_t FLT_CALL FileWrite(HostStream *s, const void *buffer, uint32_t count,
                                  uint32_t *written) {
    *written = (uint32_t)fwrite(buffer, 1, count, ((FileStream *)s)->file);
    return *written == count ? 0 : -1;
}
static int32_t FLT_CALL FileSeek(HostStream *s, uint32_t origin, uint32_t offset) {
    /* The offset is unsigned: origin 1 moves forward by up to 4 GiB - 1. */
    return SeekFile(((FileStream *)s)->file, offset, origin == 0 ? SEEK_SET : SEEK_CUR) == 0 ? 0 : -1;
}
static int32_t FLT_CALL FileTell(HostStream *s, uint32_t *position) {
    long long at = (long long)TellFile(((FileStream *)s)->file);
    if (at < 0 || at > 0xFFFFFFFFLL) return -1; /* no 32-bit position */
    *position = (uint32_t)at;
    return 0;
}
static void InitStream(FileStream *s, FILE *file) {
    HostStream ops = {NULL, FileRead, FileWrite, FileSeek, FileTell};
    s->ops = ops;
    s->file = file;
}

/* What the output routines learn. One archive at a time, so the routines
 * find it here; a host of many would give each record its number in the
 * user values (FltSetUser) and look its state up by it. */
static struct {
    char *path;          /* the current row's first text field: its path */
    size_t length, capacity;
    int field;           /* text fields begun in the current row */
    int print;           /* print each row's path as it completes */
    uint32_t rows;       /* rows completed */
    uint32_t pageRows;   /* rows completed in this FltStreamRead call */
    uint32_t wanted;     /* stop once this many rows exist (0: all) */
    int ended;           /* routine 5 with code 2 came */
    uint32_t failures;   /* routine 20 calls */
} host;

static void AddText(const char *text, uint32_t length) {
    if (host.length + length + 1 > host.capacity) {
        host.capacity = (host.length + length + 1) * 2;
        host.path = (char *)realloc(host.path, host.capacity);
        if (host.path == NULL) exit(2); /* out of memory */
    }
    memcpy(host.path + host.length, text, length);
    host.length += length;
}
static void FinishRow(void) {
    if (host.print) {
        fwrite(host.path, 1, host.length, stdout);
        putchar('\n');
    }
    host.length = 0;
    host.field = 0;
    ++host.rows;
    ++host.pageRows;
}

/* Routine 5: a row is complete (5), the listing has ended (2), or "go on?"
 * during a long decompression (9). A non-zero answer ends the call. */
static int32_t FLT_CALL Status(uint32_t code, uint32_t zero, uint32_t u1, uint32_t u2) {
    (void)zero, (void)u1, (void)u2;
    if (code == FLT_STATUS_ROW) {
        FinishRow();
        return host.pageRows >= PAGE_ROWS || (host.wanted != 0 && host.rows >= host.wanted);
    }
    if (code == FLT_STATUS_END) {
        if (host.field > 0) FinishRow(); /* the one row of a .Z without a tar */
        host.ended = 1;
    }
    return 0;
}
/* Routines 10 and 11: a text field begins, a text field goes on. */
static int32_t FLT_CALL TextFirst(const char *text, uint32_t length, uint32_t more, uint32_t u1,
                                  uint32_t u2) {
    (void)more, (void)u1, (void)u2;
    if (++host.field == 1) AddText(text, length);
    return 0;
}
static int32_t FLT_CALL TextMore(const char *text, uint32_t length, uint32_t more, uint32_t u1,
                                 uint32_t u2) {
    (void)more, (void)u1, (void)u2;
    if (host.field == 1) AddText(text, length);
    return 0;
}
/* Routine 20: the current operation has failed. */
static int32_t FLT_CALL Failed(uint32_t zero, uint32_t u1, uint32_t u2) {
    (void)zero, (void)u1, (void)u2;
    ++host.failures;
    return 0;
}
static uint16_t FLT_CALL Progress(uint32_t value, uint32_t percent) {
    (void)value, (void)percent;
    return 0; /* go on: a viewer would show the percentage, and stop on a key */
}

/* Lists in pages until the listing ends or `wanted` rows exist; 0, or 1
 * when the plug-in reported a failure. */
static int ListRows(FilterProc *proc, HostStream *in) {
    uint8_t save[FLT_SAVE_DATA_SIZE];
    FltGetData(save, proc); /* after the open: the start of the archive */
    for (;;) {
        uint32_t before = host.rows;
        int16_t status;
        FltSetData(save, proc); /* a viewer may have listed other files meanwhile */
        host.pageRows = 0;
        status = FltStreamRead(in, proc);
        FltGetData(save, proc);
        if (status != 0 || host.failures != 0) return 1;
        if (host.ended || (host.wanted != 0 && host.rows >= host.wanted)) return 0;
        if (host.rows == before) return 1; /* no row and no end: never loop */
    }
}

/* Writes row `row` to `path`; 0, 1 when the plug-in reported a failure, 2
 * when the output cannot be made. */
static int ExtractRow(FilterProc *proc, HostStream *in, uint32_t row, const char *path) {
    FileStream out;
    ExtractRequest *request;
    FltMemHandle handle = FltMemAlloc(FLT_MEM_MOVEABLE | FLT_MEM_ZEROINIT, sizeof *request);
    uint16_t outFailed = 1; /* stays 1 when the plug-in writes no outcome */
    uint32_t failuresBefore = host.failures;
    int ok;
    FILE *file = fopen(path, "wb");
    if (file == NULL || handle == NULL || (request = (ExtractRequest *)FltMemLock(handle)) == NULL) {
        fprintf(stderr, "list_extract: %s: cannot write\n", path);
        if (file != NULL) fclose(file);
        FltMemFree(handle);
        return 2;
    }
    InitStream(&out, file);
    request->outStream = &out.ops;
    request->rowNumber = row;
    FltMemUnlock(handle);
    FltDoSpecial(in, handle, Progress, 0, &outFailed, 0, proc);
    FltMemFree(handle);
    /* Success is the flag at 0 and no routine 20 during the call. */
    ok = outFailed == 0 && host.failures == failuresBefore;
    if (fclose(file) != 0 && ok) {
        fprintf(stderr, "list_extract: %s: cannot write\n", path);
        remove(path);
        return 2;
    }
    if (!ok) remove(path);
    return ok ? 0 : 1;
}

int main(int argc, char **argv) {
    FileStream in;
    OpenFileInfo info;
    FilterProc *proc;
    uint8_t magic[2] = {0, 0};
    uint32_t unused = 0, row = 0;
    const char *name;
    char *end = NULL;
    int16_t status;
    int rc;
    FILE *file;

    if (argc != 2 && argc != 4) {
        fprintf(stderr, "usage: list_extract ARCHIVE [ROW OUT]\n");
        return 2;
    }
    if (argc == 4) {
        unsigned long n = strtoul(argv[2], &end, 10);
        if (argv[2][0] < '0' || argv[2][0] > '9' || *end != '\0' || n > 0xFFFFFFFEUL) {
            fprintf(stderr, "list_extract: ROW must be a row number\n");
            return 2;
        }
        row = (uint32_t)n;
    }
    file = fopen(argv[1], "rb");
    if (file == NULL) {
        fprintf(stderr, "list_extract: %s: cannot be read\n", argv[1]);
        return 2;
    }
    /* The type id, as a viewer picks it: 0x1F 0x9D starts a .Z file. */
    if (fread(magic, 1, 2, file) != 2) magic[0] = 0;
    rewind(file);
    InitStream(&in, file);
    name = argv[1] + strlen(argv[1]);
    while (name > argv[1] && name[-1] != '/' && name[-1] != '\\') --name;

    proc = FltAllocProc();
    if (proc == NULL) return 2;
    FltSetUser(0, 0, proc);
    FltLocalUp(0, &unused, proc); /* every slot: do nothing, answer 0 */
    FltSetSoRtn(FLT_RTN_STATUS, (FltRoutine)Status, proc);
    FltSetSoRtn(FLT_RTN_TEXT_FIRST, (FltRoutine)TextFirst, proc);
    FltSetSoRtn(FLT_RTN_TEXT_MORE, (FltRoutine)TextMore, proc);
    FltSetSoRtn(FLT_RTN_FAILED, (FltRoutine)Failed, proc);

    status = FltStreamOpen(&in.ops, magic[0] == 0x1F && magic[1] == 0x9D ? FLT_TYPE_COMPRESS
                                                                          : FLT_TYPE_TAR,
                           name, &info, proc);
    if (status != FLT_OPEN_OK) {
        fprintf(stderr, "list_extract: %s: refused (status %d)\n", argv[1], status);
        rc = 3;
    } else {
        FltStreamSection(&in.ops, proc); /* the columns; this host needs only the path */
        host.print = argc == 2;
        host.wanted = argc == 2 ? 0 : row + 1;
        rc = ListRows(proc, &in.ops);
        if (rc != 0) {
            fprintf(stderr, "list_extract: %s: the plug-in reported a failure\n", argv[1]);
        } else if (argc == 4 && host.rows <= row) {
            fprintf(stderr, "list_extract: %s: no row %s\n", argv[1], argv[2]);
            rc = 2;
        } else if (argc == 4) {
            rc = ExtractRow(proc, &in.ops, row, argv[3]);
            if (rc == 1) fprintf(stderr, "list_extract: %s: row %s failed\n", argv[1], argv[2]);
        }
    }
    FltStreamClose(&in.ops, proc); /* after a refusal too: always allowed */
    FltFreeProc(proc);
    fclose(file);
    free(host.path);
    return rc;
}
