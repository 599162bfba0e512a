// The EntryIndex: the header position of every listed row, slot n for row n.
//
// A slot is two 32-bit words, base then offset. Slots that a jump of the
// entry number passed over (save data restored with an entry number above
// indexCount) are filled with kUnwrittenSlot, which FindEntryPos never
// answers. No real header position takes that value: for plain input it
// would lie 2^33 - 2 bytes into the file, beyond the 32-bit positions that
// the host's seek and tell can name; for compressed input it would be the
// last decoded byte before a run's 32-bit count wraps, after a restart point
// at the very last 32-bit file position.
// The row table beside it lets a hard link find its target, the latest
// earlier row with the target's path, without a search through the rows:
// for each row, the 64-bit hash of its path and the size its row showed,
// and hash chains through one bucket head per slot. For a capacity of C
// slots the block holds, in order: C hashes (8 bytes), C sizes (4), C chain
// links (2) and C bucket heads (2), 16 bytes a slot; it doubles with the
// index. A chain runs from the newest row to older ones, so each link points
// to a smaller row number and every walk ends. Rows without a path (and
// slots never written) have hash 0 and are in no chain.
#include <cstring>

#include "../platform/memory.h"
#include "tar.h"

namespace tarflt {

namespace {

constexpr StreamPos kUnwrittenSlot = {0xFFFFFFFFu, 0xFFFFFFFFu};
static_assert(kIndexInitialSlots * kIndexSlotBytes == 512, "the index starts as 512 bytes");
static_assert(kIndexMaxSlots <= 0xFFFFu + 1u && kIndexMaxSlots * 2 > 0xFFFFu,
              "doubling from 64 ends at the largest power of two a 16-bit capacity holds");

constexpr uint32_t kWordBytes = sizeof(uint32_t);

constexpr uint16_t kNoRow = 0xFFFF;  // the end of a chain
static_assert(kIndexMaxSlots <= kNoRow, "row numbers fit the chain links");
static_assert(kRowTableBytesPerSlot == 8 + 4 + 2 + 2, "hash, size, link and bucket head");

// The arrays of a row table laid out for `capacity` slots.
struct RowTable {
    uint8_t *hashes;   // uint64_t each, unaligned
    uint8_t *sizes;    // uint32_t each
    uint8_t *links;    // uint16_t each
    uint8_t *buckets;  // uint16_t each
    uint32_t capacity;
};

RowTable TableAt(uint8_t *base, uint32_t capacity) {
    return RowTable{base, base + 8 * capacity, base + 12 * capacity, base + 14 * capacity, capacity};
}

template <typename T>
T Get(const uint8_t *array, uint32_t n) {
    T v;
    std::memcpy(&v, array + sizeof(T) * n, sizeof(T));
    return v;
}
template <typename T>
void Put(uint8_t *array, uint32_t n, T v) {
    std::memcpy(array + sizeof(T) * n, &v, sizeof(T));
}

uint32_t BucketOf(uint64_t hash, uint32_t capacity) {
    return static_cast<uint32_t>(hash) & (capacity - 1);
}

// Makes row `n` (with its hash already stored) the head of its chain.
void Link(const RowTable &t, uint32_t n) {
    const uint64_t hash = Get<uint64_t>(t.hashes, n);
    if (hash == 0) {
        Put<uint16_t>(t.links, n, kNoRow);
        return;
    }
    const uint32_t b = BucketOf(hash, t.capacity);
    Put<uint16_t>(t.links, n, Get<uint16_t>(t.buckets, b));
    Put<uint16_t>(t.buckets, b, static_cast<uint16_t>(n));
}

// Lays a table that was laid out for `from` slots out for `to` (at least
// twice as many) in a block already large enough, and links its first
// `rows` rows again. The sizes move beyond every array of the old layout,
// so nothing they land on is still needed.
void Relayout(uint8_t *base, uint32_t from, uint32_t to, uint32_t rows) {
    const RowTable old = TableAt(base, from);
    const RowTable t = TableAt(base, to);
    std::memmove(t.sizes, old.sizes, 4 * static_cast<size_t>(from));
    std::memset(t.buckets, 0xFF, 2 * static_cast<size_t>(to));
    for (uint32_t n = 0; n < rows; ++n) Link(t, n);
}
static_assert(kIndexSlotBytes == 2 * kWordBytes, "a slot is base then offset");

// Writes `pos` into slot `n` of the locked block, base first; `n` must lie
// below the block's capacity.
void PutSlot(uint8_t *slots, uint32_t n, StreamPos pos) {
    std::memcpy(slots + n * kIndexSlotBytes, &pos.base, kWordBytes);
    std::memcpy(slots + n * kIndexSlotBytes + kWordBytes, &pos.offset, kWordBytes);
}

// Reads slot `n` of the locked block; `n` must lie below indexCount.
StreamPos GetSlot(const uint8_t *slots, uint32_t n) {
    StreamPos pos;
    std::memcpy(&pos.base, slots + n * kIndexSlotBytes, kWordBytes);
    std::memcpy(&pos.offset, slots + n * kIndexSlotBytes + kWordBytes, kWordBytes);
    return pos;
}

}  // namespace

Status AllocateEntryIndex(FilterProc *proc) {
    // The save data's entry number is the slot of the next row: it moves
    // with the index.
    proc->saveData.entryNumber = 0;
    proc->indexCount = 0;
    proc->indexCapacity = kIndexInitialSlots;
    // Movable; slots are written before they are read.
    proc->indexHandle =
        platform::GlobalAlloc(platform::kMemMoveable, kIndexInitialSlots * kIndexSlotBytes);
    return proc->indexHandle != nullptr ? kOk : kFail;
}

void ReleaseEntryIndex(FilterProc *proc) {
    if (proc->indexHandle != nullptr) platform::GlobalFree(proc->indexHandle);
    proc->indexHandle = nullptr;
}

Status AppendEntryPos(StreamPos headerPos, FilterProc *proc) {
    return AppendRow(headerPos, 0, 0, proc);
}

Status AppendRow(StreamPos headerPos, uint64_t pathHash, uint32_t shownSize, FilterProc *proc) {
    uint32_t number = proc->saveData.entryNumber;
    if (number < proc->indexCount) {
        // Recorded in an earlier pass: only counted.
        proc->saveData.entryNumber = static_cast<uint16_t>(number + 1);
        return kOk;
    }
    if (number >= proc->indexCapacity) {
        const uint32_t oldCapacity = proc->indexCapacity == 0 ? kIndexInitialSlots : proc->indexCapacity;
        uint32_t capacity = oldCapacity;
        while (capacity <= number) capacity *= 2;
        if (capacity > kIndexMaxSlots) return kFail;
        // The row table first: when the index cannot follow, the table is
        // only larger than its layout needs.
        if (proc->rowTableHandle != nullptr) {
            platform::Handle table =
                platform::GlobalReAlloc(proc->rowTableHandle, capacity * kRowTableBytesPerSlot, 0);
            if (table == nullptr) return kFail;
            proc->rowTableHandle = table;
        }
        platform::Handle grown =
            platform::GlobalReAlloc(proc->indexHandle, capacity * kIndexSlotBytes, 0);
        if (grown == nullptr) return kFail;
        proc->indexHandle = grown;
        proc->indexCapacity = static_cast<uint16_t>(capacity);
        if (proc->rowTableHandle != nullptr) {
            auto *base = static_cast<uint8_t *>(platform::GlobalLock(proc->rowTableHandle));
            if (base != nullptr) {
                Relayout(base, oldCapacity, capacity, proc->indexCount);
                platform::GlobalUnlock(proc->rowTableHandle);
            }
        }
    }
    auto *slots = static_cast<uint8_t *>(platform::GlobalLock(proc->indexHandle));
    if (slots == nullptr) return kFail;
    // Rows skipped by a restored entry number are marked as never written.
    for (uint32_t n = proc->indexCount; n < number; ++n) PutSlot(slots, n, kUnwrittenSlot);
    PutSlot(slots, number, headerPos);
    platform::GlobalUnlock(proc->indexHandle);
    if (proc->rowTableHandle != nullptr) {
        auto *base = static_cast<uint8_t *>(platform::GlobalLock(proc->rowTableHandle));
        if (base != nullptr) {
            const RowTable t = TableAt(base, proc->indexCapacity);
            if (proc->indexCount == 0) std::memset(t.buckets, 0xFF, 2 * static_cast<size_t>(t.capacity));
            for (uint32_t n = proc->indexCount; n < number; ++n) {
                Put<uint64_t>(t.hashes, n, 0);
                Put<uint32_t>(t.sizes, n, 0);
                Put<uint16_t>(t.links, n, kNoRow);
            }
            Put<uint64_t>(t.hashes, number, pathHash);
            Put<uint32_t>(t.sizes, number, shownSize);
            Link(t, number);
            platform::GlobalUnlock(proc->rowTableHandle);
        }
    }
    proc->saveData.entryNumber = static_cast<uint16_t>(number + 1);
    proc->indexCount = proc->saveData.entryNumber;
    return kOk;
}

bool FindEntryPos(uint32_t number, StreamPos *pos, FilterProc *proc) {
    if (number >= static_cast<uint32_t>(proc->indexCount)) return false;
    const platform::ScopedLock index(proc->indexHandle);
    const auto *slots = static_cast<const uint8_t *>(index.address());
    if (slots == nullptr) return false;
    StreamPos found = GetSlot(slots, number);
    if (found.base == kUnwrittenSlot.base && found.offset == kUnwrittenSlot.offset) return false;
    *pos = found;
    return true;
}

Lookup FindRowByPath(uint64_t pathHash, StreamPos *pos, uint32_t *shownSize, FilterProc *proc) {
    if (proc->pathKeyHeld != 1) return Lookup::kNoKey;
    if (pathHash == 0 || proc->rowTableHandle == nullptr || proc->indexCount == 0) return Lookup::kNotFound;
    auto *base = static_cast<uint8_t *>(platform::GlobalLock(proc->rowTableHandle));
    if (base == nullptr) return Lookup::kNotFound;
    const RowTable t = TableAt(base, proc->indexCapacity);
    uint32_t row = Get<uint16_t>(t.buckets, BucketOf(pathHash, t.capacity));
    // Links only point to older rows: at most indexCount steps.
    uint32_t steps = 0;
    bool found = false;
    while (row != kNoRow && row < proc->indexCount && steps++ < proc->indexCount) {
        if (Get<uint64_t>(t.hashes, row) == pathHash) {
            found = true;
            break;
        }
        row = Get<uint16_t>(t.links, row);
    }
    if (found) *shownSize = Get<uint32_t>(t.sizes, row);
    platform::GlobalUnlock(proc->rowTableHandle);
    if (!found) return Lookup::kNotFound;
    StreamPos at{0, 0};
    if (!FindEntryPos(row, &at, proc)) return Lookup::kNotFound;
    *pos = at;
    return Lookup::kFound;
}

bool RecordedRowSize(uint32_t number, uint32_t *shownSize, FilterProc *proc) {
    StreamPos at{0, 0};
    if (proc->rowTableHandle == nullptr || !FindEntryPos(number, &at, proc)) return false;
    auto *base = static_cast<uint8_t *>(platform::GlobalLock(proc->rowTableHandle));
    if (base == nullptr) return false;
    *shownSize = Get<uint32_t>(TableAt(base, proc->indexCapacity).sizes, number);
    platform::GlobalUnlock(proc->rowTableHandle);
    return true;
}

}  // namespace tarflt
