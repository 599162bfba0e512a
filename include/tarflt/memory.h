/*
 * tarflt/memory.h: memory handles for a host of the tarflt plug-in.
 *
 * FltDoSpecial takes its ExtractRequest as a handle of a movable memory
 * block, which the plug-in locks to read it. This header gives a host the
 * five calls to make, fill and release such a block, under the same names
 * on every platform:
 *
 *   - on Win32 they are thin inline wrappers over the kernel's GlobalAlloc
 *     family (a handle is an HGLOBAL); nothing needs to be linked, and the
 *     header does not include <windows.h>;
 *   - elsewhere they are the plug-in's own memory layer, a static library
 *     (libtarflt_memory.a; CMake target tarflt::memory, pkg-config
 *     tarflt-memory). Its handles describe themselves, so the plug-in
 *     locks a block that the host's copy of the layer made. Use the
 *     library of the same release as the plug-in.
 *
 * A block is used by one thread at a time; different blocks may be used
 * on different threads at once. Usable from C and C++.
 */
#ifndef TARFLT_MEMORY_H
#define TARFLT_MEMORY_H

#include <stddef.h>
#include <stdint.h>

#include "../tarflt.h"

/* Flags of FltMemAlloc and FltMemReAlloc: the kernel's GMEM_ values. */
#define FLT_MEM_FIXED 0x0000u    /* a block that never moves */
#define FLT_MEM_MOVEABLE 0x0002u /* a block that may move while unlocked */
#define FLT_MEM_ZEROINIT 0x0040u /* the new bytes are zero */

#if defined(_WIN32)

/* The kernel's calls, declared as <windows.h> declares them (HGLOBAL is a
 * void *, SIZE_T an unsigned long, or a 64-bit one on Win64), so that this
 * header does not bring all of <windows.h> into the host; a host may
 * include both, in either order. */
#if defined(_WIN64)
typedef unsigned long long FltKernelSize;
#else
typedef unsigned long FltKernelSize;
#endif
#ifdef __cplusplus
extern "C" {
#endif
__declspec(dllimport) void *__stdcall GlobalAlloc(unsigned int flags, FltKernelSize bytes);
__declspec(dllimport) void *__stdcall GlobalLock(void *handle);
__declspec(dllimport) int __stdcall GlobalUnlock(void *handle);
__declspec(dllimport) void *__stdcall GlobalReAlloc(void *handle, FltKernelSize bytes,
                                                    unsigned int flags);
__declspec(dllimport) void *__stdcall GlobalFree(void *handle);
#ifdef __cplusplus
}
#endif

/* Allocates a block of `bytes` bytes; null when refused. */
static inline FltMemHandle FltMemAlloc(uint32_t flags, size_t bytes) {
    return GlobalAlloc((unsigned int)flags, (FltKernelSize)bytes);
}
/* The block's address until the matching FltMemUnlock; null for a null
 * handle. Locks nest. */
static inline void *FltMemLock(FltMemHandle handle) {
    return handle == NULL ? NULL : GlobalLock(handle);
}
/* Undoes one lock of a movable block. Non-zero while the block stays
 * locked, 0 once it is unlocked (or was never locked). */
static inline int FltMemUnlock(FltMemHandle handle) {
    return handle != NULL && GlobalUnlock(handle) != 0;
}
/* Resizes the block, keeping its first min(old, new) bytes; it may move.
 * The (possibly new) handle, or null when refused: the old block is then
 * intact. */
static inline FltMemHandle FltMemReAlloc(FltMemHandle handle, size_t bytes, uint32_t flags) {
    return handle == NULL ? NULL
                          : GlobalReAlloc(handle, (FltKernelSize)bytes,
                                          (unsigned int)(flags | FLT_MEM_MOVEABLE));
}
/* Releases the block. Null on success, else the handle. */
static inline FltMemHandle FltMemFree(FltMemHandle handle) {
    return handle == NULL ? NULL : GlobalFree(handle);
}

#else

#ifdef __cplusplus
extern "C" {
#endif

/* Allocates a block of `bytes` bytes; null when refused. */
FltMemHandle FltMemAlloc(uint32_t flags, size_t bytes);
/* The block's address until the matching FltMemUnlock; null for a null
 * handle. Locks nest. */
void *FltMemLock(FltMemHandle handle);
/* Undoes one lock of a movable block. Non-zero while the block stays
 * locked, 0 once it is unlocked (or was never locked). */
int FltMemUnlock(FltMemHandle handle);
/* Resizes the block, keeping its first min(old, new) bytes; it may move.
 * The (possibly new) handle, or null when refused: the old block is then
 * intact. */
FltMemHandle FltMemReAlloc(FltMemHandle handle, size_t bytes, uint32_t flags);
/* Releases the block. Null on success, else the handle. */
FltMemHandle FltMemFree(FltMemHandle handle);

#ifdef __cplusplus
}
#endif

#endif /* _WIN32 */

#endif /* TARFLT_MEMORY_H */
