// Sparse maps: which extents of a sparse file a member's data hold.
//
// Four forms: the old GNU header ('S': four entries in the header, then
// extension blocks of 21 while "is extended" is set), and pax records of
// GNU tar in versions 0.0 (GNU.sparse.offset and GNU.sparse.numbytes pairs),
// 0.1 (one GNU.sparse.map list) and 1.0 (decimal lines at the start of the
// member's data, padded to a block). In every form the map comes before the
// data it describes.
//
// The map is read once as the member is decoded (1.0: as its extraction
// starts), and checked then: extents in ascending order, none overlapping
// the one before, none ending past the real size, their lengths together
// within the member's data. A window keeps the first kSparseWindow extents;
// when the map holds more, a cursor notes the piece of stream data and the
// parser state right after the last one kept, so that the extraction can
// read the next window there later. Memory stays fixed whatever the map
// holds; a longer map costs a return to its records per window.
#include <cstring>

#include "reader/reader.h"
#include "record_block.h"
#include "tar.h"

namespace tarflt {
namespace {

constexpr uint8_t kLineDigitsMax = 20;
constexpr uint16_t kMapPiece = kBlockSize;  // pax 1.0 map text: a block at a time

// Notes where the extents after a full window are read again.
void NoteCursor(SparseMap *map, uint16_t index, const PaxParser *pax, const LineParser *lines) {
    map->cursor.piecePos = map->piecePos;
    map->cursor.pieceLength = map->pieceLength;
    map->cursor.index = index;
    if (pax != nullptr) map->cursor.pax = *pax;
    if (lines != nullptr) map->cursor.lines = *lines;
}

// The `count` map entries of one block of the old GNU form, from entry
// `first` on. An empty entry (both fields beginning with NUL) ends the
// block's entries. false when a refill has what it wants.
bool GnuEntries(const GnuSparseEntry *entries, int count, int first, SparseMap *map) {
    for (int i = first; i < count; ++i) {
        const GnuSparseEntry &entry = entries[i];
        if (entry.offset[0] == 0 && entry.numbytes[0] == 0) break;
        int64_t offset = 0, bytes = 0;
        if (ParseNumericField(entry.offset, &offset) != kOk ||
            ParseNumericField(entry.numbytes, &bytes) != kOk || offset < 0 || bytes < 0) {
            map->damaged = 1;
            return !map->refilling;
        }
        if (!AddSparseExtent(map, static_cast<uint64_t>(offset), static_cast<uint64_t>(bytes),
                             static_cast<uint16_t>(i + 1), nullptr, nullptr))
            return false;
    }
    return true;
}

// Reads extension blocks while the one before says "is extended".
// `extended` is that byte of the block before; the reader stands at the
// next block. kFail when a block cannot be read.
Status ReadExtensionBlocks(bool extended, SparseMap *map, FilterProc *proc, uint32_t *blocks) {
    while (extended) {
        if (!ReadMapPiece(kBlockSize, map, proc)) return kFail;
        if (blocks != nullptr) ++*blocks;
        const GnuSparseExtension &block = ExtensionAt(IoBuffer(proc));
        extended = block.isextended[0] != 0;
        if (!GnuEntries(block.sparse, kGnuExtensionEntries, 0, map)) return kOk;
    }
    return kOk;
}

// Feeds the decimal lines of a pax 1.0 map. kFail for a line that is not
// digits and a newline; *stopped once a refill has what it wants.
Status FeedLines(LineParser *p, const uint8_t *bytes, uint32_t n, uint16_t indexBase,
                 SparseMap *map, bool *stopped) {
    *stopped = false;
    for (uint32_t i = 0; i < n && p->phase != kLineDone; ++i) {
        const uint8_t c = bytes[i];
        if (c >= '0' && c <= '9') {
            const auto digit = static_cast<uint64_t>(c - '0');
            if (p->digits >= kLineDigitsMax || p->number > (UINT64_MAX - digit) / 10) return kFail;
            p->number = p->number * 10 + digit;
            ++p->digits;
            continue;
        }
        if (c != '\n' || p->digits == 0) return kFail;
        const uint64_t value = p->number;
        p->number = 0;
        p->digits = 0;
        switch (p->phase) {
        case kLineCount:
            p->extentsLeft = value;
            p->phase = value != 0 ? kLineOffset : kLineDone;
            break;
        case kLineOffset:
            p->offset = value;
            p->phase = kLineLength;
            break;
        case kLineLength:
            --p->extentsLeft;
            p->phase = p->extentsLeft != 0 ? kLineOffset : kLineDone;
            if (!AddSparseExtent(map, p->offset, value, static_cast<uint16_t>(indexBase + i + 1),
                                 nullptr, p)) {
                *stopped = true;
                return kOk;
            }
            break;
        default: break;
        }
    }
    return kOk;
}

// Reads the pax 1.0 map at the start of the member's data, a block at a
// time; the reader then stands at the packed data.
Status ReadDataMap(const EntryRecord *record, SparseMap *map, FilterProc *proc) {
    LineParser lines{};
    lines.phase = kLineCount;
    while (lines.phase != kLineDone) {
        if (map->mapBytes + kMapPiece > record->size) return kFail;  // past the member's data
        if (!ReadMapPiece(kMapPiece, map, proc)) return kFail;
        map->mapBytes += kMapPiece;
        bool stopped = false;
        if (FeedLines(&lines, IoBuffer(proc), kMapPiece, 0, map, &stopped) != kOk) return kFail;
    }
    return kOk;
}

void FillView(const SparseMap &map, SparseMapView *view) {
    view->extents = map.extents;
    view->dataBytes = map.dataBytes;
    view->end = map.end;
    view->mapBytes = map.mapBytes;
    view->window = map.window;
    view->windowCount = map.windowCount;
}

}  // namespace

void ResetSparseMap(SparseMap *map) {
    map->form = FLT_SPARSE_NONE;
    map->damaged = 0;
    map->refilling = 0;
    map->haveOffset = 0;
    map->windowCount = 0;
    map->extents = 0;
    map->dataBytes = 0;
    map->end = 0;
    map->pendingOffset = 0;
    map->mapBytes = 0;
    map->wanted = 0;
}

bool AddSparseExtent(SparseMap *map, uint64_t offset, uint64_t length, uint16_t index,
                     const PaxParser *resumePax, const LineParser *resumeLines) {
    if (map->refilling != 0) {
        // The second reading of extents checked before: they must come
        // again as they were, in order.
        if (map->damaged != 0 || map->wanted == 0 || offset < map->end ||
            length > UINT64_MAX - offset) {
            map->damaged = 1;
            return false;
        }
        map->end = offset + length;
        map->window[map->windowCount++] = SparseExtent{offset, length};
        --map->wanted;
        if (map->windowCount == kSparseWindow && map->wanted != 0)
            NoteCursor(map, index, resumePax, resumeLines);
        return map->windowCount < kSparseWindow && map->wanted != 0;
    }
    if (map->damaged != 0) return true;
    // Each extent starts at or after the end of the one before.
    if (offset < map->end || length > UINT64_MAX - offset ||
        map->dataBytes > UINT64_MAX - length) {
        map->damaged = 1;
        return true;
    }
    map->end = offset + length;
    map->dataBytes += length;
    ++map->extents;
    if (map->windowCount < kSparseWindow) {
        map->window[map->windowCount++] = SparseExtent{offset, length};
        if (map->windowCount == kSparseWindow) NoteCursor(map, index, resumePax, resumeLines);
    }
    return true;
}

Status ReadGnuSparseMap(const uint8_t *header, FilterProc *proc, uint32_t *blocks) {
    SparseMap *map = &Records(proc)->map;
    ResetSparseMap(map);  // records before an 'S' header give it no extents
    map->form = FLT_SPARSE_GNU;
    static_assert(kGnuHeaderEntries <= kSparseWindow, "the header's entries fit the window");
    const OldGnuTail &gnu = HeaderAt(header).gnu;
    GnuEntries(gnu.sparse, kGnuHeaderEntries, 0, map);
    const bool extended = gnu.isextended[0] != 0;
    return ReadExtensionBlocks(extended, map, proc, blocks);
}

Status OpenSparseMap(const EntryRecord *record, SparseMapView *view, FilterProc *proc) {
    RecordBlock *rb = Records(proc);
    if (rb == nullptr) return kFail;
    SparseMap &map = rb->map;
    if (map.form != record->sparseForm || map.form == FLT_SPARSE_NONE ||
        map.form == FLT_SPARSE_UNKNOWN)
        return kFail;
    if (map.form == FLT_SPARSE_PAX_1_0) {
        // Extents of other forms' records before a 1.0 member do not count.
        ResetSparseMap(&map);
        map.form = FLT_SPARSE_PAX_1_0;
        if (ReadDataMap(record, &map, proc) != kOk) return kFail;
    }
    if (map.damaged != 0 || map.end > record->realSize ||
        map.dataBytes > record->size - map.mapBytes)
        return kFail;
    FillView(map, view);
    return kOk;
}

Status RefillSparseMap(uint64_t done, SparseMapView *view, FilterProc *proc) {
    RecordBlock *rb = Records(proc);
    if (rb == nullptr) return kFail;
    SparseMap &map = rb->map;
    if (done >= map.extents || map.windowCount == 0) return kFail;
    const SparseExtent &last = map.window[map.windowCount - 1];
    map.end = last.offset + last.length;
    map.wanted = map.extents - done;
    map.windowCount = 0;
    map.refilling = 1;
    map.damaged = 0;
    const MapCursor cursor = map.cursor;

    Status status = kFail;
    PositionReader(cursor.piecePos, kBlockSize, proc);
    if (!ReadFailed(proc) && ReadPiece(cursor.pieceLength, proc) &&
        cursor.index <= cursor.pieceLength) {
        // The piece read again is the current one: a window that fills up
        // inside it notes its cursor here, not in the last piece that the
        // decoding or an earlier refill read.
        map.piecePos = cursor.piecePos;
        map.pieceLength = cursor.pieceLength;
        const uint8_t *piece = IoBuffer(proc);
        const uint32_t rest = cursor.pieceLength - cursor.index;
        if (map.form == FLT_SPARSE_GNU) {
            // The cursor names an extension block and the entry after the
            // last one kept.
            if (cursor.pieceLength == kBlockSize && cursor.index <= kGnuExtensionEntries) {
                const GnuSparseExtension &block = ExtensionAt(piece);
                const bool extended = block.isextended[0] != 0;
                if (GnuEntries(block.sparse, kGnuExtensionEntries, cursor.index, &map))
                    status = ReadExtensionBlocks(extended, &map, proc, nullptr);
                else
                    status = kOk;
            }
        } else if (map.form == FLT_SPARSE_PAX_1_0) {
            LineParser lines = cursor.lines;
            bool stopped = false;
            status = FeedLines(&lines, piece + cursor.index, rest, cursor.index, &map, &stopped);
            while (status == kOk && !stopped && lines.phase != kLineDone) {
                if (!ReadMapPiece(kMapPiece, &map, proc)) {
                    status = kFail;
                    break;
                }
                status = FeedLines(&lines, IoBuffer(proc), kMapPiece, 0, &map, &stopped);
            }
        } else {
            PaxParser pax = cursor.pax;
            const PaxSinks sinks{PaxUse::Map, nullptr, rb};
            bool stopped = false;
            status = FeedPax(&pax, piece + cursor.index, rest, cursor.index, sinks, &stopped);
            while (status == kOk && !stopped && pax.dataLeft > 0) {
                const uint64_t padded = (pax.dataLeft + kBlockSize - 1) / kBlockSize * kBlockSize;
                const auto n = static_cast<uint16_t>(padded < kIoBufferSize ? padded : kIoBufferSize);
                if (!ReadMapPiece(n, &map, proc)) {
                    status = kFail;
                    break;
                }
                status = FeedPax(&pax, IoBuffer(proc), n, 0, sinks, &stopped);
            }
        }
    }
    map.refilling = 0;
    const uint64_t expected = map.extents - done < kSparseWindow ? map.extents - done : kSparseWindow;
    if (status != kOk || map.damaged != 0 || map.windowCount != expected) {
        map.damaged = 1;
        return kFail;
    }
    view->window = map.window;
    view->windowCount = map.windowCount;
    return kOk;
}

}  // namespace tarflt
