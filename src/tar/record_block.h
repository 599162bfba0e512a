// The record block: what the tar layer keeps beyond the FilterProc, in one
// movable block allocated at open and locked with the stream buffers.
//
// - MemberTexts: the path and link target of the last decoded member, each
//   up to 32767 bytes, and which record wrote them (a pax record outranks a
//   global one, which outranks a GNU long name, which outranks the header).
// - GlobalRecords: the values of the pax global ('g') headers in force at
//   the point last decoded, and what the open knows of where they lie, so
//   that a walk from another position can have the values of that position.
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
// global records, the sparse window 8 KiB; 142 KiB in all with the global
// records' marks, allocated once per open stream.
#pragma once

#include <cstdint>

#include "tar.h"

namespace tarflt {

// Keywords of pax records that the reader uses; every other is ignored.
// What each one holds and where it counts is its row of kPaxKeywords below.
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

// What a keyword's value is, which decides how the parser reads it:
//   kText    bytes up to the first NUL, into a room of its own (pax.cpp,
//            TextOf);
//   kNumber  decimal digits, into `number` of the values (or, without one,
//            into the sparse map);
//   kTime    [-]digits[.digits], whole seconds towards minus infinity, into
//            `time` of the values;
//   kMap     offset,length,... pairs, into the sparse map.
enum class PaxKind : uint8_t { kText, kNumber, kTime, kMap };
// Where a keyword counts:
//   kGlobal  in 'x' headers and in 'g' headers, whose values every later
//            member sees;
//   kMember  in 'x' headers only: it describes one member;
//   kSparse  in 'x' headers, and again when a sparse map is read anew.
enum class PaxScope : uint8_t { kGlobal, kMember, kSparse };
struct PaxKeyword {
    PaxKey key;
    const char *name;
    PaxKind kind;
    PaxScope scope;
    uint64_t PaxValues::*number;  // kNumber: where the value goes; null: the sparse map
    int64_t PaxValues::*time;     // kTime: where the value goes
};
// Row k is keyword k: adding one is a row here, its PaxKey and its field
// of PaxValues (a text also needs its room in TextOf). The keywords of
// global scope come first, from 1 (GlobalSources keeps one header each).
inline constexpr PaxKeyword kPaxKeywords[kKeyCount] = {
    {kKeyNone, "", PaxKind::kText, PaxScope::kMember, nullptr, nullptr},
    {kKeyPath, "path", PaxKind::kText, PaxScope::kGlobal, nullptr, nullptr},
    {kKeyLinkPath, "linkpath", PaxKind::kText, PaxScope::kGlobal, nullptr, nullptr},
    {kKeySize, "size", PaxKind::kNumber, PaxScope::kGlobal, &PaxValues::size, nullptr},
    {kKeyMtime, "mtime", PaxKind::kTime, PaxScope::kGlobal, nullptr, &PaxValues::mtime},
    {kKeyUid, "uid", PaxKind::kNumber, PaxScope::kGlobal, &PaxValues::uid, nullptr},
    {kKeyGid, "gid", PaxKind::kNumber, PaxScope::kGlobal, &PaxValues::gid, nullptr},
    {kKeyUname, "uname", PaxKind::kText, PaxScope::kGlobal, nullptr, nullptr},
    {kKeyGname, "gname", PaxKind::kText, PaxScope::kGlobal, nullptr, nullptr},
    {kKeySparseName, "GNU.sparse.name", PaxKind::kText, PaxScope::kMember, nullptr, nullptr},
    {kKeySparseSize, "GNU.sparse.size", PaxKind::kNumber, PaxScope::kMember, &PaxValues::sparseRealSize, nullptr},
    {kKeySparseRealSize, "GNU.sparse.realsize", PaxKind::kNumber, PaxScope::kMember, &PaxValues::sparseRealSize, nullptr},
    {kKeySparseMap, "GNU.sparse.map", PaxKind::kMap, PaxScope::kSparse, nullptr, nullptr},
    {kKeySparseOffset, "GNU.sparse.offset", PaxKind::kNumber, PaxScope::kSparse, nullptr, nullptr},
    {kKeySparseNumBytes, "GNU.sparse.numbytes", PaxKind::kNumber, PaxScope::kSparse, nullptr, nullptr},
    {kKeySparseMajor, "GNU.sparse.major", PaxKind::kNumber, PaxScope::kMember, &PaxValues::sparseMajor, nullptr},
    {kKeySparseMinor, "GNU.sparse.minor", PaxKind::kNumber, PaxScope::kMember, &PaxValues::sparseMinor, nullptr},
};
inline constexpr const PaxKeyword &KeywordOf(uint8_t key) { return kPaxKeywords[key < kKeyCount ? key : 0]; }
// The number of keywords of global scope, which come first (from 1).
constexpr uint8_t CountGlobalKeys() {
    uint8_t n = 0;
    for (uint8_t k = 1; k < kKeyCount; ++k) {
        if (kPaxKeywords[k].key != k) return 0;
        if (kPaxKeywords[k].scope == PaxScope::kGlobal) {
            if (n != k - 1) return 0;  // one after another, from 1
            ++n;
        }
    }
    return n;
}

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

// ---- The global records ----
//
// The values of the pax global ('g') headers in force at a member are those
// of every 'g' header before it in the chain of members that starts at the
// archive's start, merged in order. A walk that goes back, or an extraction,
// must see those of its own position, not those of the furthest point read.
//
// A "global member" below is a member whose run of records holds one or
// more 'g' headers; they are numbered along the chain from 1. The block
// keeps, in a fixed size whatever the archive holds:
// - the values now held, the number of global members they hold, and the
//   stretch of the chain where they are the values in force;
// - how far the chain has been read (every member before chainEnd was
//   decoded and passed over, in order) and how many global members it holds;
// - for at most kGlobalMarks global members, where they lie and where the
//   values after them come from (GlobalSources): the values of such a point
//   come back by reading at most eight 'g' headers again.
// Past kGlobalMarks global members every other mark is dropped and only
// every second one after is kept, and so on: the values at a point between
// two kept marks are found by reading the chain again from the nearer kept
// point before it, member by member (a seek per member for plain input, the
// decoding of the data between for compressed input). Where that reading
// cannot reach the point exactly, there are no values to give: the caller
// fails.

// The keywords a 'g' header gives: those of global scope (kPaxKeywords).
constexpr uint8_t kGlobalKeys = CountGlobalKeys();
static_assert(kGlobalKeys > 0, "the keywords of global scope come first, from 1, in row order");

// Where the global values of one point come from: for each keyword, the 'g'
// header that last set or cleared it. Reading those headers again, in
// stream order, into empty values gives those values exactly, since none of
// them touches a keyword whose last header comes before it.
struct GlobalSources {
    uint32_t have;                    // KeyBit of each keyword that has a header
    StreamPos header[kGlobalKeys];    // keyword k: header[k - 1]
};

// A kept point: the global member numbered `member`, where its records
// begin, and the sources of the values in force after them.
struct GlobalMark {
    StreamPos at;
    uint32_t member;
    GlobalSources sources;
};

// Kept points of the chain: 64 of 80 bytes.
constexpr uint16_t kGlobalMarks = 64;
static_assert(sizeof(GlobalMark) == 80, "a mark is a position, a number and eight sources");

struct GlobalRecords {
    // The values held: those of the records read so far, merged.
    PaxValues values;
    uint16_t pathLength;
    uint16_t linkLength;
    uint8_t pathOverlong;      // 1: the 'g' path gave more than kPathMax bytes
    uint8_t linkOverlong;
    uint32_t touched;          // keywords that the 'g' header being read set or cleared
    // Where they are the values in force: after global member heldMembers
    // (at heldLow) and up to heldHigh, or further while no later global
    // member is known before the point. heldValid 0: no point is known.
    uint8_t heldValid;
    uint8_t heldHighOnChain;   // heldHigh is where a member of the chain begins
    uint32_t heldMembers;
    StreamPos heldLow;
    StreamPos heldHigh;
    GlobalSources heldSources;
    // The chain as far as it has been read.
    StreamPos chainStart;      // the archive's first member
    StreamPos chainEnd;        // the first member not yet passed over
    uint32_t chainMembers;     // global members before chainEnd
    uint8_t chainComplete;     // the member at chainEnd is the end of the archive (or damage)
    // The member last decoded, until its data are passed over.
    uint8_t runOnChain;        // it begins on the chain
    uint8_t runNew;            // at chainEnd: the chain grows by it
    uint8_t runCovered;        // the values held were those in force at its start
    uint8_t runAgain;          // the values held already include its 'g' headers
    uint32_t runGlobals;       // its 'g' headers read
    StreamPos runStart;
    StreamPos runData;         // where its data begin (decoded whole, on the chain)
    uint64_t runDataBytes;     // its data, in whole blocks
    uint8_t nextKnown;         // nextPos: the member after the last one passed over
    StreamPos nextPos;
    // Kept points, in chain order; marks[i].member is a multiple of markStride.
    uint16_t markCount;
    uint32_t markStride;
    GlobalMark marks[kGlobalMarks];
    char path[FLT_PATH_CHARS];
    char link[FLT_PATH_CHARS];
};

// Starts the global records of a stream whose first member is at `start`:
// no values, nothing of the chain read.
void ResetGlobalRecords(GlobalRecords *g, StreamPos start);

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
    return reinterpret_cast<RecordBlock *>(proc->tar.recordBlock);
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

// ---- reading a member's records (entry.cpp) ----

// Reads `count` bytes (1..8192) through the reader; false unless all came.
// A read that ends 4 GiB or more of decoded data past the last restart
// point, where no StreamPos names the place, counts as a failed read too:
// the pieces of records are found again by position.
bool ReadPiece(uint16_t count, FilterProc *proc);
// The same for a piece of record data that a sparse map may be read from:
// notes where the piece lies first (map->piecePos, map->pieceLength), so
// that a full window can note where it ended.
bool ReadMapPiece(uint16_t count, SparseMap *map, FilterProc *proc);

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
