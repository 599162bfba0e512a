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

Status AppendEntryPos(StreamPos headerPos, FilterProc *proc) {
    uint32_t number = proc->saveData.entryNumber;
    if (number < proc->indexCount) {
        // Recorded in an earlier pass: only counted.
        proc->saveData.entryNumber = static_cast<uint16_t>(number + 1);
        return kOk;
    }
    if (number >= proc->indexCapacity) {
        uint32_t capacity = proc->indexCapacity == 0 ? kIndexInitialSlots : proc->indexCapacity;
        while (capacity <= number) capacity *= 2;
        if (capacity > kIndexMaxSlots) return kFail;
        platform::Handle grown =
            platform::GlobalReAlloc(proc->indexHandle, capacity * kIndexSlotBytes, 0);
        if (grown == nullptr) return kFail;
        proc->indexHandle = grown;
        proc->indexCapacity = static_cast<uint16_t>(capacity);
    }
    auto *slots = static_cast<uint8_t *>(platform::GlobalLock(proc->indexHandle));
    if (slots == nullptr) return kFail;
    // Rows skipped by a restored entry number are marked as never written.
    for (uint32_t n = proc->indexCount; n < number; ++n) PutSlot(slots, n, kUnwrittenSlot);
    PutSlot(slots, number, headerPos);
    proc->saveData.entryNumber = static_cast<uint16_t>(number + 1);
    proc->indexCount = proc->saveData.entryNumber;
    platform::GlobalUnlock(proc->indexHandle);
    return kOk;
}

bool FindEntryPos(uint32_t number, StreamPos *pos, FilterProc *proc) {
    if (number >= static_cast<uint32_t>(proc->indexCount)) return false;
    auto *slots = static_cast<const uint8_t *>(platform::GlobalLock(proc->indexHandle));
    if (slots == nullptr) return false;
    StreamPos found = GetSlot(slots, number);
    if (found.base == kUnwrittenSlot.base && found.offset == kUnwrittenSlot.offset) {
        platform::GlobalUnlock(proc->indexHandle);
        return false;
    }
    *pos = found;
    return true;
}

void UnlockEntryIndex(FilterProc *proc) { platform::GlobalUnlock(proc->indexHandle); }

}  // namespace tarflt
