// Tar reading: the 512-byte header block, the archive kind, entry decoding
// with the records that describe a member (GNU long names, pax extended and
// global headers, sparse maps), and the index of listed members.
//
// Every byte of a block comes from the archive and is untrusted: texts are
// copied up to their field's end or first NUL and cut to their destination;
// numbers are octal (all digits kept) or base-256, parsed into 64 bits;
// every record length is checked against the data that holds it, and every
// loop over records or map entries consumes input, so it ends with it.
//
// A member is the run of records that describe it ('L', 'K', 'x', 'g'),
// its own header and, for a GNU sparse member, the extension blocks after
// it. DecodeEntry reads the whole run, so a member's position is that of its
// first record and the reader stands at its data afterwards. The member's
// path and link target live in the record block (see record_block.h); they
// belong to the last decoding, whichever entry point made it.
//
// EntryIndex invariant: rows 0 .. index.count - 1 are recorded, in stream
// order, none missing; index.count <= index.capacity; at most 2^32 - 1 rows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/base.h"
#include "platform/guard.h"

namespace tarflt {

// ---- The header block ----
//
// The 512-byte header as the archive holds it: every field a run of bytes,
// texts NUL-padded (or filling their field), numbers octal text or
// base-256. Only bytes, so the layout has no padding and any address of a
// block in a buffer holds one.

// Map entries in an old GNU sparse header, and in each extension block.
constexpr int kGnuHeaderEntries = 4;
constexpr int kGnuExtensionEntries = 21;

// One extent of an old GNU sparse map: its offset in the file and its
// length, numeric fields both.
struct GnuSparseEntry {
    uint8_t offset[12];
    uint8_t numbytes[12];
};

// The bytes after devminor. ustar keeps the path's prefix there.
struct UstarTail {
    uint8_t prefix[155];
    uint8_t pad[12];
};
// An old GNU header keeps times and the first map entries of a sparse
// member ('S'), whether extension blocks follow, and the file's real size.
struct OldGnuTail {
    uint8_t atime[12];
    uint8_t ctime[12];
    uint8_t offset[12];
    uint8_t longnames[4];
    uint8_t unused[1];
    GnuSparseEntry sparse[kGnuHeaderEntries];
    uint8_t isextended[1];
    uint8_t realsize[12];
    uint8_t pad[17];
};

struct TarHeader {
    uint8_t name[100];
    uint8_t mode[8];
    uint8_t uid[8];
    uint8_t gid[8];
    uint8_t size[12];
    uint8_t mtime[12];
    uint8_t chksum[8];
    uint8_t typeflag[1];
    uint8_t linkname[100];
    uint8_t magic[6];
    uint8_t version[2];
    uint8_t uname[32];
    uint8_t gname[32];
    uint8_t devmajor[8];
    uint8_t devminor[8];
    union {
        UstarTail ustar;  // every header but the old GNU ones
        OldGnuTail gnu;   // read for a GNU sparse member only
    };
};

// A GNU sparse extension block, after an 'S' header whose isextended byte
// is set, or after another extension block whose own byte is.
struct GnuSparseExtension {
    GnuSparseEntry sparse[kGnuExtensionEntries];
    uint8_t isextended[1];
    uint8_t pad[7];
};

static_assert(sizeof(TarHeader) == kBlockSize && alignof(TarHeader) == 1, "a header is a block");
static_assert(sizeof(GnuSparseExtension) == kBlockSize && alignof(GnuSparseExtension) == 1,
              "an extension is a block");
static_assert(sizeof(UstarTail) == sizeof(OldGnuTail), "both tails end the block");
static_assert(offsetof(TarHeader, mode) == 100 && offsetof(TarHeader, uid) == 108 &&
                  offsetof(TarHeader, gid) == 116 && offsetof(TarHeader, size) == 124 &&
                  offsetof(TarHeader, mtime) == 136 && offsetof(TarHeader, chksum) == 148 &&
                  offsetof(TarHeader, typeflag) == 156 && offsetof(TarHeader, linkname) == 157 &&
                  offsetof(TarHeader, magic) == 257 && offsetof(TarHeader, version) == 263 &&
                  offsetof(TarHeader, uname) == 265 && offsetof(TarHeader, gname) == 297 &&
                  offsetof(TarHeader, devmajor) == 329 && offsetof(TarHeader, devminor) == 337 &&
                  offsetof(TarHeader, ustar) == 345 && offsetof(TarHeader, gnu) == 345,
              "the header's fields at their offsets");
static_assert(offsetof(TarHeader, gnu) + offsetof(OldGnuTail, sparse) == 386 &&
                  offsetof(TarHeader, gnu) + offsetof(OldGnuTail, isextended) == 482 &&
                  offsetof(TarHeader, gnu) + offsetof(OldGnuTail, realsize) == 483,
              "the old GNU sparse fields at their offsets");
static_assert(sizeof(GnuSparseEntry) == 24 && offsetof(GnuSparseExtension, isextended) == 504,
              "map entries of 24 bytes; the extension's own flag after its 21");

// The header or extension block held at `block` (512 bytes).
inline const TarHeader &HeaderAt(const uint8_t *block) {
    return *reinterpret_cast<const TarHeader *>(block);
}
inline const GnuSparseExtension &ExtensionAt(const uint8_t *block) {
    return *reinterpret_cast<const GnuSparseExtension *>(block);
}

// The longest path or link target kept whole: 32767 bytes, the longest
// path Windows can name. A member whose text is longer is not cut: its
// decoding answers kTextTooLong. The same for user and group names of more
// than 255 bytes.
constexpr uint16_t kPathMax = FLT_PATH_CHARS - 1;
constexpr uint16_t kOwnerMax = FLT_OWNER_CHARS - 1;
static_assert(FLT_PATH_CHARS <= 0x10000, "text lengths fit 16 bits");
static_assert(sizeof(TarHeader::uname) < FLT_OWNER_CHARS, "a header's user name always fits");

// Parses `width` bytes of octal digits, skipping spaces and NULs anywhere.
// Any other byte fails. width <= 0 gives 0 and success. Every digit is kept
// (bits above the 64th would be lost, which a field of at most 21 bytes
// cannot reach).
Status ParseOctalField(const uint8_t *text, int32_t width, uint64_t *value);
// Parses a numeric header field: base-256 when its first byte is 0x80 (a
// positive number in the remaining bytes, big-endian) or 0xFF (a negative
// one, two's complement over the whole field), otherwise octal. A value
// beyond 64 signed bits is clamped to the nearest one. Fails as the octal
// parse does; `field` is untrusted.
Status ParseNumericField(const uint8_t *field, int32_t width, int64_t *value);
// The same for a whole header field.
template <size_t N>
Status ParseOctalField(const uint8_t (&field)[N], uint64_t *value) {
    static_assert(N <= INT32_MAX, "a header field is small");
    return ParseOctalField(field, static_cast<int32_t>(N), value);
}
template <size_t N>
Status ParseNumericField(const uint8_t (&field)[N], int64_t *value) {
    static_assert(N <= INT32_MAX, "a header field is small");
    return ParseNumericField(field, static_cast<int32_t>(N), value);
}
// The numeric fields of a header, as the header test parsed them.
struct HeaderFields {
    int64_t mode, uid, gid, size, mtime;
};
// kOk when the 512-byte `block` counts as a header: numeric fields parse
// and the checksum matches the signed or unsigned sum, or else the byte-pair
// total is 0 modulo 65536. The fields it parsed go to *fields (also when it
// fails, as far as they parsed).
Status CheckHeaderBlock(const uint8_t *block, HeaderFields *fields);
inline Status CheckHeaderBlock(const uint8_t *block) {
    HeaderFields unused;
    return CheckHeaderBlock(block, &unused);
}
// Positions the reader at `start` (chunk 512), reads the first block and
// decides archiveKind (Ustar, GnuTar or OldTar by the magic of a header,
// else NotTar). Compressed input whose first block is all zeros is a tar
// archive only when zeros follow up to 10,240 bytes or to the end (an empty
// archive); otherwise its content holds no tar. The reader then stands
// after what was read. kFail when the positioning fails or failed is set.
Status ClassifyFirstBlock(StreamPos start, FilterProc *proc);
// The archive kind that ClassifyFirstBlock decided (an ArchiveKind).
inline int16_t ArchiveKindOf(const FilterProc *proc) { return proc->tar.archiveKind; }

// ---- The record block and the locks around entry points ----

// Allocates the tar layer's blocks of a stream: the EntryIndex, the record
// block (initialised: no global records, which begin at `start`, where the
// content begins) and the first row table, all asked for before any is
// tested. A failure releases what it obtained and leaves every handle 0.
Status AllocateRecordBuffers(FilterProc *proc, StreamPos start);
// Releases the EntryIndex, the record block and the row table; handles
// become 0.
void ReleaseRecordBuffers(FilterProc *proc);
// True while the record holds those blocks (from a successful allocation
// until the release).
bool HasRecordBuffers(const FilterProc *proc);
// Locks the stream buffers and the record block for an entry point that
// reads a tar stream; the reverse leaves every pointer null.
void LockReadingBuffers(FilterProc *proc);
void UnlockReadingBuffers(FilterProc *proc);
// Holds those locks for the length of an entry point: locks at its
// construction and unlocks on every return.
using ReadingLock = platform::Guard<platform::BuffersLock<LockReadingBuffers, UnlockReadingBuffers>>;

// The path and link target of the last decoded member, NUL-terminated, while
// the record block is locked.
const char *EntryPath(const FilterProc *proc);
const char *EntryLink(const FilterProc *proc);

// Makes the pax global values those in force at `start`, a member's first
// record: of every 'g' header of the chain of members from the archive's
// start that lies before it. What the open has read tells them, or they are
// read again: at most eight 'g' headers from a kept point, or, past the
// points kept (more than 64 members with 'g' headers) and for a point past
// what the open has read (save data of another open), the chain from the
// nearest point before, member by member. kFail when no reading gives them
// exactly: the chain passes over `start` or cannot be read up to it. Moves
// the reader; the caller positions it at `start` afterwards.
Status PrepareGlobalRecords(StreamPos start, FilterProc *proc);
// Tells the global records that the reader stands after the data of the
// member last decoded, at the next member: how the listing's walk along the
// chain is followed.
void NoteMemberPassed(FilterProc *proc);

// Reads the next member through the reader into `record`: its records, its
// header and (GNU sparse) extension blocks; the reader then stands at its
// first data byte. kOk decoded; kFail (a read failed, the input ended
// inside the member, a block is not a header, a record is damaged or cut
// short: record unchanged); kEndOfArchive (512 zero bytes where a header is
// due, or the input ends right there, after every byte before it: an
// archive written without its end blocks); kTextTooLong (the member's path
// or link name is longer than kPathMax bytes, or its user or group name
// longer than kOwnerMax: record unchanged, nothing cut). Records are
// untrusted; their texts and the sparse map go to the record block.
Status DecodeEntry(EntryRecord *record, FilterProc *proc);

// ---- Sparse maps ----

// One extent of a sparse file: `length` bytes of data at `offset`.
struct SparseExtent {
    uint64_t offset;
    uint64_t length;
};
// What the extraction learns of the map of the sparse member last decoded.
struct SparseMapView {
    uint64_t extents;     // in the whole map
    uint64_t dataBytes;   // their lengths added up
    uint64_t end;         // end of the last extent
    uint64_t mapBytes;    // bytes of member data the map takes (pax 1.0), else 0
    const SparseExtent *window;  // the first extents, or those of the last refill
    uint32_t windowCount;
};
// Completes the map of the member just decoded (pax 1.0: reads it from the
// member's data, after which the reader stands at the packed data) and
// checks it: extents in ascending order without overlap, ending within the
// real size, their data within the member's. kFail for a map that breaks
// any of these, cannot be read, or is of a form not read.
Status OpenSparseMap(const EntryRecord *record, SparseMapView *view, FilterProc *proc);
// Reads the next window of extents after `done` extents, from where the
// previous window ended in the member's records (moving the reader: the
// caller positions it again). kFail when they cannot be read again as they
// were.
Status RefillSparseMap(uint64_t done, SparseMapView *view, FilterProc *proc);

// ---- The EntryIndex ----

// The most rows an open records: a row number is 32 bits.
constexpr uint32_t kIndexMaxRows = 0xFFFFFFFFu;
// The first chunk of rows holds 64; index.cpp gives the layout.
constexpr uint32_t kIndexInitialSlots = 64;

// What the index keeps of a row: its own header's position, the size its
// row showed, its path's keyed hash (PathHash), and the row whose data it
// extracts: itself, or for a hard link the row of its target.
struct RowRecord {
    StreamPos pos;
    uint32_t shownSize;
    uint64_t pathHash;
    uint32_t target;
};

// Allocates the EntryIndex of a new stream: no row, room for 64, and the
// walk past its rows beginning at `start` with row 0. On a failure
// index.directory is 0.
Status AllocateEntryIndex(FilterProc *proc, StreamPos start);
// The rows recorded (row numbers below it are in the index).
inline uint32_t RowCount(const FilterProc *proc) { return proc->tar.index.count; }
// Where a walk past the last recorded row begins, and the number of the
// first row it lists (SetFrontier).
inline StreamPos FrontierPos(const FilterProc *proc) { return proc->tar.index.frontierPos; }
inline uint32_t FrontierRow(const FilterProc *proc) { return proc->tar.index.frontierRow; }
// Releases every block of it; its handles become 0.
void ReleaseEntryIndex(FilterProc *proc);
// Holds its directory, buckets and runs locked for the length of an entry
// point that reads (LockReadingBuffers), so that each row it lists or
// looks up locks only its chunk; the reverse leaves them unlocked.
void HoldEntryIndex(FilterProc *proc);
void ReleaseHeldEntryIndex(FilterProc *proc);
// Records `record` as row index.count. kFail when the index cannot grow, at
// 2^32 - 1 rows, or for a target that is no earlier row; the index is then
// as it was.
Status AppendRow(const RowRecord &record, FilterProc *proc);
// The same for a row that is its own target, without a path.
Status AppendEntryPos(StreamPos headerPos, FilterProc *proc);
// The position of row `number`'s own header.
bool RowPosition(uint32_t number, StreamPos *pos, FilterProc *proc);
// Where row `number`'s data are found: its own header, or for a hard link
// the header of its target.
bool FindEntryPos(uint32_t number, StreamPos *pos, FilterProc *proc);
// The size that recorded row `number` showed.
bool RecordedRowSize(uint32_t number, uint32_t *shownSize, FilterProc *proc);
// The first row whose own header lies at or after `pos`; index.count when
// none does.
uint32_t FirstRowAtOrAfter(StreamPos pos, FilterProc *proc);
// Whether `a` lies before `b` in the decoded input.
bool PositionBefore(StreamPos a, StreamPos b);
// Where a walk past the last recorded row begins, and the number of the
// first row it lists.
void SetFrontier(StreamPos pos, uint32_t row, FilterProc *proc);

// SipHash-2-4 of `length` bytes with a 128-bit key.
uint64_t SipHash24(const uint64_t key[2], const uint8_t *data, size_t length);
// Takes the key of the path hash from the system's random source; false
// (pathKeyHeld 0) when the system gives none.
bool TakePathKey(FilterProc *proc);
// The hash a path is found by, keyed with pathKey: folder parts that are
// empty or "." are not part of it ("/a", "./a", "d//a" and "d/./a" are "a"
// and "d/a"), as they do not change which file a path names below the
// extraction folder; the last part and ".." are kept. Never 0.
uint64_t PathHash(const FilterProc *proc, const char *path, uint32_t length);
// Takes in a member that is no row, whose header is at `pos` and whose path
// is `path`: from there on a hard link to that path finds no earlier row.
// A member at or before the last one taken in was taken in before and is
// passed by. kFail when memory is refused (it is then not taken in).
Status NoteMemberWithoutRow(StreamPos pos, const char *path, uint32_t length, FilterProc *proc);
// What looking a path up came to.
enum class Lookup { kFound, kNotFound, kNoKey, kNoRoom };
// Finds the latest recorded row whose path hash is `pathHash` and answers
// the row whose data it extracts and the size it showed (kNotFound when a
// member that is no row took that path after it); expected constant
// time. The first lookup of an open makes the link table (kNoRoom when
// memory is refused). kNoKey when the open got no key: a hash that an
// archive could predict must find nothing.
Lookup FindRowByPath(uint64_t pathHash, uint32_t *row, uint32_t *shownSize, FilterProc *proc);

}  // namespace tarflt
