// The LZW decoder: its state and its steps, shared by the careful path
// (one code at a time, lzw.cpp) and the fast loop (lzw_fast.cpp).
//
// The code stream. After the 3-byte header come codes of 9 to maxBits bits,
// low bit first, in groups of 8 codes (`width` bytes). The width is 9 at
// every restart point and grows by one once the table's next entry passes
// the largest code of the width; a width change and a clear code both drop
// the rest of the current group, so groups are counted from where the
// current width began. Codes below 256 stand for their byte; in block mode
// 256 is the clear code. The first code of a run is taken as a byte (its
// low byte) and defines nothing; every later code defines the next entry as
// the previous code's string followed by the first byte of its own string,
// until the table is full.
//
// The table: one 8-byte Entry per code. A code's string is cut into 4-byte
// pieces counted from its start; its entry holds the last piece (1 to 4
// bytes), the code of the string less that piece (its parent) and the
// string's length. A new entry extends the previous code's string by one
// byte, so it either fills that string's short last piece (same parent) or
// opens a piece of its own (parent: the previous code): each entry is made
// from one other. With the length known, piece k of a string goes straight
// to its place at 4k: there is no stack, and a string of any length is
// written by walking its chain down from its last piece.
//
// Short strings are written with a fixed number of links straight (the
// links past a string's first piece land on the byte entry of its first
// byte, whose piece is stored at 0 before the first piece covers it), so
// that their length decides no branch; how many, the fast loop chooses for
// the next reads from the average length of the strings it met.
//
// The window. Where strings are long on average, the reads decode into a
// window of recent output, and each is then copied into the I/O buffer.
// A string longer than the straight walk is copied, 16 bytes at a time,
// from an earlier copy of it that the window still holds: each code from
// firstFree on keeps the place of one (in decoded bytes, modulo 2^32). A
// new entry's string is the previous string followed by the first byte of
// the current one, so it lies at the previous string's place; a long
// string moves its code's place to where it is written now. Where the
// window holds no copy, the string is walked. Reads of short strings go
// straight to the I/O buffer and leave the window empty. What keeps a copy
// exact:
//   - a place is used only while it lies at or after the oldest byte that
//     the window holds for the current run (after a restart, a read that
//     went straight to the I/O buffer, or a move of the history, nothing
//     before), and for a string cut by a read within the 64 KiB of history
//     that a move keeps; a restart moves the count on by one, so that a
//     place recorded before it is never reached;
//   - every entry's place is set when the entry is defined, so no place
//     outlives the stretch of the table it was recorded in (a read that
//     leaves the window empty may give any place before its end); byte
//     codes (and 256) have no place, and are never long enough to be
//     copied;
//   - places that the window no longer holds are moved far back once every
//     2^30 bytes, so that the 32-bit count never brings one into range;
//   - the source of a code's own string lies wholly before it; the string
//     of the next entry begins at the previous string, one byte less than
//     its length back, and the copy (forward, from at least 16 bytes back)
//     has written each byte before it reads it.
//
// Everything read from the host is untrusted. What keeps the decoder
// inside its memory whatever the input holds:
//   - codes are at most maxBits bits, so every code indexes the table of
//     2^maxBits entries; an entry's parent is a code below the entry, or a
//     byte code for a string of one piece;
//   - a walk counts its pieces from the string's length, never from what a
//     link holds, so it ends after length / 4 links;
//   - an entry made from a code that is not defined yet (the code one past
//     the next entry, or a table code taken as the first code of a run) is
//     marked unusable (length 0); a chain through it would lead through an
//     undefined code, and decoding it fails;
//   - a code above the next entry + 1 fails;
//   - the code input buffer keeps at least 3 bytes after its data, so the
//     4-byte load of a code never reads past the block;
//   - a copy's source lies inside the window's history, at least 16 bytes
//     back; the window has room after every read for a piece or a copy
//     that runs up to 31 bytes past a string's end, and a read that goes
//     straight to the I/O buffer keeps 3 bytes free for the last piece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/base.h"
#include "platform/host.h"
#include "restart_points.h"
#include "state.h"

// The hot path is inlined whatever the optimisation level decides. The
// fast loops begin on a 64-byte boundary, so that where their branches
// fall within the processor's fetch blocks does not move with the code
// linked before them (up to 9 % of a decoding's time, with the same
// instructions); none is inlined into the function that chooses among
// them, where a change to one loop would move the others.
#if defined(__GNUC__)
#define TARFLT_HOT_INLINE inline __attribute__((always_inline))
#define TARFLT_HOT_ALIGN __attribute__((aligned(64), noinline))
#else
#define TARFLT_HOT_INLINE inline
#define TARFLT_HOT_ALIGN
#endif

namespace tarflt {
namespace lzw {

// ---- The format -----------------------------------------------------------

constexpr uint32_t kFirstWidth = 9;
constexpr uint32_t kWidestWidth = 16;
constexpr uint32_t kFirstMaxCode = (uint32_t{1} << kFirstWidth) - 1;  // 511
constexpr uint32_t kByteCodes = 256;   // codes below stand for their byte
constexpr uint32_t kClearCode = 256;   // in block mode
constexpr uint32_t kNoClearCode = 0x10000;  // above every code: no clear without block mode
constexpr uint32_t kGroupCodes = 8;    // a code group: 8 codes, `width` bytes
constexpr uint32_t kBitsPerByte = 8;
constexpr uint32_t kFirstFreeBlockMode = kClearCode + 1;
constexpr uint32_t kFirstFreePlain = kByteCodes;
constexpr uint32_t kMaxCodes = uint32_t{1} << kWidestWidth;  // 65536

// The longest string: one byte more per generation of entries, from a byte
// (without block mode from code 256 up to 65535: 65280 generations).
constexpr uint32_t kLongestString = 1 + (kMaxCodes - kFirstFreePlain);
static_assert(kLongestString <= 0xFFFF, "a string's length fits an Entry's 16 bits");

// ---- The table ------------------------------------------------------------

// A piece of a string: 4 bytes, its first byte in the low 8 bits.
constexpr uint32_t kPieceBytes = 4;
constexpr uint32_t kPieceShift = 2;  // log2(kPieceBytes)

struct Entry {
    uint32_t piece;   // the string's last piece (bytes past the string's end are 0)
    uint16_t parent;  // the code of the string less that piece; a byte code for one piece
    uint16_t length;  // bytes of the string; 0 marks an entry that must not be decoded
};
static_assert(sizeof(Entry) == 8, "an entry fills 8 bytes");

// The table of a stream whose widest width is `maxBits` (kept within 9..16):
// 2^maxBits entries, 512 KiB at 16 bits, 32 KiB at 12.
inline uint32_t WidestOf(int32_t maxBits) {
    return maxBits < static_cast<int32_t>(kFirstWidth)    ? kFirstWidth
           : maxBits > static_cast<int32_t>(kWidestWidth) ? kWidestWidth
                                                          : static_cast<uint32_t>(maxBits);
}
inline uint32_t TableBytes(int32_t maxBits) {
    return static_cast<uint32_t>(sizeof(Entry)) << WidestOf(maxBits);
}
static_assert((sizeof(Entry) << kWidestWidth) == 512u * 1024u, "the widest table is 512 KiB");

// The entry of a byte code: the byte itself, its own parent.
inline Entry ByteEntry(uint32_t byte) {
    return Entry{byte & 0xFFu, static_cast<uint16_t>(byte & 0xFFu), 1};
}
constexpr Entry kUnusable = {0, 0, 0};

// The entry of the string of `code` (whose entry is `from`, usable)
// followed by `byte`. kFlat: chosen without a branch, for where strings are
// long and whether the last piece is full follows no pattern that a
// predictor finds (where they are short it mostly is not, and the branch
// costs less). Only 64-bit builds: the masks want registers that the 32-bit
// target's loop does not have to spare.
constexpr bool kFlatExtend = sizeof(void *) == 8;
template <bool kFlat = false>
TARFLT_HOT_INLINE Entry Extend(const Entry &from, uint32_t code, uint32_t byte) {
    const uint32_t used = from.length & (kPieceBytes - 1);  // bytes in its last piece; 0: full
    Entry next;
    next.length = static_cast<uint16_t>(from.length + 1);
    if constexpr (kFlat) {
        const uint32_t keep = 0u - static_cast<uint32_t>(used != 0);  // all ones: the piece goes on
        next.piece = (from.piece & keep) | (byte & 0xFFu) << (kBitsPerByte * used);
        next.parent = static_cast<uint16_t>((from.parent & keep) | (code & ~keep));
    } else if (used != 0) {
        next.piece = from.piece | (byte & 0xFFu) << (kBitsPerByte * used);
        next.parent = from.parent;
    } else {
        next.piece = byte & 0xFFu;
        next.parent = static_cast<uint16_t>(code);
    }
    return next;
}

// Stores a piece at `to`, its low byte first.
TARFLT_HOT_INLINE void StorePiece(uint8_t *to, uint32_t piece) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(to, &piece, sizeof piece);
#else
    for (uint32_t i = 0; i < kPieceBytes; ++i) to[i] = static_cast<uint8_t>(piece >> (8 * i));
#endif
}

// The little-endian 32-bit word at `from`.
TARFLT_HOT_INLINE uint32_t LoadWord(const uint8_t *from) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint32_t word;
    std::memcpy(&word, from, sizeof word);
    return word;
#else
    return from[0] | uint32_t{from[1]} << 8 | uint32_t{from[2]} << 16 | uint32_t{from[3]} << 24;
#endif
}

// Writes the whole string whose entry is `top` (usable) at `to`, where at
// least 4 * pieces bytes are free (up to 3 bytes past the string's end are
// written too, and belong to whatever comes next); returns its first byte.
// The first two links are taken without a branch: for a string of one piece
// the second lands on a byte entry, whose piece is written first and then
// covered by the string's own.
TARFLT_HOT_INLINE uint32_t WriteString(const Entry *table, const Entry &top, uint8_t *to) {
    const uint32_t last = (top.length - 1u) >> kPieceShift;  // index of the last piece
    const Entry below = table[top.parent];
    StorePiece(to + kPieceBytes * (last != 0 ? last - 1 : 0), below.piece);
    StorePiece(to + kPieceBytes * last, top.piece);
    uint32_t first = last != 0 ? below.piece : top.piece;
    if (last >= 2) {
        uint32_t code = below.parent;
        for (uint32_t k = last - 2;; --k) {
            const Entry e = table[code];
            StorePiece(to + kPieceBytes * k, e.piece);
            if (k == 0) {
                first = e.piece;
                break;
            }
            code = e.parent;
        }
    }
    return first & 0xFFu;
}

// How the fast loop writes short strings, chosen for a run of reads by the
// average length of the strings it met (it walks the same way for a whole
// run of codes, so the length decides no branch where the choice fits):
//   kWalkLinks  0: WriteString (two links straight, a loop beyond; for
//               strings of a few bytes, all of one piece or two);
//   kFewLinks   1: strings of up to 8 bytes written with one link straight;
//   kManyLinks  4: strings of up to 20 bytes with four links straight;
//               the reads go through the window, and longer strings are
//               copied from it.
// The first two decode straight into the I/O buffer.
constexpr uint32_t kWalkLinks = 0;
constexpr uint32_t kFewLinks = 1;
constexpr uint32_t kManyLinks = 4;
constexpr uint32_t ShortString(uint32_t links) { return kPieceBytes * (links + 1); }
constexpr uint32_t kShortString = ShortString(kManyLinks);
static_assert(kShortString == 20, "the longest string written from its pieces straight");
// The averages (in tenths of a byte a code) above which the next reads
// walk with one link and with four.
constexpr uint32_t kFewLinksAverage = 25;
constexpr uint32_t kManyLinksAverage = 60;

// Writes the string whose entry is `top` (usable, 1 to 4 * (kLinks + 1)
// bytes) at `to`, where that many bytes are free; returns its first byte.
// The kLinks links below the last piece are walked whatever the length:
// past the first piece they land on the byte entry of the first byte, whose
// piece is stored at 0 before the first piece covers it. Up to 3 bytes past
// the string's end are written too.
template <uint32_t kLinks>
TARFLT_HOT_INLINE uint32_t WriteShort(const Entry *table, const Entry &top, uint8_t *to) {
    // The last piece's place: 0, 4, ... 4 * kLinks (as wide as an address,
    // so that a place needs no widening).
    const ptrdiff_t at = static_cast<ptrdiff_t>((top.length - 1u) & ~(kPieceBytes - 1));
    uint32_t piece[kLinks + 1];
    piece[0] = top.piece;
    uint32_t code = top.parent;
    for (uint32_t k = 1; k <= kLinks; ++k) {
        const Entry e = table[code];
        piece[k] = e.piece;
        code = e.parent;
    }
    // The deepest first, each piece covering what the one below it left.
    for (uint32_t k = kLinks;; --k) {
        const ptrdiff_t place = at - static_cast<ptrdiff_t>(kPieceBytes * k);
        StorePiece(to + (place > 0 ? place : 0), piece[k]);
        if (k == 0) break;
    }
    // kLinks links down is the first piece or the first byte's own entry.
    return piece[kLinks] & 0xFFu;
}

// Loads ahead: the table of 16-bit codes (512 KiB) outgrows the nearer
// caches, and the links of a string wait for its entry. Where the strings
// take more than a walk of a piece or two (kFewLinks, kManyLinks) and the
// widest width is at least kAheadWidest, the fast loop asks for the entry
// (and in the window the place) of the code kAheadCodes after the current
// one before it takes the current one; the smaller tables stay near enough
// without. Only 64-bit builds do: the 32-bit target has no prefetch
// instruction, and its eight registers none to spare.
constexpr uint32_t kAheadCodes = 8;
constexpr uint32_t kAheadWidest = 16;
constexpr bool kLoadsAhead = sizeof(void *) == 8;

// Asks for the cache line of `at`, which need not be read.
TARFLT_HOT_INLINE void LoadAhead(const void *at) {
#if defined(__GNUC__)
    __builtin_prefetch(at);
#else
    (void)at;
#endif
}

// ---- The window -----------------------------------------------------------

// The window keeps kWindowHistory bytes before the next one for copies. It
// is written on for kWindowSpan bytes, then its history is moved down to its
// start (one move of 64 KiB per 128 KiB decoded). A copy may read all that
// the window holds of the current run: 64 KiB back just after a move, up to
// 192 KiB just before the next. The history holds the longest string, so
// the repeats of a string of any length are copied, and a string cut by a
// read is copied on in the next reads only from a source the history
// keeps; a string whose earlier copy lies further back than the window
// holds, or before the current run's first byte, is walked.
constexpr uint32_t kWindowHistory = 64 * 1024;
constexpr uint32_t kWindowSpan = 128 * 1024;
constexpr uint32_t kCopyBytes = 16;  // a copy moves 16 bytes at a time
// After a read's end: the last piece's 3 bytes, a copy's 31.
constexpr uint32_t kWindowSlack = 64;
constexpr uint32_t kWindowBytes = kWindowHistory + kWindowSpan + kWindowSlack;
static_assert(kWindowBytes <= 256 * 1024, "the window fits 256 KiB");
static_assert(kWindowHistory >= kLongestString, "the history holds the longest string");
static_assert(kWindowSpan >= 8192, "a whole read fits after a move");
static_assert(kWindowSlack >= 2 * kCopyBytes - 1 && kWindowSlack >= kPieceBytes - 1,
              "room for what is stored past a string's end");
// Positions of places that the window no longer holds are moved back once
// the count passes a multiple of this.
constexpr uint32_t kPositionEpochShift = 30;
constexpr uint32_t kFarBack = uint32_t{1} << 31;

// One place per code: 256 KiB at 16 bits.
inline uint32_t PositionBytes(int32_t maxBits) {
    return static_cast<uint32_t>(sizeof(uint32_t)) << WidestOf(maxBits);
}

// Copies `n` bytes to `to` from `back` bytes before it (back >= 16), 16 at
// a time; up to 15 bytes past `to + n` are written too. Bytes that the
// copy itself has written are read again when back < n.
TARFLT_HOT_INLINE void CopyBack(uint8_t *to, uint32_t back, uint32_t n) {
    const uint8_t *from = to - back;
    for (uint32_t i = 0; i < n; i += kCopyBytes) std::memcpy(to + i, from + i, kCopyBytes);
}

// CopyBack for n of more than 16: the first 32 bytes without a branch on
// the length, so that strings of up to 32 bytes need none; up to 31 bytes
// past `to + n` are written too.
TARFLT_HOT_INLINE void CopyLong(uint8_t *to, uint32_t back, uint32_t n) {
    const uint8_t *from = to - back;
    std::memcpy(to, from, kCopyBytes);
    std::memcpy(to + kCopyBytes, from + kCopyBytes, kCopyBytes);
    for (uint32_t i = 2 * kCopyBytes; i < n; i += kCopyBytes) std::memcpy(to + i, from + i, kCopyBytes);
}

// ---- The code input -------------------------------------------------------

// The code of `mask`'s width that begins at bit `bit` of `in`, low bit
// first; the 4 bytes from in + bit / 8 on must lie inside the buffer.
TARFLT_HOT_INLINE uint32_t CodeAt(const uint8_t *in, uint32_t bit, uint32_t mask) {
    return (LoadWord(in + (bit >> 3)) >> (bit & 7)) & mask;
}

// The host is read in pieces of this size; a refill keeps the (at most 2)
// bytes of a code begun, and 3 bytes after the data let a code's 4-byte load
// lie inside the block.
constexpr uint16_t kCodeRead = 8192;
constexpr uint32_t kCodeKept = 3;
constexpr uint32_t kLoadSlack = 3;
constexpr uint32_t kCodeInputBytes = kCodeRead + kCodeKept + kLoadSlack + 2;  // 8200
static_assert(kCodeInputBytes >= kCodeRead + kCodeKept + kLoadSlack, "room for a read and a code begun");

// Strings longer than a read are delivered in pieces; each piece is walked
// down from the nearest mark above its end, a mark every kMarkSpan bytes.
constexpr uint32_t kMarkSpan = 2048;
constexpr uint32_t kMarks = kLzwMarks;
static_assert(kMarks * kMarkSpan >= kLongestString, "marks cover the longest string");
static_assert(kMarkSpan % kPieceBytes == 0, "marks fall on piece boundaries");

// ---- The state ------------------------------------------------------------

// The decoder for the length of one call: its record between calls
// (LzwState, reader/state.h: the code input, the table's counters, the
// previous code, the string a read cut short and the window's indexes),
// copied in by Load and back by Store, with what a call derives from it and
// the reader's fields it moves.
struct Decoder : LzwState {
    FilterProc *proc;
    Entry *table;
    uint8_t *in;
    uint32_t *positions;  // per code: the place of a recent copy of its string
    uint8_t *window;
    // Derived at Load: the widest width (maxBits kept within 9..16), the
    // width's low bits, the codes of the table, the clear code (kClearCode
    // in block mode, else kNoClearCode).
    uint32_t widest;
    uint32_t mask;
    uint32_t maxMaxCode;
    uint32_t clearCode;
    // Decoded bytes since readerPos.base.
    uint64_t offset;
    // For the length of one read: the oldest byte that a copy may read (in
    // the window, or the read's own first byte), and whether long strings
    // are copied (on the fast path, into the window) or walked.
    const uint8_t *copyLow;
    bool copies;
    bool ended;       // endOfInput
    // Restart points: the offset at which the next is due (UINT64_MAX none),
    // whether the run is decoded cleanly from a restart point of its own,
    // and which run's definitions the table holds, up to which entry.
    uint64_t restartDue;
    bool runClean;
    uint32_t tableBase, tableFurthest;

    void Load(FilterProc *p);
    void Store() const;

    // The largest code of a width.
    uint32_t MaxCodeOf(uint32_t w) const { return w >= widest ? maxMaxCode : (uint32_t{1} << w) - 1; }

    // Takes the next code, whose bits the buffer holds (the caller knows).
    TARFLT_HOT_INLINE uint32_t TakeCode() {
        const uint32_t code = CodeAt(in, bit, mask);
        bit += width;
        return code;
    }
    // Whether the buffer holds every bit of the next code.
    bool HoldsCode() const { return bit + width <= kBitsPerByte * bytes; }

    // Reads from the host until `need` bits from `bit` on are held; false
    // when the host gives no more first.
    bool Fill(uint32_t need);
    // The next code, reading the host when its bits are not held; false
    // (with `ended` set and the input held dropped) when the input ends
    // first: the bits of a code cut by the end are never decoded.
    bool NextCode(uint32_t *code);
    // The bit at which the current code group ends.
    uint32_t GroupEnd() const;

    // Whether oldCode's string may be extended: it is defined and usable.
    bool OldUsable() const { return oldCode < freeEntry && table[oldCode].length != 0; }
    // Defines the next entry as oldCode's string followed by `first`, when
    // the table has room, at `place` (oldCode's, or in a read that leaves
    // the window empty any place before the read's end); true when the
    // width must grow (Widen).
    template <bool kFlat = false>
    TARFLT_HOT_INLINE bool Define(uint32_t first, uint32_t place) {
        if (freeEntry >= maxMaxCode) return false;
        table[freeEntry] = OldUsable() ? Extend<kFlat>(table[oldCode], oldCode, first) : kUnusable;
        positions[freeEntry] = place;
        return ++freeEntry > maxCode;
    }
    // The same, leaving the place to the caller, who must give it before
    // any copy can be made.
    TARFLT_HOT_INLINE bool DefineUnplaced(uint32_t first) {
        if (freeEntry >= maxMaxCode) return false;
        table[freeEntry] = OldUsable() ? Extend(table[oldCode], oldCode, first) : kUnusable;
        return ++freeEntry > maxCode;
    }

    // Counts `n` bytes written (the window's index moves at the end of the read).
    TARFLT_HOT_INLINE void Advance(uint32_t n) {
        offset += n;
        winPos += n;
    }
    // How far back from `to` (at place `here`) the window holds a copy of
    // the string of `code` (`length` bytes, more than kShortString; a code
    // of the next entry or the one past it stands for oldCode's string and
    // its first byte); 0 when it holds none. `oldest` is the oldest byte
    // that a copy may read. kFull: the table is full.
    template <bool kFull = false>
    TARFLT_HOT_INLINE uint32_t SourceBack(uint32_t code, uint32_t length, uint32_t here,
                                          const uint8_t *to, const uint8_t *oldest) const {
        // With a full table every code is defined.
        const bool named = kFull || code < freeEntry;
        const uint32_t back = here - (named ? positions[code] : oldPos);
        // The source lies wholly before the string (for the next entry, all
        // but its last byte). A copy moves 16 bytes at a time, so it must
        // also read nothing of its own 16 bytes, which that implies for
        // strings this long.
        const uint32_t own = named ? length : length - 1;
        static_assert(kShortString >= kCopyBytes, "a string copied is longer than a copy's move");
        const uint32_t held = static_cast<uint32_t>(to - oldest);
        // Everything the window holds of the current run may be read: from
        // kWindowHistory bytes back (just after a move) up to the whole
        // history and span (just before the next).
        return back >= own && back <= held ? back : 0;
    }
    // Makes room for a read of `count` bytes after winAt, moving the
    // history down when the window's span is used up.
    void MakeRoom(uint32_t count);
    // Leaves the window holding nothing, and no place recorded so far
    // within its reach: for every way of placing the decoder somewhere else
    // in the stream than where its last byte left it (Restart does).
    void EmptyWindow();
    // Grows the width by one; the codes of the new width begin with the
    // next code group.
    void Widen();

    // What every new run of decoding begins without: code input, a string
    // pending; the run is clean from here on.
    void BeginRun();
    // Puts the decoder at a restart point: no input held, width 9, no
    // entry defined since, nothing pending, nothing in the window; then
    // reads the run's first code.
    void Restart();
    // Puts the decoder at restart point `point` of the run whose table it
    // holds (see CanJumpTo) and reads the group's first code, whose string
    // stays pending. The code defines no entry: its entry is in the table.
    void JumpTo(const RestartPoint &point);
    // Whether the next code begins a code group.
    bool AtGroupStart() const { return GroupEnd() == bit; }
    // Records the group that begins at the next code as a restart point
    // (when the run is clean and the host's position is known), and when
    // the next one is due.
    void NoteRestartPoint();
    // Marks the run as damaged: no restart point is taken in it, and the
    // table holds no run's definitions that can be trusted.
    void Damaged();
    // Reads the first code of a run and delivers its byte into `to` (room
    // bytes free; 0: it stays pending); returns the bytes delivered.
    uint32_t FirstCode(uint8_t *to, uint32_t room);
    // The clear code: drops the rest of its group, makes the next group a
    // restart point and reads the run's first code (as FirstCode).
    uint32_t Clear(uint8_t *to, uint32_t room);

    // What a walk does with the marks of proc->reader.lzwMarks: records those
    // of the string it walks, starts from the nearest above its end, or
    // leaves them (they belong to no string).
    enum class Marks { kRecord, kUse, kIgnore };
    // Writes bytes [from, to) of the string of `code` (`length` bytes) at
    // `out`; returns the string's first byte when `from` is 0.
    uint32_t WriteRange(uint32_t code, uint32_t length, uint32_t from, uint32_t to, uint8_t *out,
                        Marks marks);
    // Delivers what `room` allows of the pending string; returns the bytes.
    uint32_t DeliverPending(uint8_t *to, uint32_t room);
    // One code, the careful way: reads it (from the host when needed),
    // writes its string into `to` (room bytes free; what does not fit stays
    // pending), defines its entry and grows the width when due. Returns the
    // bytes delivered; 0 with `ended` or failed set when the input ends or
    // the code is damaged (a code above the next entry + 1, or one whose
    // string leads through an undefined code: its bits are used up and
    // nothing else changes).
    uint32_t Step(uint8_t *to, uint32_t room);
    // The fast loop (lzw_fast.cpp): decodes codes into [to, end) while each
    // is an ordinary one; returns where it stopped. Sets *widen when the
    // last code's entry asks for Widen. Writes short strings as kLinks
    // says, and chooses `links` for the next reads from the strings taken.
    // kFull: the table is full (no entry is defined, no code names the next
    // entry), which holds for the whole loop.
    // kAhead: the loop asks for the entries of later codes ahead of time
    // (kAheadCodes, kAheadWidest).
    template <uint32_t kLinks, bool kFull, bool kAhead>
    TARFLT_HOT_ALIGN uint8_t *FastLoop(uint8_t *to, uint8_t *end, bool *widen);
    // The fast loop for the table as it stands: into the window (`end` in
    // it) with four links, or straight to the I/O buffer (`end` 3 bytes
    // before its end) as `links` says.
    TARFLT_HOT_ALIGN uint8_t *Fast(uint8_t *to, uint8_t *end, bool windowed, bool *widen);
};

}  // namespace lzw
}  // namespace tarflt
