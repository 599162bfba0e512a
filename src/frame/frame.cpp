// The instance entry points: the entry-point table, the FilterProc's
// allocation, the host's routines and user values, the information queries
// and the save data.
#include <cstring>

#include "../platform/base.h"
#include "../platform/host.h"
#include "../platform/memory.h"

namespace tarflt {
namespace {

// Entry-point table slots that depend on the host's version.
constexpr uint16_t kVersionWithDoSpecial = 19;
constexpr uint16_t kVersionWithExtraSlots = 22;
constexpr int kSlotDoSpecial = 18;
constexpr int kFirstExtraSlot = 19, kLastExtraSlot = 21;
static_assert(kLastExtraSlot < FLT_ENTRY_SLOTS, "the host's table has 22 slots");

// Answers of the information queries.
constexpr uint16_t kQueryFirst = 1, kQueryLast = 13;
constexpr uint16_t kOwnFieldsExtent = 796;  // the filter's fields ahead of outputRoutine
constexpr uint32_t kQuery12Value = 0x12345678u;
constexpr uint16_t kFileTypeCount = 2;
constexpr uint16_t kFileTypeIds[kFileTypeCount] = {FLT_TYPE_COMPRESS, FLT_TYPE_TAR};
// "Mmm dd yyyy" and "hh:mm:ss", each with its NUL: the compiler's own forms.
constexpr char kBuildDate[] = __DATE__;
constexpr char kBuildTime[] = __TIME__;
static_assert(sizeof(kBuildDate) == 12, "build date is eleven characters and a NUL");
static_assert(sizeof(kBuildTime) == 9, "build time is eight characters and a NUL");

void Put16(uint8_t *dest, uint16_t value) {
    dest[0] = static_cast<uint8_t>(value);
    dest[1] = static_cast<uint8_t>(value >> 8);
}
void Put32(uint8_t *dest, uint32_t value) {
    for (int i = 0; i < 4; ++i) dest[i] = static_cast<uint8_t>(value >> (8 * i));
}
uint32_t Get32(const uint8_t *src) {
    return static_cast<uint32_t>(src[0]) | static_cast<uint32_t>(src[1]) << 8 |
           static_cast<uint32_t>(src[2]) << 16 | static_cast<uint32_t>(src[3]) << 24;
}

template <typename Fn>
FltEntryPoint Entry(Fn fn) {
    return reinterpret_cast<FltEntryPoint>(fn);
}

}  // namespace
}  // namespace tarflt

using namespace tarflt;

extern "C" {

FLT_EXPORT void FLT_CALL FltGetRtns(FltEntryPoint *table, uint16_t version) {
    table[0] = Entry(&FltStreamOpen);
    table[1] = Entry(&FltStreamSection);
    table[2] = Entry(&FltStreamRead);
    table[3] = Entry(&FltStreamTell);
    table[4] = Entry(&FltStreamSeek);
    table[5] = Entry(&FltGetInfo);
    table[6] = Entry(&FltGetData);
    table[7] = Entry(&FltSetData);
    table[8] = Entry(&FltLocalUp);
    table[9] = Entry(&FltLocalDown);
    table[10] = Entry(&FltAllocProc);
    table[11] = Entry(&FltFreeProc);
    table[12] = Entry(&FltSetUser);
    table[13] = Entry(&FltSetSoRtn);
    table[14] = Entry(&FltStreamClose);
    table[15] = nullptr;
    table[16] = nullptr;
    table[17] = Entry(&FltStreamReadRecord);
    if (version >= kVersionWithDoSpecial) table[kSlotDoSpecial] = Entry(&FltDoSpecial);
    if (version >= kVersionWithExtraSlots) {
        for (int slot = kFirstExtraSlot; slot <= kLastExtraSlot; ++slot) table[slot] = nullptr;
    }
}

FLT_EXPORT FilterProc *FLT_CALL FltAllocProc(void) {
    platform::Handle handle =
        platform::GlobalAlloc(platform::kMemFixed | platform::kMemZeroInit, sizeof(FilterProc));
    if (handle == nullptr) return nullptr;
    auto *proc = static_cast<FilterProc *>(platform::GlobalLock(handle));
    proc->selfHandle = handle;
    return proc;
}

FLT_EXPORT void FLT_CALL FltFreeProc(FilterProc *proc) {
    if (proc == nullptr || proc->selfHandle == nullptr) return;
    platform::Handle handle = proc->selfHandle;
    platform::GlobalUnlock(handle);
    platform::GlobalFree(handle);
}

FLT_EXPORT void FLT_CALL FltSetUser(uint32_t value1, uint32_t value2, FilterProc *proc) {
    proc->userData1 = value1;
    proc->userData2 = value2;
}

FLT_EXPORT void FLT_CALL FltSetSoRtn(int16_t slot, FltRoutine routine, FilterProc *proc) {
    if (routine == nullptr) routine = &NoOpRoutine;
    if (slot >= 1 && slot <= FLT_ROUTINE_SLOTS) proc->outputRoutine[slot - 1] = routine;
}

FLT_EXPORT void FLT_CALL FltLocalUp(uint32_t value, uint32_t *out, FilterProc *proc) {
    *out = value;
    for (FltRoutine &slot : proc->outputRoutine) slot = &NoOpRoutine;
}

FLT_EXPORT void FLT_CALL FltLocalDown(uint32_t value, uint32_t *out) { *out = value; }

FLT_EXPORT int16_t FLT_CALL FltGetInfo(void *dest, uint16_t code) {
    if (code < kQueryFirst || code > kQueryLast) return 0;
    auto *out = static_cast<uint8_t *>(dest);
    switch (code) {
    case 1: Put16(out, FLT_SAVE_DATA_SIZE); break;
    case 2: Put16(out, kOwnFieldsExtent); break;
    case 3: Put16(out, 34); break;
    case 4: Put16(out, 400); break;
    case 5: Put16(out, 440); break;
    case 6: Put16(out, kFileTypeCount); break;
    case 7:
        for (uint16_t i = 0; i < kFileTypeCount; ++i) Put16(out + 2 * i, kFileTypeIds[i]);
        break;
    case 8: std::memcpy(out, kBuildDate, sizeof(kBuildDate)); break;
    case 9: std::memcpy(out, kBuildTime, sizeof(kBuildTime)); break;
    case 10: Put16(out, 0); break;
    case 11: Put16(out, 0); break;
    case 12: Put32(out, kQuery12Value); break;
    case 13: Put32(out, 0); break;
    default: break;
    }
    return 1;
}

FLT_EXPORT void FLT_CALL FltGetData(void *dest, FilterProc *proc) {
    auto *out = static_cast<uint8_t *>(dest);
    Put32(out, proc->saveData.pos.base);
    Put32(out + 4, proc->saveData.pos.offset);
    Put16(out + 8, proc->saveData.entryNumber);
}

FLT_EXPORT void FLT_CALL FltSetData(const void *src, FilterProc *proc) {
    auto *in = static_cast<const uint8_t *>(src);
    proc->saveData.pos.base = Get32(in);
    proc->saveData.pos.offset = Get32(in + 4);
    proc->saveData.entryNumber = static_cast<uint16_t>(in[8] | in[9] << 8);
}

FLT_EXPORT void FLT_CALL FltGetSectionData(void) {}
FLT_EXPORT void FLT_CALL FltSetSectionData(void) {}
FLT_EXPORT void FLT_CALL FltStreamReadRecord(void) {}
FLT_EXPORT int16_t FLT_CALL FltStreamTell(void) { return 0; }
FLT_EXPORT int16_t FLT_CALL FltStreamSeek(void) { return 0; }

}  // extern "C"
