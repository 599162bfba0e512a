// The tar layer's blocks of a stream: the EntryIndex (index.cpp: its
// directory and first chunk at open, more as rows come) and the record
// block (the decoded member's texts, the pax global records, the sparse
// map). All are movable, allocated at open beside the stream buffers and
// released at close.
#include <cstring>

#include "platform/memory.h"
#include "reader/reader.h"
#include "record_block.h"
#include "tar.h"

namespace tarflt {

Status AllocateRecordBuffers(FilterProc *proc, StreamPos start) {
    proc->tar.recordBlock = nullptr;
    const Status index = AllocateEntryIndex(proc, start);
    proc->tar.recordBlockHandle = platform::GlobalAlloc(platform::kMemMoveable, sizeof(RecordBlock));
    if (index != kOk || proc->tar.recordBlockHandle == nullptr) {
        ReleaseRecordBuffers(proc);
        return kFail;
    }
    // No global records yet and no member decoded; the rest is written
    // before it is read.
    bool locked = false;
    {
        const platform::ScopedLock lock(proc->tar.recordBlockHandle);
        auto *rb = static_cast<RecordBlock *>(lock.address());
        locked = rb != nullptr;
        if (locked) {
            ResetGlobalRecords(&rb->global, start);
            rb->member.pathLength = rb->member.linkLength = 0;
            rb->member.pathRank = rb->member.linkRank = kRankNone;
            rb->member.pathOverlong = rb->member.linkOverlong = 0;
            rb->member.path[0] = rb->member.link[0] = '\0';
            ResetSparseMap(&rb->map);
        }
    }
    if (!locked) {
        ReleaseRecordBuffers(proc);
        return kFail;
    }
    // A new key for each stream; without one the stream is still read, but
    // no hard link's target is looked up.
    (void)TakePathKey(proc);
    return kOk;
}

void ReleaseRecordBuffers(FilterProc *proc) {
    ReleaseEntryIndex(proc);
    platform::ReleaseBlock(&proc->tar.recordBlockHandle);
    proc->tar.recordBlock = nullptr;
}

bool HasRecordBuffers(const FilterProc *proc) {
    // The allocation obtains all of them or none.
    return proc->tar.index.directory != nullptr && proc->tar.recordBlockHandle != nullptr;
}

void LockReadingBuffers(FilterProc *proc) {
    LockStreamBuffers(proc);
    HoldEntryIndex(proc);
    proc->tar.recordBlock = proc->tar.recordBlockHandle != nullptr
                            ? static_cast<uint8_t *>(platform::GlobalLock(proc->tar.recordBlockHandle))
                            : nullptr;
}

void UnlockReadingBuffers(FilterProc *proc) {
    ReleaseHeldEntryIndex(proc);
    if (proc->tar.recordBlockHandle != nullptr) platform::GlobalUnlock(proc->tar.recordBlockHandle);
    proc->tar.recordBlock = nullptr;
    UnlockStreamBuffers(proc);
}

}  // namespace tarflt
