// The instance entry points: the entry-point table, the FilterProc's
// allocation, the host's routines and user values, the information queries
// and the save data.
#include <cstddef>
#include <cstring>
#include <iterator>

#include "listing/listing.h"
#include "platform/base.h"
#include "platform/host.h"
#include "platform/little_endian.h"
#include "platform/memory.h"

namespace tarflt {
namespace {

// Entry-point table slots that depend on the host's version.
constexpr uint16_t kVersionWithDoSpecial = 19;
constexpr uint16_t kVersionWithExtraSlots = 22;
constexpr int kSlotDoSpecial = 18;
constexpr int kFirstExtraSlot = 19, kLastExtraSlot = 21;
static_assert(kLastExtraSlot < FLT_ENTRY_SLOTS, "the host's table has 22 slots");

// The information queries of FltGetInfo, numbered 1 to 13.
enum InfoQuery : uint16_t {
    kQuerySaveDataSize = 1,     // bytes of the save data the host keeps
    kQueryOwnFieldsExtent = 2,  // the extent of the filter's own fields in its record
    kQueryFixed3 = 3,           // 3, 4 and 5: fixed values the host reads
    kQueryFixed4 = 4,
    kQueryFixed5 = 5,
    kQueryFileTypeCount = 6,  // how many file types the filter reads
    kQueryFileTypeIds = 7,    // their ids, one 16-bit value each
    kQueryBuildDate = 8,      // the build date as text
    kQueryBuildTime = 9,      // the build time as text
    kQueryZero10 = 10,        // 10 and 11: a 16-bit 0
    kQueryZero11 = 11,
    kQueryByteOrder = 12,  // a 32-bit mark whose bytes show the byte order
    kQueryZero13 = 13,     // a 32-bit 0
};
constexpr uint16_t kQueryFirst = kQuerySaveDataSize, kQueryLast = kQueryZero13;

// Query 2: a fixed 796, which hosts have taken as the extent of the filter's
// fields at the start of its record. The record composes each layer's state
// after the save data (record.h), so the value says no more than this: a
// host that reads that many bytes of the record stays inside it, and the
// save data come first.
constexpr uint16_t kOwnFieldsExtent = 796;
static_assert(sizeof(FilterProc) >= kOwnFieldsExtent,
              "the extent that query 2 reports lies inside the record");
// Queries 3 to 5: fixed 16-bit values that the host expects; none of them
// stands for a size or a count of this filter.
constexpr uint16_t kFixedAnswer3 = 34;
constexpr uint16_t kFixedAnswer4 = 400;
constexpr uint16_t kFixedAnswer5 = 440;
// Query 12: written low byte first, it reads 78 56 34 12 in memory.
constexpr uint32_t kByteOrderMark = 0x12345678u;
// Queries 10, 11 and 13.
constexpr uint16_t kZero16 = 0;
constexpr uint32_t kZero32 = 0;

// Queries 6 and 7: the file types, in the order of the open's type names.
constexpr uint16_t kFileTypeIds[] = {FLT_TYPE_COMPRESS, FLT_TYPE_TAR};
constexpr uint16_t kFileTypeCount = static_cast<uint16_t>(std::size(kFileTypeIds));
static_assert(kFileTypeCount == 2, "compressed input and plain tar");
// Queries 8 and 9: "Mmm dd yyyy" and "hh:mm:ss", each with its NUL: the
// compiler's own forms, or the same forms of the instant that the build
// gives (SOURCE_DATE_EPOCH, so that a build can be repeated byte for byte).
#if defined(TARFLT_BUILD_DATE) && defined(TARFLT_BUILD_TIME)
constexpr char kBuildDate[] = TARFLT_BUILD_DATE;
constexpr char kBuildTime[] = TARFLT_BUILD_TIME;
#else
constexpr char kBuildDate[] = __DATE__;
constexpr char kBuildTime[] = __TIME__;
#endif
static_assert(sizeof(kBuildDate) == 12, "build date is eleven characters and a NUL");
static_assert(sizeof(kBuildTime) == 9, "build time is eight characters and a NUL");

// The save data as the host holds it: pos.base, pos.offset, entryNumber,
// each little-endian at its offset. Query 1 reports its size.
constexpr size_t kSavedBaseAt = 0;
constexpr size_t kSavedOffsetAt = kSavedBaseAt + sizeof(StreamPos::base);
constexpr size_t kSavedEntryAt = kSavedOffsetAt + sizeof(StreamPos::offset);
static_assert(kSavedEntryAt + sizeof(StreamSaveData::entryNumber) == FLT_SAVE_DATA_SIZE,
              "the save data is its three fields, packed");
static_assert(offsetof(FilterProc, saveData) == 0, "the save data leads the record");

using platform::LoadLittle;
using platform::StoreLittle;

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
    proc->frame.selfHandle = handle;
    return proc;
}

FLT_EXPORT void FLT_CALL FltFreeProc(FilterProc *proc) {
    if (proc == nullptr || proc->frame.selfHandle == nullptr) return;
    platform::Handle handle = proc->frame.selfHandle;
    platform::GlobalUnlock(handle);
    platform::GlobalFree(handle);
}

FLT_EXPORT void FLT_CALL FltSetUser(uint32_t value1, uint32_t value2, FilterProc *proc) {
    SetUserValues(proc, value1, value2);
}

FLT_EXPORT void FLT_CALL FltSetSoRtn(int16_t slot, FltRoutine routine, FilterProc *proc) {
    if (routine == nullptr) routine = &NoOpRoutine;
    if (slot >= 1 && slot <= FLT_ROUTINE_SLOTS) SetRoutine(proc, slot, routine);
}

FLT_EXPORT void FLT_CALL FltLocalUp(uint32_t value, uint32_t *out, FilterProc *proc) {
    *out = value;
    EmptyRoutines(proc);
}

FLT_EXPORT void FLT_CALL FltLocalDown(uint32_t value, uint32_t *out) { *out = value; }

FLT_EXPORT int16_t FLT_CALL FltGetInfo(void *dest, uint16_t code) {
    if (code < kQueryFirst || code > kQueryLast) return 0;
    auto *out = static_cast<uint8_t *>(dest);
    switch (static_cast<InfoQuery>(code)) {
    case kQuerySaveDataSize: StoreLittle<uint16_t>(out, FLT_SAVE_DATA_SIZE); break;
    case kQueryOwnFieldsExtent: StoreLittle(out, kOwnFieldsExtent); break;
    case kQueryFixed3: StoreLittle(out, kFixedAnswer3); break;
    case kQueryFixed4: StoreLittle(out, kFixedAnswer4); break;
    case kQueryFixed5: StoreLittle(out, kFixedAnswer5); break;
    case kQueryFileTypeCount: StoreLittle(out, kFileTypeCount); break;
    case kQueryFileTypeIds:
        for (uint16_t i = 0; i < kFileTypeCount; ++i)
            StoreLittle(out + sizeof(uint16_t) * i, kFileTypeIds[i]);
        break;
    case kQueryBuildDate: std::memcpy(out, kBuildDate, sizeof(kBuildDate)); break;
    case kQueryBuildTime: std::memcpy(out, kBuildTime, sizeof(kBuildTime)); break;
    case kQueryZero10:
    case kQueryZero11: StoreLittle(out, kZero16); break;
    case kQueryByteOrder: StoreLittle(out, kByteOrderMark); break;
    case kQueryZero13: StoreLittle(out, kZero32); break;
    }
    return 1;
}

FLT_EXPORT void FLT_CALL FltGetData(void *dest, FilterProc *proc) {
    auto *out = static_cast<uint8_t *>(dest);
    const StreamSaveData data = SaveDataOf(proc);
    StoreLittle(out + kSavedBaseAt, data.pos.base);
    StoreLittle(out + kSavedOffsetAt, data.pos.offset);
    StoreLittle(out + kSavedEntryAt, data.entryNumber);
}

FLT_EXPORT void FLT_CALL FltSetData(const void *src, FilterProc *proc) {
    auto *in = static_cast<const uint8_t *>(src);
    StreamSaveData data;
    data.pos.base = LoadLittle<uint32_t>(in + kSavedBaseAt);
    data.pos.offset = LoadLittle<uint32_t>(in + kSavedOffsetAt);
    data.entryNumber = LoadLittle<uint16_t>(in + kSavedEntryAt);
    // The next listing works out which row these name.
    RestoreSaveData(proc, data);
}

FLT_EXPORT void FLT_CALL FltGetSectionData(void) {}
FLT_EXPORT void FLT_CALL FltSetSectionData(void) {}
FLT_EXPORT void FLT_CALL FltStreamReadRecord(void) {}
FLT_EXPORT int16_t FLT_CALL FltStreamTell(void) { return 0; }
FLT_EXPORT int16_t FLT_CALL FltStreamSeek(void) { return 0; }

}  // extern "C"
