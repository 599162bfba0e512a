// The record block: what the tar layer keeps beyond the FilterProc, in one
// movable block allocated at open and locked with the stream buffers.
//
// - MemberTexts: the path and link target of the last decoded member, each
//   up to 32767 bytes, and which record wrote them (a pax record outranks a
//   global one, which outranks a GNU long name, which outranks the header).
// - GlobalRecords: the values of the pax global ('g') headers met so far,
//   and where those headers lie, so that a walk from an earlier position can
//   have the state of that position again.
// - SparseMap: the map of the last decoded sparse member, checked as it is
//   read, with a window of its first extents and, for a map longer than the
//   window, a cursor where the rest can be read again.
//
// Everything in it is written from archive bytes and is read back only
// through the bounds kept beside it. A text longer than its room is never
// kept cut: the record that wrote it marks it overlong, and a member whose
// path, link name or owner name is overlong is not decoded (kTextTooLong).
//
// Memory: the texts take 2 x 32 KiB for the member and 2 x 32 KiB for the
// global records, the sparse window 8 KiB; 137 KiB in all, allocated once
// per open stream.
#pragma once

#include <cstdint>

#include "tar.h"

namespace tarflt {

// Keywords of pax records that the reader uses; every other is ignored.
enum PaxKey : uint8_t {
    kKeyNone = 0,
    kKeyPath,
    kKeyLinkPath,
    kKeySize,
    kKeyMtime,
    kKeyUid,
    kKeyGid,
    kKeyUname,
    kKeyGname,
    kKeySparseName,      // GNU.sparse.name: the real name (0.1, 1.0)
    kKeySparseSize,      // GNU.sparse.size: the real size (0.0, 0.1)
    kKeySparseRealSize,  // GNU.sparse.realsize: the real size (1.0)
    kKeySparseMap,       // GNU.sparse.map: offset,length,... (0.1)
    kKeySparseOffset,    // GNU.sparse.offset (0.0), followed by
    kKeySparseNumBytes,  // GNU.sparse.numbytes (0.0)
    kKeySparseMajor,     // GNU.sparse.major (1.0)
    kKeySparseMinor,     // GNU.sparse.minor (1.0)
    kKeyCount
};
static_assert(kKeyCount <= 32, "one bit per keyword");
constexpr uint32_t KeyBit(PaxKey key) { return uint32_t{1} << key; }

// The values that pax records give a member ('x') or every later member
// ('g'). `set` has a bit per keyword that holds a value; `deleted` one per
// keyword that an 'x' record gave an empty value, which makes the header's
// own field apply instead of a global value; `overlong` one per text
// keyword (uname, gname) whose value did not fit its room.
struct PaxValues {
    uint32_t set;
    uint32_t deleted;
    uint32_t overlong;
    uint64_t size;
    int64_t mtime;
    uint64_t uid, gid;
    uint64_t sparseRealSize;
    uint64_t sparseMajor, sparseMinor;
    char uname[FLT_OWNER_CHARS];
    char gname[FLT_OWNER_CHARS];
};

// Which record wrote a member text: higher ranks are not overwritten by
// lower ones.
enum TextRank : uint8_t {
    kRankNone = 0,     // nothing yet: the header field applies
    kRankLongName,     // 'L' or 'K'
    kRankGlobal,       // a 'g' path or linkpath
    kRankExtended,     // an 'x' path or linkpath
    kRankSparseName,   // an 'x' GNU.sparse.name
};

struct MemberTexts {
    uint16_t pathLength;
    uint16_t linkLength;
    uint8_t pathRank;  // TextRank
    uint8_t linkRank;
    uint8_t pathOverlong;  // 1: the record of pathRank gave more than kPathMax bytes
    uint8_t linkOverlong;
    char path[FLT_PATH_CHARS];
    char link[FLT_PATH_CHARS];
};

// 'g' headers whose positions are kept; an archive with more of them is
// listed with the state of the furthest point read.
constexpr uint16_t kGlobalHeadersKept = 16;

struct GlobalRecords {
    PaxValues values;
    uint16_t pathLength;
    uint16_t linkLength;
    uint16_t seenCount;    // positions of 'g' headers met, in stream order
    uint16_t applied;      // values hold the records of seen[0 .. applied)
    uint16_t overflowed;   // more 'g' headers than kept: no replay any more
    uint8_t pathOverlong;  // 1: the 'g' path gave more than kPathMax bytes
    uint8_t linkOverlong;
    StreamPos seen[kGlobalHeadersKept];
    char path[FLT_PATH_CHARS];
    char link[FLT_PATH_CHARS];
};

// The streaming parser of pax records ("<length> <keyword>=<value>\n"). It
// is a plain record so that a sparse map cursor can keep a copy of it.
enum PaxPhase : uint8_t {
    kPaxStart,    // at the first byte of a record
    kPaxLength,   // in the length's digits
    kPaxKeyword,  // in the keyword, up to "="
    kPaxValue,    // in the value; recordLeft counts it and the newline
    kPaxPadding,  // a NUL where a record should begin: the rest is ignored
};
constexpr uint8_t kPaxKeywordMax = 24;  // longer keywords are none of ours
struct PaxParser {
    uint64_t dataLeft;    // bytes of the record data not yet fed
    uint64_t recordLeft;  // bytes of the current record still to come
    uint64_t number;      // the length, or the number in the value so far
    uint64_t mapOffset;   // GNU.sparse.map: the offset of the extent being read
    uint16_t textUsed;    // bytes of a text value kept so far
    uint8_t phase;        // PaxPhase
    uint8_t key;          // PaxKey of the value being read
    uint8_t digits;       // digits of the length or of the current number
    uint8_t flags;        // kValue* bits
    uint8_t keywordLength;
    char keyword[kPaxKeywordMax];
};

// The parser of a pax 1.0 map: decimal lines, the count of extents first.
enum LinePhase : uint8_t { kLineCount, kLineOffset, kLineLength, kLineDone };
struct LineParser {
    uint64_t number;
    uint64_t extentsLeft;
    uint64_t offset;
    uint8_t digits;
    uint8_t phase;  // LinePhase
};

// Extents a map keeps at a time: 8 KiB.
constexpr uint32_t kSparseWindow = 512;

// Where the extents after a full window are read again: the piece of
// stream data that held the last extent of the window, the byte after it,
// and the parser's state there.
struct MapCursor {
    StreamPos piecePos;
    uint16_t pieceLength;
    uint16_t index;
    PaxParser pax;     // pax 0.0 and 0.1
    LineParser lines;  // pax 1.0
};

struct SparseMap {
    uint8_t form;        // FLT_SPARSE_*
    uint8_t damaged;     // out of order, overlapping, unreadable: not usable
    uint8_t refilling;   // extents go to a fresh window, not counted again
    uint8_t haveOffset;  // pax 0.0: an offset waits for its numbytes
    uint32_t windowCount;
    uint64_t extents;
    uint64_t dataBytes;
    uint64_t end;
    uint64_t pendingOffset;
    uint64_t mapBytes;
    uint64_t wanted;     // refill: extents still to read
    // The piece being fed: set by the reader of record data before each
    // piece, so that a full window can note where it ended.
    StreamPos piecePos;
    uint16_t pieceLength;
    MapCursor cursor;
    SparseExtent window[kSparseWindow];
};

struct RecordBlock {
    MemberTexts member;
    GlobalRecords global;
    SparseMap map;
};

// The locked record block, or null when it is missing or not locked.
inline RecordBlock *Records(FilterProc *proc) {
    return reinterpret_cast<RecordBlock *>(proc->recordBlock);
}

// ---- pax records (pax.cpp) ----

// Where the values of the records being parsed go.
enum class PaxUse : uint8_t {
    Member,  // an 'x' header: values, member texts by rank, the sparse map
    Global,  // a 'g' header: the global values and texts
    Map,     // a map refill: only sparse map extents
};
struct PaxSinks {
    PaxUse use;
    PaxValues *values;   // Member, Global
    RecordBlock *block;
};
// Starts a parser over `dataBytes` bytes of record data.
void StartPax(PaxParser *p, uint64_t dataBytes);
// Feeds `n` bytes (at most what is left of the data). kFail when a record
// is damaged: a length that is not digits and a space, that runs outside
// the data, a record without "=" or not ending in a newline. With PaxUse::Map
// it stops early (kOk, *stopped true) once the window is full.
Status FeedPax(PaxParser *p, const uint8_t *bytes, uint32_t n, uint16_t pieceIndexBase,
               const PaxSinks &sinks, bool *stopped);
// kFail when the data ended inside a record.
Status FinishPax(const PaxParser *p);

// ---- sparse maps (sparse.cpp) ----

// Clears the map of the member about to be decoded.
void ResetSparseMap(SparseMap *map);
// Adds one extent; checks order and overflow, fills the window, notes the
// cursor when the window becomes full (`resume` is the state after this
// extent, `index` the byte after it in the current piece). With refilling,
// false once the window is full or every wanted extent is read.
bool AddSparseExtent(SparseMap *map, uint64_t offset, uint64_t length, uint16_t index,
                     const PaxParser *resumePax, const LineParser *resumeLines);
// Reads the old GNU map: the header's four entries and the extension blocks
// that follow while "is extended" is set (the reader stands after the
// header). kFail only when an extension block cannot be read.
Status ReadGnuSparseMap(const uint8_t *header, FilterProc *proc, uint32_t *blocks);

}  // namespace tarflt
