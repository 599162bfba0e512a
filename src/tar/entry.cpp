// Decoding one member into an EntryRecord: the records that describe it
// ('L' and 'K' long names, 'x' and 'g' pax headers), its own header, and the
// extension blocks of a GNU sparse header.
//
// Precedence, highest first: the member's own 'x' records, the 'g' records
// in force, the 'L'/'K' names, the header's fields. An 'x' record with an
// empty value makes the header's field apply even where a 'g' record gave
// one.
#include <cstdio>
#include <cstring>

#include "platform/host.h"
#include "reader/reader.h"
#include "record_block.h"
#include "tar.h"

namespace tarflt {

namespace {

// The end test looks at the block as 128 words.
constexpr int kBlockWords = kBlockSize / sizeof(uint32_t);
static_assert(sizeof(UstarTail::prefix) + 1 + sizeof(TarHeader::name) <= kPathMax,
              "a ustar prefix, slash and name always fit the path");

// Typeflags of the records that describe the next member.
constexpr uint8_t kFlagLongName = 'L', kFlagLongLink = 'K';
constexpr uint8_t kFlagExtended = 'x', kFlagGlobal = 'g';
// Typeflags the listing takes for a regular file's data.
constexpr char kRegular = '0', kContiguous = '7', kGnuSparse = 'S';
// A directory's header: no data blocks follow it, whatever its size says.
constexpr uint8_t kFlagDirectory = '5';
// Record data is read in pieces of up to one I/O buffer.
constexpr uint64_t kRecordPiece = kIoBufferSize;

// Measures the header text at `field`: up to its first NUL, or all `width`
// bytes when the field holds none (a name of exactly 100 characters).
size_t TextLength(const uint8_t *field, size_t width) {
    const void *nul = std::memchr(field, 0, width);
    return nul == nullptr ? width : static_cast<size_t>(static_cast<const uint8_t *>(nul) - field);
}

// Appends what fits of `length` bytes of `text` to `dest` (holding `*used`
// characters, room for `max`), keeping it NUL-terminated.
void AppendCut(char *dest, size_t *used, size_t max, const uint8_t *text, size_t length) {
    size_t room = max - *used;
    size_t take = length < room ? length : room;
    std::memcpy(dest + *used, text, take);
    *used += take;
    dest[*used] = '\0';
}

// Copies the text of the header field `field` into a destination of `max`
// characters and a NUL.
template <size_t N>
void CopyText(char *dest, size_t max, const uint8_t (&field)[N]) {
    size_t used = 0;
    dest[0] = '\0';
    AppendCut(dest, &used, max, field, TextLength(field, N));
}

// Copies a NUL-terminated text of at most kOwnerMax characters (a pax
// value's room holds no more).
void CopyOwner(char *dest, const char *text) {
    size_t n = 0;
    while (n < kOwnerMax && text[n] != '\0') ++n;
    std::memcpy(dest, text, n);
    dest[n] = '\0';
}

// Writes `value` in decimal (with a minus sign when negative).
void PutDecimal(char *dest, int64_t value) {
    std::snprintf(dest, FLT_OWNER_CHARS, "%lld", static_cast<long long>(value));
}

// Answers true when all 512 bytes are zero, testing word by word and
// stopping at the first word that is not.
bool IsZeroBlock(const uint8_t *block) {
    for (int i = 0; i < kBlockWords; ++i) {
        uint32_t word;
        std::memcpy(&word, block + sizeof(word) * static_cast<size_t>(i), sizeof(word));
        if (word != 0) return false;
    }
    return true;
}

// Keeps the text of an 'L' or 'K' record's data, up to its first NUL,
// unless a record of higher rank wrote the text. A text of more than
// kPathMax bytes keeps its first kPathMax and is marked overlong: the
// member is then not decoded, so the cut text is never shown.
struct LongNameSink {
    char *dest;
    uint16_t *length;
    uint8_t *overlong;
    bool take;    // the text may be written
    bool ended;   // its NUL has been seen
};

void FeedLongName(LongNameSink *s, const uint8_t *bytes, uint32_t n) {
    if (!s->take || s->ended) return;
    for (uint32_t i = 0; i < n; ++i) {
        if (bytes[i] == 0) {
            s->ended = true;
            break;
        }
        if (*s->length < kPathMax) s->dest[(*s->length)++] = static_cast<char>(bytes[i]);
        else *s->overlong = 1;
    }
    s->dest[*s->length] = '\0';
}

// Reads the data of a record whose header is in the I/O buffer (`flag`,
// `size` bytes padded to whole blocks) and hands its bytes to the parser of
// its kind. kFail when the data are cut short or damaged.
Status ReadRecordData(uint8_t flag, uint64_t size, PaxValues *member, RecordBlock *rb,
                      uint32_t *blocks, FilterProc *proc) {
    if (size > UINT64_MAX - (kBlockSize - 1)) return kFail;
    const uint64_t padded = (size + kBlockSize - 1) / kBlockSize * kBlockSize;

    PaxParser parser;
    StartPax(&parser, size);
    PaxSinks sinks{flag == kFlagGlobal ? PaxUse::Global : PaxUse::Member,
                   flag == kFlagGlobal ? &rb->global.values : member, rb};
    LongNameSink name{nullptr, nullptr, nullptr, false, false};
    if (flag == kFlagLongName || flag == kFlagLongLink) {
        MemberTexts &t = rb->member;
        const bool isName = flag == kFlagLongName;
        uint8_t &rank = isName ? t.pathRank : t.linkRank;
        name.dest = isName ? t.path : t.link;
        name.length = isName ? &t.pathLength : &t.linkLength;
        name.overlong = isName ? &t.pathOverlong : &t.linkOverlong;
        name.take = rank <= kRankLongName;
        if (name.take) {
            rank = kRankLongName;
            *name.length = 0;
            *name.overlong = 0;
            name.dest[0] = '\0';
        }
    }

    uint64_t left = padded, feed = size;
    while (left > 0) {
        const auto n = static_cast<uint16_t>(left < kRecordPiece ? left : kRecordPiece);
        if (!ReadMapPiece(n, &rb->map, proc)) return kFail;
        *blocks += n / kBlockSize;
        const auto fed = static_cast<uint32_t>(feed < n ? feed : n);
        if (flag == kFlagExtended || flag == kFlagGlobal) {
            bool stopped = false;
            if (FeedPax(&parser, IoBuffer(proc), fed, 0, sinks, &stopped) != kOk) return kFail;
        } else {
            FeedLongName(&name, IoBuffer(proc), fed);
        }
        left -= n;
        feed -= fed;
    }
    if (flag == kFlagExtended || flag == kFlagGlobal) return FinishPax(&parser);
    return kOk;
}

// Clears what the 'g' headers gave.
void ClearGlobalValues(GlobalRecords *g) {
    std::memset(&g->values, 0, sizeof g->values);
    g->pathLength = 0;
    g->linkLength = 0;
    g->pathOverlong = 0;
    g->linkOverlong = 0;
    g->path[0] = '\0';
    g->link[0] = '\0';
}

// ---- the global records' bookkeeping ----
//
// Positions are compared as the reader names them: for compressed input
// the restart points grow along the stream, and a place where a read ended
// always has the same name. A place the reader cannot name (the position of
// a failed tell, 4 GiB past a restart point) is on no chain.

bool Before(StreamPos a, StreamPos b) {
    return a.base < b.base || (a.base == b.base && a.offset < b.offset);
}
bool Same(StreamPos a, StreamPos b) { return a.base == b.base && a.offset == b.offset; }
bool AtMost(StreamPos a, StreamPos b) { return !Before(b, a); }

// Holds the values of the archive's start: none.
void HoldNothing(GlobalRecords *g) {
    ClearGlobalValues(g);
    g->heldValid = 1;
    g->heldMembers = 0;
    g->heldLow = g->chainStart;
    g->heldHigh = g->chainStart;
    g->heldHighOnChain = 1;
    g->heldSources.have = 0;
}

// The mark of global member `member`, or null when none is kept.
const GlobalMark *MarkOf(const GlobalRecords &g, uint32_t member) {
    uint16_t lo = 0, hi = g.markCount;
    while (lo < hi) {
        const auto mid = static_cast<uint16_t>((lo + hi) / 2);
        if (g.marks[mid].member < member) lo = static_cast<uint16_t>(mid + 1);
        else hi = mid;
    }
    return lo < g.markCount && g.marks[lo].member == member ? &g.marks[lo] : nullptr;
}

// The first mark that does not begin before `pos` (markCount when none).
uint16_t FirstMarkFrom(const GlobalRecords &g, StreamPos pos) {
    uint16_t lo = 0, hi = g.markCount;
    while (lo < hi) {
        const auto mid = static_cast<uint16_t>((lo + hi) / 2);
        if (Before(g.marks[mid].at, pos)) lo = static_cast<uint16_t>(mid + 1);
        else hi = mid;
    }
    return lo;
}

// The last mark that begins before `pos`, or null.
const GlobalMark *LastMarkBefore(const GlobalRecords &g, StreamPos pos) {
    const uint16_t i = FirstMarkFrom(g, pos);
    return i > 0 ? &g.marks[i - 1] : nullptr;
}

bool IsMarkAt(const GlobalRecords &g, StreamPos pos) {
    const uint16_t i = FirstMarkFrom(g, pos);
    return i < g.markCount && Same(g.marks[i].at, pos);
}

// Where the global member after the first `members` begins, as far as the
// open knows: false when it does not. *unbounded: none follows at all.
bool NextGlobalMember(const GlobalRecords &g, uint32_t members, StreamPos *at, bool *unbounded) {
    *unbounded = false;
    if (members == g.chainMembers) {
        *at = g.chainEnd;
        *unbounded = g.chainComplete != 0;
        return true;
    }
    const GlobalMark *m = MarkOf(g, members + 1);
    if (m == nullptr) return false;
    *at = m->at;
    return true;
}

// True when the values held are those in force at `pos`: of every 'g'
// header of the chain before it, of none after.
bool HeldCovers(const GlobalRecords &g, StreamPos pos) {
    if (g.heldValid == 0) return false;
    if (g.heldMembers == 0) {
        if (AtMost(pos, g.chainStart)) return true;
    } else if (!Before(g.heldLow, pos)) {
        return false;
    }
    if (AtMost(pos, g.heldHigh)) return true;
    StreamPos next{0, 0};
    bool unbounded = false;
    return NextGlobalMember(g, g.heldMembers, &next, &unbounded) && (unbounded || AtMost(pos, next));
}

// Keeps a mark of global member `member` at `at`, thinning the marks when
// they are full: every other one goes and only every second one is kept
// from then on.
void AddMark(GlobalRecords *g, StreamPos at, uint32_t member, const GlobalSources &sources) {
    if (member % g->markStride != 0) return;
    if (g->markCount == kGlobalMarks) {
        const uint32_t stride = g->markStride * 2;
        uint16_t kept = 0;
        for (uint16_t i = 0; i < g->markCount; ++i)
            if (g->marks[i].member % stride == 0) g->marks[kept++] = g->marks[i];
        g->markCount = kept;
        g->markStride = stride;
        if (member % stride != 0) return;
    }
    g->marks[g->markCount++] = GlobalMark{at, member, sources};
}

// A member's decoding begins at `start`: is it on the chain, and do the
// values held belong to its start?
void BeginMember(GlobalRecords *g, StreamPos start, bool named) {
    g->runStart = start;
    g->runGlobals = 0;
    const bool onChain =
        named && (Same(start, g->chainStart) || Same(start, g->chainEnd) ||
                  (g->nextKnown != 0 && Same(start, g->nextPos)) ||
                  (g->heldValid != 0 && g->heldHighOnChain != 0 && Same(start, g->heldHigh)) ||
                  IsMarkAt(*g, start));
    g->nextKnown = 0;
    g->runOnChain = onChain ? 1 : 0;
    g->runNew = onChain && Same(start, g->chainEnd) && g->chainComplete == 0 ? 1 : 0;
    g->runAgain = onChain && g->heldValid != 0 && g->heldMembers > 0 && Same(g->heldLow, start) ? 1 : 0;
    g->runCovered = onChain && HeldCovers(*g, start) ? 1 : 0;
}

// A 'g' header at `header` has been read whole: the keywords it touched
// come from it now.
void NoteGlobalRead(GlobalRecords *g, StreamPos header) {
    for (uint8_t k = 1; k <= kGlobalKeys; ++k) {
        if ((g->touched & KeyBit(static_cast<PaxKey>(k))) == 0) continue;
        g->heldSources.header[k - 1] = header;
        g->heldSources.have |= KeyBit(static_cast<PaxKey>(k));
    }
}

// A member's records have been read (kOk) or its decoding ended otherwise.
void EndMember(GlobalRecords *g, Status status, const FilterProc *proc) {
    if (g->runGlobals != 0) {
        if (status != kOk || g->heldValid == 0) {
            g->heldValid = 0;
        } else if (g->runAgain != 0) {
            // The same headers merged again: the values are as they were.
        } else if (g->runCovered != 0) {
            ++g->heldMembers;
            g->heldLow = g->runStart;
            g->heldHigh = g->runStart;
            g->heldHighOnChain = 1;
        } else {
            g->heldValid = 0;  // 'g' headers off the chain, or over values of another point
        }
    }
    if (status != kOk) {
        // The end of the archive or damage where the chain stood: nothing
        // follows. A read that failed says nothing of what lies there.
        if (g->runNew != 0 && !ReadFailed(proc)) g->chainComplete = 1;
        g->runOnChain = 0;
    }
}

// The value of a numeric keyword by precedence: the member's own record,
// then a global one (unless the member's record deleted it), else none.
template <typename T>
bool Pick(const PaxValues &x, const PaxValues &g, PaxKey key, T PaxValues::*field, T *out) {
    if ((x.set & KeyBit(key)) != 0) {
        *out = x.*field;
        return true;
    }
    if ((x.deleted & KeyBit(key)) == 0 && (g.set & KeyBit(key)) != 0) {
        *out = g.*field;
        return true;
    }
    return false;
}

// A global text and whether it holds a value and fitted its room.
struct GlobalText {
    const char *text;
    uint16_t length;
    bool set;
    bool overlong;
};

// Settles a member text once every record is read: an 'x' (or sparse name)
// text stays; else a global one unless deleted; else an 'L'/'K' text; else
// the header's. `header` writes the header's text into the destination,
// which always fits. *overlong then tells whether the text in force did not
// fit its room.
template <typename HeaderText>
void SettleText(char *dest, uint16_t *length, uint8_t *overlong, uint8_t rank, bool deleted,
                const GlobalText &global, HeaderText header) {
    if (rank >= kRankExtended) return;
    if (!deleted && global.set) {
        std::memcpy(dest, global.text, global.length);
        dest[global.length] = '\0';
        *length = global.length;
        *overlong = global.overlong ? 1 : 0;
        return;
    }
    if (rank == kRankLongName) return;
    *overlong = 0;
    header();
}

// Writes a member's user or group of an archive that shows names: the name
// of a pax record in force (the member's own, else a global one it did not
// delete), else the header's `field`. An empty name shows the id in
// decimal, as tar -tv does: the pax record's, else the header's
// `headerId`. kTextTooLong when the name in force did not fit its room.
Status PutOwnerName(char *dest, const PaxValues &x, const PaxValues &g, PaxKey nameKey,
                    const char *xName, const char *gName, PaxKey idKey,
                    uint64_t PaxValues::*id, const uint8_t (&field)[sizeof(TarHeader::uname)],
                    int64_t headerId) {
    const uint32_t bit = KeyBit(nameKey);
    const char *name = nullptr;
    bool overlong = false;
    if ((x.set & bit) != 0) {
        name = xName;
        overlong = (x.overlong & bit) != 0;
    } else if ((x.deleted & bit) == 0 && (g.set & bit) != 0) {
        name = gName;
        overlong = (g.overlong & bit) != 0;
    }
    if (overlong) return kTextTooLong;
    if (name != nullptr) CopyOwner(dest, name);
    else CopyText(dest, kOwnerMax, field);
    if (dest[0] != '\0') return kOk;
    uint64_t n = 0;
    if (Pick(x, g, idKey, id, &n)) PutDecimal(dest, static_cast<int64_t>(n > INT64_MAX ? INT64_MAX : n));
    else PutDecimal(dest, headerId);
    return kOk;
}

// Settles the member's path and link target in rb->member among its
// header, its records and the global values in force; kTextTooLong when the
// text in force did not fit its room (it is never shown cut).
Status SettlePaths(const TarHeader &h, const PaxValues &x, RecordBlock *rb, int16_t kind) {
    MemberTexts &t = rb->member;
    const GlobalRecords &g = rb->global;
    const uint8_t flag = h.typeflag[0];
    SettleText(t.path, &t.pathLength, &t.pathOverlong, t.pathRank,
               (x.deleted & KeyBit(kKeyPath)) != 0,
               {g.path, g.pathLength, (g.values.set & KeyBit(kKeyPath)) != 0, g.pathOverlong != 0},
               [&] {
                   size_t used = 0;
                   t.path[0] = '\0';
                   // A GNU sparse header keeps its map where ustar keeps the prefix.
                   if (kind == Ustar && flag != kGnuSparse && h.ustar.prefix[0] != 0) {
                       static constexpr uint8_t kSlash = '/';
                       AppendCut(t.path, &used, kPathMax, h.ustar.prefix,
                                 TextLength(h.ustar.prefix, sizeof h.ustar.prefix));
                       AppendCut(t.path, &used, kPathMax, &kSlash, 1);
                   }
                   AppendCut(t.path, &used, kPathMax, h.name, TextLength(h.name, sizeof h.name));
                   t.pathLength = static_cast<uint16_t>(used);
               });
    SettleText(t.link, &t.linkLength, &t.linkOverlong, t.linkRank,
               (x.deleted & KeyBit(kKeyLinkPath)) != 0,
               {g.link, g.linkLength, (g.values.set & KeyBit(kKeyLinkPath)) != 0, g.linkOverlong != 0},
               [&] {
                   CopyText(t.link, kPathMax, h.linkname);
                   t.linkLength = static_cast<uint16_t>(std::strlen(t.link));
               });
    return t.pathOverlong != 0 || t.linkOverlong != 0 ? kTextTooLong : kOk;
}

// The row's type: '?' when the path names a directory, or nothing (it ends
// in "/" or is empty), regular for the flags of a regular file, else the
// flag itself.
char TypeOf(const MemberTexts &t, uint8_t flag) {
    if (t.pathLength == 0 || t.path[t.pathLength - 1] == '/') return '?';
    if (flag == 0 || flag == kContiguous || flag == kGnuSparse) return kRegular;
    return static_cast<char>(flag);
}

// The size and the time: a record's value in force, else the header's.
// kFail for a header size below zero.
Status PutSizeAndTime(const HeaderFields &f, const PaxValues &x, const PaxValues &g, EntryRecord *r) {
    uint64_t size = 0;
    if (!Pick(x, g, kKeySize, &PaxValues::size, &size)) {
        if (f.size < 0) return kFail;  // a size below zero: damaged
        size = static_cast<uint64_t>(f.size);
    }
    r->size = size;
    r->realSize = size;
    if (!Pick(x, g, kKeyMtime, &PaxValues::mtime, &r->mtime)) r->mtime = f.mtime;
    return kOk;
}

// An old-format owner column: the id text as it stands, spaces included; a
// base-256 field or a record gives the number in decimal.
void PutOldOwner(char *dest, const PaxValues &x, const PaxValues &g, PaxKey idKey,
                 uint64_t PaxValues::*id, const uint8_t (&field)[8], int64_t headerId) {
    uint64_t n = 0;
    if (Pick(x, g, idKey, id, &n))
        PutDecimal(dest, static_cast<int64_t>(n > INT64_MAX ? INT64_MAX : n));
    else if ((field[0] & 0x80) != 0)
        PutDecimal(dest, headerId);
    else
        CopyText(dest, kOwnerMax, field);
}

// The user and group columns: names for the kinds that carry them, else
// the ids. kTextTooLong for a name in force that did not fit.
Status PutOwners(const TarHeader &h, const HeaderFields &f, const PaxValues &x, const PaxValues &g,
                 int16_t kind, EntryRecord *r) {
    if (!ShowsOwnerNames(kind)) {
        PutOldOwner(r->user, x, g, kKeyUid, &PaxValues::uid, h.uid, f.uid);
        PutOldOwner(r->group, x, g, kKeyGid, &PaxValues::gid, h.gid, f.gid);
        return kOk;
    }
    if (PutOwnerName(r->user, x, g, kKeyUname, x.uname, g.uname, kKeyUid, &PaxValues::uid, h.uname,
                     f.uid) != kOk ||
        PutOwnerName(r->group, x, g, kKeyGname, x.gname, g.gname, kKeyGid, &PaxValues::gid, h.gname,
                     f.gid) != kOk)
        return kTextTooLong;
    return kOk;
}

// Sparse members: the form of the map and the real size the row shows.
// kFail for an old GNU header whose real size is damaged.
Status PutSparseForm(const TarHeader &h, const PaxValues &x, SparseMap *map, EntryRecord *r) {
    r->sparseForm = FLT_SPARSE_NONE;
    if (h.typeflag[0] == kGnuSparse) {
        int64_t real = 0;
        if (ParseNumericField(h.gnu.realsize, &real) != kOk || real < 0)
            return kFail;
        r->sparseForm = FLT_SPARSE_GNU;
        r->realSize = static_cast<uint64_t>(real);
    } else if ((x.set & (KeyBit(kKeySparseMajor) | KeyBit(kKeySparseMap) |
                         KeyBit(kKeySparseOffset) | KeyBit(kKeySparseNumBytes))) != 0) {
        if ((x.set & KeyBit(kKeySparseMajor)) != 0) {
            const bool minorZero = (x.set & KeyBit(kKeySparseMinor)) == 0 || x.sparseMinor == 0;
            r->sparseForm = x.sparseMajor == 1 && minorZero ? FLT_SPARSE_PAX_1_0 : FLT_SPARSE_UNKNOWN;
        } else if ((x.set & KeyBit(kKeySparseMap)) != 0) {
            r->sparseForm = FLT_SPARSE_PAX_0_1;
        } else {
            r->sparseForm = FLT_SPARSE_PAX_0_0;
        }
        if ((x.set & (KeyBit(kKeySparseSize) | KeyBit(kKeySparseRealSize))) != 0)
            r->realSize = x.sparseRealSize;
        // An offset left without its numbytes leaves the map unusable.
        if (map->haveOffset != 0) map->damaged = 1;
    }
    map->form = r->sparseForm;
    return kOk;
}

// Builds the record of the member whose own header is `block` (with the
// fields its header test parsed) into *out, every field but headerBlocks:
// kFail for a damaged field, kTextTooLong for a text in force that did not
// fit its room (*out is then partly written).
Status BuildRecord(const uint8_t *block, const HeaderFields &fields, const PaxValues &x,
                   RecordBlock *rb, int16_t kind, EntryRecord *out) {
    const TarHeader &h = HeaderAt(block);
    const PaxValues &g = rb->global.values;
    if (const Status paths = SettlePaths(h, x, rb, kind); paths != kOk) return paths;
    out->pathLength = rb->member.pathLength;
    out->linkLength = rb->member.linkLength;
    out->typeFlag = TypeOf(rb->member, h.typeflag[0]);
    if (PutSizeAndTime(fields, x, g, out) != kOk) return kFail;
    // Some writers store a directory's own size in its header; the blocks
    // after it are the next member's, as for GNU tar and POSIX readers.
    if (h.typeflag[0] == kFlagDirectory) out->size = out->realSize = 0;
    if (PutOwners(h, fields, x, g, kind, out) != kOk) return kTextTooLong;
    return PutSparseForm(h, x, &rb->map, out);
}

}  // namespace

const char *EntryPath(const FilterProc *proc) {
    return reinterpret_cast<const RecordBlock *>(proc->tar.recordBlock)->member.path;
}

const char *EntryLink(const FilterProc *proc) {
    return reinterpret_cast<const RecordBlock *>(proc->tar.recordBlock)->member.link;
}

void ResetGlobalRecords(GlobalRecords *g, StreamPos start) {
    g->chainStart = start;
    g->chainEnd = start;
    g->chainMembers = 0;
    g->chainComplete = 0;
    g->runOnChain = g->runNew = g->runCovered = g->runAgain = 0;
    g->runGlobals = 0;
    g->runStart = start;
    g->runData = start;
    g->runDataBytes = 0;
    g->nextKnown = 0;
    g->nextPos = start;
    g->markCount = 0;
    g->markStride = 1;
    g->touched = 0;
    HoldNothing(g);
}

void NoteMemberPassed(FilterProc *proc) {
    RecordBlock *rb = Records(proc);
    if (rb == nullptr) return;
    GlobalRecords &g = rb->global;
    const StreamPos next = ReaderPos(proc);
    // The next member begins after this one: a place that does not is none
    // of the chain's (a tell that lies).
    if (g.runOnChain == 0 || !ReaderPlaceNamed(proc) || !Before(g.runStart, next)) {
        g.runOnChain = 0;
        g.nextKnown = 0;
        return;
    }
    if (g.runNew != 0) {
        if (g.runGlobals != 0) {
            ++g.chainMembers;
            if (g.heldValid != 0 && g.heldMembers == g.chainMembers && Same(g.heldLow, g.runStart))
                AddMark(&g, g.runStart, g.chainMembers, g.heldSources);
        }
        g.chainEnd = next;
    }
    if (g.heldValid != 0 && g.heldHighOnChain != 0 && Same(g.heldHigh, g.runStart)) g.heldHigh = next;
    g.nextPos = next;
    g.nextKnown = 1;
    g.runOnChain = 0;
}

namespace {

// Reads the 'g' headers of `sources` again, in stream order, into empty
// values: the values of the point they were taken at. kFail when one of
// them is no longer the 'g' header it was (the values are then unknown).
Status ReplaySources(const GlobalSources &sources, RecordBlock *rb, FilterProc *proc) {
    GlobalRecords &g = rb->global;
    g.heldValid = 0;
    ClearGlobalValues(&g);
    // The distinct headers, in order, each with the keywords it must give.
    StreamPos order[kGlobalKeys];
    uint32_t keys[kGlobalKeys];
    uint8_t count = 0;
    for (uint8_t k = 1; k <= kGlobalKeys; ++k) {
        const uint32_t bit = KeyBit(static_cast<PaxKey>(k));
        if ((sources.have & bit) == 0) continue;
        const StreamPos at = sources.header[k - 1];
        uint8_t i = 0;
        while (i < count && Before(order[i], at)) ++i;
        if (i < count && Same(order[i], at)) {
            keys[i] |= bit;
            continue;
        }
        for (uint8_t j = count; j > i; --j) {
            order[j] = order[j - 1];
            keys[j] = keys[j - 1];
        }
        order[i] = at;
        keys[i] = bit;
        ++count;
    }
    PaxValues unused{};
    for (uint8_t i = 0; i < count; ++i) {
        PositionReader(order[i], kBlockSize, proc);
        HeaderFields fields;
        if (ReadFailed(proc) || !ReadPiece(kBlockSize, proc) ||
            CheckHeaderBlock(IoBuffer(proc), &fields) != kOk ||
            HeaderAt(IoBuffer(proc)).typeflag[0] != kFlagGlobal)
            return kFail;
        const int64_t size = fields.size;
        uint32_t blocks = 0;
        g.touched = 0;
        if (size < 0 ||
            ReadRecordData(kFlagGlobal, static_cast<uint64_t>(size), &unused, rb, &blocks, proc) != kOk ||
            (g.touched & keys[i]) != keys[i])
            return kFail;
    }
    g.heldSources = sources;
    return kOk;
}

// Decodes the member at which the reader stands (see DecodeEntry).
Status DecodeMember(EntryRecord *record, RecordBlock *rb, FilterProc *proc) {
    MemberTexts &t = rb->member;
    GlobalRecords &g = rb->global;
    t.pathRank = kRankNone;
    t.linkRank = kRankNone;
    ResetSparseMap(&rb->map);
    // The member's own values: a field is read only where `set` has its bit,
    // so only the bit words need clearing (the texts are 2 x 256 bytes).
    PaxValues x;
    x.set = x.deleted = x.overlong = 0;
    uint32_t blocks = 0;
    HeaderFields fields;

    // Records first, each read whole; the loop ends at the member's own
    // header, the end of the archive, or a failure, and every pass reads at
    // least one block, so it ends with the input.
    for (;;) {
        const StreamPos headerPos = ReaderPos(proc);
        const bool endedBefore = InputEnded(proc);
        uint16_t got = ReadDecoded(kBlockSize, proc);
        // The input ends where a member would begin, after every byte before
        // it (not where an earlier read already ran out): the archive ends
        // there, as tools read one written without its end blocks. Inside a
        // member's records it ends the member short.
        if (got == 0 && blocks == 0 && !endedBefore && InputEnded(proc) &&
            !ReadFailed(proc) && InputEndsAtReader(proc))
            return kEndOfArchive;
        // A short read always leaves endOfInput or failed set; the count is
        // tested as well so that stale bytes of the buffer are never decoded.
        if (ReadFailed(proc) || InputEnded(proc) || got != kBlockSize) return kFail;
        const uint8_t *block = IoBuffer(proc);
        if (CheckHeaderBlock(block, &fields) != kOk) return kFail;
        if (IsZeroBlock(block)) return kEndOfArchive;
        ++blocks;
        const TarHeader &h = HeaderAt(block);
        const uint8_t flag = h.typeflag[0];
        if (flag != kFlagLongName && flag != kFlagLongLink && flag != kFlagExtended &&
            flag != kFlagGlobal)
            break;
        const int64_t size = fields.size;
        if (size < 0) return kFail;
        // A 'g' header overrides only the keywords it gives: its records
        // are merged into the values of the earlier ones.
        if (flag == kFlagGlobal) {
            ++g.runGlobals;
            g.touched = 0;
        }
        if (ReadRecordData(flag, static_cast<uint64_t>(size), &x, rb, &blocks, proc) != kOk)
            return kFail;
        if (flag == kFlagGlobal) NoteGlobalRead(&g, headerPos);
    }

    // Built apart, so that a failure leaves *record as it was.
    EntryRecord r;
    const Status built = BuildRecord(IoBuffer(proc), fields, x, rb, proc->tar.archiveKind, &r);
    if (built != kOk) return built;
    if (r.sparseForm == FLT_SPARSE_GNU &&
        ReadGnuSparseMap(IoBuffer(proc), proc, &blocks) != kOk)
        return kFail;
    r.headerBlocks = blocks;
    *record = r;
    return kOk;
}

// Passes over the data of a member whose header the reader stands after, as
// the listing does: false when they cannot be passed (the input fails or
// ends inside them, or a plain member would end past the 32-bit positions).
bool PassMemberData(uint64_t size, FilterProc *proc) {
    const uint64_t blocks = size / kBlockSize + (size % kBlockSize != 0 ? 1 : 0);
    if (IsCompressed(proc)) {
        constexpr uint64_t kPiece = kIoBufferSize / kBlockSize;
        for (uint64_t done = 0; done < blocks;) {
            const uint64_t n = blocks - done < kPiece ? blocks - done : kPiece;
            const auto want = static_cast<uint16_t>(n * kBlockSize);
            if (ReadDecoded(want, proc) != want || ReadFailed(proc)) return false;
            done += n;
        }
        return true;
    }
    const uint32_t at = ReaderPos(proc).base;
    if (blocks > kTellFailed / kBlockSize || at == kTellFailed ||
        blocks * kBlockSize > uint64_t{kTellFailed} - 1 - at)
        return false;
    SkipPlain(static_cast<uint32_t>(blocks * kBlockSize), proc);
    return true;
}

// Reads the chain from `from` (a member of the chain where the values held
// are those in force) member by member, merging every 'g' header, until
// the reader stands at `target`. kFail when it cannot stand there: the
// chain passes over it or ends before it, or a read fails.
Status WalkChain(StreamPos from, StreamPos target, FilterProc *proc) {
    GlobalRecords &g = Records(proc)->global;
    PositionReader(from, kBlockSize, proc);
    if (ReadFailed(proc)) return kFail;
    g.nextPos = from;
    g.nextKnown = 1;
    EntryRecord member{};
    // Every pass reads at least a header block, so the walk ends with the
    // input at the latest.
    for (;;) {
        const StreamPos at = ReaderPos(proc);
        if (ReadFailed(proc) || !ReaderPlaceNamed(proc) || Before(target, at)) return kFail;
        if (Same(at, target)) return kOk;
        if (DecodeEntry(&member, proc) != kOk || g.heldValid == 0 || g.runOnChain == 0 ||
            !PassMemberData(member.size, proc))
            return kFail;
        NoteMemberPassed(proc);
        if (g.nextKnown == 0) return kFail;
    }
}

// The member decoded last is on the chain, its data not passed over, and
// the values held are those after it (an extraction leaves it so): passes
// over the rest of its data, from where the reader stands when that is
// inside them, so that a walk to a later member goes on from the next one
// instead of going back. False when that cannot be done.
bool PassRestOfLastMember(GlobalRecords *g, FilterProc *proc) {
    if (g->runOnChain == 0 || g->heldValid == 0) return false;
    if (g->runGlobals != 0 ? !Same(g->heldLow, g->runStart) : !HeldCovers(*g, g->runStart))
        return false;
    // The place after the data, by the name of their start: a name the
    // reader reaches by reading on (or from that start's restart point).
    StreamPos end = g->runData;
    const uint64_t bytes = g->runDataBytes;
    if (IsCompressed(proc)) {
        if (bytes > UINT32_MAX - end.offset) return false;
        end.offset += static_cast<uint32_t>(bytes);
    } else {
        if (bytes > uint64_t{kTellFailed} - 1 - end.base) return false;
        end.base += static_cast<uint32_t>(bytes);
    }
    PositionReader(end, kBlockSize, proc);
    if (ReadFailed(proc)) {
        ClearFailure(proc);
        g->runOnChain = 0;
        return false;
    }
    // The values in force at its start hold after it as well.
    if (g->runGlobals == 0 && Before(g->heldHigh, g->runStart)) {
        g->heldHigh = g->runStart;
        g->heldHighOnChain = 1;
    }
    NoteMemberPassed(proc);
    return g->nextKnown != 0;
}

// Where the values of a point can be had from: the values held, a mark, or
// the archive's start; `walkFrom` is the furthest member of the chain where
// they are the values in force, `covers` whether they are those at the
// target already.
enum class BaseKind { Held, Mark, Start };
struct Base {
    BaseKind kind;
    const GlobalMark *mark;
    StreamPos walkFrom;
    bool covers;
};

// The furthest point of the chain, up to `pos`, where the values after
// `members` global members (the last at `low`, or the start) are in force.
Base BaseAfter(const GlobalRecords &g, BaseKind kind, const GlobalMark *mark, uint32_t members,
               StreamPos low, StreamPos pos) {
    Base b{kind, mark, low, false};
    StreamPos next{0, 0};
    bool unbounded = false;
    if (NextGlobalMember(g, members, &next, &unbounded)) {
        if (unbounded || AtMost(pos, next)) b.covers = true;
        else b.walkFrom = next;
    }
    return b;
}

}  // namespace

Status PrepareGlobalRecords(StreamPos start, FilterProc *proc) {
    RecordBlock *rb = Records(proc);
    if (rb == nullptr) return kFail;
    if (proc->tar.archiveKind == NotTar) return kOk;
    GlobalRecords &g = rb->global;
    if (HeldCovers(g, start)) return kOk;
    if (AtMost(start, g.chainStart)) {
        HoldNothing(&g);  // no 'g' header of the chain lies before it
        return kOk;
    }

    // The archive's start, the last mark before `start`, and the values
    // held: take one that covers `start`, else walk from the furthest.
    Base best = BaseAfter(g, BaseKind::Start, nullptr, 0, g.chainStart, start);
    if (const GlobalMark *m = LastMarkBefore(g, start)) {
        const Base b = BaseAfter(g, BaseKind::Mark, m, m->member, m->at, start);
        if (b.covers || (!best.covers && Before(best.walkFrom, b.walkFrom))) best = b;
    }
    // Before walking: the member an extraction left may lead to `start`.
    if (!best.covers && Before(g.runStart, start) && PassRestOfLastMember(&g, proc) &&
        HeldCovers(g, start))
        return kOk;
    if (!best.covers && g.heldValid != 0 && (g.heldMembers == 0 || Before(g.heldLow, start))) {
        Base b = BaseAfter(g, BaseKind::Held, nullptr, g.heldMembers, g.heldLow, start);
        if (g.heldHighOnChain != 0 && Before(b.walkFrom, g.heldHigh)) b.walkFrom = g.heldHigh;
        if (!Before(b.walkFrom, best.walkFrom)) best = b;
    }

    switch (best.kind) {
    case BaseKind::Start:
        HoldNothing(&g);
        break;
    case BaseKind::Mark:
        if (ReplaySources(best.mark->sources, rb, proc) != kOk) return kFail;
        g.heldValid = 1;
        g.heldMembers = best.mark->member;
        g.heldLow = best.mark->at;
        g.heldHigh = best.mark->at;
        g.heldHighOnChain = 1;
        break;
    case BaseKind::Held:
        break;
    }
    if (best.covers) return kOk;
    // The values hold from walkFrom on, which is a member of the chain.
    g.heldHigh = best.walkFrom;
    g.heldHighOnChain = 1;
    // Beyond the end of a complete chain no 'g' header follows: reading up
    // to that end is enough.
    const StreamPos target = g.chainComplete != 0 && Before(g.chainEnd, start) ? g.chainEnd : start;
    if (WalkChain(best.walkFrom, target, proc) != kOk || !HeldCovers(g, start)) return kFail;
    return kOk;
}

Status DecodeEntry(EntryRecord *record, FilterProc *proc) {
    RecordBlock *rb = Records(proc);
    if (rb == nullptr) return kFail;
    GlobalRecords &g = rb->global;
    BeginMember(&g, ReaderPos(proc), ReaderPlaceNamed(proc));
    const Status status = DecodeMember(record, rb, proc);
    EndMember(&g, status, proc);
    if (g.runOnChain != 0) {
        g.runData = ReaderPos(proc);
        g.runDataBytes = (record->size + (kBlockSize - 1)) / kBlockSize * kBlockSize;
        if (!ReaderPlaceNamed(proc) || record->size > UINT64_MAX - kBlockSize) g.runOnChain = 0;
    }
    return status;
}

bool ReadPiece(uint16_t count, FilterProc *proc) {
    const uint16_t got = ReadDecoded(count, proc);
    return got == count && !ReadFailed(proc) && ReaderPosHolds(proc);
}

bool ReadMapPiece(uint16_t count, SparseMap *map, FilterProc *proc) {
    map->piecePos = ReaderPos(proc);
    map->pieceLength = count;
    return ReadPiece(count, proc);
}

}  // namespace tarflt
