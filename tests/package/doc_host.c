/*
 * A host written from docs/hosting.md and the two headers alone: it loads
 * the plug-in (dlopen / LoadLibrary, then FltGetRtns), and checks on the
 * bundled samples what the document promises: the table, the information
 * queries, the series of the section, rows in pages of one with the save
 * data, the end codes, the row of a .Z without a tar, extraction with its
 * flag, routine 20 and progress, and what follows a refused open.
 *
 *   doc_host PLUGIN SAMPLES_DIR
 *
 * Prints "ok" and exits 0 when all holds; else names the first claim that
 * did not.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tarflt.h"
#include "tarflt/memory.h"

#if defined(_WIN32)
#include <windows.h>
static void *Open(const char *path) { return (void *)LoadLibraryA(path); }
static FltEntryPoint Find(void *lib, const char *name) {
    return (FltEntryPoint)(void (*)(void))GetProcAddress((HMODULE)lib, name);
}
#else
#include <dlfcn.h>
/* RTLD_NOW resolves the symbols during the load, so a missing one fails the check that the plug-in
   loads, not a later call. */
static void *Open(const char *path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
static FltEntryPoint Find(void *lib, const char *name) {
    FltEntryPoint fn;
    void *address = dlsym(lib, name);
    /* ISO C defines no conversion from an object pointer to a function pointer, so the bytes of
       the address are copied instead. */
    memcpy(&fn, &address, sizeof fn);
    return fn;
}
#endif

/* Unlike assert, this is active in every build. Many conditions below make the plug-in call
   themselves, so the condition must be evaluated exactly once. It also works inside the callbacks,
   since it ends the process instead of returning. */
#define CHECK(cond, what)                                     \
    do {                                                      \
        if (!(cond)) {                                        \
            fprintf(stderr, "doc_host: %s (line %d)\n", what, __LINE__); \
            exit(1);                                          \
        }                                                     \
    } while (0)

/* The entry points, from the table of FltGetRtns. */
static FltEntryPoint table[FLT_ENTRY_SLOTS];
/* The cast is unchecked: the function type and the slot number must belong together, as a wrong
   pair would call a routine with the wrong arguments. */
#define CALL(type, slot) ((type)table[slot])

/* A stream over bytes in memory. */
typedef struct {
    /* Must stay the first member: the plug-in is handed a pointer to ops, and the callbacks cast
       that pointer back to MemStream. */
    HostStream ops;
    const uint8_t *data;
    uint32_t size, pos;
    uint8_t *out; /* the written bytes, when an output */
    /* The total, the number of calls and the largest single write, from which main checks both the
       length of the content and the size of its pieces. */
    uint32_t written, writes, biggestWrite;
} MemStream;

static int32_t FLT_CALL MemRead(HostStream *s, void *buffer, uint32_t count, uint32_t *got) {
    MemStream *m = (MemStream *)s;
    /* A seek may leave pos beyond size; testing for that first keeps the unsigned subtraction from
       wrapping. The end of the data is reported as success with a count of 0, and a read near it
       is short: 512 bytes asked at 1024 of 1300 give 276. */
    uint32_t n = m->pos >= m->size ? 0 : m->size - m->pos;
    if (n > count) n = count;
    memcpy(buffer, m->data + m->pos, n);
    m->pos += n;
    *got = n;
    return 0;
}
static int32_t FLT_CALL MemWrite(HostStream *s, const void *buffer, uint32_t count,
                                 uint32_t *written) {
    MemStream *m = (MemStream *)s;
    /* The buffer grows by each piece and belongs to the caller, who has to free out before MemInit
       clears the pointer. */
    m->out = (uint8_t *)realloc(m->out, m->written + count);
    memcpy(m->out + m->written, buffer, count);
    m->written += count;
    ++m->writes;
    if (count > m->biggestWrite) m->biggestWrite = count;
    *written = count;
    return 0;
}
static int32_t FLT_CALL MemSeek(HostStream *s, uint32_t origin, uint32_t offset) {
    MemStream *m = (MemStream *)s;
    /* Origin 0 sets the position and any other value moves it from where it is. The sum is
       unsigned, so a step back works by wrapping: an offset of 0xFFFFFE00 moves 512 bytes back. No
       limit is applied here; MemRead deals with a position past the end. */
    m->pos = origin == 0 ? offset : m->pos + offset;
    return 0;
}
static int32_t FLT_CALL MemTell(HostStream *s, uint32_t *position) {
    *position = ((MemStream *)s)->pos;
    return 0;
}
static void MemInit(MemStream *m, const uint8_t *data, uint32_t size) {
    HostStream ops = {NULL, MemRead, MemWrite, MemSeek, MemTell};
    /* Clearing comes before the assignments, or it would wipe them. It also gives an output stream
       its empty buffer and zero counters. */
    memset(m, 0, sizeof *m);
    m->ops = ops;
    m->data = data;
    m->size = size;
}

/* What the routines saw: the slot of every call, the fields of rows. */
static struct {
    /* The slots in order of arrival. Main sets count back to 0 just before a call whose exact
       series it compares. */
    int slots[256];
    int count;
    /* Fields are numbered in order of arrival within a row; a row code moves on to the next row by
       copying the first three to lastTexts. */
    char texts[8][256]; /* text fields of the current row, pieces joined */
    int fields;
    uint32_t values[4];
    int nvalues;
    int rows, ended, failures;
    /* 1 ends the page after a row, while 0 lets the listing run on. Clearing the whole structure
       therefore also switches back to listing in one call. */
    int answer5; /* answer to code 5 */
    uint32_t lastValues[4];
    char lastTexts[3][256];
    uint32_t titles[8];
    int columns;
    uint32_t progress[64];
    int reports;
} seen;
/* Two different values, so that swapped or missing user arguments are noticed. */
#define USER1 0x11111111u
#define USER2 0x22222222u

static void Note(int slot, uint32_t u1, uint32_t u2) {
    CHECK(u1 == USER1 && u2 == USER2, "every routine receives user1 and user2 last");
    /* Calls after the 256th are still checked for their user values but no longer recorded. */
    if (seen.count < 256) seen.slots[seen.count++] = slot;
}
/* Closes a row on the row code and counts the end code. The end code leaves texts and fields
   alone, which lets main look at the row of a .Z file that is closed by code 2 only. */
static int32_t FLT_CALL Status(uint32_t code, uint32_t zero, uint32_t u1, uint32_t u2) {
    Note(5, u1, u2);
    CHECK(zero == 0, "routine 5 gets (code, 0)");
    if (code == FLT_STATUS_ROW) {
        int i;
        ++seen.rows;
        /* The row is saved before the counters go back to zero, because the next routine 10
           overwrites texts from the first entry. */
        for (i = 0; i < 3; ++i) strcpy(seen.lastTexts[i], seen.texts[i]);
        memcpy(seen.lastValues, seen.values, sizeof seen.values);
        seen.fields = seen.nvalues = 0;
        return seen.answer5;
    }
    if (code == FLT_STATUS_END) ++seen.ended;
    return 0;
}
static int32_t FLT_CALL Value(const uint32_t *value, uint32_t u1, uint32_t u2) {
    Note(9, u1, u2);
    /* The first value of a tar row is its size and the second its packed time; more than four in
       one row are ignored. */
    if (seen.nvalues < 4) seen.values[seen.nvalues++] = *value;
    return 0;
}
/* Joins the pieces of a field: slot 10 starts a new one and slot 11 adds to the latest. The end of
   a field is not acted on, since the next slot 10 or a status code follows from the order of
   calls. */
static int32_t FLT_CALL Text(int slot, const char *text, uint32_t length, uint32_t more) {
    char *field;
    CHECK(length <= 128, "a text piece is at most 128 bytes");
    (void)more;
    if (slot == 10) ++seen.fields;
    /* A slot 11 before any slot 10 leaves fields at 0 and is caught here, before fields - 1 is
       used as an index. */
    CHECK(seen.fields >= 1 && seen.fields <= 8, "a field begins with routine 10");
    field = seen.texts[seen.fields - 1];
    if (slot == 10) field[0] = '\0';
    /* strncat takes at most length characters and adds the terminator itself, so a piece need not
       end in a zero byte. */
    strncat(field, text, length);
    return 0;
}
/* A routine is not told which slot it was called through, so slots 10 and 11 each need their own
   function. */
static int32_t FLT_CALL Text10(const char *t, uint32_t l, uint32_t m, uint32_t u1, uint32_t u2) {
    Note(10, u1, u2);
    return Text(10, t, l, m);
}
static int32_t FLT_CALL Text11(const char *t, uint32_t l, uint32_t m, uint32_t u1, uint32_t u2) {
    Note(11, u1, u2);
    return Text(11, t, l, m);
}
static int32_t FLT_CALL Plain13(uint32_t u1, uint32_t u2) { Note(13, u1, u2); return 0; }
static int32_t FLT_CALL Plain17(uint32_t u1, uint32_t u2) { Note(17, u1, u2); return 0; }
static int32_t FLT_CALL Section(uint32_t k, uint32_t a, uint32_t b, uint32_t u1, uint32_t u2) {
    Note(18, u1, u2);
    CHECK(k == 5 && a == 0 && b == 0, "routine 18 gets (5, 0, 0)");
    return 0;
}
static int32_t FLT_CALL Name(const char *name, uint32_t u1, uint32_t u2) {
    Note(19, u1, u2);
    CHECK(strcmp(name, "Archive Section") == 0, "the section is named Archive Section");
    return 0;
}
static int32_t FLT_CALL Failed(uint32_t zero, uint32_t u1, uint32_t u2) {
    Note(20, u1, u2);
    CHECK(zero == 0, "routine 20 gets 0");
    ++seen.failures;
    return 0;
}
static int32_t FLT_CALL Attr(uint32_t c, uint32_t v, uint32_t a, uint32_t b, uint32_t u1,
                             uint32_t u2) {
    Note(99, u1, u2);
    /* Accepts either pair at any call; how often and where routine 99 is called is checked through
       kSectionTar in main. */
    CHECK((c == 84 && v == 0x00254BD0u) || (c == 79 && v == 2), "routine 99 gets (84,..) or (79, 2)");
    CHECK(a == 0 && b == 0, "routine 99 ends with 0, 0");
    return 0;
}
static int32_t FLT_CALL Column(uint32_t w, uint32_t title, uint32_t five, uint32_t u1, uint32_t u2) {
    Note(100, u1, u2);
    (void)w;
    CHECK(five == 5, "routine 100 gets (width, title, 5)");
    /* Titles are kept in column order, so main can test the fourth and fifth column by index. */
    if (seen.columns < 8) seen.titles[seen.columns++] = title;
    return 0;
}
static int32_t FLT_CALL Format(uint32_t w1, uint32_t w2, uint32_t w3, uint32_t u1, uint32_t u2) {
    Note(101, u1, u2);
    (void)w1, (void)w2, (void)w3;
    return 0;
}
static uint16_t FLT_CALL Progress(uint32_t value, uint32_t percent) {
    /* The same 77 that Extract hands to FltDoSpecial, which shows that the value is passed through
       unchanged. */
    CHECK(value == 77, "the progress callback gets the host's value");
    CHECK(percent <= 100, "a percentage is 0 to 100");
    if (seen.reports < 64) seen.progress[seen.reports++] = percent;
    return 0;
}

static uint8_t *ReadSample(const char *dir, const char *name, uint32_t *size) {
    char path[1024];
    FILE *f;
    /* Room for 1048576 bytes, which is also the most that is read, so a sample must not be larger.
       The caller frees the buffer, and only after the last stream that points into it is done. */
    uint8_t *data = (uint8_t *)malloc(1 << 20);
    snprintf(path, sizeof path, "%s/%s", dir, name);
    f = fopen(path, "rb");
    CHECK(f != NULL && data != NULL, "a sample can be read");
    *size = (uint32_t)fread(data, 1, 1 << 20, f);
    fclose(f);
    return data;
}

/* Makes a record with the user values and twelve output routines set. Routines are registered per
   record, so each new record goes through here; the caller closes its stream and frees it with
   FltFreeProc. */
static FilterProc *NewRecord(void) {
    uint32_t out = 0;
    FilterProc *proc = CALL(FltAllocProcFn, 10)();
    CHECK(proc != NULL, "FltAllocProc gives a record");
    CALL(FltSetUserFn, 12)(USER1, USER2, proc);
    CALL(FltLocalUpFn, 8)(42, &out, proc);
    CHECK(out == 42, "FltLocalUp stores the value");
    /* The cast drops the signature, so each function must have exactly the parameters that the
       plug-in passes for its slot. */
    CALL(FltSetSoRtnFn, 13)(5, (FltRoutine)Status, proc);
    CALL(FltSetSoRtnFn, 13)(9, (FltRoutine)Value, proc);
    CALL(FltSetSoRtnFn, 13)(10, (FltRoutine)Text10, proc);
    CALL(FltSetSoRtnFn, 13)(11, (FltRoutine)Text11, proc);
    CALL(FltSetSoRtnFn, 13)(13, (FltRoutine)Plain13, proc);
    CALL(FltSetSoRtnFn, 13)(17, (FltRoutine)Plain17, proc);
    CALL(FltSetSoRtnFn, 13)(18, (FltRoutine)Section, proc);
    CALL(FltSetSoRtnFn, 13)(19, (FltRoutine)Name, proc);
    CALL(FltSetSoRtnFn, 13)(20, (FltRoutine)Failed, proc);
    CALL(FltSetSoRtnFn, 13)(99, (FltRoutine)Attr, proc);
    CALL(FltSetSoRtnFn, 13)(100, (FltRoutine)Column, proc);
    CALL(FltSetSoRtnFn, 13)(101, (FltRoutine)Format, proc);
    return proc;
}

/* Extracts `row` into `out`; the flag as written (0xBEEF: not written). */
static uint16_t Extract(FilterProc *proc, MemStream *in, uint32_t row, MemStream *out) {
    /* A value different from the 0 that a finished request writes, so the caller can tell a flag
       of 0 from one left untouched. */
    uint16_t flag = 0xBEEF;
    /* The request travels as a memory handle, not a pointer. Zeroed memory leaves 0 in the fields
       not set below. */
    FltMemHandle h = FltMemAlloc(FLT_MEM_MOVEABLE | FLT_MEM_ZEROINIT, sizeof(ExtractRequest));
    ExtractRequest *r = (ExtractRequest *)FltMemLock(h);
    CHECK(r != NULL, "a request block locks");
    r->outStream = &out->ops;
    r->rowNumber = row;
    /* Unlocked before the call, as the plug-in is given the handle and not this pointer. */
    FltMemUnlock(h);
    /* Reports are counted per extraction, so that the last entry belongs to this row. */
    seen.reports = 0;
    CALL(FltDoSpecialFn, 18)(&in->ops, h, Progress, 77, &flag, 0, proc);
    /* A NULL result means that the block was freed. It is still the host's to free after the call,
       so the plug-in must not have done so. */
    CHECK(FltMemFree(h) == NULL, "the request block is freed");
    return flag;
}

int main(int argc, char **argv) {
    /* Five columns, each a 100 and 101 pair followed by 99, after the opening 18, 19, 99, 13 and
       before the closing 17: 4 + 15 + 1 = 20 calls. */
    static const int kSectionTar[] = {18, 19, 99, 13, 100, 101, 99, 100, 101, 99, 100, 101,
                                      99, 100, 101, 99, 100, 101, 99, 17};
    uint8_t answer[16], save[FLT_SAVE_DATA_SIZE], afterFirst[FLT_SAVE_DATA_SIZE];
    uint8_t *tar, *v7, *dotZ, *text;
    uint32_t tarSize, v7Size, dotZSize, textSize;
    MemStream in, out;
    OpenFileInfo info;
    FilterProc *proc;
    void *lib;
    int calls;
    uint16_t flag;

    CHECK(argc == 3, "usage: doc_host PLUGIN SAMPLES_DIR");
    lib = Open(argv[1]);
    CHECK(lib != NULL, "the plug-in loads");
    CHECK(Find(lib, "FltGetRtns") != NULL, "FltGetRtns is exported by its plain name");
    ((FltGetRtnsFn)Find(lib, "FltGetRtns"))(table, 22);
    /* Compares slots at both ends of the used range with the loader's addresses, and two unused
       slots with NULL, before CALL relies on the table. */
    CHECK(table[0] == Find(lib, "FltStreamOpen") && table[18] == Find(lib, "FltDoSpecial") &&
              table[15] == NULL && table[21] == NULL,
          "the table holds the entry points by slot");
    CHECK(Find(lib, "FltGetSectionData") != NULL, "FltGetSectionData is reached by name");

    /* Information queries. */
    CHECK(CALL(FltGetInfoFn, 5)(answer, 1) == 1 && answer[0] == 10 && answer[1] == 0, "query 1: 10");
    /* Two 16-bit numbers, low byte first: 0E 07 is 0x070E = 1806 and 0F 07 is 0x070F = 1807. */
    CHECK(CALL(FltGetInfoFn, 5)(answer, 7) == 1 && answer[0] == 0x0E && answer[1] == 0x07 &&
              answer[2] == 0x0F && answer[3] == 0x07,
          "query 7: 1806, 1807");
    CHECK(CALL(FltGetInfoFn, 5)(answer, 12) == 1 && answer[0] == 0x78 && answer[3] == 0x12,
          "query 12: 78 56 34 12");
    /* The fill makes an untouched buffer visible: after query 14 the first byte must still be
       0xAA. */
    memset(answer, 0xAA, sizeof answer);
    CHECK(CALL(FltGetInfoFn, 5)(answer, 14) == 0 && answer[0] == 0xAA, "query 14 answers nothing");

    tar = ReadSample(argv[2], "ustar.tar", &tarSize);
    v7 = ReadSample(argv[2], "v7.tar", &v7Size);
    dotZ = ReadSample(argv[2], "notes.txt.Z", &dotZSize);
    text = ReadSample(argv[2], "README.md", &textSize);

    /* ustar.tar: the section, then rows one per call. */
    proc = NewRecord();
    MemInit(&in, tar, tarSize);
    CHECK(CALL(FltStreamOpenFn, 0)(&in.ops, FLT_TYPE_TAR, "ustar.tar", &info, proc) == FLT_OPEN_OK,
          "ustar.tar opens");
    CHECK(strcmp(info.typeName, "Tar") == 0 && info.magic[0] == 5, "the type name is Tar");
    seen.count = 0;
    CHECK(CALL(FltStreamSectionFn, 1)(&in.ops, proc) == 0, "the section returns 0");
    /* The count is tested first; only with 20 recorded slots does the comparison cover the whole
       array and nothing stale. */
    CHECK(seen.count == 20 && memcmp(seen.slots, kSectionTar, sizeof kSectionTar) == 0,
          "the section's series of routines");
    CHECK(seen.titles[0] == FLT_TITLE_PATH && seen.titles[3] == FLT_TITLE_USER_NAME &&
              seen.titles[4] == FLT_TITLE_GROUP_NAME,
          "ustar columns: path ... user name, group name");
    seen.answer5 = 1;
    /* Taken before the first row, so the first turn of the loop restores the starting position. */
    CALL(FltGetDataFn, 6)(save, proc);
    /* The limit of 10 keeps a listing that never sends code 2 from looping forever. Three calls
       give a row each and the fourth finds the end, so calls is 4 afterwards. */
    for (calls = 0; calls < 10 && !seen.ended; ++calls) {
        int rowsBefore = seen.rows;
        CALL(FltSetDataFn, 7)(save, proc);
        CHECK(CALL(FltStreamReadFn, 2)(&in.ops, proc) == 0, "a call that ends a page returns 0");
        CALL(FltGetDataFn, 6)(save, proc);
        if (calls == 0) memcpy(afterFirst, save, sizeof save);
        CHECK(seen.ended || seen.rows == rowsBefore + 1, "an answer of 1 gives one row per call");
    }
    CHECK(seen.rows == 3 && seen.ended == 1 && calls == 4, "three rows, then code 2");
    /* The time has the date in its high half and the time of day in the low half. 0x58A1 is 44 <<
       9 | 5 << 5 | 1, that is 1 May 2024, and 0x6000 is 12 << 11, noon. */
    CHECK(strcmp(seen.lastTexts[0], "demo/src/hello.c") == 0 && seen.lastValues[0] == 72 &&
              seen.lastValues[1] == 0x58A16000u && strcmp(seen.lastTexts[1], "demo") == 0 &&
              strcmp(seen.lastTexts[2], "staff") == 0,
          "a row: path, size, packed time, user, group");
    CALL(FltSetDataFn, 7)(afterFirst, proc); /* back to after the first row */
    /* The earlier listing left this at 1. answer5 is still 1, so the read below stops after the
       second row. */
    seen.ended = 0;
    CHECK(CALL(FltStreamReadFn, 2)(&in.ops, proc) == 0 &&
              strcmp(seen.lastTexts[0], "demo/docs/numbers.txt") == 0,
          "save data given back list the next row again");

    /* Extraction: a listed row, a row never listed. */
    MemInit(&out, NULL, 0);
    flag = Extract(proc, &in, 1, &out);
    /* Rows count from 0, so row 1 is demo/docs/numbers.txt. Its 8893 bytes exceed 8192 and
       therefore need at least two writes. */
    CHECK(flag == 0 && seen.failures == 0 && out.written == 8893 && out.biggestWrite <= 8192,
          "row 1 is written whole, in pieces of at most 8192");
    CHECK(seen.reports >= 1 && seen.progress[seen.reports - 1] == 100, "progress ends with 100");
    free(out.out);
    MemInit(&out, NULL, 0);
    flag = Extract(proc, &in, 3, &out);
    /* The rows are 0 to 2, so row 3 is just past the last. Here the flag is written as 0 although
       the row fails; only routine 20 tells the host. */
    CHECK(flag == 0 && seen.failures == 1 && out.writes == 0,
          "a row never listed: flag 0 and routine 20, nothing written");
    CALL(FltStreamCloseFn, 14)(&in.ops, proc);
    CALL(FltFreeProcFn, 11)(proc);

    /* v7.tar: an old-format archive shows the ids. */
    proc = NewRecord();
    MemInit(&in, v7, v7Size);
    /* Clears answer5 too, which is why the three rows and the end code arrive in a single call
       below. */
    memset(&seen, 0, sizeof seen);
    CHECK(CALL(FltStreamOpenFn, 0)(&in.ops, FLT_TYPE_TAR, "v7.tar", &info, proc) == FLT_OPEN_OK,
          "v7.tar opens");
    CALL(FltStreamSectionFn, 1)(&in.ops, proc);
    CHECK(seen.titles[3] == FLT_TITLE_USER_ID && seen.titles[4] == FLT_TITLE_GROUP_ID,
          "old tar columns: user id, group id");
    CHECK(CALL(FltStreamReadFn, 2)(&in.ops, proc) == 0 && seen.rows == 3 && seen.ended == 1,
          "v7.tar lists in one call");
    /* Octal 1750 is 512 + 448 + 40 = 1000; the leading zeros of the header field are kept. */
    CHECK(strcmp(seen.lastTexts[1], "0001750") == 0, "the id as the header's octal text");

    /* A cut copy: the input ends inside the padding of the first file's data
     * (an end right after a whole member would be the end of the archive). */
    memset(&seen, 0, sizeof seen);
    /* The 72 data bytes of the first file start at 1024 and end at 1096, and their padding runs to
       1536, so 1300 falls within it. */
    MemInit(&in, tar, 1300);
    /* The record is opened again without a close in between, and the listing follows without a
       section call. */
    CHECK(CALL(FltStreamOpenFn, 0)(&in.ops, FLT_TYPE_TAR, "cut.tar", &info, proc) == FLT_OPEN_OK,
          "a second open on the record");
    /* Code 2 arrives although the input is short, so only the result of 1 tells this end from a
       regular one. */
    CHECK(CALL(FltStreamReadFn, 2)(&in.ops, proc) == 1 && seen.rows == 1 && seen.ended == 1,
          "an archive that ends early: one row, code 2, result 1");
    /* Cut right after that file's padding: an archive without end blocks. */
    memset(&seen, 0, sizeof seen);
    /* 1536 is three whole blocks of 512, the end of the first file's padding. */
    MemInit(&in, tar, 1536);
    CHECK(CALL(FltStreamOpenFn, 0)(&in.ops, FLT_TYPE_TAR, "ends.tar", &info, proc) == FLT_OPEN_OK,
          "a third open on the record");
    CHECK(CALL(FltStreamReadFn, 2)(&in.ops, proc) == 0 && seen.rows == 1 && seen.ended == 1 &&
              seen.failures == 0,
          "an archive that ends after a whole member: one row, code 2, result 0");
    CALL(FltStreamCloseFn, 14)(&in.ops, proc);
    CALL(FltFreeProcFn, 11)(proc);

    /* notes.txt.Z: one column, one row closed by code 2, the whole content. */
    proc = NewRecord();
    memset(&seen, 0, sizeof seen);
    MemInit(&in, dotZ, dotZSize);
    CHECK(CALL(FltStreamOpenFn, 0)(&in.ops, FLT_TYPE_COMPRESS, "notes.txt.Z", &info, proc) ==
              FLT_OPEN_OK && strcmp(info.typeName, "UNIX Compress") == 0,
          "notes.txt.Z opens as UNIX Compress");
    CALL(FltStreamSectionFn, 1)(&in.ops, proc);
    CHECK(seen.columns == 1, "a .Z without a tar has one column");
    seen.count = 0;
    /* The name is looked up in texts, not lastTexts, because only code 5 copies a row there and it
       does not come. */
    CHECK(CALL(FltStreamReadFn, 2)(&in.ops, proc) == 0 && seen.count == 2 &&
              seen.slots[0] == 10 && seen.slots[1] == 5 && seen.rows == 0 && seen.ended == 1 &&
              strcmp(seen.texts[0], "notes.txt.Z") == 0,
          "its row: routine 10 with the file name, then code 2 and no code 5");
    MemInit(&out, NULL, 0);
    flag = Extract(proc, &in, 0, &out);
    CHECK(flag == 0 && out.written > 100000 && seen.progress[seen.reports - 1] == 100,
          "its content is written whole");
    free(out.out);
    CALL(FltStreamCloseFn, 14)(&in.ops, proc);

    /* A refused open, then the calls that follow it. */
    memset(&seen, 0, sizeof seen);
    MemInit(&in, text, textSize);
    /* Any byte written to info would show against this fill; the first byte of magic stands for
       the structure. */
    memset(&info, 0xCC, sizeof info);
    CHECK(CALL(FltStreamOpenFn, 0)(&in.ops, FLT_TYPE_TAR, "README.md", &info, proc) ==
              FLT_OPEN_REFUSED && info.magic[0] == 0xCC,
          "a text file is refused and info is not written");
    CHECK(CALL(FltStreamReadFn, 2)(&in.ops, proc) == 1 && seen.failures == 1 && seen.rows == 0 &&
              seen.fields == 0,
          "after a refusal the listing reports routine 20 and 1, no row");
    MemInit(&out, NULL, 0);
    /* Failures add up: the listing made the first and this extraction the second. A flag still at
       0xBEEF sets this case apart from the unlisted row above, where 0 was written. */
    CHECK(Extract(proc, &in, 0, &out) == 0xBEEF && seen.failures == 2,
          "after a refusal the extraction reports routine 20 and leaves the flag");
    CALL(FltStreamCloseFn, 14)(&in.ops, proc);
    /* Runs on a stream that is already closed; the open after it shows that the record still
       answers. */
    CALL(FltStreamCloseFn, 14)(&in.ops, proc);
    /* 1805 is one below the two type ids that query 7 gave. */
    CHECK(CALL(FltStreamOpenFn, 0)(&in.ops, 1805, "x", &info, proc) == FLT_OPEN_BAD_TYPE,
          "type id 1805 is refused with -7");
    CALL(FltStreamCloseFn, 14)(&in.ops, proc);
    CALL(FltFreeProcFn, 11)(proc);

    /* Freed last, as the input streams pointed straight into these buffers. */
    free(tar), free(v7), free(dotZ), free(text);
    printf("ok\n");
    return 0;
}
