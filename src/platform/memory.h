// The memory services: blocks of global memory reached through handles.
//
// On Win32 these are the kernel's GlobalAlloc family. Elsewhere they are a
// small implementation of our own with the same behaviour: fixed and movable
// blocks, zero-fill on request, lock/unlock, resizing and release. Its
// handles describe themselves (no table behind them), so two copies of this
// layer (a host's and the plug-in's) can pass blocks to each other. Hosts
// reach the same layer through the public C header tarflt/memory.h
// (FltMemAlloc and its kin), which on Win32 calls the kernel directly.
//
// Both forms count live blocks and can be told to refuse the n-th
// allocation, so tests can prove that every failure path releases what it
// obtained. Those two controls, and the random source's (random.h), are the
// only process-wide state of src/ and exist for tests alone; the filter
// itself never reads them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "guard.h"
#include "tarflt.h"

namespace tarflt::platform {

using Handle = FltMemHandle;

// Flags of GlobalAlloc / GlobalReAlloc, with the kernel's values.
constexpr uint32_t kMemFixed = 0x0000;
constexpr uint32_t kMemMoveable = 0x0002;
constexpr uint32_t kMemZeroInit = 0x0040;

// Allocates a block of `bytes` bytes; null when refused. A fixed block's
// handle locks to the same address every time; a movable block's contents
// are not cleared unless kMemZeroInit is given.
Handle GlobalAlloc(uint32_t flags, size_t bytes);
// Returns the block's address, or null for a null handle. Counts a lock.
void *GlobalLock(Handle handle);
// Undoes one lock. Returns true while the block stays locked.
bool GlobalUnlock(Handle handle);
// Resizes the block, keeping its first min(old, new) bytes. Returns the
// (possibly new) handle, or null when refused; the old block is then intact.
Handle GlobalReAlloc(Handle handle, size_t bytes, uint32_t flags);
// Releases the block. Returns null on success.
Handle GlobalFree(Handle handle);
// Releases the block that *handle names, if any, and sets *handle to null:
// the one way the filter lets a block of its own go.
inline void ReleaseBlock(Handle *handle) {
    if (*handle != nullptr) GlobalFree(*handle);
    *handle = nullptr;
}

// A block locked for the length of a scope (Guard): a null handle, or one
// that does not lock, gives a null address and nothing to undo.
struct BlockLock {
    using Target = Handle;
    using Held = void *;
    static void *Take(Handle handle) { return GlobalLock(handle); }
    static void Give(Handle handle, void *address) {
        if (address != nullptr) GlobalUnlock(handle);
    }
};
using ScopedLock = Guard<BlockLock>;

// Test controls. FailAllocationAfter(n): the n-th allocation or
// reallocation from now on is refused (1 the very next one); 0 disables.
void FailAllocationAfter(uint32_t n);
// Allocations and reallocations attempted since the process started.
uint32_t AllocationCount();
// Blocks allocated and not yet freed by this copy of the layer.
int32_t LiveBlockCount();

}  // namespace tarflt::platform
