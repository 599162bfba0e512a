#include "memory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif
#include "tarflt/memory.h"

namespace tarflt::platform {

static_assert(kMemFixed == FLT_MEM_FIXED && kMemMoveable == FLT_MEM_MOVEABLE &&
                  kMemZeroInit == FLT_MEM_ZEROINIT,
              "the flags are those of the public header");
#if defined(_WIN32)
static_assert(kMemFixed == GMEM_FIXED && kMemMoveable == GMEM_MOVEABLE &&
                  kMemZeroInit == GMEM_ZEROINIT,
              "the flags are the kernel's");
#endif

namespace {

// The test controls. Relaxed atomics: the filter itself never reads them.
std::atomic<uint32_t> gAllocations{0};
std::atomic<uint32_t> gFailAt{0};  // allocation number that is refused; 0 none
std::atomic<int32_t> gLive{0};

// Counts an allocation attempt; false when the test switch refuses it.
bool AllowAllocation() {
    uint32_t n = ++gAllocations;
    uint32_t failAt = gFailAt.load(std::memory_order_relaxed);
    if (failAt != 0 && n == failAt) {
        gFailAt.store(0, std::memory_order_relaxed);
        return false;
    }
    return true;
}

#if !defined(_WIN32)
// A block of our own: the handle points at this header, which names the
// data wherever they currently lie.
constexpr uint32_t kBlockMagic = 0x4B4C4246u;  // identifies a live block
constexpr uint32_t kFreedMagic = 0x45455246u;  // left behind by GlobalFree

struct Block {
    uint32_t magic;
    uint32_t flags;
    size_t size;
    int32_t locks;
    uint8_t *data;
};

Block *AsBlock(Handle handle) {
    Block *block = static_cast<Block *>(handle);
    if (block == nullptr || block->magic != kBlockMagic) return nullptr;
    return block;
}
#endif

}  // namespace

void FailAllocationAfter(uint32_t n) {
    gFailAt.store(n == 0 ? 0 : gAllocations.load() + n, std::memory_order_relaxed);
}
uint32_t AllocationCount() { return gAllocations.load(); }
int32_t LiveBlockCount() { return gLive.load(); }

#if defined(_WIN32)

Handle GlobalAlloc(uint32_t flags, size_t bytes) {
    if (!AllowAllocation()) return nullptr;
    Handle handle = ::GlobalAlloc(flags, bytes);
    if (handle != nullptr) ++gLive;
    return handle;
}
void *GlobalLock(Handle handle) { return handle == nullptr ? nullptr : ::GlobalLock(handle); }
bool GlobalUnlock(Handle handle) { return handle != nullptr && ::GlobalUnlock(handle) != 0; }
Handle GlobalReAlloc(Handle handle, size_t bytes, uint32_t flags) {
    if (handle == nullptr || !AllowAllocation()) return nullptr;
    return ::GlobalReAlloc(handle, bytes, flags | GMEM_MOVEABLE);
}
Handle GlobalFree(Handle handle) {
    if (handle == nullptr) return nullptr;
    Handle result = ::GlobalFree(handle);
    if (result == nullptr) --gLive;
    return result;
}

#else

Handle GlobalAlloc(uint32_t flags, size_t bytes) {
    if (!AllowAllocation()) return nullptr;
    Block *block = static_cast<Block *>(std::malloc(sizeof(Block)));
    if (block == nullptr) return nullptr;
    // malloc(0) may answer null; a zero-length block still gets an address.
    uint8_t *data = static_cast<uint8_t *>(std::malloc(bytes == 0 ? 1 : bytes));
    if (data == nullptr) {
        std::free(block);
        return nullptr;
    }
    if ((flags & kMemZeroInit) != 0) std::memset(data, 0, bytes);
    *block = Block{kBlockMagic, flags, bytes, 0, data};
    ++gLive;
    return block;
}

void *GlobalLock(Handle handle) {
    Block *block = AsBlock(handle);
    if (block == nullptr) return nullptr;
    ++block->locks;
    return block->data;
}

bool GlobalUnlock(Handle handle) {
    Block *block = AsBlock(handle);
    if (block == nullptr) return false;
    if (block->locks > 0) --block->locks;
    return block->locks > 0;
}

Handle GlobalReAlloc(Handle handle, size_t bytes, uint32_t flags) {
    Block *block = AsBlock(handle);
    if (block == nullptr || !AllowAllocation()) return nullptr;
    // Always move the data, as a movable block may, so that an address kept
    // past an unlock shows up as a fault under the sanitizers.
    uint8_t *data = static_cast<uint8_t *>(std::malloc(bytes == 0 ? 1 : bytes));
    if (data == nullptr) return nullptr;
    size_t keep = block->size < bytes ? block->size : bytes;
    std::memcpy(data, block->data, keep);
    if ((flags & kMemZeroInit) != 0 && bytes > keep) std::memset(data + keep, 0, bytes - keep);
    std::free(block->data);
    block->data = data;
    block->size = bytes;
    return block;
}

Handle GlobalFree(Handle handle) {
    Block *block = AsBlock(handle);
    if (block == nullptr) return handle;
    block->magic = kFreedMagic;
    std::free(block->data);
    std::free(block);
    --gLive;
    return nullptr;
}

#endif

}  // namespace tarflt::platform

#if !defined(_WIN32)

// The layer as a host reaches it through tarflt/memory.h (on Win32 the
// header calls the kernel itself). A host's blocks count among the live
// blocks and allocations of this copy of the layer, as the filter's do.
extern "C" {

FltMemHandle FltMemAlloc(uint32_t flags, size_t bytes) {
    return tarflt::platform::GlobalAlloc(flags, bytes);
}
void *FltMemLock(FltMemHandle handle) { return tarflt::platform::GlobalLock(handle); }
int FltMemUnlock(FltMemHandle handle) { return tarflt::platform::GlobalUnlock(handle) ? 1 : 0; }
FltMemHandle FltMemReAlloc(FltMemHandle handle, size_t bytes, uint32_t flags) {
    return tarflt::platform::GlobalReAlloc(handle, bytes, flags);
}
FltMemHandle FltMemFree(FltMemHandle handle) { return tarflt::platform::GlobalFree(handle); }

}  // extern "C"

#endif
