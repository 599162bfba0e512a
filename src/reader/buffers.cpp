// The per-stream buffers: allocation at open, lock and unlock around every
// entry point that reads, release at close.
#include "platform/memory.h"
#include "lzw.h"
#include "reader.h"
#include "restart_points.h"

namespace tarflt {
namespace {

// Stream buffers are movable; their contents are not cleared.
constexpr uint32_t kBufferFlags = platform::kMemMoveable;

// Frees the decoder's blocks that are held, in the order of blockHandle,
// then the restart points.
void ReleaseLzwBlocks(FilterProc *proc) {
    for (FltMemHandle &handle : proc->reader.blockHandle) platform::ReleaseBlock(&handle);
    platform::ReleaseBlock(&proc->reader.restarts.handle);
    proc->reader.restarts.capacity = 0;
    proc->reader.restarts.count = 0;
}

}  // namespace

bool AllocateStreamBuffers(FilterProc *proc) {
    proc->reader.ioBufferHandle = platform::GlobalAlloc(kBufferFlags, kIoBufferSize);
    if (proc->reader.ioBufferHandle == nullptr) return false;
    if (proc->reader.compressed == 0) return true;

    // The decoder's code table (2^maxBits entries of 8 bytes: 512 KiB at
    // 16 bits), its buffer of code input, the copy position of each code
    // (4 bytes a code: 256 KiB at 16 bits), its window of recent output
    // (192 KiB and a little) and the restart points (64 KiB); all are asked
    // for before any is tested.
    bool allObtained = true;
    for (int block = 0; block < kLzwBlocks; ++block) {
        FltMemHandle &handle = proc->reader.blockHandle[block];
        handle = platform::GlobalAlloc(kBufferFlags, DecoderBlockBytes(proc, block));
        if (handle == nullptr) allObtained = false;
    }
    proc->reader.restarts.handle = platform::GlobalAlloc(kBufferFlags, size_t{kRestartPoints} * kRestartPointBytes);
    if (proc->reader.restarts.handle == nullptr) allObtained = false;
    if (!allObtained) {
        ReleaseLzwBlocks(proc);
        platform::ReleaseBlock(&proc->reader.ioBufferHandle);
        return false;
    }
    proc->reader.restarts.capacity = kRestartPoints;
    ResetRestartPoints(proc);
    return true;
}

void LockStreamBuffers(FilterProc *proc) {
    proc->reader.ioBuffer = static_cast<uint8_t *>(platform::GlobalLock(proc->reader.ioBufferHandle));
    if (proc->reader.compressed == 1) {
        for (int i = 0; i < kLzwBlocks; ++i)
            proc->reader.blockPtr[i] = static_cast<uint8_t *>(platform::GlobalLock(proc->reader.blockHandle[i]));
        proc->reader.restarts.points = static_cast<uint8_t *>(platform::GlobalLock(proc->reader.restarts.handle));
    }
}

void UnlockStreamBuffers(FilterProc *proc) {
    platform::GlobalUnlock(proc->reader.ioBufferHandle);
    proc->reader.ioBuffer = nullptr;
    if (proc->reader.compressed == 1) {
        for (FltMemHandle handle : proc->reader.blockHandle) platform::GlobalUnlock(handle);
        if (proc->reader.restarts.handle != nullptr) platform::GlobalUnlock(proc->reader.restarts.handle);
    }
    for (uint8_t *&block : proc->reader.blockPtr) block = nullptr;
    proc->reader.restarts.points = nullptr;
}

bool HasStreamBuffers(const FilterProc *proc) {
    // The allocation obtains all of a stream's buffers or none of them.
    return proc->reader.ioBufferHandle != nullptr;
}

void ReleaseStreamBuffers(FilterProc *proc) {
    platform::ReleaseBlock(&proc->reader.ioBufferHandle);
    ReleaseLzwBlocks(proc);
}

}  // namespace tarflt
