// The LZW decoder's careful path: one code at a time, for every code that
// the fast loop (lzw_fast.cpp) does not take, and the decoder's rare steps
// (reading the host, a clear code, a wider width, a restart); with them the
// open-time check of the header and the first codes. The state, the table
// layout and the bounds that keep the decoder inside its memory are
// described at the top of lzw_decoder.h.
#include "lzw.h"

#include <cstring>

#include "platform/host.h"
#include "lzw_decoder.h"
#include "reader.h"

namespace tarflt {
namespace lzw {
namespace {

constexpr uint8_t kMagic0 = 0x1F, kMagic1 = 0x9D;
constexpr uint16_t kMagicBytes = 2;
constexpr uint8_t kFlagBlockMode = 0x80;
constexpr uint8_t kFlagMaxBits = 0x1F;

// The open checks the codes read at width 9 before the first width change:
// at most 256 codes, 288 bytes.
constexpr uint32_t kFirstCheckCodes = kFirstMaxCode + 1 - kFirstFreePlain;
constexpr uint32_t kFirstCheckBytes = (kFirstCheckCodes * kFirstWidth + 7) / 8;
static_assert(kFirstCheckBytes == 288, "256 codes of 9 bits");

// The host's seek origin counted from the start of the stream.
constexpr uint32_t kFromStartOfStream = 0;

// Keeps `v` within lo..hi.
uint32_t Within(uint32_t v, uint32_t lo, uint32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

void Decoder::Load(FilterProc *p) {
    static_cast<LzwState &>(*this) = p->reader.lzw;
    proc = p;
    table = reinterpret_cast<Entry *>(p->reader.blockPtr[0]);
    in = p->reader.blockPtr[1];
    positions = reinterpret_cast<uint32_t *>(p->reader.blockPtr[2]);
    window = p->reader.blockPtr[3];
    // What the decoder derives, and the values it never stores itself, are
    // brought within bounds, not trusted.
    widest = WidestOf(maxBits);
    maxMaxCode = uint32_t{1} << widest;
    width = Within(width, kFirstWidth, widest);
    mask = (uint32_t{1} << width) - 1;
    maxCode = MaxCodeOf(width);
    firstFree = blockMode ? kFirstFreeBlockMode : kFirstFreePlain;
    clearCode = blockMode ? kClearCode : kNoClearCode;
    freeEntry = Within(freeEntry, firstFree, maxMaxCode);
    finChar &= 0xFFu;
    if (bytes > kCodeInputBytes - kLoadSlack) bytes = 0;
    // A skip to the end of a group passes the input held by less than a group.
    if (bit > kBitsPerByte * (bytes + kWidestWidth)) bit = kBitsPerByte * bytes;
    if (phase >= width) phase = 0;
    if (pendLength > kLongestString || pendCode >= maxMaxCode || pendDone >= pendLength) pendLength = 0;
    offset = uint64_t{p->reader.readerPosHigh} << 32 | p->reader.readerPos.offset;
    // A window index out of place leaves nothing to copy from.
    if (winAt > kWindowHistory + kWindowSpan) winAt = 0;
    if (winLow > winAt) winLow = winAt;
    if (links != kWalkLinks && links != kFewLinks) links = kManyLinks;
    copyLow = window + winLow;
    copies = true;
    ended = p->reader.endOfInput != 0;
    restartDue = p->reader.restarts.due == kNoRestartDue ? UINT64_MAX : p->reader.restarts.due;
    runClean = p->reader.restarts.runClean;
    tableBase = p->reader.restarts.tableBase;
    tableFurthest = p->reader.restarts.tableFurthest;
}

void Decoder::Store() const {
    FilterProc *p = proc;
    // Once every 2^30 bytes the places that the window no longer holds are
    // moved far back, so that the count, which wraps at 2^32, never brings
    // one into the window's range again. Only defined entries hold places.
    if (((p->reader.lzw.winPos ^ winPos) >> kPositionEpochShift) != 0) {
        for (uint32_t code = firstFree; code < freeEntry; ++code) {
            if (winPos - positions[code] > kWindowHistory) positions[code] = winPos - kFarBack;
        }
    }
    p->reader.lzw = *this;
    if (pendLength == 0) {
        p->reader.lzw.pendDone = 0;
        p->reader.lzw.pendCopy = 0;
    }
    p->reader.readerPos.offset = static_cast<uint32_t>(offset);
    p->reader.readerPosHigh = static_cast<uint32_t>(offset >> 32);
    if (ended) p->reader.endOfInput = true;
    p->reader.restarts.due = restartDue >= kNoRestartDue ? kNoRestartDue : static_cast<uint32_t>(restartDue);
    p->reader.restarts.runClean = runClean;
    // Which run's definitions the table holds: the current run's once it
    // has defined an entry (it has overwritten the earlier run's from there
    // on); before that still the earlier run's. A damaged run leaves none
    // that can be trusted.
    uint32_t base = tableBase, furthest = tableFurthest;
    if (!runClean) {
        furthest = 0;
    } else if (furthest != 0 && base == p->reader.readerPos.base) {
        if (freeEntry > furthest) furthest = freeEntry;
    } else if (freeEntry > firstFree) {
        base = p->reader.readerPos.base;
        furthest = freeEntry;
    }
    p->reader.restarts.tableBase = base;
    p->reader.restarts.tableFurthest = furthest;
}

void Decoder::EmptyWindow() {
    // Moving the count on by one puts every place recorded before out of
    // the window's reach.
    winAt = 0;
    winLow = 0;
    winPos += 1;
    pendCopy = 0;
    links = kManyLinks;
}

void Decoder::MakeRoom(uint32_t count) {
    if (winAt + count <= kWindowHistory + kWindowSpan) return;
    // Only the history that belongs to this run is kept.
    const uint32_t from = winAt - kWindowHistory;
    const uint32_t keep = winLow > from ? winLow : from;
    std::memmove(window + (keep - from), window + keep, winAt - keep);
    winLow = keep - from;
    winAt = kWindowHistory;
}

bool Decoder::Fill(uint32_t need) {
    while (bit + need > kBitsPerByte * bytes) {
        // Drop what lies before the byte in which the next code begins (all
        // that is held, while a skip to a group's end passes it).
        const uint32_t drop = (bit >> 3) < bytes ? bit >> 3 : bytes;
        if (drop != 0) {
            std::memmove(in, in + drop, bytes - drop);
            bytes -= drop;
            bit -= kBitsPerByte * drop;
            phase = (phase + width - drop % width) % width;
        }
        const uint32_t room = kCodeInputBytes - kLoadSlack - bytes;
        uint16_t got = 0;
        HostRead(proc->reader.inStream, in + bytes, static_cast<uint16_t>(room < kCodeRead ? room : kCodeRead),
                 &got);
        if (got == 0) return false;
        bytes += got;
        // A code's load may reach past the data; what it finds there is
        // masked off, but it is defined.
        std::memset(in + bytes, 0, kLoadSlack);
    }
    return true;
}

bool Decoder::NextCode(uint32_t *code) {
    if (!HoldsCode() && !Fill(width)) {
        // The input ended: the bits of a code it cut are dropped with the
        // rest, and input that the host may give later begins a group.
        ended = true;
        bit = 0;
        bytes = 0;
        phase = 0;
        return false;
    }
    *code = TakeCode();
    return true;
}

uint32_t Decoder::GroupEnd() const {
    // Groups begin at bits 8 * (phase + k * width) for k >= 0, phase < width.
    const uint32_t groupBits = kBitsPerByte * width;
    const uint32_t origin = kBitsPerByte * phase;
    if (bit <= origin) return origin;
    return origin + (bit - origin + groupBits - 1) / groupBits * groupBits;
}

void Decoder::Widen() {
    if (width >= widest) return;  // only a width below the widest grows
    bit = GroupEnd();
    ++width;
    mask = (uint32_t{1} << width) - 1;
    maxCode = MaxCodeOf(width);
    phase = (bit >> 3) % width;
}

void Decoder::BeginRun() {
    bit = 0;
    bytes = 0;
    phase = 0;
    pendLength = 0;
    pendDone = 0;
    ended = false;
    runClean = true;
    EmptyWindow();
}

void Decoder::Damaged() {
    proc->reader.failed = true;
    runClean = false;
    restartDue = UINT64_MAX;
}

void Decoder::Restart() {
    BeginRun();
    width = kFirstWidth;
    mask = kFirstMaxCode;
    maxCode = MaxCodeOf(width);
    freeEntry = firstFree;
    offset = 0;
    const uint32_t due = NextRestartDue(proc, proc->reader.readerPos.base, 0);
    restartDue = due == kNoRestartDue ? UINT64_MAX : due;
    // The byte codes, and in block mode 256, which is never defined: a
    // damaged stream may still take it as the first code of a run, as the
    // byte 0, and extend it.
    for (uint32_t code = 0; code < kByteCodes; ++code) table[code] = ByteEntry(code);
    if (clearCode == kClearCode) table[kClearCode] = ByteEntry(0);
}

uint32_t Decoder::FirstCode(uint8_t *to, uint32_t room) {
    uint32_t code;
    if (!NextCode(&code)) return 0;
    // Taken as its low byte, untested; it defines nothing.
    oldCode = code;
    oldPos = winPos;
    finChar = code & 0xFFu;
    if (room == 0) {
        pendCode = finChar;
        pendLength = 1;
        pendDone = 0;
        pendCopy = 0;
        return 0;
    }
    *to = static_cast<uint8_t>(finChar);
    Advance(1);
    return 1;
}

uint32_t Decoder::Clear(uint8_t *to, uint32_t room) {
    // The group after the clear code's own is a restart point: its host
    // position is the tell less what is held beyond the group's end (the
    // host is read on to there, or to the end of the input).
    bit = GroupEnd();
    Fill(0);
    const uint32_t ahead = bytes > (bit >> 3) ? bytes - (bit >> 3) : 0;
    const uint32_t tell = HostTell(proc->reader.inStream);
    proc->reader.readerPos.base = tell == kTellFailed ? kTellFailed : tell - ahead;
    offset = 0;
    width = kFirstWidth;
    mask = kFirstMaxCode;
    maxCode = MaxCodeOf(width);
    freeEntry = firstFree;
    phase = (bit >> 3) % width;
    runClean = true;
    const uint32_t due = NextRestartDue(proc, proc->reader.readerPos.base, 0);
    restartDue = due == kNoRestartDue ? UINT64_MAX : due;
    return FirstCode(to, room);
}

void Decoder::JumpTo(const RestartPoint &point) {
    BeginRun();
    width = Within(point.width, kFirstWidth, widest);
    mask = (uint32_t{1} << width) - 1;
    maxCode = MaxCodeOf(width);
    freeEntry = Within(point.freeEntry, firstFree, maxMaxCode);
    offset = point.offset;
    const uint32_t due = NextRestartDue(proc, point.base, offset);
    restartDue = due == kNoRestartDue ? UINT64_MAX : due;
    // The entries the table already holds are decoded without being defined
    // again: the places of their copies, recorded before the window was
    // emptied (and not kept up since), are put far out of its reach.
    const uint32_t held = freeEntry < maxMaxCode ? freeEntry + 1 : maxMaxCode;
    for (uint32_t code = firstFree; code < held; ++code) positions[code] = winPos - kFarBack;
    // The group's first code: decoded as Step does, but from the table
    // alone. The code of the next entry (or the one past it) stands for
    // that entry, which its decoding defined the same way before; it is
    // not defined again, since the previous code is not known here.
    uint32_t code;
    if (!NextCode(&code)) return;
    if (code > freeEntry + 1) {
        Damaged();
        return;
    }
    if (code == clearCode) {
        Clear(nullptr, 0);
        return;
    }
    const uint32_t walk = code < freeEntry ? code : freeEntry;
    const Entry top = table[walk];
    if (top.length == 0) {
        Damaged();
        return;
    }
    const uint32_t first = WriteRange(walk, top.length, 0, 0, nullptr, Marks::kRecord);
    pendCode = walk;
    pendLength = top.length;
    pendDone = 0;
    pendCopy = 0;
    if (freeEntry < maxMaxCode && ++freeEntry > maxCode) Widen();
    oldCode = code;
    oldPos = winPos;
    finChar = first;
}

void Decoder::NoteRestartPoint() {
    restartDue = UINT64_MAX;
    const uint64_t groupOffset = offset + (pendLength != 0 ? pendLength - pendDone : 0);
    const uint32_t base = proc->reader.readerPos.base;
    if (!runClean || base == kTellFailed || groupOffset >= kNoRestartDue) return;
    // The host is read on to the group's first byte, as a clear code does;
    // a group the input does not reach is no restart point.
    if (!Fill(0)) return;
    const uint32_t tell = HostTell(proc->reader.inStream);
    const uint32_t held = bytes - (bit >> 3);
    if (tell == kTellFailed || tell < held) {
        // No position to keep: try again an interval later.
        restartDue = groupOffset + proc->reader.restarts.interval;
        return;
    }
    AddRestartPoint(proc, RestartPoint{base, static_cast<uint32_t>(groupOffset), tell - held, freeEntry, width});
    const uint32_t due = NextRestartDue(proc, base, groupOffset + 1);
    restartDue = due == kNoRestartDue ? UINT64_MAX : due;
}

uint32_t Decoder::WriteRange(uint32_t code, uint32_t length, uint32_t from, uint32_t to,
                             uint8_t *out, Marks marks) {
    uint32_t walk = code;
    uint32_t size = length;  // the length of walk's string, counted, never read
    const bool marking = marks == Marks::kRecord;
    // A mark at or above `to`, below the whole string, saves the walk over
    // the string's end (the marks are those of the pending string).
    if (marks == Marks::kUse && to < length) {
        const uint32_t k = (to + kMarkSpan - 1) / kMarkSpan;
        if (k != 0 && k * kMarkSpan < length && proc->reader.lzwMarks.entry[k - 1] < maxMaxCode) {
            walk = proc->reader.lzwMarks.entry[k - 1];
            size = k * kMarkSpan;
        }
    }
    // Each turn: the entry of walk, whose last piece covers [start, size).
    // Pieces at or above `to` are passed over, the pieces wholly inside
    // [from, to) are stored whole, the one or two cut by an end byte by byte.
    for (;;) {
        const Entry e = table[walk];
        const uint32_t start = (size - 1) & ~(kPieceBytes - 1);
        if (marking && size % kMarkSpan == 0 && size < length)
            proc->reader.lzwMarks.entry[size / kMarkSpan - 1] = static_cast<uint16_t>(walk);
        if (start < to) {
            if (start >= from && size <= to && size - start == kPieceBytes) {
                StorePiece(out + (start - from), e.piece);
            } else {
                const uint32_t lo = start > from ? start : from;
                const uint32_t hi = size < to ? size : to;
                for (uint32_t i = lo; i < hi; ++i)
                    out[i - from] = static_cast<uint8_t>(e.piece >> (kBitsPerByte * (i - start)));
            }
        }
        if (start <= from) return e.piece & 0xFFu;  // the first byte when start is 0
        walk = e.parent;
        size = start;
    }
}

uint32_t Decoder::DeliverPending(uint8_t *to, uint32_t room) {
    const uint32_t left = pendLength - pendDone;
    const uint32_t n = room < left ? room : left;
    // The source stays as far back as it was when the string began; the
    // window keeps that much history.
    if (copies && pendCopy >= kCopyBytes && pendCopy <= kWindowHistory &&
        pendCopy <= static_cast<uint32_t>(to - copyLow)) {
        CopyBack(to, pendCopy, n);
    } else {
        // Walked, from its marks unless a copy began it (then it has none).
        WriteRange(pendCode, pendLength, pendDone, pendDone + n, to,
                   pendCopy == 0 ? Marks::kUse : Marks::kIgnore);
    }
    pendDone += n;
    if (pendDone == pendLength) pendLength = 0;
    Advance(n);
    return n;
}

uint32_t Decoder::Step(uint8_t *to, uint32_t room) {
    uint32_t code;
    if (!NextCode(&code)) return 0;
    if (code > freeEntry + 1) {
        Damaged();
        return 0;
    }
    if (code == clearCode) return Clear(to, room);
    // The entry to write: the code's own, or for the code of the next
    // entry (and the one past it) the previous string and its first byte,
    // which the definition below makes the next entry.
    uint32_t walk = code;
    Entry top;
    if (code < freeEntry) {
        top = table[code];
    } else if (OldUsable()) {
        walk = freeEntry;
        top = Extend(table[oldCode], oldCode, finChar);
        table[walk] = top;
    } else {
        top = kUnusable;
    }
    if (top.length == 0) {
        Damaged();
        return 0;
    }
    const uint32_t here = winPos;
    const uint32_t n = top.length <= room ? top.length : room;
    // A long string is copied when the window holds it (on the fast path).
    // A string cut by the read is copied only from a source that the next
    // reads still hold after a move of the history.
    uint32_t back =
        copies && top.length > kShortString ? SourceBack(code, top.length, here, to, copyLow) : 0;
    if (n < top.length && back > kWindowHistory) back = 0;
    uint32_t first;
    if (back != 0) {
        CopyBack(to, back, n);
        first = *(to - back);
    } else {
        // A string cut by the read's end records its marks, from which
        // the next reads walk its rest.
        first = WriteRange(walk, top.length, 0, n, to, n < top.length ? Marks::kRecord : Marks::kIgnore);
    }
    if (n < top.length) {
        // The rest is delivered by the next reads.
        pendCode = walk;
        pendLength = top.length;
        pendDone = n;
        pendCopy = back;
    }
    if (top.length > kShortString && code < freeEntry) positions[code] = here;
    Advance(n);
    if (Define(first, oldPos)) Widen();
    oldCode = code;
    oldPos = here;
    finChar = first;
    return n;
}

}  // namespace lzw

void OpenCodeStream(FilterProc *proc, StreamPos *start) {
    uint8_t magic[lzw::kMagicBytes] = {0, 0};
    uint8_t flags = 0;
    uint16_t gotMagic = 0, gotFlags = 0;
    HostRead(proc->reader.inStream, magic, lzw::kMagicBytes, &gotMagic);
    HostRead(proc->reader.inStream, &flags, 1, &gotFlags);
    // Kept even after a refusal: the header's settings as the file gives them.
    LzwState &state = proc->reader.lzw;
    state.blockMode = (flags & lzw::kFlagBlockMode) != 0;
    state.maxBits = static_cast<int16_t>(flags & lzw::kFlagMaxBits);
    const bool valid = gotMagic == lzw::kMagicBytes && gotFlags == 1 &&
                       magic[0] == lzw::kMagic0 && magic[1] == lzw::kMagic1 &&
                       state.maxBits >= static_cast<int16_t>(lzw::kFirstWidth) &&
                       state.maxBits <= static_cast<int16_t>(lzw::kWidestWidth);
    if (!valid) {
        proc->reader.failed = true;
        return;
    }
    *start = StreamPos{HostTell(proc->reader.inStream), 0};
    state.width = lzw::kFirstWidth;
    state.firstFree = state.blockMode ? lzw::kFirstFreeBlockMode : lzw::kFirstFreePlain;

    // The first codes, straight from the host: the n-th code of the stream
    // (n from 2 on) may name at most the entry firstFree + n - 1, the bound
    // the decoder applies to it when no clear code comes between; the
    // first, which is taken as a byte, at most firstFree. A stream that ends
    // first is accepted.
    uint8_t held[lzw::kFirstCheckBytes + lzw::kLoadSlack] = {};
    uint32_t got = 0;
    while (got < lzw::kFirstCheckBytes) {
        uint16_t more = 0;
        HostRead(proc->reader.inStream, held + got, static_cast<uint16_t>(lzw::kFirstCheckBytes - got), &more);
        if (more == 0) break;
        got += more;
    }
    uint32_t bit = 0;
    for (uint32_t bound = state.firstFree; bound <= lzw::kFirstMaxCode; ++bound) {
        if (bit + lzw::kFirstWidth > lzw::kBitsPerByte * got) break;
        const uint32_t code = lzw::CodeAt(held, bit, lzw::kFirstMaxCode);
        if (code > bound) {
            proc->reader.failed = true;
            return;
        }
        bit += lzw::kFirstWidth;
    }
}

uint32_t DecoderBlockBytes(const FilterProc *proc, int block) {
    switch (block) {
        case 0: return lzw::TableBytes(proc->reader.lzw.maxBits);
        case 1: return lzw::kCodeInputBytes;
        case 2: return lzw::PositionBytes(proc->reader.lzw.maxBits);
        default: return lzw::kWindowBytes;
    }
}

void RestartDecoder(FilterProc *proc) {
    lzw::Decoder d;
    d.Load(proc);
    d.Restart();
    d.FirstCode(nullptr, 0);
    d.Store();
}

bool CanJumpTo(const FilterProc *proc, const RestartPoint &point) {
    const RestartTable &r = proc->reader.restarts;
    if (r.tableFurthest == 0 || r.tableBase != point.base) return false;
    // The entry the group's first code may stand for is in the table, or
    // the table was full there and has not changed since.
    return point.freeEntry < r.tableFurthest ||
           r.tableFurthest >= (uint32_t{1} << lzw::WidestOf(proc->reader.lzw.maxBits));
}

void JumpDecoder(FilterProc *proc, const RestartPoint &point) {
    HostSeek(proc->reader.inStream, point.groupPos, lzw::kFromStartOfStream);
    proc->reader.readerPos = StreamPos{point.base, point.offset};
    proc->reader.readerPosHigh = 0;
    proc->reader.endOfInput = false;
    lzw::Decoder d;
    d.Load(proc);
    d.JumpTo(point);
    d.Store();
}

uint16_t DecodeCompressed(uint16_t count, FilterProc *proc, DecodePath path) {
    lzw::Decoder d;
    d.Load(proc);
    // Where the strings of the reads before were long enough, the bytes are
    // decoded into the window, from which long strings are copied, and then
    // copied to the I/O buffer. Otherwise they are decoded straight into
    // the I/O buffer, and the window is left empty: nothing is copied from
    // it until a read has filled it again.
    const bool windowed = d.links == lzw::kManyLinks;
    uint8_t *out;
    if (windowed) {
        d.MakeRoom(count);
        out = d.window + d.winAt;
        d.copyLow = d.window + d.winLow;
    } else {
        out = proc->reader.ioBuffer;
        d.copyLow = out;
    }
    d.copies = windowed && path == DecodePath::kFast;
    // What the fast loop stores past a string's end (its last piece) lands
    // in the window's slack, or must stay inside the I/O buffer.
    const uint32_t spare = windowed ? 0 : lzw::kPieceBytes - 1;
    uint8_t *to = out;
    if (proc->reader.failed != 0) {
        // A failure earlier in the entry point: nothing is delivered; a
        // code is decoded only when nothing is pending, its string kept.
        if (d.pendLength == 0 && !d.ended) d.Step(out, 0);
    } else {
        // The fast loop is not worth entering for less room than this.
        constexpr uint32_t kFastRoom = 16;
        uint8_t *const end = out + count;
        while (to < end) {
            if (d.pendLength != 0) {
                to += d.DeliverPending(to, static_cast<uint32_t>(end - to));
                continue;
            }
            // Once the input has ended no code follows: bytes the host might
            // give later do not continue the code stream.
            if (d.ended) break;
            if (d.offset >= d.restartDue) {
                // A restart point is due at the next group start: one code
                // at a time up to it.
                if (d.AtGroupStart()) {
                    d.NoteRestartPoint();
                    continue;
                }
            } else if (path == DecodePath::kFast && static_cast<uint32_t>(end - to) >= kFastRoom) {
                // The fast loop stops before the bytes at which a point is due.
                const uint64_t left = d.restartDue - d.offset;
                uint8_t *const limit = end - spare;
                uint8_t *const until = left < static_cast<uint64_t>(limit - to) ? to + left : limit;
                if (static_cast<uint32_t>(until - to) >= kFastRoom) {
                    bool widen = false;
                    to = d.Fast(to, until, windowed, &widen);
                    if (widen) {
                        d.Widen();
                        continue;
                    }
                    if (to == end) break;  // a full read decodes no further code
                }
            }
            const uint32_t n = d.Step(to, static_cast<uint32_t>(end - to));
            if (n == 0) break;  // the input ended or is damaged
            to += n;
        }
    }
    const uint32_t delivered = static_cast<uint32_t>(to - out);
    if (windowed) {
        std::memcpy(proc->reader.ioBuffer, out, delivered);
        d.winAt += delivered;
    } else {
        d.winLow = d.winAt;
    }
    d.Store();
    return static_cast<uint16_t>(delivered);
}

uint64_t DecodedSinceBase(const FilterProc *proc) {
    return uint64_t{proc->reader.readerPosHigh} << 32 | proc->reader.readerPos.offset;
}

}  // namespace tarflt
