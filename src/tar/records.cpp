// The tar layer's blocks of a stream: the EntryIndex (index.cpp), the
// record block (the decoded member's texts, the pax global records, the
// sparse map) and the row table of the hard-link lookup. All are movable,
// allocated at open beside the stream buffers and released at close.
#include <cstring>

#include "../platform/memory.h"
#include "../reader/reader.h"
#include "record_block.h"
#include "tar.h"

namespace tarflt {
namespace {

constexpr uint32_t kRowTableInitialBytes = kIndexInitialSlots * kRowTableBytesPerSlot;
static_assert(kRowTableInitialBytes == 1024, "the first row table holds 64 rows");

void ReleaseHandle(FltMemHandle *handle) {
    if (*handle != nullptr) platform::GlobalFree(*handle);
    *handle = nullptr;
}

}  // namespace

Status AllocateRecordBuffers(FilterProc *proc) {
    proc->recordBlock = nullptr;
    const Status index = AllocateEntryIndex(proc);
    proc->recordBlockHandle = platform::GlobalAlloc(platform::kMemMoveable, sizeof(RecordBlock));
    proc->rowTableHandle = platform::GlobalAlloc(platform::kMemMoveable, kRowTableInitialBytes);
    if (index != kOk || proc->recordBlockHandle == nullptr || proc->rowTableHandle == nullptr) {
        ReleaseRecordBuffers(proc);
        return kFail;
    }
    // No global records yet and no member decoded; the rest is written
    // before it is read.
    auto *rb = static_cast<RecordBlock *>(platform::GlobalLock(proc->recordBlockHandle));
    if (rb == nullptr) {
        ReleaseRecordBuffers(proc);
        return kFail;
    }
    // The open has set the save data to the start of the content.
    ResetGlobalRecords(&rb->global, proc->saveData.pos);
    rb->member.pathLength = rb->member.linkLength = 0;
    rb->member.pathRank = rb->member.linkRank = kRankNone;
    rb->member.pathOverlong = rb->member.linkOverlong = 0;
    rb->member.path[0] = rb->member.link[0] = '\0';
    ResetSparseMap(&rb->map);
    platform::GlobalUnlock(proc->recordBlockHandle);
    return kOk;
}

void ReleaseRecordBuffers(FilterProc *proc) {
    ReleaseEntryIndex(proc);
    ReleaseHandle(&proc->recordBlockHandle);
    ReleaseHandle(&proc->rowTableHandle);
    proc->recordBlock = nullptr;
}

bool HasRecordBuffers(const FilterProc *proc) {
    // The allocation obtains all of them or none.
    return proc->indexHandle != nullptr && proc->recordBlockHandle != nullptr &&
           proc->rowTableHandle != nullptr;
}

void LockReadingBuffers(FilterProc *proc) {
    LockStreamBuffers(proc);
    proc->recordBlock = proc->recordBlockHandle != nullptr
                            ? static_cast<uint8_t *>(platform::GlobalLock(proc->recordBlockHandle))
                            : nullptr;
}

void UnlockReadingBuffers(FilterProc *proc) {
    if (proc->recordBlockHandle != nullptr) platform::GlobalUnlock(proc->recordBlockHandle);
    proc->recordBlock = nullptr;
    UnlockStreamBuffers(proc);
}

}  // namespace tarflt
