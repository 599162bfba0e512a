// The per-stream buffers: allocation at open, lock and unlock around every
// entry point that reads, release at close.
#include "../platform/memory.h"
#include "lzw.h"
#include "reader.h"

namespace tarflt {
namespace {

// Stream buffers are movable; their contents are not cleared.
constexpr uint32_t kBufferFlags = platform::kMemMoveable;

// Frees `*handle` when it is not 0 and sets it to 0.
void ReleaseHandle(FltMemHandle *handle) {
    if (*handle != nullptr) platform::GlobalFree(*handle);
    *handle = nullptr;
}

// Frees the decoder's blocks that are held, in the order of blockHandle.
void ReleaseLzwBlocks(FilterProc *proc) {
    for (FltMemHandle &handle : proc->blockHandle) ReleaseHandle(&handle);
}

}  // namespace

bool AllocateStreamBuffers(FilterProc *proc) {
    proc->ioBufferHandle = platform::GlobalAlloc(kBufferFlags, kIoBufferSize);
    if (proc->ioBufferHandle == nullptr) return false;
    if (proc->compressed == 0) return true;

    // The decoder's code table (2^maxBits entries of 8 bytes: 512 KiB at
    // 16 bits), its buffer of code input, the copy position of each code
    // (4 bytes a code: 256 KiB at 16 bits) and its window of recent output
    // (192 KiB and a little); all are asked for before any is tested.
    bool allObtained = true;
    for (int block = 0; block < FLT_LZW_BLOCKS; ++block) {
        FltMemHandle &handle = proc->blockHandle[block];
        handle = platform::GlobalAlloc(kBufferFlags, DecoderBlockBytes(proc, block));
        if (handle == nullptr) allObtained = false;
    }
    if (!allObtained) {
        ReleaseLzwBlocks(proc);
        ReleaseHandle(&proc->ioBufferHandle);
        return false;
    }
    return true;
}

void LockStreamBuffers(FilterProc *proc) {
    proc->ioBuffer = static_cast<uint8_t *>(platform::GlobalLock(proc->ioBufferHandle));
    if (proc->compressed == 1) {
        for (int i = 0; i < FLT_LZW_BLOCKS; ++i)
            proc->blockPtr[i] = static_cast<uint8_t *>(platform::GlobalLock(proc->blockHandle[i]));
    }
}

void UnlockStreamBuffers(FilterProc *proc) {
    platform::GlobalUnlock(proc->ioBufferHandle);
    proc->ioBuffer = nullptr;
    if (proc->compressed == 1) {
        for (FltMemHandle handle : proc->blockHandle) platform::GlobalUnlock(handle);
    }
    for (uint8_t *&block : proc->blockPtr) block = nullptr;
}

bool HasStreamBuffers(const FilterProc *proc) {
    // The allocation obtains all of a stream's buffers or none of them.
    return proc->ioBufferHandle != nullptr;
}

void ReleaseStreamBuffers(FilterProc *proc) {
    ReleaseHandle(&proc->ioBufferHandle);
    ReleaseLzwBlocks(proc);
}

}  // namespace tarflt
